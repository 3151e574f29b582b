// SPDX-License-Identifier: MIT
// TIFF and WebP as the loader reads them: TIFF's kinds (strips and tiles,
// planes apart, 16 bits, CMYK, palettes) as libtiff's writer makes them,
// turned as their orientation says, a reduced page serving a small shown
// size only; WebP decoded at the shown size as a smooth scale of its whole
// picture, turned as its EXIF says.
#include "bad_pictures.h"
#include "base/error.h"
#include "picture/decoder.h"
#include "picture/picture_loader.h"
#include "testutil.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <tiffio.h>

using namespace picture;
using platform::Error;

namespace {

// Writes a TIFF page by page through libtiff into `path`.
class TiffWriter {
public:
    // The handle belongs to this object from here until the destructor. The "w" mode empties a
    // file already at `path`, so one path can serve one picture after another.
    explicit TiffWriter(const QString& path) : tiff_(TIFFOpen(path.toLocal8Bit().constData(), "w")) { }
    // Closing finishes the file on disk, so its bytes are complete only once the writer is gone.
    // `tiffFile` ends the writer's scope before reading for that reason.
    ~TiffWriter() { TIFFClose(tiff_); }
    // A copy would close the same handle a second time.
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // The defaults describe an upright 8-bit RGB page in LZW strips, so a test sets only what
    // differs. `size` and `sample` have no useful default: both must be set before `write`, and
    // calling an empty `sample` throws.
    struct Page {
        QSize size;
        int samples = 3;
        int bits = 8;
        int photometric = PHOTOMETRIC_RGB;
        int planar = PLANARCONFIG_CONTIG;
        int compression = COMPRESSION_LZW;
        int orientation = ORIENTATION_TOPLEFT;
        int rowsPerStrip = 7;
        // Tiles of this size instead of strips, when set.
        int tile = 0;
        bool reduced = false;
        // Sample `s` of pixel (x, y), as full scale 255 (scaled up for 16
        // bits).
        std::function<int(int x, int y, int s)> sample;
    };

