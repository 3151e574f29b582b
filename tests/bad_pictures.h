// SPDX-License-Identifier: MIT
// Files that make a viewer pay for what they claim: pictures a few bytes
// long that fit to huge sizes, JPEGs whose scans or header ask for
// gigabytes, and sparse files of gigabytes. The tests and the benchmark
// make them in a folder of their own.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>
#include <unistd.h>
#include <zlib.h>

namespace bad_pictures {

// Whether a process may run under a limit of its address space, and whether
// what it frees leaves its resident set at once: the sanitizers reserve far
// more of it than a limit leaves, and hold on to what is freed for a while.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool AddressSpaceCanBeLimited = false;
inline constexpr bool FreedMemoryLeavesAtOnce = false;
#else
inline constexpr bool AddressSpaceCanBeLimited = true;
inline constexpr bool FreedMemoryLeavesAtOnce = true;
#endif

inline QByteArray encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// One pixel wide: a PNG of about a hundred bytes.
inline QByteArray thinPng(int height)
{
    QImage image(1, height, QImage::Format_Grayscale8);
    image.fill(128);
    return encoded(image, "png");
}

// A flat grey progressive JPEG of `side` squared.
inline QByteArray progressiveJpeg(int side)
{
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(100);
    return encoded(image, "jpeg", true);
}

// Offsets of the start-of-scan segments, each up to the next segment that is
// not part of its entropy-coded data.
struct Scan {
    qsizetype start, end;
};

inline QList<Scan> scansOf(const QByteArray& jpeg)
{
    QList<Scan> scans;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const uchar marker = uchar(jpeg[at + 1]);
        const qsizetype length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        qsizetype next = at + 2 + length;
        if (marker == 0xDA) {
            while (next + 1 < jpeg.size()
                   && !(uchar(jpeg[next]) == 0xFF && uchar(jpeg[next + 1]) != 0
                        && (uchar(jpeg[next + 1]) < 0xD0 || uchar(jpeg[next + 1]) > 0xD7)))
                ++next;
            scans.append({at, next});
        }
        if (marker == 0xD9)
            break;
        at = next;
    }
    return scans;
}

// The last scan of a progressive JPEG, a refinement, repeated `times` more.
inline QByteArray repeatedScan(const QByteArray& jpeg, int times)
{
    const QList<Scan> scans = scansOf(jpeg);
    const Scan last = scans.last();
    const QByteArray scan = jpeg.mid(last.start, last.end - last.start);
    QByteArray result = jpeg.left(last.end);
    for (int i = 0; i < times; ++i)
        result += scan;
    return result + jpeg.mid(last.end);
}

// The same JPEG with one stray byte after its first segment, which a decoder
// skips with a warning.
inline QByteArray withStrayByte(QByteArray jpeg)
{
    const qsizetype firstSegmentEnd = 4 + ((uchar(jpeg[4]) << 8) | uchar(jpeg[5]));
    return jpeg.insert(firstSegmentEnd, '\0');
}

// The same JPEG with `count` empty segments of the kind that holds an ICC
// profile after its start: a decoder that keeps each in a list it walks to
// its end takes count² steps.
inline QByteArray withEmptySegments(const QByteArray& jpeg, int count)
{
    return jpeg.left(2) + QByteArray("\xFF\xE2\x00\x02", 4).repeated(count) + jpeg.mid(2);
}

// The same JPEG whose frame header claims `side` squared; the decoder makes
// up the missing data.
inline QByteArray claimingSide(QByteArray jpeg, int side)
{
    for (qsizetype at = 2; at + 9 < jpeg.size(); ++at) {
        const uchar marker = uchar(jpeg[at + 1]);
        if (uchar(jpeg[at]) == 0xFF && marker >= 0xC0 && marker <= 0xC2) {
            for (int offset : {5, 7}) {
                jpeg[at + offset] = char(side >> 8);
                jpeg[at + offset + 1] = char(side & 0xFF);
            }
            break;
        }
    }
    return jpeg;
}

// A JPEG XL codestream whose header claims `side` squared (up to 2^18) and
// ends there. Its fields are bits, least significant first: not a multiple
// of eight, the height less one in 18 bits, the width from the ratio 1:1,
// and the default metadata.
inline QByteArray jpegXlClaimingSide(int side)
{
    QByteArray bytes("\xFF\x0A", 2);
    quint64 bits = 0;
    int count = 0;
    const auto put = [&](quint64 value, int width) {
        bits |= value << count;
        count += width;
    };
    put(0, 1);
    put(2, 2);
    put(quint64(side - 1), 18);
    put(1, 3);
    put(1, 1);
    for (int i = 0; i < count; i += 8)
        bytes += char((bits >> i) & 0xFF);
    return bytes + QByteArray(16, '\0');
}

// A chunk of a PNG or an MNG: its length, type, data and CRC.
inline QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    chunk += QByteArray(type, 4) + data;
    const auto* typed = reinterpret_cast<const Bytef*>(chunk.constData() + 4);
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(crc32_z(0, typed, size_t(data.size()) + 4)), crc.data());
    return chunk + crc;
}

inline QByteArray bigEndianFields(std::initializer_list<quint32> fields)
{
    QByteArray bytes;
    for (quint32 field : fields) {
        QByteArray word(4, '\0');
        qToBigEndian(field, word.data());
        bytes += word;
    }
    return bytes;
}

