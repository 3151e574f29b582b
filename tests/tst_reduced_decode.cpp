// SPDX-License-Identifier: MIT
// The loader's reduced reading: the picture decoded at the size it is shown
// at, its full decode put off until it is needed, and both the same picture
// as a plain full decode gives; stepping through large pictures holds none of
// them whole.
#include "base/error.h"
#include "isobmff_pictures.h"
#include "picture/picture_loader.h"
#include "testutil.h"
#include "viewer_fixture.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtTest>

using namespace picture;
using platform::Error;

namespace {

QSize half(QSize own)
{
    return (own / 2).expandedTo(QSize(1, 1));
}

} // namespace

class ReducedDecodeTest : public QObject {
    Q_OBJECT
private slots:
    void corpusJpegsReadReducedAsInFull();
    void ownDecodersReadReducedAsInFull_data();
    void ownDecodersReadReducedAsInFull();
    void steppingThroughLargePicturesHoldsNoWholePicture_data();
    void steppingThroughLargePicturesHoldsNoWholePicture();
    void aLargeFileIsReadAgainForItsFullPicture_data();
    void aLargeFileIsReadAgainForItsFullPicture();
};

void ReducedDecodeTest::corpusJpegsReadReducedAsInFull()
{
    const QString corpus = corpusFolder();
    if (corpus.isEmpty())
        QSKIP("the picture corpus is not beside the repository");
    const QStringList files = corpusJpegs(corpus);
    QVERIFY(files.size() > 80);
    for (const QString& path : files) {
        QImage full;
        try {
            full = loadPicture(path);
        } catch (const Error&) {
        }
        PictureLoader loader;
        Picture picture;
        try {
            picture = loader.load(path, half);
        } catch (const Error&) {
        }
        QVERIFY2(picture.isNull() == full.isNull(), qPrintable(path));
        if (full.isNull())
            continue;
        QCOMPARE(picture.size(), full.size());
        const QSize shown = half(full.size());
        if (shown.width() < full.width() && shown.height() < full.height()) {
            // Turned and coloured as the full picture is; broken files may
            // differ where their damage decodes differently at another scale.
            const QImage reduced = picture.sourceFor(double(shown.width()) / full.width(),
                                                     double(shown.height()) / full.height());
            QVERIFY2(reduced.size() == shown, qPrintable(path));
            const QImage scaled = full.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (path.startsWith(corpus + QStringLiteral("/good/")))
                QVERIFY2(meanDifference(reduced, scaled) < 8, qPrintable(path));
        }
        QVERIFY2(picture.image() == full, qPrintable(path));
    }
}

void ReducedDecodeTest::ownDecodersReadReducedAsInFull_data()
{
    using namespace isobmff_pictures;
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    const QImage blocks = blockPicture(QSize(900, 600));
    const auto written = [&](const char* format, int quality) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        writer.setQuality(quality);
        writer.write(blocks);
        return bytes;
    };
    QTest::newRow("png") << "picture.png" << written("png", -1);
    QTest::newRow("tiff") << "picture.tif" << written("tiff", -1);
    QTest::newRow("webp") << "picture.webp" << written("webp", 100);
    QTest::newRow("heic") << "picture.heic" << heic(blocks);
    QTest::newRow("avif at 10 bits") << "picture.avif" << avif(blocks, {"--depth", "10"});
    // Tiles of 256 x 256 whose last row and column the canvas crops.
    QList<Coded> tiles;
    for (int i = 0; i < 12; ++i)
        tiles.append(codedOf(heic(blocks.copy(i % 4 * 256, i / 4 * 256, 256, 256))));
    QTest::newRow("heic grid") << "grid.heic" << gridFile(tiles, 3, 4, {256, 256}, {900, 600});
    QTest::newRow("avif grid at 12 bits") << "grid.avif" << avif(blocks, {"--grid", "3x2", "--depth", "12"});
}

