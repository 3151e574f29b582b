// SPDX-License-Identifier: MIT
// PNG and APNG as the loader reads them: every colour type and bit depth,
// interlaced or not, each row under another filter, pixel for pixel as Qt's
// own reader gives it; shrunk as it decodes to what a smooth scale gives; an
// animation's frames composed as their controls say.
#include "base/error.h"
#include "picture/decoder.h"
#include "picture/picture_loader.h"
#include "testutil.h"

#include <QImageReader>
#include <QtEndian>
#include <QtTest>
#include <functional>
#include <malloc.h>
#include <zlib.h>

using namespace picture;
using platform::Error;

namespace {

// PNG stores its numbers with the highest byte first, whatever the machine's own order.
QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray bigEndian16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The checksum covers the type and the data but not the length, so the two are joined first.
// `type` must have at least four characters; empty data gives a chunk of 12 bytes.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    png += bigEndian32(quint32(data.size())) + typed + bigEndian32(crc32(typed));
}

struct Layout {
    int colourType;
    int depth;
    bool interlaced;
    // Samples per pixel: three for truecolour, two for grey with alpha, four for truecolour with
    // alpha, one for grey and for a palette index.
    int channels() const { return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1; }
};

// A sample of channel `c` at (x, y): a pattern that no filter predicts.
using Samples = std::function<int(int x, int y, int c)>;

// Scrambles the coordinates by a multiplication that wraps at 32 bits, so the same place gives the
// same sample each time. `limit` keeps palette indices below the palette's size; with 0 the full
// range of the depth is used.
Samples pattern(int depth, int limit = 0)
{
    return [depth, limit](int x, int y, int c) {
        const quint32 mixed = quint32(x * 37 + y * 91 + c * 53) * 2654435761u >> 11;
        return int(mixed % quint32(limit ? limit : 1 << depth));
    };
}

// The rows of one pass, each under another of the five filters in turn.
QByteArray filteredRows(const Layout& layout, int width, int height, const std::function<int(int, int, int)>& at)
{
    // Rounded up to whole bytes: 13 pixels of 1 bit take (13 + 7) / 8 = 2.
    const qsizetype rowBytes = (qsizetype(width) * layout.channels() * layout.depth + 7) / 8;
    // How far back the filters look for the left neighbour: a whole pixel, 6 bytes for 16-bit
    // truecolour, but never under one byte when pixels are smaller than that.
    const int left = std::max(1, layout.channels() * layout.depth / 8);
    // The row above the first counts as zeros, and each pass starts afresh with such a row.
    QByteArray out, previous(rowBytes, '\0');
    for (int y = 0; y < height; ++y) {
        QByteArray row(rowBytes, '\0');
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < layout.channels(); ++c) {
                const int value = at(x, y, c);
                if (layout.depth == 16) {
                    qToBigEndian(quint16(value), row.data() + (qsizetype(x) * layout.channels() + c) * 2);
                } else {
                    const qsizetype bit = (qsizetype(x) * layout.channels() + c) * layout.depth;
                    // Small samples fill a byte from its high end. At depth 2, the second pixel
                    // starts at bit 2 and is shifted left by 8 - 2 - 2 = 4.
                    row[bit / 8] = char(row[bit / 8] | value << (8 - layout.depth - bit % 8));
                }
            }
        }
        // In order: none, left, above, average of both, and Paeth. The number goes out ahead of
        // its row.
        const int filter = y % 5;
        out += char(filter);
        for (qsizetype i = 0; i < rowBytes; ++i) {
            // Left, above and above left, taken from the unfiltered bytes, as a reader will have
            // them restored by then. Beyond the left edge they are 0.
            const int a = i >= left ? uchar(row[i - left]) : 0, b = uchar(previous[i]),
                      c = i >= left ? uchar(previous[i - left]) : 0;
            const int p = a + b - c, pa = qAbs(p - a), pb = qAbs(p - b), pc = qAbs(p - c);
            // Paeth takes the neighbour nearest to a + b - c, and on a tie left before above
            // before above left. With a = 10, b = 20 and c = 15 the estimate is 15, so c is
            // chosen.
            const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            // The difference wraps at 256: 5 less a prediction of 10 is stored as 251, and adding
            // 10 again gives 5.
            out += char(uchar(row[i]) - predicted[filter]);
        }
        previous = row;
    }
    return out;
}

