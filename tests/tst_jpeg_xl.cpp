// SPDX-License-Identifier: MIT
// JPEG XL pictures made here with cjxl from pictures of known colours: each
// reads upright, in sRGB and with its alpha, whatever its bit depth, colour
// profile and way of coding; an animation gives its frames in turn; a header
// that lies and a file cut short are refused.
#include "bad_pictures.h"
#include "base/error.h"
#include "picture/picture_loader.h"
#include "testutil.h"

#include <QColorSpace>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace picture;
using platform::Error;

namespace {

// Quarters of red, green, blue and a fourth colour, with an alpha channel
// where the fourth is not opaque.
QImage quarters(QSize size, QColor fourth = Qt::yellow)
{
    // An opaque fourth colour gives RGB32, which has no alpha channel, so a PNG saved from it has
    // none either. Only ARGB32 can carry the alpha of a see-through one.
    QImage image
        = blockPicture(size).convertToFormat(fourth.alpha() < 255 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Paints over the bottom right quarter alone: in a 64 by 48 picture, from x 32 and y 24 on.
    for (int y = size.height() / 2; y < size.height(); ++y) {
        for (int x = size.width() / 2; x < size.width(); ++x)
            image.setPixelColor(x, y, fourth);
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The 95 sets how much a JPEG loses; a PNG keeps its pixels whatever the number.
    image.save(&buffer, format, 95);
    return bytes;
}

// Portable float map: three floats a pixel, rows from the bottom.
QByteArray floatMap(const QImage& image)
{
    // The negative scale in the header says that the floats are little-endian. They are appended
    // below as they lie in memory, which is that order on a little-endian machine.
    QByteArray bytes = QStringLiteral("PF\n%1 %2\n-1.0\n").arg(image.width()).arg(image.height()).toLatin1();
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            for (const float channel : {colour.redF(), colour.greenF(), colour.blueF()})
                bytes.append(reinterpret_cast<const char*>(&channel), sizeof channel);
        }
    }
    return bytes;
}

// A JPEG whose EXIF says how to turn it: a TIFF of one entry after SOI.
QByteArray withOrientation(const QByteArray& jpeg, int orientation)
{
    // After the six bytes of the Exif header comes a big-endian TIFF: MM, 42, the directory's
    // offset 8, its count of 1, then the entry with tag 0x0112 for orientation, type 3 for a
    // 16-bit number, count 1 and four bytes of value. Four zero bytes say that no directory
    // follows. The value fills bytes 24 to 27 from the left, so the low byte of the number is byte
    // 25.
    QByteArray exif("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0", 32);
    exif[25] = char(orientation);
    QByteArray segment("\xFF\xE1", 2);
    // The length counts its own two bytes but not the marker: 32 + 2 = 34, written high byte first
    // as 00 22.
    segment += char((exif.size() + 2) >> 8);
    segment += char((exif.size() + 2) & 0xFF);
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

// `picture` as a file named `input`, encoded by cjxl with `arguments`.
QByteArray jpegXl(const QString& input, const QByteArray& picture, const QStringList& arguments)
{
    // The folder and both files in it are removed on return, so the result is read whole into
    // memory before that.
    QTemporaryDir folder;
    QFile source(folder.filePath(input));
    // A failure here or below gives an empty array rather than an error; the tests that read
    // pictures verify that it is not empty before they decode it.
    if (!source.open(QIODevice::WriteOnly) || source.write(picture) != picture.size())
        return {};
    // Closed first, so that the buffered bytes are in the file when cjxl opens it.
    source.close();
    const QString output = folder.filePath(QStringLiteral("picture.jxl"));
    QProcess cjxl;
    cjxl.start(QStringLiteral("cjxl"), QStringList{source.fileName(), output, QStringLiteral("--quiet")} + arguments);
    if (!cjxl.waitForFinished(60000) || cjxl.exitCode() != 0)
        return {};
    QFile result(output);
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

// Asks for no shown size, and the caller compares the result with the picture's full size. An
// Error thrown by either call passes on to the test.
QImage decoded(const QByteArray& bytes)
{
    return openDecoder(bytes, QStringLiteral("picture.jxl"))->decode(QSize());
}

// Each quarter's centre as `expected` has it, colour and alpha.
bool sameQuarters(const QImage& actual, const QImage& expected, int tolerance)
{
    // Checked first, since the centres are worked out from the size of one image and then read
    // from both.
    if (actual.size() != expected.size())
        return false;
    for (const QPoint centre : {QPoint(1, 1), QPoint(3, 1), QPoint(1, 3), QPoint(3, 3)}) {
        const int x = centre.x() * actual.width() / 4, y = centre.y() * actual.height() / 4;
        const QColor a = actual.pixelColor(x, y), e = expected.pixelColor(x, y);
        // Alpha may differ by 2 whatever the tolerance. Colour counts only where something shows:
        // a wholly transparent quarter has none to compare.
        if (qAbs(a.alpha() - e.alpha()) > 2 || (e.alpha() > 0 && !closeTo(a, e, tolerance)))
            return false;
    }
    return true;
}

// Searches the PATH, as QProcess does for a bare name, so the tests can skip where cjxl is not
// installed.
bool haveEncoder()
{
    return !QStandardPaths::findExecutable(QStringLiteral("cjxl")).isEmpty();
}

} // namespace

// Qt Test calls a slot ending in _data first, then the slot it is named after once for each row
// added.
class JpegXlTest : public QObject {
    Q_OBJECT
private slots:
    void readsUprightInSrgb_data();
    void readsUprightInSrgb();
    void animationGivesItsFrames();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
};

// Only Qt's own writers run here; cjxl runs in the test itself, so the rows can be made where it
// is not installed. The tolerance follows the coding: 2 for lossless, 4 where premultiplying or a
// change of colour space adds rounding, and 24 for lossy coding or a JPEG source.
void JpegXlTest::readsUprightInSrgb_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<int>("tolerance");
    const QSize size(64, 48);
    const QImage opaque = quarters(size);
    const QImage seeThrough = quarters(size, QColor(255, 255, 0, 0));
    const QImage halfSeen = quarters(size, QColor(255, 0, 255, 128));
    QImage wide = opaque;
    wide.convertToColorSpace(QColorSpace::DisplayP3);
    // Four 16-bit channels make Qt write a PNG of 16 bits a channel, while the row still expects
    // the 8-bit picture.
    QImage deep = opaque.convertToFormat(QImage::Format_RGBX64);
    // -d is the distance cjxl may stray from the original: 0 keeps each pixel, 1 is lossy.
    const QStringList lossless{QStringLiteral("-d"), QStringLiteral("0")};
    const QStringList lossy{QStringLiteral("-d"), QStringLiteral("1")};
    const QString png = QStringLiteral("in.png");
    QTest::newRow("8 bits, lossy") << png << encoded(opaque, "png") << lossy << opaque << 24;
    QTest::newRow("8 bits, lossless") << png << encoded(opaque, "png") << lossless << opaque << 2;
    QTest::newRow("16 bits, lossless") << png << encoded(deep, "png") << lossless << opaque << 2;
    QTest::newRow("32-bit float, lossless")
        << QStringLiteral("in.pfm") << floatMap(opaque) << lossless << opaque << 2;
    QTest::newRow("alpha, lossless") << png << encoded(seeThrough, "png") << lossless << seeThrough << 2;
    QTest::newRow("alpha, lossy") << png << encoded(seeThrough, "png") << lossy << seeThrough << 24;
    // A colour multiplied by an alpha of 128 out of 255 keeps about half its steps, so dividing
    // back can land a little further off than in the other lossless rows.
    QTest::newRow("premultiplied alpha") << png << encoded(halfSeen, "png")
                                         << (lossless + QStringList{QStringLiteral("--premultiply=1")}) << halfSeen
                                         << 4;
    QTest::newRow("Display P3, lossless: converted here") << png << encoded(wide, "png") << lossless << opaque << 4;
    QTest::newRow("Display P3, lossy: converted by libjxl") << png << encoded(wide, "png") << lossy << opaque << 24;
    // Each picture is stored turned against what its orientation asks for. Orientation 6 asks for
    // a quarter turn clockwise, so the picture is stored turned by -90, as 48 by 64, and must come
    // out as 64 by 48 again.
    for (const auto& [orientation, turn] : {std::pair{1, 0}, {3, 180}, {6, -90}, {8, 90}}) {
        const QByteArray stored = encoded(opaque.transformed(QTransform().rotate(turn)), "jpeg");
        QTest::addRow("orientation %d, from a JPEG", orientation)
            << QStringLiteral("in.jpg") << withOrientation(stored, orientation) << QStringList() << opaque << 24;
    }
}

void JpegXlTest::readsUprightInSrgb()
{
    if (!haveEncoder())
        QSKIP("cjxl is not installed");
    QFETCH(QString, input);
    QFETCH(QByteArray, picture);
    QFETCH(QStringList, arguments);
    QFETCH(QImage, expected);
    QFETCH(int, tolerance);
    const QByteArray jxl = jpegXl(input, picture, arguments);
    QVERIFY(!jxl.isEmpty());
    const QImage image = decoded(jxl);
    QCOMPARE(image.size(), expected.size());
    // The point (48, 36) is the centre of the bottom right quarter of 64 by 48, the one that holds
    // the fourth colour.
    const bool seeThrough = expected.pixelColor(48, 36).alpha() < 255;
    QCOMPARE(image.hasAlphaChannel(), seeThrough);
    QVERIFY(sameQuarters(image, expected, tolerance));
}

// From a GIF of three frames that plays twice more: its frames as they
// show, with their delays, over again for each pass.
void JpegXlTest::animationGivesItsFrames()
{
    if (!haveEncoder())
        QSKIP("cjxl is not installed");
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    const QByteArray jxl = jpegXl(QStringLiteral("in.gif"), animatedGif({16, 12}, colours, 30, 2), {});
    QVERIFY(!jxl.isEmpty());
    const std::unique_ptr<Decoder> decoder = openDecoder(jxl, QStringLiteral("animation.jxl"));
    QCOMPARE(decoder->header().frames, 3);
    QCOMPARE(decoder->header().size, QSize(16, 12));
    // Each call of frames() must start again at the first frame, which the second pass shows;
    // after the third frame next() must give nothing.
    for (int pass = 0; pass < 2; ++pass) {
        const std::unique_ptr<FrameDecoder> frames = decoder->frames();
        for (const QColor& colour : colours) {
            const std::optional<Frame> frame = frames->next();
            QVERIFY(frame);
            // GIF counts delays in hundredths of a second, so the 30 given to animatedGif comes
            // out as 300 milliseconds.
            QCOMPARE(frame->delay, 300);
            QVERIFY(closeTo(frame->image.pixelColor(8, 6), colour, 2));
        }
        QVERIFY(!frames->next());
    }
}

void JpegXlTest::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a header claiming 60000 squared") << bad_pictures::jpegXlClaimingSide(60000);
    // The row above is made without cjxl, so the test still has something to refuse where the
    // encoder is not installed.
    if (haveEncoder()) {
        const QByteArray whole = jpegXl(QStringLiteral("in.png"), encoded(quarters({256, 192}), "png"), {});
        QTest::newRow("cut after its header") << whole.left(40);
        QTest::newRow("cut in half") << whole.left(whole.size() / 2);
    }
}

// Refused with an error as any broken picture is, never a partial picture.
void JpegXlTest::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    // The macro wants this very type: a decode that returns a picture fails the test, and so does
    // an exception that is not an Error.
    QVERIFY_THROWS_EXCEPTION(Error, decodePicture(bytes, QStringLiteral("picture.jxl")));
}

QTEST_MAIN(JpegXlTest)
#include "tst_jpeg_xl.moc"
