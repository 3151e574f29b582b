// SPDX-License-Identifier: MIT
#pragma once

#include <QSize>
#include <QtGlobal>
#include <algorithm>

namespace picture {

// Most pixels one decode holds at once, as the image readers count them (at
// least four bytes a pixel): a picture decoded whole, or what a format that
// decodes at the shown size holds for it. A decode that would hold more
// fails before anything is allocated. It keeps a picture with what shows it
// well inside 300 MB.
inline constexpr int pictureAllocationLimitMb = 256;
// The same budget in bytes. It bounds a decode's pixels (and a decoder's own
// working memory) and also what is read whole, for the formats that decode
// from bytes in memory: a content within the pixel budget needs no more
// bytes than its pixels take uncompressed.
inline constexpr qint64 pictureByteLimit = qint64(pictureAllocationLimitMb) << 20;
// Most pixels a picture's header may claim: 65535 a side, and a little more
// (four gigapixels). What decodes at its shown size is bounded by that size,
// not by its own.
inline constexpr qint64 picturePixelLimit = qint64(1) << 32;

inline bool withinPictureSize(QSize size)
{
    return size.width() >= 0 && size.height() >= 0 && qint64(size.width()) * size.height() <= picturePixelLimit;
}

// What a decode may hold at once beside the picture it makes: its decoders
// with their frames and buffers, and the parts of the picture under way. It
// keeps the viewer within 300 MB whatever the file, and within 150 MB for
// content under a megabyte, which holds a large picture only where its pixels
// are flat or its headers lie.
inline constexpr qint64 smallContentBytes = 1 << 20;
inline qint64 decodeWorkLimit(qint64 contentBytes)
{
    return contentBytes < smallContentBytes ? qint64(88) << 20 : qint64(224) << 20;
}

// Whether a picture of `size` fits the budget at `bytesPerPixel`, counted as
// the image readers count it: never less than four bytes a pixel. Headers
// claim sides up to INT_MAX, whose pixels times four are past any integer.
inline bool withinPixelBudget(QSize size, int bytesPerPixel = 4)
{
    return size.width() >= 0 && size.height() >= 0
        && qint64(size.width()) * size.height() <= pictureByteLimit / std::max(bytesPerPixel, 4);
}

} // namespace picture
