// SPDX-License-Identifier: MIT
// Pictures too large to be decoded whole, shown at their own size a part at a
// time: a part's pixels are those of the whole picture's decode, whatever the
// file's coding; the parts are decoded on workers where the picture shows and
// where an arrow key would take it, what shows first stands in until they
// come, what is no longer wanted stops, and the memory stays bounded.
#include "base/error.h"
#include "picture/content.h"
#include "picture/decoder.h"
#include "picture/progress.h"
#include "picture/region_cache.h"
#include "testutil.h"
#include "view/gauges.h"
#include "viewer_fixture.h"

#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <atomic>
#include <thread>

using namespace picture;
using platform::Error;

namespace {

bool haveVips()
{
    return !QStandardPaths::findExecutable(QStringLiteral("vips")).isEmpty();
}

// `vips` run with `arguments`; false where it fails.
bool vips(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("vips"), arguments);
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The large pictures' sides are divided by this (RUKANTA_LARGE_PICTURE_SCALE),
// so that a sanitized build tests them at a cost it can bear.
int largeScale()
{
    return std::max(1, qEnvironmentVariableIntValue("RUKANTA_LARGE_PICTURE_SCALE"));
}

// Gradients under noise: coded like a photograph, every block different.
QImage photographLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(29);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random.bounded(12)) - 6;
            line[x] = qRgb(std::clamp(255 * x / size.width() + noise, 0, 255),
                           std::clamp(255 * y / size.height() + noise, 0, 255), (x + 2 * y) % 256);
        }
    }
    return image;
}

std::shared_ptr<const Content> contentOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return Content::inMemory(file.readAll(), path);
}

// `part` of the picture in the file at `path` as `vips extract_area` gives it.
QImage extractedByVips(const Sandbox& sandbox, const QString& path, QRect part)
{
    const QString out = sandbox.file(QStringLiteral("extracted.png"));
    if (!vips({QStringLiteral("extract_area"), path, out, QString::number(part.x()), QString::number(part.y()),
               QString::number(part.width()), QString::number(part.height())}))
        return {};
    return QImage(out);
}

// Each pixel tells where it is.
QRgb colourAt(int x, int y)
{
    return qRgb(x & 255, y & 255, ((x >> 8) & 15) | ((y >> 8) & 15) << 4);
}

QImage painted(QRect part)
{
    QImage image(part.size(), QImage::Format_RGB32);
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x)
            image.setPixel(x, y, colourAt(part.x() + x, part.y() + y));
    }
    return image;
}

// Parts painted as colourAt says, each decode waiting until the gate opens or
// it is no longer wanted.
class GatedRegions : public RegionDecoder {
public:
    QImage decode(QRect part) const override
    {
        ++calls;
        while (!open && !currentProgress()->stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (currentProgress()->stopped()) {
            ++stopped;
            throw Cancelled();
        }
        if (failing)
            throw Error(QStringLiteral("damaged"));
        return painted(part);
    }

    mutable std::atomic<int> calls = 0;
    mutable std::atomic<int> stopped = 0;
    std::atomic<bool> open = false;
    bool failing = false;
};

QImage standIn()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return image;
}

const QSize CacheSize(4000, 3000);

} // namespace

class RegionsTest : public QObject {
    Q_OBJECT
private slots:
    void partsAreTheWholeDecodesPixels_data();
    void partsAreTheWholeDecodesPixels();
    void aLargeJpegsFarPartIsVipssOwn();
    void aDamagedJpegsPartsAreAsItsWholeDecodeHasThem_data();
    void aDamagedJpegsPartsAreAsItsWholeDecodeHasThem();
    void aPartWaitsForItsTilesWhileTheStandInShows();
    void decodesForPartsNoLongerWantedStop();
    void whatShowedLongestAgoGoesFirst();
    void aPartThatFailsIsNotTriedAgain();
    void atItsOwnSizeThePartOnScreenIsExact();
    void panningAtItsOwnSizeStaysWithinTheBound_data();
    void panningAtItsOwnSizeStaysWithinTheBound();
};

