// SPDX-License-Identifier: MIT
// The pointer's road from a list entry to the picture on screen, the mode
// switch on the picture, the option handlers and the pop-up menu commands.
#include "platform/desktop.h"
#include "viewer_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

namespace {

// Real mouse and key events are sent to a viewer window running on a TestDesktop, over picture
// files made in a Sandbox. The tests then compare what the input left behind: the list's index,
// the place and size of Pic[1], the captions, the values in module and the clipboard. The
// Sandbox's files come first, as the window's list is built from them, and the desktop is created
// before the window that uses it. entryCentre gives a point in viewport coordinates, so list
// clicks go to List1->viewport() and not to List1 itself.
QPoint entryCentre(const Form1& window, int row)
{
    return window.List1->visualRect(window.List1->model()->index(row, 0)).center();
}

} // namespace

class PointerTest : public QObject {
    Q_OBJECT
private slots:
    void pressOnAnEntryShowsItBelowTheToolbar();
    void rightPressOnTheListOpensNothing();
    void keyboardChoicesOpenTheFirstEntryAndAfterARebuild();
    void clickOnThePictureTogglesKeyboardMode();
    void optionsRefitAndMoveTheFocusToThePicture();
    void menuCommandsCopy_data();
    void menuCommandsCopy();
};

void PointerTest::pressOnAnEntryShowsItBelowTheToolbar()
{
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a.png"), {100, 100});
    sandbox.picture(QStringLiteral("b.png"), {1000, 500});
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.png"), QStringLiteral("b.png")});
    // Set as if a clipboard picture were on show, so the later check for 0 proves that opening an
    // entry resets it.
    window->module.FromClipboard = 1;
    const QString caption = window->caption();
    const QString status = window->Label2[1]->caption();
    // Attached once the window is up, so that only the titles set by the click are counted.
    QSignalSpy captions(window.get(), &QWidget::windowTitleChanged);

    QTest::mouseClick(window->List1->viewport(), Qt::LeftButton, {}, entryCentre(*window, 1));

    QCOMPARE(window->List1->listIndex(), 1);
    QCOMPARE(window->LastListIndex, 1);
    QCOMPARE(window->module.FromClipboard, 0);
    QCOMPARE(window->List1->toolTip(), QStringLiteral("b.png"));
    // Fitted to a width of 637, the 1000 x 500 picture becomes 318.5 high, rounded to 319; y = 55
    // puts it directly below the toolbar.
    QCOMPARE(window->Pic[1]->geometry(), QRect(0, 55, 637, 319));
    QVERIFY(showsBlocks(shownImage(*window->Pic[1])));
    // The list's change of choice and the press itself each open the entry.
    QCOMPARE(captions.size(), 4);
    // Each opening sets the loading title and then puts the old one back, so even positions hold
    // the first and odd ones the second.
    for (qsizetype i = 0; i < captions.size(); ++i)
        QCOMPARE(captions[i][0].toString(), i % 2 ? caption : QStringLiteral("画像読み込み中です"));
    QVERIFY(window->Label2[1]->caption() != status);
    const QString rewritten = window->Label2[1]->caption();
    // Drawing the line once more changes nothing, so the click had already left it up to date.
    window->module.Status_Show();
    QCOMPARE(window->Label2[1]->caption(), rewritten);
}

void PointerTest::rightPressOnTheListOpensNothing()
{
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a.png"), {100, 100});
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.png")});
    const ShownState before = ShownState::of(*window);
    QSignalSpy captions(window.get(), &QWidget::windowTitleChanged);

    QTest::mousePress(window->List1->viewport(), Qt::RightButton, {}, entryCentre(*window, 0));

    // The right press does not even choose the row under it; the index stays at -1, nothing
    // chosen.
    QCOMPARE(window->List1->listIndex(), -1);
    QVERIFY(ShownState::of(*window) == before);
    QCOMPARE(captions.size(), 0);
}

void PointerTest::keyboardChoicesOpenTheFirstEntryAndAfterARebuild()
{
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("b.jpg"), {100, 100});
    sandbox.picture(QStringLiteral("c.jpg"), {200, 100});
    TestDesktop desktop;
    auto window = desktop.makeWindow();
    window->show();
    window->Dir1->setPath(sandbox.path());
    window->Dir_HyoziKousin();
    QCOMPARE(window->List1->listCount(), 2);

    window->List1->setFocus();
    // With nothing chosen yet, the down key lands on row 0, and that change alone opens b.jpg.
    QTest::keyClick(window->List1, Qt::Key_Down);
    QCOMPARE(window->List1->listIndex(), 0);
    QCOMPARE(window->Pic[0]->picture().size(), QSize(100, 100));

    // After the rebuild entry 0 names another file.
    sandbox.picture(QStringLiteral("a.jpg"), {300, 100});
    window->Dir_HyoziKousin();
    // Row 0 was also the last one opened before the rebuild. Were the old index still taken as
    // open, a.jpg would not load and Pic[0] would keep the 100 x 100 picture.
    window->List1->setListIndex(0);
    QCOMPARE(window->Pic[0]->picture().size(), QSize(300, 100));
}

