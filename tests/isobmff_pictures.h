// SPDX-License-Identifier: MIT
// HEIF and AVIF pictures made by the encoders (heif-enc of libheif-examples,
// avifenc of libavif-bin) at test time, copies whose boxes lie about what
// they hold, and files written box by box around a coded picture the encoder
// made: grids of many tiles, many thumbnails, a coded stream whose own header
// claims another size. The tests and the benchmarks share them.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QtDebug>
#include <array>
#include <utility>

namespace isobmff_pictures {

// What `tool` makes of `inputs` (one file each, written with `suffix`), with
// `options` before them and `before[i]` just before input i; empty when it
// fails.
inline QByteArray encodedWith(const QString& tool, const QStringList& options, const QList<QByteArray>& inputs,
                              const QString& suffix = QStringLiteral("png"), const QList<QStringList>& before = {})
{
    QTemporaryDir folder;
    QStringList arguments = options;
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        QFile input(folder.filePath(QStringLiteral("in%1.%2").arg(i).arg(suffix)));
        if (!input.open(QIODevice::WriteOnly) || input.write(inputs[i]) != inputs[i].size())
            return {};
        arguments += before.value(i);
        arguments.append(input.fileName());
    }
    const QString output
        = folder.filePath(tool == u"avifenc" ? QStringLiteral("out.avif") : QStringLiteral("out.heic"));
    arguments.append(tool == u"avifenc" ? QStringList{output} : QStringList{QStringLiteral("-o"), output});
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(tool, arguments);
    if (!run.waitForFinished(120000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        qWarning("%s failed (is it installed?): %s", qPrintable(tool), run.readAll().constData());
        return {};
    }
    QFile encoded(output);
    return encoded.open(QIODevice::ReadOnly) ? encoded.readAll() : QByteArray();
}

inline QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// `image` as a JPEG whose EXIF says it is to be shown turned or mirrored
// by `orientation` (1 to 8).
inline QByteArray jpegWithOrientation(const QImage& image, int orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    // One big-endian IFD with the orientation alone.
    const QByteArray exif = QByteArrayLiteral("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0")
        + char(orientation) + QByteArrayLiteral("\0\0\0\0\0\0");
    const int length = int(exif.size()) + 2;
    return jpeg.left(2) + "\xff\xe1" + char(length >> 8) + char(length & 0xff) + exif + jpeg.mid(2);
}

inline QByteArray heic(const QImage& image, QStringList options = {})
{
    return encodedWith(QStringLiteral("heif-enc"), options << QStringLiteral("-q") << QStringLiteral("90"),
                       {png(image)});
}

inline QByteArray avif(const QImage& image, QStringList options = {})
{
    return encodedWith(QStringLiteral("avifenc"),
                       options << QStringLiteral("--min") << QStringLiteral("0") << QStringLiteral("--max")
                               << QStringLiteral("10"),
                       {png(image)});
}

// A grid of two tiles side by side, each half of `image`.
inline QByteArray avifGrid(const QImage& image)
{
    return avif(image, {QStringLiteral("--grid"), QStringLiteral("2x1")});
}

// Two frames of `image`.
inline QByteArray avifSequence(const QImage& image)
{
    return encodedWith(QStringLiteral("avifenc"), {}, {png(image), png(image)});
}

// Where each box of `type` begins its content.
inline QList<qsizetype> boxContents(const QByteArray& file, const char* type)
{
    QList<qsizetype> found;
    for (qsizetype at = file.indexOf(type); at >= 4; at = file.indexOf(type, at + 1))
        found.append(at + 4);
    return found;
}

inline void put(QByteArray& file, qsizetype at, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        file[at + i] = char(value & 0xff);
}

// The same file whose every picture claims to be `claimed`.
inline QByteArray claimingSize(QByteArray file, QSize claimed)
{
    for (const qsizetype at : boxContents(file, "ispe")) {
        put(file, at + 4, quint64(claimed.width()), 4);
        put(file, at + 8, quint64(claimed.height()), 4);
    }
    return file;
}

// The same grid of avifGrid() of a picture of `size` whose canvas claims to
// be `claimed`, of at most 65535 a side.
inline QByteArray claimingCanvas(QByteArray file, QSize size, QSize claimed)
{
    // Version and flags 0, one row, two columns, then the canvas.
    QByteArray grid("\0\0\0\x01", 4);
    for (const int side : {size.width(), size.height()})
        grid += char(side >> 8) + QByteArray(1, char(side & 0xff));
    const qsizetype at = file.indexOf(grid);
    if (at >= 0) {
        put(file, at + 4, quint64(claimed.width()), 2);
        put(file, at + 6, quint64(claimed.height()), 2);
    }
    return file;
}

// The same file whose clean aperture says `fields`: its width, height,
// horizontal and vertical offset, each a numerator and a denominator.
inline QByteArray withCleanAperture(QByteArray file, const std::array<quint32, 8>& fields)
{
    for (const qsizetype at : boxContents(file, "clap")) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            put(file, at + 4 * qsizetype(i), fields[i], 4);
    }
    return file;
}

