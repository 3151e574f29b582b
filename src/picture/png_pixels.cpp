// SPDX-License-Identifier: MIT
#include "picture/png_pixels.h"

#include "picture/png_rows.h"
#include "picture/shrink.h"

#include <QRgba64>
#include <algorithm>
#include <array>
#include <new>
#include <span>

namespace picture::png {

namespace {

// Rows handed to the shrinker at a time.
constexpr int Band = 16;

// Turns unfiltered rows of the file's samples into premultiplied pixels.
class Pixels {
public:
    // The palette is premultiplied once here, so an indexed pixel costs only a lookup. The Png is
    // kept by reference and must outlive this object.
    explicit Pixels(const Png& png) : png_(png), palette_(png.palette.size())
    {
        std::transform(png.palette.begin(), png.palette.end(), palette_.begin(),
                       [](QRgb entry) { return qPremultiply(entry); });
    }

    // Samples are packed and a row ends on a whole byte, so the bits round up: 10 grey pixels of 1
    // bit take (10 + 7) / 8 = 2 bytes. The filter byte is not counted. The width is widened first
    // so that the product cannot overflow an int.
    qsizetype rowBytes(int width) const { return (qsizetype(width) * png_.channels() * png_.bitDepth + 7) / 8; }
    // How far back the row filters reach. Pixels smaller than a byte still reach back one whole
    // byte, hence the floor of 1.
    int pixelBytes() const { return std::max(1, png_.channels() * png_.bitDepth / 8); }

    void toRgb(const uchar* row, int width, QRgb* out) const
    {
        const Png& p = png_;
        if (p.bitDepth == 16) {
            for (int x = 0; x < width; ++x) {
                // The transparent key is matched in deepPixel at the full 16 bits, before the
                // samples are narrowed; two colours that differ only in their low bytes stay
                // distinct.
                const QRgba64 deep = deepPixel(row, x);
                out[x] = deep.toArgb32();
            }
            return;
        }
        switch (p.colourType) {
        case Grey:
            for (int x = 0; x < width; ++x) {
                const int sample = smallSample(row, x);
                // Stretches the sample to 0..255: at 2 bits, 2 becomes 2 * 255 / 3 = 170. At 8
                // bits it is unchanged.
                const int grey = sample * 255 / ((1 << p.bitDepth) - 1);
                // The key is compared with the sample as stored, not with the stretched grey. Zero
                // is the premultiplied form of full transparency.
                out[x] = p.transparentKey && sample == (*p.transparentKey)[0] ? 0 : qRgb(grey, grey, grey);
            }
            break;
        case Indexed:
            for (int x = 0; x < width; ++x) {
                const std::size_t index = smallSample(row, x);
                // An index past the end of the palette gives opaque black instead of reading
                // outside it.
                out[x] = index < palette_.size() ? palette_[index] : qRgb(0, 0, 0);
            }
            break;
        case Truecolour:
            // One byte a sample suffices here, as 16-bit rows have already returned above.
            for (int x = 0; x < width; ++x, row += 3) {
                const bool clear = p.transparentKey && row[0] == (*p.transparentKey)[0]
                    && row[1] == (*p.transparentKey)[1] && row[2] == (*p.transparentKey)[2];
                out[x] = clear ? 0 : qRgb(row[0], row[1], row[2]);
            }
            break;
        case GreyAlpha:
            for (int x = 0; x < width; ++x, row += 2)
                out[x] = qPremultiply(qRgba(row[0], row[0], row[0], row[1]));
            break;
        case TruecolourAlpha:
            for (int x = 0; x < width; ++x, row += 4)
                out[x] = qPremultiply(qRgba(row[0], row[1], row[2], row[3]));
            break;
        default: break;
        }
    }

    // For 16-bit samples only.
    void toRgba64(const uchar* row, int width, QRgba64* out) const
    {
        for (int x = 0; x < width; ++x)
            out[x] = deepPixel(row, x);
    }

private:
    // Samples under 8 bits are packed from the high bits of each byte down. At depth 2, x = 5
    // starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, masked with 3.
    int smallSample(const uchar* row, int x) const
    {
        const int depth = png_.bitDepth;
        if (depth == 8)
            return row[x];
        const int bit = x * depth;
        return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
    }

