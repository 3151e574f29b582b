// SPDX-License-Identifier: MIT
// Loading the current entry or the clipboard's picture into the source
// surface and its fitted copy onto the display surface.
#include "bad_pictures.h"
#include "base/file_names.h"
#include "platform/desktop.h"
#include "viewer_fixture.h"

#include <QBuffer>
#include <QColorSpace>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimer>
#include <QtEndian>
#include <sys/stat.h>

namespace {

// A BMP header that claims 30000 × 30000 pixels of 32 bits: far past the
// loader's allocation limit, with no pixel data behind it.
QByteArray hugeBmpHeader()
{
    // The buffer is the 14-byte file header plus the 40-byte info header. Zero filling settles the
    // fields not set below, among them the compression field, where 0 means plain uncompressed
    // pixels.
    QByteArray bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    // Offset 10 says where the pixels begin: at byte 54, which is exactly where these bytes end.
    qToLittleEndian<quint32>(54, bytes.data() + 10);
    qToLittleEndian<quint32>(40, bytes.data() + 14);
    // Width and height are signed 32-bit fields in BMP. At 4 bytes a pixel the claim comes to
    // 30000 × 30000 × 4 = 3,600,000,000 bytes.
    qToLittleEndian<qint32>(30000, bytes.data() + 18);
    qToLittleEndian<qint32>(30000, bytes.data() + 22);
    qToLittleEndian<quint16>(1, bytes.data() + 26);
    qToLittleEndian<quint16>(32, bytes.data() + 28);
    return bytes;
}

QByteArray jpegOf(const QImage& picture)
{
    // The buffer writes straight into `bytes`, so the encoded file is there as soon as the save
    // returns.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return bytes;
}

// Offset of the first JPEG marker `code` (the byte after 0xFF).
qsizetype markerAt(const QByteArray& jpeg, char code)
{
    // The result is the place of the 0xFF, not of the code after it, so a segment's length starts
    // at +2 and its content at +4. It is -1 when the marker does not occur.
    return jpeg.indexOf(QByteArray("\xff") + code);
}

// A JPEG large enough to be read reduced under "横合わせ", whose frame header
// claims 30000 × 30000 pixels: past the allocation limit in full, though not
// at an eighth.
QByteArray jpegClaimingHugeSize()
{
    // In full the claim needs 3.6 billion bytes at 4 bytes a pixel. At an eighth it is 3750 ×
    // 3750, about 56 million bytes, so a check made on the reduced size alone would let it
    // through.
    return bad_pictures::claimingSide(jpegOf(blockPicture({1600, 1200})), 30000);
}

// A JPEG whose header reads but whose data can't be decoded: its scan names
// a component the frame does not have.
QByteArray jpegWithBrokenScan()
{
    QByteArray jpeg = jpegOf(blockPicture({1600, 1200}));
    // After the scan marker come two bytes of length at +2 and the component count at +4, so +5 is
    // the first component's identifier. The frame header before it stays whole, which is why the
    // size can still be read.
    jpeg[markerAt(jpeg, '\xda') + 5] = 99;
    return jpeg;
}

// About a second of decoding however it is shown: noise, which costs the
// decoder what a photograph does, in a progressive JPEG whose last scan is
// repeated.
const QByteArray& slowJpeg()
{
    // Built at the first call and kept for the whole run, so the rows of the test share one
    // encoding and the returned reference stays valid.
    static const QByteArray jpeg = [] {
        QImage noise(4000, 4000, QImage::Format_Grayscale8);
        // The fixed seed gives the same noise, and so the same amount of decoding, in each run.
        QRandomGenerator random(29);
        // Each 32-bit random number fills four one-byte pixels: 4000 / 4 = 1000 numbers cover a
        // row exactly. A width that is not a multiple of four would leave the row's last pixels
        // unset.
        for (int y = 0; y < noise.height(); ++y)
            random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width() / 4);
        return bad_pictures::repeatedScan(bad_pictures::encoded(noise, "jpeg", true), 10);
    }();
    return jpeg;
}

