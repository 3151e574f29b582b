// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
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

// What a decoding of a JPEG reads: `prefix`, then the content from `begin` to
// `end`, each restart marker's number there less `restartShift`; an
// end-of-image marker follows.
struct JpegStream {
    QByteArray prefix;
    qint64 begin = 0;
    qint64 end = 0;
    int restartShift = 0;
};

// A JPEG's segments before its scan's data, `header`, claiming `height` rows
// in the frame header's field at `heightField`: a stream of rows from a point
// of the data on begins with it.
QByteArray jpegHeaderClaiming(const QByteArray& header, qint64 heightField, int height);

// The pixels of `part` (in stored pixels, before the EXIF turn, and in the
// colour space stored) of the JPEG that `stream` reads of `content`: rows
// above it are skipped, and only the blocks of its columns transformed. RGB32
// or grey. Throws Error when it can't be decoded, and Cancelled once it is no
// longer wanted.
QImage decodeJpegPart(const Content& content, const JpegStream& stream, QRect part);

// The scale, in eighths of each side, that a picture stored at `stored`
// pixels is decoded at to be shown at `shown` (before its EXIF turn): the
// smallest of an eighth, a quarter and a half that is at least `shown` each
// way, else 8, as for an empty `shown`.
int jpegEighths(QSize stored, QSize shown);

} // namespace picture
