// SPDX-License-Identifier: MIT
// Times opening a picture from the list and a Page Down step to the next one,
// for a 6000 × 4000 and a 1920 × 1080 JPEG, against `djpeg` decoding the same
// file in the same run at the scale the window shows it at (`-scale M/8`, as
// the viewer decodes it); then one pan step, and the peak memory per pixel of
// picture, each measured in a fresh process of its own; and the refit of the
// picture on show when the window is resized. Then the same choice and step
// for a 24 MP JPEG XL against `djxl`, and for a 24 MP camera raw with its
// camera's preview against `dcraw_emu` developing it, its first paint against
// `djpeg` decoding the preview, and for a 24 MP HEIC (with and without a
// thumbnail) and AVIF against `heif-convert` and `avifdec` on four threads,
// a 24 MP WebP against `dwebp` scaling as it decodes, and the 24 MP JPEG
// against `djpeg` at the window's scale; beside them a
// 24 MP JPEG's step, each step once more a second after the one before, the
// read-ahead done, and the peak memory of the choice. Then a 24 MP PNG, TIFF and WebP against Qt's own
// reader and smooth scale of the same file to the shown size, in this
// process, with the peak memory of choosing and of stepping. Last, pictures
// far larger than the pixel budget, made by `vips` (a 100 MP and a
// 1.18-gigapixel JPEG, a 294 MP PNG, a tiled pyramid TIFF and a 294 MP
// HEIC, and a HEIC grid of the same size): fitted to the width and to the
// height, the first paint beside
// `vipsthumbnail` of the same file at the same size, with the peak of
// choosing each and of stepping through them; then shown at their own size
// and panned with the arrow keys: an arrow key into pixels decoded ahead, one
// that leaves them (what stands in, then the exact pixels), beside `vips
// extract_area` of the same part of the file, and the viewer's peak while it
// pans over all 36 places of the gauges.
//
// Usage: open_picture [runs, default 5] [scale, default 1: pictures at
// 1/scale of each side, for a quick run] [case: only that picture of the
// modern formats' table, e.g. "jpeg xl"; "large": only the pictures larger
// than the budget, fitted; "pan": only those, panned at their own size]
//        open_picture --peak <file> <next name> <choose|step> <fit mode>   (used by the run itself)
//        open_picture --step-peak <file>...                      (used by the run itself)
//        open_picture --pan-peak <file>                          (used by the run itself)
#include "camera_raw.h"
#include "isobmff_pictures.h"
#include "photograph.h"
#include "picture/jpeg_decoder.h"
#include "picture/region_cache.h"
#include "platform/memory.h"
#include "timing.h"
#include "view/fitting.h"
#include "viewer.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr int Copies = 7;

// Whether `bytes`, where there are any, are written to the file at `path`.
bool written(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Copies of one picture under names of their own: each is another file, so
// no step finds the one before already decoded.
QStringList writeCopies(const QString& folder, const QString& stem, const QByteArray& bytes,
                        const QString& suffix = QStringLiteral("jpg"))
{
    QStringList names;
    for (int i = 0; i < Copies; ++i) {
        names.append(QStringLiteral("%1_%2.%3").arg(stem).arg(i).arg(suffix));
        if (!written(folder + u'/' + names.last(), bytes))
            return {};
    }
    return names;
}

// A reference tool decoding a file, its output thrown away: the program and
// its arguments, the file's path in place of "%1". None where the program is
// not installed.
struct Tool {
    QString program;
    QStringList arguments;
    bool installed() const { return !QStandardPaths::findExecutable(program).isEmpty(); }
    double milliseconds(const QString& path) const
    {
        QStringList filled = arguments;
        filled.replaceInStrings(QStringLiteral("%1"), path);
        return millisecondsOf([&] {
            QProcess tool;
            tool.setStandardOutputFile(QProcess::nullDevice());
            tool.setStandardErrorFile(QProcess::nullDevice());
            tool.start(program, filled);
            tool.waitForFinished(-1);
        });
    }
};

const Tool Djpeg{QStringLiteral("djpeg"), {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), QStringLiteral("%1")}};

// How long a baseline takes for a file; NaN where it can't be had.
using Baseline = std::function<double(const QString& path)>;

Baseline timedBy(const Tool& tool)
{
    return [tool](const QString& path) { return tool.installed() ? tool.milliseconds(path) : std::nan(""); };
}

