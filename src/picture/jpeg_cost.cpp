// SPDX-License-Identifier: MIT
#include "picture/jpeg_cost.h"

#include <QList>
#include <algorithm>
#include <array>
#include <numeric>

namespace picture {

namespace {

struct Component {
    int id;
    // Blocks across the component's own samples, as a scan of it alone
    // holds them; and with those down, padded to whole sampling units.
    qint64 across;
    qint64 blocks;
};

// A segment's data, read whole (a segment is at most 64 KB), and where it
// lies.
struct Segment {
    QByteArray data;
    qint64 offset;

    int byteAt(qsizetype at) const { return at < data.size() ? uchar(data[at]) : -1; }
    int wordAt(qsizetype at) const { return at + 1 < data.size() ? (byteAt(at) << 8) | byteAt(at + 1) : -1; }
};

bool isFrameHeader(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Baseline and extended sequential, Huffman-coded.
bool isSequential(int marker)
{
    return marker == 0xC0 || marker == 0xC1;
}

bool isApplication(int marker)
{
    return marker >= 0xE0 && marker <= 0xEF;
}

bool standsAlone(int marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

qint64 roundedUp(qint64 value, qint64 step)
{
    return (value + step - 1) / step * step;
}

qint64 dividedUp(qint64 value, qint64 divisor)
{
    return (value + divisor - 1) / divisor;
}

// What the frame header declares.
struct Frame {
    int width = 0;
    int height = 0;
    int maxH = 1;
    int maxV = 1;
    // Blocks of 8 × 8 per component, padded as the decoder pads them to
    // whole sampling units.
    QList<Component> components;
};

Frame frameOf(const Segment& segment)
{
    Frame frame;
    frame.height = segment.wordAt(1);
    frame.width = segment.wordAt(3);
    const qsizetype count = segment.byteAt(5);
    for (qsizetype i = 0; i < count; ++i) {
        const int sampling = segment.byteAt(6 + 3 * i + 1);
        frame.maxH = std::max(frame.maxH, sampling >> 4);
        frame.maxV = std::max(frame.maxV, sampling & 15);
    }
    for (qsizetype i = 0; i < count && frame.height > 0 && frame.width > 0; ++i) {
        const int sampling = segment.byteAt(6 + 3 * i + 1);
        const int h = std::max(1, sampling >> 4), v = std::max(1, sampling & 15);
        const qint64 across = roundedUp((roundedUp(qint64(frame.width) * h, frame.maxH) / frame.maxH + 7) / 8, h);
        const qint64 down = roundedUp((roundedUp(qint64(frame.height) * v, frame.maxV) / frame.maxV + 7) / 8, v);
        const qint64 samples = dividedUp(qint64(frame.width) * h, frame.maxH);
        frame.components.append({segment.byteAt(6 + 3 * i), dividedUp(samples, 8), across * down});
    }
    return frame;
}

QList<Component> scanComponents(const Segment& segment, const Frame& frame)
{
    QList<Component> found;
    const qsizetype count = segment.byteAt(0);
    for (qsizetype i = 0; i < count; ++i) {
        const int id = segment.byteAt(1 + 2 * i);
        for (const Component& component : frame.components) {
            if (component.id == id)
                found.append(component);
        }
    }
    return found;
}

qint64 scanBlocks(const QList<Component>& components)
{
    return std::accumulate(components.cbegin(), components.cend(), qint64(0),
                           [](qint64 sum, const Component& c) { return sum + c.blocks; });
}

bool isRestart(int marker)
{
    return marker >= 0xD0 && marker <= 0xD7;
}

// The next marker from `at`, found as the decoder finds it: any other bytes
// before its 0xFF are skipped, as are 0xFF fill bytes and stuffed zeros. In
// entropy-coded data the restart markers are part of the data; each is given
// to `restart(at, number)` where `restart` is given.
template <typename Restart>
qint64 nextMarker(ContentWalk& walk, qint64 at, const Restart* restart)
{
    for (;; ++at) {
        at = walk.find(0xFF, at);
        const int next = walk.byteAt(at + 1);
        if (next < 0)
            return walk.size();
        if (next == 0 || next == 0xFF)
            continue;
        if (!restart || !isRestart(next))
            return at;
        (*restart)(at, next - 0xD0);
    }
}

// Each marker segment in turn, found as the decoder finds them, up to the
// end-of-image marker: `visit(marker, segment)` is given each segment's data,
// and `scanData(begin, end)` where the entropy-coded data after each scan's
// header lies, its restart markers given to `restart`. Returns where the
// picture ends, or stops where `visit` returns false.
template <typename Visit, typename ScanData, typename Restart>
qint64 walkSegments(ContentWalk& walk, const Visit& visit, const ScanData& scanData, const Restart& restart)
{
    const Restart* const none = nullptr;
    for (qint64 at = nextMarker(walk, 2, none); at < walk.size(); at = nextMarker(walk, at, none)) {
        const int marker = walk.byteAt(at + 1);
        if (marker == 0xD9)
            return at + 2;
        if (standsAlone(marker)) {
            at += 2;
            continue;
        }
        const int length = walk.wordAt(at + 2);
        // The decoder skips an application segment or a comment too short
        // to hold its own length, reading on after the length; any other
        // segment so short fails it.
        if (length >= 0 && length < 2 && (isApplication(marker) || marker == 0xFE)) {
            at += 4;
            continue;
        }
        if (length < 2 || !visit(marker, Segment{walk.bytes(at + 4, length - 2), at + 4}))
            break;
        at += 2 + length;
        if (marker == 0xDA) {
            const qint64 begin = at;
            at = nextMarker(walk, at, &restart);
            scanData(begin, at);
        }
    }
    return walk.size();
}

template <typename Visit>
qint64 walkSegments(ContentWalk& walk, const Visit& visit)
{
    const auto nothing = [](qint64, qint64) {};
    return walkSegments(walk, visit, nothing, nothing);
}

// Finds the rows of MCUs that begin at a restart marker in the one scan of a
// sequential picture whose MCUs hold every component.
class RestartFinder {
public:
    void frame(int marker, const Segment& segment)
    {
        frame_ = frameOf(segment);
        sequential_ = isSequential(marker) && frame_.height > 0;
        // After the sample precision.
        restarts_.heightField = segment.offset + 1;
    }
    void interval(const Segment& segment) { interval_ = std::max(segment.wordAt(0), 0); }
    void scan(const Segment& segment)
    {
        ++scans_;
        const QList<Component> components = scanComponents(segment, frame_);
        if (scans_ > 1 || components.isEmpty() || components.size() != frame_.components.size() || interval_ == 0)
            sequential_ = false;
        if (!sequential_)
            return;
        // A scan of one component has an MCU of one block.
        const bool single = components.size() == 1;
        restarts_.mcuHeight = single ? 8 : 8 * frame_.maxV;
        const Component& first = components.constFirst();
        mcusPerRow_ = single ? first.across : dividedUp(frame_.width, qint64(8) * frame_.maxH);
    }
    void data(qint64 begin) { restarts_.dataStart = begin; }
    void restart(qint64 at, int number)
    {
        if (!sequential_ || scans_ != 1)
            return;
        // A marker out of turn is damage, which the decoder resynchronises
        // over as it goes: only a decode of the whole can follow it.
        if (number != markers_ % 8) {
            sequential_ = false;
            return;
        }
        ++markers_;
        const qint64 firstMcu = markers_ * interval_;
        if (firstMcu % mcusPerRow_ == 0)
            restarts_.rows.push_back({int(firstMcu / mcusPerRow_), at + 2, int(markers_ % 8)});
    }
    JpegRestarts restarts() const { return sequential_ && scans_ == 1 ? restarts_ : JpegRestarts(); }
    const Frame& frameFound() const { return frame_; }

private:
    Frame frame_;
    bool sequential_ = false;
    int scans_ = 0;
    qint64 interval_ = 0;
    qint64 mcusPerRow_ = 1;
    qint64 markers_ = 0;
    JpegRestarts restarts_;
};

// An ICC profile comes in numbered chunks, each a segment of its own; it
// counts only whole and consistent, as libjpeg counts it.
class IccChunks {
public:
    void add(const QByteArray& segment)
    {
        constexpr QByteArrayView Signature("ICC_PROFILE\0", 12);
        if (!segment.startsWith(Signature) || segment.size() < Signature.size() + 2)
            return;
        const int number = uchar(segment[12]), count = uchar(segment[13]);
        if (count_ == 0)
            count_ = count;
        if (count != count_ || number == 0 || number > count || !chunks_[number].isNull())
            broken_ = true;
        else
            chunks_[number] = segment.sliced(Signature.size() + 2);
    }

    QByteArray profile() const
    {
        QByteArray profile;
        for (int number = 1; number <= count_ && !broken_; ++number) {
            if (chunks_[number].isNull())
                return {};
            profile += chunks_[number];
        }
        return profile;
    }

private:
    std::array<QByteArray, 256> chunks_;
    int count_ = 0;
    bool broken_ = false;
};

} // namespace

JpegCost jpegCost(const Content& content)
{
    JpegCost cost;
    ContentWalk walk(content);
    RestartFinder restarts;
    bool progressive = false;
    const auto visit = [&](int marker, const Segment& segment) {
        if (isFrameHeader(marker) && restarts.frameFound().components.isEmpty()) {
            restarts.frame(marker, segment);
            progressive = (marker & 3) == 2;
        }
        if (marker == 0xDD)
            restarts.interval(segment);
        if (marker == 0xDA) {
            ++cost.scans;
            restarts.scan(segment);
            cost.coefficientsDecoded += qint64(64) * scanBlocks(scanComponents(segment, restarts.frameFound()));
        }
        return true;
    };
    const auto scanData = [&](qint64 begin, qint64 end) {
        if (cost.scans == 1)
            restarts.data(begin);
        cost.entropyBytes += end - begin;
    };
    const auto restart = [&](qint64 marker, int number) { restarts.restart(marker, number); };
    cost.end = walkSegments(walk, visit, scanData, restart);
    const QList<Component>& components = restarts.frameFound().components;
    for (const Component& component : components)
        cost.blocks += component.blocks;
    if (cost.scans > 1 || progressive)
        cost.coefficientBytes = cost.blocks * 64 * 2;
    cost.restarts = restarts.restarts();
    return cost;
}

JpegCost jpegCost(const QByteArray& bytes)
{
    return jpegCost(*Content::inMemory(bytes, QString()));
}

JpegMetadata jpegMetadata(const Content& content)
{
    constexpr QByteArrayView ExifSignature("Exif\0\0", 6);
    JpegMetadata metadata;
    IccChunks icc;
    ContentWalk walk(content);
    walkSegments(walk, [&](int marker, const Segment& segment) {
        if (marker == 0xE1 && metadata.exif.isEmpty() && segment.data.startsWith(ExifSignature))
            metadata.exif = segment.data.sliced(ExifSignature.size());
        if (marker == 0xE2)
            icc.add(segment.data);
        return marker != 0xDA;
    });
    metadata.iccProfile = icc.profile();
    return metadata;
}

} // namespace picture
