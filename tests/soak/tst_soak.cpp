// SPDX-License-Identifier: MIT
// A long seeded run of random actions of a person over a fixture tree of good
// pictures, files that fail, a FIFO, an empty folder and a folder of 5,000
// files, checking the viewer's invariants after every action, and that its
// memory comes back once it is idle. A failing run prints its seed and the
// actions that led to the failure.
#include "app/form1.h"
#include "base/file_names.h"
#include "platform/files.h"
#include "testutil.h"
#include "view/fitting.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>
#include <deque>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace {

// The tree every action plays in, built whole before the window opens. Each folder has one role:
// good holds pictures with known time stamps, bad holds names that yield no picture, many tests
// size, and live is the folder whose files changeListedFolder makes, renames and removes. Sandbox
// deletes the tree when the fixture goes.
struct Fixture {
    // Declared before the paths because members are initialised in this order, and the
    // constructor's initialisers already call sandbox.mkdir.
    Sandbox sandbox;
    QString root, good, bad, empty, many, live;

    Fixture()
        : root(sandbox.mkdir(QStringLiteral("tree"))), good(sandbox.mkdir(QStringLiteral("tree/good"))),
          bad(sandbox.mkdir(QStringLiteral("tree/bad"))), empty(sandbox.mkdir(QStringLiteral("tree/empty"))),
          many(sandbox.mkdir(QStringLiteral("tree/many"))), live(sandbox.mkdir(QStringLiteral("tree/live")))
    {
        // Large, tiny, very wide and very tall pictures, so that sometimes the width and sometimes
        // the height limits the fit.
        const QList<QSize> sizes = {{2000, 1500}, {300, 200}, {50, 800}, {640, 444}, {1, 1},
                                    {1200, 90}, {800, 600}, {3000, 200}};
        // Format and size are paired by index: i = 5 gives p5.png of 1200x90. The stamping loop
        // below builds the same names, so the two must change together.
        const char* formats[] = {"jpg", "png", "bmp", "gif"};
        for (int i = 0; i < sizes.size(); ++i)
            sandbox.picture(QStringLiteral("tree/good/p%1.%2").arg(i).arg(formats[i % 4]), sizes[i]);
        // Its frames come at the shortest delay, so they keep coming between actions.
        sandbox.write(QStringLiteral("tree/good/moving.gif"), animatedGif({300, 200}, {Qt::red, Qt::green, Qt::blue}, 2));
        // The files here whose names do not begin with p are left alone by alterNextFile, which
        // rewrites and deletes its targets. A new file that must stay as made needs such a name
        // too.
        sandbox.picture(QStringLiteral("tree/good/.hidden.jpg"), {120, 90});
        const QString readOnly = sandbox.picture(QStringLiteral("tree/good/readonly.jpg"), {90, 120});
        // Permissions drop after the picture is written, since the save itself needs write access.
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        sandbox.write(QStringLiteral("tree/good/notes.txt"), "not a picture");
        // Stamps two hours apart, rising with the number, make the order by date known and free of
        // ties among these files: p3 gets 1000000000 + 21600.
        for (int i = 0; i < sizes.size(); ++i)
            stampFile(QStringLiteral("tree/good/p%1.%2").arg(i).arg(formats[i % 4]), 1000000000 + i * 7200);

        ::mkfifo(platform::encodeFileName(bad + QStringLiteral("/pipe.jpg")).constData(), 0644);
        // Names with picture suffixes over things that hold no picture: an empty file, a folder
        // and plain text.
        sandbox.write(QStringLiteral("tree/bad/zero.jpg"));
        sandbox.mkdir(QStringLiteral("tree/bad/folder.jpg"));
        sandbox.write(QStringLiteral("tree/bad/text.gif"), "GIF? no");
        linkFailingCorpusFiles();

        // The starting stock of the changing folder. Widths 60 to 65 differ from the 50 of
        // pictures made later and the 70 of rewritten ones.
        for (int i = 0; i < 6; ++i)
            sandbox.picture(QStringLiteral("tree/live/l%1.png").arg(i), {60 + i, 40});

        // Encoded once and written many times, which spares an encoding for each picture in the
        // large folder.
        const QByteArray tiny = pictureBytes();
        for (int i = 0; i < 5000; ++i) {
            // Every third file is a picture: 1,667 PNG files among 3,333 empty text files.
            const bool picture = i % 3 == 0;
            sandbox.write(QStringLiteral("tree/many/f%1.%2").arg(i).arg(picture ? "png" : "txt"),
                          picture ? tiny : QByteArray());
        }
    }

    void stampFile(const QString& relative, qint64 seconds) const
    {
        // ReadWrite opens the file without emptying it, as WriteOnly would; setFileTime needs an
        // open file.
        QFile file(sandbox.file(relative));
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
    }

