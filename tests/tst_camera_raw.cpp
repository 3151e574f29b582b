// SPDX-License-Identifier: MIT
// Camera raw files made here as DNGs: known by their content (a plain TIFF
// is not one), developed upright in their scene's colours at their own and
// at half size, the camera's preview first where it covers the shown size or
// standing in until the developed picture replaces it; a header that lies
// and a file cut short are refused.
#include "base/error.h"
#include "camera_raw.h"
#include "picture/budget.h"
#include "picture/picture_loader.h"
#include "picture/raw_decoder.h"
#include "testutil.h"

#include <QDataStream>
#include <QImageWriter>
#include <QtEndian>
#include <QtTest>

using namespace picture;
using platform::Error;

namespace {

const QSize SceneSize(400, 300);

// The preview a camera makes of the block scene: the same blocks, darker,
// so that it tells itself apart from the developed picture.
QImage darkerBlocks(QSize size)
{
    QImage image = blockPicture(size);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, image.pixelColor(x, y).darker(150));
    }
    return image;
}

// How a scene upright must be stored for an orientation to turn it upright.
QImage stored(const QImage& upright, int orientation)
{
    const int turn = orientation == 3 ? 180 : orientation == 6 ? -90 : orientation == 8 ? 90 : 0;
    return upright.transformed(QTransform().rotate(turn));
}

// A DNG of the block scene, upright once turned, with its darker preview
// of `previewSize` (none when empty).
QByteArray blockDng(int orientation, QSize previewSize = {})
{
    const QSize upright = orientation >= 5 ? SceneSize.transposed() : SceneSize;
    camera_raw::Dng dng{stored(blockPicture(upright), orientation), orientation, {}, {}};
    if (!previewSize.isEmpty())
        dng.preview = stored(darkerBlocks(orientation >= 5 ? previewSize.transposed() : previewSize), orientation);
    return camera_raw::bytes(dng);
}

// The DNG with its strip's length left out and its offset four bytes from
// the end, as though the rest of its sensor data were cut off. libtiff
// writes it in the machine's order, little-endian here.
QByteArray withoutSensorData(QByteArray dng)
{
    QDataStream in(dng);
    in.setByteOrder(QDataStream::LittleEndian);
    quint16 order = 0, magic = 0, entries = 0;
    quint32 directory = 0;
    in >> order >> magic >> directory;
    if (order != 0x4949 || !in.device()->seek(directory))
        return {};
    in >> entries;
    QList<std::pair<qsizetype, quint32>> values;
    for (int i = 0; i < entries; ++i) {
        const qsizetype entry = directory + 2 + 12 * i;
        quint16 tag = 0;
        in.device()->seek(entry);
        in >> tag;
        if (tag == TIFFTAG_STRIPOFFSETS)
            values.append({entry + 8, quint32(dng.size() - 4)});
        else if (tag == TIFFTAG_STRIPBYTECOUNTS)
            values.append({entry + 8, 0});
    }
    for (const auto& [at, value] : values) {
        QByteArray bytes(4, '\0');
        qToLittleEndian(value, bytes.data());
        dng.replace(at, 4, bytes);
    }
    return dng;
}

QSize uprightSize(int orientation)
{
    return orientation >= 5 ? SceneSize.transposed() : SceneSize;
}

// The colours at the quarters' centres, against the blocks' own (or the
// darker preview's) within what a scaled drawing does to them.
bool showsBlocksIn(const QImage& image, bool darker)
{
    const int w = image.width(), h = image.height();
    const QList<std::pair<QPoint, QColor>> quarters{
        {{w / 4, h / 4}, Qt::red}, {{3 * w / 4, h / 4}, Qt::green}, {{w / 4, 3 * h / 4}, Qt::blue},
        {{3 * w / 4, 3 * h / 4}, Qt::yellow}};
    for (const auto& [at, colour] : quarters) {
        if (!closeTo(image.pixelColor(at), darker ? colour.darker(150) : colour, 12))
            return false;
    }
    return true;
}

QString written(const QTemporaryDir& folder, const QByteArray& bytes)
{
    const QString path = folder.filePath(QStringLiteral("picture.dng"));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path : QString();
}

} // namespace

class CameraRawTest : public QObject {
    Q_OBJECT
private slots:
    void knownByContent_data();
    void knownByContent();
    void developsUpright_data();
    void developsUpright();
    void previewServesOrStandsIn_data();
    void previewServesOrStandsIn();
    void refusesWhatItCannotDevelop_data();
    void refusesWhatItCannotDevelop();
    void halfSizeWhereWholeIsOverTheBudget();
    void headerlessKnownBySize();
};

void CameraRawTest::knownByContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("raw");
    QByteArray plainTiff;
    QBuffer buffer(&plainTiff);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "tiff").write(blockPicture({16, 12}));
    QTest::newRow("a DNG") << blockDng(1) << true;
    QTest::newRow("a DNG with its preview first") << blockDng(1, {200, 150}) << true;
    QTest::newRow("a plain TIFF") << plainTiff << false;
    QTest::newRow("a JPEG") << QByteArray("\xFF\xD8\xFF\xE0", 4) << false;
    QTest::newRow("CR2") << QByteArray("II*\0\x10\0\0\0CR\x02\0", 12) << true;
    QTest::newRow("CR3") << QByteArray("\0\0\0\x18" "ftypcrx ", 12) << true;
    QTest::newRow("RAF") << QByteArray("FUJIFILMCCD-RAW 0201") << true;
    QTest::newRow("ORF") << QByteArray("IIRO\x08\0\0\0", 8) << true;
    QTest::newRow("RW2") << QByteArray("IIU\0\x08\0\0\0", 8) << true;
    QTest::newRow("a TIFF header and nothing more") << QByteArray("II*\0\xFF\xFF\xFF\x7F", 8) << false;
}

