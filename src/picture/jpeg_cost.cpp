// SPDX-License-Identifier: MIT
#include "picture/jpeg_cost.h"

#include <QList>
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace picture {

namespace {

struct Component {
    int id;
    qint64 blocks;
};

int byteAt(const QByteArray& bytes, qsizetype at)
{
    return at < bytes.size() ? uchar(bytes[at]) : -1;
}

int wordAt(const QByteArray& bytes, qsizetype at)
{
    return at + 1 < bytes.size() ? (byteAt(bytes, at) << 8) | byteAt(bytes, at + 1) : -1;
}

bool isFrameHeader(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool standsAlone(int marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

qint64 roundedUp(qint64 value, qint64 step)
{
    return (value + step - 1) / step * step;
}

// Blocks of 8 × 8 per component, padded as the decoder pads them to whole
// sampling units.
QList<Component> frameComponents(const QByteArray& bytes, qsizetype segment)
{
    const int height = wordAt(bytes, segment + 1), width = wordAt(bytes, segment + 3);
    const qsizetype count = byteAt(bytes, segment + 5);
    int maxH = 1, maxV = 1;
    for (qsizetype i = 0; i < count; ++i) {
        const int sampling = byteAt(bytes, segment + 6 + 3 * i + 1);
        maxH = std::max(maxH, sampling >> 4);
        maxV = std::max(maxV, sampling & 15);
    }
    QList<Component> components;
    for (qsizetype i = 0; i < count && height > 0 && width > 0; ++i) {
        const int sampling = byteAt(bytes, segment + 6 + 3 * i + 1);
        const int h = std::max(1, sampling >> 4), v = std::max(1, sampling & 15);
        const qint64 across = roundedUp((roundedUp(qint64(width) * h, maxH) / maxH + 7) / 8, h);
        const qint64 down = roundedUp((roundedUp(qint64(height) * v, maxV) / maxV + 7) / 8, v);
        components.append({byteAt(bytes, segment + 6 + 3 * i), across * down});
    }
    return components;
}

qint64 scanBlocks(const QByteArray& bytes, qsizetype segment, const QList<Component>& components)
{
    qint64 blocks = 0;
    const qsizetype count = byteAt(bytes, segment);
    for (qsizetype i = 0; i < count; ++i) {
        const int id = byteAt(bytes, segment + 1 + 2 * i);
        blocks += std::accumulate(components.cbegin(), components.cend(), qint64(0),
                                  [id](qint64 sum, const Component& c) { return sum + (c.id == id ? c.blocks : 0); });
    }
    return blocks;
}

bool isRestart(int marker)
{
    return marker >= 0xD0 && marker <= 0xD7;
}

// The next marker from `at`, found as the decoder finds it: any other bytes
// before its 0xFF are skipped, as are 0xFF fill bytes and stuffed zeros; in
// entropy-coded data the restart markers are part of the data.
qsizetype nextMarker(const QByteArray& bytes, qsizetype at, bool inEntropyData)
{
    const char* data = bytes.constData();
    while (at + 1 < bytes.size()) {
        const void* found = std::memchr(data + at, 0xFF, std::size_t(bytes.size() - at - 1));
        if (!found)
            break;
        at = static_cast<const char*>(found) - data;
        const int next = byteAt(bytes, at + 1);
        if (next != 0 && next != 0xFF && !(inEntropyData && isRestart(next)))
            return at;
        ++at;
    }
    return bytes.size();
}

// Each marker segment in turn, found as the decoder finds them, up to the
// end-of-image marker: `visit(marker, data, length)` is given where the
// segment's data starts, after its length, and how long it says it is; the
// entropy-coded data after each scan's header is passed over. Returns where
// the picture ends, or stops where `visit` returns false.
template <typename Visit>
qsizetype walkSegments(const QByteArray& bytes, const Visit& visit)
{
    for (qsizetype at = nextMarker(bytes, 2, false); at < bytes.size(); at = nextMarker(bytes, at, false)) {
        const int marker = byteAt(bytes, at + 1);
        if (marker == 0xD9)
            return at + 2;
        if (standsAlone(marker)) {
            at += 2;
            continue;
        }
        const int length = wordAt(bytes, at + 2);
        if (length < 2 || !visit(marker, at + 4, length - 2))
            break;
        at += 2 + length;
        if (marker == 0xDA)
            at = nextMarker(bytes, at, true);
    }
    return bytes.size();
}

// An ICC profile comes in numbered chunks, each a segment of its own; it
// counts only whole and consistent, as libjpeg counts it.
class IccChunks {
public:
    void add(QByteArrayView segment)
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
    std::array<QByteArrayView, 256> chunks_;
    int count_ = 0;
    bool broken_ = false;
};

} // namespace

JpegCost jpegCost(const QByteArray& bytes)
{
    JpegCost cost;
    QList<Component> components;
    bool progressive = false;
    cost.end = walkSegments(bytes, [&](int marker, qsizetype segment, int) {
        if (isFrameHeader(marker) && components.isEmpty()) {
            components = frameComponents(bytes, segment);
            progressive = (marker & 3) == 2;
        }
        if (marker == 0xDA) {
            ++cost.scans;
            cost.coefficientsDecoded += qint64(64) * scanBlocks(bytes, segment, components);
        }
        return true;
    });
    if (cost.scans > 1 || progressive) {
        for (const Component& component : components)
            cost.coefficientBytes += qint64(64) * 2 * component.blocks;
    }
    return cost;
}

JpegMetadata jpegMetadata(const QByteArray& bytes)
{
    constexpr QByteArrayView ExifSignature("Exif\0\0", 6);
    JpegMetadata metadata;
    IccChunks icc;
    walkSegments(bytes, [&](int marker, qsizetype segment, int length) {
        // A segment cut short by the end of the bytes has what is there.
        const QByteArrayView data(bytes.constData() + segment, std::min<qsizetype>(length, bytes.size() - segment));
        if (marker == 0xE1 && metadata.exif.isNull() && data.startsWith(ExifSignature))
            metadata.exif = data.sliced(ExifSignature.size());
        if (marker == 0xE2)
            icc.add(data);
        return marker != 0xDA;
    });
    metadata.iccProfile = icc.profile();
    return metadata;
}

} // namespace picture
