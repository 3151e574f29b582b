// SPDX-License-Identifier: MIT
// The list follows its folder as other programs change it: files made,
// removed, renamed, rewritten, hidden or made read-only, under every order
// and filter; bursts; a lost queue of changes; the folder itself removed;
// the watch itself.
#include "app/form1.h"
#include "base/file_names.h"
#include "platform/picture_box.h"
#include "testutil.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::FolderWatcher;

namespace {

// A picture of one colour, with its last-write time `seconds` after 2000.
void writeSolid(const QString& path, QColor colour, int seconds)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(colour);
    QVERIFY(picture.save(path, "PNG"));
    const timespec times[2] = {{946'684'800 + seconds, 0}, {946'684'800 + seconds, 0}};
    QVERIFY(::utimensat(AT_FDCWD, platform::encodeFileName(path).constData(), times, 0) == 0);
}

QColor shownColour(const Form1& window)
{
    const QImage shown = shownImage(*window.Pic[1]);
    return shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

QString chosenName(const Form1& window)
{
    return window.List1->list(window.List1->listIndex());
}

// The process's inotify queues, by their descriptors' numbers.
QStringList inotifyQueues()
{
    QStringList queues;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System)) {
        if (fd.symLinkTarget() == u"anon_inode:inotify" || fd.symLinkTarget().endsWith(u"inotify"))
            queues.append(fd.fileName());
    }
    return queues;
}

// The inodes of every folder watched by the process's inotify queues, in
// ascending order.
QList<quint64> watchedInodes()
{
    QList<quint64> inodes;
    for (const QString& queue : inotifyQueues()) {
        QFile info(QStringLiteral("/proc/self/fdinfo/") + queue);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n')) {
            const qsizetype at = line.indexOf(" ino:");
            if (line.startsWith("inotify") && at >= 0)
                inodes.append(line.mid(at + 5).split(' ').value(0).toULongLong(nullptr, 16));
        }
    }
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