    static QByteArray pictureBytes()
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        blockPicture({8, 8}).save(&buffer, "PNG");
        return bytes;
    }

    // Files that fail stay where they are: the fixture links to them.
    void linkFailingCorpusFiles() const
    {
        const QString corpus = corpusFolder();
        QFile manifest(corpus + QStringLiteral("/MANIFEST.tsv"));
        // The corpus is optional. Without its folder or manifest the bad folder keeps just the
        // entries made by the constructor.
        if (corpus.isEmpty() || !manifest.open(QIODevice::ReadOnly))
            return;
        int linked = 0;
        while (!manifest.atEnd() && linked < 40) {
            // The first column is a path inside the corpus, the third the expected outcome.
            // readLine keeps the newline on the last column, so the third matches when another
            // column follows it.
            const QStringList columns = QString::fromUtf8(manifest.readLine()).split(u'\t');
            if (columns.size() > 2 && columns[2] == u"fails") {
                const QString target = corpus + u'/' + columns[0];
                // The running number keeps link names apart when two corpus folders hold files of
                // the same name, and it also counts towards the limit of 40.
                QFile::link(target, bad + QStringLiteral("/c%1-").arg(linked++) + QFileInfo(target).fileName());
            }
        }
    }
};

// What List1 must hold: File1's names under its filters, in the selector's order.
QStringList expectedList(const Form1& window)
{
    const int order = window.Combo1->listIndex();
    if (order < 0)
        return {};
    const platform::FileList& files = *window.File1;
    // Reads the folder from disk again instead of asking the window what it knows, so a list that
    // missed a change differs from this one.
    const platform::FolderListing listing = platform::listFolder(files.request(false));
    QStringList names;
    for (qsizetype i = 0; i < listing.names.size(); ++i)
        names.append(listing.names.at(i).toString());
    // The selector's places are 0 for names, 1 for names reversed, 2 for newest first and 3 for
    // oldest first.
    if (order == 1)
        std::reverse(names.begin(), names.end());
    if (order >= 2) {
        // By stamp, newest or oldest first; names that share a stamp in
        // the names' order under newest first, in reverse under oldest first.
        const bool newestFirst = order == 2;
        // The stable sort keeps names of equal stamp in the order it finds them, so the reversal
        // must come first. With a and b of one stamp and c newer, oldest first gives b, a, c and
        // newest first gives c, a, b.
        if (!newestFirst)
            std::reverse(names.begin(), names.end());
        // Stamps are read once per name, before sorting. The comparison then stays consistent if a
        // file changes meanwhile, and a folder of 5,000 files costs 5,000 reads instead of one or
        // more per comparison.
        QHash<QString, qint64> stampOf;
        for (const QString& name : names)
            stampOf[name] = platform::lastWriteTime(platform::joinPath(files.path(), name));
        std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
            return newestFirst ? stampOf[a] > stampOf[b] : stampOf[a] < stampOf[b];
        });
    }
    return names;
}

// The longest matching root wins, so a path in the fixture belongs to the fixture's volume even if
// "/" is a volume too. The second test catches the root folder itself, whose path lacks the
// closing slash of the volume's root. No match gives an empty string.
QString driveRootOf(const QList<platform::Volume>& volumes, const QString& path)
{
    QString best;
    for (const platform::Volume& v : volumes) {
        if ((path.startsWith(v.root) || path + u'/' == v.root) && v.root.size() > best.size())
            best = v.root;
    }
    return best;
}

// Where a picture's edge lies on one axis for a gauge of 0 to 50. A picture that fits stays at the
// origin; a larger one moves until its far edge meets the end of the room. With origin 55, room
// 445 and extent 1445, gauge 20 gives 55 + 0.4 * -1000 = -345, and gauge 50 gives -945, where the
// picture ends at 500.
int expectedPlace(int gauge, int origin, int room, int extent)
{
    return room >= extent ? origin : int(std::lround(origin + gauge / 50.0 * (room - extent)));
}

