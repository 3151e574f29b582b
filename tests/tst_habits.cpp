// SPDX-License-Identifier: MIT
// What people bring from other viewers, on the window itself: the wheel steps
// through the files in keyboard mode, F11 and "全画面表示" show the window on
// the whole screen, Delete moves the chosen file to the trash and Ctrl+Z puts
// it back, the right button on the picture pops up the menu, and a picture
// that can't be shown says why.
#include "bad_pictures.h"
#include "interact/status_text.h"
#include "platform/keys.h"
#include "platform/trash.h"
#include "viewer_fixture.h"

#include <QClipboard>
#include <QScreen>
#include <QWheelEvent>
#include <sys/stat.h>

namespace {

// Tests name entries by index, counted from 0: with entry 1 chosen, the file is 2.png, and index 3
// is the last one.
const QStringList fourNames = {"1.png", "2.png", "3.png", "4.png"};

// A shown viewer on `names` of the sandbox, each a picture, in keyboard mode
// with entry `chosen` chosen.
std::unique_ptr<Form1> keyboardViewer(TestDesktop& desktop, const Sandbox& sandbox, const QStringList& names,
                                      int chosen)
{
    for (const QString& name : names)
        sandbox.picture(name, {64, 48});
    auto window = shownViewer(desktop, sandbox.path(), names);
    // The entry is chosen first, then the click switches the viewer from panel mode to keyboard
    // mode. An index of -1 leaves nothing chosen. Pic_Click is a toggle, so a test that needs
    // panel mode calls it once more.
    window->List1->setListIndex(chosen);
    window->Pic_Click(0);
    return window;
}

// Turns the wheel over the middle of `widget`. The angle is in Qt's eighths of a degree, so one
// notch is 120, and a negative angle turns towards the person. sendEvent runs the handler before
// it returns, so the result can be checked at once, and the event may live on the stack.
void turnWheel(QWidget* widget, int angle)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

// Sends the key to the window rather than to a chosen widget, so Qt passes it to whatever holds
// the focus, as with a real key press. The panel row of deleteDoesNothingWithoutAFile depends on
// this: its Delete has to reach the text field.
void press(Form1& window, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QTest::keyClick(window.windowHandle(), key, modifiers);
}

// Reads the variable anew at each call, so the path follows when a test points XDG_DATA_HOME
// elsewhere.
QString trashFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
}

// A file that can't be opened gives an empty string, just as an empty file does. Comparing with
// text that isn't empty therefore also proves that the file was there.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList entries(const Form1& window)
{
    QStringList names;
    for (int i = 0; i < window.List1->listCount(); ++i)
        names.append(window.List1->list(i));
    return names;
}

// Builds the expected counter from the list's present index and count, so it stays right after
// entries go or come back. Callers compare it with the start of the caption and leave the rest of
// the status line unchecked.
QString statusCounter(const Form1& window)
{
    return status_text::counter(false, window.List1->listIndex(), window.List1->listCount());
}

} // namespace

// Qt Test runs each slot once, or once for each row of the slot of the same name ending in _data.
// Every run makes its own Sandbox, so files don't carry over from one row to the next. The Sandbox
// is declared before the window, and so outlives it.
class HabitsTest : public QObject {
    Q_OBJECT
private slots:
    void wheelStepsAsThePageKeys_data();
    void wheelStepsAsThePageKeys();
    void fullScreenKeepsTheDesignedEffects();
    void deleteTrashesAndCtrlZPutsBack();
    void deleteDoesNothingWithoutAFile_data();
    void deleteDoesNothingWithoutAFile();
    void aRefusedTrashLeavesTheFile();
    void putBackNeverReplaces();
    void aTrashThatCannotTakeTheFile();
    void rightPressOnThePicturePopsTheMenu();
    void failedPictureSaysWhy_data();
    void failedPictureSaysWhy();
};