// The same AVIF file under HEIF's brands only: a HEIF file with AV1
// pictures, which libheif reads.
inline QByteArray underHeifBrands(QByteArray file)
{
    const qsizetype ftypEnd = (uchar(file[2]) << 8) | uchar(file[3]);
    for (qsizetype at = file.indexOf("avif"); at >= 0 && at < ftypEnd; at = file.indexOf("avif", at + 1))
        file.replace(at, 4, "mif1");
    return file;
}

// The same sequence (of one chunk) claiming `frames` frames of a byte each,
// with bytes enough for them after it: only a count of frames refuses it.
inline QByteArray claimingFrames(QByteArray file, quint32 frames)
{
    for (const qsizetype at : boxContents(file, "stsz")) {
        put(file, at + 4, 1, 4);
        put(file, at + 8, frames, 4);
    }
    // The first entries of the chunks' and the durations' tables.
    for (const qsizetype at : boxContents(file, "stsc"))
        put(file, at + 12, frames, 4);
    for (const qsizetype at : boxContents(file, "stts"))
        put(file, at + 8, frames, 4);
    return file + QByteArray(qsizetype(frames), '\0');
}

// Big-endian fields.
inline QByteArray bigEndian(quint64 value, int size)
{
    QByteArray bytes(size, '\0');
    put(bytes, 0, value, size);
    return bytes;
}

inline QByteArray box(const char* type, const QByteArray& content)
{
    return bigEndian(quint64(content.size()) + 8, 4) + QByteArray(type, 4) + content;
}

inline QByteArray fullBox(const char* type, int version, quint32 flags, const QByteArray& content)
{
    return box(type, bigEndian(quint64(version) << 24 | flags, 4) + content);
}

inline QByteArray ispe(QSize size)
{
    return fullBox("ispe", 0, 0, bigEndian(quint64(size.width()), 4) + bigEndian(quint64(size.height()), 4));
}

// An ICC profile of `bytes` bytes: an sRGB one padded with zeros, its size
// field saying so.
inline QByteArray iccProfileOf(qsizetype bytes)
{
    QByteArray profile = QColorSpace(QColorSpace::SRgb).iccProfile();
    profile.append(QByteArray(bytes - profile.size(), '\0'));
    put(profile, 0, quint64(bytes), 4);
    return profile;
}

// A colour property holding `profile`.
inline QByteArray colourProfileBox(const QByteArray& profile)
{
    return box("colr", QByteArray("prof") + profile);
}

// One item of a file written by itemFile(): its type, what its location
// points at, and its properties, each a whole box.
struct Item {
    QByteArray type;
    QByteArray data;
    QList<QByteArray> properties;
    bool hidden = false;
};

// A reference of `type` from an item to others, by their numbers.
struct Reference {
    QByteArray type;
    quint32 from;
    QList<quint32> to;
};