// What the display surface shows, and where.
struct Shown {
    QImage image;
    QRect placed;
    std::array<qint32, 2> gauges;
    QString caption;

    // Takes a snapshot for comparing two separate windows. The braces fill the fields in the order
    // they are declared, so reordering the fields means reordering these values too.
    static Shown of(const Form1& window)
    {
        return {shownImage(*window.Pic[1]), window.Pic[1]->placed(), window.module.Gauge, window.caption()};
    }
    // Compares the fields one by one. For the image that means its pixels, so two windows match
    // even though each drew its own.
    bool operator==(const Shown&) const = default;
};

} // namespace

// Qt Test runs the private slots as tests and feeds each from the `_data` slot of the same name,
// where there is one. Each test builds its own sandbox, desktop and window, but the clipboard
// outlives them, so tests that depend on it fill it themselves.
class ImageLoadTest : public QObject {
    Q_OBJECT
private slots:
    void fitsToTheChosenMode_data();
    void fitsToTheChosenMode();
    void keepsTheSurfacePlaceAndResetsGaugesOnlyUnderTheResetPolicy();
    void badFilesLeaveThePreviousPicture_data();
    void badFilesLeaveThePreviousPicture();
    void clipboardModeIgnoresTheList_data();
    void clipboardModeIgnoresTheList();
    void showsPicturesInSrgb();
    void largeJpegShowsFittedAndKeepsItsFullPicture();
    void aLongDecodeGoesAsideUntilANewerRequest_data();
    void aLongDecodeGoesAsideUntilANewerRequest();
};

void ImageLoadTest::fitsToTheChosenMode_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("shown");
    // Fit to width: 320 grows to 800, and the height follows as 240 × 800 / 320 = 600. The
    // client's height of 700 plays no part.
    QTest::newRow("width, enlarged") << QSize(320, 240) << QSize(800, 700) << 0 << QSize(800, 600);
    // Fit to height leaves 55 of the client's 600 to the toolbar, so the picture gets 545, and the
    // width becomes 1000 × 545 / 1090 = 500.
    QTest::newRow("height, reduced") << QSize(1000, 1090) << QSize(800, 600) << 1 << QSize(500, 545);
    QTest::newRow("natural size") << QSize(1000, 1090) << QSize(800, 600) << 2 << QSize(1000, 1090);
    // A client 40 high has nothing left once the toolbar's 55 are taken off, so the fitted size
    // must come out empty rather than negative.
    QTest::newRow("height, window lower than the toolbar") << QSize(320, 240) << QSize(637, 40) << 1
                                                           << QSize(0, 0);
}

void ImageLoadTest::fitsToTheChosenMode()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, client);
    QFETCH(int, mode);
    QFETCH(QSize, shown);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a.png"), picture);
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.png")}, client);
    // The expected sizes are worked out from the client area, so first make sure the window really
    // got the one asked for.
    QCOMPARE(window->scaleWidth(), client.width());
    QCOMPARE(window->scaleHeight(), client.height());
    // The fit is chosen before the entry, so the load itself has to apply it.
    press(window->SizeAwase[mode]);
    const QString caption = window->caption();
    QSignalSpy captions(window.get(), &QWidget::windowTitleChanged);

    window->List1->setListIndex(0);

    QCOMPARE(window->Pic[0]->size(), picture);
    QCOMPARE(window->Pic[1]->size(), shown);
    QCOMPARE(window->caption(), caption);
    // The title changes twice, to the loading message and back. The caption check above would also
    // hold if the message had never been shown.
    QCOMPARE(captions.size(), 2);
    QCOMPARE(captions[0][0].toString(), QStringLiteral("画像読み込み中です"));
    // An empty surface has no pixels in which to look for the blocks.
    if (!shown.isEmpty())
        QVERIFY(showsBlocks(shownImage(*window->Pic[1])));
}