void RegionsTest::partsAreTheWholeDecodesPixels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("making");
    const QString jpeg = QStringLiteral("picture.jpg"), tiff = QStringLiteral("picture.tif");
    const auto copy = [](const char* options) {
        return QStringList{QStringLiteral("copy"), QStringLiteral("%1"), QStringLiteral("%2") + QLatin1String(options)};
    };
    const auto tiffsave = [](QStringList options) {
        return QStringList{QStringLiteral("tiffsave"), QStringLiteral("%1"), QStringLiteral("%2")} + options;
    };
    QTest::newRow("jpeg 4:2:0") << jpeg << copy("[Q=85]");
    QTest::newRow("jpeg 4:4:4") << jpeg << copy("[Q=95]");
    QTest::newRow("jpeg, optimised Huffman tables") << jpeg << copy("[Q=85,optimize-coding]");
    QTest::newRow("jpeg, grey") << jpeg << QStringList{"colourspace", "%1", "%2[Q=85]", "b-w"};
    // Rows begin at a restart marker every seven rows of 76 units.
    QTest::newRow("jpeg, restarts every 7 units") << jpeg << copy("[Q=85,restart-interval=7]");
    QTest::newRow("jpeg, restarts every row") << jpeg << copy("[Q=85,restart-interval=76]");
    QTest::newRow("jpeg, progressive") << jpeg << copy("[Q=85,interlace]");
    const QString png = QStringLiteral("picture.png");
    QTest::newRow("png") << png << copy("");
    QTest::newRow("png, palette") << png << QStringList{"pngsave", "%1", "%2", "--palette"};
    QTest::newRow("png, 16 bits") << png << QStringList{"cast", "%1", "%2", "ushort", "--shift"};
    QTest::newRow("png, alpha") << png << QStringList{"bandjoin_const", "%1", "%2", "128"};
    QTest::newRow("tiff, strips") << tiff << tiffsave({"--compression", "lzw", "--predictor", "horizontal"});
    QTest::newRow("tiff, tiles") << tiff << tiffsave({"--tile", "--tile-width", "128", "--tile-height", "64"});
    QTest::newRow("tiff, pyramid of JPEG tiles") << tiff << tiffsave({"--tile", "--pyramid", "--compression", "jpeg"});
}

// Parts at every edge and across rows of blocks and tiles, of a picture
// whose sides end inside them; a JPEG also turned by EXIF, as Qt writes it.
void RegionsTest::partsAreTheWholeDecodesPixels()
{
    if (!haveVips())
        QSKIP("vips is not installed");
    QFETCH(QString, name);
    QFETCH(QStringList, making);
    Sandbox sandbox;
    const QString source = sandbox.file(QStringLiteral("source.png"));
    QVERIFY(photographLike(QSize(1203, 901)).save(source));
    const QString path = sandbox.file(name);
    making.replaceInStrings(QStringLiteral("%1"), source);
    making.replaceInStrings(QStringLiteral("%2"), path);
    QVERIFY(vips(making));
    QStringList files{path};
    if (name.endsWith(QStringLiteral(".jpg"))) {
        files.append(sandbox.file(QStringLiteral("turned.jpg")));
        QImageWriter writer(files.last(), "jpeg");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY(writer.write(QImage(path)));
    }
    for (const QString& file : files) {
        const std::unique_ptr<Decoder> decoder = openDecoder(contentOf(file));
        const QImage whole = decoder->decode(QSize());
        const std::shared_ptr<const RegionDecoder> regions = decoder->regions();
        QVERIFY(regions);
        const int w = whole.width(), h = whole.height();
        const QRect parts[] = {whole.rect(),
                               {0, 0, 100, 80},
                               {w - 123, h - 77, 123, 77},
                               {517, 333, 300, 200},
                               {w - 1, 0, 1, 1},
                               {0, 15, w, 3},
                               {37, h / 2, 250, h / 2}};
        for (const QRect part : parts) {
            const QImage decoded = regions->decode(part);
            QCOMPARE(decoded.size(), part.size());
            QVERIFY2(largestDifference(decoded, whole.copy(part)) == 0,
                     qPrintable(QStringLiteral("%1: %2,%3 %4x%5")
                                    .arg(file)
                                    .arg(part.x())
                                    .arg(part.y())
                                    .arg(part.width())
                                    .arg(part.height())));
        }
    }
}