QByteArray compressed(const QByteArray& data)
{
    // `size` goes in as the room for the worst case and comes back as the bytes written, to which
    // the buffer is then cut.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 6);
    out.resize(qsizetype(size));
    return out;
}

// The image data of a `size` picture, pass by pass when interlaced.
QByteArray imageData(QSize size, const Layout& layout, const Samples& samples)
{
    // Where a pass starts in the picture and how far apart its pixels lie.
    struct Pass {
        int x, y, dx, dy;
    };
    // The seven Adam7 passes in the order a reader expects them. A plain picture is a single pass
    // that takes every pixel.
    const QList<Pass> passes = layout.interlaced
        ? QList<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
        : QList<Pass>{{0, 0, 1, 1}};
    QByteArray rows;
    for (const Pass& pass : passes) {
        // Rounded up, so a last partial step counts: 13 columns from 4 in steps of 8 give (13 - 4
        // + 7) / 8 = 2, columns 4 and 12.
        const int width = (size.width() - pass.x + pass.dx - 1) / pass.dx;
        const int height = (size.height() - pass.y + pass.dy - 1) / pass.dy;
        // An empty pass adds no bytes at all. Without this check a pass with rows but no columns
        // would still write its filter bytes and shift everything after them.
        if (width > 0 && height > 0) {
            // Pass coordinates are turned back into picture coordinates, so the interlaced file
            // holds the same picture as the plain one.
            rows += filteredRows(layout, width, height, [&](int x, int y, int c) {
                return samples(pass.x + x * pass.dx, pass.y + y * pass.dy, c);
            });
        }
    }
    // All passes share one compressed stream.
    return compressed(rows);
}

// Thirteen bytes: width, height, depth, colour type, compression and filter methods, both 0, and
// the interlace flag.
QByteArray header(QSize size, const Layout& layout)
{
    return bigEndian32(size.width()) + bigEndian32(size.height()) + char(layout.depth) + char(layout.colourType) + '\0'
        + '\0' + char(layout.interlaced ? 1 : 0);
}

const QByteArray Signature("\x89PNG\r\n\x1a\n", 8);

struct Extras {
    int paletteSize = 0;
    // tRNS as the colour type takes it; empty for none.
    QByteArray transparency;
    // Colour chunks, each its type and data.
    QList<QPair<QByteArray, QByteArray>> colour;
};

// The order of the chunks matters: colour chunks have to come before the palette, transparency
// after the palette, and all of them before the image data.
QByteArray png(QSize size, const Layout& layout, const Samples& samples, const Extras& extras = {})
{
    QByteArray file = Signature;
    appendChunk(file, "IHDR", header(size, layout));
    for (const auto& [type, data] : extras.colour)
        appendChunk(file, type.constData(), data);
    if (extras.paletteSize) {
        QByteArray palette;
        // Reds step by 7 and wrap at 256. As 7 is odd, no two of up to 256 entries share a red, so
        // a wrong index shows as a wrong colour.
        for (int i = 0; i < extras.paletteSize; ++i)
            palette += QByteArray(1, char(i * 7)) + char(255 - i * 3) + char(i * 13);
        appendChunk(file, "PLTE", palette);
    }
    if (!extras.transparency.isEmpty())
        appendChunk(file, "tRNS", extras.transparency);
    const QByteArray data = imageData(size, layout, samples);
    // Split over chunks, as encoders do.
    for (qsizetype at = 0; at < data.size(); at += 97)
        appendChunk(file, "IDAT", data.mid(at, 97));
    appendChunk(file, "IEND", {});
    return file;
}

