// SPDX-License-Identifier: MIT
// The controls' event semantics (nested, only on a real change, failures that
// leave the control alone, nothing escaping into Qt), the list box's pointer
// order, and the drawing surfaces, texts and clipboard the viewer relies on.
#include "base/error.h"
#include "platform/background_work.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/drives.h"
#include "platform/folders.h"
#include "platform/list_box.h"
#include "platform/parallel.h"
#include "platform/picture_box.h"
#include "platform/window.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace platform;

// A control whose value can be set from code, with the texts to set it to and
// what it reads as afterwards.
struct Subject {
    // Members are destroyed in reverse order, so the control, which is built on these drives, goes
    // before them. Swapping the two would leave it referring to freed drives.
    std::unique_ptr<Drives> drives;
    std::unique_ptr<QWidget> control;
    // The three functions hold a raw pointer to the widget that `control` owns, so they may be
    // called only while this Subject keeps it. Moving the Subject does no harm: the widget stays
    // at its place on the heap.
    std::function<QString()> value;
    std::function<void(const QString&)> set;
    // Puts the handler in place of the one before, so a test can first record events and later
    // throw from them.
    std::function<void(std::function<void()>)> onEvent;
    // What is set and what it reads as can differ: a drive selector given a folder reads back the
    // root of its drive.
    QString first, firstReads;
    QString same;    // another way of naming the value already shown
    QString second, secondReads;
    QString bad;
};

// Fits either list control to Subject, with entry numbers written as text. The signal comes as a
// member pointer because each class declares its own `click`.
template <class Control>
void listLike(Subject& s, Control* list, void (Control::*event)())
{
    for (const char* text : {"a", "b", "c"}) {
        // Decided at compile time; the branch not taken is never instantiated, so neither class
        // needs the other's method.
        if constexpr (std::is_same_v<Control, DropDown>)
            list->addEntry(QString::fromLatin1(text));
        else
            list->addItem(QString::fromLatin1(text));
    }
    s.control.reset(list);
    s.value = [list] { return QString::number(list->listIndex()); };
    s.set = [list](const QString& index) { list->setListIndex(index.toInt()); };
    s.onEvent = [list, event](std::function<void()> f) {
        // Null for receiver and slot drops whatever is connected to this signal, so a second call
        // replaces the handler instead of adding one.
        QObject::disconnect(list, event, nullptr, nullptr);
        // A direct connection runs the handler inside the emit, on the setter's own stack. A
        // queued one would run after the setter had returned, and its exception could not reach
        // the caller.
        QObject::connect(list, event, list, f, Qt::DirectConnection);
    };
    // Three entries make 0 to 2 valid. Setting 1 again changes nothing, -1 takes the choice away,
    // and 3 is one past the last.
    s.first = s.firstReads = s.same = QStringLiteral("1");
    s.second = s.secondReads = QStringLiteral("-1");
    s.bad = QStringLiteral("3");
}

