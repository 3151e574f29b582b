// SPDX-License-Identifier: MIT
// Files whose cost is out of all proportion to their size, chosen after a
// good picture in each fit mode: each shows at the geometry its fit gives,
// rendered only where it is on screen, or is refused with everything left as
// it was. And a load that runs out of memory part-way is a refused load.
#include "bad_pictures.h"
#include "camera_raw.h"
#include "isobmff_pictures.h"
#include "picture/budget.h"
#include "picture/picture_loader.h"
#include "view/fitting.h"
#include "viewer_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <sys/resource.h>

namespace {

// Either suits rows that may end both ways: the test then accepts whichever happened, but still
// checks the state that goes with it. The value travels through the data table as an int.
enum Outcome { Shown, Refused, Either };

const QString First = QStringLiteral("first.png");

// The picture on show, where it is inside the client area.
QImage visiblePart(const Form1& window)
{
    const platform::PictureBox& display = *window.Pic[1];
    // The client area is moved into the surface's own coordinates. With the surface placed at
    // (-30, -40), the rectangle asked for starts at (30, 40), so only the part on screen is
    // rendered, however large the surface is.
    const QRect client(0, 0, window.scaleWidth(), window.scaleHeight());
    return display.render(client.translated(-display.placed().topLeft()));
}

struct Chosen {
    ShownState before;
    QSize sourceBefore;
    // What the choice of the second cost: how much the resident set's peak
    // grew, and how long it took.
    qint64 grownMb = 0;
    qint64 milliseconds = 0;
};

Chosen chooseAfterFirst(Form1& window)
{
    window.List1->setListIndex(0);
    window.module.Gauge = {30, 40};
    window.module.View_Scroll();
    Chosen chosen{ShownState::of(window), window.Pic[0]->picture().size()};
    restartPeakResident();
    const qint64 resident = statusBytes("VmRSS");
    QElapsedTimer clock;
    clock.start();
    window.List1->setListIndex(1);
    window.module.View_Scroll();
    chosen.milliseconds = clock.elapsed();
    chosen.grownMb = (statusBytes("VmHWM") - resident) >> 20;
    return chosen;
}

// What a decode may hold beside the viewer, which takes some 55 MB itself,
// and beside the picture it shows (within the pixel budget: a larger one
// shows in parts): 300 MB in all for any file, 150 MB for one under a
// megabyte.
qint64 allowedGrowthMb(qint64 fileBytes, const Form1& window)
{
    const QSize shown = window.Pic[1]->placed().size().boundedTo(window.Pic[0]->heldPicture().size());
    const qint64 shownBytes = std::min(qint64(shown.width()) * shown.height() * 8, picture::pictureByteLimit);
    return (fileBytes < (1 << 20) ? 95 : 245) + (shownBytes >> 20);
}

// The time a choice may take: twenty times what decoding a 4000 x 3000 JPEG
// whole takes here, for every 12 megapixels the picture holds.
qint64 allowedMilliseconds(const Form1& window)
{
    static const qint64 baseline = [] {
        const QByteArray jpeg = bad_pictures::encoded(blockPicture({4000, 3000}), "jpeg");
        QElapsedTimer clock;
        clock.start();
        picture::decodePicture(jpeg, QStringLiteral("baseline.jpg"));
        return std::max<qint64>(clock.elapsed(), 10);
    }();
    const QSize own = window.Pic[0]->heldPicture().size();
    return 20 * baseline * std::max<qint64>(1, qint64(own.width()) * own.height() / 12'000'000);
}

// A failing check here returns from this helper only: the test is marked failed, but its caller
// runs on. The same holds for verifyShown.
void verifyRefused(const Form1& window, const Chosen& chosen)
{
    QVERIFY(ShownState::of(window) == chosen.before);
    QCOMPARE(window.Pic[0]->picture().size(), chosen.sourceBefore);
}

// Shown at the size its fit gives, with the pixels on screen at hand.
void verifyShown(const Form1& window, int mode)
{
    const QSizeF client(window.scaleWidth(), window.scaleHeight());
    // The expected size is worked out from the size of Pic[0], not read back from the display;
    // `mode` has to match the values of FitMode.
    const QSize fitted = fitting::wholePixels(
        fitting::fittedSize(window.Pic[0]->placed().size(), client, fitting::FitMode(mode)));
    QCOMPARE(window.Pic[1]->placed().size(), fitted);
    QCOMPARE(window.module.Gauge, (std::array<qint32, 2>{0, 0}));
    // A fit can leave less than a pixel: 1 x 30000 fitted to a height of 600 is 0.02 wide. An
    // empty surface has nothing to render.
    if (!fitted.isEmpty())
        QVERIFY(!visiblePart(window).isNull());
}

// Address space of the process now, in bytes.
qint64 virtualSize()
{
    // VmSize is the figure that RLIMIT_AS limits, unlike the resident size.
    return statusBytes("VmSize");
}

} // namespace