void ImageLoadTest::keepsTheSurfacePlaceAndResetsGaugesOnlyUnderTheResetPolicy()
{
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a.png"), {900, 700});
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.png")});
    window->List1->setListIndex(0);
    Module1& module = window->module;

    // Policies 2 and 1 both keep the gauges. Gauges and place are set anew in each round to values
    // a reset would visibly change.
    for (int policy : {2, 1}) {
        press(window->Check1[policy]);
        module.Gauge = {30, 40};
        window->Pic[1]->setTop(-20);
        window->Pic[1]->setLeft(-10);
        module.Image_Load();
        QCOMPARE(module.Gauge, (std::array<qint32, 2>{30, 40}));
        QCOMPARE(window->Pic[1]->pos(), QPoint(-10, -20));
    }
    // The gauges still hold {30, 40} and the surface its place from the loop's last round. Policy
    // 0 must zero the former and leave the latter alone.
    press(window->Check1[0]);
    module.Image_Load();
    QCOMPARE(module.Gauge, (std::array<qint32, 2>{0, 0}));
    QCOMPARE(window->Pic[1]->pos(), QPoint(-10, -20));
}

// Under "横合わせ" a large JPEG is read reduced; it must fail just as early.
void ImageLoadTest::badFilesLeaveThePreviousPicture_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    // `name` goes into the row's title, while `kind` is the key by which the test picks what to
    // write.
    const struct {
        const char* name;
        const char* kind;
    } cases[] = {{"zero bytes", "empty"},
                 {"text named like a picture", "text"},
                 {"FIFO", "fifo"},
                 {"folder named like a picture", "folder"},
                 {"deleted after listing", "deleted"},
                 {"header claims too many pixels", "huge"},
                 {"JPEG claims too many pixels", "huge jpeg"},
                 {"JPEG data that can't be decoded", "broken jpeg"},
                 {"JPEG that ends where its header should start", "headless jpeg"},
                 {"nothing chosen", "none"}};
    // Ten cases under two fits make twenty rows. Mode 2 is natural size and mode 0 fit to width.
    for (const auto& c : cases) {
        QTest::addRow("%s, natural size", c.name) << c.kind << 2;
        QTest::addRow("%s, fit to width", c.name) << c.kind << 0;
    }
}

void ImageLoadTest::badFilesLeaveThePreviousPicture()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("good.png"), {900, 700});
    const QString bad = QStringLiteral("bad.jpg");
    // "deleted" and "none" have no branch here, so the list names a file that does not exist.
    // Nothing ever writes to the FIFO, so an ordinary blocking open of it would hang the test
    // instead of failing.
    if (kind == u"empty")
        sandbox.write(bad);
    else if (kind == u"text")
        sandbox.write(bad, "no picture here\n");
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(platform::encodeFileName(sandbox.file(bad)).constData(), 0600), 0);
    else if (kind == u"folder")
        sandbox.mkdir(bad);
    else if (kind == u"huge")
        sandbox.write(bad, hugeBmpHeader());
    else if (kind == u"huge jpeg")
        sandbox.write(bad, jpegClaimingHugeSize());
    else if (kind == u"broken jpeg")
        sandbox.write(bad, jpegWithBrokenScan());
    else if (kind == u"headless jpeg")
        sandbox.write(bad, QByteArray("\xff\xd8\xff\xd9", 4));
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("good.png"), bad});
    press(window->SizeAwase[mode]);
    // A good picture comes first, with gauges away from zero, so that there is something a failed
    // load could spoil.
    window->List1->setListIndex(0);
    window->module.Gauge = {30, 40};
    window->module.View_Scroll();
    const QSize sourceSize = window->Pic[0]->picture().size();
    const ShownState before = ShownState::of(*window);

    // Created after the good picture has loaded, so what it holds afterwards comes from the bad
    // entry.
    ReportedFailures failures;
    // Choosing nothing is not a failure: the picture stays as it is, and no line is reported.
    if (kind == u"none")
        window->List1->setListIndex(-1);
    else
        window->List1->setListIndex(1);

    QVERIFY(ShownState::of(*window) == before);
    QCOMPARE(window->Pic[0]->picture().size(), sourceSize);
    QVERIFY(desktop.messages.isEmpty());
    const QStringList reported = failures.lines();
    if (kind == u"none") {
        QCOMPARE(reported, QStringList());
    } else {
        // One line for each failed load, even where a reduced read could be followed by a full
        // one. The reason's wording is left open, but it must not be empty.
        QCOMPARE(reported.size(), 1);
        const QString prefix = QStringLiteral("rukanta: cannot show %1: ").arg(sandbox.file(bad));
        QVERIFY2(reported[0].startsWith(prefix) && reported[0].size() > prefix.size(), qPrintable(reported[0]));
    }
}