// Plays the person. act() draws one action, runs it and lets the window catch up; the caller then
// asks brokenInvariant(). Checks that need to know what an action did run inside that action and
// leave their finding in wrongPicture_ or chosenAfterChange_. The draws share one generator, and
// some depend on the window's state, so adding or removing a draw changes the whole run that
// follows for a given seed. The window, desktop and fixture are held by reference and must outlive
// the session.
class Session {
public:
    Session(Form1& window, TestDesktop& desktop, const Fixture& fixture, quint32 seed)
        : window_(window), desktop_(desktop), fixture_(fixture), random_(seed)
    {
        // The numbers are relative weights, 85 in total: a key press comes about 30 times in 85
        // actions, a flood of keys once. The functions capture this, so a session must not be
        // copied or moved.
        const Action actions[] = {
            {30, [this] { pressKey(); }},          {4, [this] { holdArrow(); }},     {1, [this] { floodKeys(); }},
            {10, [this] { clickListEntry(); }},    {4, [this] { clickPicture(); }},  {4, [this] { toggleFilter(); }},
            {4, [this] { chooseSortOrder(); }},    {3, [this] { chooseFitMode(); }}, {3, [this] { choosePolicy(); }},
            {3, [this] { resizeWindow(); }},       {1, [this] { toggleHelp(); }},    {5, [this] { typePath(); }},
            {2, [this] { chooseDrive(); }},        {5, [this] { openFolder(); }},    {2, [this] { alterNextFile(); }},
            {4, [this] { changeListedFolder(); }},
        };
        // Each function is entered as many times as its weight, which turns an even draw over the
        // entries into a weighted one.
        for (const Action& a : actions)
            actions_.insert(actions_.end(), a.weight, a.run);
    }

    void act()
    {
        // An expectation holds for the action that set it. Kept longer, it would fail the next
        // action that rightly chooses another file.
        chosenAfterChange_.reset();
        actions_[random_.bounded(int(actions_.size()))]();
        settle();
    }

    int filesAltered() const { return filesAltered_; }

    QString recentActions() const
    {
        QStringList lines(log_.begin(), log_.end());
        return lines.join(u'\n');
    }

    // Empty when every invariant holds, else what is wrong.
    QString brokenInvariant() const
    {
        // A finding is not cleared once set; the run ends at this check, right after the action
        // that made it.
        if (!wrongPicture_.isEmpty())
            return wrongPicture_;
        // True here means settle() ran out of its five seconds.
        if (window_.hasChangesToFollow())
            return QStringLiteral("the folder's changes are still not followed");
        // Compared once more after act() has settled, so a choice that slips away in later events
        // is caught as well. The expected name is empty when the chosen file left the list.
        if (chosenAfterChange_ && window_.List1->list(window_.List1->listIndex()) != *chosenAfterChange_)
            return QStringLiteral("%1 chosen after the folder changed, %2 before")
                .arg(window_.List1->list(window_.List1->listIndex()), *chosenAfterChange_);
        const Module1& m = window_.module;
        for (int axis = 0; axis < 2; ++axis) {
            // The gauges move in tens, and expectedPlace reads 50 as the far end.
            if (m.Gauge[axis] < 0 || m.Gauge[axis] > 50 || m.Gauge[axis] % 10 != 0)
                return QStringLiteral("gauge %1 is %2").arg(axis).arg(m.Gauge[axis]);
            // Zero means that no request waits. Once an action's events have run, scrolling and
            // file steps must both have been used up.
            if (m.ScrollDir[axis] != 0)
                return QStringLiteral("scroll request %1 left pending").arg(axis);
        }
        if (m.FileStep != 0)
            return QStringLiteral("file step left pending");
        // KeyMode is -1 exactly while the info panel is hidden and 0 while it is shown; no other
        // value is allowed.
        if ((m.KeyMode == -1) != window_.Frame1->isHidden() || (m.KeyMode != 0 && m.KeyMode != -1))
            return QStringLiteral("KeyMode %1 with the info panel %2")
                .arg(m.KeyMode)
                .arg(window_.Frame1->isHidden() ? "hidden" : "shown");
        if (window_.File1->path() != window_.Dir1->path())
            return QStringLiteral("File1 on %1, Dir1 on %2").arg(window_.File1->path(), window_.Dir1->path());
        // The drive selector has to follow the folder by whichever way it was reached: typed,
        // double-clicked or set from code.
        if (window_.Drive1->currentData().toString() != driveRootOf(desktop_.volumes, window_.Dir1->path()))
            return QStringLiteral("Drive1 on %1, Dir1 on %2")
                .arg(window_.Drive1->currentData().toString(), window_.Dir1->path());
        // Names and order are both compared, so a right set of files in the wrong order fails too.
        const QStringList shown = listed(window_);
        const QStringList expected = expectedList(window_);
        if (shown != expected)
            return QStringLiteral("List1 holds %1 names, %2 expected (first: %3 / %4)")
                .arg(shown.size())
                .arg(expected.size())
                .arg(shown.value(0), expected.value(0));
        if (window_.caption() != QStringLiteral("ルカンタ Ver2.0"))
            return QStringLiteral("caption %1").arg(window_.caption());
        const QWidget& pic = *window_.Pic[1];
        // The picture's room starts 55 pixels down and loses that height; across, it has the full
        // width.
        const int top = expectedPlace(m.Gauge[1], 55, window_.scaleHeight() - 55, pic.height());
        const int left = expectedPlace(m.Gauge[0], 0, window_.scaleWidth(), pic.width());
        // One pixel of slack allows for a different rounding of the same position.
        if (std::abs(pic.y() - top) > 1 || std::abs(pic.x() - left) > 1)
            return QStringLiteral("display surface at %1,%2, gauges say %3,%4")
                .arg(pic.x()).arg(pic.y()).arg(left).arg(top);
        return QString();
    }

private:
    struct Action {
        int weight;
        std::function<void()> run;
    };