// Both tests choose a good picture and then a costly one, and tell a shown load from a refused one
// by whether the drawing key of Pic[1] changed.
class BadPicturesTest : public QObject {
    Q_OBJECT
private slots:
    void shownOrRefused_data();
    void shownOrRefused();
    void outOfMemoryLeavesThePreviousPicture_data();
    void outOfMemoryLeavesThePreviousPicture();
};

void BadPicturesTest::shownOrRefused_data()
{
    using namespace bad_pictures;
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("sparseSize");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("mode");
    QImage square(11000, 11000, QImage::Format_Mono);
    square.fill(1);
    const QByteArray small = progressiveJpeg(64);
    const QByteArray claimingDng = camera_raw::bytes({blockPicture({64, 48}), 1, {}, {60000, 60000}});
    const QImage tiles = blockPicture({128, 64});
    const QByteArray heic = isobmff_pictures::heic(tiles), avif = isobmff_pictures::avif(tiles);
    const QByteArray grid = isobmff_pictures::avifGrid(tiles);
    const QSize huge(60000, 60000);
    using isobmff_pictures::gridFile;
    const isobmff_pictures::Coded hevcTile = isobmff_pictures::codedOf(isobmff_pictures::heic(blockPicture({64, 64})));
    const isobmff_pictures::Coded av1Tile = isobmff_pictures::codedOf(isobmff_pictures::avif(blockPicture({64, 64})));
    const isobmff_pictures::Coded picture = isobmff_pictures::codedOf(isobmff_pictures::heic(blockPicture({640, 480})));
    const QSize cell(64, 64), claimed(8192, 8192);
    const struct {
        const char* name;
        QString file;
        QByteArray bytes;
        qint64 sparseSize;
        Outcome outcome;
    } cases[] = {
        {"1 x 1000 PNG", "thin.png", thinPng(1000), 0, Shown},
        {"1 x 5400 PNG", "thin.png", thinPng(5400), 0, Shown},
        {"1 x 30000 PNG, fitted past a widget's size", "thin.png", thinPng(30000), 0, Shown},
        {"a scan repeated 300 times", "scans.jpg", repeatedScan(small, 300), 0, Refused},
        {"a scan repeated 300 times after a stray byte", "scans.jpg", withStrayByte(repeatedScan(small, 300)), 0,
         Refused},
        {"a JPEG claiming 23000 squared", "claims.jpg", claimingSide(small, 23000), 0, Refused},
        {"a JPEG XL claiming 60000 squared", "claims.jxl", jpegXlClaimingSide(60000), 0, Refused},
        {"a DNG claiming 60000 squared", "claims.dng", claimingDng, 0, Refused},
        {"a TIFF claiming 2147483647 squared", "claims.tif", tiffClaimingSize(0x7fffffff, 0x7fffffff), 0, Refused},
        // Within the largest size, so its strip is read, and found short.
        {"a TIFF claiming 60000 squared", "claims.tif", tiffClaimingSize(60000, 60000), 0, Refused},
        // At its own size, in parts.
        {"11000 squared of one bit a pixel", "square.png", encoded(square, "png"), 0, Shown},
        {"a PNG claiming 60000 squared", "claims.png", pngClaimingSide(60000), 0, Refused},
        {"an MNG of 5800 squared at 16 bits a channel", "large.mng", transparentMng({5800, 5800}), 0, Refused},
        // Read up to its end-of-image marker, the rest never.
        {"a JPEG in a 4 GB sparse file", "sparse.jpg", small, 4LL << 30, Shown},
        {"XPM in a 2 GB sparse file", "xpm.jpg", unclosedXpm(), 2LL << 30, Refused},
        {"XPM in a 20 MB sparse file", "xpm.jpg", unclosedXpm(), 20 << 20, Refused},
        {"a HEIF claiming 60000 squared", "claims.heic", isobmff_pictures::claimingSize(heic, huge), 0, Refused},
        {"an AVIF claiming 60000 squared", "claims.avif", isobmff_pictures::claimingSize(avif, huge), 0, Refused},
        {"a HEIF grid claiming 60000 squared", "grid.heic",
         isobmff_pictures::underHeifBrands(isobmff_pictures::claimingCanvas(grid, tiles.size(), huge)), 0, Refused},
        {"an AVIF grid claiming 60000 squared", "grid.avif", isobmff_pictures::claimingCanvas(grid, tiles.size(), huge),
         0, Refused},
        {"an AVIF sequence claiming 200000 frames", "frames.avif",
         isobmff_pictures::claimingFrames(isobmff_pictures::avifSequence(tiles), 200000), 0, Refused},
        {"an AVIF whose clean aperture is 2^31 - 1 wide at an offset of 2^31 - 1", "clap.avif",
         isobmff_pictures::withCleanAperture(isobmff_pictures::avif(tiles, {"--crop", "0,0,64,32"}),
                                             {0x7fffffff, 1, 32, 1, 0x7fffffff, 1, 0, 1}),
         0, Refused},
        {"a HEIF grid of 4 x 4 tiles whose streams claim 8192 squared", "lying.heic",
         gridFile({isobmff_pictures::claimingCodedSize(hevcTile, claimed)}, 4, 4, cell, cell * 4), 0, Refused},
        {"an AVIF grid of 4 x 4 tiles whose streams claim 8192 squared", "lying.avif",
         gridFile({isobmff_pictures::claimingCodedSize(av1Tile, claimed)}, 4, 4, cell, cell * 4), 0, Refused},
        {"an AVIF grid of 30 x 30 tiles", "tiles.avif", gridFile({av1Tile}, 30, 30, cell, cell * 30), 0, Shown},
        {"a HEIF grid of 100 x 100 tiles", "tiles.heic", gridFile({hevcTile}, 100, 100, cell, cell * 100), 0, Shown},
        {"an AVIF grid of 255 x 256 tiles, 16384 x 16320", "many.avif",
         gridFile({av1Tile}, 255, 256, cell, QSize(256 * 64, 255 * 64)), 0, Shown},
        {"a HEIF with 5000 thumbnails", "thumbnails.heic", isobmff_pictures::withThumbnails(picture, hevcTile, 5000), 0,
         Shown},
        {"a HEIF with an ICC profile of 64 MB", "profile.heic",
         isobmff_pictures::withThumbnails(picture, hevcTile, 0, isobmff_pictures::iccProfileOf(64 << 20)), 0, Shown},
        {"a HEIC of 5792 squared at 12 bits with alpha", "deep.heic",
         isobmff_pictures::encodedWith("heif-enc", {"-b", "12", "-p", "preset=ultrafast"},
                                       {transparentPng({5792, 5792})}),
         0, Refused},
        {"a JPEG XL of 100 layers of 1000 squared, blended into one picture", "layers.jxl",
         jpegXlOf(flatAnimatedPng({1000, 1000}, 100, 0), "png", {"-e", "1"}), 0, Refused},
        {"a JPEG XL animation of 100 frames of 1000 squared", "frames.jxl",
         jpegXlOf(flatAnimatedPng({1000, 1000}, 100, 3), "png", {"-e", "1"}), 0, Shown},
        {"a JPEG XL of 5792 squared at 16 bits with alpha", "deep.jxl",
         jpegXlOf(transparentPng({5792, 5792}), "png", {"-d", "0", "-e", "1"}), 0, Refused},
        {"a HEIF cut short", "short.heic", heic.left(heic.size() / 2), 0, Refused},
        {"an AVIF cut short", "short.avif", avif.left(avif.size() / 2), 0, Refused},
        {"corpus 3 x 23850 GIF", "bad/gif/issue-117-out-of-range.gif", {}, 0, Either},
        {"corpus 1 x 65535 GIF", "questionable/gif/max-height.gif", {}, 0, Either},
        {"corpus 65535 x 1 GIF", "questionable/gif/max-width.gif", {}, 0, Either},
    };
    for (const auto& c : cases) {
        for (const auto& [mode, modeName] : {std::pair{0, "width"}, {1, "height"}, {2, "natural"}})
            QTest::addRow("%s, %s", c.name, modeName) << c.file << c.bytes << c.sparseSize << int(c.outcome) << mode;
    }
}

