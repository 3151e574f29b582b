// SPDX-License-Identifier: MIT
// The window's key commands, seen through the keys a person presses.
#include "base/error.h"
#include "platform/desktop.h"
#include "platform/keys.h"
#include "viewer_fixture.h"

#include <QClipboard>

#include <QSignalSpy>

namespace {

// Pictures taller than the room below the toolbar once fitted to the width,
// so the vertical gauge moves them; each of its own size.
const QList<QSize> pictureSizes = {{800, 1200}, {600, 1000}, {700, 1200}};
// Entry i of the list has the size pictureSizes[i], so the tests can tell by its size which file
// is loaded.
const QStringList pictureNames = {QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png")};

// A shown, active window on the middle of three pictures with both gauges at
// 20, the focus on the display surface.
struct Viewer {
    // Members are destroyed in reverse order: the window goes first, while its desktop and the
    // folder of pictures still exist.
    Sandbox sandbox;
    TestDesktop desktop;
    std::unique_ptr<Form1> window;

    // Without services the window comes from `desktop`, which records messages and end requests.
    // With services of its own, a test must look at the desktop it took them from, because this
    // one then records nothing.
    explicit Viewer(bool keyboardMode, platform::Services services = {})
    {
        // The files are written before the window is pointed at their folder.
        for (qsizetype i = 0; i < pictureNames.size(); ++i)
            sandbox.picture(pictureNames[i], pictureSizes[i]);
        window = services.endProgram ? std::make_unique<Form1>(services) : desktop.makeWindow();
        window->show();
        window->activateWindow();
        window->Dir1->setPath(sandbox.path());
        window->List1->clear();
        // Reset along with the emptied list, so that it names no entry when entry 1 is chosen
        // below.
        window->LastListIndex = -1;
        window->List1->addItems(pictureNames);
        window->List1->setListIndex(1);
        // Set after the choice of entry 1, because moving to another file puts both gauges back to
        // 0.
        window->module.Gauge = {20, 20};
        window->module.View_Scroll();
        // Pic_Click(0) turns keyboard mode on. The gauges must survive it, as the keyboard-mode
        // rows of keyTable expect 20 and 20 to start from.
        if (keyboardMode)
            window->Pic_Click(0);
        window->Pic[1]->setFocus();
    }

    // Keys reach the focused control only in an active window, so tests that use press() verify
    // this first.
    bool active() const { return QTest::qWaitForWindowActive(window.get()); }

    // Goes to the native window's handle, so the key takes Qt's usual way to the focused control.
    // A click is a press and a release, so what a test sees afterwards includes the release
    // handling.
    void press(int key, Qt::KeyboardModifiers modifiers = {}) const
    {
        QTest::keyClick(window->windowHandle(), Qt::Key(key), modifiers);
    }

    // Marks what only the key handling's closing steps put right again: the
    // place of the display surface, the status line and LastListIndex.
    void markClosingSteps() const
    {
        // These are values the closing steps do not leave themselves: the surface belongs at x =
        // 0, and -5 is no list index.
        window->Pic[1]->setTop(300);
        window->Pic[1]->setLeft(17);
        window->Label2[1]->setCaption(QStringLiteral("stale"));
        window->LastListIndex = -5;
    }
    bool placedAgain() const { return window->Pic[1]->y() != 300 && window->Pic[1]->x() == 0; }
    bool closingStepsRan() const
    {
        const bool placed = placedAgain();
        const bool rewritten = window->Label2[1]->caption() != u"stale";
        const bool recorded = window->LastListIndex == window->List1->listIndex();
        // The three marks are expected to change together. A run that restores only some of them
        // counts as not run, and the warning tells it apart from no run at all.
        if (placed != rewritten || placed != recorded)
            qWarning() << "closing steps ran in part:" << placed << rewritten << recorded;
        return placed && rewritten && recorded;
    }
};

// Brings both sides of a comparison to one format, since a picture may come back from the
// clipboard in another one.
QImage rgb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row. The known text shows afterwards whether a copy took
    // place, and leaves V without a picture to load unless a test puts one there.
    void init() { platform::setClipboardText(QStringLiteral("marker")); }

    void keyTable_data();
    void keyTable();
    void releaseClearsItsOwnRequest_data();
    void releaseClearsItsOwnRequest();
    void autoRepeatMovesOneStepPerPress();
    void keysThatComeMeanwhileFollowInTurn();
    void pressesBehindTheLoadsLoadOnceWhereTheyEnd_data();
    void pressesBehindTheLoadsLoadOnceWhereTheyEnd();
    void endsTheProgramAheadOfTheKeysWaiting();
    void copyThenPasteThroughTheClipboard();
    void focusedControlStillGetsTheKeys();
    void endsTheProgramWhereverTheFocusIs_data();
    void endsTheProgramWhereverTheFocusIs();
    void aFailureBesideTheClipboardShowsNoClipboardMessage();
};

// Each row gives the mode and key to start with and the full state expected afterwards, so a key
// that does something extra fails as well.
void KeyboardTest::keyTable_data()
{
    QTest::addColumn<bool>("keyboardMode");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // What the press leaves: gauges, list entry, mode, help shown, program
    // ended, the closing steps run, FromClipboard, a picture copied.
    QTest::addColumn<QList<int>>("gauges");
    QTest::addColumn<int>("entry");
    QTest::addColumn<bool>("keyboardModeAfter");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("closingSteps");
    QTest::addColumn<int>("fromClipboard");
    QTest::addColumn<bool>("copied");

    const Qt::KeyboardModifiers none, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier,
                                keypad = Qt::KeypadModifier;
    const QList<int> kept = {20, 20}, reset = {0, 0};
    // The expectation is written for keyboard mode only. In panel mode the same keys must change
    // nothing, so that row is derived in the loop below.
    struct Row {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QList<int> gauges; // in keyboard mode
        int entry;         // in keyboard mode
    };
    // An arrow moves its gauge by 10, from 20 to 30 or to 10, with or without Shift or Ctrl. A
    // file step moves one entry from the middle, to 0 or 2, and resets the gauges. Digits count
    // only from the keypad, where 1 goes back and 0 goes on.
    const Row rows[] = {
        {"Down", Qt::Key_Down, none, {20, 30}, 1},
        {"Up", Qt::Key_Up, none, {20, 10}, 1},
        {"Right", Qt::Key_Right, none, {30, 20}, 1},
        {"Left", Qt::Key_Left, none, {10, 20}, 1},
        {"Shift+Down", Qt::Key_Down, shift, {20, 30}, 1},
        {"Ctrl+Left", Qt::Key_Left, ctrl, {10, 20}, 1},
        {"Page Up", Qt::Key_PageUp, none, reset, 0},
        {"keypad 1", Qt::Key_1, keypad, reset, 0},
        {"Page Down", Qt::Key_PageDown, none, reset, 2},
        {"Shift+Page Down", Qt::Key_PageDown, shift, reset, 2},
        {"keypad 0", Qt::Key_0, keypad, reset, 2},
        {"keypad 2", Qt::Key_2, keypad, kept, 1},
        {"keypad 0 without Num Lock", Qt::Key_Insert, keypad, kept, 1},
        {"1 above the letters", Qt::Key_1, none, kept, 1},
        {"letter A", Qt::Key_A, none, kept, 1},
        {"Enter", Qt::Key_Return, none, kept, 1},
    };
    for (const Row& row : rows) {
        QTest::addRow("panel mode, %s", row.name)
            << false << row.key << row.modifiers << kept << 1 << false << false << false << false << 0 << false;
        // In keyboard mode the closing steps run even for a key with no command of its own, such
        // as the letter A.
        QTest::addRow("keyboard mode, %s", row.name)
            << true << row.key << row.modifiers << row.gauges << row.entry << true << false << false << true << 0
            << false;
    }
    // Where `keyboardMode` stands in an expected column, the effect belongs to that mode alone. F1
    // shows the help in both modes, but the closing steps follow only in keyboard mode.
    for (const bool keyboardMode : {false, true}) {
        const char* mode = keyboardMode ? "keyboard mode" : "panel mode";
        QTest::addRow("%s, F1", mode) << keyboardMode << int(Qt::Key_F1) << none << kept << 1 << keyboardMode
                                      << true << false << keyboardMode << 0 << false;
        // F9 ends the program in both modes and returns before the closing steps, hence false for
        // them even in keyboard mode.
        QTest::addRow("%s, F9", mode) << keyboardMode << int(Qt::Key_F9) << none << kept << 1 << keyboardMode
                                      << false << true << false << 0 << false;
        QTest::addRow("%s, C", mode) << keyboardMode << int(Qt::Key_C) << none << kept << 1 << keyboardMode
                                     << false << false << keyboardMode << 0 << keyboardMode;
        QTest::addRow("%s, Ctrl+C", mode) << keyboardMode << int(Qt::Key_C) << ctrl << kept << 1 << keyboardMode
                                          << false << false << keyboardMode << 0 << keyboardMode;
        // Text on the clipboard: the load gives up without a word.
        QTest::addRow("%s, V", mode) << keyboardMode << int(Qt::Key_V) << none << kept << 1 << keyboardMode
                                     << false << false << keyboardMode << (keyboardMode ? 1 : 0) << false;
    }
    // F12 switches the mode first; only the press that turns keyboard mode on
    // goes on to the closing steps.
    QTest::newRow("panel mode, F12") << false << int(Qt::Key_F12) << none << kept << 1 << true << false << false
                                     << true << 0 << false;
    QTest::newRow("keyboard mode, F12") << true << int(Qt::Key_F12) << none << kept << 1 << false << false
                                        << false << false << 0 << false;
}

void KeyboardTest::keyTable()
{
    QFETCH(bool, keyboardMode);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QList<int>, gauges);
    QFETCH(int, entry);
    QFETCH(bool, keyboardModeAfter);
    QFETCH(bool, help);
    QFETCH(bool, ended);
    QFETCH(bool, closingSteps);
    QFETCH(int, fromClipboard);
    QFETCH(bool, copied);
    Viewer viewer(keyboardMode);
    QVERIFY(viewer.active());
    Form1& window = *viewer.window;
    // Both are taken before the press, so that the checks at the end can tell an untouched picture
    // from one loaded or drawn again.
    const QImage source = window.Pic[0]->picture();
    const quint64 shown = window.Pic[1]->drawingKey();
    viewer.markClosingSteps();