// The image data of `size.height()` rows, each `row` after its filter byte,
// deflated a row at a time: a thousandth of their size.
inline QByteArray deflatedRows(QSize size, const QByteArray& pixels)
{
    z_stream stream{};
    deflateInit(&stream, 1);
    QByteArray row = QByteArray(1, '\0') + pixels;
    QByteArray compressed;
    char out[1 << 16];
    for (int y = 0; y < size.height(); ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = uInt(row.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, y + 1 == size.height() ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out, qsizetype(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return compressed;
}

inline QByteArray deflatedZeroRows(QSize size, qsizetype rowBytes)
{
    return deflatedRows(size, QByteArray(rowBytes, '\0'));
}

// The header and data of one 16-bit RGBA picture of `size`, wholly
// transparent.
inline QByteArray transparentPictureChunks(QSize size)
{
    const QByteArray header
        = bigEndianFields({quint32(size.width()), quint32(size.height())}) + QByteArray("\x10\x06\0\0\0", 5);
    return pngChunk("IHDR", header) + pngChunk("IDAT", deflatedZeroRows(size, qsizetype(size.width()) * 8));
}

// An MNG of one 16-bit RGBA picture of `size`, wholly transparent: about a
// thousandth of its rows' size.
inline QByteArray transparentMng(QSize size)
{
    const auto width = quint32(size.width()), height = quint32(size.height());
    return QByteArray("\x8aMNG\r\n\x1a\n", 8) + pngChunk("MHDR", bigEndianFields({width, height, 1, 1, 1, 1, 1}))
        + transparentPictureChunks(size) + pngChunk("IEND", {}) + pngChunk("MEND", {});
}

// A PNG of the same picture, as the encoders of other formats take it.
inline QByteArray transparentPng(QSize size)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + transparentPictureChunks(size) + pngChunk("IEND", {});
}

// A small grey PNG whose header claims `side` squared: its image data could
// not fill a thousandth of the rows.
inline QByteArray pngClaimingSide(quint32 side)
{
    QByteArray png = thinPng(64);
    const QByteArray header = bigEndianFields({side, side}) + png.mid(24, 5);
    return png.left(8) + pngChunk("IHDR", header) + png.mid(33);
}

// An animated PNG of `frames` frames of `size`, each a flat colour of its
// own covering the whole canvas and showing `delay` hundredths of a second
// (none: blended into the next, as layers of one picture).
inline QByteArray flatAnimatedPng(QSize size, int frames, int delay)
{
    const auto width = quint32(size.width()), height = quint32(size.height());
    QByteArray file = QByteArray("\x89PNG\r\n\x1a\n", 8)
        + pngChunk("IHDR", bigEndianFields({width, height}) + QByteArray("\x08\x02\0\0\0", 5))
        + pngChunk("acTL", bigEndianFields({quint32(frames), 0}));
    quint32 sequence = 0;
    for (int i = 0; i < frames; ++i) {
        const char channels[] = {char(i * 37), char(i * 101), char(i * 53)};
        const QByteArray colour(channels, sizeof channels);
        const QByteArray delays("\0\0\0\x64\0\0", 6);
        QByteArray control = bigEndianFields({sequence++, width, height, 0, 0}) + delays;
        control[21] = char(delay);
        file += pngChunk("fcTL", control);
        const QByteArray data = deflatedRows(size, colour.repeated(size.width()));
        file += i == 0 ? pngChunk("IDAT", data) : pngChunk("fdAT", bigEndianFields({sequence++}) + data);
    }
    return file + pngChunk("IEND", {});
}

// What cjxl makes of `picture` (one file of `suffix`) with `options`; empty
// when it fails.
inline QByteArray jpegXlOf(const QByteArray& picture, const QString& suffix, const QStringList& options)
{
    QTemporaryDir folder;
    QFile input(folder.filePath(QStringLiteral("in.") + suffix));
    if (!input.open(QIODevice::WriteOnly) || input.write(picture) != picture.size())
        return {};
    input.close();
    const QString output = folder.filePath(QStringLiteral("out.jxl"));
    QProcess cjxl;
    cjxl.start(QStringLiteral("cjxl"), QStringList{input.fileName(), output, QStringLiteral("--quiet")} + options);
    if (!cjxl.waitForFinished(120000) || cjxl.exitCode() != 0)
        return {};
    QFile result(output);
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

// A TIFF whose one strip of grey claims `width` x `height`, and holds a
// byte.
inline QByteArray tiffClaimingSize(quint32 width, quint32 height)
{
    const auto entry = [](quint16 tag, quint16 type, quint32 value) {
        const quint32 held = type == 3 ? value << 16 : value;
        return bigEndianFields({quint32(tag) << 16 | type, 1, held});
    };
    const QByteArray directory = QByteArray("\0\x08", 2) + entry(256, 4, width) + entry(257, 4, height)
        + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) + entry(273, 4, 8) + entry(278, 4, height)
        + entry(279, 4, 1) + bigEndianFields({0});
    return QByteArray("MM\0*\0\0\0\x09\0", 9) + directory;
}

// XPM text whose first string never closes.
inline QByteArray unclosedXpm()
{
    return QByteArrayLiteral("/* XPM */\nstatic char *picture[] = {\n\"");
}

// Writes `bytes`, then makes the file `size` long without writing the rest.
inline bool writeSparse(const QString& path, const QByteArray& bytes, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::truncate(QFile::encodeName(path).constData(), size) == 0;
}

inline bool write(const QString& path, const QByteArray& bytes)
{
    return writeSparse(path, bytes, bytes.size());
}

} // namespace bad_pictures
