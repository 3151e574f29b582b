// SPDX-License-Identifier: MIT
#include "picture/quick_png.h"

#include <QtEndian>
#include <algorithm>
#include <new>
#include <zlib.h>

namespace picture {

namespace {

// Deflate's stored blocks hold at most this many bytes each.
constexpr qsizetype StoredBlock = 65535;

void appendBigEndian(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// Length, type, the data `write` appends in place, and the CRC of type and
// data.
template <class Write>
void appendChunk(QByteArray& out, const char* type, const Write& write)
{
    const qsizetype lengthAt = out.size();
    appendBigEndian(out, 0);
    out.append(type, 4);
    write(out);
    const qsizetype size = out.size() - lengthAt - 8;
    qToBigEndian(quint32(size), out.data() + lengthAt);
    const auto* checked = reinterpret_cast<const Bytef*>(out.constData() + lengthAt + 4);
    appendBigEndian(out, quint32(::crc32_z(0, checked, size_t(size + 4))));
}

// Rows converted to the PNG's pixel format a strip at a time, so that the
// picture is never held twice.
class ConvertedRows {
public:
    ConvertedRows(const QImage& picture, QImage::Format format) : picture_(picture), format_(format) { }

    const char* row(int y)
    {
        if (strip_.isNull() || y < top_ || y >= top_ + strip_.height())
            convertFrom(y);
        return reinterpret_cast<const char*>(strip_.constScanLine(y - top_));
    }

private:
    // Qt converts 2^17 pixels or more at once on threads of a pool of its
    // own, and waits for ever for one that can't be made (the address space
    // used up), so a strip stays under that and is converted on this thread.
    int stripRows() const { return std::clamp(((1 << 17) - 1) / std::max(picture_.width(), 1), 1, 64); }

    void convertFrom(int y)
    {
        QImage rows(picture_.constScanLine(y), picture_.width(), std::min(stripRows(), picture_.height() - y),
                    picture_.bytesPerLine(), picture_.format());
        rows.setColorTable(picture_.colorTable());
        strip_ = rows.convertToFormat(format_);
        if (strip_.isNull())
            throw std::bad_alloc();
        top_ = y;
    }

    const QImage& picture_;
    QImage::Format format_;
    QImage strip_;
    int top_ = 0;
};

// The rows, each behind its filter byte (none), as one zlib stream of stored
// blocks.
void appendStoredRows(QByteArray& out, ConvertedRows& rows, int height, qsizetype rowBytes)
{
    const qsizetype total = (rowBytes + 1) * height;
    out.append("\x78\x01", 2);
    uLong adler = ::adler32_z(0, nullptr, 0);
    int row = 0;
    qsizetype inRow = -1; // -1: the row's filter byte is next
    for (qsizetype at = 0; at < total;) {
        const qsizetype size = std::min(StoredBlock, total - at);
        const bool last = at + size == total;
        const char header[5] = {char(last ? 1 : 0), char(size & 0xff), char(size >> 8), char(~size & 0xff),
                                char((~size >> 8) & 0xff)};
        out.append(header, 5);
        for (qsizetype left = size; left > 0;) {
            if (inRow < 0) {
                out.append('\0');
                adler = ::adler32_z(adler, reinterpret_cast<const Bytef*>("\0"), 1);
                inRow = 0;
                --left;
                continue;
            }
            const qsizetype piece = std::min(left, rowBytes - inRow);
            const char* pixels = rows.row(row) + inRow;
            out.append(pixels, piece);
            adler = ::adler32_z(adler, reinterpret_cast<const Bytef*>(pixels), size_t(piece));
            inRow += piece;
            left -= piece;
            if (inRow == rowBytes) {
                inRow = -1;
                ++row;
            }
        }
        at += size;
    }
    appendBigEndian(out, quint32(adler));
}

} // namespace

QByteArray quickPng(const QImage& picture)
{
    if (picture.isNull())
        return {};
    const bool alpha = picture.hasAlphaChannel();
    ConvertedRows rows(picture, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const qsizetype rowBytes = qsizetype(picture.width()) * (alpha ? 4 : 3);
    const qsizetype streamBytes = (rowBytes + 1) * picture.height();
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.reserve(streamBytes + streamBytes / StoredBlock * 5 + 128);
    appendChunk(png, "IHDR", [&](QByteArray& out) {
        appendBigEndian(out, quint32(picture.width()));
        appendBigEndian(out, quint32(picture.height()));
        // Eight bits a sample; then compression, filter and interlace method 0.
        const char format[5] = {8, char(alpha ? 6 : 2), 0, 0, 0};
        out.append(format, 5);
    });
    appendChunk(png, "IDAT", [&](QByteArray& out) { appendStoredRows(out, rows, picture.height(), rowBytes); });
    appendChunk(png, "IEND", [](QByteArray&) {});
    return png;
}

} // namespace picture