    viewer.press(key, modifiers);

    QCOMPARE(QList<int>(window.module.Gauge.begin(), window.module.Gauge.end()), gauges);
    QCOMPARE(window.List1->listIndex(), entry);
    QCOMPARE(window.module.KeyMode, keyboardModeAfter ? -1 : 0);
    // The frame is hidden exactly while keyboard mode is on, so one expected value serves both
    // checks.
    QCOMPARE(window.Frame1->isHidden(), keyboardModeAfter);
    QCOMPARE(window.Picture1->isVisible(), help);
    QCOMPARE(viewer.desktop.endRequests, ended ? 1 : 0);
    QCOMPARE(viewer.closingStepsRan(), closingSteps);
    QCOMPARE(window.module.FromClipboard, fromClipboard);
    // The press includes the release, so no scroll or file request may be left over.
    QCOMPARE(window.module.ScrollDir, (std::array<qint32, 2>{0, 0}));
    QCOMPARE(window.module.FileStep, 0);
    QVERIFY(viewer.desktop.messages.isEmpty());
    if (copied)
        QCOMPARE(rgb(QGuiApplication::clipboard()->image()), rgb(source));
    else
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("marker"));
    // Equal keys mean that the picture was neither replaced nor redrawn, which comparing pixels
    // would not show. On another entry the size identifies the file, since the three sizes differ.
    if (entry == 1) {
        QCOMPARE(window.Pic[0]->picture().cacheKey(), source.cacheKey());
        QCOMPARE(window.Pic[1]->drawingKey(), shown);
    } else {
        QCOMPARE(window.Pic[0]->picture().size(), pictureSizes[entry]);
    }
}

