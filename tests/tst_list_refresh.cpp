// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "base/file_names.h"
#include "picture/picture_loader.h"
#include "testutil.h"

#include <QDateTime>
#include <QDir>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets a file's last-write time from "yyyy-MM-ddTHH:mm:ss.zzzZ".
void stamp(const QString& path, const char* utc)
{
    const qint64 ms = QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODateWithMs).toMSecsSinceEpoch();
    const timespec times[2] = {{time_t(ms / 1000), long(ms % 1000) * 1'000'000},
                               {time_t(ms / 1000), long(ms % 1000) * 1'000'000}};
    QVERIFY(::utimensat(AT_FDCWD, platform::encodeFileName(path).constData(), times, 0) == 0);
}

// As the person presses it; the control's own `click` is its event, which
// hides the button's press.
void press(QAbstractButton* button)
{
    button->click();
}

QString countCaption(int count)
{
    return QStringLiteral("ﾌｧｲﾙ：%1").arg(count);
}

// Runs `action` at the next moment events run after the list `model` is
// cleared (`cleared`) or first receives names; with neither, at the first
// moment events run.
void runAtNextEvents(QAbstractItemModel* model, const QString& after, const std::function<void()>& action)
{
    const auto post = [action] { QMetaObject::invokeMethod(qApp, action, Qt::QueuedConnection); };
    auto* once = new QObject(model);
    if (after == u"cleared")
        QObject::connect(model, &QAbstractItemModel::modelReset, once, [=] {
            post();
            delete once;
        });
    else if (after == u"names")
        QObject::connect(model, &QAbstractItemModel::rowsInserted, once, [=] {
            post();
            delete once;
        });
    else
        post();
}

// Keys held on a control: each press, as it comes, has the next one waiting
// behind it, so the next arrives at the first moment events run. Records
// where on the stack each press reaches the control: nested handling shows
// as a growing distance.
class HeldKeys : public QObject {
public:
    HeldKeys(QWidget* target, QList<Qt::Key> keys) : target_(target), keys_(std::move(keys))
    {
        target_->installEventFilter(this);
        postNext();
    }
    std::vector<quintptr> depths;

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            volatile char here = 0;
            depths.push_back(quintptr(&here));
            postNext();
        }
        return false;
    }

private:
    void postNext()
    {
        if (!keys_.isEmpty())
            QCoreApplication::postEvent(target_, new QKeyEvent(QEvent::KeyPress, keys_.takeFirst(), Qt::NoModifier));
    }
    QWidget* target_;
    QList<Qt::Key> keys_;
};

} // namespace

class ListRefreshTest : public QObject {
    Q_OBJECT
private:
    TestDesktop desktop;

    // Large enough that copying its names takes well over the few
    // milliseconds after which waiting events run; two thirds are pictures.
    static constexpr int LargeFileCount = 9000;
    static constexpr int LargePictureCount = 6000;
    std::unique_ptr<Sandbox> largeFolder_;

    const Sandbox& largeFolder()
    {
        if (!largeFolder_) {
            largeFolder_ = std::make_unique<Sandbox>();
            for (int i = 0; i < LargeFileCount; ++i)
                largeFolder_->write(QStringLiteral("f%1.%2").arg(i).arg(i % 3 == 2 ? "txt" : "jpg"));
        }
        return *largeFolder_;
    }

