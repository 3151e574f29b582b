// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

#include <vector>

namespace picture {

// The codecs: the decoders of JPEG XL, AVIF and HEIF, whose libraries take
// longer to load than the rest of the program together (libjxl with
// highway, libheif and libavif with their HEVC and AV1 coders: some thirty
// libraries for the dynamic loader to map, relocate and start, about 10 ms).
// The program keeps them in a module of its own, loaded the first time a
// content that no other decoder of ours recognises is read, or aside once
// the window shows; tools and tests link them.

// What the file list's pattern and the desktop entry know of a codec's
// format before the codec is loaded.
struct FormatNames {
    const char* name;
    // Lower-case file-name suffixes.
    QStringList suffixes;
    QStringList mimeTypes;
};

inline FormatNames jpegXlNames()
{
    return {"jpeg xl", {QStringLiteral("jxl")}, {QStringLiteral("image/jxl")}};
}

inline FormatNames avifNames()
{
    return {"avif",
            {QStringLiteral("avif"), QStringLiteral("avifs")},
            {QStringLiteral("image/avif"), QStringLiteral("image/avif-sequence")}};
}

inline FormatNames heifNames()
{
    return {"heif",
            {QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("hif")},
            {QStringLiteral("image/heif"), QStringLiteral("image/heic")}};
}

// Each codec's names, in the order codecFormats() gives the codecs.
inline std::vector<FormatNames> codecNames()
{
    return {jpegXlNames(), avifNames(), heifNames()};
}

// The codecs' formats, in the order they are tried: linked in, or loaded
// from the module, which the first caller then waits for. Empty when the
// module can't be loaded; a line on standard error says why. Any thread.
const std::vector<Format>& codecFormats();

} // namespace picture