    // Writes one page in the order libtiff needs: tags first, then strips or tiles, then the
    // directory that closes the page. Tags that fix the layout can't be changed once pixel data
    // has been written.
    void write(const Page& page)
    {
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, page.size.width());
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, page.size.height());
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, page.samples);
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, page.planar);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, page.compression);
        TIFFSetField(tiff_, TIFFTAG_ORIENTATION, page.orientation);
        // RGB accounts for three samples, so the fourth has to be declared. Unassociated alpha
        // means that the colours are stored without being multiplied by it. CMYK also has four
        // samples but none to spare, hence the test of `photometric`.
        if (page.samples == 4 && page.photometric == PHOTOMETRIC_RGB) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff_, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (page.photometric == PHOTOMETRIC_SEPARATED)
            TIFFSetField(tiff_, TIFFTAG_INKSET, INKSET_CMYK);
        if (page.reduced)
            TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        // With planes apart, each plane carries one sample of every pixel; otherwise a single
        // plane carries them all. Three samples give 3 planes of 1 sample, or 1 plane of 3.
        const int planes = page.planar == PLANARCONFIG_SEPARATE ? page.samples : 1;
        const int perPixel = page.samples / planes;
        // Makes the bytes of one row of one plane, from column `x0` on. Strips ask for the
        // picture's whole width, tiles for their own width, which may reach past the right edge.
        // The caller keeps `y` within the picture.
        const auto line = [&](int y, int plane, int x0, int width) {
            // A row of 37 RGB pixels takes 37 * 3 * 8 / 8 = 111 bytes, or 222 at 16 bits.
            QByteArray bytes(qsizetype(width) * perPixel * page.bits / 8, '\0');
            for (int x = 0; x < width; ++x) {
                // One of `plane` and `s` is always 0: with planes apart `plane` picks the sample,
                // otherwise `s` does. Their sum is therefore the sample's number in both layouts.
                for (int s = 0; s < perPixel; ++s) {
                    // Tiles past the right edge repeat its last column.
                    const int value = page.sample(std::min(x0 + x, page.size.width() - 1), y, plane + s);
                    // Counts samples, not bytes; the 16-bit branch indexes the buffer as
                    // `uint16_t` to match. Multiplying by 257 repeats the byte in both halves, so
                    // 255 becomes 65535 and 128 becomes 0x8080. The values are in the machine's
                    // own byte order, as libtiff expects them.
                    const qsizetype at = qsizetype(x) * perPixel + s;
                    if (page.bits == 16)
                        reinterpret_cast<uint16_t*>(bytes.data())[at] = uint16_t(value * 257);
                    else
                        bytes[at] = char(value);
                }
            }
            return bytes;
        };
        // TIFF requires tile sides to be multiples of 16.
        if (page.tile) {
            TIFFSetField(tiff_, TIFFTAG_TILEWIDTH, page.tile);
            TIFFSetField(tiff_, TIFFTAG_TILELENGTH, page.tile);
            for (int plane = 0; plane < planes; ++plane) {
                // Tiles are written whole even where they overhang. A 37 x 29 picture in tiles of
                // 16 takes 3 across and 2 down; the last column spans x 32 to 47, of which 37 to
                // 47 are filling.
                for (int ty = 0; ty < page.size.height(); ty += page.tile) {
                    for (int tx = 0; tx < page.size.width(); tx += page.tile) {
                        QByteArray tile;
                        // Rows below the picture repeat its last one, as `line` does for columns,
                        // so that `sample` is never asked for a pixel outside the page.
                        for (int y = ty; y < ty + page.tile; ++y)
                            tile += line(std::min(y, page.size.height() - 1), plane, tx, page.tile);
                        TIFFWriteTile(tiff_, tile.data(), uint32_t(tx), uint32_t(ty), 0, uint16_t(plane));
                    }
                }
            }
        } else {
            TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
            // The plane is the outer loop because each plane has strips of its own, and the rows
            // of a compressed strip must be written in order.
            for (int plane = 0; plane < planes; ++plane) {
                for (int y = 0; y < page.size.height(); ++y) {
                    QByteArray row = line(y, plane, 0, page.size.width());
                    TIFFWriteScanline(tiff_, row.data(), uint32_t(y), uint16_t(plane));
                }
            }
        }
        // Ends this page and leaves the handle with a fresh directory, which is why every call to
        // `write` sets all its tags again.
        TIFFWriteDirectory(tiff_);
    }

private:
    TIFF* tiff_;
};

// A different colour in each quarter, on a gradient.
int quarters(int x, int y, int s, QSize size)
{
    // 0 is top left, 1 top right, 2 bottom left and 3 bottom right. The division needs x and y
    // inside `size`: at width 37, x = 18 gives 36 / 37 = 0 and x = 19 gives 38 / 37 = 1.
    const int quarter = (x * 2 / size.width()) + 2 * (y * 2 / size.height());
    // The fourth number is alpha, read only by pages that have it. The gradient takes 0 to 31 from
    // each sample, alpha included, and the clamp keeps zeros at zero. At (20, 3) of a 37 x 29
    // picture, the top right quarter's 0, 255, 0, 200 becomes 0, 232, 0, 177.
    const int colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 200}, {0, 0, 255, 255}, {255, 255, 0, 100}};
    return std::clamp(colours[quarter][s] - (x + y) % 32, 0, 255);
}

// A file that can't be opened gives empty bytes, not an error; the decoding that follows has to
// notice.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each call overwrites the same file. Results of earlier calls stay valid, since the bytes are
// returned in memory.
QByteArray tiffFile(const QTemporaryDir& folder, const QList<TiffWriter::Page>& pages)
{
    const QString path = folder.filePath(QStringLiteral("test.tif"));
    {
        // The inner scope closes the writer before the file is read back.
        TiffWriter writer(path);
        for (const TiffWriter::Page& page : pages)
            writer.write(page);
    }
    return fileBytes(path);
}

// The lambda holds its own copy of `size`, as it outlives this call. Changing `page.size`
// afterwards does not move the quarters: set a new `sample` as well.
TiffWriter::Page quarteredPage(QSize size)
{
    TiffWriter::Page page;
    page.size = size;
    page.sample = [size](int x, int y, int s) { return quarters(x, y, s, size); };
    return page;
}