    // Events run until what the folder on show reported is followed: at
    // once, or after the short wait between two goes of a burst.
    void settle() const
    {
        // Runs even when nothing seems to wait, because the report of a change may itself be an
        // event not yet delivered.
        QCoreApplication::processEvents();
        // The limit turns a change that is never followed into a broken invariant instead of a
        // hang.
        const QDeadlineTimer settled(5000);
        while (window_.hasChangesToFollow() && !settled.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }

    void note(const QString& what)
    {
        // Actions note themselves before they act, so the last line names the one that failed. One
        // action may write several notes, and one that finds nothing to do may write none, so 20
        // lines are not exactly 20 actions.
        log_.push_back(what);
        if (log_.size() > 20)
            log_.pop_front();
    }

    bool panelShown() const { return !window_.Frame1->isHidden(); }

    QWidget* keyTarget() const
    {
        // Keys go where a person's would: to the focused widget, or to the window when nothing in
        // it has the focus.
        QWidget* focus = QApplication::focusWidget();
        return focus && focus->window() == &window_ ? focus : static_cast<QWidget*>(&window_);
    }

    void pressKey()
    {
        struct Key {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        };
        static const Key keys[] = {
            {Qt::Key_Left, {}}, {Qt::Key_Right, {}}, {Qt::Key_Up, {}}, {Qt::Key_Down, {}},
            {Qt::Key_PageUp, {}}, {Qt::Key_PageDown, {}}, {Qt::Key_0, Qt::KeypadModifier},
            {Qt::Key_1, Qt::KeypadModifier}, {Qt::Key_C, {}}, {Qt::Key_V, {}}, {Qt::Key_F12, {}},
            {Qt::Key_F1, {}}, {Qt::Key_F9, {}}, {Qt::Key_A, {}}, {Qt::Key_Return, {}},
            {Qt::Key_PageDown, Qt::ShiftModifier}, {Qt::Key_C, Qt::ControlModifier}, {Qt::Key_Tab, {}},
        };
        const Key& k = keys[random_.bounded(int(std::size(keys)))];
        QWidget* target = keyTarget();
        note(QStringLiteral("key %1 (modifiers %2) to %3")
                 .arg(QKeySequence(k.key).toString())
                 .arg(int(k.modifiers))
                 .arg(target->objectName()));
        QTest::keyClick(target, k.key, k.modifiers);
    }

    void holdArrow()
    {
        static const Qt::Key arrows[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down};
        const Qt::Key key = arrows[random_.bounded(4)];
        // The total number of presses, 2 to 7. The first is a plain press and the others are
        // marked as auto-repeats; a single release follows, as from a held key.
        const int repeats = 2 + random_.bounded(6);
        QWidget* target = keyTarget();
        note(QStringLiteral("hold %1 for %2 repeats").arg(QKeySequence(key).toString()).arg(repeats));
        for (int i = 0; i < repeats; ++i)
            QTest::simulateEvent(target, true, key, {}, QString(), i > 0);
        QTest::simulateEvent(target, false, key, {}, QString(), false);
    }

    // Keys sent faster than they are handled, as another program may send
    // them: each comes while the one before lets events run. Once they are
    // handled, a flood that stepped elsewhere shows the chosen file.
    void floodKeys()
    {
        static const Qt::Key keys[] = {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Down, Qt::Key_Right,
                                       Qt::Key_V,        Qt::Key_C,      Qt::Key_A,        Qt::Key_F12};
        // From 10 to 159 presses, each posted below as a press and a release.
        const int presses = 10 + random_.bounded(150);
        note(QStringLiteral("flood of %1 keys").arg(presses));
        // Through the window system, which stamps each key with its time.
        QWindow* handle = window_.windowHandle();
        for (int i = 0; i < presses; ++i) {
            const Qt::Key key = keys[random_.bounded(int(std::size(keys)))];
            // Queued calls wait for the event loop, so the whole flood is in line before the first
            // key is handled. A handler that runs events then receives the next key in the middle
            // of its own work.
            for (const bool press : {true, false}) {
                QMetaObject::invokeMethod(
                    &window_, [handle, key, press] { QTest::simulateEvent(handle, press, key, {}, QString(), false); },
                    Qt::QueuedConnection);
            }
        }
        // Still the choice from before the flood: the keys are posted, but none is handled until
        // processEvents runs.
        const int chosenBefore = window_.List1->listIndex();
        QCoreApplication::processEvents();
        if (window_.List1->listIndex() != chosenBefore)
            checkChosenFileShown();
    }

    void checkChosenFileShown()
    {
        const platform::ListBox& list = *window_.List1;
        const QString folder = window_.Dir1->path();
        // A clipboard picture has no file to compare with. The check keeps to two folders of
        // ordinary files; in the bad folder, opening the FIFO here would wait for a writer.
        if (window_.module.FromClipboard || list.listIndex() < 0
            || (folder != fixture_.good && folder != fixture_.many))
            return;
        const QString path = platform::joinPath(folder, list.list(list.listIndex()));
        QImageReader reader(path);
        // The size comes from the file's header without decoding the picture. A file that cannot
        // be read, or gives no size, is passed over.
        const QSize size = reader.size();
        // Pic[0] is measured because its picture has the file's own size, while Pic[1] is the
        // display surface that follows the fit.
        if (reader.canRead() && size.isValid() && window_.Pic[0]->placed().size() != size)
            wrongPicture_ = QStringLiteral("%1 of %2x%3 chosen, a picture of %4x%5 shown")
                                .arg(path)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(window_.Pic[0]->placed().width())
                                .arg(window_.Pic[0]->placed().height());
    }

    void clickListEntry()
    {
        platform::ListBox& list = *window_.List1;
        if (!panelShown() || list.listCount() == 0)
            return;
        const int row = random_.bounded(list.listCount());
        const bool right = random_.bounded(8) == 0;
        // An entry outside the visible part has a rectangle outside the viewport, and a click at
        // its centre would miss the list.
        list.scrollTo(list.model()->index(row, 0));
        note(QStringLiteral("%1 click on list entry %2").arg(right ? "right" : "left").arg(row));
        QTest::mouseClick(list.viewport(), right ? Qt::RightButton : Qt::LeftButton, {},
                          list.visualRect(list.model()->index(row, 0)).center());
    }

    void clickPicture()
    {
        QWidget* pic = window_.Pic[1];
        if (pic->width() == 0 || pic->height() == 0)
            return;
        note(QStringLiteral("click on the picture"));
        // QPoint(0, 0) counts as a null point, for which QTest clicks the centre of the widget.
        QTest::mouseClick(pic, Qt::LeftButton, {}, QPoint(0, 0));
    }

    void toggleFilter()
    {
        // With the info panel hidden a person could not reach its controls, so the actions on them
        // do nothing then.
        if (!panelShown())
            return;
        const int index = random_.bounded(4);
        note(QStringLiteral("toggle filter %1").arg(index));
        QTest::mouseClick(window_.Opt[index], Qt::LeftButton);
    }

    void chooseSortOrder()
    {
        if (!panelShown())
            return;
        const int index = random_.bounded(4);
        note(QStringLiteral("sort order %1").arg(index));
        // The index has the meaning expectedList gives it. Drawing the order already set changes
        // nothing, which is a valid action.
        window_.Combo1->setCurrentIndex(index);
    }

    void chooseFitMode()
    {
        const int index = random_.bounded(3);
        note(QStringLiteral("fit mode %1").arg(index));
        QTest::mouseClick(window_.SizeAwase[index], Qt::LeftButton);
    }

    void choosePolicy()
    {
        const int index = random_.bounded(3);
        note(QStringLiteral("policy %1").arg(index));
        QTest::mouseClick(window_.Check1[index], Qt::LeftButton);
    }

    void resizeWindow()
    {
        // Heights of 1 and 40 leave less than nothing below the 55 pixels at the top, and 56
        // leaves a single row; 3000x2000 gives room to spare for every fixture picture.
        static const QSize sizes[] = {{637, 499}, {1, 1}, {200, 40}, {120, 56}, {800, 600},
                                      {3000, 2000}, {1024, 300}, {400, 900}};
        const QSize size = sizes[random_.bounded(int(std::size(sizes)))];
        note(QStringLiteral("resize to %1x%2").arg(size.width()).arg(size.height()));
        window_.resize(size);
    }

    void toggleHelp()
    {
        if (!window_.Picture1->isHidden()) {
            note(QStringLiteral("click on the help panel"));
            // An open help panel is closed by a click on it; otherwise help opens by the button or
            // F1. The button is drawn for only while the info panel shows.
            QTest::mouseClick(window_.Picture1, Qt::LeftButton, {}, QPoint(20, 20));
        } else if (panelShown() && random_.bounded(2) == 0) {
            note(QStringLiteral("help button"));
            QTest::mouseClick(window_.DirectDir[5], Qt::LeftButton);
        } else {
            note(QStringLiteral("F1"));
            QTest::keyClick(keyTarget(), Qt::Key_F1);
        }
    }

    void typePath()
    {
        if (!panelShown())
            return;
        // Folders that exist stand beside a file, a missing name, an empty text, relative forms
        // and a name of 3,000 characters, so refusals are tried as often as moves.
        const QStringList paths = {
            fixture_.root, fixture_.good, fixture_.bad, fixture_.empty, fixture_.many,
            QStringLiteral("/"), fixture_.good + QStringLiteral("/../bad"), QString(),
            fixture_.good + QStringLiteral("/p0.jpg"), fixture_.root + QStringLiteral("/nothing"),
            QStringLiteral("~"), QStringLiteral(".."), QString(3000, u'x'), QStringLiteral("a\x01b"),
        };
        const QString path = paths[random_.bounded(int(paths.size()))];
        // Cut to 80 characters so that the very long path does not fill the failure report.
        note(QStringLiteral("type path %1").arg(path.left(80)));
        window_.Text1->setFocus();
        window_.Text1->setText(path);
        QTest::keyClick(window_.Text1, Qt::Key_Return);
    }

    void chooseDrive()
    {
        if (!panelShown())
            return;
        const int index = random_.bounded(window_.Drive1->count());
        note(QStringLiteral("drive %1").arg(window_.Drive1->itemData(index).toString()));
        window_.Drive1->setCurrentIndex(index);
    }

    void openFolder()
    {
        QListWidget& tree = *window_.Dir1;
        if (!panelShown() || tree.count() == 0)
            return;
        const int row = random_.bounded(tree.count());
        // Brings the row into view, or the double click would land outside the viewport.
        tree.scrollToItem(tree.item(row));
        // The entry's text is read before the double click, which may fill the list anew.
        note(QStringLiteral("open folder entry %1 (%2)").arg(row).arg(tree.item(row)->text().trimmed()));
        QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(tree.item(row)).center());
    }

