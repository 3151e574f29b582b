// SPDX-License-Identifier: MIT
// Chooses each hostile file after a good picture, in each fit mode, and
// prints the time the choice took, the peak resident size of the process and
// what it holds after, beside the same figures for a good 6000 × 4000 JPEG.
// Each choice runs in a fresh process under a 4 GB address-space limit and a
// time-out, so a case that crashes, runs out of memory or hangs is reported
// as such.
//
// Usage: bad_pictures [time-out in seconds, default 20] [scale, default 1:
// the good JPEG and the made-up pictures at 1/scale of each side]
//        bad_pictures --case <folder> <name> <fit mode 0..2>   (used by the run itself)
#include "bad_pictures.h"
#include "camera_raw.h"
#include "isobmff_pictures.h"
#include "photograph.h"
#include "platform/memory.h"
#include "timing.h"
#include "viewer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

// The program plays two parts. Started plainly, it writes the hostile pictures into a temporary
// folder, then starts itself again for each file and fit mode and prints one table row per file.
// Started with `--case`, it shows a small good picture, then the named file, and prints four words
// on standard output. The parent splits those words into a table cell, or puts a time-out, crash
// or exit code there instead. The folder has to outlast the children, which read their pictures
// from it.
constexpr qint64 AddressSpaceLimit = 4LL << 30;
const QString GoodName = QStringLiteral("good.jpg");

