// SPDX-License-Identifier: MIT
// Times `rukanta FILE` from outside, on a 640 × 520 virtual X screen with no
// window manager: a 6000 × 4000 photograph inside a folder of many files,
// against the same photograph alone in its folder and against feh (which reads
// the one file it is given), all in the same run and interleaved. xwatch
// starts each viewer and watches the screen for the picture; the list's
// filling in shows as the last change, once the screen has been quiet for a
// second.
//
// Usage: launch [rounds, default 5] [files in the crowded folder, default
// 100000] [scale, default 1: the photograph at 1/scale of 6000 × 4000]
#include "e2e_driver.h"
#include "photograph.h"
#include "timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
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

QString photoName(int files)
{
    return QStringLiteral("photo_%1.jpg").arg(files / 2, 6, 10, QChar(u'0'));
}

// `files` names in all, empty ones around the photograph, which takes the
// middle name.
bool makeCrowdedFolder(const QString& folder, int files, const QByteArray& photo)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return false;
    bool ok = true;
    for (int i = 0; i < files && ok; ++i) {
        const QByteArray name = QStringLiteral("photo_%1.jpg").arg(i, 6, 10, QChar(u'0')).toUtf8();
        const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ok = fd >= 0;
        if (ok)
            ::close(fd);
    }
    ::close(dir);
    QFile file(QDir(folder).filePath(photoName(files)));
    return ok && file.open(QIODevice::WriteOnly) && file.write(photo) == photo.size();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct Launch {
    double picture = -1; // the photograph on the screen
    double stable = -1; // the screen's last change
};

// One start of `command` under xwatch, in `folder`.
Launch watchLaunch(const e2e::VirtualDisplay& screen, const QString& folder, const QStringList& command)
{
    QProcess xwatch;
    xwatch.setProcessEnvironment(screen.environment());
    xwatch.setWorkingDirectory(folder);
    xwatch.start(QStringLiteral(XWATCH),
                 QStringList{QStringLiteral("run"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("20000"),
                             QStringLiteral("--")}
                     + command);
    if (!xwatch.waitForStarted())
        std::fprintf(stderr, "launch: cannot start %s\n", XWATCH);
    xwatch.waitForFinished(-1);
    static const QRegularExpression openLine(QStringLiteral("^open .* picture_ms (\\S+) stable_ms (\\S+)"),
                                             QRegularExpression::MultilineOption);
    const QString output = QString::fromLocal8Bit(xwatch.readAllStandardOutput());
    const QRegularExpressionMatch m = openLine.match(output);
    if (!m.hasMatch() || output.contains(QStringLiteral("TIMEOUT"))) {
        std::fprintf(stderr, "launch: no picture from %s\n", qPrintable(command.join(u' ')));
        return {};
    }
    return {m.captured(1).toDouble(), m.captured(2).toDouble()};
}

struct Case {
    QString label;
    QString folder;
    QStringList command;
    std::vector<double> picture, stable;
};

double med(const std::vector<double>& values)
{
    return values.empty() ? std::nan("") : median(values);
}

int benchmark(const QStringList& args)
{
    const int rounds = std::max(1, args.value(1, QStringLiteral("5")).toInt());
    const int files = std::max(2, args.value(2, QStringLiteral("100000")).toInt());
    const int scale = std::max(1, args.value(3).toInt());
    const QSize size = QSize(6000, 4000) / scale;

    QTemporaryDir scratch(scratchRoot() + QStringLiteral("/rukanta-launch-XXXXXX"));
    const QDir root(scratch.path());
    const QByteArray photo = photographLikeJpeg(size);
    const QString name = photoName(files);
    if (!root.mkdir(QStringLiteral("crowded")) || !root.mkdir(QStringLiteral("alone"))
        || !makeCrowdedFolder(root.filePath(QStringLiteral("crowded")), files, photo)
        || !writeFile(root.filePath(QStringLiteral("alone/") + name), photo)) {
        std::fprintf(stderr, "launch: cannot write the folders in %s\n", qPrintable(root.path()));
        return 1;
    }

    const QString viewer = QStringLiteral(RUKANTA_VIEWER);
    std::vector<Case> cases = {
        {QStringLiteral("rukanta FILE among %1 files").arg(files),
         root.filePath(QStringLiteral("crowded")),
         {viewer, name},
         {},
         {}},
        {QStringLiteral("rukanta FILE alone in its folder"),
         root.filePath(QStringLiteral("alone")),
         {viewer, name},
         {},
         {}},
    };
    if (!QStandardPaths::findExecutable(QStringLiteral("feh")).isEmpty())
        cases.push_back({QStringLiteral("feh FILE among %1 files").arg(files),
                         root.filePath(QStringLiteral("crowded")),
                         {QStringLiteral("feh"), name},
                         {},
                         {}});
    else
        std::printf("launch: feh is not installed; rukanta alone\n");

    const e2e::VirtualDisplay screen({640, 520});
    // The first start after a build reads the program and its libraries from
    // the disk; it is not counted.
    watchLaunch(screen, cases[1].folder, cases[1].command);
    for (int round = 0; round < rounds; ++round) {
        for (Case& c : cases) {
            const Launch launch = watchLaunch(screen, c.folder, c.command);
            if (launch.picture < 0)
                continue;
            c.picture.push_back(launch.picture);
            c.stable.push_back(launch.stable);
        }
    }

    std::printf("launch: a %d x %d JPEG, screen 640 x 520, %d round(s), medians in ms\n", size.width(), size.height(),
                rounds);
    std::printf("%-36s %9s %9s %9s\n", "", "picture", "settled", "ratio");
    const double alone = med(cases[1].picture);
    for (const Case& c : cases)
        std::printf("%-36s %9.1f %9.1f %9.2f\n", qPrintable(c.label), med(c.picture), med(c.stable),
                    med(c.picture) / alone);
    std::printf("ratio: the picture's time over the lone file's; target <= 1.05 among %d files\n", files);
    return cases[0].picture.empty() || cases[1].picture.empty() ? 1 : 0;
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
