// SPDX-License-Identifier: MIT
// Files of many parts or lying headers, met in the real window each way a
// person meets them: read ahead beside the picture on show, stepped to, and
// pasted with V from another program's clipboard. Measured from outside: the
// window keeps answering, the viewer's peak stays within 300 MB (150 MB for
// a file under a megabyte, beside the pixels of a picture pasted whole), and
// F9 ends it at once after them.
#include "bad_pictures.h"
#include "e2e_driver.h"
#include "isobmff_pictures.h"
#include "testutil.h"
#include "window_probe.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

// Bounds far past what the window takes, for loaded machines and sanitized
// builds; the figures themselves are printed.
constexpr int AnsweringMs = 1000;
constexpr int IdleTimeoutMs = 120'000;
constexpr int EndMs = 2000;

const QString First = QStringLiteral("1-first.png");

// The most the viewer may hold: 300 MB, or 150 MB for a file under a
// megabyte beside the pixels it holds of the picture (none but the shown
// ones where it shows a picture fitted; all of them for a pasted one).
qint64 peakLimitMb(qint64 fileBytes, QSize held = {})
{
    const qint64 heldMb = (qint64(held.width()) * held.height() * 4) >> 20;
    return fileBytes < (1 << 20) ? std::min<qint64>(150 + heldMb, 300) : 300;
}

// What one way of meeting the file cost: the viewer's peak, the longest the
// window left a ping unanswered, and how long after the key it was idle.
struct Cost {
    qint64 peakMb = 0;
    qint64 unansweredMs = 0;
    qint64 idleMs = 0;
};

} // namespace

class BadPicturesWindowTest : public QObject {
    Q_OBJECT
private slots:
    void readAheadChosenAndPasted_data();
    void readAheadChosenAndPasted();

private:
    // Waits until the viewer is idle after `keys` (none: after what it does
    // of itself), and gives what that cost from the peak's restart.
    Cost costOf(const Viewer& viewer, const QString& display, const QStringList& keys);
};

void BadPicturesWindowTest::readAheadChosenAndPasted_data()
{
    using namespace isobmff_pictures;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("suffix");
    // What a paste holds: the picture at its own size, none where refused.
    QTest::addColumn<QSize>("pasted");
    const QImage tile = blockPicture({64, 64});
    const Coded hevc = codedOf(heic(tile)), av1 = codedOf(avif(tile));
    const Coded picture = codedOf(heic(blockPicture({640, 480})));
    const QSize cell(64, 64), claimed(8192, 8192);
    const struct {
        const char* name;
        const char* suffix;
        QSize pasted;
        QByteArray bytes;
    } cases[] = {
        {"AVIF grid of 100 x 100 tiles", "avif", cell * 100, gridFile({av1}, 100, 100, cell, cell * 100)},
        {"HEIF grid of 100 x 100 tiles", "heic", cell * 100, gridFile({hevc}, 100, 100, cell, cell * 100)},
        {"AVIF grid of 255 x 256 tiles", "avif", QSize(), gridFile({av1}, 255, 256, cell, QSize(256 * 64, 255 * 64))},
        {"HEIF grid of 4 x 4 tiles whose streams claim 8192 squared", "heic", QSize(),
         gridFile({claimingCodedSize(hevc, claimed)}, 4, 4, cell, cell * 4)},
        {"HEIF grid of 16 x 16 tiles whose streams claim 8192 squared", "heic", QSize(),
         gridFile({claimingCodedSize(hevc, claimed)}, 16, 16, cell, cell * 16)},
        {"AVIF grid of 4 x 4 tiles whose streams claim 8192 squared", "avif", QSize(),
         gridFile({claimingCodedSize(av1, claimed)}, 4, 4, cell, cell * 4)},
        {"JPEG XL animation of 300 frames of 1000 squared", "jxl", QSize(1000, 1000),
         bad_pictures::jpegXlOf(bad_pictures::flatAnimatedPng({1000, 1000}, 300, 100), "png", {"-e", "1"})},
        {"HEIC of 5792 squared at 12 bits with alpha", "heic", QSize(),
         encodedWith("heif-enc", {"-b", "12", "-p", "preset=ultrafast"}, {bad_pictures::transparentPng({5792, 5792})})},
        {"JPEG XL of 5792 squared at 16 bits with alpha", "jxl", QSize(),
         bad_pictures::jpegXlOf(bad_pictures::transparentPng({5792, 5792}), "png", {"-d", "0", "-e", "1"})},
        {"HEIF with 5000 thumbnails", "heic", QSize(640, 480), withThumbnails(picture, hevc, 5000)},
        {"HEIF with an ICC profile of 64 MB", "heic", QSize(640, 480),
         withThumbnails(picture, hevc, 0, iccProfileOf(64 << 20))},
        {"AVIF whose clean aperture is 2^31 - 1 wide at an offset of 2^31 - 1", "avif", QSize(),
         withCleanAperture(avif(blockPicture({128, 64}), {"--crop", "0,0,64,32"}),
                           {0x7fffffff, 1, 32, 1, 0x7fffffff, 1, 0, 1})},
    };
    for (const auto& c : cases)
        QTest::newRow(c.name) << c.bytes << QString::fromLatin1(c.suffix) << c.pasted;
}