// A file of `items`, numbered from 1, the first the primary one, under
// `brands` (the major one first). Equal data and equal properties are stored
// once, as a file of many tiles of one picture can store them.
inline QByteArray itemFile(const QList<QByteArray>& brands, const QList<Item>& items,
                           const QList<Reference>& references)
{
    QList<QByteArray> data, properties;
    const auto indexIn = [](QList<QByteArray>& stored, const QByteArray& value) {
        const qsizetype at = stored.indexOf(value);
        if (at >= 0)
            return at;
        stored.append(value);
        return stored.size() - 1;
    };
    QList<qsizetype> dataOf;
    QList<QList<qsizetype>> propertiesOf;
    for (const Item& item : items) {
        dataOf.append(indexIn(data, item.data));
        QList<qsizetype> indexes;
        for (const QByteArray& property : item.properties)
            indexes.append(indexIn(properties, property));
        propertiesOf.append(indexes);
    }
    QList<quint64> dataAt{0};
    for (const QByteArray& stored : data)
        dataAt.append(dataAt.last() + quint64(stored.size()));
    const auto meta = [&](quint64 mediaStart) {
        QByteArray entries, locations, associations;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QByteArray id = bigEndian(quint64(i) + 1, 2);
            entries += fullBox("infe", 2, items[i].hidden ? 1 : 0, id + bigEndian(0, 2) + items[i].type + '\0');
            locations += id + bigEndian(0, 2) + bigEndian(0, 2) + bigEndian(1, 2)
                + bigEndian(mediaStart + dataAt[dataOf[i]], 4) + bigEndian(quint64(data[dataOf[i]].size()), 4);
            associations += id + char(propertiesOf[i].size());
            for (qsizetype j = 0; j < propertiesOf[i].size(); ++j) {
                const QByteArray type = items[i].properties[j].mid(4, 4);
                const bool essential = type == "hvcC" || type == "av1C";
                associations += bigEndian((essential ? 0x8000 : 0) | quint64(propertiesOf[i][j] + 1), 2);
            }
        }
        QByteArray referenced;
        for (const Reference& reference : references) {
            QByteArray to;
            for (const quint32 id : reference.to)
                to += bigEndian(id, 2);
            referenced += box(reference.type.constData(),
                              bigEndian(reference.from, 2) + bigEndian(quint64(reference.to.size()), 2) + to);
        }
        const QByteArray handler = fullBox("hdlr", 0, 0, bigEndian(0, 4) + "pict" + QByteArray(13, '\0'));
        return fullBox(
            "meta", 0, 0,
            handler + fullBox("pitm", 0, 0, bigEndian(1, 2))
                + fullBox("iinf", 0, 0, bigEndian(quint64(items.size()), 2) + entries)
                + fullBox("iloc", 1, 0, bigEndian(0x4400, 2) + bigEndian(quint64(items.size()), 2) + locations)
                + (references.isEmpty() ? QByteArray() : fullBox("iref", 0, 0, referenced))
                + box("iprp",
                      box("ipco", properties.join())
                          + fullBox("ipma", 0, 1, bigEndian(quint64(items.size()), 4) + associations)));
    };
    const QByteArray fileType = box("ftyp", brands.first() + bigEndian(0, 4) + brands.join());
    const quint64 mediaStart = quint64(fileType.size() + meta(0).size()) + 8;
    return fileType + meta(mediaStart) + box("mdat", data.join());
}

// A coded picture as an encoder wrote it, alone in its file: its item type
// ("hvc1" or "av01"), its configuration box, its size and its data.
struct Coded {
    QByteArray type;
    QByteArray configuration;
    QSize size;
    QByteArray data;
};

inline quint64 fieldAt(const QByteArray& bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | uchar(bytes[at + i]);
    return value;
}

// The whole box whose content begins at `at`.
inline QByteArray boxAt(const QByteArray& file, qsizetype at)
{
    return file.mid(at - 8, qsizetype(fieldAt(file, at - 8, 4)));
}

inline Coded codedOf(const QByteArray& file)
{
    const bool hevc = file.contains("hvcC");
    const QList<qsizetype> configurations = boxContents(file, hevc ? "hvcC" : "av1C");
    const QList<qsizetype> sizes = boxContents(file, "ispe");
    const QList<qsizetype> media = boxContents(file, "mdat");
    if (configurations.isEmpty() || sizes.isEmpty() || media.isEmpty())
        return {};
    return {hevc ? "hvc1" : "av01", boxAt(file, configurations[0]),
            QSize(int(fieldAt(file, sizes[0] + 4, 4)), int(fieldAt(file, sizes[0] + 8, 4))),
            boxAt(file, media.last()).mid(8)};
}

// Bits in turn, most significant first, as HEVC and AV1 write their headers.
class BitReader {
public:
    explicit BitReader(const QByteArray& bytes) : bytes_(bytes) { }
    quint32 bits(int count)
    {
        quint32 value = 0;
        for (; count > 0; --count, ++at_)
            value = value << 1 | (uchar(bytes_[at_ / 8]) >> (7 - at_ % 8) & 1);
        return value;
    }
    quint32 expGolomb()
    {
        int zeros = 0;
        while (bits(1) == 0)
            ++zeros;
        return (1U << zeros) - 1 + bits(zeros);
    }
    qsizetype at() const { return at_; }

private:
    const QByteArray& bytes_;
    qsizetype at_ = 0;
};