// A quality of 100 makes Qt's writer encode losslessly; lower values are lossy. The result of the
// write is not looked at, so without a WebP plugin the bytes come back empty.
QByteArray webp(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

} // namespace

// Qt Test runs the slots in the order declared, and calls a slot ending in `_data` only to fill
// the table of the test it is named after.
class TiffWebpTest : public QObject {
    Q_OBJECT
private slots:
    void tiffKindsReadAsTheirSamples_data();
    void tiffKindsReadAsTheirSamples();
    void tiffShrinksAsASmoothScale();
    void tiffTurnsAsItsOrientationSays_data();
    void tiffTurnsAsItsOrientationSays();
    void reducedPageServesASmallShownSizeOnly();
    void damagedTiffsFail_data();
    void damagedTiffsFail();
    void webpDecodesAtTheShownSize_data();
    void webpDecodesAtTheShownSize();
    void webpTurnsAsItsExifSays();
    void webpClaimingAHugeCanvasFails_data();
    void webpClaimingAHugeCanvasFails();

private:
    // Shared by all the tests and deleted with the object.
    QTemporaryDir folder_;
};

void TiffWebpTest::tiffKindsReadAsTheirSamples_data()
{
    QTest::addColumn<TiffWriter::Page>("page");
    QTest::addColumn<int>("tolerance");
    // Neither side is a multiple of 16, so tiles overhang on the right and at the bottom. 29 rows
    // in strips of 7 leave a last strip of a single row.
    const QSize size(37, 29);
    const TiffWriter::Page rgb = quarteredPage(size);
    QTest::newRow("RGB, LZW strips") << rgb << 0;
    TiffWriter::Page page = rgb;
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    page.rowsPerStrip = 1;
    QTest::newRow("RGB, Deflate, a row a strip") << page << 0;
    page = rgb;
    page.tile = 16;
    QTest::newRow("RGB, tiles") << page << 0;
    page = rgb;
    page.planar = PLANARCONFIG_SEPARATE;
    QTest::newRow("RGB, planes apart") << page << 0;
    // `page` is not reset to `rgb` here: this row adds tiles to the separate planes of the row
    // before.
    page.tile = 16;
    QTest::newRow("RGB, planes apart in tiles") << page << 0;
    page = rgb;
    page.bits = 16;
    QTest::newRow("RGB, 16 bits") << page << 0;
    page = rgb;
    page.samples = 4;
    QTest::newRow("RGBA, unassociated alpha") << page << 1;
    page = rgb;
    // With one sample, only `s` = 0 is asked for, so the grey levels are those of the red channel.
    page.samples = 1;
    page.photometric = PHOTOMETRIC_MINISBLACK;
    QTest::newRow("grey") << page << 0;
    page = rgb;
    page.samples = 4;
    page.photometric = PHOTOMETRIC_SEPARATED;
    // Inks are the complement of the colours: with no black, red is 255 less cyan, and so on. The
    // top left pixel, 255, 0, 0 as RGB, is stored as 0, 255, 255, 0.
    page.sample = [size](int x, int y, int s) { return s == 3 ? 0 : 255 - quarters(x, y, s, size); };
    QTest::newRow("CMYK, no black") << page << 0;
}

// Each pixel as its samples say; the expected picture is made from the
// same samples.
void TiffWebpTest::tiffKindsReadAsTheirSamples()
{
    QFETCH(TiffWriter::Page, page);
    QFETCH(int, tolerance);
    QImage expected(page.size, QImage::Format_ARGB32);
    for (int y = 0; y < page.size.height(); ++y) {
        for (int x = 0; x < page.size.width(); ++x) {
            const bool grey = page.photometric == PHOTOMETRIC_MINISBLACK;
            const int r = quarters(x, y, 0, page.size), g = grey ? r : quarters(x, y, 1, page.size),
                      b = grey ? r : quarters(x, y, 2, page.size);
            expected.setPixel(x, y, qRgba(r, g, b, page.samples == 4 && !page.photometric ? 0 : 255));
            // Only RGBA takes its alpha from the samples. In a CMYK page the fourth sample is
            // black, and the picture is opaque.
            if (page.samples == 4 && page.photometric == PHOTOMETRIC_RGB)
                expected.setPixel(x, y, qRgba(r, g, b, quarters(x, y, 3, page.size)));
        }
    }
    const QImage ours = decodePicture(tiffFile(folder_, {page}), QStringLiteral("test.tif"));
    QCOMPARE(ours.size(), page.size);
    QVERIFY2(largestDifference(ours, expected) <= tolerance,
             qPrintable(QString::number(largestDifference(ours, expected))));
}