void KeyboardTest::releaseClearsItsOwnRequest_data()
{
    QTest::addColumn<bool>("keyboardMode");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // The requests left: horizontal, vertical, file step (all were 1).
    QTest::addColumn<QList<int>>("left");
    // Down and Up both clear the vertical request, whichever of them is released, and the other
    // two stay at 1. The mode makes no difference, so each row is run in both.
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QList<int> left;
    } rows[] = {
        {"Down", Qt::Key_Down, {}, {1, 0, 1}},
        {"Up", Qt::Key_Up, {}, {1, 0, 1}},
        {"Right", Qt::Key_Right, {}, {0, 1, 1}},
        {"Shift+Left", Qt::Key_Left, Qt::ShiftModifier, {0, 1, 1}},
        {"Page Up", Qt::Key_PageUp, {}, {1, 1, 0}},
        {"keypad 1", Qt::Key_1, Qt::KeypadModifier, {1, 1, 0}},
        {"Page Down", Qt::Key_PageDown, {}, {1, 1, 0}},
        {"keypad 0", Qt::Key_0, Qt::KeypadModifier, {1, 1, 0}},
        {"letter A", Qt::Key_A, {}, {1, 1, 1}},
    };
    for (const auto& row : rows) {
        for (const bool keyboardMode : {false, true})
            QTest::addRow("%s, %s", keyboardMode ? "keyboard mode" : "panel mode", row.name)
                << keyboardMode << row.key << row.modifiers << row.left;
    }
}