void HabitsTest::wheelStepsAsThePageKeys_data()
{
    QTest::addColumn<bool>("keyboardMode");
    QTest::addColumn<QList<int>>("turns");
    QTest::addColumn<int>("index");
    // Each row starts at entry 1, so one notch of -120 gives 2 and one of 120 gives 0.
    QTest::newRow("a notch towards the person") << true << QList<int>{-120} << 2;
    QTest::newRow("a notch away") << true << QList<int>{120} << 0;
    QTest::newRow("two notches at once") << true << QList<int>{-240} << 3;
    // Four turns of -30 make -120, which is one whole notch and one step.
    QTest::newRow("a touchpad's small turns add up") << true << QList<int>{-30, -30, -30, -30} << 2;
    // These add up to -110, ten short of a notch, so the choice stays at 1.
    QTest::newRow("less than a notch") << true << QList<int>{-40, -40, -30} << 1;
    // A plain sum would be -120 and would step to 2. Instead each change of direction drops what
    // was gathered: -90, then 60, then -90, none of which reaches a notch.
    QTest::newRow("a turn back starts afresh") << true << QList<int>{-90, 60, -90} << 1;
    // The first two notches go from 1 to 3, and the other two must stop there instead of starting
    // again from the first file.
    QTest::newRow("past the last file") << true << QList<int>{-120, -120, -120, -120} << 3;
    QTest::newRow("panel mode") << false << QList<int>{-120, -120} << 1;
}

void HabitsTest::wheelStepsAsThePageKeys()
{
    QFETCH(bool, keyboardMode);
    QFETCH(QList<int>, turns);
    QFETCH(int, index);
    Sandbox sandbox;
    TestDesktop desktop;
    auto window = keyboardViewer(desktop, sandbox, fourNames, 1);
    if (!keyboardMode)
        window->Pic_Click(0);

    // In keyboard mode the picture surface gets the wheel, in panel mode the list's viewport,
    // where a turn must not change the choice. The cast gives both branches the same pointer type.
    for (const int turn : turns)
        turnWheel(keyboardMode ? static_cast<QWidget*>(window->Pic[1]) : window->List1->viewport(), turn);

    QCOMPARE(window->List1->listIndex(), index);
    QCOMPARE(window->module.FileStep, 0);
    if (keyboardMode) {
        QCOMPARE(window->LastListIndex, index);
        QVERIFY(window->Label2[1]->caption().startsWith(statusCounter(*window)));
    }
}

// F11 is a key the designed table does not list: in keyboard mode the
// surface is placed again, the status line rewritten and LastListIndex set.
void HabitsTest::fullScreenKeepsTheDesignedEffects()
{
    Sandbox sandbox;
    TestDesktop desktop;
    auto window = keyboardViewer(desktop, sandbox, fourNames, 2);
    const QRect normal = window->geometry();
    // The index, the caption and the surface's place are all spoiled first. The right values seen
    // later can then come only from the key press, not from what was there before it.
    window->LastListIndex = 0;
    window->Label2[1]->setCaption(QStringLiteral("x"));
    window->Pic[1]->move(5, 5);

    press(*window, Qt::Key_F11);
    // The window system resizes the window in its own time, so the test waits for the size before
    // it looks at anything that depends on it.
    QVERIFY(QTest::qWaitFor([&] { return window->size() == window->screen()->size(); }));
    QVERIFY(window->isFullScreen());
    QCOMPARE(window->LastListIndex, 2);
    QVERIFY(window->Label2[1]->caption().startsWith(statusCounter(*window)));
    QCOMPARE(window->Pic[1]->placed().topLeft(), QPoint(0, 55));
    QCOMPARE(window->Pic[1]->placed().width(), window->width());

    // The test desktop answers the next menu with this entry, so it has to be set before the right
    // button goes down. The entry works as a toggle: chosen on the full screen, it brings back the
    // normal geometry.
    desktop.menuChoice = QStringLiteral("全画面表示");
    window->Pic_MouseDown(1, platform::RightButton, 0, 0, 0);
    QVERIFY(QTest::qWaitFor([&] { return window->geometry() == normal; }));
    QVERIFY(!window->isFullScreen());
    QCOMPARE(window->Pic[1]->placed().width(), 637);
}

