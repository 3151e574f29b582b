// SPDX-License-Identifier: MIT
#pragma once

#include <QSize>
#include <QtGlobal>
#include <algorithm>

namespace picture {

// Largest picture the loader decodes, as the image readers count it (at
// least four bytes a pixel); a file whose header claims more fails before
// anything is allocated. It keeps a picture with what shows it well inside
// 300 MB.
inline constexpr int pictureAllocationLimitMb = 256;
// The same budget in bytes. It bounds a picture's pixels (and a decoder's own
// working memory) and also what is read: a file or clipboard content within
// the pixel budget needs no more bytes than its pixels take uncompressed.
inline constexpr qint64 pictureByteLimit = qint64(pictureAllocationLimitMb) << 20;

// Whether a picture of `size` fits the budget at `bytesPerPixel`, counted as
// the image readers count it: never less than four bytes a pixel. Headers
// claim sides up to INT_MAX, whose pixels times four are past any integer.
inline bool withinPixelBudget(QSize size, int bytesPerPixel = 4)
{
    return size.width() >= 0 && size.height() >= 0
        && qint64(size.width()) * size.height() <= pictureByteLimit / std::max(bytesPerPixel, 4);
}

} // namespace picture