void KeyboardTest::releaseClearsItsOwnRequest()
{
    QFETCH(bool, keyboardMode);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QList<int>, left);
    Viewer viewer(keyboardMode);
    QVERIFY(viewer.active());
    Module1& module = viewer.window->module;
    // The requests are set by hand and only a release is sent, so the result owes nothing to a
    // press.
    module.ScrollDir = {1, 1};
    module.FileStep = 1;

    QTest::keyRelease(viewer.window->windowHandle(), Qt::Key(key), modifiers);
    QCOMPARE((QList<int>{module.ScrollDir[0], module.ScrollDir[1], module.FileStep}), left);
}

// A held key: each auto-repeat arrives as a release and a press, both marked
// as repeats, queued while the previous press lets events run.
void KeyboardTest::autoRepeatMovesOneStepPerPress()
{
    Viewer viewer(true);
    QVERIFY(viewer.active());
    Form1& window = *viewer.window;
    // Starts from 0 so that the gauge shows the number of steps: 10 for each press handled.
    window.module.Gauge = {0, 0};
    QWindow* handle = window.windowHandle();
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (const bool press : {false, true}) {
            // Queued, so these four events wait until the handling of the first press lets events
            // run, as they do when a key is held.
            QMetaObject::invokeMethod(&window, [handle, press] {
                QTest::simulateEvent(handle, press, Qt::Key_Down, {}, {}, true);
            }, Qt::QueuedConnection);
        }
    }
    // Created before the first press, so that it would also see a release let through by a repeat.
    QSignalSpy ups(&window, &platform::Window::keyUp);

    QTest::keyPress(handle, Qt::Key_Down);
    // The real press and the two repeated ones give 10 + 20 = 30, reached before keyPress()
    // returns.
    QCOMPARE(window.module.Gauge[1], 30);
    QCOMPARE(window.module.ScrollDir[1], 0);
    // The releases of the auto-repeat are not passed on as keyUp. Only the real release below is,
    // and it moves nothing.
    QCOMPARE(ups.size(), 0);
    QTest::keyRelease(handle, Qt::Key_Down);
    QCOMPARE(ups.size(), 1);
    QCOMPARE(window.module.Gauge[1], 30);
}

