// SPDX-License-Identifier: MIT
// The codecs module's one entry point, which the program looks up by name.
#include "picture/codecs.h"

extern "C" const std::vector<picture::Format>* rukanta_codec_formats()
{
    return &picture::codecFormats();
}