    // A neighbour of the shown file changes between its read ahead (done, or
    // still running) and its showing: rewritten in place, replaced, deleted,
    // or rewritten as no picture at all. What then shows is what the file
    // holds, or, when it holds no picture, the picture shown before. The
    // file is put back as a picture afterwards, with its time stamp, so the
    // list stays as it was.
    void alterNextFile()
    {
        platform::ListBox& list = *window_.List1;
        if (window_.Dir1->path() != fixture_.good) {
            note(QStringLiteral("folder %1").arg(fixture_.good));
            window_.Dir1->setPath(fixture_.good);
        }
        if (list.listIndex() < 0 && list.listCount() > 0) {
            note(QStringLiteral("choose a file"));
            list.setListIndex(random_.bounded(list.listCount()));
        }
        const int index = list.listIndex();
        // At either end of the list the step can clamp back to the chosen row; the target then
        // equals the index and the action gives up.
        const int target = std::clamp(index + (random_.bounded(2) ? 1 : -1), 0, list.listCount() - 1);
        if (window_.Dir1->path() != fixture_.good || index < 0 || target == index
            || !list.list(target).startsWith(u'p'))
            return;
        const QString path = fixture_.good + u'/' + list.list(target);
        // Half of the time the read ahead is finished before the file changes, so both an outdated
        // result and a read still under way are met.
        if (random_.bounded(2))
            window_.module.preloads().waitForReads();
        // Time and size are taken now, while the file is still what the list was built from. A
        // file that gives no size is rewritten at 64x48.
        const QDateTime stamp = QFileInfo(path).lastModified();
        const QSize size = QImageReader(path).size().isValid() ? QImageReader(path).size() : QSize(64, 48);
        const QColor colour = QColor::fromHsv(int(random_.bounded(360)), 255, 255);
        static const char* const changes[] = {"rewritten", "replaced", "deleted", "no picture"};
        const int change = random_.bounded(4);
        note(QStringLiteral("%1 %2, then open it").arg(changes[change], list.list(target)));
        // Identifies what the display draws now, for checkShown to compare when the altered file
        // holds no picture.
        const quint64 shownBefore = window_.Pic[1]->drawingKey();
        if (change == 0)
            writeSolid(path, size, colour, QFileInfo(path).size());
        if (change == 1) {
            // The new file is finished elsewhere in the same tree and then renamed over the old
            // name, so a reader meets the old or the new file, not half of one. Without a suffix
            // it is written as PNG, whatever format the target's name says.
            const QString other = fixture_.root + QStringLiteral("/replacement");
            writeSolid(other, size, colour, -1);
            ::rename(platform::encodeFileName(other).constData(), platform::encodeFileName(path).constData());
        }
        if (change == 2)
            QFile::remove(path);
        // Sandbox::write takes a path relative to the sandbox, so the sandbox's own path and the
        // slash are cut off.
        if (change == 3)
            fixture_.sandbox.write(path.mid(fixture_.sandbox.path().size() + 1), "no picture here");
        // With the old time back in place, the modification time alone does not show that the file
        // changed.
        setStamp(path, stamp);

        // With the panel hidden the page keys do the stepping; otherwise the row is chosen
        // directly.
        if (window_.module.KeyMode)
            QTest::keyClick(keyTarget(), target > index ? Qt::Key_PageDown : Qt::Key_PageUp);
        else
            list.setListIndex(target);
        QCoreApplication::processEvents();
        checkShown(change < 2 ? std::optional<QColor>(colour) : std::nullopt, shownBefore);
        // Changes 0 and 1 already left a picture behind, so only the other two need one put back.
        if (change >= 2) {
            writeSolid(path, size, colour, -1);
            setStamp(path, stamp);
        }
    }