QImage premultiplied(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The mean difference of a channel over every pixel, alpha included.
double meanPremultipliedDifference(const QImage& a, const QImage& b)
{
    // Premultiplied, a colour counts by how far it is seen: two fully clear pixels are equal
    // whatever colour they carry. Both images must have the same size.
    const QImage p = premultiplied(a), q = premultiplied(b);
    double sum = 0;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const QRgb s = p.pixel(x, y), t = q.pixel(x, y);
            sum += qAbs(qRed(s) - qRed(t)) + qAbs(qGreen(s) - qGreen(t)) + qAbs(qBlue(s) - qBlue(t))
                + qAbs(qAlpha(s) - qAlpha(t));
        }
    }
    return sum / (4.0 * p.width() * p.height());
}

// Gives a null image when the reader fails, so callers that rely on it have to check.
QImage qtRead(const QByteArray& bytes)
{
    QImage image;
    image.loadFromData(bytes, "png");
    return image;
}

// Frame control: region, delay, dispose and blend.
QByteArray frameControl(quint32 sequence, QRect region, quint16 numerator, quint16 denominator, char dispose,
                        char blend)
{
    // 26 bytes: five numbers of four bytes, two of two, and the two single bytes. The sequence
    // number comes first.
    return bigEndian32(sequence) + bigEndian32(region.width()) + bigEndian32(region.height()) + bigEndian32(region.x())
        + bigEndian32(region.y()) + bigEndian16(numerator) + bigEndian16(denominator) + dispose + blend;
}

struct AnimationFrame {
    QRect region;
    QColor colour;
    // The delay is a fraction of a second, here a tenth.
    quint16 numerator = 1, denominator = 10;
    // Dispose 0 leaves the frame standing, 1 clears its region and 2 puts back what was there;
    // blend 0 replaces the pixels and 1 draws over them.
    char dispose = 0, blend = 0;
};

// An RGBA animation of frames of one colour each; the image data is the
// first frame, or a hidden red picture before them.
QByteArray apng(QSize canvas, const QList<AnimationFrame>& frames, quint32 plays, bool hiddenDefault = false,
                int declaredFrames = -1)
{
    const Layout rgba{6, 8, false};
    const auto filled = [](QColor colour) {
        return [colour](int, int, int c) {
            const int channels[] = {colour.red(), colour.green(), colour.blue(), colour.alpha()};
            return channels[c];
        };
    };
    QByteArray file = Signature;
    appendChunk(file, "IHDR", header(canvas, rgba));
    // The count can be made to disagree with the frames that follow, for the tests of broken
    // files; -1 writes the true one.
    appendChunk(file, "acTL", bigEndian32(declaredFrames < 0 ? frames.size() : declaredFrames) + bigEndian32(plays));
    // Frame controls and frame data share one run of numbers. Two frames without a hidden picture
    // give control 0, plain image data, control 1 and data 2.
    quint32 sequence = 0;
    // Image data with no frame control before it is not part of the animation.
    if (hiddenDefault)
        appendChunk(file, "IDAT", imageData(canvas, rgba, filled(Qt::red)));
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const AnimationFrame& f = frames[i];
        appendChunk(file, "fcTL", frameControl(sequence++, f.region, f.numerator, f.denominator, f.dispose, f.blend));
        const QByteArray data = imageData(f.region.size(), rgba, filled(f.colour));
        // Only the first frame can use the plain image data chunk, and only if the hidden picture
        // has not taken it.
        if (i == 0 && !hiddenDefault)
            appendChunk(file, "IDAT", data);
        else
            appendChunk(file, "fdAT", bigEndian32(sequence++) + data);
    }
    appendChunk(file, "IEND", {});
    return file;
}