class BitWriter {
public:
    void bits(quint64 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit(int(value >> i & 1));
    }
    void expGolomb(quint32 value)
    {
        int length = 0;
        while ((quint64(value) + 1) >> (length + 1))
            ++length;
        bits(0, length);
        bits(quint64(value) + 1, length + 1);
    }
    // Bits [begin, end) of `bytes`.
    void copy(const QByteArray& bytes, qsizetype begin, qsizetype end)
    {
        for (qsizetype at = begin; at < end; ++at)
            bit(uchar(bytes[at / 8]) >> (7 - at % 8) & 1);
    }
    // The bits with a stop bit and zeros to the byte's end after them.
    QByteArray ended()
    {
        bit(1);
        while (count_ % 8)
            bit(0);
        return bytes_;
    }

private:
    void bit(int value)
    {
        if (count_ % 8 == 0)
            bytes_.append('\0');
        if (value)
            bytes_[bytes_.size() - 1] = char(uchar(bytes_.back()) | 0x80 >> count_ % 8);
        ++count_;
    }
    QByteArray bytes_;
    qsizetype count_ = 0;
};

// Where the stop bit of a header's bits is: its last bit set.
inline qsizetype stopBit(const QByteArray& bits)
{
    qsizetype last = bits.size() - 1;
    while (last > 0 && bits[last] == '\0')
        --last;
    int bit = 7;
    while (bit > 0 && !(uchar(bits[last]) >> (7 - bit) & 1))
        --bit;
    return last * 8 + bit;
}

// A NAL unit's payload without the bytes that keep start codes out of it,
// and with them again.
inline QByteArray withoutEmulationPrevention(const QByteArray& unit)
{
    QByteArray payload;
    int zeros = 0;
    for (const char byte : unit) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        payload += byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return payload;
}