// Bands of strips decoded on several threads meet without a seam.
void TiffWebpTest::tiffShrinksAsASmoothScale()
{
    const QSize size(900, 700);
    const QByteArray file = tiffFile(folder_, {quarteredPage(size)});
    // The reference comes from the same decoder at full size, so this checks the shrinking alone;
    // the colours themselves are checked by `tiffKindsReadAsTheirSamples`.
    const QImage whole = decodePicture(file, QStringLiteral("test.tif"));
    const QSize shown(211, 164);
    const QImage ours = openDecoder(file, QStringLiteral("test.tif"))->decode(shown);
    QCOMPARE(ours.size(), shown);
    const QImage expected = whole.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The mean is compared, not the largest difference, so the decoder's scaling need not match
    // Qt's pixel for pixel.
    QVERIFY2(meanDifference(ours, expected) < 1.5, qPrintable(QString::number(meanDifference(ours, expected))));
}

void TiffWebpTest::tiffTurnsAsItsOrientationSays_data()
{
    QTest::addColumn<int>("orientation");
    // Where the stored top-left quarter (red) shows.
    QTest::addColumn<QPoint>("red");
    QTest::newRow("1: as stored") << 1 << QPoint(0, 0);
    QTest::newRow("2: mirrored") << 2 << QPoint(1, 0);
    QTest::newRow("3: half a turn") << 3 << QPoint(1, 1);
    QTest::newRow("4: upside down") << 4 << QPoint(0, 1);
    // Orientations 5 to 8 also swap width and height. Transposing leaves the top left corner in
    // place; 7 mirrors about the other diagonal and sends it to the opposite corner.
    QTest::newRow("5: transposed") << 5 << QPoint(0, 0);
    QTest::newRow("6: a quarter turn") << 6 << QPoint(1, 0);
    QTest::newRow("7: transversed") << 7 << QPoint(1, 1);
    QTest::newRow("8: three quarters") << 8 << QPoint(0, 1);
}

void TiffWebpTest::tiffTurnsAsItsOrientationSays()
{
    QFETCH(int, orientation);
    QFETCH(QPoint, red);
    // The sides differ, so a swap that is missed shows in the size.
    TiffWriter::Page page = quarteredPage(QSize(40, 20));
    page.orientation = orientation;
    const QByteArray file = tiffFile(folder_, {page});
    const std::unique_ptr<Decoder> decoder = openDecoder(file, QStringLiteral("test.tif"));
    const QSize shown = orientation >= 5 ? QSize(20, 40) : QSize(40, 20);
    QCOMPARE(decoder->header().size, shown);
    // An invalid size asks for the whole picture, and half of `shown` goes through the scaled
    // path; both have to be turned.
    for (const QSize at : {QSize(), shown / 2}) {
        const QImage image = decoder->decode(at);
        // The centre of the quarter that should be red. For orientation 6 at 20 x 40, red (1, 0)
        // gives x = 5 + 10 = 15 and y = 10 + 0 = 10, in the top right. The tolerance of 40 leaves
        // room for the gradient, which lowers red by up to 31.
        const QPoint centre(image.width() / 4 + red.x() * image.width() / 2,
                            image.height() / 4 + red.y() * image.height() / 2);
        QVERIFY2(closeTo(image.pixelColor(centre), Qt::red, 40), qPrintable(image.pixelColor(centre).name()));
    }
}