// A name other than the first three falls through to the drive selector. The paths lie in the
// sandbox, so it has to live as long as the Subject.
Subject makeSubject(const QString& kind, const Sandbox& sandbox)
{
    Subject s;
    const QString root = sandbox.path();
    if (kind == u"ListBox") {
        listLike(s, new ListBox(nullptr), &ListBox::click);
    } else if (kind == u"DropDown") {
        listLike(s, new DropDown(nullptr), &DropDown::click);
    } else if (kind == u"FolderTree") {
        for (const char* name : {"a", "b"})
            sandbox.mkdir(QString::fromLatin1(name));
        // One drive at "/" holds every absolute path, so the tree does not depend on the disks of
        // the machine that runs the test.
        s.drives = std::make_unique<Drives>([] { return QList<Volume>{{QStringLiteral("/"), {}, true}}; });
        auto* tree = new FolderTree(*s.drives, nullptr);
        s.control.reset(tree);
        s.value = [tree] { return tree->path(); };
        s.set = [tree](const QString& path) { tree->setPath(path); };
        s.onEvent = [tree](std::function<void()> f) {
            QObject::disconnect(tree, &FolderTree::change, nullptr, nullptr);
            QObject::connect(tree, &FolderTree::change, tree, f, Qt::DirectConnection);
        };
        s.first = s.firstReads = root + QStringLiteral("/a");
        // By way of b and back, and with a slash at the end, this is still folder a. A tree
        // comparing the bare texts would take it for a change.
        s.same = root + QStringLiteral("/b/../a/");
        s.second = s.secondReads = root + QStringLiteral("/b");
        s.bad = root + QStringLiteral("/missing");
    } else {
        // The sandbox lies under "/" too, so a path in v1 matches two roots and the longer has to
        // win: `/v1/some/folder` must read as `/v1/`, not as `/`.
        const QList<Volume> volumes = {
            {QStringLiteral("/"), {}, true},
            {root + QStringLiteral("/v1/"), QStringLiteral("one"), true},
            {root + QStringLiteral("/v2/"), {}, true},
            {root + QStringLiteral("/v3/"), {}, false},
        };
        // The list is copied into the lambda, since the local one ends with this function while
        // the Drives lives on in the Subject.
        s.drives = std::make_unique<Drives>([volumes] { return volumes; });
        auto* selector = new DriveSelector(*s.drives, nullptr);
        s.control.reset(selector);
        s.value = [selector] { return selector->drive(); };
        s.set = [selector](const QString& path) { selector->setDrive(path); };
        s.onEvent = [selector](std::function<void()> f) {
            QObject::disconnect(selector, &DriveSelector::change, nullptr, nullptr);
            QObject::connect(selector, &DriveSelector::change, selector, f, Qt::DirectConnection);
        };
        s.first = root + QStringLiteral("/v1/some/folder");
        s.firstReads = root + QStringLiteral("/v1/");
        s.same = root + QStringLiteral("/v1");
        s.second = root + QStringLiteral("/v2/x");
        s.secondReads = root + QStringLiteral("/v2/");
        // v3 differs from the other volumes in its last field, false, and choosing a path on it
        // has to throw.
        s.bad = root + QStringLiteral("/v3/x");
    }
    return s;
}

} // namespace

class PlatformTest : public QObject {
    Q_OBJECT
private slots:
    void setFromCode_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"ListBox", "DropDown", "FolderTree", "DriveSelector"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    // A new value raises the event before the setter returns, with the new
    // value already in place; the value shown raises nothing; a failing set
    // throws and keeps the old value; a handler's failure reaches the caller.
    void setFromCode()
    {
        QFETCH(QString, kind);
        Sandbox sandbox;
        Subject s = makeSubject(kind, sandbox);
        // Kept to make sure that `first` is a real change; were the two equal, no event would be
        // due.
        const QString start = s.value();
        QStringList seenInEvent;
        s.onEvent([&] { seenInEvent.append(s.value()); });

        s.set(s.first);
        // One comparison shows that there was a single event, that it came before set() returned,
        // and that the handler already read the new value.
        QCOMPARE(seenInEvent, QStringList{s.firstReads});
        QVERIFY(s.firstReads != start);
        s.set(s.same);
        QCOMPARE(seenInEvent.size(), 1);
        QVERIFY_THROWS_EXCEPTION(Error, s.set(s.bad));
        QCOMPARE(s.value(), s.firstReads);
        QCOMPARE(seenInEvent.size(), 1);

        s.onEvent([] { throw Error(QStringLiteral("handler failed")); });
        // The value has changed by the time the handler throws, and it is not taken back: the
        // caller gets the error while the control shows the second value.
        QVERIFY_THROWS_EXCEPTION(Error, s.set(s.second));
        QCOMPARE(s.value(), s.secondReads);
    }

