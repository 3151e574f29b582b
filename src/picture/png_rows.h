// SPDX-License-Identifier: MIT
#pragma once

#include "picture/content.h"
#include "picture/png_chunks.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

struct inflate_state;

namespace picture::png {

// Inflates one image's zlib stream from the spans of the content that hold
// it, read a piece at a time, through ISA-L's inflater, half again as fast as
// zlib's: inflating is most of a PNG's decoding. The stream's checksum goes
// unchecked: a damaged stream fails as it inflates, and what would only fail
// the checksum shows as it decodes.
class Inflater {
public:
    Inflater(const Content& content, const std::vector<Span>& spans);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // The next `length` bytes of the stream; throws Error when it has fewer,
    // and Cancelled once the decode is no longer wanted (progress.h).
    void fill(uchar* out, std::size_t length);

private:
    // The next piece of the spans for the inflater.
    void nextInput();
    // Bytes before the deflated data, which the inflater is not given.
    void take(uchar* out, std::size_t length);

    const Content& content_;
    const std::vector<Span>& spans_;
    std::size_t span_ = 0;
    // Bytes of the span under way read so far, and the piece read last.
    qsizetype within_ = 0;
    std::vector<uchar> input_;
    // Tens of kilobytes, with its window.
    std::unique_ptr<inflate_state> state_;
    // Compressed bytes in all, and in the spans given so far; and bytes
    // inflated since the decode last said how far it is.
    qint64 total_;
    qint64 given_ = 0;
    std::size_t sinceAdvanced_ = 0;
};

// `rows` rows of `rowBytes`, or as many as the bounds on a block of rows
// inflated or handed on at a time allow.
int rowsInBlock(qsizetype rowBytes, int rows, int height);

// The bytes that readRows holds for rows of `rowBytes`: the row before and
// the one under way, and the blocks of rows inflated ahead.
qint64 rowReadingBytes(qsizetype rowBytes, int height);

// Gives `take` each of `height` rows of `rowBytes` unfiltered, with its
// number, in order; each filter reaches back `pixelBytes`. Rows are inflated
// on a thread of their own where the picture is large enough to gain by it.
void readRows(Inflater& inflater, qsizetype rowBytes, int pixelBytes, int height,
              const std::function<void(const uchar* row, int y)>& take);

} // namespace picture::png