void CameraRawTest::knownByContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, raw);
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(isCameraRaw(*Content::inMemory(bytes, QStringLiteral("picture"))), raw);
}

void CameraRawTest::developsUpright_data()
{
    QTest::addColumn<int>("orientation");
    for (const int orientation : {1, 3, 6, 8})
        QTest::addRow("orientation %d", orientation) << orientation;
}

// At its own size, and at half size each way for a picture shown at half.
void CameraRawTest::developsUpright()
{
    QFETCH(int, orientation);
    const std::unique_ptr<Decoder> decoder = openDecoder(blockDng(orientation), QStringLiteral("picture.dng"));
    const QSize own = uprightSize(orientation);
    QCOMPARE(decoder->header().size, own);
    const QImage full = decoder->decode(QSize());
    QCOMPARE(full.size(), own);
    QVERIFY(showsBlocksIn(full, false));
    const QImage half = decoder->decode(own / 2);
    QCOMPARE(half.size(), own / 2);
    QVERIFY(showsBlocksIn(half, false));
}

void CameraRawTest::previewServesOrStandsIn_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<bool>("serves");
    for (const int orientation : {1, 6}) {
        const QSize quarter = uprightSize(orientation) / 4;
        QTest::addRow("orientation %d, shown smaller than the preview", orientation) << orientation << quarter << true;
        QTest::addRow("orientation %d, shown larger than the preview", orientation)
            << orientation << quarter * 3 << false;
    }
}

// The preview (200 × 150, turned as the raw is) is what shows first; the
// developed picture replaces it where it is smaller than the picture shows,
// and is the picture at its own size either way.
void CameraRawTest::previewServesOrStandsIn()
{
    QFETCH(int, orientation);
    QFETCH(QSize, shown);
    QFETCH(bool, serves);
    QTemporaryDir folder;
    const QString path = written(folder, blockDng(orientation, {200, 150}));
    PictureLoader loader;
    const Picture picture = loader.load(path, [&](QSize) { return shown; });
    QCOMPARE(picture.size(), uprightSize(orientation));
    const double scale = double(shown.width()) / picture.size().width();
    QVERIFY(showsBlocksIn(picture.sourceFor(scale, scale), true));
    const PictureLoader::Refit refit = loader.refit([&](QSize) { return shown; });
    QCOMPARE(bool(refit.exact), !serves);
    if (!serves) {
        const std::optional<Picture> exact = loader.refine(refit.picture, refit.exact());
        QVERIFY(exact);
        QCOMPARE(exact->sourceFor(scale, scale).size(), shown);
        QVERIFY(showsBlocksIn(exact->sourceFor(scale, scale), false));
    }
    QVERIFY(showsBlocksIn(picture.image(), false));
}

void CameraRawTest::refusesWhatItCannotDevelop_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QByteArray whole = blockDng(1);
    // Its data could not hold a sensor of that size.
    QTest::newRow("a header claiming 60000 squared")
        << camera_raw::bytes({blockPicture({64, 48}), 1, {}, {60000, 60000}})
        << QStringLiteral("without its sensor data");
    QTest::newRow("cut in half") << whole.left(whole.size() / 2) << QString();
    QTest::newRow("cut after its header") << whole.left(64) << QString();
    QTest::newRow("no length of its data, and none left of it")
        << withoutSensorData(whole) << QStringLiteral("without its sensor data");
}

void CameraRawTest::refusesWhatItCannotDevelop()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    try {
        decodePicture(bytes, QStringLiteral("picture.dng"));
        QFAIL("developed");
    } catch (const Error& failure) {
        QVERIFY2(failure.message().contains(reason), qPrintable(failure.message()));
    }
}

// 6400 x 4400 develops in 56 MB of sensor data and 225 MB of picture, over
// the budget; at half size it is within it, and that is its own size. Its
// data holds enough for the sensor it claims, so it is opened, and nothing
// is developed.
void CameraRawTest::halfSizeWhereWholeIsOverTheBudget()
{
    const QByteArray bytes = camera_raw::bytes({blockPicture({640, 440}), 1, {}, {6400, 4400}});
    const std::unique_ptr<Decoder> decoder = openDecoder(bytes, QStringLiteral("picture.dng"));
    QCOMPARE(decoder->header().size, QSize(3200, 2200));
    QVERIFY(decoder->decodingBytes(QSize()) <= pictureByteLimit);
    QCOMPARE(decoder->decodingBytes(QSize()), decoder->decodingBytes(QSize(320, 220)));
}

// 786432 bytes is the size of one camera's raw, 1024 x 768 at a byte a
// sample, which has no header; a byte more is no camera's.
void CameraRawTest::headerlessKnownBySize()
{
    QByteArray samples(786432, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = char(i % 1024 / 4);
    const QImage developed = decodePicture(samples, QStringLiteral("picture.raw"));
    QCOMPARE(developed.size(), QSize(1024, 768));
    QVERIFY_THROWS_EXCEPTION(Error, decodePicture(samples + 'x', QStringLiteral("picture.raw")));
}

QTEST_MAIN(CameraRawTest)
#include "tst_camera_raw.moc"