// However many keys a handler lets in while it runs, each is handled once the
// one before has ended: the handlers never nest.
void KeyboardTest::keysThatComeMeanwhileFollowInTurn()
{
    Viewer viewer(true);
    Form1& window = *viewer.window;
    QList<int> ended;
    // Slots run in the order they were connected, so this one notes a key after those connected
    // while the window was built. If handlers nested, A would be noted after the keys it let in.
    connect(&window, &platform::Window::keyDown, &window, [&](int code) { ended.append(code); });
    // Posted events belong to the event queue, which deletes them, so they are made with new. The
    // first one below is sent directly and can live on the stack.
    for (const Qt::Key key : {Qt::Key_B, Qt::Key_D, Qt::Key_E})
        QCoreApplication::postEvent(window.Pic[1], new QKeyEvent(QEvent::ShortcutOverride, key, Qt::NoModifier));

    QKeyEvent first(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(window.Pic[1], &first);
    QCOMPARE(ended, (QList<int>{'A', 'B', 'D', 'E'}));
}

void KeyboardTest::pressesBehindTheLoadsLoadOnceWhereTheyEnd_data()
{
    // The first press, then two more.
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<bool>("waited");
    QTest::addColumn<int>("loads");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QSize>("shown");
    // Two loads for the step from the first file, two for the second, one
    // for the press on the last file; or, for presses that waited, the first
    // step's two and one for where they all end. Each V loads once; one that
    // waited behind a V leaves its load to the press after it, when that one
    // loads in any case.
    const QList<int> pageDowns(3, Qt::Key_PageDown), pastes(3, Qt::Key_V);
    const QSize last = pictureSizes[2], pasted(40, 30);
    QTest::addRow("held Page Down, taken at once") << pageDowns << true << false << 5 << 2 << last;
    QTest::addRow("held Page Down, behind the loads") << pageDowns << true << true << 3 << 2 << last;
    QTest::addRow("Page Down pressed again behind the loads") << pageDowns << false << true << 3 << 2 << last;
    QTest::addRow("V pressed again, taken at once") << pastes << false << false << 3 << 0 << pasted;
    QTest::addRow("V pressed again behind a V") << pastes << false << true << 2 << 0 << pasted;
    QTest::addRow("V, then Page Down behind a V")
        << QList<int>{Qt::Key_V, Qt::Key_V, Qt::Key_PageDown} << false << true << 2 << 1 << pictureSizes[1];
    // Keys that load nothing between the steps leave the picture to the last
    // step all the same, F12 there and back included.
    QTest::addRow("Page Down behind the loads, another key between")
        << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_A, Qt::Key_PageDown} << false << true << 3 << 2
        << last;
    QTest::addRow("Page Down behind the loads, F12 twice between")
        << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_F12, Qt::Key_F12, Qt::Key_PageDown} << false << true
        << 3 << 2 << last;
}

