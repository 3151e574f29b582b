// SPDX-License-Identifier: MIT
#include "picture/isobmff.h"

#include "base/error.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <optional>

namespace picture {

using platform::Error;

namespace {

Error malformed(const char* what)
{
    return Error(QStringLiteral("malformed %1").arg(QLatin1String(what)));
}

// Big-endian fields in turn from [at, end) of the bytes; reading past the end
// throws.
class Fields {
public:
    Fields(const QByteArray& bytes, qsizetype at, qsizetype end) : bytes_(bytes), at_(at), end_(end) { }

    quint64 take(int size)
    {
        if (size < 0 || end_ - at_ < size)
            throw malformed("box");
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | uchar(bytes_[at_++]);
        return value;
    }
    QByteArray fourCc()
    {
        const qsizetype start = at_;
        take(4);
        return bytes_.mid(start, 4);
    }
    qsizetype at() const { return at_; }
    qsizetype end() const { return end_; }

private:
    const QByteArray& bytes_;
    qsizetype at_;
    const qsizetype end_;
};

struct Box {
    QByteArray type;
    qsizetype payload; // where its content begins
    qsizetype end;
};

// The boxes that follow one another in [begin, end), up to the first of
// type `last` where one is given: what follows it is not read.
QList<Box> boxesIn(const QByteArray& bytes, qsizetype begin, qsizetype end, const char* last = nullptr)
{
    QList<Box> boxes;
    for (qsizetype start = begin; start + 8 <= end;) {
        Fields fields(bytes, start, end);
        quint64 size = fields.take(4);
        const QByteArray type = fields.fourCc();
        if (size == 1)
            size = fields.take(8);
        else if (size == 0)
            size = quint64(end - start);
        if (size < quint64(fields.at() - start) || size > quint64(end - start))
            throw malformed("box");
        boxes.append({type, fields.at(), start + qsizetype(size)});
        if (last && type == last)
            break;
        start += qsizetype(size);
    }
    return boxes;
}

std::optional<Box> find(const QList<Box>& boxes, const char* type)
{
    const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const Box& box) { return box.type == type; });
    return found == boxes.end() ? std::nullopt : std::optional(*found);
}

// The version of a full box, whose fields then follow.
int versionOf(Fields& fields)
{
    const int version = int(fields.take(1));
    fields.take(3);
    return version;
}

// The items of the types sought, by their ids.
QHash<quint32, QByteArray> itemsOfType(const QByteArray& bytes, const Box& iinf, const QList<QByteArray>& types)
{
    Fields header(bytes, iinf.payload, iinf.end);
    header.take(versionOf(header) == 0 ? 2 : 4);
    QHash<quint32, QByteArray> items;
    for (const Box& infe : boxesIn(bytes, header.at(), iinf.end)) {
        Fields fields(bytes, infe.payload, infe.end);
        const int version = versionOf(fields);
        // Only the later versions have a type, and only they describe pictures.
        if (infe.type != "infe" || version < 2)
            continue;
        const auto id = quint32(fields.take(version == 2 ? 2 : 4));
        fields.take(2);
        const QByteArray type = fields.fourCc();
        if (types.contains(type))
            items.insert(id, type);
    }
    return items;
}

struct Extent {
    quint64 offset, length;
};

struct Location {
    int method; // 0: in the file, 1: in the item data box
    QList<Extent> extents;
};

QHash<quint32, Location> locations(const QByteArray& bytes, const Box& iloc)
{
    Fields fields(bytes, iloc.payload, iloc.end);
    const int version = versionOf(fields);
    const auto sizes = fields.take(2);
    const int offsetSize = int(sizes >> 12), lengthSize = int(sizes >> 8 & 15), baseSize = int(sizes >> 4 & 15);
    const int indexSize = version == 0 ? 0 : int(sizes & 15);
    const quint64 count = fields.take(version < 2 ? 2 : 4);
    QHash<quint32, Location> found;
    for (quint64 i = 0; i < count; ++i) {
        const auto id = quint32(fields.take(version < 2 ? 2 : 4));
        Location location{version == 0 ? 0 : int(fields.take(2) & 15), {}};
        if (fields.take(2) != 0)
            location.method = -1; // in another file
        const quint64 base = fields.take(baseSize);
        for (quint64 extents = fields.take(2); extents > 0; --extents) {
            fields.take(indexSize);
            const quint64 offset = fields.take(offsetSize);
            location.extents.append({base + offset, fields.take(lengthSize)});
        }
        found.insert(id, location);
    }
    return found;
}

