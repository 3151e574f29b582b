// SPDX-License-Identifier: MIT
#include "picture/jpeg_index.h"

#include "picture/progress.h"

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
#include <exception>
#include <latch>
#include <limits>
#include <system_error>
#include <utility>

namespace picture {

namespace {

// An AC code of `length` bits for `runSize`, as a look-up of `pass`.
void addPass(HuffmanTable& table, int code, int length, int runSize)
{
    const int run = runSize >> 4, size = runSize & 15;
    const int bits = length + size;
    if (bits > AcBits)
        return;
    // Without value bits, a run of 15 is 16 zeros; any other ends the block.
    const int passed = size ? run + 1 : run == 15 ? 16 : 64;
    std::fill_n(table.pass.begin() + (code << (AcBits - length)), 1 << (AcBits - length), quint16(bits << 8 | passed));
}

// The table of a DHT segment's counts of codes of each length and their
// values; none where they are more than the lengths can hold.
std::optional<HuffmanTable> huffmanTable(const QByteArray& counts, const QByteArray& values)
{
    HuffmanTable table;
    table.maxCode.fill(-1);
    int code = 0, index = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = uchar(counts[length - 1]);
        // No code may be all ones.
        if (code + count >= (1 << length))
            return std::nullopt;
        table.offset[length] = index - code;
        for (int i = 0; i < count; ++i, ++index, ++code) {
            const auto value = quint8(values[index]);
            table.values[index] = value;
            table.code[value] = quint16(code);
            table.length[value] = quint8(length);
            if (length <= FastBits)
                std::fill_n(table.fast.begin() + (code << (FastBits - length)), 1 << (FastBits - length),
                            quint16(length << 8 | value));
            if (length <= AcBits)
                addPass(table, code, length, value);
        }
        if (count > 0)
            table.maxCode[length] = code - 1;
        code <<= 1;
    }
    return table;
}

// The Huffman tables of a DHT segment, each kept by class and number.
void readHuffmanTables(const QByteArray& body, std::array<std::optional<HuffmanTable>, 8>& tables)
{
    for (qsizetype at = 0; at + 17 <= body.size();) {
        const int kind = uchar(body[at]) >> 4, number = uchar(body[at]) & 15;
        const QByteArray counts = body.mid(at + 1, 16);
        int total = 0;
        for (const char count : counts)
            total += uchar(count);
        if (kind > 1 || number > 3 || total > 256 || at + 17 + total > body.size())
            return;
        tables[kind * 4 + number] = huffmanTable(counts, body.mid(at + 17, total));
        at += 17 + total;
    }
}

int wordOf(const QByteArray& bytes, qsizetype at)
{
    return at + 1 < bytes.size() ? uchar(bytes[at]) << 8 | uchar(bytes[at + 1]) : -1;
}

struct Component {
    int id, h, v;
};

// Whether the first scan, whose segment is `scan`, is the whole picture; and
// how its blocks run.
bool readScan(JpegLayout& layout, const QByteArray& scan, const std::vector<Component>& components,
              const std::array<std::optional<HuffmanTable>, 8>& tables)
{
    const int count = scan.isEmpty() ? 0 : uchar(scan[0]);
    if (count != int(components.size()) || count < 1 || count > 4 || scan.size() < 1 + 2 * count + 3)
        return false;
    int hMax = 1, vMax = 1;
    for (const Component& component : components) {
        hMax = std::max(hMax, component.h);
        vMax = std::max(vMax, component.v);
    }
    for (int i = 0; i < count; ++i) {
        const int selectors = uchar(scan[2 + 2 * i]);
        const std::optional<HuffmanTable>& dc = tables[(selectors >> 4) & 3];
        const std::optional<HuffmanTable>& ac = tables[4 + (selectors & 3)];
        if (components[std::size_t(i)].id != uchar(scan[1 + 2 * i]) || !dc || !ac)
            return false;
        layout.dc.push_back(*dc);
        layout.ac.push_back(*ac);
    }
    // A picture of one component is coded a block at a time, whatever its
    // sampling says.
    const bool single = count == 1;
    const int unitWidth = single ? 8 : 8 * hMax;
    layout.mcuHeight = single ? 8 : 8 * vMax;
    layout.mcusPerRow = (layout.size.width() + unitWidth - 1) / unitWidth;
    layout.mcuRows = (layout.size.height() + layout.mcuHeight - 1) / layout.mcuHeight;
    for (int i = 0; i < count; ++i) {
        const Component& component = components[std::size_t(i)];
        layout.blocks.insert(layout.blocks.end(), single ? 1 : component.h * component.v, i);
    }
    return true;
}

bool isFrameHeader(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The size and components of the frame header of `marker` and `body`;
// whether it is sequential, Huffman-coded and of 8-bit samples.
bool readFrame(JpegLayout& layout, int marker, const QByteArray& body, std::vector<Component>& components)
{
    layout.size = QSize(wordOf(body, 3), wordOf(body, 1));
    const int count = body.size() > 5 ? uchar(body[5]) : 0;
    for (int i = 0; i < count && 8 + 3 * i < body.size(); ++i) {
        const int sampling = uchar(body[7 + 3 * i]);
        components.push_back({uchar(body[6 + 3 * i]), std::max(1, sampling >> 4), std::max(1, sampling & 15)});
    }
    return (marker == 0xC0 || marker == 0xC1) && !body.isEmpty() && uchar(body[0]) == 8;
}

} // namespace

JpegLayout jpegLayout(const Content& content)
{
    JpegLayout layout;
    std::array<std::optional<HuffmanTable>, 8> tables;
    std::vector<Component> components;
    bool sequential = false, restarts = false;
    ContentWalk walk(content);
    for (qint64 at = walk.find(0xFF, 2); at < walk.size(); at = walk.find(0xFF, at)) {
        int marker = walk.byteAt(++at);
        while (marker == 0xFF)
            marker = walk.byteAt(++at);
        ++at;
        if (marker < 0 || marker == 0xD9)
            break;
        if (marker == 0 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        const int length = walk.wordAt(at);
        if (length < 2)
            break;
        const QByteArray body = marker == 0xC4 || marker == 0xDD || marker == 0xDA || isFrameHeader(marker)
            ? walk.bytes(at + 2, length - 2)
            : QByteArray();
        if (isFrameHeader(marker)) {
            sequential = readFrame(layout, marker, body, components);
            layout.heightField = at + 3;
        } else if (marker == 0xC4) {
            readHuffmanTables(body, tables);
        } else if (marker == 0xDD) {
            restarts = wordOf(body, 0) > 0;
        } else if (marker == 0xDA) {
            layout.scanData = at + length;
            const bool wholePicture = readScan(layout, body, components, tables);
            layout.indexable = wholePicture && sequential && !restarts;
            break;
        }
        at += length;
    }
    layout.indexable = layout.indexable && !layout.size.isEmpty();
    return layout;
}

namespace {

// The entropy-coded data read bit by bit, its stuffed zeros taken out; past
// its end (a marker, or the content's end), zeros, as libjpeg reads them.
class BitReader {
public:
    BitReader(const Content& content, const RowStart& from) : content_(content), chunkStart_(from.offset)
    {
        refill();
        take(from.bit);
    }

    // The next value of `table`, or -1 where no code of it matches.
    int decode(const HuffmanTable& table)
    {
        if (count_ < 32)
            refill();
        const quint16 fast = table.fast[bits_ >> (64 - FastBits)];
        if (fast) {
            take(fast >> 8);
            return fast & 0xFF;
        }
        const auto longest = qint32(bits_ >> 48);
        for (int length = FastBits + 1; length <= 16; ++length) {
            const qint32 code = longest >> (16 - length);
            if (code <= table.maxCode[length]) {
                take(length);
                return table.values[code + table.offset[length]];
            }
        }
        return -1;
    }
    // Passes over the next AC coefficients of a block: how many, or -1
    // where no code of `table` matches.
    int passAc(const HuffmanTable& table)
    {
        if (count_ < 32)
            refill();
        const quint16 pass = table.pass[bits_ >> (64 - AcBits)];
        if (pass) {
            take(pass >> 8);
            return pass & 0xFF;
        }
        const int runSize = decode(table);
        if (runSize < 0)
            return -1;
        const int run = runSize >> 4, size = runSize & 15;
        take(size);
        return size ? run + 1 : run == 15 ? 16 : 64;
    }
    // The next `count` bits, at most 16 after a decode.
    int take(int count)
    {
        const int value = count ? int(bits_ >> (64 - count)) : 0;
        bits_ <<= count;
        count_ -= count;
        return value;
    }
    // Where the next bit is.
    RowStart position() const
    {
        const quint64 bit = loaded_ * 8 - quint64(count_);
        return {offsets_[(bit >> 3) % offsets_.size()], int(bit & 7), {}};
    }
    // Whether every bit of the data is read.
    bool exhausted() const { return ended_ && loaded_ * 8 - quint64(count_) >= data_ * 8; }
    // Goes on from the next byte, as if a unit of blocks began there.
    void skipToNextByte() { take(count_ % 8 ? count_ % 8 : 8); }

private:
    // Bytes read from the content at a time.
    static constexpr qint64 ChunkBytes = qint64(1) << 20;

    void refill()
    {
        if (refillAtOnce())
            return;
        while (count_ <= 56) {
            const qint64 at = chunkStart_ + at_;
            int byte = nextByte();
            // Fill bytes, then a stuffed zero after a byte of data, or a
            // marker, which ends the data.
            if (byte == 0xFF) {
                while (peekByte() == 0xFF)
                    nextByte();
                if (peekByte() == 0)
                    nextByte();
                else
                    ended_ = true;
            }
            if (byte < 0 || ended_) {
                ended_ = true;
                byte = 0;
            } else {
                data_ = loaded_ + 1;
            }
            offsets_[loaded_++ % offsets_.size()] = at;
            bits_ |= quint64(byte) << (56 - count_);
            count_ += 8;
        }
    }
    // The bytes the bits have room for, read as one word where none of them
    // is 0xFF.
    bool refillAtOnce()
    {
        if (ended_ || chunk_.size() - at_ < 8)
            return false;
        const auto word = qFromBigEndian<quint64>(chunk_.constData() + at_);
        const quint64 inverted = ~word;
        if ((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u)
            return false;
        const int bytes = (64 - count_) / 8;
        for (int i = 0; i < bytes; ++i)
            offsets_[(loaded_ + quint64(i)) % offsets_.size()] = chunkStart_ + at_ + i;
        bits_ |= (word >> (64 - 8 * bytes)) << (64 - count_ - 8 * bytes);
        count_ += 8 * bytes;
        loaded_ += quint64(bytes);
        data_ = loaded_;
        at_ += bytes;
        return true;
    }
    int nextByte()
    {
        const int byte = peekByte();
        at_ += byte >= 0 ? 1 : 0;
        return byte;
    }
    int peekByte()
    {
        if (ended_)
            return -1;
        if (at_ == chunk_.size()) {
            chunkStart_ += chunk_.size();
            chunk_ = content_.read(chunkStart_, ChunkBytes);
            at_ = 0;
            if (chunk_.isEmpty())
                return -1;
        }
        return uchar(chunk_[at_]);
    }

    const Content& content_;
    QByteArray chunk_;
    qint64 chunkStart_;
    qsizetype at_ = 0;
    // The unread bits, from the highest.
    quint64 bits_ = 0;
    int count_ = 0;
    bool ended_ = false;
    // Bytes read, data and the zeros past its end, and where the last few of
    // them were; bytes of data read.
    quint64 loaded_ = 0;
    std::array<qint64, 16> offsets_{};
    quint64 data_ = 0;
};

int extended(int value, int size)
{
    return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

qint64 bitOf(const RowStart& at)
{
    return at.offset * 8 + at.bit;
}

// Units kept apart; a segment's first units, all kept for the decoding
// before it to meet.
constexpr qint64 Stride = 64;
constexpr qint64 FirstUnits = 4096;
// Segments at most, and the least data for each.
constexpr int MostSegments = 8;
constexpr qint64 SegmentBytes = qint64(4) << 20;

std::size_t segmentCount(const JpegLayout& layout, qint64 dataEnd)
{
    const qint64 data = dataEnd - layout.scanData;
    return std::size_t(std::clamp<qint64>(data / SegmentBytes, 1, MostSegments));
}

// Decodes a block's codes as libjpeg does, following its DC; false where
// they are damaged.
bool passBlock(BitReader& bits, const JpegLayout& layout, int component, int& predictor)
{
    const int size = bits.decode(layout.dc[std::size_t(component)]);
    if (size < 0 || size > 11)
        return false;
    // Damaged data may add up past any picture's DC; libjpeg's sum wraps.
    if (size)
        predictor = int(unsigned(predictor) + unsigned(extended(bits.take(size), size)));
    const HuffmanTable& ac = layout.ac[std::size_t(component)];
    for (int k = 1; k < 64;) {
        const int passed = bits.passAc(ac);
        if (passed < 0)
            return false;
        k += passed;
    }
    return true;
}

bool passUnit(BitReader& bits, const JpegLayout& layout, std::array<int, 4>& predictors)
{
    return std::all_of(layout.blocks.begin(), layout.blocks.end(), [&](int component) {
        return passBlock(bits, layout, component, predictors[std::size_t(component)]);
    });
}

JpegRowIndex::Mark shifted(JpegRowIndex::Mark mark, qint64 unitShift, const std::array<int, 4>& predictorShift)
{
    mark.unit += unitShift;
    for (std::size_t c = 0; c < predictorShift.size(); ++c)
        mark.at.predictors[c] = int(unsigned(mark.at.predictors[c]) + unsigned(predictorShift[c]));
    return mark;
}

} // namespace

struct JpegRowIndex::Segment {
    qint64 begin = 0;
    std::vector<Mark> first;
    std::latch firstFound{1};
    std::vector<Mark> kept;
    // Where it met a later segment's decoding: its own mark there, and
    // the segment and the index of the same place in its `first`.
    std::optional<Mark> met;
    std::size_t metSegment = 0;
    std::size_t metIndex = 0;
};

JpegRowIndex::JpegRowIndex(std::shared_ptr<const Content> content, const JpegLayout& layout, qint64 dataEnd)
    : content_(std::move(content)), layout_(layout), dataEnd_(dataEnd)
{
}

JpegRowIndex::~JpegRowIndex()
{
    if (finder_.joinable()) {
        finder_.request_stop();
        finder_.join();
    }
}

std::optional<RowStart> JpegRowIndex::start(int row)
{
    // How often a wait looks at whether it is still wanted.
    constexpr std::chrono::milliseconds Look{10};
    {
        std::unique_lock lock(mutex_);
        if (!finder_.joinable())
            finder_ = std::jthread([this](const std::stop_token& ending) { find(ending); });
        while (!found_.wait_for(lock, Look, [&] { return finished_; }))
            throwIfCancelled();
    }
    const qint64 unit = qint64(row) * layout_.mcusPerRow;
    const auto after = std::upper_bound(marks_.begin(), marks_.end(), unit,
                                        [](qint64 wanted, const Mark& mark) { return wanted < mark.unit; });
    if (after == marks_.begin() || unit - std::prev(after)->unit > 2 * Stride)
        return std::nullopt;
    const Mark& before = *std::prev(after);
    BitReader bits(*content_, before.at);
    std::array<int, 4> predictors = before.at.predictors;
    for (qint64 passed = before.unit; passed < unit; ++passed) {
        if (!passUnit(bits, layout_, predictors))
            return std::nullopt;
    }
    RowStart start = bits.position();
    start.predictors = predictors;
    return start;
}

void JpegRowIndex::find(const std::stop_token& stop)
{
    std::vector<Segment> segments(segmentCount(layout_, dataEnd_));
    const qint64 data = dataEnd_ - layout_.scanData;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        qint64 begin = layout_.scanData + data * qint64(i) / qint64(segments.size());
        // Not on a stuffed zero.
        while (i > 0 && begin < dataEnd_ && content_->read(begin - 1, 1) == QByteArray(1, char(0xFF)))
            ++begin;
        segments[i].begin = begin;
    }
    std::vector<std::exception_ptr> failures(segments.size());
    {
        std::vector<std::jthread> decodings;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const auto decoding = [&, i] {
                try {
                    decodeSegment(segments, i, stop);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            };
            try {
                decodings.emplace_back(decoding);
            } catch (const std::system_error&) {
                // Without a thread its segment is the one before's to
                // decode.
                segments[i].firstFound.count_down();
            }
        }
    }
    // A file that can't be read: no row has a start.
    const bool failed = std::any_of(failures.begin(), failures.end(), [](const auto& failure) { return failure; });
    if (!failed && !stop.stop_requested())
        join(segments);
    const std::lock_guard lock(mutex_);
    finished_ = true;
    found_.notify_all();
}

// Decodes segment `i` from its start until it meets the decoding of a
// later one, or to the data's end.
void JpegRowIndex::decodeSegment(std::vector<Segment>& segments, std::size_t i, const std::stop_token& stop) const
{
    Segment& segment = segments[i];
    // The decoding before waits for the first units, found or not.
    struct FirstFound {
        Segment& segment;
        bool told = false;
        void tell()
        {
            if (!std::exchange(told, true))
                segment.firstFound.count_down();
        }
        ~FirstFound() { tell(); }
    } firstFound{segment};
    const qint64 units = qint64(layout_.mcuRows) * layout_.mcusPerRow;
    BitReader bits(*content_, {segment.begin, 0, {}});
    std::array<int, 4> predictors{};
    std::size_t next = i + 1, ahead = 0;
    for (qint64 unit = 0; unit <= units && !bits.exhausted(); ++unit) {
        if (unit % 4096 == 0 && stop.stop_requested())
            return;
        Mark mark{unit, bits.position()};
        mark.at.predictors = predictors;
        if (unit < FirstUnits)
            segment.first.push_back(mark);
        if (unit == FirstUnits - 1)
            firstFound.tell();
        if (unit % Stride == 0)
            segment.kept.push_back(mark);
        while (next < segments.size() && bitOf(mark.at) >= bitOf({segments[next].begin, 0, {}})) {
            Segment& later = segments[next];
            later.firstFound.wait();
            while (ahead < later.first.size() && bitOf(later.first[ahead].at) < bitOf(mark.at))
                ++ahead;
            if (ahead < later.first.size() && bitOf(later.first[ahead].at) == bitOf(mark.at)) {
                segment.met = mark;
                segment.metSegment = next;
                segment.metIndex = ahead;
                return;
            }
            // Passed all it found: that segment is this one's to decode.
            if (ahead < later.first.size())
                break;
            ++next;
            ahead = 0;
        }
        if (!passUnit(bits, layout_, predictors)) {
            // Codes that match none are damage where the decoding is in
            // step; at a segment's start it may not be yet.
            if (i == 0 || unit >= FirstUnits)
                return;
            bits.skipToNextByte();
        }
    }
}

// The kept marks of each segment's stretch, from where the one before met
// it to where it met the next, counted from the data's start.
void JpegRowIndex::join(const std::vector<Segment>& segments)
{
    qint64 unitShift = 0;
    std::array<int, 4> predictorShift{};
    qint64 from = 0;
    for (std::size_t i = 0;;) {
        const Segment& segment = segments[i];
        const qint64 until = segment.met ? bitOf(segment.met->at) : std::numeric_limits<qint64>::max();
        for (const Mark& mark : segment.kept) {
            if (bitOf(mark.at) >= from && bitOf(mark.at) < until)
                marks_.push_back(shifted(mark, unitShift, predictorShift));
        }
        if (!segment.met)
            return;
        const Mark met = shifted(*segment.met, unitShift, predictorShift);
        const Mark& same = segments[segment.metSegment].first[segment.metIndex];
        unitShift = met.unit - same.unit;
        for (std::size_t c = 0; c < predictorShift.size(); ++c)
            predictorShift[c] = int(unsigned(met.at.predictors[c]) - unsigned(same.at.predictors[c]));
        marks_.push_back(met);
        from = bitOf(same.at) + 1;
        i = segment.metSegment;
    }
}

} // namespace picture