void KeyboardTest::pressesBehindTheLoadsLoadOnceWhereTheyEnd()
{
    QFETCH(QList<int>, keys);
    QFETCH(bool, autoRepeat);
    QFETCH(bool, waited);
    QFETCH(int, loads);
    QFETCH(int, entry);
    QFETCH(QSize, shown);
    // Replaces the text set by init(), so that each V finds a picture to load.
    platform::setClipboardPicture(blockPicture({40, 30}));
    Viewer viewer(true);
    Form1& window = *viewer.window;
    // Moves to the first file before the counter below is connected, so this load is not counted.
    window.List1->setListIndex(0);
    window.LastListIndex = 0;
    int loadsSeen = 0;
    connect(&window, &QWidget::windowTitleChanged, &window, [&](const QString& title) {
        // The title takes this text once for each load, so counting it counts the loads.
        loadsSeen += title == u"画像読み込み中です";
    });
    constexpr ulong pressedAt = 1'000'000;
    QElapsedTimer clock;
    clock.start();
    // Builds a press with a chosen time stamp, by which the window can tell a press that waited
    // from a new one. The caller owns it: postEvent() takes it over through release(), while
    // sendEvent() only borrows it through get().
    const auto pressStamped = [&](int key, ulong timestamp, bool repeat) {
        auto press
            = std::make_unique<QKeyEvent>(QEvent::ShortcutOverride, Qt::Key(key), Qt::NoModifier, QString(), repeat);
        press->setTimestamp(timestamp);
        return press;
    };
    // The first press is taken at once. Presses that waited are let in by
    // its handling, stamped as if they had come 100 ms before they are taken.
    for (qsizetype again = 1; waited && again < keys.size(); ++again)
        QCoreApplication::postEvent(window.Pic[1], pressStamped(keys[again], pressedAt - 100, autoRepeat).release());
    QCoreApplication::sendEvent(window.Pic[1], pressStamped(keys[0], pressedAt, false).get());
    for (qsizetype again = 1; !waited && again < keys.size(); ++again) {
        // Stamped with the time that has really passed since the start, so this press does not
        // seem to have waited behind the loads before it.
        const ulong now = pressedAt + ulong(clock.elapsed());
        QCoreApplication::sendEvent(window.Pic[1], pressStamped(keys[again], now, autoRepeat).get());
    }
    // Handles whatever is still queued, so that the checks see the final state.
    QCoreApplication::processEvents();

    QCOMPARE(window.List1->listIndex(), entry);
    QCOMPARE(loadsSeen, loads);
    QCOMPARE(window.Pic[0]->size(), shown);
    QCOMPARE(window.Pic[1]->width(), window.scaleWidth());
    // The loading text must be gone from the title once the last load has ended.
    QCOMPARE(window.caption(), QStringLiteral("ルカンタ Ver2.0"));
}

// F9 is taken as it comes, ahead of the keys waiting and inside the handling
// of the key before them.
void KeyboardTest::endsTheProgramAheadOfTheKeysWaiting()
{
    TestDesktop answers;
    platform::Services services = answers.services();
    int entryAtTheEnd = -2;
    Form1* form = nullptr;
    services.endProgram = [&] { entryAtTheEnd = form->List1->listIndex(); };
    Viewer viewer(true, services);
    form = viewer.window.get();
    for (const Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_F9})
        QCoreApplication::postEvent(form->Pic[1], new QKeyEvent(QEvent::ShortcutOverride, key, Qt::NoModifier));

    viewer.press(Qt::Key_PageDown);
    QCOMPARE(entryAtTheEnd, 2);
}

void KeyboardTest::copyThenPasteThroughTheClipboard()
{
    Viewer viewer(true);
    QVERIFY(viewer.active());
    Form1& window = *viewer.window;
    // A QImage keeps its own content, so this stays the middle picture after the window loads
    // others.
    const QImage copied = window.Pic[0]->picture();

    viewer.press(Qt::Key_C);
    // Moves to another file between copy and paste. Without it the right picture would be shown
    // even if the paste did nothing.
    viewer.press(Qt::Key_PageDown);
    QCOMPARE(window.Pic[0]->picture().size(), pictureSizes[2]);
    viewer.press(Qt::Key_V);

    QCOMPARE(window.module.FromClipboard, 1);
    QCOMPARE(rgb(window.Pic[0]->picture()), rgb(copied));
    QCOMPARE(window.Pic[1]->width(), window.scaleWidth());
    QVERIFY(showsBlocks(shownImage(*window.Pic[1])));
    QVERIFY(window.Label2[1]->caption().startsWith(u"Clipboard "));
    QVERIFY(viewer.desktop.messages.isEmpty());
}