void ImageLoadTest::clipboardModeIgnoresTheList_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("pictureOnClipboard");
    // The file measures 50 × 40 and the clipboard's picture 120 × 90, so the size of the display
    // surface tells which of them was loaded.
    QTest::newRow("empty list") << QString() << true;
    QTest::newRow("existing file chosen") << "file.png" << true;
    QTest::newRow("chosen file deleted") << "gone.png" << true;
    QTest::newRow("no picture on the clipboard") << "file.png" << false;
}

void ImageLoadTest::clipboardModeIgnoresTheList()
{
    QFETCH(QString, entry);
    QFETCH(bool, pictureOnClipboard);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("file.png"), {50, 40});
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), entry.isEmpty() ? QStringList() : QStringList{entry});
    // At natural size the surface takes the picture's own size, which the check for 120 × 90
    // relies on.
    press(window->SizeAwase[2]);
    // The entry is chosen while the flag is not yet set, so this load goes by the list. For
    // "gone.png" it fails here, before failures are collected.
    if (!entry.isEmpty())
        window->List1->setListIndex(0);
    if (pictureOnClipboard)
        platform::setClipboardPicture(blockPicture({120, 90}));
    else
        platform::setClipboardText(QStringLiteral("text only"));
    const ShownState before = ShownState::of(*window);

    ReportedFailures failures;
    window->module.FromClipboard = 1;
    window->module.Image_Load();

    if (pictureOnClipboard) {
        QCOMPARE(window->Pic[1]->size(), QSize(120, 90));
        QVERIFY(showsBlocks(shownImage(*window->Pic[1])));
        QCOMPARE(window->caption(), before.caption);
        QCOMPARE(failures.lines(), QStringList());
    } else {
        QVERIFY(ShownState::of(*window) == before);
        QCOMPARE(failures.lines(), QStringList{"rukanta: cannot show the clipboard's picture: the clipboard holds no picture"});
    }
    // Loading leaves the flag set, whether or not the clipboard held a picture.
    QCOMPARE(window->module.FromClipboard, 1);
}

void ImageLoadTest::showsPicturesInSrgb()
{
    // These numbers are stored as Display P3 values, so copying them unchanged to the screen would
    // show another colour than the one meant.
    const QColor stored(200, 120, 40);
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(stored);
    picture.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    Sandbox sandbox;
    QVERIFY(picture.save(sandbox.file(QStringLiteral("p3.png"))));
    const QColor expected = QColorSpace(QColorSpace::DisplayP3)
                                .transformationToColorSpace(QColorSpace(QColorSpace::SRgb))
                                .map(stored);
    // Checks the test itself: were the converted colour close to the stored one, the comparison at
    // the end could pass without any conversion.
    QVERIFY(!closeTo(expected, stored, 6));

    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("p3.png")});
    press(window->SizeAwase[2]);
    window->List1->setListIndex(0);

    QVERIFY(closeTo(shownImage(*window->Pic[1]).pixelColor(32, 32), expected, 2));
}

