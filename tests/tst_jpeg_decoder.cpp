// SPDX-License-Identifier: MIT
// The JPEG decoder: every corpus JPEG as the image readers gave it, each EXIF
// orientation upright, the scale it reduces to, the markers walked as
// libjpeg walks them, and a decode that stops at its limits.
#include "bad_pictures.h"
#include "base/error.h"
#include "picture/jpeg_cost.h"
#include "picture/jpeg_decoder.h"
#include "testutil.h"

#include <QColorSpace>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>
#include <functional>

using namespace picture;
using platform::Error;

namespace {

QByteArray jpegOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

QByteArray word(int value, bool littleEndian, int length)
{
    QByteArray bytes;
    for (int i = 0; i < length; ++i)
        bytes += char(value >> (8 * (littleEndian ? i : length - 1 - i)) & 0xFF);
    return bytes;
}

// `jpeg` with an EXIF segment whose only entry is `orientation`.
QByteArray withOrientation(const QByteArray& jpeg, int orientation, bool littleEndian)
{
    QByteArray exif = QByteArray("Exif\0\0", 6) + (littleEndian ? "II" : "MM") + word(42, littleEndian, 2)
        + word(8, littleEndian, 4) + word(1, littleEndian, 2);
    exif += word(0x0112, littleEndian, 2) + word(3, littleEndian, 2) + word(1, littleEndian, 4)
        + word(orientation, littleEndian, 2) + QByteArray(2, 0);
    exif += QByteArray(4, 0);
    return jpeg.left(2) + "\xFF\xE1" + word(int(exif.size()) + 2, false, 2) + exif + jpeg.mid(2);
}

// `jpeg` with an EXIF segment whose first directory holds `orientation` and
// whose second holds `thumbnail`, a JPEG, big-endian.
QByteArray withThumbnail(const QByteArray& jpeg, int orientation, const QByteArray& thumbnail)
{
    const auto entry = [](int tag, int type, int value) {
        return word(tag, false, 2) + word(type, false, 2) + word(1, false, 4)
            + (type == 3 ? word(value, false, 2) + QByteArray(2, 0) : word(value, false, 4));
    };
    // The header, the first directory of one entry, the second of two, then
    // the thumbnail.
    const int second = 8 + 2 + 12 + 4, data = second + 2 + 2 * 12 + 4;
    QByteArray tiff = QByteArray("MM") + word(42, false, 2) + word(8, false, 4);
    tiff += word(1, false, 2) + entry(0x0112, 3, orientation) + word(second, false, 4);
    tiff += word(2, false, 2) + entry(0x0201, 4, data) + entry(0x0202, 4, int(thumbnail.size())) + word(0, false, 4);
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff + thumbnail;
    return jpeg.left(2) + "\xFF\xE1" + word(int(exif.size()) + 2, false, 2) + exif + jpeg.mid(2);
}

// Noise, which takes a JPEG about three bytes a pixel: a picture whose
// entropy-coded data takes a tenth of a second and more to decode.
QByteArray slowJpeg(QSize size)
{
    QImage noise(size, QImage::Format_RGB32);
    QRandomGenerator random(29);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        random.fillRange(line, size.width());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "JPEG", 100);
    return bytes;
}

