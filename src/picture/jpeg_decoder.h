// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QtGlobal>
#include <memory>

namespace picture {

// What one JPEG may cost its decoder beyond its pixels. Encoders write a
// dozen scans or so; each scan costs a pass over the coefficients of its
// components, so where there is more than one scan their sum is bounded too
// (about a second of decoding). A picture of one scan is decoded in one pass,
// whose cost its entropy-coded data bounds: each block takes at least a bit
// of it. Within them a decode takes what it takes: one no longer wanted is
// stopped through its Progress (progress.h), which it reports to.
struct JpegLimits {
    int scans = 256;
    qint64 coefficientsDecoded = 1'000'000'000;
};

// JPEG through libjpeg: content that starts with its start-of-image marker.
Format jpegFormat();

// The decoder of JPEG `content`, which reads it as it decodes, no further
// than its end-of-image marker, and keeps no bytes past it. Throws Error when
// it holds no JPEG it can decode, when its markers show a cost over
// `limits`, or when its header claims more than the pixel budget and its
// entropy-coded data could not hold the blocks it declares; each decode
// checks the limits again as it goes, and fails past them (or throws
// Cancelled once it is stopped).
std::unique_ptr<Decoder> openJpeg(std::shared_ptr<const Content> content, const JpegLimits& limits = {});
std::unique_ptr<Decoder> openJpeg(const QByteArray& bytes, const JpegLimits& limits = {});

// The JPEG picture in `bytes` as its decoder gives it for `shown` pixels
// (reduced as it decodes, as jpegEighths says, then shrunk to `shown` as its
// rows come; in full for an empty `shown`), under the pixel budget. Throws
// Error as openJpeg does, and when the decode fails.
QImage decodeJpeg(const QByteArray& bytes, QSize shown);

// The scale, in eighths of each side, that a picture stored at `stored`
// pixels is decoded at to be shown at `shown` (before its EXIF turn): the
// smallest of an eighth, a quarter and a half that is at least `shown` each
// way, else 8, as for an empty `shown`.
int jpegEighths(QSize stored, QSize shown);

} // namespace picture