void BadPicturesTest::shownOrRefused()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, sparseSize);
    QFETCH(int, outcome);
    QFETCH(int, mode);
    Sandbox sandbox;
    sandbox.picture(First, {40, 30});
    const QString name = QFileInfo(file).fileName();
    if (bytes.isEmpty()) {
        if (corpusFolder().isEmpty())
            QSKIP("the picture corpus is not beside the repository");
        QVERIFY(QFile::link(corpusFolder() + u'/' + file, sandbox.file(name)));
    } else {
        QVERIFY(bad_pictures::writeSparse(sandbox.file(name), bytes, std::max<qint64>(sparseSize, bytes.size())));
    }
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {First, name});
    press(window->SizeAwase[mode]);

    const Chosen chosen = chooseAfterFirst(*window);

    const bool shown = window->Pic[1]->drawingKey() != chosen.before.drawing;
    QVERIFY(outcome == Either || shown == (outcome == Shown));
    qInfo("%lld ms, the peak grown by %lld MB", chosen.milliseconds, chosen.grownMb);
    QVERIFY2(chosen.milliseconds <= allowedMilliseconds(*window),
             qPrintable(QStringLiteral("%1 ms of %2").arg(chosen.milliseconds).arg(allowedMilliseconds(*window))));
    if (bad_pictures::FreedMemoryLeavesAtOnce)
        QVERIFY2(chosen.grownMb <= allowedGrowthMb(std::max<qint64>(sparseSize, bytes.size()), *window),
                 qPrintable(QStringLiteral("%1 MB").arg(chosen.grownMb)));
    if (shown)
        verifyShown(*window, mode);
    else
        verifyRefused(*window, chosen);
    // The thin pictures are flat grey; on screen they are grey, not blank.
    if (shown && name == u"thin.png" && !window->Pic[1]->placed().isEmpty()) {
        const QImage visible = visiblePart(*window);
        QVERIFY(closeTo(visible.pixelColor(visible.width() / 2, visible.height() / 2), QColor(128, 128, 128), 2));
    }
    QVERIFY(desktop.messages.isEmpty());
}