// `jpeg` with `profile` cut into `count` chunks, of which those numbered in
// `written` are written, in that order.
QByteArray withIccProfile(const QByteArray& jpeg, const QByteArray& profile, int count, const QList<int>& written)
{
    QByteArray segments;
    const qsizetype chunk = (profile.size() + count - 1) / count;
    for (const int number : written) {
        const QByteArray data
            = QByteArray("ICC_PROFILE\0", 12) + char(number) + char(count) + profile.mid((number - 1) * chunk, chunk);
        segments += "\xFF\xE2" + word(int(data.size()) + 2, false, 2) + data;
    }
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// Where each stored pixel shows under an EXIF orientation, as EXIF defines
// it by the place of the stored picture's first row and column.
QPoint shownAt(QPoint stored, QSize storedSize, int orientation)
{
    const int x = stored.x(), y = stored.y(), right = storedSize.width() - 1, bottom = storedSize.height() - 1;
    switch (orientation) {
    case 2: return {right - x, y};
    case 3: return {right - x, bottom - y};
    case 4: return {x, bottom - y};
    case 5: return {y, x};
    case 6: return {bottom - y, x};
    case 7: return {bottom - y, right - x};
    case 8: return {y, right - x};
    default: return stored;
    }
}

// The stored picture that shows as `upright` under `orientation`.
QImage storedFor(const QImage& upright, int orientation)
{
    const QSize size = orientation >= 5 && orientation <= 8 ? upright.size().transposed() : upright.size();
    QImage stored(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            stored.setPixel(x, y, upright.pixel(shownAt({x, y}, size, orientation)));
    }
    return stored;
}

// The greatest difference of one channel of one pixel.
int greatestDifference(const QImage& a, const QImage& b)
{
    const QImage p = a.convertToFormat(QImage::Format_RGB32), q = b.convertToFormat(QImage::Format_RGB32);
    int greatest = 0;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const QRgb s = p.pixel(x, y), t = q.pixel(x, y);
            greatest
                = std::max({greatest, qAbs(qRed(s) - qRed(t)), qAbs(qGreen(s) - qGreen(t)), qAbs(qBlue(s) - qBlue(t))});
        }
    }
    return greatest;
}

// The colour at the middle of each quarter.
QList<QColor> quarters(const QImage& image)
{
    QList<QColor> colours;
    for (const auto& [x, y] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}})
        colours.append(image.pixelColor(image.width() * x / 4, image.height() * y / 4));
    return colours;
}

} // namespace

class JpegDecoderTest : public QObject {
    Q_OBJECT
private slots:
    void corpusDecodesAsTheImageReadersDid();
    void iccProfileIsTurnedToSrgb_data();
    void iccProfileIsTurnedToSrgb();
    void everyOrientationShowsUpright_data();
    void everyOrientationShowsUpright();
    void reducesToTheSmallestScaleAtLeastShown_data();
    void reducesToTheSmallestScaleAtLeastShown();
    void walksTheMarkersAsTheDecoderDoes_data();
    void walksTheMarkersAsTheDecoderDoes();
    void keepsNoBytesPastItsEnd();
    void manySegmentsCostTheirLength();
    void thumbnailStandsInForASlowDecode_data();
    void thumbnailStandsInForASlowDecode();
};

// The same libjpeg under the same settings: the same pictures, damaged ones
// and failures included, turned and in sRGB as the readers gave them.
void JpegDecoderTest::corpusDecodesAsTheImageReadersDid()
{
    const QString corpus = corpusFolder();
    if (corpus.isEmpty())
        QSKIP("the picture corpus is not beside the repository");
    const QStringList files = corpusJpegs(corpus);
    QVERIFY(files.size() > 80);
    for (const QString& path : files) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QImage ours;
        try {
            ours = decodeJpeg(file.readAll(), QSize());
        } catch (const Error&) {
        }
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage theirs = inSrgb(reader.read());
        QVERIFY2(ours.isNull() == theirs.isNull(), qPrintable(path));
        if (ours.isNull())
            continue;
        QVERIFY2(ours.size() == theirs.size() && ours.format() == theirs.format(), qPrintable(path));
        QVERIFY2(greatestDifference(ours, theirs) <= 1, qPrintable(path));
    }
}

void JpegDecoderTest::iccProfileIsTurnedToSrgb_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("written");
    QTest::addColumn<bool>("turned");
    QTest::newRow("in one chunk") << 1 << QList<int>{1} << true;
    QTest::newRow("in three chunks") << 3 << QList<int>{1, 2, 3} << true;
    QTest::newRow("in three chunks out of order") << 3 << QList<int>{3, 1, 2} << true;
    QTest::newRow("a chunk missing") << 3 << QList<int>{1, 3} << false;
    QTest::newRow("a chunk twice") << 2 << QList<int>{1, 1, 2} << false;
    QTest::newRow("none") << 1 << QList<int>{} << false;
}