// Shrunk as its rows or tiles come, a picture is the same as its whole
// picture scaled smoothly.
void ReducedDecodeTest::ownDecodersReadReducedAsInFull()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    QVERIFY(!file.isEmpty());
    Sandbox sandbox;
    const QString path = sandbox.write(name, file);
    const QImage full = loadPicture(path);
    PictureLoader loader;
    const Picture picture = loader.load(path, half);
    QCOMPARE(picture.size(), QSize(900, 600));
    const QImage reduced = picture.sourceFor(0.5, 0.5);
    QCOMPARE(reduced.size(), QSize(450, 300));
    QVERIFY(showsBlocks(reduced));
    const QImage scaled = full.scaled(reduced.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY2(meanDifference(reduced, scaled) < 2, qPrintable(QString::number(meanDifference(reduced, scaled))));
    QVERIFY(picture.image() == full);
}

void ReducedDecodeTest::steppingThroughLargePicturesHoldsNoWholePicture_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("compression");
    QTest::addColumn<qint64>("limitMb");
    QTest::newRow("png") << QByteArray("png") << -1 << qint64(128);
    // LZW, as its content stored plain would be 192 MB. Its strips of a few
    // hundred rows are decoded on several threads at once: held whole,
    // decoded and packed, they took the peak to 71 MB on six threads.
    QTest::newRow("tiff") << QByteArray("tiff") << 1 << qint64(56);
}

// Each of the ten 8000 x 8000 pictures takes 256 MB whole: read ahead and
// shown fitted, only its shown pixels are ever held.
void ReducedDecodeTest::steppingThroughLargePicturesHoldsNoWholePicture()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's own memory hides the pictures'");
#endif
    QFETCH(QByteArray, format);
    QFETCH(int, compression);
    QFETCH(qint64, limitMb);
    Sandbox sandbox;
    const QString suffix = QStringLiteral(".") + QString::fromLatin1(format);
    QStringList names;
    {
        QImageWriter writer(sandbox.file(QStringLiteral("0") + suffix), format);
        writer.setCompression(compression);
        QVERIFY(writer.write(blockPicture(QSize(8000, 8000))));
    }
    names.append(QStringLiteral("0") + suffix);
    for (int i = 1; i < 10; ++i) {
        names.append(QString::number(i) + suffix);
        QVERIFY(QFile::copy(sandbox.file(names[0]), sandbox.file(names[i])));
    }
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), names);
    QVERIFY(restartPeakResident());
    const qint64 base = statusBytes("VmRSS");
    window->List1->setListIndex(0);
    for (int i = 1; i < names.size(); ++i) {
        window->module.preloads().waitForReads();
        window->module.FileStep = 1;
        window->module.View_Scroll();
    }
    window->module.preloads().waitForReads();
    QCOMPARE(window->List1->listIndex(), names.size() - 1);
    const qint64 grownMb = (statusBytes("VmHWM") - base) >> 20;
    qInfo("ten pictures stepped through: the peak grew by %lld MB", grownMb);
    QVERIFY2(grownMb < limitMb, qPrintable(QStringLiteral("%1 MB").arg(grownMb)));
}

void ReducedDecodeTest::aLargeFileIsReadAgainForItsFullPicture_data()
{
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("unchanged: the same picture") << false;
    QTest::newRow("rewritten since: nothing") << true;
}

// Its content is not held meanwhile; the full picture comes from the file,
// and only from the very content that was shown.
void ReducedDecodeTest::aLargeFileIsReadAgainForItsFullPicture()
{
    QFETCH(bool, rewritten);
    Sandbox sandbox;
    const QString path = sandbox.file(QStringLiteral("large.bmp"));
    const QImage original = blockPicture(QSize(2600, 2400));
    QVERIFY(original.save(path, "BMP"));
    QVERIFY(QFileInfo(path).size() > 16 << 20);
    PictureLoader loader;
    const Picture picture = loader.load(path, half);
    QVERIFY(showsBlocks(picture.sourceFor(0.5, 0.5)));
    if (rewritten)
        QVERIFY(original.mirrored().save(path, "BMP"));
    QCOMPARE(picture.image().isNull(), rewritten);
    if (!rewritten)
        QVERIFY(picture.image() == loadPicture(path));
}

QTEST_MAIN(ReducedDecodeTest)
#include "tst_reduced_decode.moc"
