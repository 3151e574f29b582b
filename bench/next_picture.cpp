// SPDX-License-Identifier: MIT
// Times the real viewer from outside, on a 640 × 520 virtual X screen with no
// window manager, over ten visibly different large JPEGs, against qimgv (which
// decodes its neighbours ahead) in the same run, the two interleaved. xwatch
// starts each viewer, sends the keys and watches the screen:
//   - next picture, idle: Page Down 2.5 s after the last paint;
//   - next picture, rapid: Page Down 150 ms after the last paint;
//   - held: Page Down held for 3 s, then the last change after the release;
//   - resize: the window resized with a picture shown, to its first repaint;
//   - peak memory of the viewer after the ten pictures;
//   - at the pace they show: Page Down as soon as each picture shows, over
//     thirty files (the ten pictures three times), the files' bytes in the
//     system's cache, then with the cache dropped as the viewer starts
//     (where this runs as root; otherwise it says so and leaves that out):
//     the median and the 95th percentile; and the key held with the cache
//     dropped as the viewer starts.
// Medians of all steps; the ratio column is rukanta's figure over qimgv's.
//
// Usage: next_picture [rounds, default 2] [scale, default 1: pictures at
// 1/scale of 6000 × 4000, for a quick run] [steps per run, default 9]
// [viewer, default the one built with it: another build to time]
#include "e2e_driver.h"
#include "timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Pictures = 10;
// The files stepped through at the pace they show, the pictures again and
// again, so that no two files side by side show the same.
constexpr int PacedFiles = 3 * Pictures;

// Broad bands of colour that differ from picture to picture, so the screen
// changes everywhere at each step, under fine noise, so it decodes like a
// photograph.
QImage photograph(QSize size, int index)
{
    QImage image(size, QImage::Format_RGB32);
    const double period = size.width() / (6.0 + index);
    quint32 noise = 2463534242u + quint32(index);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int grain = int(noise % 24) - 12;
            const double wave = std::sin((x + y * (index % 3 - 1)) / period * 6.2832);
            const int band = int(127 + 120 * wave);
            line[x] = qRgb(std::clamp((band * (index + 1)) % 256 + grain, 0, 255),
                           std::clamp(255 - band + grain, 0, 255),
                           std::clamp(40 * index % 256 + y * 128 / size.height() + grain, 0, 255));
        }
    }
    return image;
}

QString pictureName(int index)
{
    return QStringLiteral("p%1.jpg").arg(index, 2, 10, QChar(u'0'));
}

bool writePictures(const QString& folder, QSize size)
{
    std::vector<std::thread> writers;
    std::vector<char> written(Pictures, 0);
    for (int i = 0; i < Pictures; ++i) {
        writers.emplace_back(
            [&, i] { written[i] = photograph(size, i).save(folder + u'/' + pictureName(i), "JPEG", 90); });
    }
    for (std::thread& writer : writers)
        writer.join();
    for (int i = Pictures; i < PacedFiles; ++i) {
        if (!QFile::copy(folder + u'/' + pictureName(i % Pictures), folder + u'/' + pictureName(i)))
            return false;
    }
    return std::all_of(written.begin(), written.end(), [](char ok) { return ok; });
}

// Drops the system's cache of files' bytes (as root), so that every file is
// read from the disk again; false where it can't.
bool dropPageCache()
{
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3") == 1;
}

struct Peer {
    QString name;
    QStringList command;   // with the first picture
    QString setup;         // brings the viewer to the first picture, ready for the key
    QString nextKey;
};

struct Step {
    double change, picture, stable;
};

struct Run {
    std::vector<Step> steps;
    double peakMb = -1;
};

