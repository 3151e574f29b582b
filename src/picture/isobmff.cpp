// SPDX-License-Identifier: MIT
#include "picture/isobmff.h"

#include "base/error.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace picture {

using platform::Error;

namespace {

// More than a grid of 256 x 256 tiles with their alpha and thumbnails, or a
// property index or reference count can name.
constexpr qsizetype MostItems = 1 << 18;
// A wide property index has 15 bits, so it reaches 32767 at most and a longer list would hold
// boxes that no item could name.
constexpr qsizetype MostProperties = 1 << 15;
// Besides being the default limit on a list of boxes, this bounds the extents that readLocations
// takes over all items together.
constexpr qsizetype MostBoxes = MostItems;
// Counted per item over all its entries together; one entry alone can't pass it, as its count of
// associations is a single byte.
constexpr qsizetype MostItemProperties = 255;
// Counts the targets of all reference boxes together, since each target becomes its own entry in
// references_.
constexpr qsizetype MostReferences = 1 << 19;
// The largest ICC profiles, a printer's with its tables, take a few
// megabytes; a larger one is not read, and the code points serve.
constexpr qsizetype MostProfileBytes = 4 << 20;
// A table of the meta box as large as this holds far more than the most
// items; properties as small as this are kept as they are read, and no
// more than this many bytes of them.
constexpr qint64 MostTableBytes = 32 << 20;
// readProperties and contentOf must test against this same limit: a property above it has an empty
// `held`, which contentOf would otherwise return as its content.
constexpr qint64 MostHeldPropertyBytes = 64 << 10;
// Properties of the largest size kept, 64 KiB, reach this total with 256 of them; one more byte
// refuses the file.
constexpr qint64 MostHeldPropertiesBytes = 16 << 20;

// Only builds the error, so the caller has to throw it. `what` completes the message, as in
// "malformed box".
Error malformed(const char* what)
{
    return Error(QStringLiteral("malformed %1").arg(QLatin1String(what)));
}

// Packs the first character into the highest byte, so that the number equals a type read as a
// big-endian field: "grid" gives 0x67726964. `type` must have at least four characters. The casts
// to uchar keep a character above 127 from spreading its sign over the higher bytes.
constexpr quint32 fourCc(const char* type)
{
    return quint32(uchar(type[0])) << 24 | quint32(uchar(type[1])) << 16 | quint32(uchar(type[2])) << 8
        | uchar(type[3]);
}

// The inverse of fourCc: the shifts are 24, 16, 8 and 0, so the highest byte becomes the first
// character again. The bytes need not be printable.
QByteArray fourCcText(quint32 type)
{
    QByteArray text(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        text[i] = char(type >> (24 - 8 * i));
    return text;
}

// Big-endian fields in turn from [at, end) of the bytes; reading past the end
// throws.
class Fields {
public:
    // Keeps a view, not a copy, so the bytes must outlive this object. The range isn't compared
    // with the bytes here: callers pass an `end` that lies within them.
    Fields(QByteArrayView bytes, qsizetype at, qsizetype end) : bytes_(bytes), at_(at), end_(end) { }

    // Reads an unsigned number of 0 to 8 bytes; the bytes 01 02 give 258. A size of 0 reads
    // nothing and gives 0, which readLocations relies on for fields that the file leaves out. The
    // check comes before the position moves, so a failed read leaves it where it was.
    quint64 take(int size)
    {
        if (size < 0 || size > 8 || end_ - at_ < size)
            throw malformed("box");
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | uchar(bytes_[at_++]);
        return value;
    }
    quint32 fourCc() { return quint32(take(4)); }
    void skip(qsizetype size)
    {
        // Compares with what is left rather than adding to the position, so a huge size can't
        // overflow the sum.
        if (size < 0 || end_ - at_ < size)
            throw malformed("box");
        at_ += size;
    }
    qsizetype at() const { return at_; }
    qsizetype end() const { return end_; }
    qsizetype left() const { return end_ - at_; }

private:
    QByteArrayView bytes_;
    qsizetype at_;
    const qsizetype end_;
};

using Box = ItemFile::Box;

// The boxes that follow one another in [begin, end), each header read by
// `header(at, length)`, up to the first of type `last` where one is given:
// what follows it is not read. More than `most` of them refuse the file,
// before they take the memory of a list.
template <class Header>
QList<Box> boxesWith(const Header& header, qint64 begin, qint64 end, quint32 last, qsizetype most)
{
    // Positions are counted from the start of whatever `header` reads: the file for one overload
    // of boxesIn, the table for the other. Fewer than 8 bytes left at the end can't hold a header
    // and are ignored.
    QList<Box> boxes;
    for (qint64 start = begin; start + 8 <= end;) {
        if (boxes.size() == most)
            throw Error(QStringLiteral("HEIF file of too many items or properties"));
        // 16 bytes hold the longest header read here: a 4-byte size, the type and an 8-byte size.
        // Near the end there may be fewer, and a box that announces the long size without room for
        // it then throws in take.
        const QByteArray bytes = header(start, std::min<qint64>(16, end - start));
        Fields fields(bytes, 0, bytes.size());
        quint64 size = fields.take(4);
        const quint32 type = fields.fourCc();
        // A size of 1 means that the true size follows the type in 8 bytes; a size of 0 means that
        // the box runs to the end of the range.
        if (size == 1)
            size = fields.take(8);
        else if (size == 0)
            size = quint64(end - start);
        // The size counts the header too, so it must be at least the 8 or 16 bytes just read. This
        // also makes each round move forward: a smaller size could keep the loop on the same box.
        // The upper bound keeps the box inside its parent and lets the size fit a signed 64-bit
        // number.
        if (size < quint64(fields.at()) || size > quint64(end - start))
            throw malformed("box");
        boxes.append({type, start + fields.at(), start + qint64(size)});
        if (last && type == last)
            break;
        start += qint64(size);
    }
    return boxes;
}

// The boxes of a table read from the file.
QList<Box> boxesIn(const QByteArray& table, qint64 begin, qint64 end, qsizetype most = MostBoxes)
{
    // fromRawData makes no copy of the header's bytes. That holds because boxesWith is done with
    // each header before it returns, while the table is still alive.
    const auto header
        = [&](qint64 at, qint64 length) { return QByteArray::fromRawData(table.constData() + at, qsizetype(length)); };
    return boxesWith(header, begin, end, 0, most);
}

// The boxes of the file itself, their headers read one by one.
QList<Box> boxesIn(const Content& content, qint64 begin, qint64 end, quint32 last = 0, qsizetype most = MostBoxes)
{
    return boxesWith([&](qint64 at, qint64 length) { return content.read(at, length); }, begin, end, last, most);
}

// A box of the meta box's tables (its items, their locations and
// references), read whole.
QByteArray tableOf(const Content& content, const Box& box)
{
    // Checked before the read, so that a size claimed by the file can't make it allocate more than
    // this.
    if (box.end - box.payload > MostTableBytes)
        throw Error(QStringLiteral("HEIF file of too many items"));
    return content.read(box.payload, box.end - box.payload);
}

// Gives the first box of the type; later ones of the same type are passed over. readProperties
// therefore goes through the list itself for "ipma", which may occur more than once.
std::optional<Box> find(const QList<Box>& boxes, quint32 type)
{
    const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const Box& box) { return box.type == type; });
    return found == boxes.end() ? std::nullopt : std::optional(*found);
}