    // One pixel of big-endian 16-bit samples, premultiplied. Both toRgba64 and the 16-bit branch
    // of toRgb go through it, so they agree on transparency.
    QRgba64 deepPixel(const uchar* row, int x) const
    {
        const Png& p = png_;
        const uchar* at = row + qsizetype(x) * p.channels() * 2;
        switch (p.colourType) {
        case Grey: {
            const quint16 grey = bigEndian16(at);
            const bool clear = p.transparentKey && grey == (*p.transparentKey)[0];
            return clear ? QRgba64::fromRgba64(0) : QRgba64::fromRgba64(grey, grey, grey, 0xffff);
        }
        case Truecolour: {
            const quint16 r = bigEndian16(at), g = bigEndian16(at + 2), b = bigEndian16(at + 4);
            const bool clear = p.transparentKey && r == (*p.transparentKey)[0] && g == (*p.transparentKey)[1]
                && b == (*p.transparentKey)[2];
            return clear ? QRgba64::fromRgba64(0) : QRgba64::fromRgba64(r, g, b, 0xffff);
        }
        case GreyAlpha: {
            const quint16 grey = bigEndian16(at);
            return QRgba64::fromRgba64(grey, grey, grey, bigEndian16(at + 2)).premultiplied();
        }
        // Whatever is not handled above is read as four samples, alpha last.
        default:
            return QRgba64::fromRgba64(bigEndian16(at), bigEndian16(at + 2), bigEndian16(at + 4), bigEndian16(at + 6))
                .premultiplied();
        }
    }