// Read reduced for the fitted copy, the JPEG still stands for its full
// picture: the source surface has its own size and gives the full picture,
// so does the clipboard, and "等倍" shows it whole.
void ImageLoadTest::largeJpegShowsFittedAndKeepsItsFullPicture()
{
    Sandbox sandbox;
    const QString path = sandbox.write(QStringLiteral("big.jpg"), jpegOf(blockPicture({1600, 1200})));
    const QImage full = picture::loadPicture(path);
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("big.jpg")});
    press(window->SizeAwase[0]);

    window->List1->setListIndex(0);

    // The height is 1200 × 637 / 1600 = 477.75, rounded to 478.
    QCOMPARE(window->Pic[1]->size(), QSize(637, 478));
    const QImage shown = shownImage(*window->Pic[1]);
    // The target size already carries the rounding, so the aspect ratio is ignored to get exactly
    // the same size for comparing pixel by pixel.
    const QImage expected = full.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Differences stay at the blocks' edges, where the two reductions ring a
    // little differently.
    qint64 difference = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y), q = expected.pixel(x, y);
            difference += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    }
    // The mean difference per colour channel, on a scale of 0 to 255, must stay below half a step.
    // Dividing by 3 × width × height makes the limit independent of the picture's size.
    QVERIFY(double(difference) / (3.0 * shown.width() * shown.height()) < 0.5);
    QCOMPARE(window->Pic[0]->size(), QSize(1600, 1200));
    // Copied before anything here needed the full picture.
    window->Data_Copy_Click(0);
    // Images of different formats do not compare equal, so both sides are brought to one format
    // first.
    QCOMPARE(platform::clipboardPicture().convertToFormat(QImage::Format_RGB32),
             full.convertToFormat(QImage::Format_RGB32));
    QCOMPARE(window->Pic[0]->picture(), full);

    // The entry is not chosen again: changing the fit alone must replace the reduced copy with the
    // full picture.
    press(window->SizeAwase[2]);
    QCOMPARE(window->Pic[1]->size(), QSize(1600, 1200));
    QCOMPARE(shownImage(*window->Pic[1]), full.convertToFormat(QImage::Format_RGB32));
}

void ImageLoadTest::aLongDecodeGoesAsideUntilANewerRequest_data()
{
    QTest::addColumn<QString>("newer");
    for (const char* newer : {"another entry", "another fit", "a resize", "Page Up", "V", "another folder"})
        QTest::newRow(newer) << QString::fromLatin1(newer);
}