// A page marked reduced, blue all over, stands for the red picture only
// where it covers the shown size.
void TiffWebpTest::reducedPageServesASmallShownSizeOnly()
{
    TiffWriter::Page full = quarteredPage(QSize(400, 300));
    // Each page is one flat colour, so a single pixel tells which of them was decoded.
    full.sample = [](int, int, int s) { return s == 0 ? 255 : 0; };
    TiffWriter::Page reduced = full;
    reduced.size = QSize(100, 75);
    reduced.reduced = true;
    reduced.sample = [](int, int, int s) { return s == 2 ? 255 : 0; };
    const std::unique_ptr<Decoder> decoder
        = openDecoder(tiffFile(folder_, {full, reduced}), QStringLiteral("test.tif"));
    // The reduced page must not be taken for the picture's own size.
    QCOMPARE(decoder->header().size, QSize(400, 300));
    // 80 x 60 fits within the reduced page's 100 x 75, so blue is expected. 200 x 150 would have
    // to be enlarged from it, so that size and the full one must come from the red page.
    const QImage small = decoder->decode(QSize(80, 60));
    QCOMPARE(small.size(), QSize(80, 60));
    QCOMPARE(small.pixelColor(40, 30), QColor(Qt::blue));
    QCOMPARE(decoder->decode(QSize(200, 150)).pixelColor(100, 75), QColor(Qt::red));
    QCOMPARE(decoder->decode(QSize()).pixelColor(100, 75), QColor(Qt::red));
}

void TiffWebpTest::damagedTiffsFail_data()
{
    QTest::addColumn<QByteArray>("file");
    // The directory is written after the strips, so in a file cut to a third the header points
    // past the end. The first 8 bytes are the header alone.
    const QByteArray good = tiffFile(folder_, {quarteredPage(QSize(300, 200))});
    QTest::newRow("cut short") << good.left(good.size() / 3);
    QTest::newRow("header only") << good.left(8);
    // Its header alone, with no strips.
    const QString path = folder_.filePath(QStringLiteral("huge.tif"));
    {
        // One strip of 60000 rows claims 60000 * 60000 * 3 bytes, 10.8 thousand million, in a file
        // that holds no pixels. It must be closed before `fileBytes` reads it.
        TIFF* huge = TIFFOpen(path.toLocal8Bit().constData(), "w");
        TIFFSetField(huge, TIFFTAG_IMAGEWIDTH, 60000);
        TIFFSetField(huge, TIFFTAG_IMAGELENGTH, 60000);
        TIFFSetField(huge, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(huge, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(huge, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(huge, TIFFTAG_ROWSPERSTRIP, 60000);
        TIFFWriteDirectory(huge);
        TIFFClose(huge);
    }
    QTest::newRow("60000 x 60000 claimed") << fileBytes(path);
    // Bands of its strip's rows counted past the largest integer.
    QTest::newRow("1 x 2147483647 claimed, in one strip") << bad_pictures::tiffClaimingSize(1, 0x7fffffff);
}

void TiffWebpTest::damagedTiffsFail()
{
    QFETCH(QByteArray, file);
    // Another type of exception fails the test just as a successful decode does.
    QVERIFY_THROWS_EXCEPTION(Error, decodePicture(file, QStringLiteral("test.tif")));
}

void TiffWebpTest::webpDecodesAtTheShownSize_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("alpha");
    // This format has an alpha byte in each pixel, which the loop below fills in.
    QImage picture = blockPicture(QSize(640, 480)).convertToFormat(QImage::Format_ARGB32);
    QTest::newRow("lossy") << webp(picture, 90) << false;
    QTest::newRow("lossless") << webp(picture, 100) << false;
    // Alpha rises from 0 at the left edge to 639 * 255 / 640 = 254 at the right, and the mask
    // keeps the colours. The two rows above already hold encoded bytes, so changing `picture` does
    // not affect them.
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = (line[x] & 0xffffff) | quint32(x * 255 / picture.width()) << 24;
    }
    QTest::newRow("lossless, alpha") << webp(picture, 100) << true;
}

void TiffWebpTest::webpDecodesAtTheShownSize()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, alpha);
    const std::unique_ptr<Decoder> decoder = openDecoder(file, QStringLiteral("test.webp"));
    const QImage whole = decoder->decode(QSize());
    QCOMPARE(whole.size(), QSize(640, 480));
    // A file without alpha must decode to a format without it, not merely to opaque pixels.
    QCOMPARE(whole.hasAlphaChannel(), alpha);
    const QSize shown(160, 120);
    const QImage reduced = decoder->decode(shown);
    QCOMPARE(reduced.size(), shown);
    const QImage expected = whole.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY2(meanDifference(reduced, expected) < 3, qPrintable(QString::number(meanDifference(reduced, expected))));
}

