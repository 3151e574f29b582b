// SPDX-License-Identifier: MIT
// Times a full refresh of the window's file list, by name and by time, on
// folders of 100,000 and 1,000,000 files on a RAM disk, against `ls -1` and
// `ls -1t` on the same folder in the same run, the runs interleaved. While
// each listing runs, a key is sent to the window every 20 ms from another
// thread: the longest a key waited, and the longest the list area went
// unpainted; so it is while the folder is typed into the path box, the tree
// going there first. The peak memory of listing the largest folder by time, in a
// process of its own, against that of `ls -1t`. On the first folder: Up and
// Down held on the order selector; one file made and removed as the list
// follows the folder, beside a full refresh; and a burst of 20,000 files
// made and removed by another thread.
//
// Usage: list_folder [file counts, comma-separated, default 100000,1000000] [runs, default 3]
//        list_folder --peak <folder>   (used by the run itself)
//        list_folder --measure <program> [arguments]   (used by the run itself)
#include "app/form1.h"
#include "base/file_names.h"
#include "platform/keys.h"
#include "platform/memory.h"
#include "timing.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputDevice>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ByName = 0;
constexpr int ByTime = 2;

// Every name is a picture's, so the window lists what ls lists; stamps are
// spread over years and out of name order, so the time sort has real work
// to do.
bool makeFolder(const QString& folder, int count)
{
    static const char* const extensions[] = {"jpg", "png", "gif", "JPG", "jpeg", "bmp"};
    const int dir = ::open(platform::encodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QStringLiteral("photo_%1.%2")
                                    .arg((qint64(i) * 7919) % count)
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

// A RAM disk, so that the figures are those of the listing and not of a disk.
QString ramDiskOrTemp()
{
    const QString shm = QStringLiteral("/dev/shm");
    return QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
}

struct Finished {
    double seconds = 0;
    long peakKb = 0;
};

// Runs a program with its output thrown away and waits for it: its wall time
// and peak memory. The peak is only the program's own in a process forked
// from a small one: the kernel counts the memory of what the program was
// started from too, so the benchmark itself measures through `--measure`.
Finished runMeasured(char* const argv[])
{
    QElapsedTimer clock;
    clock.start();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {double(clock.nsecsElapsed()) / 1e9, usage.ru_maxrss};
}

Finished run(const QString& self, const QStringList& arguments)
{
    QProcess measure;
    measure.start(self, QStringList{QStringLiteral("--measure")} + arguments);
    measure.waitForFinished(-1);
    const QList<QByteArray> figures = measure.readAllStandardOutput().trimmed().split(' ');
    return figures.size() == 2 ? Finished{figures[0].toDouble(), figures[1].toLong()} : Finished{};
}

// Keys sent to the window from another thread, one at a time, each 20 ms
// after the one before was taken: how long each waited to be taken.
class KeyProbe : public QObject {
public:
    explicit KeyProbe(QWidget* target) : target_(target)
    {
        // Made here, on the window's thread, before the first key needs it.
        QInputDevice::primaryKeyboard();
        target_->installEventFilter(this);
        clock_.start();
        sender_ = std::thread([this] { sendKeys(); });
    }
    ~KeyProbe() override
    {
        stop_ = true;
        sender_.join();
        QCoreApplication::removePostedEvents(target_, QEvent::KeyPress);
        target_->removeEventFilter(this);
    }
    double longestWaitMs() const { return double(longestWaitNs_) / 1e6; }
    int taken() const { return taken_; }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_End) {
            longestWaitNs_ = std::max(longestWaitNs_, clock_.nsecsElapsed() - sentAtNs_.load());
            ++taken_;
            waiting_ = false;
        }
        return false;
    }

private:
    void sendKeys()
    {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (waiting_)
                continue;
            waiting_ = true;
            sentAtNs_ = clock_.nsecsElapsed();
            QCoreApplication::postEvent(target_, new QKeyEvent(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier));
        }
    }

    QWidget* target_;
    QElapsedTimer clock_;
    std::atomic<qint64> sentAtNs_{0};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> stop_{false};
    qint64 longestWaitNs_ = 0;
    int taken_ = 0;
    std::thread sender_;
};

// The longest stretch without a paint of the list area, from `start` on.
class PaintGaps : public QObject {
public:
    explicit PaintGaps(QWidget* area) : area_(area)
    {
        area_->installEventFilter(this);
        clock_.start();
    }
    ~PaintGaps() override { area_->removeEventFilter(this); }
    double longestGapMs() const { return double(std::max(longestNs_, clock_.nsecsElapsed() - lastNs_)) / 1e6; }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const qint64 now = clock_.nsecsElapsed();
            longestNs_ = std::max(longestNs_, now - lastNs_);
            lastNs_ = now;
        }
        return false;
    }

private:
    QWidget* area_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
};

struct Listing {
    double seconds, longestKeyWaitMs, longestUnpaintedMs;
};

