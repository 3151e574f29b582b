// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QtGlobal>
#include <chrono>
#include <memory>

namespace picture {

// What one JPEG may cost its decoder beyond its pixels. Encoders write a
// dozen scans or so; each scan costs a pass over the coefficients of its
// components, so their sum is bounded too (about a second of decoding). The
// time bounds what no count foresees, so that nothing waits on a decode for
// long: past it the decode stops and fails.
struct JpegLimits {
    int scans = 256;
    qint64 coefficientsDecoded = 1'000'000'000;
    std::chrono::milliseconds time{3000};
};

// JPEG through libjpeg: content that starts with its start-of-image marker.
Format jpegFormat();

// The decoder of JPEG `bytes`, keeping only the bytes up to its end-of-image
// marker. Throws Error when they hold no JPEG it can decode, or when their
// markers show a cost over `limits`; each decode checks the limits again as
// it goes, and fails past them.
std::unique_ptr<Decoder> openJpeg(const QByteArray& bytes, const JpegLimits& limits = {});

// The JPEG picture in `bytes` as its decoder gives it for `shown` pixels
// (reduced as it decodes, as jpegEighths says; in full for an empty
// `shown`), under the pixel budget. Throws Error as openJpeg
// does, and when the decode fails.
QImage decodeJpeg(const QByteArray& bytes, QSize shown);

// The scale, in eighths of each side, that a picture stored at `stored`
// pixels is decoded at to be shown at `shown` (before its EXIF turn): the
// smallest of an eighth, a quarter and a half that is at least `shown` each
// way, else 8, as for an empty `shown`.
int jpegEighths(QSize stored, QSize shown);

} // namespace picture