// Its rows at the far end are found from the index of its data, as the parts
// above are decoded meanwhile.
void RegionsTest::aLargeJpegsFarPartIsVipssOwn()
{
    if (!haveVips())
        QSKIP("vips is not installed");
    Sandbox sandbox;
    const QString source = sandbox.file(QStringLiteral("source.png"));
    QVERIFY(photographLike(QSize(3000, 2000) / largeScale()).save(source));
    const QString path = sandbox.file(QStringLiteral("large.jpg"));
    QVERIFY(vips({QStringLiteral("replicate"), source, path + QStringLiteral("[Q=90]"), QStringLiteral("6"),
                  QStringLiteral("5")}));
    const std::unique_ptr<Decoder> decoder = openDecoder(contentOf(path));
    const QSize size = decoder->header().size;
    const std::shared_ptr<const RegionDecoder> regions = decoder->regions();
    QVERIFY(regions);
    for (const QRect part :
         {QRect(size.width() - 637, size.height() - 444, 637, 444), QRect(4001 / largeScale(), 17, 500, 300)}) {
        const QImage reference = extractedByVips(sandbox, path, part);
        QVERIFY(!reference.isNull());
        const QImage decoded = regions->decode(part);
        QCOMPARE(decoded.size(), part.size());
        QCOMPARE(largestDifference(decoded, reference), 0);
    }
}

void RegionsTest::aDamagedJpegsPartsAreAsItsWholeDecodeHasThem_data()
{
    QTest::addColumn<double>("at");
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<bool>("cut");
    QTest::newRow("bytes overwritten") << 0.6 << QByteArray(400, char(0x5A)) << false;
    QTest::newRow("a marker in the data") << 0.3 << QByteArray("\xFF\xD3", 2) << false;
    QTest::newRow("cut short") << 0.8 << QByteArray() << true;
}

