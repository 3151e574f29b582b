// SPDX-License-Identifier: MIT
#pragma once

#include "picture/content.h"

#include <QByteArray>
#include <QtGlobal>
#include <vector>

namespace picture {

// Where rows of MCUs begin at a restart marker in a sequential picture of one
// scan: the decoder's state starts afresh there, so the rows from each such
// place on can be decoded apart from those before.
struct JpegRestarts {
    struct RowStart {
        // The first row of MCUs of the part.
        int row;
        // Where its entropy-coded data begins, just past the marker before.
        qint64 offset;
        // The number, 0 to 7, of the first marker in its data: a decoder
        // started there expects 0.
        int firstMarker;
    };
    // Where the frame header's height is, which a part claims as its own.
    qint64 heightField = 0;
    // Where the scan's entropy-coded data begins.
    qint64 dataStart = 0;
    // Pixel rows of one row of MCUs.
    int mcuHeight = 0;
    // In order of their rows; empty where the picture has none.
    std::vector<RowStart> rows;
};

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
    // The 8 × 8 blocks of all components that the frame header declares;
    // each takes at least a bit of entropy-coded data.
    qint64 blocks = 0;
    // Bytes of entropy-coded data over all scans.
    qint64 entropyBytes = 0;
    // Where the picture ends: just past its end-of-image marker, or at the
    // end of the content when it has none. The decoder reads no further.
    qint64 end = 0;
    JpegRestarts restarts;
};

JpegCost jpegCost(const Content& content);
JpegCost jpegCost(const QByteArray& bytes);

// What the segments before a JPEG's first scan tell beside its pixels: the
// decoder keeps none of its segments.
struct JpegMetadata {
    // The TIFF structure of its first EXIF segment; empty without one.
    QByteArray exif;
    // Its ICC profile, put together from its chunks; empty when it has none,
    // or when a chunk is missing or out of place.
    QByteArray iccProfile;
};

JpegMetadata jpegMetadata(const Content& content);

} // namespace picture