// Writes the made-up cases into `folder`, with links to the corpus ones, and
// returns their names.
QStringList makeCases(const QString& folder, int scale)
{
    using namespace bad_pictures;
    const auto at = [&](const char* name) { return folder + u'/' + QLatin1String(name); };
    // Used for both scan cases, so the large picture is encoded once.
    const QByteArray progressive = progressiveJpeg(8000 / scale);
    const QByteArray smallJpeg = progressiveJpeg(64);
    // One bit a pixel keeps the source small: 11000 × 11000 takes about 15 MB here, but 484 MB
    // once held at 4 bytes a pixel.
    QImage square(11000 / scale, 11000 / scale, QImage::Format_Mono);
    square.fill(1);
    // The chain stops at the first write that fails. The sizes from 2 GB up are shifted as `long
    // long`, since 2 << 30 is already one more than the largest `int`.
    const bool written = write(at("first.jpg"), photographLikeJpeg(QSize(64, 48)))
        && write(at("good.jpg"), photographLikeJpeg(QSize(6000, 4000) / scale))
        && write(at("thin_1x1000.png"), thinPng(1000)) && write(at("thin_1x2000.png"), thinPng(2000))
        && write(at("thin_1x5400.png"), thinPng(5400)) && write(at("scans_x100.jpg"), repeatedScan(progressive, 100))
        && write(at("stray_scans_x100.jpg"), withStrayByte(repeatedScan(progressive, 100)))
        && write(at("segments_x1m.jpg"), withEmptySegments(smallJpeg, 1'000'000))
        && writeSparse(at("padded_250m.jpg"), photographLikeJpeg(QSize(1060, 708) / scale), 250 << 20)
        && write(at("claims_23000.jpg"), claimingSide(smallJpeg, 23000))
        && write(at("square_11000.png"), encoded(square, "png"))
        && writeSparse(at("sparse_4g.jpg"), smallJpeg, 4LL << 30)
        && writeSparse(at("xpm_2g.jpg"), unclosedXpm(), 2LL << 30)
        && write(at("claims_60000.jxl"), jpegXlClaimingSide(60000))
        && write(at("claims_60000.dng"), camera_raw::bytes({QImage::fromData(photographLikeJpeg(QSize(64, 48))), 1, {}, {60000, 60000}}));
    // Two 64 × 64 cells side by side; the single-cell pictures further down are cut from the left
    // one.
    QImage tiles(128, 64, QImage::Format_RGB32);
    tiles.fill(Qt::darkCyan);
    const QByteArray grid = isobmff_pictures::avifGrid(tiles);
    // At 4 bytes a pixel this would be 14.4 GB, well past the address-space limit, while the
    // picture encoded behind the claim stays 128 × 64.
    const QSize huge(60000, 60000);
    const bool liesWritten
        = write(at("claims_60000.heic"), isobmff_pictures::claimingSize(isobmff_pictures::heic(tiles), huge))
        && write(at("claims_60000.avif"), isobmff_pictures::claimingSize(isobmff_pictures::avif(tiles), huge))
        && write(at("grid_60000.heic"),
                 isobmff_pictures::underHeifBrands(isobmff_pictures::claimingCanvas(grid, tiles.size(), huge)))
        && write(at("grid_60000.avif"), isobmff_pictures::claimingCanvas(grid, tiles.size(), huge))
        && write(at("frames_200000.avif"),
                 isobmff_pictures::claimingFrames(isobmff_pictures::avifSequence(tiles), 200000));
    // Many parts, and parts that claim far more than their boxes.
    using isobmff_pictures::gridFile;
    // One coded cell of each kind, given once to gridFile whatever the number of rows and columns.
    const isobmff_pictures::Coded hevc = isobmff_pictures::codedOf(isobmff_pictures::heic(tiles.copy(0, 0, 64, 64)));
    const isobmff_pictures::Coded av1 = isobmff_pictures::codedOf(isobmff_pictures::avif(tiles.copy(0, 0, 64, 64)));
    const isobmff_pictures::Coded picture
        = isobmff_pictures::codedOf(isobmff_pictures::heic(QImage::fromData(photographLikeJpeg(QSize(640, 480)))));
    // A cell really decodes to 16 KB at 4 bytes a pixel, but one of the claimed size would take
    // 256 MB, so sixteen of them would come to 4 GB.
    const QSize cell(64, 64), claimed(8192, 8192);
    // gridFile takes rows before columns, which shows where the two differ: 255 rows of 256 cells
    // make a canvas 16384 wide and 16320 high. The square grids can multiply the cell instead, as
    // in 64 × 30 = 1920 a side.
    const bool partsWritten
        = write(at("lying_4x4.heic"),
                gridFile({isobmff_pictures::claimingCodedSize(hevc, claimed)}, 4, 4, cell, cell * 4))
        && write(at("lying_16x16.heic"),
                 gridFile({isobmff_pictures::claimingCodedSize(hevc, claimed)}, 16, 16, cell, cell * 16))
        && write(at("lying_4x4.avif"),
                 gridFile({isobmff_pictures::claimingCodedSize(av1, claimed)}, 4, 4, cell, cell * 4))
        && write(at("tiles_30x30.avif"), gridFile({av1}, 30, 30, cell, cell * 30))
        && write(at("tiles_50x50.avif"), gridFile({av1}, 50, 50, cell, cell * 50))
        && write(at("tiles_100x100.avif"), gridFile({av1}, 100, 100, cell, cell * 100))
        && write(at("tiles_100x100.heic"), gridFile({hevc}, 100, 100, cell, cell * 100))
        && write(at("tiles_255x256.avif"), gridFile({av1}, 255, 256, cell, QSize(256 * 64, 255 * 64)))
        && write(at("thumbnails_5000.heic"), isobmff_pictures::withThumbnails(picture, hevc, 5000))
        && write(at("profile_64m.heic"),
                 isobmff_pictures::withThumbnails(picture, hevc, 0, isobmff_pictures::iccProfileOf(64 << 20)))
        && write(at("deep_alpha_5792.heic"),
                 isobmff_pictures::encodedWith(QStringLiteral("heif-enc"),
                                               {QStringLiteral("-b"), QStringLiteral("12"), QStringLiteral("-p"),
                                                QStringLiteral("preset=ultrafast")},
                                               {transparentPng({5792, 5792})}))
        && write(at("clap_2g.avif"),
                 isobmff_pictures::withCleanAperture(
                     isobmff_pictures::avif(tiles, {QStringLiteral("--crop"), QStringLiteral("0,0,64,32")}),
                     {0x7fffffff, 1, 32, 1, 0x7fffffff, 1, 0, 1}));
    // An empty list is how a failed write reaches main, which then stops before any case runs.
    if (!written || !liesWritten || !partsWritten)
        return {};
    QStringList cases;
    // These names must match the ones written above, as a file left out here is never run.
    // first.jpg is left out on purpose, being the picture each child shows beforehand; good.jpg
    // leads, so the baseline is the first row.
    for (const char* name : {"good.jpg",           "thin_1x1000.png",      "thin_1x2000.png",    "thin_1x5400.png",
                             "scans_x100.jpg",     "stray_scans_x100.jpg", "segments_x1m.jpg",   "padded_250m.jpg",
                             "claims_23000.jpg",   "square_11000.png",     "sparse_4g.jpg",      "xpm_2g.jpg",
                             "claims_60000.jxl",   "claims_60000.dng",     "claims_60000.heic",  "claims_60000.avif",
                             "grid_60000.heic",    "grid_60000.avif",      "frames_200000.avif", "lying_4x4.heic",
                             "lying_16x16.heic",   "lying_4x4.avif",       "tiles_30x30.avif",   "tiles_50x50.avif",
                             "tiles_100x100.avif", "tiles_100x100.heic",   "tiles_255x256.avif", "thumbnails_5000.heic",
                             "profile_64m.heic",   "deep_alpha_5792.heic", "clap_2g.avif"})
        cases.append(QLatin1String(name));
    const QString corpus = QStringLiteral(RUKANTA_CORPUS_PATH);
    for (const char* path : {"good/jpeg/grayscale_long.jpg", "bad/gif/issue-117-out-of-range.gif",
                             "questionable/gif/max-height.gif", "questionable/gif/max-width.gif"}) {
        // The link needs an absolute target, because a relative one would be looked up from the
        // temporary folder. A link that cannot be made leaves its case out and does not fail the
        // run.
        const QFileInfo file(corpus + u'/' + QLatin1String(path));
        if (QFile::link(file.absoluteFilePath(), folder + u'/' + file.fileName()))
            cases.append(file.fileName());
    }
    return cases;
}