// Deletes b.png and then c.png, and puts them back in the reverse order, last trashed first. List,
// choice, status line and trash folder are checked along the way.
void HabitsTest::deleteTrashesAndCtrlZPutsBack()
{
    Sandbox sandbox;
    TestDesktop desktop;
    auto window = keyboardViewer(desktop, sandbox, {"a.png", "b.png", "c.png"}, 1);
    const QString b = sandbox.file(QStringLiteral("b.png"));
    // A time long past tells a file that kept its date from one written anew: a copy stamped with
    // the present time would fail the comparison after the file is put back.
    const QDateTime stamp(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    QFile stamped(b);
    QVERIFY(stamped.open(QIODevice::ReadWrite) && stamped.setFileTime(stamp, QFileDevice::FileModificationTime));
    stamped.close();
    const QByteArray bytes = readAll(b).toLatin1();

    // The next one shows, as Page Down would show it.
    press(*window, Qt::Key_Delete);
    QVERIFY(!QFile::exists(b));
    QVERIFY(QFile::exists(trashFolder() + QStringLiteral("/files/b.png")));
    const QString info = readAll(trashFolder() + QStringLiteral("/info/b.png.trashinfo"));
    // The path is percent-encoded except for its slashes, as the desktop trash format wants. The
    // check stops at the equals sign because the date depends on when the test runs.
    QVERIFY2(info.startsWith(QStringLiteral("[Trash Info]\nPath=") + QUrl::toPercentEncoding(b, "/")
                             + QStringLiteral("\nDeletionDate=")),
             qPrintable(info));
    QCOMPARE(entries(*window), (QStringList{"a.png", "c.png"}));
    // The index stays the same while the file changes: c.png has moved up into the place of b.png.
    QCOMPARE(window->List1->listIndex(), 1);
    QCOMPARE(window->List1->toolTip(), QStringLiteral("c.png"));
    QVERIFY(window->Label2[1]->caption().startsWith(statusCounter(*window)));
    QCOMPARE(window->Frame1->caption(), QStringLiteral("ﾌｧｲﾙ：2"));

    // The last one: the one before it shows.
    press(*window, Qt::Key_Delete);
    QCOMPARE(entries(*window), (QStringList{"a.png"}));
    // With c.png gone from the end of the list, index 1 no longer exists, so the choice falls back
    // to 0.
    QCOMPARE(window->List1->listIndex(), 0);
    QCOMPARE(window->trashedFiles().size(), std::size_t(2));

    // Back the other way round, each chosen and shown again.
    press(*window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(entries(*window), (QStringList{"a.png", "c.png"}));
    QCOMPARE(window->List1->list(window->List1->listIndex()), QStringLiteral("c.png"));
    press(*window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(entries(*window), (QStringList{"a.png", "b.png", "c.png"}));
    // The file returns to its place between the other two, not to the end of the list, and is the
    // one chosen.
    QCOMPARE(window->List1->listIndex(), 1);
    QCOMPARE(window->LastListIndex, 1);
    QVERIFY(window->Label2[1]->caption().startsWith(statusCounter(*window)));
    QCOMPARE(readAll(b).toLatin1(), bytes);
    QCOMPARE(QFileInfo(b).lastModified().toUTC(), stamp);
    // The information file has to go along with the trashed file, or the trash would still list
    // something it no longer holds.
    QVERIFY(!QFile::exists(trashFolder() + QStringLiteral("/info/b.png.trashinfo")));
    QVERIFY(window->trashedFiles().empty());

    // Nothing left to put back; Z alone is no command.
    press(*window, Qt::Key_Z, Qt::ControlModifier);
    // This trashes b.png, the chosen one, so that there is something a plain Z could wrongly put
    // back. The list must still lack it afterwards, and the empty Ctrl+Z before it must have shown
    // no note.
    press(*window, Qt::Key_Delete);
    press(*window, Qt::Key_Z);
    QCOMPARE(entries(*window), (QStringList{"a.png", "c.png"}));
    QVERIFY(window->Notice->isHidden());
}

void HabitsTest::deleteDoesNothingWithoutAFile_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("nothing chosen") << "nothing chosen";
    QTest::newRow("clipboard mode") << "clipboard";
    QTest::newRow("panel mode") << "panel";
}

void HabitsTest::deleteDoesNothingWithoutAFile()
{
    QFETCH(QString, state);
    Sandbox sandbox;
    TestDesktop desktop;
    auto window = keyboardViewer(desktop, sandbox, fourNames, state == u"nothing chosen" ? -1 : 1);
    // Entry 1 is still chosen in the list, but after V the viewer is in clipboard mode, so Delete
    // must not take that entry's file.
    if (state == u"clipboard") {
        QGuiApplication::clipboard()->setImage(blockPicture({32, 32}));
        press(*window, Qt::Key_V);
    }
    // With the focus in the text field and the cursor before the slash, Delete is an ordinary
    // edit: "/abc" becomes "abc". That shows the key reached the field and was not taken as the
    // command to trash a file.
    if (state == u"panel") {
        window->Pic_Click(0);
        window->Text1->setFocus();
        window->Text1->setText(QStringLiteral("/abc"));
        window->Text1->setCursorPosition(0);
    }

    press(*window, Qt::Key_Delete);

    for (const QString& name : fourNames)
        QVERIFY(QFile::exists(sandbox.file(name)));
    QCOMPARE(window->List1->listCount(), 4);
    QVERIFY(window->trashedFiles().empty());
    if (state == u"panel")
        QCOMPARE(window->Text1->text(), QStringLiteral("abc"));
}

void HabitsTest::aRefusedTrashLeavesTheFile()
{
    Sandbox sandbox;
    TestDesktop desktop;
    // The test desktop now refuses each move to the trash with this text. The note must give the
    // reason in Japanese, not this English wording.
    desktop.trashRefusal = QStringLiteral("no trash on this volume");
    auto window = keyboardViewer(desktop, sandbox, fourNames, 1);

    press(*window, Qt::Key_Delete);

    QVERIFY(QFile::exists(sandbox.file(QStringLiteral("2.png"))));
    QCOMPARE(window->List1->listCount(), 4);
    QCOMPARE(window->List1->listIndex(), 1);
    QVERIFY(window->Notice->isVisible());
    QCOMPARE(window->Notice->text(), QStringLiteral("ゴミ箱へ移動できません：このドライブにはゴミ箱がありません"));
    // A refusal shows in the note alone, and the window's title stays as it was.
    QCOMPARE(window->caption(), QStringLiteral("ルカンタ Ver2.0"));

    // The next load takes the note away.
    press(*window, Qt::Key_PageDown);
    QVERIFY(window->Notice->isHidden());
}

// A new 2.png takes the name while the old one lies in the trash. Putting back must then leave
// both as they are: the new bytes in the folder, the old file in the trash, and its record still
// in the list of trashed files.
void HabitsTest::putBackNeverReplaces()
{
    Sandbox sandbox;
    TestDesktop desktop;
    auto window = keyboardViewer(desktop, sandbox, fourNames, 1);
    press(*window, Qt::Key_Delete);
    sandbox.write(QStringLiteral("2.png"), "newer");

    desktop.menuChoice = QStringLiteral("元に戻す");
    QTest::mousePress(window->Pic[1], Qt::RightButton);

    QCOMPARE(readAll(sandbox.file(QStringLiteral("2.png"))), QStringLiteral("newer"));
    QVERIFY(QFile::exists(trashFolder() + QStringLiteral("/files/2.png")));
    QCOMPARE(window->Notice->text(), QStringLiteral("元に戻せません：同じ名前のファイルがあります"));
    QCOMPARE(window->trashedFiles().size(), std::size_t(1));
}

// Made as a file, the trash's folder of information files can't be: the
// trash refuses, and the file stays.
void HabitsTest::aTrashThatCannotTakeTheFile()
{
    Sandbox sandbox;
    const QString file = sandbox.write(QStringLiteral("a.jpg"), "a");
    // The variable belongs to the whole process, so its old value is kept here and set again on
    // the last line.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", sandbox.mkdir(QStringLiteral("share")).toUtf8());
    QDir().mkpath(trashFolder());
    QFile blocker(trashFolder() + QStringLiteral("/info"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        platform::moveToTrash(file);
        QFAIL("the trash took the file");
    } catch (const platform::Error& refusal) {
        // Just the start of the message is compared; what follows it is left open.
        QVERIFY2(refusal.message().startsWith(u"the trash cannot be written"), qPrintable(refusal.message()));
    }
    QVERIFY(QFile::exists(file));
    qputenv("XDG_DATA_HOME", dataHome);
}

void HabitsTest::rightPressOnThePicturePopsTheMenu()
{
    Sandbox sandbox;
    TestDesktop desktop;
    auto window = keyboardViewer(desktop, sandbox, fourNames, 1);
    // The choice has to be in place before the press, since the menu pops up when the button goes
    // down, without waiting for its release.
    desktop.menuChoice = QStringLiteral("ゴミ箱へ移動");

    QTest::mousePress(window->Pic[1], Qt::RightButton, {}, QPoint(10, 10));

    QCOMPARE(desktop.menus.size(), 1);
    // An entry of a submenu is recorded as its parent's name, " > " and its own name.
    QCOMPARE(desktop.menus[0],
             (QStringList{"こぴーなんか", "こぴーなんか > ファイル名コピー", "こぴーなんか > 画像コピー",
                          "ゴミ箱へ移動", "元に戻す", "全画面表示"}));
    QVERIFY(!QFile::exists(sandbox.file(QStringLiteral("2.png"))));
    QCOMPARE(window->List1->list(window->List1->listIndex()), QStringLiteral("3.png"));
    // A left click still toggles the mode, and opens no menu.
    QTest::mouseClick(window->Pic[1], Qt::LeftButton);
    // Making the viewer took one click into keyboard mode, so this second click leads back to
    // panel mode, where KeyMode is 0.
    QCOMPARE(window->module.KeyMode, 0);
    QCOMPARE(desktop.menus.size(), 1);
}

void HabitsTest::failedPictureSaysWhy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QByteArray badCrc = bad_pictures::thinPng(4);
    // A PNG starts with 8 bytes of signature, then the header chunk: 4 of length, 4 of type, 13 of
    // data. Its checksum therefore fills bytes 29 to 32, and flipping byte 30 breaks the checksum
    // while the header itself stays readable.
    badCrc[30] = char(badCrc[30] ^ 0xff);
    QTest::newRow("a damaged PNG") << badCrc << "x.png"
                                   << "壊れたファイル";
    QTest::newRow("text named as a BMP") << QByteArray("not a picture\n") << "x.bmp"
                                         << "壊れたファイル";
    // The bytes are the same as in the BMP row and just the name differs: an ending that promises
    // a picture gives "damaged", another gives "not supported".
    QTest::newRow("a format nothing reads") << QByteArray("not a picture\n") << "x.txt"
                                            << "対応していない形式";
    QTest::newRow("over the pixel budget")
        << bad_pictures::claimingSide(bad_pictures::progressiveJpeg(16), 60000) << "x.jpg"
        << "大きすぎる画像";
    // Empty bytes tell the test not to write the file, so the list names a file that isn't there.
    QTest::newRow("gone since it was listed") << QByteArray() << "x.gif"
                                              << "ファイルがありません";
}

void HabitsTest::failedPictureSaysWhy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("good.png"), {64, 48});
    if (!bytes.isEmpty())
        sandbox.write(name, bytes);
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {name, QStringLiteral("good.png")});
    // Taken before the choice, so that the comparison below shows the failure rewrote the status
    // line.
    const QString status = window->Label2[1]->caption();
    // Has to exist before the choice is made, since the failure is reported during that call.
    ReportedFailures reported;

    window->List1->setListIndex(0);

    const QStringList lines = reported.lines();
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.first().startsWith(QStringLiteral("rukanta: cannot show ") + sandbox.file(name)));
    QVERIFY(window->Notice->isVisible());
    QCOMPARE(window->Notice->text(), QStringLiteral("表示できません：") + reason);
    // QRect counts its bottom row as top plus height minus 1, so these numbers put the note flush
    // with the window's lower left corner.
    QCOMPARE(window->Notice->geometry().bottomLeft(), QPoint(0, window->height() - 1));
    QCOMPARE(window->caption(), QStringLiteral("ルカンタ Ver2.0"));
    QVERIFY(window->Label2[1]->caption() != status);

    window->List1->setListIndex(1);
    QVERIFY(window->Notice->isHidden());
}

// The test class is declared in a source file, so its moc output has to be included after it.
QTEST_MAIN(HabitsTest)
#include "tst_habits.moc"
