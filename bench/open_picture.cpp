// SPDX-License-Identifier: MIT
// Times opening a picture from the list and a Page Down step to the next one,
// for a 6000 × 4000 and a 1920 × 1080 JPEG, against `djpeg` decoding the same
// file in the same run; then one pan step, and the peak memory per pixel of
// picture, each measured in a fresh process of its own; and the refit of the
// picture on show when the window is resized.
//
// Usage: open_picture [runs, default 5] [scale, default 1: pictures at
// 1/scale of each side, for a quick run]
//        open_picture --peak <file> <next name> <choose|step>   (used by the run itself)
#include "photograph.h"
#include "timing.h"
#include "viewer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int Copies = 7;

// Copies of one picture under names of their own: each is another file, so
// no step finds the one before already decoded.
QStringList writeCopies(const QString& folder, const QString& stem, const QByteArray& bytes)
{
    QStringList names;
    for (int i = 0; i < Copies; ++i) {
        names.append(QStringLiteral("%1_%2.jpg").arg(stem).arg(i));
        QFile file(folder + u'/' + names.last());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
    }
    return names;
}

double djpegMilliseconds(const QString& path)
{
    return millisecondsOf([&] {
        QProcess::execute(QStringLiteral("djpeg"), {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), path});
    });
}

struct Figures {
    double djpeg, choose, step, refit;
};

// With no djpeg there is no baseline: its figure is NaN.
Figures measure(const QString& folder, const QStringList& names, int runs, bool withDjpeg)
{
    Viewer viewer(folder, names);
    std::vector<double> djpeg, choose, step;
    // Entries three apart, so none was read ahead as a neighbour of the one
    // before: each choice decodes its file.
    for (int i = 0; i < runs; ++i) {
        if (withDjpeg)
            djpeg.push_back(djpegMilliseconds(folder + u'/' + names[i * 3 % Copies]));
        choose.push_back(millisecondsOf([&] { viewer.press(i * 3 % Copies); }));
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
    return {djpeg.empty() ? std::nan("") : median(djpeg), median(choose), median(step), median(refit)};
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

// Runs in a fresh process: the window shown and idle, its resident size the
// base; the high-water mark reset there, then the picture chosen (and for
// "step", the next one stepped to). Prints the growth in bytes.
int peakRun(const QString& path, const QString& next, const QString& what)
{
    const QFileInfo file(path);
    Viewer viewer(file.absolutePath(), {file.fileName(), next});
    QApplication::processEvents();
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
        return 1;
    clearRefs.close();
    const qint64 base = statusKb("VmRSS:");
    viewer.press(0);
    if (what == u"step")
        viewer.pageDown();
    std::printf("%lld\n", (statusKb("VmHWM:") - base) * 1024);
    return 0;
}

double peakBytesPerPixel(const QString& path, const QString& next, QSize size, const QString& what)
{
    QProcess run;
    run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak"), path, next, what});
    run.waitForFinished(-1);
    return run.readAllStandardOutput().trimmed().toDouble() / (double(size.width()) * size.height());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"--peak")
        return peakRun(args.value(2), args.value(3), args.value(4));
    const int runs = std::max(5, args.value(1).toInt());
    const int scale = std::max(1, args.value(2).toInt());

    const bool withDjpeg = !QStandardPaths::findExecutable(QStringLiteral("djpeg")).isEmpty();
    QTemporaryDir folder;
    const struct {
        const char* label;
        QSize size;
    } cases[] = {{"6000x4000", QSize(6000, 4000) / scale}, {"1920x1080", QSize(1920, 1080) / scale}};
    std::printf("open_picture: median of %d, window 637 x 499 under \"横合わせ\"\n", runs);
    if (!withDjpeg)
        std::printf("open_picture: djpeg is not installed; no baseline and no ratios\n");
    std::printf("%-10s %9s %9s %9s %7s %7s %9s %8s %8s %8s\n", "picture", "djpeg ms", "choose", "step",
                "choose", "step", "pan ms", "B/px", "B/px", "refit");
    std::printf("%-10s %9s %9s %9s %7s %7s %9s %8s %8s %8s\n", "", "", "ms", "ms", "ratio", "ratio", "",
                "choose", "step", "ms");
    for (const auto& c : cases) {
        const QStringList names = writeCopies(folder.path(), QString::fromLatin1(c.label),
                                              photographLikeJpeg(c.size));
        if (names.isEmpty())
            return 1;
        const Figures f = measure(folder.path(), names, runs, withDjpeg);
        bool surfaceOnly = false;
        const double pan = panMilliseconds(folder.path(), names, runs, surfaceOnly);
        const QString first = folder.path() + u'/' + names[0];
        const QString next = names[1];
        std::printf("%-10s %s %9.1f %9.1f %s %s %9.3f%s %8.1f %8.1f %8.1f\n", c.label,
                    column(f.djpeg, 9, 1).constData(), f.choose, f.step, column(f.choose / f.djpeg, 7, 2).constData(),
                    column(f.step / f.djpeg, 7, 2).constData(), pan, surfaceOnly ? "" : "!",
                    peakBytesPerPixel(first, next, c.size, QStringLiteral("choose")),
                    peakBytesPerPixel(first, next, c.size, QStringLiteral("step")), f.refit);
    }
    std::printf("targets: choose and step <= 1.2 x djpeg; pan < 5 ms, nothing drawn anew (! marks a redraw);"
                " peak <= 10 bytes per pixel\n");
    return 0;
}