// Qt's image reader decoding the whole file and its smooth scale to the size
// the benchmark's window shows it at under "横合わせ".
double qtReadAndScaleMilliseconds(const QString& path)
{
    const fitting::Fit fit{QSizeF(637, 499), fitting::FitMode::Width, 1};
    return millisecondsOf([&] {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage whole = reader.read();
        const QImage shown
            = whole.scaled(fitting::shownPixels(whole.size(), fit), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        Q_UNUSED(shown);
    });
}

// The eighths of each side the window's fit to width decodes a picture of
// `size` at.
int shownEighths(QSize size)
{
    return picture::jpegEighths(size, fitting::shownPixels(size, {QSizeF(637, 499)}));
}

// djpeg reducing as it decodes, by `eighths` of each side.
Tool djpegAt(int eighths)
{
    return {QStringLiteral("djpeg"),
            {QStringLiteral("-scale"), QStringLiteral("%1/8").arg(eighths), QStringLiteral("-outfile"),
             QStringLiteral("/dev/null"), QStringLiteral("%1")}};
}

// Whether what is on show only stands in for the picture's exact pixels,
// which a worker is decoding.
bool standsIn(const Viewer& viewer)
{
    const QSize shown = viewer.window.Pic[1]->placed().size();
    const picture::Picture& held = viewer.window.Pic[0]->heldPicture();
    const QSize own = held.size();
    return shown.width() < own.width()
        && held.sourceFor(double(shown.width()) / own.width(), double(shown.height()) / own.height()).size() != shown;
}

struct Figures {
    // The choice until its first paint, and until its exact pixels show.
    double reference, choose, exact, step, refit;
    // A step a second after the one before, once the read-ahead is done;
    // NaN where it was not asked for.
    double settledStep = std::nan("");
};

// Steps as a person does, a second apart: the read-ahead has had its time.
double settledStepMilliseconds(Viewer& viewer, int runs)
{
    std::vector<double> steps;
    viewer.press(0);
    for (int i = 0; i < runs; ++i) {
        if (viewer.window.List1->listIndex() == Copies - 1)
            viewer.press(0);
        QThread::msleep(1000);
        QApplication::processEvents();
        steps.push_back(millisecondsOf([&] { viewer.pageDown(); }));
    }
    return median(steps);
}

// With no baseline to be had its figure is NaN.
Figures measure(const QString& folder, const QStringList& names, int runs, const Baseline& baseline,
                bool settled = false)
{
    Viewer viewer(folder, names);
    std::vector<double> tool, choose, exact, step;
    // Entries three apart, so none was read ahead as a neighbour of the one
    // before: each choice decodes its file. As a person's next choice comes,
    // the reads ahead for the last one are over.
    for (int i = 0; i < runs; ++i) {
        viewer.window.module.preloads().waitForReads();
        if (const double t = baseline(folder + u'/' + names[i * 3 % Copies]); !std::isnan(t))
            tool.push_back(t);
        QElapsedTimer timer;
        timer.start();
        viewer.press(i * 3 % Copies);
        choose.push_back(double(timer.nsecsElapsed()) / 1e6);
        while (standsIn(viewer))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        exact.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // Each step follows the one before at once, while the next file is
    // still being read ahead.
    viewer.press(0);
    for (int i = 0; i < runs; ++i) {
        if (viewer.window.List1->listIndex() == Copies - 1)
            viewer.press(0);
        step.push_back(millisecondsOf([&] { viewer.pageDown(); }));
    }
    // A resize refits the picture on show: the loader still holds it.
    std::vector<double> refit;
    for (int i = 0; i < runs; ++i) {
        refit.push_back(millisecondsOf([&] {
            viewer.window.resize(i % 2 ? QSize(637, 499) : QSize(700, 540));
            QApplication::processEvents();
            viewer.window.Pic[1]->repaint();
        }));
    }
    return {tool.empty() ? std::nan("") : median(tool), median(choose), median(exact), median(step), median(refit),
            settled ? settledStepMilliseconds(viewer, runs) : std::nan("")};
}

// A figure in a column `width` wide, or a dash where there is none.
QByteArray column(double value, int width, int precision)
{
    return (std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', precision))
        .rightJustified(width)
        .toLatin1();
}

// One press of the down arrow on a picture far larger than the window, shown
// at its own size, until it is painted: the display surface moves and renders
// the part now on screen; nothing is decoded or drawn anew.
double panMilliseconds(const QString& folder, const QStringList& names, int runs, bool& surfaceOnly)
{
    Viewer viewer(folder, names);
    viewer.window.SizeAwase[2]->setChecked(true);
    viewer.press(0);
    const quint64 shown = viewer.window.Pic[1]->drawingKey();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        Module1& module = viewer.window.module;
        module.ScrollDir[1] = module.Gauge[1] < 50 ? 1 : -1;
        times.push_back(millisecondsOf([&] {
            module.View_Scroll();
            viewer.window.Pic[1]->repaint();
        }));
    }
    surfaceOnly = viewer.window.Pic[1]->drawingKey() == shown;
    return median(times);
}

// Waits until the display shows exact pixels where it shows a picture in
// parts: what stood in is replaced once they come.
void waitForExact(Viewer& viewer)
{
    while (viewer.window.Pic[1]->awaitsParts())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// One arrow key in keyboard mode: the key handling sets the request, then
// places, and the display paints.
void arrow(Viewer& viewer, int axis, int direction)
{
    viewer.window.module.ScrollDir[std::size_t(axis)] = direction;
    viewer.window.module.View_Scroll();
    viewer.window.Pic[1]->repaint();
}

// Lets the workers decode what they were asked for ahead: the stand-in and
// the parts an arrow key away.
void settle(Viewer& viewer)
{
    const picture::Picture& held = viewer.window.Pic[0]->heldPicture();
    for (int i = 0; i < 1000 && (held.sourceFor(1, 1).isNull() || held.parts()->isDecoding()); ++i) {
        QThread::msleep(20);
        QApplication::processEvents();
    }
}

struct PanFigures {
    // The choice until its first paint; the first arrow key just after it
    // until its exact pixels show; an arrow key into pixels decoded ahead;
    // one that leaves them, until its first paint and until its exact pixels.
    double choose, firstExact, inside, leaving, exact;
    bool insideExact;
};

// The picture shown at its own size, panned down and across and back: each
// round settles, presses an arrow key into the part decoded ahead, then at
// once the same key again, which leaves what is decoded. None where it does
// not show in parts.
std::optional<PanFigures> panAtOwnSize(const QString& path, int runs)
{
    const QFileInfo file(path);
    Viewer viewer(file.absolutePath(), {file.fileName()});
    viewer.window.SizeAwase[2]->setChecked(true);
    PanFigures figures{};
    figures.choose = millisecondsOf([&] { viewer.press(0); });
    if (!viewer.window.Pic[0]->heldPicture().isInParts())
        return std::nullopt;
    figures.firstExact = millisecondsOf([&] {
        arrow(viewer, 1, 1);
        waitForExact(viewer);
    });
    std::vector<double> inside, leaving, exact;
    bool insideExact = true;
    for (int i = 0; i < runs; ++i) {
        const int axis = i % 2;
        Module1& module = viewer.window.module;
        const int direction = module.Gauge[std::size_t(axis)] <= 20 ? 1 : -1;
        settle(viewer);
        inside.push_back(millisecondsOf([&] { arrow(viewer, axis, direction); }));
        insideExact = insideExact && !viewer.window.Pic[1]->awaitsParts();
        QElapsedTimer timer;
        timer.start();
        arrow(viewer, axis, direction);
        leaving.push_back(double(timer.nsecsElapsed()) / 1e6);
        waitForExact(viewer);
        exact.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    figures.inside = median(inside);
    figures.leaving = median(leaving);
    figures.exact = median(exact);
    figures.insideExact = insideExact;
    return figures;
}

// Runs in a fresh process: the picture chosen at its own size, then shown at
// each of the 36 places of the gauges in turn, row by row, each until its
// exact pixels show. Prints the peak resident size of the whole process.
int panPeakRun(const QString& path)
{
    const QFileInfo file(path);
    Viewer viewer(file.absolutePath(), {file.fileName()});
    viewer.window.SizeAwase[2]->setChecked(true);
    viewer.press(0);
    waitForExact(viewer);
    for (int row = 0; row < 6; ++row) {
        for (int step = 0; step < 5; ++step) {
            arrow(viewer, 0, row % 2 ? -1 : 1);
            waitForExact(viewer);
        }
        arrow(viewer, 1, 1);
        waitForExact(viewer);
    }
    std::printf("%lld\n", statusKb("VmHWM:") * 1024);
    return 0;
}

double panPeakMegabytes(const QString& path)
{
    QProcess run;
    run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--pan-peak"), path});
    run.waitForFinished(-1);
    return run.readAllStandardOutput().trimmed().toDouble() / 1e6;
}

// `vips` making a picture, the output's path in place of "%2" and the
// source's in place of "%1"; false where it fails or is missing.
bool madeByVips(const QStringList& arguments, const QString& source, const QString& output)
{
    QStringList filled = arguments;
    filled.replaceInStrings(QStringLiteral("%1"), source);
    filled.replaceInStrings(QStringLiteral("%2"), output);
    QProcess vips;
    vips.start(QStringLiteral("vips"), filled);
    return vips.waitForFinished(-1) && vips.exitStatus() == QProcess::NormalExit && vips.exitCode() == 0;
}

// A 21000 x 14000 HEIC as phones write one, a grid of 512 x 512 pictures
// (vips writes a single HEVC picture): a few parts of `photograph`, each
// coded once at heif-enc's quality, as vips codes the single one, and
// repeated over the canvas, `scale` times smaller each way.
QByteArray heicGrid(const QImage& photograph, int scale)
{
    constexpr int Side = 512, Distinct = 12;
    const QSize canvas = QSize(21000, 14000) / scale;
    QList<isobmff_pictures::Coded> tiles;
    for (int i = 0; i < Distinct; ++i) {
        const QPoint at((photograph.width() - Side) * i / Distinct, (photograph.height() - Side) * (i % 3) / 3);
        const QImage part = photograph.copy(QRect(at, QSize(Side, Side)));
        tiles.append(isobmff_pictures::codedOf(
            isobmff_pictures::encodedWith(QStringLiteral("heif-enc"), {}, {isobmff_pictures::png(part)})));
        if (tiles.last().data.isEmpty())
            return {};
    }
    return isobmff_pictures::gridFile(tiles, (canvas.height() + Side - 1) / Side, (canvas.width() + Side - 1) / Side,
                                      {Side, Side}, canvas);
}

// The pictures far larger than the budget, made by vips from the benchmark's
// photograph, as a person finds them: a 100 MP camera's JPEG, a stitched
// panorama of 1.18 gigapixels, a 294 MP PNG, a tiled pyramid TIFF of JPEG
// tiles with reduced pages down to 1/64 and a HEIC, each made once, and a
// HEIC grid as phones write one. They are
// in a folder of their own, apart from what the tools write, which the
// viewer's list would follow. Empty where vips is missing.
struct LargePicture {
    const char* label;
    QString path;
    QSize size;
};

std::vector<LargePicture> largePictures(const QString& folder, int scale)
{
    if (QStandardPaths::findExecutable(QStringLiteral("vips")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail")).isEmpty()) {
        std::printf("\nopen_picture: vips is not installed; no pictures larger than the budget\n");
        return {};
    }
    const QString source = folder + QStringLiteral("/photograph.jpg");
    const QString pictures = folder + QStringLiteral("/large");
    if (!written(source, photographLikeJpeg(QSize(6000, 4000) / scale)) || !QDir().mkpath(pictures))
        return {};
    // The pyramid and the HEIC are written from the PNG's pixels.
    const QString png = pictures + QStringLiteral("/big.png");
    const struct {
        const char* label;
        QString name;
        QStringList making;
        QString from;
    } cases[] = {
        {"jpeg 100 MP", QStringLiteral("mp100.jpg"), {"resize", "%1", "%2[Q=90]", QString::number(2.04)}, source},
        {"jpeg 1.18 GP", QStringLiteral("gp.jpg"), {"replicate", "%1", "%2[Q=90]", "7", "7"}, source},
        {"png 294 MP", QStringLiteral("big.png"), {"resize", "%1", "%2", "3.5"}, source},
        {"tiff pyramid",
         QStringLiteral("pyramid.tif"),
         {"tiffsave", "%1", "%2", "--tile", "--pyramid", "--compression", "jpeg"},
         png},
        {"heic 294 MP", QStringLiteral("big.heic"), {"heifsave", "%1", "%2"}, png},
    };
    std::vector<LargePicture> made;
    for (const auto& c : cases) {
        const QString path = pictures + u'/' + c.name;
        if (!QFileInfo::exists(path) && !madeByVips(c.making, c.from, path)) {
            std::printf("%-13s could not be made\n", c.label);
            continue;
        }
        // Qt reads no HEIC; it has the size of the picture it was made from.
        const QSize size = QImageReader(path).size();
        made.push_back({c.label, path, size.isValid() ? size : QImageReader(c.from).size()});
    }
    const QString grid = pictures + QStringLiteral("/grid.heic");
    if (QFileInfo::exists(grid) || written(grid, heicGrid(QImage(source), scale)))
        made.push_back({"heic grid", grid, QSize(21000, 14000) / scale});
    else
        std::printf("%-13s could not be made\n", "heic grid");
    return made;
}

// Pictures far larger than the budget at their own size, against `vips
// extract_area` of the window's part at the far corner of the file.
void panFormats(const QString& folder, int runs, int scale)
{
    const std::vector<LargePicture> pictures = largePictures(folder, scale);
    if (pictures.empty())
        return;
    std::printf("\nopen_picture: at its own size, window 637 x 499, median of %d\n", runs);
    std::printf("%-13s %11s %8s %8s %8s %8s %8s %8s %8s %8s\n", "picture", "size", "choose", "1st key", "inside",
                "leaving", "exact", "vips", "exact", "peak MB");
    std::printf("%-13s %11s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "", "ms", "exact ms", "ms", "ms", "ms", "part ms",
                "/vips", "");
    for (const LargePicture& c : pictures) {
        const QString& path = c.path;
        const QSize size = c.size;
        const QRect far(size.width() - 637, size.height() - 444, 637, 444);
        bool extracted = false;
        const double extracting = millisecondsOf([&] {
            extracted = madeByVips({"extract_area", "%1", "%2", QString::number(far.x()), QString::number(far.y()),
                                    QString::number(far.width()), QString::number(far.height())},
                                   path, folder + QStringLiteral("/part.v"));
        });
        // None where libheif's reader refuses a HEIC over 16384 a side.
        const double vips = extracted ? extracting : std::nan("");
        const std::optional<PanFigures> shown = panAtOwnSize(path, runs);
        if (!shown) {
            std::printf("%-13s %5dx%-5d not shown in parts\n", c.label, size.width(), size.height());
            continue;
        }
        const PanFigures& f = *shown;
        std::printf("%-13s %5dx%-5d %8.1f %8.1f %8.2f%s %8.2f %8.1f %s %s %8.1f\n", c.label, size.width(),
                    size.height(), f.choose, f.firstExact, f.inside, f.insideExact ? " " : "!", f.leaving, f.exact,
                    column(vips, 8, 1).constData(), column(f.exact / vips, 8, 2).constData(), panPeakMegabytes(path));
        std::fflush(stdout);
    }
    std::printf("1st key: the first arrow key just after the choice, until its exact pixels; inside: into pixels"
                " decoded ahead (! where it had to wait); leaving: the key at once after it, until its first paint,"
                " exact until its exact pixels; vips: extract_area of the far corner\n");
    std::printf("targets: inside and leaving <= 16.7 ms (one frame at 60 Hz), exact <= 1000 ms; peak <= 300 MB\n");
}

// Runs in a fresh process: the window shown and idle, its resident size the
// base; the high-water mark reset there, then the picture chosen (and for
// "step", the next one stepped to) under the fit mode `mode` ("横合わせ" 0,
// "縦合わせ" 1). Prints the growth in bytes, then the whole peak.
int peakRun(const QString& path, const QString& next, const QString& what, int mode)
{
    const QFileInfo file(path);
    Viewer viewer(file.absolutePath(), {file.fileName(), next});
    viewer.window.SizeAwase[mode]->setChecked(true);
    QApplication::processEvents();
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
        return 1;
    clearRefs.close();
    const qint64 base = statusKb("VmRSS:");
    viewer.press(0);
    if (what == u"step")
        viewer.pageDown();
    const qint64 peak = statusKb("VmHWM:");
    std::printf("%lld %lld\n", (peak - base) * 1024, peak * 1024);
    return 0;
}

// The peak's growth over the idle window, and the whole peak, in bytes.
std::pair<double, double> peakBytes(const QString& path, const QString& next, const QString& what, int mode = 0)
{
    QProcess run;
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--peak"), path, next, what, QString::number(mode)});
    run.waitForFinished(-1);
    const QList<QByteArray> figures = run.readAllStandardOutput().trimmed().split(' ');
    return {figures.value(0).toDouble(), figures.value(1).toDouble()};
}

// Runs in a fresh process: the files chosen first, then each stepped to at
// once with Page Down under "横合わせ", as the read-ahead reads further
// ahead; then again, each step once the read-ahead is done. Prints the whole
// peak of each.
int stepPeakRun(const QStringList& paths)
{
    const QString folder = QFileInfo(paths.value(0)).absolutePath();
    QStringList names;
    for (const QString& path : paths)
        names.append(QFileInfo(path).fileName());
    Viewer viewer(folder, names);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    for (const bool apart : {false, true}) {
        if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
            return 1;
        clearRefs.close();
        viewer.press(0);
        for (int i = 1; i < names.size(); ++i) {
            if (apart)
                viewer.window.module.preloads().waitForReads();
            viewer.pageDown();
        }
        viewer.window.module.preloads().waitForReads();
        std::printf("%lld ", statusKb("VmHWM:") * 1024);
    }
    std::printf("\n");
    return 0;
}

// Pictures far larger than the budget fitted to the width and to the height:
// the choice until its first paint and until its exact pixels, beside
// vipsthumbnail making the same file's picture at the same size, timed in
// turn with each choice; the viewer's whole peak choosing it, in a fresh
// process; then the peak of stepping through them all, at once and each step
// once the read-ahead is done.
void fittedLargeFormats(const QString& folder, int runs, int scale)
{
    const std::vector<LargePicture> pictures = largePictures(folder, scale);
    if (pictures.empty())
        return;
    const QString pictureFolder = QFileInfo(pictures[0].path).absolutePath();
    // Small pictures after the large one, the last chosen before each choice
    // of it: too far in the list for the read-ahead to reach it.
    const QStringList small = writeCopies(pictureFolder, QStringLiteral("small"), photographLikeJpeg(QSize(64, 48)));
    std::printf("\nopen_picture: pictures larger than the budget, fitted, window 637 x 499, median of %d\n", runs);
    std::printf("%-13s %11s %-6s %9s %9s %7s %9s %8s\n", "picture", "size", "fit", "vipsthumb", "choose", "choose",
                "exact", "peak MB");
    std::printf("%-13s %11s %-6s %9s %9s %7s %9s %8s\n", "", "", "", "ms", "ms", "/vips", "ms", "choose");
    for (const LargePicture& c : pictures) {
        const QSize size = c.size;
        for (const auto& [mode, modeName] : {std::pair{0, "width"}, {1, "height"}}) {
            Viewer viewer(pictureFolder, QStringList{QFileInfo(c.path).fileName()} + small);
            viewer.window.SizeAwase[mode]->setChecked(true);
            const QSizeF client(viewer.window.scaleWidth(), viewer.window.scaleHeight());
            const QSize shown = fitting::wholePixels(fitting::fittedSize(size, client, fitting::FitMode(mode)));
            const QString thumbnailPath = folder + QStringLiteral("/thumbnail.v");
            const Tool thumbnail{QStringLiteral("vipsthumbnail"),
                                 {QStringLiteral("%1"), QStringLiteral("--size"),
                                  QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height()), QStringLiteral("-o"),
                                  thumbnailPath}};
            std::vector<double> vips, choose, exact;
            for (int i = 0; i < runs; ++i) {
                viewer.press(int(small.size()));
                viewer.window.module.preloads().waitForReads();
                // libheif's reader, and so vipsthumbnail, refuses a HEIC over
                // 16384 a side.
                QFile::remove(thumbnailPath);
                const double made = thumbnail.milliseconds(c.path);
                if (QFileInfo::exists(thumbnailPath))
                    vips.push_back(made);
                QElapsedTimer timer;
                timer.start();
                viewer.press(0);
                choose.push_back(double(timer.nsecsElapsed()) / 1e6);
                if (viewer.window.Pic[0]->heldPicture().size() != size)
                    break;
                while (standsIn(viewer))
                    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
                exact.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            if (exact.empty()) {
                std::printf("%-13s %5dx%-5d %-6s refused in %.1f ms\n", c.label, size.width(), size.height(), modeName,
                            choose.front());
                continue;
            }
            const double peak = peakBytes(c.path, small[0], QStringLiteral("choose"), mode).second / 1e6;
            const double reference = vips.empty() ? std::nan("") : median(vips);
            std::printf("%-13s %5dx%-5d %-6s %s %9.1f %s %9.1f %8.1f\n", c.label, size.width(), size.height(), modeName,
                        column(reference, 9, 1).constData(), median(choose),
                        column(median(choose) / reference, 7, 2).constData(), median(exact), peak);
            std::fflush(stdout);
        }
    }
    QStringList paths;
    for (const LargePicture& c : pictures)
        paths.append(c.path);
    QProcess stepping;
    stepping.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--step-peak")} + paths);
    stepping.waitForFinished(-1);
    const QList<QByteArray> peaks = stepping.readAllStandardOutput().trimmed().split(' ');
    std::printf("stepping through them under \"横合わせ\": peak %.1f MB at once, %.1f MB once each read ahead is"
                " done\n",
                peaks.value(0).toDouble() / 1e6, peaks.value(1).toDouble() / 1e6);
    std::printf("choose: until the first paint; exact: until the exact pixels show (later where a thumbnail shows"
                " first)\n");
    std::printf("targets: choose <= 1.0 x vipsthumbnail; peak <= 300 MB, stepping too\n");
}

double peakBytesPerPixel(const QString& path, const QString& next, QSize size, const QString& what)
{
    return peakBytes(path, next, what).first / (double(size.width()) * size.height());
}

// A picture as `tool` encodes it from a PPM: the program and its arguments,
// the PPM's path in place of "%1" and the output's in place of "%2". Empty
// where the tool fails or is missing.
QByteArray encodedBy(const QString& folder, const QImage& picture, const QString& program, QStringList arguments)
{
    const QString input = folder + QStringLiteral("/source.ppm"), output = folder + QStringLiteral("/encoded");
    if (!picture.save(input, "PPM"))
        return {};
    arguments.replaceInStrings(QStringLiteral("%1"), input);
    arguments.replaceInStrings(QStringLiteral("%2"), output);
    QProcess::execute(program, arguments);
    QFile file(output);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QImage photograph(QSize size)
{
    return QImage::fromData(photographLikeJpeg(size), "JPEG");
}

// `image` as Qt's writer of `format` writes it.
QByteArray writtenAs(const QImage& image, const char* format, int quality = -1, int compression = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (compression >= 0)
        writer.setCompression(compression);
    writer.write(image);
    return bytes;
}

// The first paint of a raw whose camera's preview covers the window: the
// preview, decoded at the shown size. Its baseline is djpeg decoding the
// whole preview. Each picture is made only where its row is run.
void modernFormats(const QString& folder, int runs, int scale, const QString& only)
{
    const QSize size = QSize(6000, 4000) / scale;
    const QSize shown = fitting::shownPixels(size, {QSizeF(637, 499)});
    const QImage scene = photograph(size);
    const QByteArray jpeg = photographLikeJpeg(size);
    const QImage preview = photograph(QSize(1600, 1200) / std::min(scale, 2));
    const QString previewPath = folder + QStringLiteral("/preview.jpg");
    const bool previewWritten = preview.save(previewPath, "JPEG", 90);
    // As phones save a photograph, coded from the JPEG, with and without the
    // thumbnail that stands in until the exact pixels come.
    const auto heic = [&](const QStringList& options) {
        return isobmff_pictures::encodedWith(QStringLiteral("heif-enc"), options, {jpeg}, QStringLiteral("jpg"));
    };
    // They write the decoded planes, which costs next to nothing; dwebp
    // without an output only decodes.
    const Tool heifConvert{QStringLiteral("heif-convert"), {QStringLiteral("%1"), QStringLiteral("%1.y4m")}};
    const QString jobs = QString::number(std::min(4, QThread::idealThreadCount()));
    const struct {
        const char* label;
        QString suffix;
        std::function<QByteArray()> bytes;
        Tool reference;
    } cases[] = {
        {"jpeg", QStringLiteral("jpg"), [&] { return jpeg; }, djpegAt(shownEighths(size))},
        {"jpeg xl",
         QStringLiteral("jxl"),
         [&] {
             return encodedBy(folder, scene, QStringLiteral("cjxl"),
                              {QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("--quiet")});
         },
         {QStringLiteral("djxl"), {QStringLiteral("%1"), QStringLiteral("--quiet")}}},
        {"raw",
         QStringLiteral("dng"),
         [&] {
             return camera_raw::bytes({scene, 1, preview, {}});
         },
         {QStringLiteral("dcraw_emu"), {QStringLiteral("-Z"), QStringLiteral("-"), QStringLiteral("%1")}}},
        {"heic", QStringLiteral("heic"), [&] { return heic({}); }, heifConvert},
        {"heic+thumb", QStringLiteral("heic"),
         [&] {
             return heic({QStringLiteral("-t"), QString::number(std::max(8, 320 / scale))});
         },
         heifConvert},
        {"avif",
         QStringLiteral("avif"),
         [&] {
             return isobmff_pictures::encodedWith(QStringLiteral("avifenc"),
                                                  {QStringLiteral("--jobs"), QStringLiteral("all")}, {jpeg},
                                                  QStringLiteral("jpg"));
         },
         {QStringLiteral("avifdec"), {QStringLiteral("-j"), jobs, QStringLiteral("%1"), QStringLiteral("%1.y4m")}}},
        {"webp",
         QStringLiteral("webp"),
         [&] { return writtenAs(scene, "webp", 90); },
         {QStringLiteral("dwebp"),
          {QStringLiteral("-mt"), QStringLiteral("-resize"), QString::number(shown.width()),
           QString::number(shown.height()), QStringLiteral("%1")}}},
    };
    std::printf("\nopen_picture: %d x %d, median of %d\n", size.width(), size.height(), runs);
    std::printf("%-10s %-12s %9s %9s %7s %9s %7s %9s %9s %9s %7s %8s\n", "picture", "tool", "tool ms", "choose",
                "choose", "exact", "exact", "step", "step 1 s", "djpeg", "choose", "peak MB");
    std::printf("%-10s %-12s %9s %9s %7s %9s %7s %9s %9s %9s %7s %8s\n", "", "", "", "ms", "ratio", "ms", "ratio", "ms",
                "apart ms", "preview", "/djpeg", "choose");
    for (const auto& c : cases) {
        if (!only.isEmpty() && only != QLatin1String(c.label))
            continue;
        const QByteArray bytes = c.bytes();
        if (bytes.isEmpty()) {
            std::printf("%-10s could not be made\n", c.label);
            continue;
        }
        const QStringList names
            = writeCopies(folder, QString::fromLatin1(c.label).remove(u' ').remove(u'+'), bytes, c.suffix);
        // A raw's first paint is set beside djpeg decoding its preview, timed
        // with each choice as its developing is.
        const bool raw = c.suffix == u"dng";
        std::vector<double> previewDecodes;
        const Baseline tool = timedBy(c.reference);
        const Baseline reference = [&](const QString& path) {
            if (raw && previewWritten && Djpeg.installed())
                previewDecodes.push_back(Djpeg.milliseconds(previewPath));
            return tool(path);
        };
        const Figures f = measure(folder, names, runs, reference, true);
        const double djpeg = previewDecodes.empty() ? std::nan("") : median(previewDecodes);
        const double peak = peakBytes(folder + u'/' + names[0], names[1], QStringLiteral("choose")).second / 1e6;
        std::printf("%-10s %-12s %s %9.1f %s %9.1f %s %9.1f %9.1f %s %s %8.1f\n", c.label,
                    qPrintable(c.reference.program), column(f.reference, 9, 1).constData(), f.choose,
                    column(f.choose / f.reference, 7, 2).constData(), f.exact,
                    column(f.exact / f.reference, 7, 2).constData(), f.step, f.settledStep,
                    column(djpeg, 9, 1).constData(), column(f.choose / djpeg, 7, 2).constData(), peak);
        std::fflush(stdout);
    }
    std::printf("choose: until the first paint; exact: until the exact pixels show (later where a preview shows"
                " first)\n");
    std::printf("targets: choose <= 1.0 x the tool, a HEIC's and an AVIF's exact too; a raw's choose (its first"
                " paint) <= 1.2 x djpeg of its preview; step as fast as the JPEG's; a HEIC's, AVIF's and JPEG XL's"
                " peak <= 150 MB\n");
}

// Formats the loader shrinks as it decodes, against Qt's reader doing all of
// the work and scaling after.
void stillFormats(const QString& folder, int runs, int scale)
{
    const QSize size = QSize(6000, 4000) / scale;
    const QImage scene = photograph(size);
    const struct {
        const char* label;
        QString suffix;
        QByteArray bytes;
    } cases[] = {
        {"png", QStringLiteral("png"), writtenAs(scene, "png")},
        // LZW, as Qt's writer compresses.
        {"tiff", QStringLiteral("tif"), writtenAs(scene, "tiff", -1, 1)},
        {"webp", QStringLiteral("webp"), writtenAs(scene, "webp", 90)},
    };
    std::printf("\nopen_picture: %d x %d, median of %d, against Qt's read and smooth scale\n", size.width(),
                size.height(), runs);
    std::printf("%-8s %9s %9s %9s %7s %7s %8s %8s\n", "picture", "Qt ms", "choose", "step", "choose", "step", "peak MB",
                "peak MB");
    std::printf("%-8s %9s %9s %9s %7s %7s %8s %8s\n", "", "", "ms", "ms", "ratio", "ratio", "choose", "step");
    const double pixels = double(size.width()) * size.height();
    for (const auto& c : cases) {
        const QStringList names = writeCopies(folder, QString::fromLatin1(c.label), c.bytes, c.suffix);
        if (c.bytes.isEmpty() || names.isEmpty()) {
            std::printf("%-8s could not be made\n", c.label);
            continue;
        }
        const Figures f = measure(folder, names, runs, qtReadAndScaleMilliseconds);
        const QString first = folder + u'/' + names[0];
        std::printf("%-8s %9.1f %9.1f %9.1f %7.2f %7.2f %8.1f %8.1f\n", c.label, f.reference, f.choose, f.step,
                    f.choose / f.reference, f.step / f.reference,
                    peakBytesPerPixel(first, names[1], size, QStringLiteral("choose")) * pixels / 1e6,
                    peakBytesPerPixel(first, names[1], size, QStringLiteral("step")) * pixels / 1e6);
    }
    std::printf("targets: choose <= 0.6 x Qt's read and scale; peak <= 150 MB\n");
}

} // namespace

int main(int argc, char** argv)
{
    platform::returnFreedMemory();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"--peak")
        return peakRun(args.value(2), args.value(3), args.value(4), args.value(5).toInt());
    if (args.value(1) == u"--step-peak")
        return stepPeakRun(args.mid(2));
    if (args.value(1) == u"--pan-peak")
        return panPeakRun(args.value(2));
    const int runs = std::max(5, args.value(1).toInt());
    const int scale = std::max(1, args.value(2).toInt());
    const QString only = args.value(3);
    QTemporaryDir folder;
    if (only == u"pan") {
        panFormats(folder.path(), runs, scale);
        return 0;
    }
    if (only == u"large") {
        fittedLargeFormats(folder.path(), runs, scale);
        return 0;
    }
    if (!only.isEmpty()) {
        modernFormats(folder.path(), runs, scale, only);
        return 0;
    }

    const bool withDjpeg = Djpeg.installed();
    const struct {
        const char* label;
        QSize size;
    } cases[] = {{"6000x4000", QSize(6000, 4000) / scale}, {"1920x1080", QSize(1920, 1080) / scale}};
    std::printf("open_picture: median of %d, window 637 x 499 under \"横合わせ\"\n", runs);
    if (!withDjpeg)
        std::printf("open_picture: djpeg is not installed; no baseline and no ratios\n");
    std::printf("%-10s %5s %9s %9s %9s %7s %7s %9s %8s %8s %8s\n", "picture", "scale", "djpeg ms", "choose", "step",
                "choose", "step", "pan ms", "B/px", "B/px", "refit");
    std::printf("%-10s %5s %9s %9s %9s %7s %7s %9s %8s %8s %8s\n", "", "", "", "ms", "ms", "ratio", "ratio", "",
                "choose", "step", "ms");
    for (const auto& c : cases) {
        const QStringList names = writeCopies(folder.path(), QString::fromLatin1(c.label),
                                              photographLikeJpeg(c.size));
        if (names.isEmpty())
            return 1;
        const int eighths = shownEighths(c.size);
        const Figures f = measure(folder.path(), names, runs, timedBy(djpegAt(eighths)));
        bool surfaceOnly = false;
        const double pan = panMilliseconds(folder.path(), names, runs, surfaceOnly);
        const QString first = folder.path() + u'/' + names[0];
        const QString next = names[1];
        std::printf("%-10s %3d/8 %s %9.1f %9.1f %s %s %9.3f%s %8.1f %8.1f %8.1f\n", c.label, eighths,
                    column(f.reference, 9, 1).constData(), f.choose, f.step,
                    column(f.choose / f.reference, 7, 2).constData(), column(f.step / f.reference, 7, 2).constData(), pan, surfaceOnly ? "" : "!",
                    peakBytesPerPixel(first, next, c.size, QStringLiteral("choose")),
                    peakBytesPerPixel(first, next, c.size, QStringLiteral("step")), f.refit);
    }
    std::printf("targets: choose <= 1.05 x djpeg, step <= 1.2 x djpeg; pan < 5 ms, nothing drawn anew (! marks a redraw);"
                " peak <= 10 bytes per pixel\n");
    stillFormats(folder.path(), runs, scale);
    modernFormats(folder.path(), runs, scale, {});
    fittedLargeFormats(folder.path(), runs, scale);
    panFormats(folder.path(), runs, scale);
    return 0;
}