void PointerTest::clickOnThePictureTogglesKeyboardMode()
{
    TestDesktop desktop;
    auto window = desktop.makeWindow();
    window->show();
    // No entry is open here: the switch works on the empty picture too. The first click hides
    // Frame1 and sets KeyMode to -1, the second undoes both.
    QTest::mouseClick(window->Pic[1], Qt::LeftButton);
    QVERIFY(window->Frame1->isHidden());
    QCOMPARE(window->module.KeyMode, -1);
    QTest::mouseClick(window->Pic[1], Qt::LeftButton);
    QVERIFY(window->Frame1->isVisible());
    QCOMPARE(window->module.KeyMode, 0);
}

void PointerTest::optionsRefitAndMoveTheFocusToThePicture()
{
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a.png"), {1000, 1090});
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.png")}, {800, 600});
    window->List1->setListIndex(0);
    // Fitted to the width: 800 / 1000 = 0.8, and 1090 x 0.8 = 872. That is more than the 545 rows
    // below the toolbar, which leaves something to pan.
    QCOMPARE(window->Pic[1]->size(), QSize(800, 872));

    press(window->Check1[1]);
    QCOMPARE(window->focusWidget(), window->Pic[1]);
    // Takes the focus off the picture, so that the check after the next press can't pass on focus
    // left from this one.
    window->Text1->setFocus();
    window->module.Gauge = {0, 50};
    window->module.View_Scroll();
    window->module.Status_Show();
    const QString panned = window->Label2[0]->caption();

    press(window->SizeAwase[1]);
    // Fitted to the height: 600 - 55 = 545 rows are free, half of 1090, so the width is halved to
    // 500.
    QCOMPARE(window->Pic[1]->geometry(), QRect(0, 55, 500, 545));
    QCOMPARE(window->focusWidget(), window->Pic[1]);
    // With Check1[1] chosen, the refit keeps the pan position, and the gauge line reads as before.
    QCOMPARE(window->Label2[0]->caption(), panned);

    // Pressing the chosen fit mode again keeps it, and the policy stays.
    press(window->SizeAwase[1]);
    QVERIFY(window->SizeAwase[1]->value());
    QVERIFY(!window->SizeAwase[0]->value());
    QVERIFY(window->Check1[1]->value());

    // With Check1[0] chosen instead, the next change of fit sends both gauges back to 0.
    press(window->Check1[0]);
    press(window->SizeAwase[2]);
    QCOMPARE(window->Pic[1]->size(), QSize(1000, 1090));
    QCOMPARE(window->module.Gauge, (std::array<qint32, 2>{0, 0}));
    QVERIFY(window->Label2[0]->caption() != panned);
}

void PointerTest::menuCommandsCopy_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("file name of the current entry") << "ファイル名コピー" << true;
    QTest::newRow("file name with nothing chosen") << "ファイル名コピー" << false;
    QTest::newRow("picture at its own size") << "画像コピー" << true;
}

void PointerTest::menuCommandsCopy()
{
    QFETCH(QString, command);
    QFETCH(bool, chosen);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a b.png"), {900, 700});
    TestDesktop desktop;
    // The desktop answers the pop-up menu with this entry, so it has to be set before the press
    // that opens the menu.
    desktop.menuChoice = command;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a b.png")});
    if (chosen)
        window->List1->setListIndex(0);
    // A known text, so that a command that copies nothing can be told from one that does.
    platform::setClipboardText(QStringLiteral("before"));

    // On the window's own background, clear of the controls.
    QTest::mousePress(window.get(), Qt::RightButton, {}, QPoint(100, 470));

    QCOMPARE(desktop.menus.size(), 1);
    QVERIFY(desktop.menus[0].contains(QStringLiteral("こぴーなんか > ") + command));
    const QClipboard& clipboard = *QGuiApplication::clipboard();
    if (command == u"画像コピー") {
        // The copy has the file's own 900 x 700 pixels, not the 637 x 495 on show.
        QCOMPARE(clipboard.image().size(), QSize(900, 700));
        QVERIFY(showsBlocks(clipboard.image()));
    } else {
        // The full path is copied, its space left as it is; with no entry chosen the earlier text
        // survives.
        QCOMPARE(clipboard.text(), chosen ? sandbox.file(QStringLiteral("a b.png")) : QStringLiteral("before"));
    }
    QCOMPARE(window->Pic[1]->size(), chosen ? QSize(637, 495) : QSize(160, 160));
}

QTEST_MAIN(PointerTest)
#include "tst_pointer.moc"
