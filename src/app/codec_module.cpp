// SPDX-License-Identifier: MIT
// The program's codecs come from their module, which it loads when they are
// first wanted, from beside the program in the build folder or from where
// they are installed (RUKANTA_CODECS_FROM_BIN, from the program's folder).
#include "app/codec_module.h"

#include "picture/codecs.h"

#include <QByteArray>
#include <QByteArrayList>
#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr const char* ModuleName = "rukanta-codecs.so";

// The folder of the program's own file, with a "/" at its end.
QByteArray programFolder()
{
    QByteArray path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), std::size_t(path.size()));
    if (length <= 0 || length >= path.size())
        return "./";
    path.truncate(length);
    return path.left(path.lastIndexOf('/') + 1);
}

// Where the module is; empty when it is nowhere.
QByteArray modulePath()
{
    const QByteArray folder = programFolder();
    const QByteArrayList places{folder + ModuleName, folder + RUKANTA_CODECS_FROM_BIN "/" + ModuleName};
    const auto found = std::find_if(places.begin(), places.end(),
                                    [](const QByteArray& path) { return ::access(path.constData(), F_OK) == 0; });
    return found != places.end() ? *found : QByteArray();
}

std::vector<picture::Format> loadedFormats()
{
    using Entry = const std::vector<picture::Format>* (*)();
    const QByteArray path = modulePath();
    void* module = path.isEmpty() ? nullptr : ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    const auto entry = module ? reinterpret_cast<Entry>(::dlsym(module, "rukanta_codec_formats")) : nullptr;
    if (!entry) {
        const char* reason = path.isEmpty() ? "not beside the program nor where it is installed" : ::dlerror();
        std::fprintf(stderr, "rukanta: no JPEG XL, AVIF or HEIF picture can be read: %s: %s\n", ModuleName,
                     reason ? reason : "no entry point");
        return {};
    }
    // The module stays loaded as long as the program runs.
    return *entry();
}

} // namespace

const std::vector<picture::Format>& picture::codecFormats()
{
    static const std::vector<Format> formats = loadedFormats();
    return formats;
}

CodecModuleLoad::CodecModuleLoad()
{
    try {
        thread_ = std::thread([] { picture::codecFormats(); });
    } catch (const std::system_error&) {
        // No thread to be had: the first picture of theirs loads the module.
    }
}

CodecModuleLoad::~CodecModuleLoad()
{
    if (thread_.joinable())
        thread_.join();
}