void KeyboardTest::focusedControlStillGetsTheKeys()
{
    Viewer viewer(false);
    QVERIFY(viewer.active());
    Form1& window = *viewer.window;
    QSignalSpy downs(&window, &platform::Window::keyDown);

    window.List1->setFocus();
    viewer.press(Qt::Key_Down);
    // The list itself takes the key and moves from entry 1 to 2. The gauges are 0 because a new
    // file was loaded, not because of scrolling, and the window still saw the key once.
    QCOMPARE(window.List1->listIndex(), 2);
    QCOMPARE(window.Pic[0]->picture().size(), pictureSizes[2]);
    QCOMPARE(window.module.Gauge, (std::array<qint32, 2>{0, 0}));
    QCOMPARE(downs.size(), 1);

    window.Text1->setFocus();
    window.Text1->setText(QString());
    viewer.press(Qt::Key_A);
    viewer.press(Qt::Key_B);
    QCOMPARE(window.Text1->text(), QStringLiteral("ab"));
    // One key in the list and two in the text box: the window sees each key once, whether or not
    // the control uses it.
    QCOMPARE(downs.size(), 3);

    // The window sees Alt+H, and the help button's access key still takes
    // it (at once, or once the button has shown itself pressed).
    QSignalSpy helpClicks(window.DirectDir[5], &platform::CommandButton::click);
    viewer.press(Qt::Key_H, Qt::AltModifier);
    QCOMPARE(downs.last(), (QList<QVariant>{int('H'), int(platform::AltMask)}));
    QVERIFY(!helpClicks.isEmpty() || helpClicks.wait());
    QVERIFY(window.Picture1->isVisible());
}

void KeyboardTest::endsTheProgramWhereverTheFocusIs_data()
{
    // Controls are named by their object names, with the index in brackets for those in an array.
    // The toolbar and display rows use keyboard mode, the others panel mode.
    QTest::addColumn<bool>("keyboardMode");
    QTest::addColumn<QString>("focus");
    QTest::newRow("path box") << false << "Text1";
    QTest::newRow("sort selector") << false << "Combo1";
    QTest::newRow("file list") << false << "List1";
    QTest::newRow("toolbar option") << true << "SizeAwase(1)";
    QTest::newRow("display surface") << true << "Pic(1)";
}

void KeyboardTest::endsTheProgramWhereverTheFocusIs()
{
    QFETCH(bool, keyboardMode);
    QFETCH(QString, focus);
    Viewer viewer(keyboardMode);
    QVERIFY(viewer.active());
    auto* control = viewer.window->findChild<QWidget*>(focus);
    control->setFocus();
    // Makes sure that the focus really moved; otherwise the row would test the control that had it
    // before.
    QCOMPARE(QApplication::focusWidget(), control);
    viewer.markClosingSteps();

    viewer.press(Qt::Key_F9);
    QCOMPARE(viewer.desktop.endRequests, 1);
    // F9 ends the handling before the closing steps, so the surface stays where markClosingSteps()
    // put it.
    QVERIFY(!viewer.placedAgain());
}

// The clipboard message is the clipboard copy's alone: any other failure in
// the key handling is contained without one.
void KeyboardTest::aFailureBesideTheClipboardShowsNoClipboardMessage()
{
    // Declared before the viewer, so it outlives the window that uses its services.
    TestDesktop answers;
    platform::Services services = answers.services();
    // F9 calls this, so the error is raised in the middle of the key handling and not in the
    // clipboard copy.
    services.endProgram = [] { throw platform::Error(QStringLiteral("cannot end")); };
    Viewer viewer(true, services);
    QVERIFY(viewer.active());

    viewer.press(Qt::Key_F9);
    // Asked of `answers`, because the window was built with its services and not with those of the
    // viewer's own desktop.
    QVERIFY(answers.messages.isEmpty());
    // The error must not leave the key handling or take the window down with it.
    QVERIFY(viewer.active());
}

QTEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"
