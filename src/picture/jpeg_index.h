// SPDX-License-Identifier: MIT
#pragma once

#include "picture/content.h"

#include <QSize>
#include <QtGlobal>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace picture {

// Huffman codes up to this long are decoded by one look-up; AC codes with
// the bits of their value up to AcBits long are passed over by one.
constexpr int FastBits = 9;
constexpr int AcBits = 11;

// A Huffman table of a scan, for decoding and for making up codes.
struct HuffmanTable {
    // For each FastBits-bit prefix: the length of the code it begins and its
    // value (length << 8 | value), or 0 where the code is longer.
    std::array<quint16, 1 << FastBits> fast{};
    // For longer codes: the largest of each length (-1 for none), and what
    // turns a code of that length into an index of `values`.
    std::array<qint32, 17> maxCode{};
    std::array<qint32, 17> offset{};
    std::array<quint8, 256> values{};
    // Each value's code and its length, 0 where the table has none.
    std::array<quint16, 256> code{};
    std::array<quint8, 256> length{};
    // For each AcBits-bit prefix, as an AC table: the bits of the code and
    // its value's bits (<< 8), and the coefficients they pass (64 for the end
    // of the block); 0 where they are longer.
    std::array<quint16, 1 << AcBits> pass{};
};

// What the segments before a JPEG's first scan say, enough to follow the
// Huffman codes of its blocks.
struct JpegLayout {
    QSize size;
    // A sequential JPEG of 8-bit samples, Huffman-coded, without restart
    // markers, whose first scan holds all of its components: that one scan
    // is the whole picture.
    bool indexable = false;
    // Where the frame header's height is, and where the scan's entropy-coded
    // data begins.
    qint64 heightField = 0;
    qint64 scanData = 0;
    // The Huffman tables of the scan, for each component in it.
    std::vector<HuffmanTable> dc, ac;
    // Rows of blocks: each is mcuHeight pixels high and mcusPerRow units of
    // blocks across, each unit the components' blocks in this order.
    int mcuHeight = 8;
    int mcusPerRow = 0;
    int mcuRows = 0;
    std::vector<int> blocks;
};

// The layout of the JPEG in `content`, from the segments before its first
// scan, walked as libjpeg walks them.
JpegLayout jpegLayout(const Content& content);

// Where a row of blocks begins in the entropy-coded data: the byte that
// holds its first bit and that bit's place in it (0 the highest), and each
// component's DC predictor there.
struct RowStart {
    qint64 offset = 0;
    int bit = 0;
    std::array<int, 4> predictors{};
};

// Where each row of blocks begins, found by following the Huffman codes of
// every block, and the DC predictors, once the first part that needs it is
// asked for. The data is cut into segments, decoded side by side on threads
// of their own, each from its first byte as if a unit of blocks began there:
// Huffman codes fall into step with the true ones within a few units, so the
// decoding of the segment before, going on past its end, meets one of the
// units it found, and from there on that segment's units are the true ones,
// their counts and DC predictors off by what the meeting tells. It keeps
// every Stride-th unit; a row's start is decoded on from the one before it.
// Damaged data ends it: rows beyond have no start.
class JpegRowIndex {
public:
    // Of an indexable layout, whose data ends at `dataEnd`.
    JpegRowIndex(std::shared_ptr<const Content> content, const JpegLayout& layout, qint64 dataEnd);
    ~JpegRowIndex();
    JpegRowIndex(const JpegRowIndex&) = delete;
    JpegRowIndex& operator=(const JpegRowIndex&) = delete;

    // The start of row `row`, waited for; none where the index ends before
    // it. Throws Cancelled once the Progress of the thread is stopped.
    std::optional<RowStart> start(int row);

    // A unit's start as one segment's decoding found it, its count and DC
    // predictors from that decoding's start.
    struct Mark {
        qint64 unit;
        RowStart at;
    };
    struct Segment;

private:
    void find(const std::stop_token& stop);
    void decodeSegment(std::vector<Segment>& segments, std::size_t i, const std::stop_token& stop) const;
    void join(const std::vector<Segment>& segments);

    const std::shared_ptr<const Content> content_;
    const JpegLayout& layout_;
    const qint64 dataEnd_;
    std::mutex mutex_;
    std::condition_variable found_;
    // Once finished, by unit.
    std::vector<Mark> marks_;
    bool finished_ = false;
    std::jthread finder_;
};

} // namespace picture