// A picture of zeros, quick to make at any size; with `frames`, an animation
// of that many whole-canvas frames, the image data its first.
QByteArray zeroPng(QSize size, const Layout& layout, int frames = 0)
{
    // The extra byte is the row's filter number. Zero there means no filter, so a buffer of zeros
    // is already a valid run of rows.
    const qsizetype stride = (qsizetype(size.width()) * layout.channels() * layout.depth + 7) / 8 + 1;
    const QByteArray data = compressed(QByteArray(stride * size.height(), '\0'));
    QByteArray file = Signature;
    appendChunk(file, "IHDR", header(size, layout));
    if (frames)
        appendChunk(file, "acTL", bigEndian32(frames) + bigEndian32(0));
    quint32 sequence = 0;
    // Runs once even for 0 frames, which gives a plain picture without any animation chunks.
    for (int frame = 0; frame < std::max(frames, 1); ++frame) {
        if (frames)
            appendChunk(file, "fcTL", frameControl(sequence++, QRect(QPoint(0, 0), size), 1, 10, 0, 0));
        if (frame == 0)
            appendChunk(file, "IDAT", data);
        else
            appendChunk(file, "fdAT", bigEndian32(sequence++) + data);
    }
    appendChunk(file, "IEND", {});
    return file;
}

} // namespace

class PngTest : public QObject {
    Q_OBJECT
private slots:
    void readsAsQtsReader_data();
    void readsAsQtsReader();
    void shrinksAsASmoothScale_data();
    void shrinksAsASmoothScale();
    void damagedFilesFail_data();
    void damagedFilesFail();
    void framesFollowTheirControls();
    void animationTimes_data();
    void animationTimes();
    void hiddenDefaultImageIsNotShown();
    void brokenAnimationsFail_data();
    void brokenAnimationsFail();
    void memoryStaysWithinThePicture_data();
    void memoryStaysWithinThePicture();
};

void PngTest::readsAsQtsReader_data()
{
    QTest::addColumn<QByteArray>("file");
    // Neither side is a multiple of 8, so rows end within a byte at the small depths and the
    // interlaced passes differ in size.
    const QSize odd(13, 11);
    const auto add = [&](const char* name, const Layout& layout, const Extras& extras = {}) {
        // The palette size limits the samples; for the other colour types it is 0, which means the
        // full range.
        const Samples samples = pattern(layout.depth, extras.paletteSize);
        QTest::newRow(name) << png(odd, layout, samples, extras);
        QTest::addRow("%s, interlaced", name) << png(odd, {layout.colourType, layout.depth, true}, samples, extras);
    };
    for (const int depth : {1, 2, 4, 8, 16})
        add(qPrintable(QStringLiteral("grey %1").arg(depth)), {0, depth, false});
    // A clear grey is given in two bytes whatever the depth.
    add("grey 8, one value clear", {0, 8, false}, {0, bigEndian16(5), {}});
    add("grey 16, one value clear", {0, 16, false}, {0, bigEndian16(300), {}});
    add("truecolour 8", {2, 8, false});
    add("truecolour 16", {2, 16, false});
    add("truecolour 8, one colour clear", {2, 8, false}, {0, bigEndian16(1) + bigEndian16(2) + bigEndian16(3), {}});
    for (const int depth : {1, 2, 4, 8})
        add(qPrintable(QStringLiteral("palette %1").arg(depth)), {3, depth, false}, {1 << depth, {}, {}});
    // Six alphas for sixteen entries: the entries past the sixth count as opaque.
    add("palette 4, translucent entries", {3, 4, false}, {16, QByteArray("\x00\x40\x80\xc0\xff\x10", 6), {}});
    add("grey and alpha 8", {4, 8, false});
    add("grey and alpha 16", {4, 16, false});
    add("truecolour and alpha 8", {6, 8, false});
    add("truecolour and alpha 16", {6, 16, false});
    // White point, red, green and blue, each as x and y times 100000; these are the sRGB ones.
    const QByteArray chromaticities = bigEndian32(31270) + bigEndian32(32900) + bigEndian32(64000) + bigEndian32(33000)
        + bigEndian32(30000) + bigEndian32(60000) + bigEndian32(15000) + bigEndian32(6000);
    add("gamma 1.0", {2, 8, false}, {0, {}, {{"gAMA", bigEndian32(100000)}}});
    // Gamma is stored times 100000 as well, so 45455 is 1 / 2.2.
    add("gamma and chromaticities", {2, 8, false}, {0, {}, {{"gAMA", bigEndian32(45455)}, {"cHRM", chromaticities}}});
    // Where both chunks are present sRGB goes first, so the gamma of 1.0 must have no effect.
    add("sRGB over gamma", {2, 8, false}, {0, {}, {{"sRGB", QByteArray(1, '\0')}, {"gAMA", bigEndian32(100000)}}});
    // Inflates to a thousand times its size: the inflater goes on giving
    // rows long after it has taken the last of its input.
    QTest::newRow("one colour, 16 bits") << png(QSize(300, 200), {6, 16, false},
                                                [](int, int, int c) { return c == 3 ? 65535 : 1000 * (c + 1); });
    QTest::newRow("one pixel, interlaced") << png(QSize(1, 1), {6, 8, true}, pattern(8));
    // Passes 1, 4 and 6 get one pixel each and pass 7 the three of the second row; passes 2, 3 and
    // 5 are empty and must not be waited for.
    QTest::newRow("fewer pixels than passes") << png(QSize(3, 2), {2, 8, true}, pattern(8));
}