// The corpus holds a photograph stored turned, with the orientation that
// puts it upright, and the same photograph upright.
void TiffWebpTest::webpTurnsAsItsExifSays()
{
    const QString corpus = corpusFolder();
    if (corpus.isEmpty())
        QSKIP("the picture corpus is not beside the repository");
    const QImage turned
        = loadPicture(corpus + QStringLiteral("/modern/good/webp/pillow_hopper_exif_orientation6.webp"));
    const QImage upright = loadPicture(corpus + QStringLiteral("/good/jpeg/hopper.jpg"));
    QCOMPARE(turned.size(), upright.size());
    // The two files are encoded in different formats, so the limit is loose; a picture left
    // unturned should differ by far more.
    QVERIFY2(meanDifference(turned, upright) < 10, qPrintable(QString::number(meanDifference(turned, upright))));
}

void TiffWebpTest::webpClaimingAHugeCanvasFails_data()
{
    QTest::addColumn<QSize>("canvas");
    // Both widths fit the 24 bits the file has for them. 5259846 x 7 is 36818922 pixels, about 147
    // MB a copy at 4 bytes each, so four copies come to about 589 MB.
    QTest::newRow("60000 squared") << QSize(60000, 60000);
    // Within the pixel budget once, not in each of the copies libwebp and
    // the player hold: a 354-byte file of such a canvas took 940 MB.
    QTest::newRow("5259846 x 7, four times over") << QSize(5259846, 7);
}

// An animation's canvas is allocated as its frame composer is made: the
// header's claim is refused before, as too large.
void TiffWebpTest::webpClaimingAHugeCanvasFails()
{
    QFETCH(QSize, canvas);
    // Holds values below 2^24, lowest byte first: 5259845, the second canvas's width less one, is
    // 0x504245 and gives 45 42 50. The 32-bit sizes of chunks and of the file are made by adding a
    // zero byte.
    const auto littleEndian24 = [](int value) {
        return QByteArray(1, char(value & 0xff)) + char(value >> 8 & 0xff) + char(value >> 16 & 0xff);
    };
    // The stored size leaves out the padding, a single zero byte after content of odd length that
    // RIFF needs to keep chunks on even offsets.
    const auto chunk = [&](const char* name, const QByteArray& content) {
        const QByteArray padding(content.size() % 2, '\0');
        return QByteArray(name, 4) + littleEndian24(int(content.size())) + '\0' + content + padding;
    };
    // One frame of a pixel, at the canvas's corner for 100 ms.
    const QByteArray still = webp(QImage(1, 1, QImage::Format_RGB32), 100);
    // The frame's x, y, width less one and height less one are all 0, then come the duration and a
    // byte of flags: 16 bytes in all. `mid(12)` drops the still's "RIFF", size and "WEBP", leaving
    // the image chunks that a frame embeds.
    const QByteArray frame = littleEndian24(0) + littleEndian24(0) + littleEndian24(0) + littleEndian24(0)
        + littleEndian24(100) + '\0' + still.mid(12);
    // Animation flag, then the canvas's width and height less one.
    const QByteArray body = QByteArray("WEBP")
        + chunk("VP8X", QByteArray("\x02\0\0\0", 4) + littleEndian24(canvas.width() - 1)
                    + littleEndian24(canvas.height() - 1))
        + chunk("ANIM", QByteArray(6, '\0')) + chunk("ANMF", frame);
    // The RIFF size counts everything after itself, "WEBP" included.
    const QByteArray file = QByteArray("RIFF") + littleEndian24(int(body.size())) + '\0' + body;
    // The message is checked as well as the type: a file refused as malformed would also throw
    // `Error`, without showing that the canvas's size was what stopped it.
    try {
        decodePicture(file, QStringLiteral("test.webp"));
        QFAIL("decoded");
    } catch (const Error& failure) {
        QVERIFY2(failure.message().contains(QStringLiteral("too large")), qPrintable(failure.message()));
    }
}

// Supplies `main`. The `.moc` file is included after it because the `Q_OBJECT` class is defined in
// this source file, not in a header.
QTEST_MAIN(TiffWebpTest)
#include "tst_tiff_webp.moc"