quint64 inodeOf(const QString& path)
{
    struct stat st;
    return ::stat(platform::encodeFileName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// A listed folder is watched, and the folder above it for its own going.
QList<quint64> watchesFor(const QString& folder)
{
    QList<quint64> inodes{inodeOf(folder), inodeOf(QFileInfo(folder).path())};
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

// The system as it is, with looks and retries at a test's pace, refusing
// the watch as `refusal` says while `*refusing`.
FolderWatcher::System refusingSystem(const QString& refusal, const std::shared_ptr<bool>& refusing)
{
    FolderWatcher::System system = FolderWatcher::System::real();
    system.lookEvery = 100ms;
    system.retryEvery = 1s;
    if (refusal == u"no queue") {
        system.openQueue = [refusing, open = system.openQueue] {
            errno = EMFILE;
            return *refusing ? -1 : open();
        };
    } else if (refusal == u"no watch") {
        system.addWatch = [refusing, add = system.addWatch](int queue, const char* folder, std::uint32_t events) {
            errno = ENOSPC;
            return *refusing ? -1 : add(queue, folder, events);
        };
    } else {
        system.fileSystemType = [refusing, type = system.fileSystemType](const char* folder) {
            return *refusing ? std::optional<std::int64_t>(NFS_SUPER_MAGIC) : type(folder);
        };
    }
    return system;
}

struct NamespacedRun {
    bool permitted = true;
    bool passed = false;
    QByteArray said;
};

NamespacedRun runInNamespaces(const QStringList& options)
{
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += u':' + QString::fromLatin1(QTest::currentDataTag());
    QProcess inside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RUKANTA_TEST_INSIDE_NAMESPACES"), QStringLiteral("1"));
    inside.setProcessEnvironment(environment);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start(QStringLiteral("unshare"),
                 options + QStringList{QStringLiteral("--"), QCoreApplication::applicationFilePath(), function});
    NamespacedRun run;
    if (!inside.waitForFinished(120'000))
        inside.kill();
    run.said = inside.readAll();
    run.permitted = inside.error() != QProcess::FailedToStart && !run.said.contains("unshare failed");
    run.passed = inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0;
    return run;
}

// Runs the test function on show again in a process of its own, inside new
// namespaces (unshare's options), where it may mount folders or lower the
// system's limits without touching the rest of the machine. In that process
// the test goes on; in this one it ends with what that process gave.
#define RUN_INSIDE_NAMESPACES(...)                                                                                     \
    do {                                                                                                               \
        if (qEnvironmentVariableIsSet("RUKANTA_TEST_INSIDE_NAMESPACES"))                                               \
            break;                                                                                                     \
        const NamespacedRun run = runInNamespaces(__VA_ARGS__);                                                        \
        if (!run.permitted)                                                                                            \
            QSKIP(qPrintable(QStringLiteral("new namespaces are not permitted here: ") + run.said));                   \
        QVERIFY2(run.passed, run.said.constData());                                                                    \
        return;                                                                                                        \
    } while (false)

} // namespace

class FollowTest : public QObject {
    Q_OBJECT
private:
    TestDesktop desktop;

    // Three pictures, a.png red and oldest, b.png green, c.png blue and
    // newest, in a folder of their own beside one to move files from and to.
    struct Folder {
        Sandbox box;
        QString listed = box.mkdir(QStringLiteral("listed"));
        QString elsewhere = box.mkdir(QStringLiteral("elsewhere"));
        Folder()
        {
            writeSolid(listed + "/a.png", Qt::red, 10);
            writeSolid(listed + "/b.png", Qt::green, 20);
            writeSolid(listed + "/c.png", Qt::blue, 30);
        }
    };

    std::unique_ptr<Form1> windowOn(const QString& folder, int order, const QString& chosen)
    {
        QDir::setCurrent(folder);
        auto window = desktop.makeWindow();
        window->Combo1->setListIndex(order);
        if (!chosen.isEmpty())
            window->chooseEntry(chosen);
        return window;
    }

    // What a refresh lists of the window's folder as it is now, in a window
    // of its own with the same order and filters.
    QStringList designedList(const Form1& window)
    {
        Form1 fresh(desktop.services());
        fresh.File1->setReadOnly(window.File1->readOnly());
        fresh.File1->setHidden(window.File1->hidden());
        fresh.File1->setSystem(window.File1->system());
        fresh.File1->setPattern(window.File1->pattern());
        fresh.Dir1->setPath(window.Dir1->path());
        fresh.Combo1->setListIndex(window.Combo1->listIndex());
        fresh.Dir_HyoziKousin();
        return listed(fresh);
    }

private slots:
    void changes_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("hiddenListed");
        QTest::addColumn<bool>("readOnlyListed");
        QTest::addColumn<QString>("chosenAfter");
        QTest::addColumn<QColor>("shownAfter");
        const QColor green(Qt::green);
        for (int order = 0; order < 4; ++order) {
            const auto row
                = [order](const char* what) -> QTestData& { return QTest::addRow("%s, order %d", what, order); };
            row("added") << order << "add d.png" << false << true << "b.png" << green;
            row("removed") << order << "remove a.png" << false << true << "b.png" << green;
            row("renamed in") << order << "move in d.png" << false << true << "b.png" << green;
            row("renamed out") << order << "move out a.png" << false << true << "b.png" << green;
            row("renamed within") << order << "rename a.png" << false << true << "b.png" << green;
            row("another rewritten") << order << "rewrite a.png" << false << true << "b.png" << green;
            row("shown rewritten") << order << "rewrite b.png" << false << true << "b.png" << QColor(Qt::yellow);
            row("shown removed") << order << "remove b.png" << false << true << "" << green;
            row("made hidden") << order << "hide a.png" << false << true << "b.png" << green;
            row("made hidden, hidden listed") << order << "hide a.png" << true << true << "b.png" << green;
            row("made read-only") << order << "lock a.png" << false << true << "b.png" << green;
            row("made read-only, not listed") << order << "lock a.png" << false << false << "b.png" << green;
        }
    }

    // Each change shows in the list where a refresh would put it, the chosen
    // entry stays chosen and the picture on show stays, unless it is the
    // one that changed.
    void changes()
    {
        QFETCH(int, order);
        QFETCH(QString, change);
        QFETCH(bool, hiddenListed);
        QFETCH(bool, readOnlyListed);
        QFETCH(QString, chosenAfter);
        QFETCH(QColor, shownAfter);
        Folder folder;
        auto window = windowOn(folder.listed, order, QString());
        if (hiddenListed)
            window->Opt[1]->click();
        if (!readOnlyListed)
            window->Opt[0]->click();
        QVERIFY(window->chooseEntry(QStringLiteral("b.png")));
        QVERIFY(closeTo(shownColour(*window), Qt::green));
        const QStringList before = listed(*window);

        const QString name = change.section(u' ', -1);
        const QString file = folder.listed + u'/' + name;
        const QString verb = change.section(u' ', 0, -2);
        if (verb == u"add")
            writeSolid(file, Qt::cyan, 15);
        else if (verb == u"remove")
            QVERIFY(QFile::remove(file));
        else if (verb == u"move in") {
            writeSolid(folder.elsewhere + u'/' + name, Qt::cyan, 25);
            QVERIFY(QFile::rename(folder.elsewhere + u'/' + name, file));
        } else if (verb == u"move out")
            QVERIFY(QFile::rename(file, folder.elsewhere + u'/' + name));
        else if (verb == u"rename")
            QVERIFY(QFile::rename(file, folder.listed + QStringLiteral("/e.png")));
        else if (verb == u"rewrite")
            writeSolid(file, Qt::yellow, 40);
        else if (verb == u"hide")
            QVERIFY(QFile::rename(file, folder.listed + QStringLiteral("/.") + name));
        else if (verb == u"lock")
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner));

        const QStringList expected = designedList(*window);
        QVERIFY(expected != before || verb == u"lock" || (verb == u"rewrite" && order < 2));
        QTRY_COMPARE(listed(*window), expected);
        QCOMPARE(chosenName(*window), chosenAfter);
        QCOMPARE(window->LastListIndex, window->List1->listIndex());
        QVERIFY(closeTo(shownColour(*window), shownAfter));
        QCOMPARE(window->Frame1->caption(), QStringLiteral("ﾌｧｲﾙ：%1").arg(expected.size()));
        const int position = window->List1->listIndex() + 1;
        QVERIFY2(
            window->Label2[1]->caption().startsWith(QStringLiteral("%1/%2 ").arg(position, 4).arg(expected.size(), 4)),
            qPrintable(window->Label2[1]->caption()));
    }

    // The shown file gone, a page key steps to the file that came after it,
    // or to the one before it.
    void stepFromWhereTheShownFileStood_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("steppedTo");
        QTest::newRow("Page Down") << 1 << "c.png";
        QTest::newRow("Page Up") << -1 << "a.png";
    }
    void stepFromWhereTheShownFileStood()
    {
        QFETCH(int, step);
        QFETCH(QString, steppedTo);
        Folder folder;
        auto window = windowOn(folder.listed, 0, QStringLiteral("b.png"));
        QVERIFY(QFile::remove(folder.listed + QStringLiteral("/b.png")));
        QTRY_COMPARE(listed(*window), (QStringList{"a.png", "c.png"}));
        QCOMPARE(window->List1->listIndex(), -1);
        window->module.FileStep = step;
        window->module.View_Scroll();
        QCOMPARE(chosenName(*window), steppedTo);
        QVERIFY(closeTo(shownColour(*window), step > 0 ? Qt::blue : Qt::red));
    }

    // Files written all at once come in one listing anew; written in parts
    // while events run, in a few.
    void burst_data()
    {
        QTest::addColumn<int>("parts");
        QTest::newRow("all at once") << 1;
        QTest::newRow("in ten parts") << 10;
    }
    void burst()
    {
        QFETCH(int, parts);
        Folder folder;
        auto window = windowOn(folder.listed, 2, QStringLiteral("b.png"));
        QSignalSpy relists(window->List1->model(), &QAbstractItemModel::modelAboutToBeReset);
        constexpr int Files = 2000;
        for (int part = 0; part < parts; ++part) {
            for (int i = part * Files / parts; i < (part + 1) * Files / parts; ++i)
                QFile(folder.listed + QStringLiteral("/f%1.jpg").arg(i)).open(QIODevice::WriteOnly);
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(window->List1->listCount(), Files + 3);
        QTRY_VERIFY(!window->hasChangesToFollow());
        QCOMPARE(listed(*window), designedList(*window));
        QVERIFY2(relists.count() <= parts, qPrintable(QString::number(relists.count())));
        QCOMPARE(chosenName(*window), QStringLiteral("b.png"));
    }

    // Names the system could not keep: the folder is listed anew, once.
    void lostChangesListAnew()
    {
        Folder folder;
        auto window = windowOn(folder.listed, 3, QStringLiteral("b.png"));
        QSignalSpy relists(window->List1->model(), &QAbstractItemModel::modelAboutToBeReset);
        writeSolid(folder.listed + QStringLiteral("/d.png"), Qt::cyan, 35);
        QCoreApplication::processEvents();
        emit window->folderWatcher().lost();
        QTRY_VERIFY(!window->hasChangesToFollow());
        QCOMPARE(listed(*window), (QStringList{"a.png", "b.png", "c.png", "d.png"}));
        QCOMPARE(relists.count(), 1);
        QCOMPARE(chosenName(*window), QStringLiteral("b.png"));
        QVERIFY(closeTo(shownColour(*window), Qt::green));
    }

    // The listed folder removed: the window goes to the nearest folder
    // above it that is there, without a message.
    void listedFolderRemoved()
    {
        Folder folder;
        const QString deep = folder.box.mkdir(QStringLiteral("listed/x/y"));
        auto window = windowOn(deep, 0, QString());
        QVERIFY(QDir(folder.listed + QStringLiteral("/x")).removeRecursively());
        QTRY_COMPARE(window->Dir1->path(), folder.listed);
        QCOMPARE(window->File1->path(), folder.listed);
        QCOMPARE(window->Text1->text(), folder.listed);
        QCOMPARE(listed(*window), (QStringList{"a.png", "b.png", "c.png"}));
        QVERIFY(desktop.messages.isEmpty());
        QCOMPARE(watchedInodes(), watchesFor(folder.listed));
    }

    // The tree shows subfolders as they come and go.
    void treeFollowsSubfolders()
    {
        Folder folder;
        auto window = windowOn(folder.listed, 0, QString());
        const auto shownInTree
            = [&](const QString& name) { return !window->Dir1->findItems(name, Qt::MatchEndsWith).isEmpty(); };
        folder.box.mkdir(QStringLiteral("listed/new folder"));
        QTRY_VERIFY(shownInTree(QStringLiteral("new folder")));
        QVERIFY(QDir(folder.listed).rename(QStringLiteral("new folder"), QStringLiteral("renamed")));
        QTRY_VERIFY(shownInTree(QStringLiteral("renamed")));
        QVERIFY(!shownInTree(QStringLiteral("new folder")));
        QCOMPARE(listed(*window), (QStringList{"a.png", "b.png", "c.png"}));
    }

    // The watches follow the folder listed wherever the window goes, none
    // left behind; with no change on disk nothing changes.
    void oneWatchAndQuietWhileNothingChanges()
    {
        Folder folder;
        auto window = windowOn(folder.listed, 0, QStringLiteral("a.png"));
        QCOMPARE(watchedInodes(), watchesFor(folder.listed));
        window->Dir1->setPath(folder.elsewhere);
        window->Dir1->setPath(folder.box.path());
        QCOMPARE(watchedInodes(), watchesFor(folder.box.path()));
        window->Dir1->setPath(folder.listed);
        window->chooseEntry(QStringLiteral("a.png"));

        QVERIFY(!window->folderWatcher().looking());
        QSignalSpy relists(window->List1->model(), &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy rows(window->List1->model(), &QAbstractItemModel::rowsInserted);
        writeSolid(folder.elsewhere + QStringLiteral("/x.png"), Qt::cyan, 5);
        QTest::qWait(300);
        QVERIFY(!window->hasChangesToFollow());
        QCOMPARE(relists.count() + rows.count(), 0);
        QCOMPARE(chosenName(*window), QStringLiteral("a.png"));
        window->Combo1->setListIndex(-1);
        QCOMPARE(watchedInodes(), QList<quint64>{});
    }

    // The watch of the folder's entries themselves costs the system a walk
    // of them all; it is left to the thread that reads the folder. Entries
    // made come at once, an entry rewritten once that thread has placed it.
    void entriesWatchedAside()
    {
        Folder folder;
        FolderWatcher watcher(nullptr);
        QSignalSpy changes(&watcher, &FolderWatcher::changed);
        const std::function<void()> entries = watcher.watchAside(folder.listed);
        QVERIFY(entries);
        writeSolid(folder.listed + "/a.png", Qt::cyan, 11);
        writeSolid(folder.listed + "/d.png", Qt::cyan, 12);
        QTRY_COMPARE(changes.count(), 1);
        QCOMPARE(changes.first().first().toStringList(), QStringList{QStringLiteral("d.png")});
        std::thread(entries).join();
        writeSolid(folder.listed + "/a.png", Qt::yellow, 13);
        QTRY_COMPARE(changes.count(), 2);
        QCOMPARE(changes.last().first().toStringList(), QStringList{QStringLiteral("a.png")});
        QCOMPARE(watchedInodes(), watchesFor(folder.listed));
    }

    // A folder the system can't watch is looked at: what changes there shows
    // within a few looks, nothing is listed while nothing changes, and the
    // watch is made once it can be.
    void watchRefused_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::newRow("no queue of changes to be had") << "no queue";
        QTest::newRow("no watch left") << "no watch";
        QTest::newRow("a file system of other clients") << "remote";
    }
    void watchRefused()
    {
        QFETCH(QString, refusal);
        Folder folder;
        auto window = windowOn(folder.listed, 2, QStringLiteral("b.png"));
        FolderWatcher& watcher = window->folderWatcher();
        const auto refusing = std::make_shared<bool>(true);
        watcher.useSystem(refusingSystem(refusal, refusing));
        QVERIFY(watcher.looking());
        QCOMPARE(watchedInodes(), QList<quint64>{});

        writeSolid(folder.listed + QStringLiteral("/d.png"), Qt::cyan, 35);
        QTRY_COMPARE(listed(*window), designedList(*window));
        QVERIFY(QFile::remove(folder.listed + QStringLiteral("/a.png")));
        QTRY_COMPARE(listed(*window), designedList(*window));
        QCOMPARE(chosenName(*window), QStringLiteral("b.png"));
        QVERIFY(closeTo(shownColour(*window), Qt::green));

        // Once the change times are too old to share a tick with a change to
        // come (2 s), and the last listing they asked for is done.
        QTest::qWait(3000);
        QSignalSpy relists(window->List1->model(), &QAbstractItemModel::modelAboutToBeReset);
        QTest::qWait(500);
        QCOMPARE(relists.count(), 0);

        *refusing = false;
        QTRY_VERIFY(!watcher.looking());
        QCOMPARE(watchedInodes(), watchesFor(folder.listed));
        writeSolid(folder.listed + QStringLiteral("/e.png"), Qt::cyan, 36);
        QTRY_COMPARE(listed(*window), designedList(*window));
        QCOMPARE(relists.count(), 0);
    }

    // Every inotify queue the process may have taken, in a user namespace of
    // its own with a limit of its own: the folder is looked at, and watched
    // once a queue is free again.
    void everyQueueTaken()
    {
        RUN_INSIDE_NAMESPACES({QStringLiteral("--user"), QStringLiteral("--map-root-user")});
        QFile limit(QStringLiteral("/proc/sys/user/max_inotify_instances"));
        QVERIFY(limit.open(QIODevice::ReadWrite));
        const QByteArray limitBefore = limit.readAll().trimmed();
        QVERIFY(limit.seek(0));
        QVERIFY(limit.write(QByteArray::number(inotifyQueues().size() + 4) + '\n') > 0);
        QVERIFY(limit.flush());
        std::vector<int> taken;
        for (int queue; (queue = ::inotify_init1(IN_CLOEXEC)) >= 0;)
            taken.push_back(queue);
        QCOMPARE(errno, EMFILE);

        Folder folder;
        auto window = windowOn(folder.listed, 0, QStringLiteral("b.png"));
        FolderWatcher& watcher = window->folderWatcher();
        QVERIFY(watcher.looking());
        writeSolid(folder.listed + QStringLiteral("/d.png"), Qt::cyan, 35);
        QTRY_COMPARE_WITH_TIMEOUT(listed(*window), (QStringList{"a.png", "b.png", "c.png", "d.png"}), 6000);

        FolderWatcher::System soon = FolderWatcher::System::real();
        soon.retryEvery = 300ms;
        watcher.useSystem(soon);
        QVERIFY(watcher.looking());
        for (const int queue : taken)
            ::close(queue);
        QTRY_VERIFY(!watcher.looking());
        QCOMPARE(watchedInodes(), watchesFor(folder.listed));
        QVERIFY(limit.seek(0));
        QVERIFY(limit.write(limitBefore + '\n') > 0);
    }

    // Another folder mounted over the listed one, or over the folder above
    // it, shows its own files, changes in it are followed, and the listed
    // folder's come back with the unmount.
    void mountedOver_data()
    {
        QTest::addColumn<QString>("mountedOn");
        QTest::newRow("the listed folder") << "listed";
        QTest::newRow("the folder above") << "";
    }
    void mountedOver()
    {
        RUN_INSIDE_NAMESPACES(
            ::geteuid() == 0
                ? QStringList{QStringLiteral("--mount")}
                : QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount")});
        QFETCH(QString, mountedOn);
        Folder folder;
        const QString other = folder.box.mkdir(QStringLiteral("other/listed"));
        writeSolid(other + QStringLiteral("/x.png"), Qt::cyan, 5);
        const QString target = mountedOn.isEmpty() ? folder.box.path() : folder.listed;
        const QByteArray source = platform::encodeFileName(mountedOn.isEmpty() ? QFileInfo(other).path() : other);
        auto window = windowOn(folder.listed, 0, QStringLiteral("b.png"));

        QVERIFY(::mount(source.constData(), platform::encodeFileName(target).constData(), nullptr, MS_BIND, nullptr)
                == 0);
        QTRY_COMPARE(listed(*window), QStringList{"x.png"});
        QCOMPARE(watchedInodes(), watchesFor(folder.listed));
        writeSolid(folder.listed + QStringLiteral("/y.png"), Qt::cyan, 6);
        QTRY_COMPARE(listed(*window), (QStringList{"x.png", "y.png"}));

        QVERIFY(::umount2(platform::encodeFileName(target).constData(), 0) == 0);
        QTRY_COMPARE(listed(*window), (QStringList{"a.png", "b.png", "c.png"}));
        QCOMPARE(watchedInodes(), watchesFor(folder.listed));
        QVERIFY(!window->folderWatcher().looking());
    }
};

QTEST_MAIN(FollowTest)
#include "tst_follow.moc"