// One xwatch run: the viewer started afresh, `count` actions each `settle` ms
// after the screen settled.
Run watch(const e2e::VirtualDisplay& screen, const Peer& peer, const QString& action, int count, int settleMs,
          int stableMs)
{
    QProcess xwatch;
    QProcessEnvironment env = screen.environment();
    env.insert(QStringLiteral("XWATCH_OPEN_ANY"), QStringLiteral("1"));
    env.insert(QStringLiteral("XWATCH_STABLE_MS"), QString::number(stableMs));
    env.insert(QStringLiteral("XWATCH_SETUP"), peer.setup);
    env.insert(QStringLiteral("XWATCH_ACT"), action);
    xwatch.setProcessEnvironment(env);
    xwatch.start(QStringLiteral(XWATCH), QStringList{QStringLiteral("run"), QString::number(count),
                                                     QString::number(settleMs), QStringLiteral("20000"),
                                                     QStringLiteral("--")} + peer.command);
    if (!xwatch.waitForStarted())
        std::fprintf(stderr, "next_picture: cannot start %s\n", XWATCH);
    xwatch.waitForFinished(-1);
    Run run;
    static const QRegularExpression stepLine(
        QStringLiteral("^step \\d+ .* change_ms (\\S+) picture_ms (\\S+) stable_ms (\\S+)"));
    static const QRegularExpression memLine(QStringLiteral("VmHWM:\\s*(\\d+) kB"));
    for (const QString& line : QString::fromLocal8Bit(xwatch.readAllStandardOutput()).split(u'\n')) {
        if (const auto m = stepLine.match(line); m.hasMatch() && !line.contains(QStringLiteral("TIMEOUT")))
            run.steps.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble()});
        if (const auto m = memLine.match(line); m.hasMatch())
            run.peakMb = m.captured(1).toDouble() / 1024;
    }
    return run;
}

struct Figures {
    std::vector<double> idleFirst, idleStable, rapidFirst, rapidStable, held, resize, peak, pacedWarm, pacedCold,
        heldCold;
};

void measure(const e2e::VirtualDisplay& screen, const Peer& peer, int steps, bool cold, Figures& f)
{
    const QString key = QStringLiteral("key:") + peer.nextKey;
    // Idle: 1 s of quiet to call the screen settled, then 1.5 s more.
    const Run idle = watch(screen, peer, key, steps, 1500, 1000);
    for (const Step& s : idle.steps) {
        f.idleFirst.push_back(s.picture);
        f.idleStable.push_back(s.stable);
    }
    f.peak.push_back(idle.peakMb);
    for (const Step& s : watch(screen, peer, key, steps, 0, 150).steps) {
        f.rapidFirst.push_back(s.picture);
        f.rapidStable.push_back(s.stable);
    }
    // The hold ends 3 s after the action began; what counts is the rest.
    // (xwatch splits its actions at semicolons.)
    const QString hold = QStringLiteral("sh:xdotool keydown %1 && sleep 3 && xdotool keyup %1").arg(peer.nextKey);
    for (const Step& s : watch(screen, peer, hold, 1, 500, 1000).steps)
        f.held.push_back(std::max(0.0, s.stable - 3000));
    // A small change of size, so what first changes on the screen is the
    // picture drawn again, not the screen's own background laid bare.
    const QString resize = QStringLiteral("sh:xdotool search --onlyvisible --pid $XWATCH_CHILD --name '' windowsize %@ %1;"
                                          "sh:xdotool search --onlyvisible --pid $XWATCH_CHILD --name '' windowsize %@ %2");
    for (const Step& s : watch(screen, peer, resize.arg(QStringLiteral("627 489"), QStringLiteral("637 499")),
                               std::min(steps, 4), 500, 1000).steps)
        f.resize.push_back(s.change);
    // Each key as soon as the screen shows the picture before.
    const int paced = std::max(steps, PacedFiles - 1);
    for (const Step& s : watch(screen, peer, key, paced, 0, 1).steps)
        f.pacedWarm.push_back(s.picture);
    if (cold && dropPageCache()) {
        for (const Step& s : watch(screen, peer, key, paced, 0, 1).steps)
            f.pacedCold.push_back(s.picture);
    }
    if (cold && dropPageCache()) {
        for (const Step& s : watch(screen, peer, hold, 1, 500, 1000).steps)
            f.heldCold.push_back(std::max(0.0, s.stable - 3000));
    }
}

double med(const std::vector<double>& values)
{
    return values.empty() ? std::nan("") : median(values);
}