inline QByteArray withEmulationPrevention(const QByteArray& payload)
{
    QByteArray unit;
    int zeros = 0;
    for (const char byte : payload) {
        if (zeros >= 2 && uchar(byte) <= 3) {
            unit += '\3';
            zeros = 0;
        }
        unit += byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return unit;
}

// The same HEVC sequence parameter set (a NAL unit, of one sub-layer)
// claiming `size`.
inline QByteArray parameterSetClaiming(const QByteArray& unit, QSize size)
{
    const QByteArray payload = withoutEmulationPrevention(unit.mid(2));
    BitReader in(payload);
    in.bits(4);
    in.bits(4); // one sub-layer and its nesting flag
    for (int i = 0; i < 3; ++i)
        in.bits(32); // the profile, tier and level
    in.expGolomb();
    if (in.expGolomb() == 3)
        in.bits(1);
    const qsizetype sizeAt = in.at();
    in.expGolomb();
    in.expGolomb();
    BitWriter out;
    out.copy(payload, 0, sizeAt);
    out.expGolomb(quint32(size.width()));
    out.expGolomb(quint32(size.height()));
    out.copy(payload, in.at(), stopBit(payload));
    return unit.left(2) + withEmulationPrevention(out.ended());
}

// The same HEVC configuration whose sequence parameter sets claim `size`.
inline QByteArray hevcConfigurationClaiming(const QByteArray& configuration, QSize size)
{
    QByteArray content = configuration.mid(8, 22);
    const int arrays = uchar(configuration[30]);
    content += char(arrays);
    qsizetype at = 31;
    for (int i = 0; i < arrays; ++i) {
        const int type = uchar(configuration[at]) & 0x3f;
        const int units = int(fieldAt(configuration, at + 1, 2));
        content += configuration.mid(at, 3);
        at += 3;
        for (int j = 0; j < units; ++j) {
            const auto length = qsizetype(fieldAt(configuration, at, 2));
            QByteArray unit = configuration.mid(at + 2, length);
            if (type == 33)
                unit = parameterSetClaiming(unit, size);
            content += bigEndian(quint64(unit.size()), 2) + unit;
            at += 2 + length;
        }
    }
    return box("hvcC", content);
}

// The same AV1 sequence header (a reduced one, as encoders write for a still
// picture) claiming `size` as its largest frame.
inline QByteArray sequenceHeaderClaiming(const QByteArray& header, QSize size)
{
    BitReader in(header);
    in.bits(5); // profile, still picture, reduced header
    in.bits(5); // level
    const qsizetype sizeAt = in.at();
    const int widthBits = int(in.bits(4)) + 1, heightBits = int(in.bits(4)) + 1;
    in.bits(widthBits);
    in.bits(heightBits);
    BitWriter out;
    out.copy(header, 0, sizeAt);
    out.bits(15, 4);
    out.bits(15, 4);
    out.bits(quint64(size.width()) - 1, 16);
    out.bits(quint64(size.height()) - 1, 16);
    out.copy(header, in.at(), stopBit(header));
    return out.ended();
}

inline QByteArray leb128(quint64 value)
{
    QByteArray bytes;
    do {
        bytes += char((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
        value >>= 7;
    } while (value);
    return bytes;
}

// The same AV1 units (each with its size) whose sequence headers claim
// `size`.
inline QByteArray av1UnitsClaiming(const QByteArray& units, QSize size)
{
    QByteArray result;
    for (qsizetype at = 0; at < units.size();) {
        const uchar header = uchar(units[at]);
        const qsizetype headerSize = header & 4 ? 2 : 1;
        quint64 length = 0;
        qsizetype lengthSize = 0;
        for (int shift = 0;; shift += 7) {
            const uchar byte = uchar(units[at + headerSize + lengthSize++]);
            length |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        QByteArray payload = units.mid(at + headerSize + lengthSize, qsizetype(length));
        if ((header >> 3 & 15) == 1)
            payload = sequenceHeaderClaiming(payload, size);
        result += units.mid(at, headerSize) + leb128(quint64(payload.size())) + payload;
        at += headerSize + lengthSize + qsizetype(length);
    }
    return result;
}

// The same coded picture whose coded stream claims `size`: its sequence
// parameter set, or its AV1 sequence header, in its configuration and data.
inline Coded claimingCodedSize(Coded coded, QSize size)
{
    if (coded.type == "hvc1") {
        coded.configuration = hevcConfigurationClaiming(coded.configuration, size);
    } else {
        coded.configuration
            = box("av1C", coded.configuration.mid(8, 4) + av1UnitsClaiming(coded.configuration.mid(12), size));
        coded.data = av1UnitsClaiming(coded.data, size);
    }
    return coded;
}

inline QList<QByteArray> brandsOf(const Coded& coded)
{
    if (coded.type == "av01")
        return {"avif", "mif1", "miaf"};
    return {"heic", "mif1", "heic"};
}

// A grid of `rows` x `columns` tiles, row by row each of `tiles` in turn,
// declared `cell` large, on a canvas of `canvas`.
inline QByteArray gridFile(const QList<Coded>& tiles, int rows, int columns, QSize cell, QSize canvas)
{
    const Coded& first = tiles.first();
    const bool wide = canvas.width() > 0xffff || canvas.height() > 0xffff;
    const QByteArray description = bigEndian(0, 1) + bigEndian(wide ? 1 : 0, 1) + bigEndian(quint64(rows) - 1, 1)
        + bigEndian(quint64(columns) - 1, 1) + bigEndian(quint64(canvas.width()), wide ? 4 : 2)
        + bigEndian(quint64(canvas.height()), wide ? 4 : 2);
    // AVIF's readers ask for the channels' depths of every picture.
    QList<QByteArray> depths;
    if (first.type == "av01")
        depths.append(fullBox("pixi", 0, 0, QByteArray("\3\x08\x08\x08", 4)));
    QList<Item> items{{"grid", description, QList<QByteArray>{ispe(canvas)} + depths}};
    Reference inputs{"dimg", 1, {}};
    for (int i = 0; i < rows * columns; ++i) {
        const Coded& tile = tiles[i % tiles.size()];
        items.append({tile.type, tile.data, QList<QByteArray>{tile.configuration, ispe(cell)} + depths, true});
        inputs.to.append(quint32(i) + 2);
    }
    return itemFile(brandsOf(first), items, {inputs});
}

// `picture` with `count` thumbnails, each `thumbnail`, and the profile
// `iccProfile` where one is given.
inline QByteArray withThumbnails(const Coded& picture, const Coded& thumbnail, int count,
                                 const QByteArray& iccProfile = {})
{
    QList<QByteArray> properties{picture.configuration, ispe(picture.size)};
    if (!iccProfile.isEmpty())
        properties.append(colourProfileBox(iccProfile));
    QList<Item> items{{picture.type, picture.data, properties}};
    QList<Reference> references;
    for (int i = 0; i < count; ++i) {
        items.append({thumbnail.type, thumbnail.data, {thumbnail.configuration, ispe(thumbnail.size)}});
        references.append({"thmb", quint32(i) + 2, {1}});
    }
    return itemFile(brandsOf(picture), items, references);
}

} // namespace isobmff_pictures