    // Another program changes the folder on show, as the keys go on: a
    // picture made, removed, renamed, rewritten, hidden or shown again, or
    // made read-only or writable. The chosen entry stays chosen while its
    // file is listed under its name, and shows anew when rewritten.
    void changeListedFolder()
    {
        if (window_.Dir1->path() != fixture_.live) {
            note(QStringLiteral("folder %1").arg(fixture_.live));
            window_.Dir1->setPath(fixture_.live);
        }
        // Read from disk with hidden files included, so a file hidden earlier can be drawn again
        // and shown.
        const QStringList files = QDir(fixture_.live).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        // An empty folder would make the bound zero; with 1 instead, value() returns an empty
        // name, and the next lines choose to make a picture.
        const QString name = files.value(random_.bounded(qMax(1, int(files.size()))));
        const QString path = fixture_.live + u'/' + name;
        // The counter rises on each call, used or not, so a new name does not meet one given
        // before.
        const QString fresh = QStringLiteral("n%1.png").arg(++madeInLive_);
        const QColor colour = QColor::fromHsv(int(random_.bounded(360)), 255, 255);
        static const char* const changes[] = {"make", "remove", "rename", "rewrite", "hide or show", "lock or unlock"};
        // With fewer than three files a picture is made, which keeps removals from emptying the
        // folder.
        const int change = files.size() < 3 ? 0 : random_.bounded(int(std::size(changes)));
        note(QStringLiteral("%1 %2 in the folder on show").arg(changes[change], change ? name : fresh));
        // The choice and the drawing are recorded before the change; afterwards the window may
        // already have moved on.
        const QString chosen = window_.List1->list(window_.List1->listIndex());
        const quint64 shownBefore = window_.Pic[1]->drawingKey();
        const auto renameTo = [&](const QString& to) {
            ::rename(platform::encodeFileName(path).constData(),
                     platform::encodeFileName(fixture_.live + u'/' + to).constData());
        };
        switch (change) {
        case 0: writeSolid(fixture_.live + u'/' + fresh, {50, 30}, colour, -1); break;
        case 1: QFile::remove(path); break;
        case 2: renameTo(fresh); break;
        case 3: writeSolid(path, {70, 40}, colour, QFileInfo(path).size()); break;
        // Adds or removes the leading dot: l0.png becomes .l0.png, and the other way round next
        // time.
        case 4: renameTo(name.startsWith(u'.') ? name.mid(1) : u'.' + name); break;
        default: QFile::setPermissions(path, QFile::permissions(path) ^ QFile::WriteOwner);
        }
        settle();
        // A chosen file that was removed or renamed has left the list under its old name, so
        // nothing is expected to be chosen.
        chosenAfterChange_ = listed(window_).contains(chosen) ? chosen : QString();
        if (change == 3 && name == chosen && !window_.module.FromClipboard)
            checkShown(colour, shownBefore);
    }

