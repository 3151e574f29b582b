// SPDX-License-Identifier: MIT
// HEIF and AVIF pictures made by the encoders (heif-enc of libheif-examples,
// avifenc of libavif-bin) at test time, and copies whose boxes lie about
// what they hold. The tests and the benchmarks share them.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QtDebug>
#include <array>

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

} // namespace isobmff_pictures
