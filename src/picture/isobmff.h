// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

namespace picture {

// The longest side of a HEIF or AVIF picture read here. Neither coder codes a
// longer side in one image (AV1's frame size fields are 16 bits, HEVC's
// levels end far below); a grid of tiles may claim more, but within the pixel
// budget that would be a strip under 1,100 pixels high, which no camera makes.
inline constexpr int LongestSide = 65535;

// What a HEIF or AVIF picture decodes to: RGBA at 8 bits a channel, or at 16
// when it is coded deeper; its alpha as the file stores it, premultiplied or
// not, or none.
inline QImage::Format rgbaFormat(bool deep, bool alpha, bool premultiplied)
{
    if (!alpha)
        return deep ? QImage::Format_RGBX64 : QImage::Format_RGBX8888;
    if (premultiplied)
        return deep ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA8888_Premultiplied;
    return deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
}

// A clean aperture box as the file gives it: its width and height, and the
// offset of its centre from the picture's, each a fraction.
struct CleanAperture {
    quint32 widthN, widthD, heightN, heightD;
    qint32 horizontalOffsetN;
    quint32 horizontalOffsetD;
    qint32 verticalOffsetN;
    quint32 verticalOffsetD;
};

// The whole pixels of a picture of `size` that its clean aperture keeps. The
// fields reach far past any picture's sides, so it is worked out in 64 bits
// and only its part inside the picture becomes a rectangle. Throws Error when
// a fraction is malformed or the aperture keeps no pixel.
QRect cleanAperture(const CleanAperture& aperture, QSize size);

// The brands of the file-type box that an ISO media file begins with, its
// major brand first; empty when the bytes begin with none.
QList<QByteArray> fileBrands(const QByteArray& bytes);

// The sizes of the canvases that the file's derived pictures (grids of tiles
// and overlays) declare, each side at most LongestSide + 1: a decoder
// allocates such a canvas whole before it decodes a tile, whatever the
// picture's own header says. Throws Error when one of them can't be read.
QList<QSize> derivedCanvases(const QByteArray& bytes);

} // namespace picture