void PngTest::readsAsQtsReader()
{
    QFETCH(QByteArray, file);
    // Qt keeps the file's own colour space, while the decoder's result is compared as sRGB, so the
    // expected picture is converted first.
    const QImage expected = inSrgb(qtRead(file));
    QVERIFY(!expected.isNull());
    const QImage ours = decodePicture(file, QStringLiteral("test.png"));
    QCOMPARE(ours.size(), expected.size());
    // A difference of one level leaves room for rounding.
    QVERIFY2(largestDifference(ours, expected) <= 1, qPrintable(QString::number(largestDifference(ours, expected))));
    QCOMPARE(ours.hasAlphaChannel(), expected.hasAlphaChannel());
}

void PngTest::shrinksAsASmoothScale_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("shown");
    const auto gradient = [](int channels) {
        return [channels](int x, int y, int c) {
            const int value = (x * 255 / 600 + y * 255 / 400 * (c + 1)) % 256;
            // Alpha runs from 128 to 255, so no pixel is clear and the colours keep their weight
            // in the comparison.
            return c == channels - 1 && channels == 4 ? 128 + x % 128 : value;
        };
    };
    // About 3.14 source pixels to one shown, so the shrinker has to split pixels between
    // neighbours; the next two rows shrink by exactly 2 and 4.
    QTest::newRow("truecolour") << png(QSize(600, 400), {2, 8, false}, gradient(3)) << QSize(191, 127);
    QTest::newRow("with alpha") << png(QSize(600, 400), {6, 8, false}, gradient(4)) << QSize(300, 200);
    QTest::newRow("16 bits") << png(QSize(600, 400), {6, 16, false}, [](int x, int y, int c) {
        return c == 3 ? 65535 : (x * 65535 / 600 + y * 100 * c) % 65536;
    }) << QSize(150, 100);
    QTest::newRow("one column") << png(QSize(1, 400), {0, 8, false}, gradient(1)) << QSize(1, 37);
}

void PngTest::shrinksAsASmoothScale()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, shown);
    // Here the whole picture is decoded before it is scaled; the decoder is given the shown size
    // and has to reach nearly the same.
    const QImage expected = qtRead(file).scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage ours = openDecoder(file, QStringLiteral("test.png"))->decode(shown);
    QCOMPARE(ours.size(), shown);
    QVERIFY2(meanPremultipliedDifference(ours, expected) < 1.5, qPrintable(QString::number(meanPremultipliedDifference(ours, expected))));
}