double percentile95(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

int benchmark(const QStringList& args)
{
    const int rounds = std::max(1, args.value(1, QStringLiteral("2")).toInt());
    const int scale = std::max(1, args.value(2).toInt());
    const QSize size = QSize(6000, 4000) / scale;
    const int steps = std::clamp(args.value(3, QStringLiteral("9")).toInt(), 1, Pictures - 1);

    // On the disk, not a RAM disk, so that a dropped cache is read again.
    QTemporaryDir folder;
    if (!writePictures(folder.path(), size))
        return 1;
    const bool cold = dropPageCache();
    if (!cold)
        std::printf("next_picture: the system's cache can't be dropped here (it needs root); no cold steps\n");
    const e2e::VirtualDisplay screen({640, 520});
    const QString first = folder.path() + u'/' + pictureName(0);
    QList<Peer> peers = {
        // The first list entry, then the picture: keyboard mode.
        {QStringLiteral("rukanta"),
         {args.value(4, QStringLiteral(RUKANTA_VIEWER))},
         QStringLiteral("xdotool mousemove 420 159 click 1; sleep 1.5; xdotool mousemove 90 420 click 1"),
         QStringLiteral("Next")},
    };
    // The screen is not reset between viewers and has no window manager, so
    // the keyboard focus that left with the viewer before is not given back:
    // a click in qimgv's window gives it the keys.
    if (!QStandardPaths::findExecutable(QStringLiteral("qimgv")).isEmpty())
        peers.append({QStringLiteral("qimgv"),
                      {QStringLiteral("qimgv"), first},
                      QStringLiteral("xdotool mousemove 320 260 click 1"),
                      QStringLiteral("Right")});
    else
        std::printf("next_picture: qimgv is not installed; rukanta alone\n");

    QMap<QString, Figures> figures;
    QDir::setCurrent(folder.path());
    for (int round = 0; round < rounds; ++round) {
        for (const Peer& peer : peers)
            measure(screen, peer, steps, cold, figures[peer.name]);
    }

    std::printf("next_picture: %d pictures of %d x %d, screen 640 x 520, %d round(s), medians in ms\n", Pictures,
                size.width(), size.height(), rounds);
    struct Row {
        const char* label;
        std::vector<double> Figures::*values;
        double (*figure)(const std::vector<double>&) = med;
    };
    const Row rows[] = {
        {"next picture, idle: first paint", &Figures::idleFirst},
        {"next picture, idle: stable", &Figures::idleStable},
        {"next picture, rapid: first paint", &Figures::rapidFirst},
        {"next picture, rapid: stable", &Figures::rapidStable},
        {"held 3 s: settled after release", &Figures::held},
        {"resize: first repaint", &Figures::resize},
        {"peak memory, MB", &Figures::peak},
        {"at the pace they show, cached", &Figures::pacedWarm},
        {"  95th percentile", &Figures::pacedWarm, [](const std::vector<double>& v) { return percentile95(v); }},
        {"at the pace they show, cold", &Figures::pacedCold},
        {"  95th percentile", &Figures::pacedCold, [](const std::vector<double>& v) { return percentile95(v); }},
        {"held 3 s, cold: settled after", &Figures::heldCold},
    };
    std::printf("%-36s", "");
    for (const Peer& peer : peers)
        std::printf(" %9s", qPrintable(peer.name));
    std::printf("%s\n", peers.size() > 1 ? "     ratio" : "");
    for (const Row& row : rows) {
        std::printf("%-36s", row.label);
        std::vector<double> values;
        for (const Peer& peer : peers) {
            values.push_back(row.figure(figures[peer.name].*row.values));
            std::printf(" %9.1f", values.back());
        }
        if (values.size() > 1)
            std::printf(" %9.2f", values[0] / values[1]);
        std::printf("\n");
    }
    std::printf(
        "targets: idle <= qimgv's first paint; rapid <= qimgv's; held <= 300 ms, cached or cold; resize <= 30 ms;"
        " peak <= 130 MB; at the pace they show, cached no slower than before, cold <= 17 ms (median),"
        " <= 33 ms (95th percentile) and <= 0.8 x qimgv\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        return benchmark(app.arguments());
    } catch (const e2e::DriverError& error) {
        std::fprintf(stderr, "next_picture: %s\n", error.what());
        return 1;
    }
}
