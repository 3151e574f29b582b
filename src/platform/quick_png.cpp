// SPDX-License-Identifier: MIT
#include "platform/quick_png.h"

#include <QtEndian>
#include <algorithm>
#include <zlib.h>

namespace platform {

namespace {

// Deflate's stored blocks hold at most this many bytes each.
constexpr qsizetype StoredBlock = 65535;

// PNG's lengths, sizes and CRCs, and the Adler-32 that ends a zlib stream, are stored most
// significant byte first.
void appendBigEndian(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// Length, type, data, and the CRC of type and data.
void appendChunk(QByteArray& out, const char* type, const char* data, qsizetype size)
{
    appendBigEndian(out, quint32(size));
    // Kept as an offset, since the appends below may move the buffer and leave a pointer dangling.
    const qsizetype typeAt = out.size();
    out.append(type, 4);
    if (size > 0)
        out.append(data, size);
    const auto* checked = reinterpret_cast<const Bytef*>(out.constData() + typeAt);
    appendBigEndian(out, quint32(::crc32_z(0, checked, size_t(size + 4))));
}

// The rows, each behind its filter byte (none), as one zlib stream of stored
// blocks, copied straight from the picture.
void appendStoredRows(QByteArray& out, const QImage& image, qsizetype rowBytes)
{
    // A 2 by 2 picture without alpha has 6 bytes a row, so (6 + 1) * 2 = 14.
    const qsizetype total = (rowBytes + 1) * image.height();
    out.append("\x78\x01", 2);
    uLong adler = ::adler32_z(0, nullptr, 0);
    int row = 0;
    qsizetype inRow = -1; // -1: the row's filter byte is next
    for (qsizetype at = 0; at < total;) {
        const qsizetype size = std::min(StoredBlock, total - at);
        const bool last = at + size == total;
        // The last-block flag, then the size and its complement, each low byte first: a size of
        // 300 (0x012C) gives 2C 01 D3 FE.
        const char header[5] = {char(last ? 1 : 0), char(size & 0xff), char(size >> 8), char(~size & 0xff),
                                char((~size >> 8) & 0xff)};
        out.append(header, 5);
        // Blocks take no notice of rows: one may end in mid-row, so `row` and `inRow` carry over
        // into the next.
        for (qsizetype left = size; left > 0;) {
            if (inRow < 0) {
                out.append('\0');
                adler = ::adler32_z(adler, reinterpret_cast<const Bytef*>("\0"), 1);
                inRow = 0;
                --left;
                continue;
            }
            const qsizetype piece = std::min(left, rowBytes - inRow);
            const char* pixels = reinterpret_cast<const char*>(image.constScanLine(row)) + inRow;
            out.append(pixels, piece);
            // The Adler-32 covers the filter bytes and pixels, never the block headers.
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
    const bool alpha = picture.hasAlphaChannel();
    // Both formats hold their channels in PNG's byte order on every machine, so rows can be copied
    // unchanged.
    const QImage image = picture.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // A null picture, or a conversion that found no memory, gives an empty array.
    if (image.isNull())
        return {};
    QByteArray header(13, '\0');
    qToBigEndian(quint32(image.width()), header.data());
    qToBigEndian(quint32(image.height()), header.data() + 4);
    // Eight bits a channel; colour type 6 has alpha, 2 has none. The three bytes left zero mean
    // deflate, the standard filters and no interlacing.
    header[8] = 8;
    header[9] = alpha ? 6 : 2;
    // Leaves out the padding of QImage's scan lines: 3 pixels of RGB are 9 bytes, though the line
    // takes 12.
    const qsizetype rowBytes = qsizetype(image.width()) * (alpha ? 4 : 3);
    const qsizetype streamBytes = (rowBytes + 1) * image.height();
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Five header bytes for each full block; the 128 cover a shorter last block's header and
    // everything around the rows.
    png.reserve(streamBytes + streamBytes / StoredBlock * 5 + 128);
    appendChunk(png, "IHDR", header.constData(), header.size());
    // The image data chunk is written in place, its length and CRC around it.
    const qsizetype lengthAt = png.size();
    // Holds the length's place until the rows are written.
    appendBigEndian(png, 0);
    png.append("IDAT", 4);
    appendStoredRows(png, image, rowBytes);
    // The 8 are the length and type fields, which the length doesn't count.
    const qsizetype dataBytes = png.size() - lengthAt - 8;
    qToBigEndian(quint32(dataBytes), png.data() + lengthAt);
    const auto* checked = reinterpret_cast<const Bytef*>(png.constData() + lengthAt + 4);
    appendBigEndian(png, quint32(::crc32_z(0, checked, size_t(dataBytes + 4))));
    appendChunk(png, "IEND", nullptr, 0);
    return png;
}

} // namespace platform