void PngTest::damagedFilesFail_data()
{
    QTest::addColumn<QByteArray>("file");
    const QByteArray good = png(QSize(64, 64), {2, 8, false}, pattern(8));
    QTest::newRow("cut in its image data") << good.left(good.size() / 2);
    // 33 bytes are the signature, 8, and the header chunk, 25, so the file ends cleanly but holds
    // no picture.
    QTest::newRow("no image data") << good.left(33);
    QByteArray flipped = good;
    // Byte 20 is the first of the height, after the signature, the chunk's length and type, and
    // the width. The stored checksum no longer fits.
    flipped[20] = char(flipped[20] ^ 1);
    QTest::newRow("header CRC wrong") << flipped;
    QByteArray unknownFilter = Signature;
    appendChunk(unknownFilter, "IHDR", header(QSize(2, 1), {0, 8, false}));
    // One row of two grey pixels under filter 7, where the filters end at 4.
    appendChunk(unknownFilter, "IDAT", compressed(QByteArray("\x07\x01\x02", 3)));
    appendChunk(unknownFilter, "IEND", {});
    QTest::newRow("unknown filter") << unknownFilter;
    QByteArray badDepth = Signature;
    // Truecolour comes in 8 or 16 bits only, so the header alone must be refused.
    appendChunk(badDepth, "IHDR", header(QSize(2, 1), {2, 4, false}));
    QTest::newRow("depth its colour type lacks") << badDepth;
    QByteArray huge = Signature;
    // The rows would take over 10 GB, while the data inflates to 1000 bytes.
    appendChunk(huge, "IHDR", header(QSize(60000, 60000), {2, 8, false}));
    appendChunk(huge, "IDAT", compressed(QByteArray(1000, '\0')));
    QTest::newRow("60000 x 60000 claimed") << huge;
}

void PngTest::damagedFilesFail()
{
    QFETCH(QByteArray, file);
    QVERIFY_THROWS_EXCEPTION(Error, decodePicture(file, QStringLiteral("test.png")));
}

// Each frame is the canvas after it: blended over or put in place, and
// what it covered put back or cleared before the next.
void PngTest::framesFollowTheirControls()
{
    // At half opacity over red this gives about (127, 0, 128), hence the tolerance in the check of
    // frame 1.
    const QColor blue(0, 0, 255, 128);
    const QByteArray file = apng(QSize(8, 8),
                                 {{QRect(0, 0, 8, 8), Qt::red},
                                  {QRect(2, 2, 4, 4), blue, 1, 10, 2, 1},
                                  {QRect(0, 0, 2, 2), Qt::green, 1, 10, 1, 0},
                                  {QRect(7, 7, 1, 1), Qt::transparent}},
                                 0);
    const std::unique_ptr<Decoder> decoder = openDecoder(file, QStringLiteral("test.png"));
    QCOMPARE(decoder->header().frames, 4);
    const std::unique_ptr<FrameDecoder> frames = decoder->frames();
    QList<QImage> shown;
    while (std::optional<Frame> frame = frames->next())
        shown.append(frame->image);
    QCOMPARE(shown.size(), 4);
    const auto at = [&](int frame, int x, int y) { return shown[frame].pixelColor(x, y); };
    QCOMPARE(at(0, 3, 3), QColor(Qt::red));
    QVERIFY(closeTo(at(1, 3, 3), QColor(127, 0, 128), 2));
    QCOMPARE(at(1, 0, 0), QColor(Qt::red));
    // Frame 1 asked for its region to be put back, so the red under it shows again.
    QCOMPARE(at(2, 3, 3), QColor(Qt::red));
    QCOMPARE(at(2, 1, 1), QColor(Qt::green));
    // Frame 2 asked to be cleared, so its corner is transparent by the time frame 3 is shown.
    QCOMPARE(at(3, 1, 1).alpha(), 0);
    // Replaced, not blended: drawn over the red, a clear pixel would have changed nothing.
    QCOMPARE(at(3, 7, 7).alpha(), 0);
    QCOMPARE(at(3, 3, 3), QColor(Qt::red));
}