// The file second in its folder: read ahead while the first shows, then
// stepped to with Page Down; offered by another program as PNG and pasted
// with V; then F9.
void BadPicturesWindowTest::readAheadChosenAndPasted()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, suffix);
    QFETCH(QSize, pasted);
    QVERIFY2(!bytes.isEmpty(), "the encoder failed; are libheif-examples, libavif-bin and libjxl-tools installed?");
    QTemporaryDir folder;
    QImage first(1200, 900, QImage::Format_RGB32);
    first.fill(Qt::red);
    QVERIFY(first.save(folder.filePath(First)));
    const QString file = folder.filePath(QStringLiteral("2-file.") + suffix);
    QVERIFY(bad_pictures::write(file, bytes));

    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<Viewer> viewer;
    E2E_TRY(display = std::make_unique<VirtualDisplay>(QSize(1024, 768)));
    E2E_TRY(viewer = std::make_unique<Viewer>(*display, folder.path(), QStringList{First}));
    E2E_TRY(viewer->waitForShot([](const QImage& shot) { return closeTo(shot.pixelColor(100, 300), Qt::red); }));
    E2E_TRY(viewer->click({100, 300}));

    Cost readAhead, chosen, paste;
    E2E_TRY(readAhead = costOf(*viewer, display->name(), {}));
    E2E_TRY(viewer->restartPeakMemory());
    E2E_TRY(chosen = costOf(*viewer, display->name(), {QStringLiteral("Next")}));
    QProcess owner;
    owner.setProcessEnvironment(display->environment());
    owner.setProcessChannelMode(QProcess::MergedChannels);
    owner.start(QStringLiteral("xclip"),
                {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                 QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"), file});
    QVERIFY2(owner.waitForStarted(), "cannot start xclip; is xclip installed?");
    QByteArray said;
    while (!(said += owner.readAll()).contains("Waiting"))
        QVERIFY2(owner.waitForReadyRead(StartTimeoutMs), "xclip never took the clipboard");
    E2E_TRY(viewer->restartPeakMemory());
    E2E_TRY(paste = costOf(*viewer, display->name(), {QStringLiteral("v")}));
    owner.kill();
    owner.waitForFinished();

    WindowProbe probe(display->name(), viewer->windowId(), viewer->processId());
    QElapsedTimer sinceF9;
    E2E_TRY(probe.type({QStringLiteral("F9")}));
    sinceF9.start();
    int exitCode = -1;
    E2E_TRY(exitCode = viewer->waitForEnd(60'000));
    const qint64 endedMs = sinceF9.elapsed();
    qInfo("%lld KB: read ahead %lld MB, %lld ms unanswered; chosen %lld MB, %lld ms, idle after %lld ms; pasted %lld "
          "MB, %lld ms, idle after %lld ms; F9 ended it in %lld ms",
          qint64(bytes.size()) >> 10, readAhead.peakMb, readAhead.unansweredMs, chosen.peakMb, chosen.unansweredMs,
          chosen.idleMs, paste.peakMb, paste.unansweredMs, paste.idleMs, endedMs);
    QCOMPARE(exitCode, 0);
    QVERIFY2(endedMs < EndMs, qPrintable(QStringLiteral("%1 ms").arg(endedMs)));
    for (const auto& [cost, limitMb] : {std::pair{readAhead, peakLimitMb(bytes.size())},
                                        {chosen, peakLimitMb(bytes.size())},
                                        {paste, peakLimitMb(bytes.size(), pasted)}}) {
        QVERIFY2(cost.unansweredMs < AnsweringMs, qPrintable(QStringLiteral("%1 ms").arg(cost.unansweredMs)));
        if (bad_pictures::FreedMemoryLeavesAtOnce)
            QVERIFY2(cost.peakMb <= limitMb, qPrintable(QStringLiteral("%1 of %2 MB").arg(cost.peakMb).arg(limitMb)));
    }
}

Cost BadPicturesWindowTest::costOf(const Viewer& viewer, const QString& display, const QStringList& keys)
{
    WindowProbe probe(display, viewer.windowId(), viewer.processId());
    if (!keys.isEmpty())
        probe.type(keys);
    const qint64 idleMs = probe.msFromLastKeyToIdle(IdleTimeoutMs);
    if (idleMs < 0)
        throw DriverError(QStringLiteral("rukanta still busy after %1 s").arg(IdleTimeoutMs / 1000));
    return {viewer.peakMemory() >> 20, probe.longestUnansweredMs(), idleMs};
}

QTEST_GUILESS_MAIN(BadPicturesWindowTest)
#include "tst_bad_pictures_window.moc"
