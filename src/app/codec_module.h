// SPDX-License-Identifier: MIT
#pragma once

#include <thread>

// Loads the codecs module (picture/codecs.h) on a thread of its own from its
// making, so that the first picture of theirs finds it loaded. The thread
// ends with it.
class CodecModuleLoad {
public:
    CodecModuleLoad();
    ~CodecModuleLoad();
    CodecModuleLoad(const CodecModuleLoad&) = delete;
    CodecModuleLoad& operator=(const CodecModuleLoad&) = delete;

private:
    std::thread thread_;
};