void PngTest::animationTimes_data()
{
    QTest::addColumn<quint16>("numerator");
    QTest::addColumn<quint16>("denominator");
    QTest::addColumn<quint32>("plays");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("loops");
    // 3/10 of a second is 300 ms. The file counts plays and `loops` counts repeats after the
    // first, so 1 play is 0 and 3 are 2; 0 plays, for ever, become -1.
    QTest::newRow("tenths, for ever") << quint16(3) << quint16(10) << quint32(0) << 300 << -1;
    // A denominator of 0 stands for 100, so 7 gives 70 ms.
    QTest::newRow("no denominator: hundredths") << quint16(7) << quint16(0) << quint32(1) << 70 << 0;
    QTest::newRow("thousandths, three passes") << quint16(45) << quint16(1000) << quint32(3) << 45 << 2;
}

void PngTest::animationTimes()
{
    QFETCH(quint16, numerator);
    QFETCH(quint16, denominator);
    QFETCH(quint32, plays);
    QFETCH(int, delay);
    QFETCH(int, loops);
    const QByteArray file = apng(
        QSize(4, 4),
        {{QRect(0, 0, 4, 4), Qt::red, numerator, denominator}, {QRect(1, 1, 2, 2), Qt::blue, numerator, denominator}},
        plays);
    const std::unique_ptr<Decoder> decoder = openDecoder(file, QStringLiteral("test.png"));
    QCOMPARE(decoder->header().loops, loops);
    QCOMPARE(decoder->frames()->next()->delay, delay);
}

// The image data before the first frame control stands for the animation
// only where it is not read as one.
void PngTest::hiddenDefaultImageIsNotShown()
{
    const QByteArray file = apng(QSize(4, 4), {{QRect(0, 0, 4, 4), Qt::green}}, 0, true);
    const std::unique_ptr<Decoder> decoder = openDecoder(file, QStringLiteral("test.png"));
    QCOMPARE(decoder->header().frames, 1);
    QCOMPARE(decoder->decode(QSize()).pixelColor(2, 2), QColor(Qt::green));
    // Qt's reader knows nothing of the animation and shows the red picture, which proves that it
    // really is in the file.
    QCOMPARE(qtRead(file).pixelColor(2, 2), QColor(Qt::red));
}

void PngTest::brokenAnimationsFail_data()
{
    QTest::addColumn<QByteArray>("file");
    // The region starts at 3 and is 2 wide, so it ends at 5 on a canvas of 4.
    QTest::newRow("frame outside the canvas")
        << apng(QSize(4, 4), {{QRect(0, 0, 4, 4), Qt::red}, {QRect(3, 3, 2, 2), Qt::blue}}, 0);
    QTest::newRow("fewer frames than declared") << apng(QSize(4, 4), {{QRect(0, 0, 4, 4), Qt::red}}, 0, false, 2);
    // The first frame is the plain image data, whose size is the header's, so a smaller region
    // can't fit it.
    QTest::newRow("first frame not the whole canvas") << apng(QSize(4, 4), {{QRect(0, 0, 2, 2), Qt::red}}, 0);
}

void PngTest::brokenAnimationsFail()
{
    QFETCH(QByteArray, file);
    // Opening alone has to fail, before any frame is asked for.
    QVERIFY_THROWS_EXCEPTION(Error, openDecoder(file, QStringLiteral("test.png")));
}