// Its data cut into segments indexed side by side, one of them damaged:
// the parts above the damage, at it and below are as libjpeg decodes the
// whole, which goes on over damage in its own way, and shows grey where the
// data ends.
void RegionsTest::aDamagedJpegsPartsAreAsItsWholeDecodeHasThem()
{
    if (!haveVips())
        QSKIP("vips is not installed");
    QFETCH(double, at);
    QFETCH(QByteArray, damage);
    QFETCH(bool, cut);
    Sandbox sandbox;
    const QString source = sandbox.file(QStringLiteral("source.png"));
    QVERIFY(photographLike(QSize(2000, 1500) / largeScale()).save(source));
    const QString path = sandbox.file(QStringLiteral("damaged.jpg"));
    QVERIFY(vips({QStringLiteral("replicate"), source, path + QStringLiteral("[Q=95]"), QStringLiteral("3"),
                  QStringLiteral("3")}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const auto damaged = qsizetype(double(bytes.size()) * at);
    if (cut)
        bytes.truncate(damaged);
    else
        bytes.replace(damaged, damage.size(), damage);
    QVERIFY(file.resize(0) && file.write(bytes) == bytes.size());
    file.close();
    const std::unique_ptr<Decoder> decoder = openDecoder(contentOf(path));
    const QImage whole = decoder->decode(QSize());
    const std::shared_ptr<const RegionDecoder> regions = decoder->regions();
    const int w = whole.width(), h = whole.height();
    for (const QRect part :
         {QRect(w / 3, h / 4, 300, 200), QRect(0, int(h * at) - 100, w, 200), QRect(w - 300, h - 200, 300, 200)}) {
        const QImage decoded = regions->decode(part);
        QCOMPARE(decoded.size(), part.size());
        QCOMPARE(largestDifference(decoded, whole.copy(part)), 0);
    }
}

// What stands in shows as soon as it is decoded; the part shows once its
// tiles are, which the cache tells.
void RegionsTest::aPartWaitsForItsTilesWhileTheStandInShows()
{
    auto regions = std::make_shared<GatedRegions>();
    RegionCache cache(regions, CacheSize, standIn);
    QSignalSpy decoded(&cache, &RegionCache::decoded);
    const QRect part(1000, 700, 637, 444);
    QVERIFY(cache.pixels(part).isNull());
    QTRY_VERIFY(!cache.standIn().isNull());
    QVERIFY(cache.pixels(part).isNull());
    const int told = int(decoded.size());
    regions->open = true;
    QTRY_VERIFY(decoded.size() > told);
    QTRY_VERIFY(!cache.pixels(part).isNull());
    QCOMPARE(largestDifference(cache.pixels(part), painted(part)), 0);
}

// The part that showed before stops once another shows; the parts about to
// show do not, nor does the one on show.
void RegionsTest::decodesForPartsNoLongerWantedStop()
{
    auto regions = std::make_shared<GatedRegions>();
    RegionCache cache(regions, CacheSize, standIn);
    const QRect first(0, 0, 600, 400), ahead(0, 2500, 600, 400), second(3000, 2500, 600, 400);
    QVERIFY(cache.pixels(first).isNull());
    cache.lookAhead({ahead});
    QTRY_COMPARE(regions->calls.load(), 2);
    QVERIFY(cache.pixels(second).isNull());
    QTRY_COMPARE(regions->stopped.load(), 1);
    regions->open = true;
    QCOMPARE(largestDifference(cache.waitFor(second), painted(second)), 0);
    QTRY_VERIFY(!cache.pixels(ahead).isNull());
    QCOMPARE(regions->stopped.load(), 1);
}

// Within a budget of six tiles, the part that showed three parts ago is gone
// and the last is kept.
void RegionsTest::whatShowedLongestAgoGoesFirst()
{
    auto regions = std::make_shared<GatedRegions>();
    regions->open = true;
    const int side = RegionCache::TileSide;
    RegionCache cache(regions, CacheSize, standIn, qint64(6) * side * side * 4);
    const QRect parts[] = {{0, 0, side, 2 * side},
                           {side, 0, side, 2 * side},
                           {2 * side, 0, side, 2 * side},
                           {3 * side, 0, side, 2 * side}};
    for (const QRect part : parts)
        cache.waitFor(part);
    const int calls = regions->calls;
    QVERIFY(!cache.pixels(parts[3]).isNull());
    QVERIFY(!cache.pixels(parts[2]).isNull());
    QVERIFY(cache.pixels(parts[0]).isNull());
    QCOMPARE(largestDifference(cache.waitFor(parts[0]), painted(parts[0])), 0);
    QCOMPARE(regions->calls.load(), calls + 1);
}

void RegionsTest::aPartThatFailsIsNotTriedAgain()
{
    auto regions = std::make_shared<GatedRegions>();
    regions->open = true;
    regions->failing = true;
    RegionCache cache(regions, CacheSize, standIn);
    const QRect part(100, 100, 300, 200);
    QVERIFY_THROWS_EXCEPTION(Error, cache.waitFor(part));
    QVERIFY(cache.pixels(part).isNull());
    QVERIFY_THROWS_EXCEPTION(Error, cache.waitFor(part));
    QCOMPARE(regions->calls.load(), 1);
}

// A JPEG of 8200 x 8200 pixels is over the budget: fitted to the width it
// shows reduced, and at "等倍" the display has its size and the gauges place
// it as ever, and what is on screen is the file's own pixels there: once
// shown, after an arrow key, and after a key that leaves what was decoded
// ahead, where the reduced picture stands in until they come.
void RegionsTest::atItsOwnSizeThePartOnScreenIsExact()
{
    if (!haveVips())
        QSKIP("vips is not installed");
    Sandbox sandbox;
    const QString source = sandbox.file(QStringLiteral("source.png"));
    QVERIFY(photographLike(QSize(1640, 1640)).save(source));
    const QString path = sandbox.file(QStringLiteral("large.jpg"));
    QVERIFY(vips({QStringLiteral("replicate"), source, path + QStringLiteral("[Q=85]"), QStringLiteral("5"),
                  QStringLiteral("5")}));
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("large.jpg")});
    window->List1->setListIndex(0);
    platform::PictureBox& display = *window->Pic[1];
    QCOMPARE(display.placed().width(), 637);
    press(window->SizeAwase[2]);
    QVERIFY(window->Pic[0]->heldPicture().isInParts());
    QCOMPARE(display.placed().size(), QSize(8200, 8200));
    const QSizeF client(window->scaleWidth(), window->scaleHeight());
    const auto shownPartIsExact = [&] {
        const QRect part
            = gauges::shownPart(display.placed().size(), client, window->module.Gauge[0], window->module.Gauge[1]);
        const QImage reference = extractedByVips(sandbox, path, part);
        return !display.awaitsParts() && largestDifference(display.render(part), reference) == 0;
    };
    QVERIFY(shownPartIsExact());
    window->module.ScrollDir[1] = 1;
    window->module.View_Scroll();
    QCOMPARE(display.placed(), QRect(0, qRound(55 - 0.2 * (8200 - 444)), 8200, 8200));
    display.repaint();
    QTRY_VERIFY(!display.awaitsParts());
    QVERIFY(shownPartIsExact());
    QTRY_VERIFY(!window->Pic[0]->heldPicture().sourceFor(1, 1).isNull());
    window->module.Gauge = {40, 50};
    window->module.ScrollDir[0] = 1;
    window->module.View_Scroll();
    display.repaint();
    QVERIFY(display.awaitsParts());
    QCOMPARE(window->module.Gauge, (std::array<qint32, 2>{50, 50}));
    QTRY_VERIFY(!display.awaitsParts());
    QVERIFY(shownPartIsExact());
}