void BadPicturesTest::outOfMemoryLeavesThePreviousPicture_data()
{
    QTest::addColumn<int>("headroomMb");
    // At four bytes a pixel, 7000 squared takes 196 million bytes, about 187 MB: 40 and 120 can't
    // hold one such copy, 200 just can, and 320 can't hold two.
    for (int headroom : {40, 120, 200, 320})
        QTest::addRow("%d MB to spare", headroom) << headroom;
}

// With the address space nearly used up, a large picture either shows in
// full or leaves the previous one as it was, whichever step runs short.
void BadPicturesTest::outOfMemoryLeavesThePreviousPicture()
{
    if (!bad_pictures::AddressSpaceCanBeLimited)
        QSKIP("the sanitizers need the address space unlimited");
    QFETCH(int, headroomMb);
    Sandbox sandbox;
    sandbox.picture(First, {40, 30});
    sandbox.picture(QStringLiteral("large.png"), {7000, 7000});
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {First, QStringLiteral("large.png")});
    // At natural size a shown picture must measure exactly 7000 squared, whatever the window's
    // size.
    press(window->SizeAwase[2]);

    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
    // Measured after the window exists, so the headroom is left for the loads alone. Only the soft
    // limit drops; keeping the hard one lets the process raise it again.
    const rlimit tight{rlim_t(virtualSize() + (qint64(headroomMb) << 20)), old.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_AS, &tight), 0);
    const Chosen chosen = chooseAfterFirst(*window);
    // Restored before any check, since comparing, grabbing and reporting need memory too.
    setrlimit(RLIMIT_AS, &old);

    if (window->Pic[1]->drawingKey() == chosen.before.drawing)
        verifyRefused(*window, chosen);
    else
        QCOMPARE(window->Pic[1]->placed().size(), QSize(7000, 7000));
    // Either way the surface paints a picture's red top-left quarter, never
    // a blank.
    const QImage painted = window->Pic[1]->grab(QRect(0, 0, 8, 8)).toImage();
    QVERIFY(closeTo(painted.pixelColor(4, 4), Qt::red));
}

QTEST_MAIN(BadPicturesTest)
#include "tst_bad_pictures.moc"