    void failureInHandlerStartedByQtIsContained_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"button", "access key", "option", "list", "window key", "text key", "picture"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    // The person acts twice; both times the handler runs and throws, and the
    // program goes on.
    void failureInHandlerStartedByQtIsContained()
    {
        QFETCH(QString, kind);
        // Declared before the window, and so destroyed after it, because the window is built on
        // its services.
        TestDesktop desktop;
        Window window(desktop.services());
        window.resize(300, 300);
        int calls = 0;
        // Counts before it throws, so a call is noted although it never returns normally.
        const auto fail = [&calls] {
            ++calls;
            throw Error(QStringLiteral("handler failed"));
        };
        std::function<void()> act;
        if (kind == u"button") {
            auto* button = new CommandButton(&window);
            QObject::connect(button, &CommandButton::click, fail);
            act = [button] { QTest::mouseClick(button, Qt::LeftButton); };
        } else if (kind == u"access key") {
            auto* button = new CommandButton(&window);
            // The & makes Alt+H the button's access key. The key goes to the window below, not to
            // the button, so it works only if the window finds the button by it.
            button->setText(QStringLiteral("ヘルプ(&H)"));
            QObject::connect(button, &CommandButton::click, fail);
            act = [&window] { QTest::keyClick(&window, Qt::Key_H, Qt::AltModifier); };
        } else if (kind == u"option") {
            // The second click falls on an option already chosen and must raise the event all the
            // same.
            auto* option = new OptionButton(&window);
            QObject::connect(option, &OptionButton::click, fail);
            act = [option] { QTest::mouseClick(option, Qt::LeftButton); };
        } else if (kind == u"list") {
            auto* list = new ListBox(&window);
            list->setGeometry(0, 0, 200, 200);
            list->addItems({QStringLiteral("a"), QStringLiteral("b")});
            QObject::connect(list, &ListBox::click, fail);
            act = [list] {
                // A click on the chosen entry raises no event, so each act goes to another row:
                // from -1 to row 0, then from 0 to row 1.
                const int next = list->listIndex() == 0 ? 1 : 0;
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualRect(list->model()->index(next, 0)).center());
            };
        } else if (kind == u"window key") {
            QObject::connect(&window, &Window::keyDown, fail);
            act = [&window] { QTest::keyClick(&window, Qt::Key_A); };
        } else if (kind == u"text key") {
            auto* text = new TextBox(&window);
            QObject::connect(text, &TextBox::keyDown, fail);
            act = [text] { QTest::keyClick(text, Qt::Key_A); };
        } else {
            auto* picture = new PictureBox(&window);
            picture->setGeometry(0, 0, 50, 50);
            QObject::connect(picture, &PictureBox::click, fail);
            act = [picture] { QTest::mouseClick(picture, Qt::LeftButton); };
        }
        window.show();
        window.activateWindow();
        // Access keys work only in the active window, so acting sooner could lose them.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        act();
        act();
        // Two calls show that the first exception neither ended the program nor cut the handler
        // off.
        QCOMPARE(calls, 2);
    }

    // Taking the focus chooses nothing. A press moves the choice first, so
    // both events see the entry pressed; the right button moves nothing; keys
    // move the choice with a click.
    void listBoxPointerAndKeys()
    {
        QWidget host;
        auto* list = new ListBox(&host);
        list->setGeometry(0, 0, 200, 200);
        list->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QStringList events;
        // Each text holds the event and the choice at that moment, so the lists below check order
        // and state together.
        connect(list, &ListBox::click, list, [&] { events.append(QStringLiteral("click %1").arg(list->listIndex())); });
        connect(list, &ListBox::mouseDown, list, [&](int button, int, float, float) {
            events.append(QStringLiteral("down %1 %2").arg(button).arg(list->listIndex()));
        });
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        // Qt's item views make their first entry current when the focus comes by Tab and none is
        // current yet. The control has to prevent that, or the index would be 0 here.
        list->setFocus(Qt::TabFocusReason);
        QVERIFY(list->hasFocus());
        QCOMPARE(list->listIndex(), -1);
        // An item view gets its mouse events through its viewport, and visualRect() is in the
        // viewport's coordinates, so the point needs no mapping.
        const auto press = [list](Qt::MouseButton button, int row) {
            const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
            QTest::mousePress(list->viewport(), button, {}, at);
            QTest::mouseRelease(list->viewport(), button, {}, at);
        };

        press(Qt::RightButton, 1);
        QCOMPARE(events, QStringList{"down 2 -1"});
        events.clear();
        press(Qt::LeftButton, 2);
        QCOMPARE(events, (QStringList{"click 2", "down 1 2"}));
        events.clear();
        press(Qt::LeftButton, 2);
        // The row was chosen already, so there is no click, but the press itself is still
        // reported.
        QCOMPARE(events, QStringList{"down 1 2"});
        events.clear();
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(events, QStringList{"click 1"});
        events.clear();

        // The choice goes from 1 to none without a click, unlike setListIndex(-1), which raises
        // one.
        list->clear();
        QCOMPARE(list->listIndex(), -1);
        QCOMPARE(list->listCount(), 0);
        QVERIFY(events.isEmpty());
        list->addItem(QStringLiteral("d"));
        // Reading outside the list gives an empty text, whereas choosing outside it throws.
        QVERIFY(list->list(-1).isEmpty());
        QCOMPARE(list->list(0), QStringLiteral("d"));
    }

    // Every way the parts pair off as they merge: one, an odd one out, a
    // power of two.
    void sortInParallel_data()
    {
        QTest::addColumn<int>("parts");
        for (int parts : {1, 2, 3, 5, 8})
            QTest::addRow("%d parts", parts) << parts;
    }
    void sortInParallel()
    {
        QFETCH(int, parts);
        std::vector<std::pair<int, int>> items;
        // 7919 is 62 modulo 97, so the keys run 0, 62, 27 and so on, and repeat after 97 items.
        // The running number makes every pair unique, so exactly one order is right, whether or
        // not the sort is stable.
        for (int i = 0; i < 1000; ++i)
            items.emplace_back((i * 7919) % 97, i);
        std::vector<std::pair<int, int>> expected = items;
        std::sort(expected.begin(), expected.end());
        // Qualified because the plain name means this test method here, which hides the function.
        platform::sortInParallel(items, std::less<>(), parts);
        QVERIFY(items == expected);
    }

    // While the work runs, waiting events run too; once they no longer want
    // it, it is told to stop and the wait ends with it.
    void backgroundWorkLetsEventsRun_data()
    {
        QTest::addColumn<bool>("unwanted");
        QTest::newRow("wanted to the end") << false;
        QTest::newRow("no longer wanted") << true;
    }
    void backgroundWorkLetsEventsRun()
    {
        QFETCH(bool, unwanted);
        // Both flags come before the work and so outlive it. This one is shared while the work
        // runs and has to be atomic; `sawStop` can be plain, as it is read only after the work has
        // ended.
        std::atomic<bool> release{false};
        bool sawStop = false;
        BackgroundWork work([&](const std::atomic<bool>& stop) {
            while (!release && !stop)
                std::this_thread::yield();
            sawStop = stop;
        });
        // Neither flag is set yet, so the work can't be over, and the wait has to give up and say
        // so.
        QVERIFY(!work.waitFor(20));
        bool ran = false;
        // Fires as soon as events are handled, which must happen inside the wait below. If that
        // wait merely blocked, `release` would never be set and the work would loop on.
        QTimer::singleShot(0, [&] {
            ran = true;
            if (!unwanted)
                release = true;
        });
        // Wanted: the timer sets `release`, the work ends by itself and the result is true.
        // Unwanted: once the timer has run, the callback turns true, the work sees the stop and
        // the result is false.
        QCOMPARE(work.finishLettingEventsRun([&] { return ran && unwanted; }), !unwanted);
        QVERIFY(ran);
        QCOMPARE(sawStop, unwanted);
    }

    void backgroundWorkFailureIsThrownOnItsEnd()
    {
        // An exception leaving a thread would end the program, so the work keeps it. waitFor()
        // just reports the end; rethrowFailure() throws it to the caller.
        BackgroundWork work([](const std::atomic<bool>&) { throw Error(QStringLiteral("gone")); });
        QVERIFY(work.waitFor(5000));
        QVERIFY_THROWS_EXCEPTION(Error, work.rethrowFailure());
    }

    void textBoxSelectsAll()
    {
        TextBox box(nullptr);
        box.setText(QStringLiteral("/home/someone/写真"));
        box.setSelStart(0);
        // The text has 16 characters, so the selection has to stop at its end.
        box.setSelLength(65535);
        QCOMPARE(box.selectedText(), box.text());
        // "/home/" takes characters 0 to 5, so 6 is the s of the name, and seven characters from
        // there are all of it.
        box.setSelStart(6);
        box.setSelLength(7);
        QCOMPARE(box.selectedText(), QStringLiteral("someone"));
    }

    void labelCaption_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shown");
        QTest::newRow("double ampersand") << "Tom && Jerry" << "Tom & Jerry";
        QTest::newRow("CR LF") << "1/3\r\nimg.jpg" << "1/3\nimg.jpg";
        QTest::newRow("plain") << "ﾌｧｲﾙ移動" << "ﾌｧｲﾙ移動";
    }

    void labelCaption()
    {
        QFETCH(QString, caption);
        QFETCH(QString, shown);
        Label label(nullptr);
        label.setCaption(caption);
        QCOMPARE(label.text(), shown);
        // The caption comes back as it was set. It can't be worked out from text(), which has lost
        // an ampersand or a carriage return by then.
        QCOMPARE(label.caption(), caption);
    }

    void autoSizeAndCls()
    {
        PictureBox box(nullptr);
        box.setAutoSize(true);
        // The checks in this class take blockPicture() as four quarters: red and green above, blue
        // and yellow below.
        const QImage picture = blockPicture({30, 20});
        box.setPicture(picture);
        QCOMPARE(box.size(), QSize(30, 20));
        QCOMPARE(shownImage(box).pixelColor(5, 5), QColor(Qt::red));

        PictureBox white(nullptr);
        white.resize(30, 20);
        white.setBackColor(Qt::white);
        // Covers the picture so that cls() has something to remove. The source was given no
        // picture, so its back colour is what gets copied.
        StretchBlt(&box, 0, 0, 30, 20, &white, 0, 0, 30, 20, SRCCOPY);
        QCOMPARE(shownImage(box).pixelColor(5, 5), QColor(Qt::white));
        box.cls();
        // The drawing goes and the picture stays. The format is converted first because images of
        // different formats compare as unequal.
        QCOMPARE(shownImage(box).convertToFormat(QImage::Format_RGB32), picture);
    }

    // What is drawn stays in the canvas and shows at every repaint.
    void stretchBltScalesIntoTheDestination()
    {
        PictureBox source(nullptr);
        source.setAutoSize(true);
        source.setPicture(blockPicture({40, 20}));
        PictureBox target(nullptr);
        target.resize(100, 80);
        target.setBackColor(Qt::white);

        // The width halves and the height doubles. Point (14, 28) is 4 right and 8 down in the
        // drawn area, so it comes from (8, 4) of the source, red; (26, 52) comes from (32, 16),
        // yellow.
        StretchBlt(&target, 10, 20, 20, 40, &source, 0, 0, 40, 20, SRCCOPY);
        const QImage drawn = shownImage(target);
        QCOMPARE(drawn.pixelColor(14, 28), QColor(Qt::red));
        QCOMPARE(drawn.pixelColor(26, 28), QColor(Qt::green));
        QCOMPARE(drawn.pixelColor(14, 52), QColor(Qt::blue));
        QCOMPARE(drawn.pixelColor(26, 52), QColor(Qt::yellow));
        // The drawn area covers x 10 to 29 and y 20 to 59, so this point and the next lie outside
        // it.
        QCOMPARE(drawn.pixelColor(5, 5), QColor(Qt::white));
        QCOMPARE(drawn.pixelColor(35, 65), QColor(Qt::white));
        // grab() paints the widget anew, so this checks the repaint and not just the canvas.
        QCOMPARE(target.grab().toImage().pixelColor(14, 28), QColor(Qt::red));

        StretchBlt(&target, 60, 0, 10, 10, &source, 20, 0, 20, 10, SRCCOPY);
        QCOMPARE(shownImage(target).pixelColor(65, 5), QColor(Qt::green));

        // A deep copy, so the calls below can't alter the image they are compared with.
        const QImage before = shownImage(target).copy();
        // An empty destination, then an empty source: each must draw nothing, without an error or
        // a division by zero.
        StretchBlt(&target, 0, 0, 0, 10, &source, 0, 0, 40, 20, SRCCOPY);
        StretchBlt(&target, 0, 0, 10, 10, &source, 0, 0, 40, 0, SRCCOPY);
        QCOMPARE(shownImage(target), before);
    }

    // A picture in a palette format still takes drawing.
    void stretchBltOntoAnIndexedPicture()
    {
        PictureBox source(nullptr);
        source.setAutoSize(true);
        source.setPicture(blockPicture({20, 20}));
        PictureBox target(nullptr);
        target.setAutoSize(true);
        QImage grey(20, 20, QImage::Format_RGB32);
        grey.fill(Qt::gray);
        // QPainter can't draw on an Indexed8 image, so the box has to turn it into another format
        // first.
        target.setPicture(grey.convertToFormat(QImage::Format_Indexed8));

        StretchBlt(&target, 5, 5, 10, 10, &source, 0, 0, 20, 20, SRCCOPY);
        QCOMPARE(shownImage(target).pixelColor(6, 6), QColor(Qt::red));
        QCOMPARE(shownImage(target).pixelColor(1, 1), QColor(Qt::gray));
    }

    // A window far larger than the screens draws only what is on them, and
    // a surface on it renders at once no more than the picture budget.
    void aHugeWindowDrawsWhatTheScreensShow()
    {
        Window window(Services{});
        // At 4 bytes a pixel, a canvas of this size would take 1.6 GB.
        window.resize(20000, 20000);
        PictureBox source(&window);
        source.setAutoSize(true);
        source.setPicture(blockPicture({40, 40}));
        source.hide();
        PictureBox display(&window);
        display.moveTo(0, 0, 20000, 20000);
        StretchBlt(&display, 0, 0, 20000, 20000, &source, 0, 0, 40, 40, SRCCOPY);

        const QSize screens = window.screen()->virtualGeometry().size();
        QCOMPARE(display.shown().part, QRect(QPoint(0, 0), screens));
        // The whole at once is refused, but the small piece in the next line is not, though it
        // lies in the far corner: (19995, 19995) falls on the source's last pixel, yellow.
        QVERIFY_THROWS_EXCEPTION(Error, display.render(QRect(0, 0, 20000, 20000)));
        QCOMPARE(display.render(QRect(19990, 19990, 10, 10)).pixelColor(5, 5), QColor(Qt::yellow));
        // Nothing here draws in magenta, so a pixel still magenta afterwards was left unpainted.
        const auto painted = [](QWidget& widget, QPoint at) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::magenta);
            widget.render(&image, QPoint(), QRegion(QRect(at, QSize(8, 8))));
            return image.pixelColor(4, 4);
        };
        QCOMPARE(painted(display, {10, 10}), QColor(Qt::red));
        QCOMPARE(painted(display, {19000, 19000}), QColor(Qt::magenta));
        // Uncovers the window's own background, which has to keep to the same limit.
        display.hide();
        QCOMPARE(painted(window, {10, 10}), window.palette().color(QPalette::Window));
        QCOMPARE(painted(window, {19000, 19000}), QColor(Qt::magenta));
    }

    void negativeSizesFail()
    {
        PictureBox box(nullptr);
        box.setGeometry(3, 4, 10, 10);
        QVERIFY_THROWS_EXCEPTION(Error, box.setWidth(-1));
        // Rounded to a whole number this is -1, so it is refused as well.
        QVERIFY_THROWS_EXCEPTION(Error, box.setHeight(-0.6));
        // Only the height is wrong, yet the position and the width must stay too: nothing may be
        // applied before all of it is checked.
        QVERIFY_THROWS_EXCEPTION(Error, box.moveTo(0, 0, 5, -2));
        QCOMPARE(box.geometry(), QRect(3, 4, 10, 10));
        // Rounds to the nearest: -5.4 to -5, 7.6 to 8, and the half in 20.5 up to 21. A size of
        // zero is allowed.
        box.moveTo(-5.4, 7.6, 20.5, 0);
        QCOMPARE(box.geometry(), QRect(-5, 8, 21, 0));
    }

    void clipboardRoundTrip()
    {
        const QImage picture = blockPicture({8, 6});
        setClipboardPicture(picture);
        QCOMPARE(clipboardPicture().convertToFormat(QImage::Format_RGB32), picture);
        setClipboardText(QStringLiteral("not a picture"));
        QVERIFY_THROWS_EXCEPTION(Error, clipboardPicture());
        // Put back so that clearing has a picture to remove; with the text still there the last
        // check would pass without it.
        setClipboardPicture(picture);
        clearClipboard();
        QVERIFY_THROWS_EXCEPTION(Error, clipboardPicture());
    }

    void drivesAmongMounts_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("drive");
        QTest::newRow("the root") << "/" << QByteArray("ext4") << true;
        QTest::newRow("a disk under /mnt") << "/mnt/data/" << QByteArray("xfs") << true;
        QTest::newRow("a stick udisks mounted") << "/run/media/alice/STICK/" << QByteArray("vfat") << true;
        QTest::newRow("a user's runtime folder") << "/run/user/1000/" << QByteArray("tmpfs") << false;
        // A bare test for the prefix /run/media would take this in, so the name has to end at a
        // slash.
        QTest::newRow("beside the media folder") << "/run/mediakit/" << QByteArray("tmpfs") << false;
        QTest::newRow("the kernel's tables") << "/sys/fs/pstore/" << QByteArray("pstore") << false;
        // Here the place would do and the type rules it out; in the next row the type would do and
        // the place rules it out.
        QTest::newRow("a pseudo file system elsewhere") << "/mnt/proc/" << QByteArray("proc") << false;
        QTest::newRow("under /proc") << "/proc/sys/fs/binfmt_misc/" << QByteArray("ext4") << false;
    }
    void drivesAmongMounts()
    {
        QFETCH(QString, root);
        QFETCH(QByteArray, type);
        QFETCH(bool, drive);
        QCOMPARE(isDrive(root, type), drive);
    }
};

// Widgets need the application object that this main creates. The .moc included after it is needed
// because the Q_OBJECT class stands in a .cpp file.
QTEST_MAIN(PlatformTest)
#include "tst_platform.moc"