void RegionsTest::panningAtItsOwnSizeStaysWithinTheBound_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<QStringList>("making");
    const QStringList replicated{"replicate", "%1", "%2", "7", "7"};
    QTest::newRow("jpeg, 21000 x 14000") << QStringLiteral("large.jpg") << QSize(3000, 2000)
                                         << QStringList{"replicate", "%1", "%2[Q=90]", "7", "7"};
    QTest::newRow("png, 10500 x 7000") << QStringLiteral("large.png") << QSize(1500, 1000) << replicated;
    QTest::newRow("tiled pyramid tiff, 21000 x 14000")
        << QStringLiteral("large.tif") << QSize(3000, 2000)
        << QStringList{"replicate", "%1", "%2[tile,pyramid,compression=jpeg]", "7", "7"};
}

// Over every place of the gauges, the viewer holds what shows and what it
// decoded ahead within the budget of its parts, and the picture's reduced
// copy; never the picture.
void RegionsTest::panningAtItsOwnSizeStaysWithinTheBound()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's own memory hides the viewer's");
#endif
    if (!haveVips())
        QSKIP("vips is not installed");
    QFETCH(QString, name);
    QFETCH(QSize, tile);
    QFETCH(QStringList, making);
    Sandbox sandbox;
    const QString source = sandbox.file(QStringLiteral("source.png"));
    QVERIFY(photographLike(tile / largeScale()).save(source));
    making.replaceInStrings(QStringLiteral("%1"), source);
    making.replaceInStrings(QStringLiteral("%2"), sandbox.file(name));
    QVERIFY(vips(making));
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {name});
    press(window->SizeAwase[2]);
    QVERIFY(restartPeakResident());
    window->List1->setListIndex(0);
    platform::PictureBox& display = *window->Pic[1];
    QVERIFY(window->Pic[0]->heldPicture().isInParts());
    for (int row = 0; row < 6; ++row) {
        for (int step = 0; step <= 5; ++step) {
            window->module.ScrollDir[0] = step == 5 ? 0 : row % 2 ? -1 : 1;
            window->module.ScrollDir[1] = step == 5 ? 1 : 0;
            window->module.View_Scroll();
            display.repaint();
            QTRY_VERIFY_WITH_TIMEOUT(!display.awaitsParts(), 30000);
        }
    }
    const qint64 peakMb = statusBytes("VmHWM") >> 20;
    qInfo("panned over %s: the peak was %lld MB", qPrintable(name), peakMb);
    QVERIFY2(peakMb <= 300, qPrintable(QStringLiteral("%1 MB").arg(peakMb)));
}

QTEST_MAIN(RegionsTest)
#include "tst_regions.moc"
