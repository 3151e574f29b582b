// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace picture {

// HEIF and HEIC pictures (.heic, .heif, .hif) as libheif reads them: the
// primary picture turned, mirrored and cropped as its boxes say (never as its
// EXIF says as well), in sRGB, at 16 bits a channel when coded deeper than 8.
Format heifFormat();

// The thumbnail of a HEIF or AVIF picture as libheif reads it, the smallest
// at least `shown` or else the largest; null when the file holds none that
// is smaller than its picture, or it can't be decoded.
QImage heifThumbnail(const QByteArray& bytes, QSize shown);

} // namespace picture