    void checkShown(std::optional<QColor> colour, quint64 shownBefore)
    {
        const platform::PictureBox& display = *window_.Pic[1];
        // Too low a window for the fit is a failure of its own.
        const QRect placed = display.placed();
        // With no choice, no placed picture or a window too low to show one, there is no display
        // to judge, and the case is not counted.
        if (window_.List1->listIndex() < 0 || placed.width() == 0 || placed.height() == 0
            || window_.scaleHeight() <= fitting::ToolbarHeight)
            return;
        ++filesAltered_;
        if (!colour) {
            // A file without a picture must leave the earlier drawing untouched, and the key shows
            // this without comparing pixels.
            if (display.drawingKey() != shownBefore)
                wrongPicture_ = QStringLiteral("a file with no picture changed the display");
            return;
        }
        // The altered pictures have one colour, so the middle pixel speaks for all of it, away
        // from edges that scaling may blend. closeTo allows for the small colour shifts of JPEG.
        const QColor seen =
            display.render(QRect(placed.width() / 2, placed.height() / 2, 1, 1)).pixelColor(0, 0);
        if (!closeTo(seen, *colour))
            wrongPicture_ = QStringLiteral("the display shows %1, the file holds %2").arg(seen.name(), colour->name());
    }

    // A picture of one colour in the format its name says (PNG for GIF,
    // which is not written here), never of `avoidSize` bytes, so the file's
    // identity changes even within one tick of its clock.
    static void writeSolid(const QString& path, QSize size, QColor colour, qint64 avoidSize)
    {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const QString suffix = QFileInfo(path).suffix().toLower();
        picture.save(&buffer, suffix == u"gif" || suffix.isEmpty() ? "PNG" : suffix.toLatin1().constData());
        // A byte after the end of the image data changes the length but not the picture. An
        // avoidSize of -1 matches no length and turns this off.
        if (bytes.size() == avoidSize)
            bytes.append('\0');
        QFile file(path);
        // WriteOnly empties the existing file and writes into it, so it is changed in place and
        // keeps its name.
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    static void setStamp(const QString& path, const QDateTime& stamp)
    {
        QFile file(path);
        // The stamp is invalid when the file did not exist at the time it was read; nothing is set
        // then.
        if (stamp.isValid() && file.open(QIODevice::ReadWrite))
            file.setFileTime(stamp, QFileDevice::FileModificationTime);
    }

    Form1& window_;
    TestDesktop& desktop_;
    const Fixture& fixture_;
    QRandomGenerator random_;
    std::vector<std::function<void()>> actions_;
    std::deque<QString> log_;
    // Written by the checks inside actions and read by brokenInvariant; empty while no wrong
    // picture was seen.
    QString wrongPicture_;
    // Counts the checks that checkShown could really make, not the files touched, so a run that
    // skipped them shows in the summary.
    int filesAltered_ = 0;
    int madeInLive_ = 0;
    // What is chosen right after the folder on show changed, when that is known.
    std::optional<QString> chosenAfterChange_;
};

// What the session may still hold once it is idle, beyond what the viewer
// held at its start: the pictures on show and read ahead, at the designed
// window's size, and the caches of fonts and glyphs.
constexpr qint64 HeldAfterIdle = qint64(50) << 20;
// The sanitizer holds on to what is freed, for a while.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool FreedMemoryLeaves = false;
#else
constexpr bool FreedMemoryLeaves = true;
#endif

// A variable that is set but is not a number gives 0, not the fallback.
int settingOr(const char* name, int fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

} // namespace

class SoakTest : public QObject {
    Q_OBJECT
private slots:
    void randomSessionKeepsInvariants();
};

void SoakTest::randomSessionKeepsInvariants()
{
    const int count = settingOr("RUKANTA_SOAK_ACTIONS", settingOr("RUKANTA_SOAK_DEFAULT", 2000));
    const quint32 seed = quint32(settingOr("RUKANTA_SEED", 1));
    Fixture fixture;
    QDir::setCurrent(fixture.good);
    TestDesktop desktop;
    desktop.volumes.append({fixture.root + u'/', QStringLiteral("fixture"), true});
    auto window = desktop.makeWindow();
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    const qint64 residentAtStart = statusBytes("VmRSS");
    Session session(*window, desktop, fixture, seed);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        session.act();
        const QString broken = session.brokenInvariant();
        if (!broken.isEmpty()) {
            QFAIL(qPrintable(QStringLiteral("seed %1, action %2: %3\nlast actions:\n%4")
                                 .arg(seed).arg(i).arg(broken, session.recentActions())));
        }
    }
    qInfo("%d actions, %d invariant checks, %d files altered before their showing, %lld messages, %.1f s (seed %u)",
          count, count, session.filesAltered(), qlonglong(desktop.messages.size()), clock.elapsed() / 1000.0, seed);

    // Idle in the designed window, once the neighbours are read ahead.
    window->resize(637, 499);
    QCoreApplication::processEvents();
    window->module.preloads().waitForReads();
    QCoreApplication::processEvents();
    const qint64 residentIdle = statusBytes("VmRSS");
    qInfo("resident %lld MB at the start, %lld MB idle after the session", residentAtStart >> 20, residentIdle >> 20);
    QVERIFY2(!FreedMemoryLeaves || residentIdle - residentAtStart <= HeldAfterIdle,
             qPrintable(QStringLiteral("%1 MB held idle beyond the start (seed %2)")
                            .arg((residentIdle - residentAtStart) >> 20)
                            .arg(seed)));
}

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