// A refresh in that order as the person sees it: the list filled, laid out
// and painted once.
Listing list(Form1& window, int order)
{
    {
        const QSignalBlocker quiet(window.Combo1);
        window.Combo1->setListIndex(order);
    }
    const KeyProbe keys(window.Text1);
    const PaintGaps paints(window.List1->viewport());
    const double ms = millisecondsOf([&] {
        window.Dir_HyoziKousin();
        QCoreApplication::processEvents();
    });
    return {ms / 1e3, keys.longestWaitMs(), paints.longestGapMs()};
}

// The folder typed into the path box from the folder above it, as the person
// sees it: the tree goes there, and the list follows.
Listing typed(Form1& window, const QString& folder)
{
    window.Dir1->setPath(QFileInfo(folder).path());
    QCoreApplication::processEvents();
    window.Text1->setText(folder);
    const KeyProbe keys(window.Text1);
    const PaintGaps paints(window.List1->viewport());
    const double ms = millisecondsOf([&] {
        window.Text1_KeyDown(platform::vk::Return, 0);
        QCoreApplication::processEvents();
    });
    return {ms / 1e3, keys.longestWaitMs(), paints.longestGapMs()};
}

void report(const char* what, double ours, const char* baselineName, double baseline)
{
    const double ratio = ours / baseline;
    std::printf("  %-8s %8.3f s   %-7s %8.3f s   ratio %5.2f  (target <= 1.0: %s)\n", what, ours, baselineName,
                baseline, ratio, ratio <= 1.0 ? "met" : "MISSED");
}

void reportResponse(const char* what, const std::vector<Listing>& listings, double targetMs = 100)
{
    double keyWait = 0, unpainted = 0;
    for (const Listing& listing : listings) {
        keyWait = std::max(keyWait, listing.longestKeyWaitMs);
        unpainted = std::max(unpainted, listing.longestUnpaintedMs);
    }
    std::printf("  %-8s a key waited at most %7.1f ms (target <= %.0f: %s); the list went unpainted for at most"
                " %7.1f ms\n",
                what, keyWait, targetMs, keyWait <= targetMs ? "met" : "MISSED", unpainted);
}