// A colour far outside sRGB's gamut in the file's own space comes out as
// sRGB shows it; a profile that is not whole is not used.
void JpegDecoderTest::iccProfileIsTurnedToSrgb()
{
    QFETCH(int, count);
    QFETCH(QList<int>, written);
    QFETCH(bool, turned);
    const QColorSpace wide(QColorSpace::ProPhotoRgb);
    QImage stored(64, 64, QImage::Format_RGB32);
    stored.fill(qRgb(180, 60, 40));
    QImage expected = stored;
    if (turned) {
        expected.setColorSpace(wide);
        expected.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    const QImage decoded = decodeJpeg(withIccProfile(jpegOf(stored), wide.iccProfile(), count, written), QSize());
    QVERIFY2(closeTo(decoded.pixelColor(32, 32), expected.pixelColor(32, 32), 6),
             qPrintable(decoded.pixelColor(32, 32).name()));
}

void JpegDecoderTest::everyOrientationShowsUpright_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("littleEndian");
    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("%d", orientation) << orientation << false;
    QTest::newRow("6, little-endian") << 6 << true;
    QTest::newRow("7, little-endian") << 7 << true;
    QTest::newRow("out of range, shown as stored") << 9 << false;
}

// Its header, its full decode and a reduced one, all as it shows.
void JpegDecoderTest::everyOrientationShowsUpright()
{
    QFETCH(int, orientation);
    QFETCH(bool, littleEndian);
    const QImage upright = blockPicture({96, 64});
    const std::unique_ptr<Decoder> decoder
        = openJpeg(withOrientation(jpegOf(storedFor(upright, orientation)), orientation, littleEndian));
    QCOMPARE(decoder->header().size, upright.size());
    for (const QSize shown : {QSize(), QSize(24, 16)}) {
        const QImage decoded = decoder->decode(shown);
        QVERIFY(decoded.width() >= shown.width() && decoded.height() >= shown.height());
        QCOMPARE(decoded.width() * upright.height(), decoded.height() * upright.width());
        const QList<QColor> expected = quarters(upright), actual = quarters(decoded);
        for (int i = 0; i < 4; ++i)
            QVERIFY2(closeTo(actual[i], expected[i]), qPrintable(QStringLiteral("quarter %1").arg(i)));
    }
}

void JpegDecoderTest::reducesToTheSmallestScaleAtLeastShown_data()
{
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<int>("eighths");
    QTest::newRow("an eighth") << QSize(6000, 4000) << QSize(637, 425) << 1;
    QTest::newRow("a quarter") << QSize(2600, 1950) << QSize(637, 478) << 2;
    QTest::newRow("a half, not three eighths") << QSize(1920, 1080) << QSize(637, 358) << 4;
    QTest::newRow("whole, not five eighths") << QSize(1000, 750) << QSize(600, 450) << 8;
    QTest::newRow("the tighter side decides") << QSize(800, 100) << QSize(100, 50) << 4;
    QTest::newRow("shown exactly at a half") << QSize(16, 16) << QSize(8, 8) << 4;
    QTest::newRow("a part pixel rounded up does not count") << QSize(17, 17) << QSize(9, 9) << 8;
    QTest::newRow("whole when shown larger") << QSize(100, 100) << QSize(200, 150) << 8;
    QTest::newRow("whole for no shown size") << QSize(100, 100) << QSize() << 8;
}

void JpegDecoderTest::reducesToTheSmallestScaleAtLeastShown()
{
    QFETCH(QSize, stored);
    QFETCH(QSize, shown);
    QFETCH(int, eighths);
    QCOMPARE(jpegEighths(stored, shown), eighths);
}