// While the picture decodes the window answers, reads "画像読み込み中です" and,
// past half a second, shows how far the decode is. A newer request then
// stops the decode: the choice returns soon after that request has run,
// leaving the window as the request alone would.
void ImageLoadTest::aLongDecodeGoesAsideUntilANewerRequest()
{
    QFETCH(QString, newer);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a.png"), {40, 30});
    const QString slow = sandbox.write(QStringLiteral("slow.jpg"), slowJpeg());
    sandbox.mkdir(QStringLiteral("other"));
    platform::setClipboardPicture(blockPicture({50, 20}));
    const QStringList names{QStringLiteral("a.png"), QStringLiteral("slow.jpg")};
    QElapsedTimer clock;
    clock.start();
    // Timing one plain decode on this machine gives the limits below their scale, so they hold on
    // fast and slow machines alike.
    picture::loadPicture(slow);
    const qint64 decodeMs = clock.elapsed();

    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), names);
    window->List1->setListIndex(0);
    window->Pic_Click(0);
    const ShownState before = ShownState::of(*window);
    // Called from the timer while the choice of "slow.jpg" is still under way, so each request
    // arrives nested inside that load. Page Up goes from entry 1 back to entry 0, and V takes the
    // 50 × 20 picture put on the clipboard above.
    const auto request = [&] {
        if (newer == u"another entry")
            window->List1->setListIndex(0);
        else if (newer == u"another fit")
            press(window->SizeAwase[2]);
        else if (newer == u"a resize")
            window->resize(500, 400);
        else if (newer == u"Page Up")
            QTest::keyClick(window->windowHandle(), Qt::Key_PageUp);
        else if (newer == u"V")
            QTest::keyClick(window->windowHandle(), Qt::Key_V);
        else
            window->Dir1->setPath(sandbox.file(QStringLiteral("other")));
    };
    qint64 lastTick = 0, longestGap = 0, requestEnded = -1;
    QString captionMeanwhile;
    int progressMeanwhile = 0;
    QTimer ticks;
    // Ticks arrive only while events are being handled, so the longest gap between two of them
    // shows how long the window went without answering. The request is made at a tick that finds
    // the progress bar visible, and `requestEnded` then keeps it from being made again.
    connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
        if (requestEnded < 0 && window->LoadProgress->isVisible()) {
            captionMeanwhile = window->caption();
            progressMeanwhile = window->LoadProgress->value();
            request();
            requestEnded = clock.elapsed();
        }
    });
    // Restarted together with the ticks, so that `lastTick` of 0 means the start and the first gap
    // counts as well.
    clock.restart();
    ticks.start(5);
    // Returns once the load has ended or given way, so the ticks and the newer request run inside
    // this call.
    window->List1->setListIndex(1);
    const qint64 returned = clock.elapsed();
    ticks.stop();

    qInfo("answered within %lld ms, returned %lld ms after the newer request; the decode alone takes %lld ms",
          longestGap, returned - requestEnded, decodeMs);
    // Comes first because the times below mean nothing if the request was never made.
    QVERIFY(requestEnded >= 0);
    QCOMPARE(captionMeanwhile, QStringLiteral("画像読み込み中です"));
    QVERIFY(progressMeanwhile > 0);
    QVERIFY(window->LoadProgress->isHidden());
    // If the decode alone takes 1000 ms, no gap may reach 250 ms, and the same limit holds for
    // returning after the request.
    QVERIFY2(longestGap < decodeMs / 4, qPrintable(QStringLiteral("%1 of %2 ms").arg(longestGap).arg(decodeMs)));
    QVERIFY2(returned - requestEnded < decodeMs / 4,
             qPrintable(QStringLiteral("%1 of %2 ms").arg(returned - requestEnded).arg(decodeMs)));

    // The other folder is empty, so no new picture replaces the old one and the window must look
    // as it did before the slow entry was chosen.
    if (newer == u"another folder") {
        QVERIFY(ShownState::of(*window) == before);
        return;
    }
    TestDesktop freshDesktop;
    // A second window makes the request without a decode to interrupt. It gets the first window's
    // present size, which after "a resize" is the new one.
    auto fresh = shownViewer(freshDesktop, sandbox.path(), names, window->size());
    if (newer == u"another fit")
        press(fresh->SizeAwase[2]);
    if (newer == u"V") {
        fresh->module.FromClipboard = 1;
        fresh->module.Image_Load();
        fresh->module.View_Scroll();
    } else {
        // "another fit" and "a resize" still end on the slow picture, which the fresh window
        // decodes to its end. The other two end on "a.png".
        fresh->List1->setListIndex(newer == u"another entry" || newer == u"Page Up" ? 0 : 1);
    }
    // After V the lists differ rightly: the first window had an entry chosen, while the fresh one
    // went straight to the clipboard.
    if (newer != u"V")
        QCOMPARE(window->List1->listIndex(), fresh->List1->listIndex());
    QVERIFY(Shown::of(*window) == Shown::of(*fresh));
}

QTEST_MAIN(ImageLoadTest)
#include "tst_image_load.moc"