// Up and Down held on the order selector for `heldMs`, keys repeating every
// 33 ms between the two time orders, each listing the folder: seconds from
// the release until the window is idle again, and the list clears on the
// way.
std::pair<double, int> heldKeys(Form1& window, int heldMs)
{
    window.Combo1->setListIndex(ByTime);
    QCoreApplication::processEvents();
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

// The window started in `folder`, which lists it by name, then by time.
int listForPeak(const QString& folder)
{
    QDir::setCurrent(folder);
    Form1 window;
    window.show();
    window.Combo1->setListIndex(ByTime);
    QCoreApplication::processEvents();
    return window.List1->listCount() > 0 ? 0 : 1;
}

void measureFolder(Form1& window, const QString& folder, int count, int runs, bool peak)
{
    const QString self = QCoreApplication::applicationFilePath();
    window.Dir1->setPath(folder);
    std::vector<double> byName, byTime, ls1, ls1t;
    std::vector<Listing> nameListings, timeListings, typedListings;
    for (int i = 0; i < runs; ++i) {
        typedListings.push_back(typed(window, folder));
        nameListings.push_back(list(window, ByName));
        byName.push_back(nameListings.back().seconds);
        ls1.push_back(run(self, {"ls", "-1", folder}).seconds);
        timeListings.push_back(list(window, ByTime));
        byTime.push_back(timeListings.back().seconds);
        ls1t.push_back(run(self, {"ls", "-1t", folder}).seconds);
    }
    std::printf("%d files (%d listed), median of %d runs\n", count, window.List1->listCount(), runs);
    report("by name", median(byName), "ls -1", median(ls1));
    report("by time", median(byTime), "ls -1t", median(ls1t));
    reportResponse("by name", nameListings);
    reportResponse("by time", timeListings);
    reportResponse("typed", typedListings, 50);
    if (!peak)
        return;
    const Finished ours = run(self, {self, "--peak", folder});
    const Finished ls = run(self, {"ls", "-1t", folder});
    const double ratio = double(ours.peakKb) / double(ls.peakKb);
    std::printf(
        "  peak memory listing by name, then by time: %ld MB   ls -1t %ld MB   ratio %5.2f  (target <= 1.2: %s)\n",
        ours.peakKb / 1024, ls.peakKb / 1024, ratio, ratio <= 1.2 ? "met" : "MISSED");
}

// Events run until the list holds `count` names: milliseconds since `since`.
double msUntilListed(Form1& window, int count, const QElapsedTimer& since)
{
    while (window.List1->listCount() != count && !since.hasExpired(10'000))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return double(since.nsecsElapsed()) / 1e6;
}

// One file made in the listed folder and removed again, as another program
// would, each timed from the change until the list shows it; beside a full
// refresh of the same folder.
void measureOneChange(Form1& window, const QString& folder, int runs)
{
    for (const int order : {ByName, ByTime}) {
        list(window, order);
        const int count = window.List1->listCount();
        std::vector<double> added, removed, refreshes;
        for (int i = 0; i < runs; ++i) {
            const QString path = folder + QStringLiteral("/new_%1.jpg").arg(i);
            QElapsedTimer since;
            since.start();
            QFile(path).open(QIODevice::WriteOnly);
            added.push_back(msUntilListed(window, count + 1, since));
            since.start();
            QFile::remove(path);
            removed.push_back(msUntilListed(window, count, since));
            refreshes.push_back(list(window, order).seconds * 1e3);
        }
        const double slower = std::max(median(added), median(removed));
        std::printf("  one file made, then removed, listed %s: %6.2f ms and %6.2f ms until the list shows it   a"
                    " refresh %7.1f ms   (target <= 50 ms: %s)\n",
                    order == ByName ? "by name" : "by time", median(added), median(removed), median(refreshes),
                    slower <= 50 ? "met" : "MISSED");
    }
}

// `files` files made in the listed folder by another thread, as a script
// would, then removed again: when the list holds them all after the last,
// how many times the folder was listed anew, and the longest a key waited
// meanwhile.
void measureBurst(Form1& window, const QString& folder, int files)
{
    list(window, ByTime);
    const int count = window.List1->listCount();
    for (const bool making : {true, false}) {
        int relists = 0;
        const QMetaObject::Connection counting = QObject::connect(
            window.List1->model(), &QAbstractItemModel::modelAboutToBeReset, [&relists] { ++relists; });
        const KeyProbe keys(window.Text1);
        std::atomic<bool> done{false};
        QElapsedTimer burst;
        burst.start();
        std::thread script([&] {
            for (int i = 0; i < files; ++i) {
                const QByteArray path = platform::encodeFileName(folder + QStringLiteral("/burst_%1.png").arg(i));
                if (making)
                    ::close(::open(path.constData(), O_WRONLY | O_CREAT, 0644));
                else
                    ::unlink(path.constData());
            }
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        script.join();
        const double burstMs = double(burst.nsecsElapsed()) / 1e6;
        QElapsedTimer since;
        since.start();
        const double afterMs = msUntilListed(window, making ? count + files : count, since);
        QObject::disconnect(counting);
        std::printf("  %d files %s by another thread in %.0f ms: the list current %.0f ms after the last"
                    " (target <= 1000: %s), listed anew %d times, a key waited at most %.1f ms (target <= 100: %s)\n",
                    files, making ? "made" : "removed", burstMs, afterMs, afterMs <= 1000 ? "met" : "MISSED", relists,
                    keys.longestWaitMs(), keys.longestWaitMs() <= 100 ? "met" : "MISSED");
    }
}

std::vector<int> countsFrom(const char* text)
{
    std::vector<int> counts;
    for (const QString& part : QString::fromLatin1(text).split(u',', Qt::SkipEmptyParts))
        counts.push_back(std::max(1, part.toInt()));
    return counts;
}

} // namespace

int main(int argc, char* argv[])
{
    platform::returnFreedMemory();
    if (argc > 2 && std::string_view(argv[1]) == "--measure") {
        const Finished finished = runMeasured(argv + 2);
        std::printf("%.6f %ld\n", finished.seconds, finished.peakKb);
        return finished.peakKb > 0 ? 0 : 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && std::string_view(argv[1]) == "--peak")
        return listForPeak(QString::fromLocal8Bit(argv[2]));

    const std::vector<int> counts = countsFrom(argc > 1 ? argv[1] : "100000,1000000");
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QTemporaryDir temp(ramDiskOrTemp() + QStringLiteral("/list_folder-XXXXXX"));
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(ramDiskOrTemp()));
        return 1;
    }
    QDir::setCurrent(temp.path());
    Form1 window;
    window.show();
    QCoreApplication::processEvents();

    const int largest = *std::max_element(counts.begin(), counts.end());
    for (int count : counts) {
        const QString folder = temp.path() + QStringLiteral("/%1").arg(count);
        if (!QDir().mkdir(folder) || !makeFolder(folder, count)) {
            std::fprintf(stderr, "cannot make the folder of %d files in %s\n", count, qPrintable(folder));
            return 1;
        }
        measureFolder(window, folder, count, runs, count == largest);
        if (count == counts.front()) {
            const auto [afterRelease, clears] = heldKeys(window, 3000);
            std::printf("  keys held 3 s on the order selector: idle %.3f s after the release (target <= 1 s),"
                        " %d listings\n",
                        afterRelease, clears);
            measureOneChange(window, folder, std::max(runs, 5));
            measureBurst(window, folder, std::clamp(count / 5, 10, 20'000));
        }
    }
    return 0;
}