void JpegDecoderTest::walksTheMarkersAsTheDecoderDoes_data()
{
    using namespace bad_pictures;
    const QByteArray jpeg = progressiveJpeg(64);
    const int scans = int(scansOf(jpeg).size());
    QByteArray filled = jpeg;
    filled.insert(filled.indexOf("\xFF\xDB"), "\xFF\xFF");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("scans");
    QTest::addColumn<qsizetype>("end");
    QTest::newRow("progressive") << jpeg << scans << jpeg.size();
    QTest::newRow("a stray byte after the first segment") << withStrayByte(jpeg) << scans << jpeg.size() + 1;
    const QByteArray repeated = withStrayByte(repeatedScan(jpeg, 300));
    QTest::newRow("300 scans more after a stray byte") << repeated << scans + 300 << repeated.size();
    QTest::newRow("fill bytes before a marker") << filled << scans << filled.size();
    QTest::newRow("zeros after its end") << jpeg + QByteArray(4096, 0) << scans << jpeg.size();
    const QByteArray shortComment = jpeg.left(2) + QByteArray("\xFF\xFE\0\0", 4) + jpeg.mid(2);
    QTest::newRow("a comment too short for its length") << shortComment << scans << shortComment.size();
    QTest::newRow("cut short of its end") << jpeg.chopped(2) << scans << jpeg.size() - 2;
}

void JpegDecoderTest::walksTheMarkersAsTheDecoderDoes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, scans);
    QFETCH(qsizetype, end);
    const JpegCost cost = jpegCost(bytes);
    QCOMPARE(cost.scans, scans);
    QCOMPARE(cost.end, end);
}

// A picture padded far past its end keeps none of the padding: the bytes it
// was opened from are shared with nothing.
void JpegDecoderTest::keepsNoBytesPastItsEnd()
{
    const QByteArray jpeg = jpegOf(blockPicture({64, 48}));
    QByteArray padded = jpeg + QByteArray(1 << 20, 0);
    const std::unique_ptr<Decoder> decoder = openJpeg(padded);
    QVERIFY(padded.isDetached());
    padded.clear();
    QCOMPARE(decoder->decode(QSize()).size(), QSize(64, 48));
}

// Segments are read in place, each once: a million cost what their 4 MB
// cost to read, where keeping each in a list took hours.
void JpegDecoderTest::manySegmentsCostTheirLength()
{
    const QByteArray bytes = bad_pictures::withEmptySegments(bad_pictures::progressiveJpeg(64), 1'000'000);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(decodeJpeg(bytes, QSize()).size(), QSize(64, 64));
    QVERIFY(clock.elapsed() < 2000);
}

void JpegDecoderTest::thumbnailStandsInForASlowDecode_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("thumbnail");
    QTest::addColumn<QSize>("preview");
    const QSize slow(6000, 3000), small(600, 300);
    QTest::newRow("slow") << slow << 1 << QSize(160, 80) << QSize(160, 80);
    QTest::newRow("slow, turned") << slow << 6 << QSize(160, 80) << QSize(80, 160);
    QTest::newRow("slow, a thumbnail of another shape") << slow << 1 << QSize(160, 120) << QSize();
    QTest::newRow("quick") << small << 1 << QSize(160, 80) << QSize();
}

// Where the picture's own decode keeps the window waiting, its EXIF
// thumbnail shows first, turned as it is, and the loader stands it in.
void JpegDecoderTest::thumbnailStandsInForASlowDecode()
{
    QFETCH(QSize, size);
    QFETCH(int, orientation);
    QFETCH(QSize, thumbnail);
    QFETCH(QSize, preview);
    // Stored as the picture is, so that it shows upright as the picture does.
    const QImage upright = blockPicture(orientation >= 5 ? thumbnail.transposed() : thumbnail);
    const QByteArray stored = jpegOf(storedFor(upright, orientation));
    const std::unique_ptr<Decoder> decoder = openJpeg(withThumbnail(slowJpeg(size), orientation, stored));
    const QSize shown = orientation >= 5 ? QSize(300, 600) : QSize(600, 300);
    const QImage previewed = decoder->preview(shown);
    QCOMPARE(previewed.isNull(), preview.isEmpty());
    if (preview.isEmpty())
        return;
    QCOMPARE(previewed.size(), preview);
    const QList<QColor> expected = quarters(upright), actual = quarters(previewed);
    for (int i = 0; i < 4; ++i)
        QVERIFY2(closeTo(actual[i], expected[i]), qPrintable(QStringLiteral("quarter %1").arg(i)));
}

QTEST_MAIN(JpegDecoderTest)
#include "tst_jpeg_decoder.moc"