    const Png& png_;
    std::vector<QRgb> palette_;
};

// The first column and row a pass covers, and the steps between its columns and rows.
struct Pass {
    int x, y, dx, dy;
};

// Adam7's seven passes; an image not interlaced has the one.
constexpr std::array<Pass, 7> Adam7
    = {{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
constexpr Pass WholePass = {0, 0, 1, 1};

} // namespace

QImage newImage(QSize size, QImage::Format format)
{
    // QImage reports a failed allocation as a null image, which has no rows to write to; callers
    // can use scanLine without checking.
    QImage image(size, format);
    if (image.isNull())
        throw std::bad_alloc();
    return image;
}

QImage decodeWhole(const Content& content, const Png& png, const std::vector<Span>& spans, QSize size, bool deep)
{
    const bool opaque = png.opaque();
    deep = deep && png.deep();
    const QImage::Format format = deep ? (opaque ? QImage::Format_RGBX64 : QImage::Format_RGBA64_Premultiplied)
                                       : (opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    QImage image = newImage(size, format);
    const Pixels pixels(png);
    Inflater inflater(content, spans);
    // A pass's pixels lie apart in the picture, so they are converted side by side here and then
    // spread out. Rows that are not interlaced go straight into the image and need neither buffer.
    std::vector<QRgb> line(png.interlaced && !deep ? size.width() : 0);
    std::vector<QRgba64> deepLine(png.interlaced && deep ? size.width() : 0);
    for (const Pass& pass : png.interlaced ? std::span<const Pass>(Adam7) : std::span<const Pass>(&WholePass, 1)) {
        // Rounded up, so a partly covered step still counts. For a width of 10, the pass with x =
        // 2 and dx = 4 has (10 - 2 + 3) / 4 = 2 pixels, at columns 2 and 6.
        const int width = (size.width() - pass.x + pass.dx - 1) / pass.dx;
        const int height = (size.height() - pass.y + pass.dy - 1) / pass.dy;
        // An empty pass has nothing in the stream, not even filter bytes; reading a row for it
        // would put the later passes out of step.
        if (width <= 0 || height <= 0)
            continue;
        // The inflater carries on from pass to pass, while each readRows call starts its filters
        // afresh with a zero row above, as every pass is filtered like a picture of its own.
        readRows(inflater, pixels.rowBytes(width), pixels.pixelBytes(), height, [&](const uchar* raw, int row) {
            const int y = pass.y + row * pass.dy;
            if (!png.interlaced) {
                if (deep)
                    pixels.toRgba64(raw, width, reinterpret_cast<QRgba64*>(image.scanLine(y)));
                else
                    pixels.toRgb(raw, width, reinterpret_cast<QRgb*>(image.scanLine(y)));
            } else if (deep) {
                pixels.toRgba64(raw, width, deepLine.data());
                auto* out = reinterpret_cast<QRgba64*>(image.scanLine(y));
                for (int i = 0; i < width; ++i)
                    out[pass.x + i * pass.dx] = deepLine[i];
            } else {
                pixels.toRgb(raw, width, line.data());
                auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int i = 0; i < width; ++i)
                    out[pass.x + i * pass.dx] = line[i];
            }
        });
    }
    return image;
}

QImage decodePart(const Content& content, const Png& png, QRect part)
{
    part &= QRect(QPoint(0, 0), png.size);
    if (part.isEmpty())
        return {};
    QImage image = newImage(part.size(), png.opaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    const Pixels pixels(png);
    Inflater inflater(content, png.image);
    const int width = png.size.width();
    std::vector<QRgb> line(static_cast<std::size_t>(width));
    // Reading stops at the last row needed; bottom() is inclusive, so a part with top 100 and
    // height 50 reads 150 rows. Those above it cannot be skipped, since a filter may use the row
    // before.
    readRows(inflater, pixels.rowBytes(width), pixels.pixelBytes(), part.bottom() + 1, [&](const uchar* raw, int y) {
        if (y < part.top())
            return;
        pixels.toRgb(raw, width, line.data());
        std::copy_n(line.begin() + part.left(), part.width(), reinterpret_cast<QRgb*>(image.scanLine(y - part.top())));
    });
    return image;
}

namespace {

qsizetype pixelBytesOf(const Png& png)
{
    return png.deep() ? qsizetype(sizeof(QRgba64)) : qsizetype(sizeof(QRgb));
}

// Shared by decodeShrunk and its memory estimate, so that both reckon with the same band. Narrow
// rows raise the count above Band: 100 pixels of 4 bytes give 65536 / 400 = 163 rows, if the
// picture has that many.
int bandRowsOf(const Png& png)
{
    return rowsInBlock(qsizetype(png.size.width()) * pixelBytesOf(png), Band, png.size.height());
}

} // namespace

qint64 inflatedBytes(const Png& png)
{
    const Pixels pixels(png);
    qint64 bytes = 0;
    for (const Pass& pass : png.interlaced ? std::span<const Pass>(Adam7) : std::span<const Pass>(&WholePass, 1)) {
        const qint64 width = (qint64(png.size.width()) - pass.x + pass.dx - 1) / pass.dx;
        const qint64 height = (qint64(png.size.height()) - pass.y + pass.dy - 1) / pass.dy;
        // The 1 is the row's filter byte: 4 rows of 10 pixels in 8-bit truecolour come to 4 * (1 +
        // 30) = 124 bytes.
        if (width > 0 && height > 0)
            bytes += height * (1 + pixels.rowBytes(int(width)));
    }
    return bytes;
}

qint64 shrunkDecodingBytes(const Png& png, QSize shown)
{
    // The shrinker's result, and the sums of the rows of it under way.
    constexpr int ShrinkerBytesPerPixel = 4 + 16;
    const qint64 band = qint64(png.size.width()) * pixelBytesOf(png) * bandRowsOf(png);
    // rowReadingBytes includes the blocks inflated ahead even where readRows would use no thread,
    // so the sum may exceed what is held.
    return qint64(shown.width()) * shown.height() * ShrinkerBytesPerPixel + band
        + rowReadingBytes(Pixels(png).rowBytes(png.size.width()), png.size.height());
}

// Reads the rows as a single full-width pass, so the picture must not be interlaced.
QImage decodeShrunk(const Content& content, const Png& png, QSize shown)
{
    const int width = png.size.width();
    const int height = png.size.height();
    const Pixels pixels(png);
    Inflater inflater(content, png.image);
    Shrinker shrinker(png.size, shown);
    const bool deep = png.deep();
    const int bandRows = bandRowsOf(png);
    // Only the band that matches the sample depth gets memory; the other stays empty.
    std::vector<QRgb> band(deep ? 0 : std::size_t(width) * bandRows);
    std::vector<QRgba64> deepBand(deep ? std::size_t(width) * bandRows : 0);
    readRows(inflater, pixels.rowBytes(width), pixels.pixelBytes(), height, [&](const uchar* raw, int y) {
        const int row = y % bandRows;
        if (deep)
            pixels.toRgba64(raw, width, deepBand.data() + qsizetype(row) * width);
        else
            pixels.toRgb(raw, width, band.data() + qsizetype(row) * width);
        // The last band may be short: with 100 rows in bands of 16, y = 99 has row = 3, and 4 rows
        // starting at 96 are handed on.
        if (row == bandRows - 1 || y == height - 1) {
            if (deep)
                shrinker.addRows(y - row, row + 1, deepBand.data(), width);
            else
                shrinker.addRows(y - row, row + 1, band.data(), width);
        }
    });
    // Given back before the result is made: for a picture of few rows they
    // are as large as it.
    band = {};
    deepBand = {};
    return shrinker.result(png.opaque());
}

} // namespace picture::png