// The first `wanted` bytes of an item, from its extents in turn.
QByteArray itemData(const QByteArray& bytes, const Location& location, const std::optional<Box>& idat, qsizetype wanted)
{
    if (location.method != 0 && !(location.method == 1 && idat))
        throw malformed("item location");
    const qsizetype begin = location.method == 0 ? 0 : idat->payload;
    const qsizetype end = location.method == 0 ? bytes.size() : idat->end;
    QByteArray data;
    for (const Extent& extent : location.extents) {
        if (data.size() >= wanted)
            break;
        if (extent.offset > quint64(end - begin))
            throw malformed("item location");
        const qsizetype at = begin + qsizetype(extent.offset);
        const qsizetype length = extent.length == 0 ? end - at : qsizetype(std::min<quint64>(extent.length, end - at));
        data += bytes.mid(at, std::min(length, wanted - data.size()));
    }
    return data;
}

int boundedSide(quint64 side)
{
    return int(std::min<quint64>(side, LongestSide + 1));
}

// A grid's canvas follows its counts of rows and columns; an overlay's
// follows its fill colour; flag 1 makes the sides 32 bits.
QSize canvasOf(const QByteArray& data, const QByteArray& type)
{
    Fields fields(data, 0, data.size());
    fields.take(1);
    const int sideSize = fields.take(1) & 1 ? 4 : 2;
    fields.take(type == "grid" ? 2 : 8);
    const int width = boundedSide(fields.take(sideSize));
    return {width, boundedSide(fields.take(sideSize))};
}

} // namespace

QRect cleanAperture(const CleanAperture& aperture, QSize size)
{
    if (aperture.widthD == 0 || aperture.heightD == 0 || aperture.horizontalOffsetD == 0
        || aperture.verticalOffsetD == 0)
        throw malformed("clean aperture");
    // Doubles hold every fraction of 32-bit fields closely enough for whole
    // pixels.
    const auto span = [](double length, double offset, int side) -> std::pair<qint64, qint64> {
        const auto begin = qint64(std::llround(offset + (side - length) / 2));
        const qint64 end = begin + qint64(std::llround(length));
        return {std::max<qint64>(begin, 0), std::min<qint64>(end, side)};
    };
    const auto [left, right] = span(double(aperture.widthN) / aperture.widthD,
                                    double(aperture.horizontalOffsetN) / aperture.horizontalOffsetD, size.width());
    const auto [top, bottom] = span(double(aperture.heightN) / aperture.heightD,
                                    double(aperture.verticalOffsetN) / aperture.verticalOffsetD, size.height());
    if (right <= left || bottom <= top)
        throw malformed("clean aperture");
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

QList<QByteArray> fileBrands(const QByteArray& bytes)
{
    try {
        Fields header(bytes, 0, bytes.size());
        const quint64 size = header.take(4);
        if (header.fourCc() != "ftyp" || size < 16 || size > quint64(bytes.size()))
            return {};
        Fields fields(bytes, header.at(), qsizetype(size));
        QList<QByteArray> brands{fields.fourCc()};
        fields.take(4);
        while (fields.at() + 4 <= fields.end())
            brands.append(fields.fourCc());
        return brands;
    } catch (const Error&) {
        return {};
    }
}

QList<QSize> derivedCanvases(const QByteArray& bytes)
{
    // The media data that follows may be cut short; the pictures' boxes come
    // first.
    const std::optional<Box> meta = find(boxesIn(bytes, 0, bytes.size(), "meta"), "meta");
    if (!meta)
        return {};
    Fields header(bytes, meta->payload, meta->end);
    versionOf(header);
    const QList<Box> boxes = boxesIn(bytes, header.at(), meta->end);
    const std::optional<Box> iinf = find(boxes, "iinf");
    const QHash<quint32, QByteArray> derived
        = iinf ? itemsOfType(bytes, *iinf, {"grid", "iovl"}) : QHash<quint32, QByteArray>();
    if (derived.isEmpty())
        return {};
    const std::optional<Box> iloc = find(boxes, "iloc");
    const QHash<quint32, Location> located = iloc ? locations(bytes, *iloc) : QHash<quint32, Location>();
    QList<QSize> canvases;
    for (auto item = derived.begin(); item != derived.end(); ++item) {
        if (!located.contains(item.key()))
            throw malformed("item location");
        canvases.append(canvasOf(itemData(bytes, located[item.key()], find(boxes, "idat"), 18), item.value()));
    }
    return canvases;
}

} // namespace picture