// The version of a full box, whose fields then follow.
int versionOf(Fields& fields)
{
    // One byte of version and three of flags. The flags are dropped here, so a caller that needs
    // them, as readProperties does, has to look at the bytes itself.
    const int version = int(fields.take(1));
    fields.take(3);
    return version;
}

} // namespace

// The offset is between the two centres, so the left edge lies at offset + (side - length) / 2.
// For a width of 100 and an aperture of 80 with offset 5 that is 15, and the columns kept are 15
// to 94. Zero denominators are refused before the divisions.
QRect cleanAperture(const CleanAperture& aperture, QSize size)
{
    if (aperture.widthD == 0 || aperture.heightD == 0 || aperture.horizontalOffsetD == 0
        || aperture.verticalOffsetD == 0)
        throw malformed("clean aperture");
    // Doubles hold every fraction of 32-bit fields closely enough for whole
    // pixels.
    const auto span = [](double length, double offset, int side) -> std::pair<qint64, qint64> {
        // The end is the rounded start plus the rounded length, not a rounded end, so the length
        // doesn't change with the offset's fraction. Clamping follows: a side of 100, length 80
        // and offset -15 give -5 to 75, cut to 0 to 75.
        const auto begin = qint64(std::llround(offset + (side - length) / 2));
        const qint64 end = begin + qint64(std::llround(length));
        return {std::max<qint64>(begin, 0), std::min<qint64>(end, side)};
    };
    const auto [left, right] = span(double(aperture.widthN) / aperture.widthD,
                                    double(aperture.horizontalOffsetN) / aperture.horizontalOffsetD, size.width());
    const auto [top, bottom] = span(double(aperture.heightN) / aperture.heightD,
                                    double(aperture.verticalOffsetN) / aperture.verticalOffsetD, size.height());
    // An aperture wholly outside the picture, or one whose length rounds to 0, leaves an empty or
    // reversed span after the clamping.
    if (right <= left || bottom <= top)
        throw malformed("clean aperture");
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

// `bytes` may be just the beginning of a file, but must hold the whole file-type box, or the
// result is empty. A box of 24 bytes gives three brands: 8 bytes of header, the major brand, a
// 4-byte minor version that is skipped, and two compatible brands.
QList<QByteArray> fileBrands(const QByteArray& bytes)
{
    try {
        Fields header(bytes, 0, bytes.size());
        const quint64 size = header.take(4);
        // 16 bytes are the header, the major brand and the minor version. The special sizes 0 and
        // 1 fall below that too, so such a box counts as none.
        if (header.fourCc() != fourCc("ftyp") || size < 16 || size > quint64(bytes.size()))
            return {};
        Fields fields(bytes, header.at(), qsizetype(size));
        QList<QByteArray> brands{fourCcText(fields.fourCc())};
        fields.take(4);
        while (fields.left() >= 4)
            brands.append(fourCcText(fields.fourCc()));
        return brands;
    } catch (const Error&) {
        return {};
    }
}

// Walks the top-level boxes up to the first "moov". A malformed box or too many boxes before it
// give false instead of an error.
bool holdsMovie(const Content& content)
{
    try {
        return find(boxesIn(content, 0, content.size(), fourCc("moov")), fourCc("moov")).has_value();
    } catch (const Error&) {
        return false;
    }
}

// The meta box and its boxes come before the media data, which may be cut
// short.
ItemFile::ItemFile(std::shared_ptr<const Content> content) : content_(std::move(content))
{
    const Content& file = *content_;
    // Stopping at "meta" means that the boxes after it aren't looked at, so one that runs past the
    // end of a cut file doesn't refuse it here.
    const std::optional<Box> meta = find(boxesIn(file, 0, file.size(), fourCc("meta")), fourCc("meta"));
    if (!meta)
        throw malformed("file: no meta box");
    // Its version and flags come before its boxes.
    const QList<Box> boxes = boxesIn(file, meta->payload + 4, meta->end);
    const std::optional<Box> iinf = find(boxes, fourCc("iinf")), iloc = find(boxes, fourCc("iloc"));
    const std::optional<Box> pitm = find(boxes, fourCc("pitm"));
    // Properties and references may be missing, but without these three there is no item list, no
    // data to find or no primary item.
    if (!iinf || !iloc || !pitm)
        throw malformed("file: no items");
    // Items come first: readLocations and readProperties look each id up in items_ and pass over
    // those that aren't there.
    readItems(tableOf(file, *iinf));
    readLocations(tableOf(file, *iloc), find(boxes, fourCc("idat")));
    if (const std::optional<Box> iprp = find(boxes, fourCc("iprp")))
        readProperties(*iprp);
    if (const std::optional<Box> iref = find(boxes, fourCc("iref")))
        readReferences(tableOf(file, *iref));
    const QByteArray pitmTable = tableOf(file, *pitm);
    Fields primaryItem(pitmTable, 0, pitmTable.size());
    // The version is read while the argument is worked out, before take runs, and decides whether
    // the id has 2 or 4 bytes. The id isn't checked against items_; the lookups cope with an
    // unknown one.
    primary_ = quint32(primaryItem.take(versionOf(primaryItem) == 0 ? 2 : 4));
}

// Only the later versions of an item's entry give its type, and only they
// describe pictures.
void ItemFile::readItems(const QByteArray& iinf)
{
    Fields header(iinf, 0, iinf.size());
    // Steps over the entry count, which is not used: the boxes themselves are counted, against
    // MostItems.
    header.take(versionOf(header) == 0 ? 2 : 4);
    const QList<Box> entries = boxesIn(iinf, header.at(), iinf.size(), MostItems);
    items_.reserve(entries.size());
    for (const Box& infe : entries) {
        Fields fields(iinf, qsizetype(infe.payload), qsizetype(infe.end));
        const int version = versionOf(fields);
        if (infe.type != fourCc("infe") || version < 2)
            continue;
        // Version 2 has 16-bit ids and later ones 32-bit ids. The two bytes skipped after the id
        // are the protection index.
        const auto id = quint32(fields.take(version == 2 ? 2 : 4));
        fields.take(2);
        // Creates the item on first sight. An id listed twice stays one item with the type of its
        // last entry.
        items_[id].type = fields.fourCc();
    }
}

void ItemFile::readLocations(const QByteArray& iloc, const std::optional<Box>& idat)
{
    Fields fields(iloc, 0, iloc.size());
    const int version = versionOf(fields);
    // Four sizes of 4 bits each, in bytes: 0x4480 means 4-byte offsets, 4-byte lengths, 8-byte
    // bases and no index. A size over 8 throws when take is asked for such a field.
    const auto sizes = fields.take(2);
    const int offsetSize = int(sizes >> 12), lengthSize = int(sizes >> 8 & 15), baseSize = int(sizes >> 4 & 15);
    const int indexSize = version == 0 ? 0 : int(sizes & 15);
    const quint64 count = fields.take(version < 2 ? 2 : 4);
    const auto fileSize = quint64(content_->size());
    // Fields of no bytes would let a box of a few bytes list extents
    // without end.
    qsizetype extentsRead = 0;
    for (quint64 i = 0; i < count; ++i) {
        if (qsizetype(i) > MostItems)
            throw Error(QStringLiteral("HEIF file of too many items"));
        const auto id = quint32(fields.take(version < 2 ? 2 : 4));
        // Method 0 counts the extents from the start of the file, 1 from the content of the "idat"
        // box. Other methods are skipped below.
        const int method = version == 0 ? 0 : int(fields.take(2) & 15);
        // A data reference index other than 0 says that the data lies in another file.
        const bool elsewhere = fields.take(2) != 0;
        const quint64 base = fields.take(baseSize);
        QList<Extent> extents;
        for (quint64 left = fields.take(2); left > 0; --left) {
            if (++extentsRead > MostBoxes)
                throw Error(QStringLiteral("HEIF file of too many extents"));
            fields.take(indexSize);
            const quint64 offset = fields.take(offsetSize);
            const quint64 length = fields.take(lengthSize);
            // Checked before the addition below: with each part at most the file's size, the sum
            // can't wrap round. Whether the extent really ends inside the file is left to
            // holdsData, so a file cut short can still be opened.
            if (offset > fileSize || base > fileSize || length > fileSize)
                throw malformed("item location");
            extents.append({qint64(base + offset), qint64(length)});
        }
        // The entry is read to its end before this test, since the next one begins right after it.
        // An item skipped here has no extents from this entry; if it has none at all, holdsData is
        // false and data throws.
        const auto item = items_.find(id);
        if (item == items_.end() || elsewhere || !(method == 0 || (method == 1 && idat)))
            continue;
        item->base = method == 0 ? 0 : idat->payload;
        item->end = method == 0 ? content_->size() : idat->end;
        item->extents = std::move(extents);
    }
}

// Each property box is found where it lies, and kept when it is small; a
// large one is read when it is asked for.
void ItemFile::readProperties(const Box& iprp)
{
    const Content& file = *content_;
    const QList<Box> boxes = boxesIn(file, iprp.payload, iprp.end);
    if (const std::optional<Box> ipco = find(boxes, fourCc("ipco"))) {
        qint64 held = 0;
        for (const Box& box : boxesIn(file, ipco->payload, ipco->end, 0, MostProperties)) {
            // Large boxes are listed too, with `held` left empty: an item names a property by its
            // place in the list, so leaving one out would shift every index after it.
            Property read{box.type, box.payload, box.end - box.payload, {}};
            if (read.size <= MostHeldPropertyBytes) {
                held += read.size;
                if (held > MostHeldPropertiesBytes)
                    throw Error(QStringLiteral("HEIF file of too many properties"));
                read.held = file.read(read.payload, read.size);
            }
            properties_.append(std::move(read));
        }
    }
    for (const Box& box : boxes) {
        if (box.type != fourCc("ipma"))
            continue;
        const QByteArray ipma = tableOf(file, box);
        Fields fields(ipma, 0, ipma.size());
        const int version = versionOf(fields);
        // The lowest bit of the flags, in the table's fourth byte, selects 2-byte associations.
        // versionOf has already gone past it, hence the direct look at the bytes.
        const bool wideIndexes = ipma.size() >= 4 && ipma[3] & 1;
        for (quint64 entries = fields.take(4); entries > 0; --entries) {
            const auto id = quint32(fields.take(version == 0 ? 2 : 4));
            QList<quint16> indexes;
            for (quint64 associations = fields.take(1); associations > 0; --associations)
                indexes.append(quint16(fields.take(wideIndexes ? 2 : 1) & (wideIndexes ? 0x7fff : 0x7f)));
            // The highest bit of an association marks the property as essential and was masked off
            // above: the byte 0x83 names property 3. An item may have several entries, whose
            // indexes are joined in order.
            const auto item = items_.find(id);
            if (item == items_.end())
                continue;
            if (item->properties.size() + indexes.size() > MostItemProperties)
                throw Error(QStringLiteral("HEIF item of too many properties"));
            item->properties += indexes;
        }
    }
}

// One box lists the targets of a single item, and each target is stored as its own entry. The
// file's order is kept, which references() needs to return a grid's tiles in sequence.
void ItemFile::readReferences(const QByteArray& iref)
{
    Fields header(iref, 0, iref.size());
    const int idSize = versionOf(header) == 0 ? 2 : 4;
    for (const Box& reference : boxesIn(iref, header.at(), iref.size())) {
        Fields fields(iref, qsizetype(reference.payload), qsizetype(reference.end));
        const auto from = quint32(fields.take(idSize));
        const quint64 count = fields.take(2);
        // Tested with the declared count before the loop, so a box that would pass the limit adds
        // nothing.
        if (references_.size() + qsizetype(count) > MostReferences)
            throw Error(QStringLiteral("HEIF file of too many references"));
        for (quint64 i = 0; i < count; ++i)
            references_.append({reference.type, from, quint32(fields.take(idSize))});
    }
}

QByteArray ItemFile::type(quint32 item) const
{
    const auto found = items_.find(item);
    return found == items_.end() ? QByteArray() : fourCcText(found->type);
}

// Goes through every reference of the file on each call, so a caller that needs the list
// repeatedly does better to keep it. An unknown item gives an empty list.
QList<quint32> ItemFile::references(quint32 item, const char* type) const
{
    QList<quint32> found;
    for (const Reference& reference : references_) {
        if (reference.from == item && reference.type == fourCc(type))
            found.append(reference.to);
    }
    return found;
}

// The same search in the other direction; the order is that of the file's references, not of the
// item ids.
QList<quint32> ItemFile::referring(quint32 item, const char* type) const
{
    QList<quint32> found;
    for (const Reference& reference : references_) {
        if (reference.to == item && reference.type == fourCc(type))
            found.append(reference.from);
    }
    return found;
}

// A property too large for any picture's needs (a profile past the largest
// printers' takes) reads as empty.
QByteArray ItemFile::contentOf(const Property& box) const
{
    // Must be the test that readProperties used to fill `held`. A property between the two limits
    // is read from the file on each call.
    if (box.size <= MostHeldPropertyBytes)
        return box.held;
    return box.size <= MostProfileBytes ? content_->read(box.payload, box.size) : QByteArray();
}

// A property too large to read still takes its place in the result, as an empty array, so callers
// have to expect empty entries.
QList<QByteArray> ItemFile::properties(quint32 item, const char* type) const
{
    QList<QByteArray> found;
    const auto described = items_.find(item);
    if (described == items_.end())
        return found;
    for (const quint16 index : described->properties) {
        // Indexes count from 1; 0 is no property.
        if (index == 0 || index > properties_.size())
            continue;
        const Property& box = properties_[index - 1];
        if (box.type == fourCc(type))
            found.append(contentOf(box));
    }
    return found;
}

// Gives the first property of the type among the item's associations. No value means that the item
// has none; an empty value can also mean one too large to read.
std::optional<QByteArray> ItemFile::property(quint32 item, const char* type) const
{
    const auto described = items_.find(item);
    if (described == items_.end())
        return std::nullopt;
    const auto found = std::find_if(described->properties.begin(), described->properties.end(), [&](quint16 index) {
        return index > 0 && index <= properties_.size() && properties_[index - 1].type == fourCc(type);
    });
    if (found == described->properties.end())
        return std::nullopt;
    return contentOf(properties_[*found - 1]);
}

QByteArray ItemFile::data(quint32 item, qint64 most) const
{
    const auto found = items_.find(item);
    // Tested before anything is allocated, so the size worked out next comes from extents that all
    // lie within the item's range.
    if (found == items_.end() || !holdsData(item))
        throw Error(QStringLiteral("HEIF item cut short"));
    const qint64 size = std::min(dataSize(item), most);
    QByteArray data = platform::failingOnExhaustion([&] { return QByteArray(size, Qt::Uninitialized); });
    qint64 done = 0;
    for (const Extent& extent : found->extents) {
        if (done == size)
            break;
        const qint64 at = found->base + extent.offset;
        // A length of 0 stands for everything up to the item's end. The last extent needed is
        // clipped: with extents of 10 and 20 bytes and `most` at 12, it reads 10 and then 2.
        const qint64 length = std::min(extent.length == 0 ? found->end - at : extent.length, size - done);
        // A read may still return less than asked, and without this test the rest of the array
        // would stay uninitialised.
        if (content_->read(at, data.data() + done, length) != length)
            throw Error(QStringLiteral("HEIF item cut short"));
        done += length;
    }
    return data;
}

// Takes the lengths as the file declares them, so for a cut file the sum can exceed what is there;
// holdsData tells. An extent of length 0 at offset 900 with the end at 1000 counts 100 bytes, and
// one that starts past the end counts 0.
qint64 ItemFile::dataSize(quint32 item) const
{
    const auto found = items_.find(item);
    if (found == items_.end())
        return 0;
    return std::accumulate(
        found->extents.begin(), found->extents.end(), qint64(0), [&](qint64 sum, const Extent& extent) {
            return sum
                + (extent.length == 0 ? std::max<qint64>(found->end - found->base - extent.offset, 0) : extent.length);
        });
}

// An item without extents holds no data. The length is compared with the room left after `at`:
// with the end at 1000 and `at` at 900, a length of 100 passes and 101 fails. One of length 0
// passes when it starts no later than the end.
bool ItemFile::holdsData(quint32 item) const
{
    const auto found = items_.find(item);
    if (found == items_.end() || found->extents.isEmpty())
        return false;
    return std::all_of(found->extents.begin(), found->extents.end(), [&](const Extent& extent) {
        const qint64 at = found->base + extent.offset;
        return at <= found->end && extent.length <= found->end - at;
    });
}

namespace {

// Caps a side one above the longest allowed, so that it fits an int and a caller can still see
// that it is too long: 4000000000 becomes 65536, while 65535 stays as it is.
int boundedSide(quint64 side)
{
    return int(std::min<quint64>(side, LongestSide + 1));
}

} // namespace

QSize spatialExtent(const ItemFile& file, quint32 item)
{
    const std::optional<QByteArray> ispe = file.property(item, "ispe");
    if (!ispe)
        return {};
    Fields fields(*ispe, 0, ispe->size());
    versionOf(fields);
    const int width = boundedSide(fields.take(4));
    return {width, boundedSide(fields.take(4))};
}

// Flag 1 makes the canvas's sides 32 bits.
Grid gridOf(const ItemFile& file, quint32 item)
{
    // 12 bytes are the most the description takes: version, flags, rows, columns and two 4-byte
    // sides. With 2-byte sides 8 are enough, and data() returns fewer where the item is shorter.
    const QByteArray data = file.data(item, 12);
    Fields fields(data, 0, data.size());
    fields.take(1);
    const int sideSize = fields.take(1) & 1 ? 4 : 2;
    Grid grid;
    // The file stores one less than the count, so a byte of 0 means one row and 255 means 256.
    grid.rows = int(fields.take(1)) + 1;
    grid.columns = int(fields.take(1)) + 1;
    // Read in a statement of its own, because the order in which constructor arguments are
    // evaluated is not fixed and the height could otherwise be taken first.
    const int width = boundedSide(fields.take(sideSize));
    grid.canvas = QSize(width, boundedSide(fields.take(sideSize)));
    return grid;
}

// Its canvas follows its fill colour; flag 1 makes the sides 32 bits.
QSize overlayCanvas(const ItemFile& file, quint32 item)
{
    // 18 bytes cover the version, the flags, 8 bytes of fill colour and two 4-byte sides; the
    // layers' offsets that follow aren't needed for the canvas.
    const QByteArray data = file.data(item, 18);
    Fields fields(data, 0, data.size());
    fields.take(1);
    const int sideSize = fields.take(1) & 1 ? 4 : 2;
    fields.skip(8);
    const int width = boundedSide(fields.take(sideSize));
    return {width, boundedSide(fields.take(sideSize))};
}

// An item can have both a profile and code points, in either order. The first non-empty profile
// and the first set of code points are kept; later ones and other kinds are ignored.
Colour colourOf(const ItemFile& file, quint32 item)
{
    Colour colour;
    for (const QByteArray& colr : file.properties(item, "colr")) {
        // A profile too large to read reads as empty.
        if (colr.isEmpty())
            continue;
        Fields fields(colr, 0, colr.size());
        const quint32 kind = fields.fourCc();
        const bool profile = kind == fourCc("prof") || kind == fourCc("rICC");
        if (profile && colour.iccProfile.isEmpty()) {
            // The profile is what follows the 4-byte kind.
            colour.iccProfile = colr.sliced(4);
        } else if (kind == fourCc("nclx") && !colour.codePoints) {
            CodePoints points;
            points.primaries = int(fields.take(2));
            points.transfer = int(fields.take(2));
            points.matrix = int(fields.take(2));
            // The full-range flag is the highest bit of its byte.
            points.fullRange = fields.take(1) & 0x80;
            colour.codePoints = points;
        }
    }
    return colour;
}

// Takes the first property of each type and leaves the defaults where there is none. Nothing is
// applied or checked against the picture here; zero denominators, for instance, are refused later
// by cleanAperture.
Transforms transformsOf(const ItemFile& file, quint32 item)
{
    Transforms transforms;
    if (const std::optional<QByteArray> clap = file.property(item, "clap")) {
        Fields fields(*clap, 0, clap->size());
        CleanAperture& aperture = transforms.aperture.emplace();
        aperture.widthN = quint32(fields.take(4));
        aperture.widthD = quint32(fields.take(4));
        aperture.heightN = quint32(fields.take(4));
        aperture.heightD = quint32(fields.take(4));
        // The offsets are signed, and the two casts bring the sign back from the unsigned field:
        // 0xfffffff6 becomes -10.
        aperture.horizontalOffsetN = qint32(quint32(fields.take(4)));
        aperture.horizontalOffsetD = quint32(fields.take(4));
        aperture.verticalOffsetN = qint32(quint32(fields.take(4)));
        aperture.verticalOffsetD = quint32(fields.take(4));
    }
    // The lowest two bits count the quarter turns, so 3 is 270 degrees. An empty property is
    // skipped, as there is no byte to read.
    if (const std::optional<QByteArray> irot = file.property(item, "irot"); irot && !irot->isEmpty())
        transforms.quarterTurns = uchar(irot->at(0)) & 3;
    if (const std::optional<QByteArray> imir = file.property(item, "imir"); imir && !imir->isEmpty())
        transforms.mirror = uchar(imir->at(0)) & 1;
    return transforms;
}

// The text follows 4 bytes of version and flags and ends at the first zero byte, after which more
// data may come. Without a zero byte, everything to the end is taken.
QByteArray auxiliaryType(const ItemFile& file, quint32 item)
{
    const std::optional<QByteArray> auxC = file.property(item, "auxC");
    if (!auxC || auxC->size() < 4)
        return {};
    const QByteArray urn = auxC->sliced(4);
    const qsizetype end = urn.indexOf('\0');
    return end < 0 ? urn : urn.first(end);
}

} // namespace picture