    std::unique_ptr<Form1> windowIn(const QString& folder)
    {
        QDir::setCurrent(folder);
        return desktop.makeWindow();
    }

private slots:
    void orders_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // a.jpg and B.gif share a stamp, so their names decide: in the names'
        // order newest first, in reverse oldest first. Nine and ten lie on
        // both sides of 10 o'clock; the years 2002 to 2005 and a millisecond
        // apart too.
        QTest::newRow("name ascending") << 0
            << QStringList{"a.jpg", "B.gif", "img2.ico", "img10.bmp", "nine.jpg", "old.jpg", "ten.jpg"};
        QTest::newRow("name descending") << 1
            << QStringList{"ten.jpg", "old.jpg", "nine.jpg", "img10.bmp", "img2.ico", "B.gif", "a.jpg"};
        QTest::newRow("newest first") << 2
            << QStringList{"img2.ico", "img10.bmp", "a.jpg", "B.gif", "ten.jpg", "nine.jpg", "old.jpg"};
        QTest::newRow("oldest first") << 3
            << QStringList{"old.jpg", "nine.jpg", "ten.jpg", "B.gif", "a.jpg", "img10.bmp", "img2.ico"};
    }
    void orders()
    {
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        Sandbox box;
        stamp(box.write("old.jpg"), "2002-07-01T12:00:00.000Z");
        stamp(box.write("nine.jpg"), "2003-03-03T09:30:00.000Z");
        stamp(box.write("ten.jpg"), "2003-03-03T10:30:00.000Z");
        stamp(box.write("a.jpg"), "2004-01-01T00:00:00.000Z");
        stamp(box.write("B.gif"), "2004-01-01T00:00:00.000Z");
        stamp(box.write("img10.bmp"), "2004-01-01T00:00:00.001Z");
        stamp(box.write("img2.ico"), "2005-12-31T23:59:59.999Z");
        stamp(box.write("notes.txt"), "2010-01-01T00:00:00.000Z");
        auto window = windowIn(box.path());

        window->Combo1->setListIndex(order);
        QCOMPARE(listed(*window), expected);
        QCOMPARE(window->List1->listIndex(), -1);
        QCOMPARE(window->Frame1->caption(), countCaption(7));
        QCOMPARE(window->Text1->text(), box.path());
        QCOMPARE(window->Text1->selectedText(), box.path());
        QCOMPARE(window->Label2[1]->caption(), QStringLiteral("   0/   7   ﾌｧｲﾙを選択してください。"));
    }

    void noOrderChosenListsNothing()
    {
        Sandbox box;
        box.write("a.jpg");
        box.write("b.jpg");
        auto window = windowIn(box.path());
        QCOMPARE(window->List1->listCount(), 2);
        window->Combo1->setListIndex(-1);
        QCOMPARE(window->List1->listCount(), 0);
        QCOMPARE(window->Frame1->caption(), countCaption(0));
        QCOMPARE(window->Label2[1]->caption(), QStringLiteral("   0/   0   ﾌｧｲﾙが存在しません。"));
    }

    // A root folder ends in the separator already; each stamp must still be
    // asked for at the file's own path.
    void timeOrderInRootFolder()
    {
        Sandbox box;
        auto window = windowIn(box.path());
        window->File1->setPath(QStringLiteral("/"));
        press(window->Opt[3]);
        const QStringList byName = listed(*window);
        if (byName.isEmpty())
            QSKIP("the root folder holds no files to list");
        window->Combo1->setListIndex(3);
        QStringList byTime = listed(*window);
        QCOMPARE(byTime.size(), byName.size());
        byTime.sort();
        QStringList sortedByName = byName;
        sortedByName.sort();
        QCOMPARE(byTime, sortedByName);
    }

    // One stamp for all, so that the time orders show the sorted list's own
    // order of names; -1 reads the folder tree's subfolders instead.
    void nameOrderEverywhere_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        const QStringList collated{
            // Digits by value, full-width too.
            "９", "10",
            // Case ties go by the exact text; an accent after the plain letter.
            "Apfel", "apfel", "Äpfel", "Bär", "img01", "img1", "img2", "img10", "zebra", "ＺＩＰ",
            // Kana by sound, whatever the script and width; "ー" as the vowel it
            // lengthens, a voicing mark after the plain sound.
            "あお", "アお", "ｱか", "イカ", "いぬ", "カード", "かさ", "がっこう",
            "写真２", "写真9", "写真１０", "写真11"};
        QStringList backwards = collated;
        std::reverse(backwards.begin(), backwards.end());
        QTest::newRow("name ascending") << 0 << collated;
        QTest::newRow("name descending") << 1 << backwards;
        QTest::newRow("newest first") << 2 << collated;
        QTest::newRow("oldest first") << 3 << backwards;
        QTest::newRow("folder tree") << -1 << collated;
    }
    void nameOrderEverywhere()
    {
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        Sandbox box;
        for (const QString& name : expected) {
            if (order < 0)
                box.mkdir(name);
            else
                stamp(box.write(name), "2004-01-01T00:00:00.000Z");
        }
        auto window = windowIn(box.path());
        if (order < 0) {
            const platform::FolderTree& tree = *window->Dir1;
            QStringList subfolders;
            for (int row = tree.count() - int(expected.size()); row < tree.count(); ++row)
                subfolders.append(tree.item(row)->text().trimmed());
            QCOMPARE(subfolders, expected);
        } else {
            press(window->Opt[3]);
            window->Combo1->setListIndex(order);
            QCOMPARE(listed(*window), expected);
        }
    }

    // "画像のみ" lists the five designed patterns and every further format the
    // loader reads, in any case; under "*.*" everything.
    void picturesOnly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("picture");
        QStringList suffixes{"bmp", "ico", "jpg", "jpeg", "gif", "png"};
        for (const QString& suffix : picture::pictureSuffixes()) {
            if (!suffixes.contains(suffix))
                suffixes.append(suffix);
        }
        for (const QString& suffix : suffixes) {
            QTest::addRow("*.%s", qPrintable(suffix)) << "a." + suffix << true;
            QTest::addRow("*.%s in upper case", qPrintable(suffix)) << "B." + suffix.toUpper() << true;
        }
        QTest::newRow("text") << "notes.txt" << false;
        QTest::newRow("picture suffix inside the name") << "c.jpg.bak" << false;
        QTest::newRow("suffix as the whole name") << "png" << false;
    }
    void picturesOnly()
    {
        QFETCH(QString, name);
        QFETCH(bool, picture);
        Sandbox box;
        box.write(name);
        auto window = windowIn(box.path());
        QCOMPARE(window->List1->listCount(), picture ? 1 : 0);
        press(window->Opt[3]);
        QCOMPARE(listed(*window), QStringList{name});
        QCOMPARE(window->Frame1->caption(), countCaption(1));
        press(window->Opt[3]);
        QCOMPARE(window->List1->listCount(), picture ? 1 : 0);
    }

    void attributeToggles_data()
    {
        QTest::addColumn<int>("toggle");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("listedAtStart");
        QTest::newRow("read-only") << 0 << "locked.jpg" << true;
        QTest::newRow("hidden") << 1 << ".secret.jpg" << false;
        QTest::newRow("system: FIFO") << 2 << "pipe.jpg" << false;
        QTest::newRow("system: link to nothing") << 2 << "gone.jpg" << false;
    }
    void attributeToggles()
    {
        QFETCH(int, toggle);
        QFETCH(QString, name);
        QFETCH(bool, listedAtStart);
        Sandbox box;
        box.write("plain.jpg");
        const QByteArray path = platform::encodeFileName(box.file(name));
        if (name == u"locked.jpg")
            QVERIFY(QFile::setPermissions(box.write(name), QFile::ReadOwner | QFile::ReadGroup));
        else if (name == u"pipe.jpg")
            QVERIFY(::mkfifo(path.constData(), 0644) == 0);
        else if (name == u"gone.jpg")
            QVERIFY(::symlink("nowhere.jpg", path.constData()) == 0);
        else
            box.write(name);
        auto window = windowIn(box.path());

        const auto shown = [&] { return listed(*window).contains(name); };
        QCOMPARE(shown(), listedAtStart);
        press(window->Opt[toggle]);
        QCOMPARE(shown(), !listedAtStart);
        QVERIFY(listed(*window).contains("plain.jpg"));
        press(window->Opt[toggle]);
        QCOMPARE(shown(), listedAtStart);
    }

    void keyInSelector_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("choice kept") << int(Qt::Key_Home) << 1 << QStringList{"a.jpg", "b.jpg"};
        QTest::newRow("choice moved") << int(Qt::Key_Down) << 2 << QStringList{"b.jpg", "a.jpg"};
    }
    void keyInSelector()
    {
        QFETCH(int, key);
        QFETCH(int, refreshes);
        QFETCH(QStringList, expected);
        Sandbox box;
        box.write("a.jpg");
        box.write("b.jpg");
        auto window = windowIn(box.path());
        QSignalSpy clears(window->List1->model(), &QAbstractItemModel::modelAboutToBeReset);
        QTest::keyClick(window->Combo1, Qt::Key(key));
        QCOMPARE(clears.count(), refreshes);
        QCOMPARE(listed(*window), expected);
    }

    // Keys held on the selector: the presses wait while the folder is listed
    // and then all come at once. They end in one listing of the final order,
    // and each is handled at the same depth.
    void keyBurstOnSelector()
    {
        auto window = windowIn(largeFolder().path());
        QSignalSpy clears(window->List1->model(), &QAbstractItemModel::modelAboutToBeReset);
        constexpr int Presses = 301;
        QList<Qt::Key> keys;
        for (int i = 0; i < Presses; ++i)
            keys.append(i < 3 || i % 2 ? Qt::Key_Down : Qt::Key_Up);
        HeldKeys probe(window->Combo1, keys);
        QTRY_COMPARE(int(probe.depths.size()), Presses);
        QCoreApplication::processEvents();

        QCOMPARE(int(probe.depths.size()), Presses);
        const auto [low, high] = std::minmax_element(probe.depths.begin(), probe.depths.end());
        QVERIFY2(*high - *low < 16 * 1024, qPrintable(QString::number(*high - *low)));
        QVERIFY2(clears.count() <= 2, qPrintable(QString::number(clears.count())));
        QCOMPARE(window->Combo1->listIndex(), 3);
        const QStringList result = listed(*window);
        QCOMPARE(result.size(), LargePictureCount);
        window->Dir_HyoziKousin();
        QCOMPARE(listed(*window), result);
    }

    // An event that changes the order or a filter runs inside a time-ordered
    // refresh: at its start, once the list is cleared (while the folder is
    // listed or between the passes), or while it copies names.
    void nestedRefresh_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("change");
        for (const QString change : {"oldest first", "name ascending", "all files"}) {
            QTest::addRow("%s at the start", qPrintable(change)) << "" << change;
            QTest::addRow("%s after the list is cleared", qPrintable(change)) << "cleared" << change;
            QTest::addRow("%s while copying", qPrintable(change)) << "names" << change;
        }
    }
    void nestedRefresh()
    {
        QFETCH(QString, after);
        QFETCH(QString, change);
        auto window = windowIn(largeFolder().path());

        int copiedWhenChanged = -1;
        runAtNextEvents(window->List1->model(), after, [&] {
            copiedWhenChanged = window->List1->listCount();
            if (change == u"all files")
                press(window->Opt[3]);
            else
                window->Combo1->setListIndex(change == u"oldest first" ? 3 : 0);
        });
        window->Combo1->setListIndex(2);
        QVERIFY2(copiedWhenChanged >= 0, "the change did not run inside the refresh");
        if (after == u"names")
            QVERIFY(copiedWhenChanged > 0 && copiedWhenChanged < LargePictureCount);

        QStringList result = listed(*window);
        QCOMPARE(result.size(), change == u"all files" ? LargeFileCount : LargePictureCount);
        QCOMPARE(window->Frame1->caption(), countCaption(int(result.size())));
        window->Dir_HyoziKousin();
        QCOMPARE(result, listed(*window));
        QCOMPARE(result.removeDuplicates(), 0);
    }

    // No error path of its own: the refresh stops where it failed, the list
    // keeps what was added, and the next refresh works again. A file whose
    // full path is longer than the system takes, in a folder whose own path
    // is not, is listed but has no time to read, like a file deleted between
    // the listing and its time query.
    void timeQueryFailureKeepsWhatWasAdded()
    {
        Sandbox box;
        QString deep = box.path();
        while (deep.size() < 3800)
            deep = box.mkdir(deep.mid(box.path().size() + 1) + (deep == box.path() ? "" : "/") + QString(200, u'd'));
        const QByteArray longName = QByteArray(250, 'f') + ".jpg";
        const int folder = ::open(platform::encodeFileName(deep).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(folder >= 0);
        const int file = ::openat(folder, longName.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(file >= 0);
        ::close(file);
        QFile(deep + "/a.jpg").open(QIODevice::WriteOnly);
        auto window = windowIn(deep);
        QCOMPARE(window->List1->listCount(), 2);

        // As the person chooses it, through the selector's own signal.
        window->Combo1->setCurrentIndex(3);
        QCOMPARE(window->List1->listCount(), 0);

        QVERIFY(::unlinkat(folder, longName.constData(), 0) == 0);
        ::close(folder);
        press(window->Opt[1]);
        QCOMPARE(window->List1->listCount(), 1);
        QCOMPARE(window->Frame1->caption(), countCaption(1));
    }

    // A link to nothing is listed as a system file and sorts by its own time.
    void linkToNothingHasItsOwnTime()
    {
        Sandbox box;
        box.write("a.jpg");
        const QByteArray link = platform::encodeFileName(box.file("gone.jpg"));
        QVERIFY(::symlink("nowhere.jpg", link.constData()) == 0);
        auto window = windowIn(box.path());
        press(window->Opt[2]);
        window->Combo1->setCurrentIndex(3);
        QCOMPARE(listed(*window).size(), 2);
    }
};

QTEST_MAIN(ListRefreshTest)
#include "tst_list_refresh.moc"
