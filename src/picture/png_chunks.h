// SPDX-License-Identifier: MIT
#pragma once

#include "picture/content.h"

#include <QByteArray>
#include <QColorSpace>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

// A PNG's chunks read into what the decoder needs; its stages (the chunks,
// the rows, the pixels) share these.
namespace picture::png {

inline quint16 bigEndian16(const uchar* at)
{
    return qFromBigEndian<quint16>(at);
}

enum ColourType { Grey = 0, Truecolour = 2, Indexed = 3, GreyAlpha = 4, TruecolourAlpha = 6 };
enum Dispose { DisposeNone = 0, DisposeBackground = 1, DisposePrevious = 2 };
enum Blend { BlendSource = 0, BlendOver = 1 };

// Bytes of the file that belong to one zlib stream: the data of IDAT chunks,
// or of fdAT chunks after their sequence numbers.
struct Span {
    qsizetype offset;
    qsizetype length;
};

struct FrameControl {
    QRect region;
    // Milliseconds.
    int delay;
    int dispose;
    int blend;
    std::vector<Span> data;
};

// What the chunks say, with where the image data lies.
struct Png {
    QSize size;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
    // Entries as unpremultiplied ARGB, their alpha from tRNS.
    std::vector<QRgb> palette;
    // The one grey or truecolour sample value that tRNS makes transparent.
    std::optional<std::array<quint16, 3>> transparentKey;
    QColorSpace colourSpace;
    std::vector<Span> image;
    // An animation's frames, as many as its control chunk says; empty for a
    // still picture.
    std::vector<FrameControl> frames;
    // Whether the image data is the first frame, not a picture hidden from
    // the animation.
    bool imageIsFirstFrame = false;
    // Passes of the animation; 0 for ever.
    quint32 plays = 0;

    int channels() const
    {
        switch (colourType) {
        case Truecolour: return 3;
        case GreyAlpha: return 2;
        case TruecolourAlpha: return 4;
        default: return 1;
        }
    }
    bool opaque() const
    {
        return (colourType == Grey || colourType == Truecolour || colourType == Indexed) && !transparentKey
            && std::all_of(palette.begin(), palette.end(), [](QRgb entry) { return qAlpha(entry) == 255; });
    }
    bool deep() const { return bitDepth == 16; }
};

// Whether the bytes begin with a PNG's signature.
bool hasSignature(const QByteArray& bytes);

// Walks the chunks, read from the content as it goes, checking each one's
// place, length and (outside the image data, whose stream is checked as it
// inflates) CRC. Throws Error where they don't make a picture.
Png parse(const Content& content);

} // namespace picture::png
