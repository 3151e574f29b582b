// SPDX-License-Identifier: MIT
// Times `rukanta FILE` and `rukanta` from outside, on a 640 × 520 virtual X
// screen with no window manager and a session bus of its own (as a desktop
// has), against baselines started in the same rounds, interleaved. xwatch
// starts each program and watches the screen.
//   - The start to the picture on the screen: a 24 MP JPEG, a 12 MP HEIC and
//     a 24 MP PNG, each beside the plainest Qt program that shows it
//     (plain_viewer: QImageReader scaled as it reads, a QLabel; for the HEIC,
//     which Qt reads through no plugin here, plain_heif_viewer through
//     libheif); and `rukanta` in an empty folder to its window, beside an
//     empty QWidget shown.
//   - A folder of many files: the JPEG among them, against the JPEG beside
//     one other picture and against feh: the picture on the screen and the
//     screen's last change, once it has been quiet for a second.
//   - The first keys there: F12 as soon as the picture shows, then Page Down
//     as soon as F12's change shows, each timed from its press until its
//     change is on the screen.
//
// Usage: launch [rounds, default 7] [files in the crowded folder, default
// 100000] [scale, default 1: the photographs at 1/scale of each side]
// [viewer, default the one built with it: another build to time]
#include "e2e_driver.h"
#include "isobmff_pictures.h"
#include "photograph.h"
#include "timing.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// A RAM disk where there is one, so the folder's listing is not the disk's.
QString scratchRoot()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

