// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace picture {

// What decoding a JPEG will cost the decoder itself, read from its markers
// before any decoding, walked as the decoder walks them: its own memory and
// time are beyond the pixel budget.
struct JpegCost {
    // Scans in the file: a progressive file refines its picture once a scan.
    int scans = 0;
    // The whole-picture buffer of DCT coefficients that a progressive file,
    // or any of more than one scan, needs: two bytes a coefficient; else 0.
    qint64 coefficientBytes = 0;
    // Coefficients decoded over all scans: each scan visits those of its
    // components.
    qint64 coefficientsDecoded = 0;
    // Where the picture ends: just past its end-of-image marker, or at the
    // end of the content when it has none. The decoder reads no further.
    qsizetype end = 0;
};

JpegCost jpegCost(const QByteArray& bytes);

// What the segments before a JPEG's first scan tell beside its pixels, read
// from the bytes in place: the decoder keeps none of its segments.
struct JpegMetadata {
    // The TIFF structure of its first EXIF segment, inside the bytes it was
    // read from; null without one.
    QByteArrayView exif;
    // Its ICC profile, put together from its chunks; empty when it has none,
    // or when a chunk is missing or out of place.
    QByteArray iccProfile;
};

JpegMetadata jpegMetadata(const QByteArray& bytes);

} // namespace picture