// In the child: a small good picture first, then the case. Prints the
// milliseconds, the peak and the held resident megabytes after it, and
// whether it was shown.
int runCase(const QString& folder, const QString& name, int mode)
{
    // The soft and hard limits are equal, so an unprivileged process cannot raise its own again.
    // It is set before the viewer exists, so whatever the viewer allocates counts against it.
    const rlimit limit{AddressSpaceLimit, AddressSpaceLimit};
    if (bad_pictures::AddressSpaceCanBeLimited)
        setrlimit(RLIMIT_AS, &limit);
    // The order of the names gives the positions pressed below: 0 is the good picture, 1 the case.
    Viewer viewer(folder, {QStringLiteral("first.jpg"), name});
    Form1& window = viewer.window;
    // Chosen before the first press, so both pictures are shown in the same mode. `mode` indexes
    // the array unchecked and must be 0 to 2.
    window.SizeAwase[mode]->setChecked(true);
    viewer.press(0);
    // Taken while the good picture is up: a size that is the same after the second press is
    // reported as "kept", a different one as "shown".
    const QSize before = window.Pic[1]->size();
    // repaint() paints at once rather than queueing an event, so the drawing falls inside the
    // measured time.
    const double ms = millisecondsOf([&] {
        viewer.press(1);
        window.module.View_Scroll();
        window.Pic[1]->repaint();
    });
    // runInChild expects exactly four words with single spaces between them. The peak is that of
    // the whole process so far, start-up and the first picture included; both sizes go from KB to
    // MB.
    std::printf("%.0f %lld %lld %s\n", ms, statusKb("VmHWM:") / 1024, statusKb("VmRSS:") / 1024,
                window.Pic[1]->size() == before ? "kept" : "shown");
    return 0;
}

QString runInChild(const QString& folder, const QString& name, int mode, int timeoutSeconds)
{
    QProcess child;
    // The arguments stand where main reads them: folder at 2, name at 3, mode at 4.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--case"), folder, name, QString::number(mode)});
    if (!child.waitForFinished(timeoutSeconds * 1000)) {
        child.kill();
        // Waits for the killed child to be gone, so that it does not take time or memory from the
        // next case.
        child.waitForFinished();
        return QStringLiteral("over %1 s").arg(timeoutSeconds);
    }
    // Tested before the exit code, which means nothing after a crash. An allocation failure that
    // nobody catches aborts the child and lands here too.
    if (child.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("crash");
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    // A child that ended early without printing gives one empty part, not four, and its exit code
    // is shown instead. A full line such as "812 290 140 shown" becomes "812 ms 290/140 MB shown".
    if (figures.size() != 4)
        return QStringLiteral("exit %1").arg(child.exitCode());
    return QStringLiteral("%1 ms %2/%3 MB %4")
        .arg(QString::fromLatin1(figures[0]), QString::fromLatin1(figures[1]), QString::fromLatin1(figures[2]),
             QString::fromLatin1(figures[3]));
}

} // namespace

int main(int argc, char** argv)
{
    platform::returnFreedMemory();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Comes before anything is written, so a child never makes the pictures again or starts
    // children of its own. A missing argument reads as an empty string, and as 0 where a number is
    // wanted.
    if (args.value(1) == u"--case")
        return runCase(args.value(2), args.value(3), args.value(4).toInt());
    // Zero, a negative number or text that is no number falls back to 20.
    const int timeoutSeconds = args.value(1).toInt() > 0 ? args.value(1).toInt() : 20;
    // Never below 1, as the sides are divided by it.
    const int scale = std::max(1, args.value(2).toInt());

    QTemporaryDir folder;
    const QStringList cases = makeCases(folder.path(), scale);
    if (cases.isEmpty())
        return 1;
    std::printf("bad_pictures: window 637 x 499, each choice after a good picture, in a fresh process\n");
    std::printf("%-28s %-26s %-26s %-26s\n", "file", "横合わせ", "縦合わせ", "等倍");
    std::printf("%-28s %-26s %-26s %-26s\n", "", "time, peak/held, outcome", "", "");
    for (const QString& name : cases) {
        std::printf("%-28s", qPrintable(name));
        // Three children one after another, so a file that hangs in each mode holds its row up for
        // three time-outs, 60 s by default.
        for (int mode = 0; mode < 3; ++mode)
            std::printf(" %-26s", qPrintable(runInChild(folder.path(), name, mode, timeoutSeconds)));
        std::printf("\n");
        // Puts each finished row out at once, even into a pipe or a file, where output is
        // otherwise held back in a buffer.
        std::fflush(stdout);
    }
    // The targets are printed for the reader to compare; the exit code does not depend on them.
    std::printf("targets: each case within 1 s, peak at most 300 MB, held no more than %s's; it is the baseline\n",
                qPrintable(GoodName));
    return 0;
}