void PngTest::memoryStaysWithinThePicture_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("colourType");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QSize>("shown");
    // An empty size asks for the picture at its own size.
    const QSize full;
    // A row of pixels for each of the rows handed to the shrinker at a time.
    QTest::newRow("4M x 1 grey, shrunk") << QSize(4 << 20, 1) << 0 << 4 << 0 << QSize(3 << 19, 1);
    QTest::newRow("2M x 4 RGBA, shrunk") << QSize(2 << 20, 4) << 6 << 8 << 0 << QSize(3 << 18, 1);
    QTest::newRow("576K x 7 RGB 16, shrunk") << QSize(589824, 7) << 2 << 16 << 0 << QSize(221184, 2);
    // Blocks of rows for the inflating thread.
    QTest::newRow("576K x 7 RGBA 16, whole") << QSize(589833, 7) << 6 << 16 << 0 << full;
    QTest::newRow("2M x 4 RGBA, whole") << QSize(2 << 20, 4) << 6 << 8 << 0 << full;
    // The shrinker's sums of a wide result, and its shares of a tall one.
    QTest::newRow("4M x 3 grey and alpha, shrunk") << QSize(4 << 20, 3) << 4 << 8 << 0 << QSize(3 << 19, 1);
    QTest::newRow("1 x 12M RGB, shrunk") << QSize(1, 12 << 20) << 2 << 8 << 0 << QSize(1, 9 << 19);
    QTest::newRow("1M x 7 RGBA 16, two frames") << QSize(1 << 20, 7) << 6 << 16 << 2 << full;
}

// However the picture is shaped, its decode holds little more than its own
// pixels, or the shown ones with the sums of two rows of them.
void PngTest::memoryStaysWithinThePicture()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's own memory hides the pictures'");
#endif
    QFETCH(QSize, size);
    QFETCH(int, colourType);
    QFETCH(int, depth);
    QFETCH(int, frames);
    QFETCH(QSize, shown);
    // The file is built inside this call, so its large buffers are freed before memory is
    // measured.
    const std::unique_ptr<Decoder> decoder
        = openDecoder(zeroPng(size, {colourType, depth, false}, frames), QStringLiteral("test.png"));
    // What making the file freed is not to count as room for the decode.
    malloc_trim(0);
    // Has to come before the baseline is read; a peak left from making the file would hide that of
    // the decode.
    if (!restartPeakResident())
        QSKIP("the peak of the resident set can't be started again here");
    const qint64 resident = statusBytes("VmRSS");
    if (frames) {
        const std::unique_ptr<FrameDecoder> frameDecoder = decoder->frames();
        // Each frame is dropped before the next is made, so the bound allows for one picture, not
        // for all of them.
        while (frameDecoder->next()) { }
    } else {
        QCOMPARE(decoder->decode(shown).size(), shown.isEmpty() ? size : shown);
    }
    const qint64 peakMb = (statusBytes("VmHWM") - resident) >> 20;
    const qint64 picture = qint64(size.width()) * size.height() * decoder->header().bytesPerPixel;
    // Four bytes for each shown pixel and sixteen for each sum, over at most two rows: 786432 x 1
    // gives 786432 * 20, or 15 MB. For an empty size the two negatives make it 20 bytes, which
    // does not count.
    const qint64 shrunk = qint64(shown.width()) * (shown.height() * 4 + std::min(shown.height(), 2) * 16);
    // A quarter more than the pixels and 16 MB on top, for the allocator and the buffers of fixed
    // size.
    const qint64 boundMb = ((picture + shrunk) * 5 / 4 >> 20) + 16;
    qInfo("%lld MB at the peak, %lld MB allowed", peakMb, boundMb);
    QVERIFY2(peakMb <= boundMb,
             qPrintable(QStringLiteral("%1 MB at the peak, %2 MB allowed").arg(peakMb).arg(boundMb)));
}

QTEST_MAIN(PngTest)
#include "tst_png.moc"
