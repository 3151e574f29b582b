// SPDX-License-Identifier: MIT
// Times a full refresh of the window's file list on a large folder, by name and
// by time, against `ls -1` and `ls -lt` on the same folder in the same run.
//
// Usage: list_folder [file count, default 100000] [runs, default 5]
#include "timing.h"
#include "app/form1.h"
#include "platform/file_names.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A third of the names are pictures; stamps are spread over years and out of
// name order, so the time sort has real work to do.
bool makeFolder(const QString& folder, int count)
{
    static const char* const extensions[] = {"jpg", "txt", "png", "gif", "dat", "log"};
    const int dir = ::open(platform::encodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QStringLiteral("photo_%1.%2")
                                    .arg((i * 7919) % count)
                                    .arg(QLatin1String(extensions[i % 6]))
                                    .toUtf8();
        const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            ::close(dir);
            return false;
        }
        const long long seconds = 1'000'000'000LL + (i * 104'729LL) % 400'000'000LL;
        const timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), long((i * 37) % 1000) * 1'000'000}};
        ::futimens(fd, times);
        ::close(fd);
    }
    ::close(dir);
    return true;
}

double secondsOf(const std::function<void()>& work)
{
    return millisecondsOf(work) / 1e3;
}

void runLs(const QString& option, const QString& folder)
{
    QProcess ls;
    ls.setStandardOutputFile(QProcess::nullDevice());
    ls.start(QStringLiteral("ls"), {option, folder});
    ls.waitForFinished(-1);
}

// A refresh as the person sees it: the call, then the list laid out and
// painted once.
void refresh(Form1& window)
{
    window.Dir_HyoziKousin();
    QCoreApplication::processEvents();
}

void report(const char* what, double ours, const char* baselineName, double baseline, double target)
{
    const double ratio = ours / baseline;
    std::printf("%-8s %8.3f s   %-6s %8.3f s   ratio %5.2f  (target <= %.0f: %s)\n", what, ours,
                baselineName, baseline, ratio, target, ratio <= target ? "met" : "MISSED");
}

// Up and Down held on the order selector for `heldMs`, keys repeating every
// 33 ms between the two time orders, each listing the folder: seconds from
// the release until the window is idle again, and the list clears on the
// way.
std::pair<double, int> heldKeys(Form1& window, int heldMs)
{
    window.Combo1->setListIndex(2);
    refresh(window);
    int clears = 0;
    const QMetaObject::Connection counting = QObject::connect(
        window.List1->model(), &QAbstractItemModel::modelAboutToBeReset, [&clears] { ++clears; });
    QEventLoop loop;
    QTimer repeat;
    int presses = 0;
    QObject::connect(&repeat, &QTimer::timeout, [&] {
        const Qt::Key key = presses++ % 2 ? Qt::Key_Up : Qt::Key_Down;
        QCoreApplication::postEvent(window.Combo1, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    });
    QElapsedTimer sinceRelease;
    QTimer::singleShot(heldMs, [&] {
        repeat.stop();
        sinceRelease.start();
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    window.Combo1->setFocus();
    repeat.start(33);
    loop.exec();
    QCoreApplication::processEvents();
    QObject::disconnect(counting);
    return {double(sinceRelease.nsecsElapsed()) / 1e9, clears};
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100'000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    QTemporaryDir temp;
    const QString folder = temp.path();
    if (!temp.isValid() || !makeFolder(folder, count)) {
        std::fprintf(stderr, "cannot make the folder of %d files in %s\n", count, qPrintable(folder));
        return 1;
    }
    QDir::setCurrent(folder);
    Form1 window;
    window.show();
    QCoreApplication::processEvents();

    std::vector<double> byName, byTime, ls1, lslt;
    for (int run = 0; run < runs; ++run) {
        window.Combo1->setListIndex(0);
        byName.push_back(secondsOf([&] { refresh(window); }));
        window.Combo1->setListIndex(2);
        byTime.push_back(secondsOf([&] { refresh(window); }));
        ls1.push_back(secondsOf([&] { runLs(QStringLiteral("-1"), folder); }));
        lslt.push_back(secondsOf([&] { runLs(QStringLiteral("-lt"), folder); }));
    }
    std::printf("%d files (%lld listed as pictures), median of %d runs\n", count,
                static_cast<long long>(window.List1->listCount()), runs);
    report("by name", median(byName), "ls -1", median(ls1), 2);
    report("by time", median(byTime), "ls -lt", median(lslt), 2);
    const auto [afterRelease, clears] = heldKeys(window, 3000);
    std::printf("keys held 3 s on the order selector: idle %.3f s after the release (target <= 1 s; one refresh"
                " by time takes %.3f s), %d listings\n",
                afterRelease, median(byTime), clears);
    return 0;
}