QString nameAt(int position)
{
    return QStringLiteral("photo_%1.jpg").arg(position, 6, 10, QChar(u'0'));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// `files` names in all, empty ones around the photograph, which takes the
// middle name, and the other picture after it.
bool makeCrowdedFolder(const QString& folder, int files, const QByteArray& photo, const QByteArray& next)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return false;
    bool ok = true;
    for (int i = 0; i < files && ok; ++i) {
        const int fd = ::openat(dir, nameAt(i).toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ok = fd >= 0;
        if (ok)
            ::close(fd);
    }
    ::close(dir);
    return ok && writeFile(QDir(folder).filePath(nameAt(files / 2)), photo)
        && writeFile(QDir(folder).filePath(nameAt(files / 2 + 1)), next);
}

// The photograph in other colours, so that a step to it changes the screen.
QByteArray otherPicture(const QByteArray& photo)
{
    QImage image = QImage::fromData(photo, "JPEG");
    image.invertPixels();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

QByteArray pngOf(const QByteArray& photo)
{
    return isobmff_pictures::png(QImage::fromData(photo, "JPEG"));
}

// What one xwatch run saw: the start to the picture (or, with `anyChange`,
// to the first change) and to the screen's last change, then each action's
// change; negative where it saw none.
struct Seen {
    double picture = -1;
    double settled = -1;
    std::vector<double> actions;
};

struct Watch {
    QStringList command = {};
    QString folder = {};
    bool anyChange = false;
    int stableMs = 1000;
    // xwatch's actions, ";"-separated, each as soon as the one before has
    // shown.
    QString actions = {};
};

Seen watch(const e2e::VirtualDisplay& screen, const Watch& w)
{
    const int actions = w.actions.isEmpty() ? 0 : int(w.actions.count(u';')) + 1;
    QProcessEnvironment environment = screen.environment();
    environment.insert(QStringLiteral("XWATCH_STABLE_MS"), QString::number(w.stableMs));
    if (w.anyChange)
        environment.insert(QStringLiteral("XWATCH_OPEN_ANY"), QStringLiteral("1"));
    if (actions > 0) {
        environment.insert(QStringLiteral("XWATCH_ACT"), w.actions);
        // F12 uncovers the picture under the info panel, some 40 % of the screen.
        environment.insert(QStringLiteral("XWATCH_NEED_PCT"), QStringLiteral("25"));
    }
    QProcess xwatch;
    xwatch.setProcessEnvironment(environment);
    xwatch.setWorkingDirectory(w.folder);
    xwatch.start(QStringLiteral(XWATCH), QStringList{QStringLiteral("run"), QString::number(actions),
                                                     QStringLiteral("0"), QStringLiteral("20000"), QStringLiteral("--")}
                                             + w.command);
    if (!xwatch.waitForStarted())
        std::fprintf(stderr, "launch: cannot start %s\n", XWATCH);
    xwatch.waitForFinished(-1);
    static const QRegularExpression openLine(QStringLiteral("^open .* picture_ms (\\S+) stable_ms (\\S+)"),
                                             QRegularExpression::MultilineOption);
    static const QRegularExpression stepLine(QStringLiteral("^step \\d+ \\S+ change_ms (\\S+) .*$"),
                                             QRegularExpression::MultilineOption);
    const QString output = QString::fromLocal8Bit(xwatch.readAllStandardOutput());
    const QRegularExpressionMatch open = openLine.match(output);
    if (!open.hasMatch() || open.captured(0).contains(QStringLiteral("TIMEOUT"))) {
        std::fprintf(stderr, "launch: nothing showed from %s\n", qPrintable(w.command.join(u' ')));
        return {};
    }
    Seen seen{open.captured(1).toDouble(), open.captured(2).toDouble(), {}};
    for (auto steps = stepLine.globalMatch(output); steps.hasNext();) {
        const QRegularExpressionMatch step = steps.next();
        seen.actions.push_back(step.captured(0).contains(QStringLiteral("TIMEOUT")) ? -1 : step.captured(1).toDouble());
    }
    return seen;
}

// A program's figures over the rounds: each figure's values, in its column.
struct Case {
    QString label;
    Watch watch;
    std::vector<std::vector<double>> figures;

    void add(const Seen& seen)
    {
        std::vector<double> row{seen.picture, seen.settled};
        row.insert(row.end(), seen.actions.begin(), seen.actions.end());
        figures.resize(std::max(figures.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (row[i] >= 0)
                figures[i].push_back(row[i]);
        }
    }
    double median(std::size_t figure) const
    {
        return figure < figures.size() && !figures[figure].empty() ? ::median(figures[figure]) : std::nan("");
    }
};

enum Figure { Picture = 0, Settled = 1, FirstKey = 2, SecondKey = 3 };

void runRounds(const e2e::VirtualDisplay& screen, std::vector<Case*> cases, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        for (Case* c : cases)
            c->add(watch(screen, c->watch));
    }
}

QString column(double value)
{
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', 1);
}

void printPair(const Case& viewer, const Case& baseline, Figure figure)
{
    const double ours = viewer.median(figure), theirs = baseline.median(figure);
    std::printf("%-34s %9s %-22s %9s %7s\n", qPrintable(viewer.label), qPrintable(column(ours)),
                qPrintable(baseline.label), qPrintable(column(theirs)), qPrintable(column(ours / theirs).left(4)));
}

int benchmark(const QStringList& args)
{
    const int rounds = std::max(1, args.value(1, QStringLiteral("7")).toInt());
    const int files = std::max(3, args.value(2, QStringLiteral("100000")).toInt());
    const int scale = std::max(1, args.value(3).toInt());

    QTemporaryDir scratch(scratchRoot() + QStringLiteral("/rukanta-launch-XXXXXX"));
    const QDir root(scratch.path());
    const QByteArray photo = photographLikeJpeg(QSize(6000, 4000) / scale);
    const QByteArray next = otherPicture(photo);
    const QByteArray heic = isobmff_pictures::encodedWith(QStringLiteral("heif-enc"), {},
                                                          {photographLikeJpeg(QSize(4000, 3000) / scale)},
                                                          QStringLiteral("jpg"));
    const QString name = nameAt(files / 2);
    for (const char* folder : {"crowded", "pair", "jpeg", "heic", "png", "empty"}) {
        if (!root.mkdir(QString::fromLatin1(folder))) {
            std::fprintf(stderr, "launch: cannot make the folders in %s\n", qPrintable(root.path()));
            return 1;
        }
    }
    if (heic.isEmpty() || !makeCrowdedFolder(root.filePath(QStringLiteral("crowded")), files, photo, next)
        || !writeFile(root.filePath(QStringLiteral("pair/") + name), photo)
        || !writeFile(root.filePath(QStringLiteral("pair/") + nameAt(files / 2 + 1)), next)
        || !writeFile(root.filePath(QStringLiteral("jpeg/photo.jpg")), photo)
        || !writeFile(root.filePath(QStringLiteral("heic/photo.heic")), heic)
        || !writeFile(root.filePath(QStringLiteral("png/photo.png")), pngOf(photo))) {
        std::fprintf(stderr, "launch: cannot write the pictures in %s\n", qPrintable(root.path()));
        return 1;
    }

    const QString viewer = args.value(4, QStringLiteral(RUKANTA_VIEWER));
    const QString plain = QStringLiteral(PLAIN_VIEWER);
    const QString plainHeif = QStringLiteral(PLAIN_HEIF_VIEWER);
    const auto in = [&](const char* folder) { return root.filePath(QString::fromLatin1(folder)); };
    // Only the picture is timed here; the screen settles sooner.
    const auto start = [&](const QStringList& command, const char* folder) {
        return Watch{.command = command, .folder = in(folder), .stableMs = 200};
    };
    Case jpeg{QStringLiteral("rukanta: 24 MP JPEG"), start({viewer, "photo.jpg"}, "jpeg"), {}};
    Case plainJpeg{QStringLiteral("plain Qt"), start({plain, "photo.jpg"}, "jpeg"), {}};
    Case heif{QStringLiteral("rukanta: 12 MP HEIC"), start({viewer, "photo.heic"}, "heic"), {}};
    Case plainHeic{QStringLiteral("plain Qt and libheif"), start({plainHeif, "photo.heic"}, "heic"), {}};
    Case png{QStringLiteral("rukanta: 24 MP PNG"), start({viewer, "photo.png"}, "png"), {}};
    Case plainPng{QStringLiteral("plain Qt"), start({plain, "photo.png"}, "png"), {}};
    Case empty{QStringLiteral("rukanta: an empty folder"), start({viewer}, "empty"), {}};
    Case plainEmpty{QStringLiteral("an empty QWidget"), start({plain}, "empty"), {}};
    empty.watch.anyChange = plainEmpty.watch.anyChange = true;
    Case crowded{QStringLiteral("rukanta FILE among %1 files").arg(files),
                 {.command = {viewer, name}, .folder = in("crowded")}, {}};
    Case pair{QStringLiteral("rukanta FILE beside one picture"), {.command = {viewer, name}, .folder = in("pair")}, {}};
    Case feh{QStringLiteral("feh FILE among %1 files").arg(files),
             {.command = {QStringLiteral("feh"), name}, .folder = in("crowded")}, {}};
    // Each key as soon as the screen shows what came before it.
    const QString keys = QStringLiteral("key:F12;key:Next");
    Case crowdedKeys{crowded.label, {.command = {viewer, name}, .folder = in("crowded"), .stableMs = 1, .actions = keys},
                     {}};
    Case pairKeys{pair.label, {.command = {viewer, name}, .folder = in("pair"), .stableMs = 1, .actions = keys}, {}};

    std::vector<Case*> cases{&jpeg, &plainJpeg, &heif, &plainHeic, &png, &plainPng, &empty, &plainEmpty,
                             &crowded, &pair, &crowdedKeys, &pairKeys};
    const bool withFeh = !QStandardPaths::findExecutable(QStringLiteral("feh")).isEmpty();
    if (withFeh)
        cases.push_back(&feh);

    const e2e::VirtualDisplay screen({640, 520});
    // The first starts after a build read the programs and their libraries
    // from the disk; they are not counted.
    for (const Case* c : {&jpeg, &plainJpeg, &plainHeic})
        watch(screen, c->watch);
    runRounds(screen, cases, rounds);

    std::printf("launch: screen 640 x 520, %d round(s), medians in ms\n\n", rounds);
    std::printf("%-34s %9s %-22s %9s %7s\n", "the start to the picture", "ms", "baseline", "ms", "ratio");
    printPair(jpeg, plainJpeg, Picture);
    printPair(heif, plainHeic, Picture);
    printPair(png, plainPng, Picture);
    printPair(empty, plainEmpty, Picture);
    std::printf("targets: <= 1.1 x the plain Qt program; the empty folder's window <= 1.5 x the empty QWidget\n\n");

    std::printf("%-34s %9s %9s %7s\n", "a 6000 x 4000 JPEG", "picture", "settled", "ratio");
    for (const Case* c : {&crowded, &pair, &feh}) {
        if (c != &feh || withFeh)
            std::printf("%-34s %9s %9s %7s\n", qPrintable(c->label), qPrintable(column(c->median(Picture))),
                        qPrintable(column(c->median(Settled))),
                        qPrintable(column(c->median(Picture) / pair.median(Picture)).left(4)));
    }
    std::printf("ratio: the picture's time over that beside one picture; target <= 1.05\n\n");

    std::printf("%-34s %9s %9s %9s\n", "the first keys, ms from the press", "F12", "Page Down", "picture");
    for (const Case* c : {&crowdedKeys, &pairKeys})
        std::printf("%-34s %9s %9s %9s\n", qPrintable(c->label), qPrintable(column(c->median(FirstKey))),
                    qPrintable(column(c->median(SecondKey))), qPrintable(column(c->median(Picture))));
    std::printf("ratios among %d files: F12 %s, Page Down %s; target <= 1.2 x beside one picture\n", files,
                qPrintable(column(crowdedKeys.median(FirstKey) / pairKeys.median(FirstKey)).left(4)),
                qPrintable(column(crowdedKeys.median(SecondKey) / pairKeys.median(SecondKey)).left(4)));
    return jpeg.figures.empty() || crowded.figures.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        return benchmark(app.arguments());
    } catch (const e2e::DriverError& error) {
        std::fprintf(stderr, "launch: %s\n", error.what());
        return 1;
    }
}
