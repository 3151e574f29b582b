// SPDX-License-Identifier: MIT
// The main window as designed: every control's parent, place, text and state
// at start, the stacking and focus orders, the option groups, the pop-up
// menu, the fonts, and the viewer state once the window has loaded.
#include "app/form1.h"
#include "testutil.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QtTest>

namespace {

using namespace platform;

// Parents that draw the default border place their children inside it.
int innerOffset(const QWidget* parent)
{
    // The match goes by object name, so another bordered parent has to be added here before its
    // children get rows in the table. Picture3, designed at (504, 0) in Picture2, really sits at
    // (506, 2).
    const QString name = parent->objectName();
    return name == u"Picture2" || name == u"Picture1" ? 2 : 0;
}

// Tries each kind of text-bearing control in turn, because they share no common text accessor. Any
// other widget gives a null string, so its row in the table should leave the text unchecked.
QString textOf(const QWidget* widget)
{
    if (auto* label = qobject_cast<const Label*>(widget))
        return label->caption();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* box = qobject_cast<const TextPanel*>(widget))
        return box->text();
    if (auto* box = qobject_cast<const QLineEdit*>(widget))
        return box->text();
    return QString();
}

// -1 for a control that can't be pressed in.
int pressedState(const QWidget* widget)
{
    // Widgets that are no button and buttons that can't stay down both give -1, which is also the
    // default in the table's rows. Only checkable buttons report 0 or 1.
    auto* button = qobject_cast<const QAbstractButton*>(widget);
    return button && button->isCheckable() ? int(button->isChecked()) : -1;
}

// The named child widgets of `parent`, front first.
QStringList frontToBack(const QWidget* parent)
{
    QStringList names;
    // Qt keeps sibling widgets in children() from the back to the front, so prepending each one
    // turns the order round: children A, B, C come out as C, B, A.
    for (const QObject* child : parent->children()) {
        auto* widget = qobject_cast<const QWidget*>(child);
        // Pop-up windows can be children too but aren't stacked among the siblings, and unnamed
        // helper widgets have no place in the expected lists.
        if (widget && !widget->isWindow() && !widget->objectName().isEmpty())
            names.prepend(widget->objectName());
    }
    return names;
}

// Collects the named widgets at every depth below the window, but not the window itself. Each
// place is relative to the widget's own parent, and names must be unique, since a later duplicate
// would overwrite the earlier entry.
QHash<QString, QRect> geometries(const QWidget& window)
{
    QHash<QString, QRect> places;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isWindow() && !widget->objectName().isEmpty())
            places.insert(widget->objectName(), widget->geometry());
    }
    return places;
}

// Focus and shortcuts work only in the active window, so tests that send keys or ask for the focus
// widget call this first. Activation is asynchronous, hence the wait.
void showActive(QWidget& window)
{
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

} // namespace

// The tests share no state: each one that needs a window builds its own TestDesktop and window, so
// they can run alone or in any order. The desktop is declared before the window and is therefore
// destroyed after it. A slot ending in _data fills the table for the slot named before the suffix,
// which then runs once per row.
class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    // Each row is named after the control's object name, which the test uses to find the control.
    // Places are relative to the inside of the parent's border.
    void controlAsDesigned_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("place");
        // A null text is not checked: start-up replaces it before the window shows.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("pressed");

        // Default-constructed and so null, which is what makes the test skip the text comparison
        // for a row.
        const QString replaced;
        const auto row = [](const char* name, const char* parent, QRect place, const QString& text,
                            bool shown = true, int pressed = -1) {
            // The values must be streamed in the order and types of the columns added above.
            QTest::newRow(name) << QString::fromUtf8(parent) << place << text << shown << pressed;
        };
        row("Picture1", "Form1", {0, 208, 633, 449}, replaced, false);
        row("Text2", "Picture1", {488, 16, 137, 385}, "");
        row("Label3", "Picture1", {184, 424, 267, 12}, "このヘルプは、適当な場所をクリックすると閉じます。");
        row("Frame1", "Form1", {184, 56, 441, 305}, replaced);
        row("Combo1", "Frame1", {184, 0, 161, 20}, replaced);
        row("Text1", "Frame1", {8, 24, 417, 18}, replaced);
        row("DirectDir(5)", "Frame1", {352, 0, 73, 17}, "ヘルプ(&H)");
        row("Opt(3)", "Frame1", {336, 48, 89, 17}, "画像のみ", true, 1);
        row("Opt(2)", "Frame1", {144, 48, 89, 17}, "ｼｽﾃﾑﾌｧｲﾙ", true, 0);
        row("DirectDir(4)", "Frame1", {384, 72, 41, 17}, "呼出");
        row("DirectDir(3)", "Frame1", {336, 72, 41, 17}, "保存");
        row("DirectDir(2)", "Frame1", {240, 72, 89, 17}, "ﾏｲ ﾋﾟｸﾁｬ");
        row("DirectDir(1)", "Frame1", {144, 72, 89, 17}, "ﾃﾞｽｸﾄｯﾌﾟ");
        row("DirectDir(0)", "Frame1", {48, 72, 89, 17}, "ﾏｲ ﾄﾞｷｭﾒﾝﾄ");
        row("Opt(1)", "Frame1", {240, 48, 89, 17}, "隠しﾌｧｲﾙ", true, 0);
        row("Opt(0)", "Frame1", {48, 48, 89, 17}, "読み込み専用", true, 1);
        row("Drive1", "Frame1", {8, 96, 193, 20}, replaced);
        row("List1", "Frame1", {208, 96, 217, 196}, replaced);
        row("Dir1", "Frame1", {8, 120, 193, 174}, replaced);
        row("Label1(1)", "Frame1", {8, 72, 41, 17}, "短縮：");
        row("Label1(0)", "Frame1", {8, 48, 41, 17}, "表示：");
        row("Pic(2)", "Form1", {16, 296, 65, 33}, replaced, false);
        row("Picture2", "Form1", {0, 0, 633, 55}, replaced);
        row("Picture3", "Picture2", {504, 0, 121, 49}, replaced);
        row("Check1(2)", "Picture3", {8, 32, 105, 17}, "位置ﾘｾｯﾄしない", true, 0);
        row("Check1(1)", "Picture3", {8, 16, 105, 17}, "スクロール→次へ", true, 0);
        row("Check1(0)", "Picture3", {8, 0, 105, 17}, "更新時位置ﾘｾｯﾄ", true, 1);
        row("SizeAwase(2)", "Picture2", {144, 0, 73, 17}, "等倍", true, 0);
        row("SizeAwase(1)", "Picture2", {72, 0, 73, 17}, "縦合わせ", true, 0);
        row("SizeAwase(0)", "Picture2", {0, 0, 73, 17}, "横合わせ", true, 1);
        row("Label2(0)", "Picture2", {240, 0, 263, 28}, replaced);
        row("Label2(1)", "Picture2", {0, 32, 503, 12}, replaced);
        // Beyond the design: how far a long load is, shown only then.
        row("LoadProgress", "Picture2", {0, 47, 503, 3}, replaced, false);
        row("Pic(0)", "Form1", {16, 248, 160, 160}, replaced, false);
        row("Pic(1)", "Form1", {0, 40, 160, 160}, replaced);
    }

    // Checked before the window first shows: its first resize moves Pic(1).
    void controlAsDesigned()
    {
        QFETCH(QString, parent);
        QFETCH(QRect, place);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        QFETCH(int, pressed);

        TestDesktop desktop;
        auto window = desktop.makeWindow();
        // The row's name doubles as the object name and is searched for at every depth. The check
        // that follows stops a misspelt row before the pointer is used.
        auto* widget = window->findChild<QWidget*>(QString::fromUtf8(QTest::currentDataTag()));
        QVERIFY(widget);
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        // Takes the border back out of the real place: LoadProgress sits at y 49 in Picture2, and
        // less the inset of 2 that gives the 47 in its row.
        const int inset = innerOffset(widget->parentWidget());
        QCOMPARE(widget->geometry().translated(-inset, -inset), place);
        if (!text.isNull())
            QCOMPARE(textOf(widget), text);
        // isHidden() tells whether the widget itself was hidden, not whether it can be seen. Text2
        // and Label3 therefore count as shown although their parent Picture1 starts hidden.
        QCOMPARE(!widget->isHidden(), shown);
        QCOMPARE(pressedState(widget), pressed);

        // Hidden controls placed directly on the form, other than Picture1, need no accessible
        // name: in the table these are Pic(0) and Pic(2). LoadProgress is hidden as well, but its
        // parent is Picture2, so it must have one.
        const bool workingObject = !shown && widget->parentWidget() == window.get() && widget != window->Picture1;
        const QString accessibleName = QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        if (!workingObject)
            QVERIFY2(!accessibleName.isEmpty(), "no accessible name");
        // A caption may carry a mnemonic mark, as in "ヘルプ(&H)", so the name is compared with what
        // displayedCaption makes of the text and not with the raw text.
        if (!text.isEmpty())
            QCOMPARE(accessibleName, displayedCaption(text));
    }

    void windowAndWorkingObjects()
    {
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        QCOMPARE(window->caption(), QStringLiteral("ルカンタ Ver2.0"));
        QCOMPARE(window->size(), QSize(637, 499));
        // The first two picture boxes start with equal pictures, whose size matches the 160 by 160
        // of their rows in the table. The third starts with none.
        QCOMPARE(window->Pic[0]->picture(), window->Pic[1]->picture());
        QCOMPARE(window->Pic[1]->picture().size(), QSize(160, 160));
        QVERIFY(window->Pic[2]->picture().isNull());
        QCOMPARE(window->Picture1->picture().size(), QSize(514, 418));
        // Looked up as plain QObjects because they don't have to be widgets. They are absent from
        // Frame1's stacking list, yet must still belong to it.
        for (const char* name : {"File1", "List2"}) {
            const QObject* object = window->findChild<QObject*>(QString::fromLatin1(name));
            QVERIFY2(object && object->parent() == window->Frame1, name);
        }

        showActive(*window);
        // The same size was checked before showing, so this proves that showing the window leaves
        // its inner area unchanged.
        QCOMPARE(QSize(window->scaleWidth(), window->scaleHeight()), QSize(637, 499));
    }

    // Each row names a parent and lists its named children from front to back. The whole lists are
    // compared, so a new named child widget must be entered here at its right position.
    void stackingOrder_data()
    {
        QTest::addColumn<QStringList>("front");
        // The note of a failed load lies on the picture alone.
        QTest::newRow("Form1") << QStringList{"Picture1", "Frame1", "Pic(2)", "Picture2", "Notice", "Pic(0)", "Pic(1)"};
        QTest::newRow("Picture1") << QStringList{"Text2", "Label3"};
        QTest::newRow("Picture2") << QStringList{"Picture3", "SizeAwase(2)", "SizeAwase(1)",
                                                 "SizeAwase(0)", "LoadProgress", "Label2(0)", "Label2(1)"};
        QTest::newRow("Picture3") << QStringList{"Check1(2)", "Check1(1)", "Check1(0)"};
        QTest::newRow("Frame1") << QStringList{"Combo1", "Text1", "DirectDir(5)", "Opt(3)", "Opt(2)",
                                               "DirectDir(4)", "DirectDir(3)", "DirectDir(2)",
                                               "DirectDir(1)", "DirectDir(0)", "Opt(1)", "Opt(0)",
                                               "Drive1", "List1", "Dir1", "Label1(1)", "Label1(0)"};
    }

    void stackingOrder()
    {
        QFETCH(QStringList, front);
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        const QString parentName = QString::fromUtf8(QTest::currentDataTag());
        // findChild searches only below the window, so the form's own row has to be matched
        // separately.
        const QWidget* parent = parentName == window->objectName()
            ? window.get()
            : window->findChild<QWidget*>(parentName);
        QVERIFY(parent);
        QCOMPARE(frontToBack(parent), front);
    }

    // Tab visits the controls that can take the focus in the designed order,
    // skipping what is hidden, and comes back round to Dir1.
    void focusOrder()
    {
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        showActive(*window);
        QCOMPARE(QApplication::focusWidget(), window->Dir1);

        QStringList visited;
        // The focus is on Dir1 already at the start, so the test for an empty list lets the first
        // round run. The limit of 40 leaves room for the 24 expected stops and ends the loop if
        // Tab never gets back to Dir1; the overlong list then fails the comparison.
        for (int i = 0; i < 40 && (visited.isEmpty() || QApplication::focusWidget() != window->Dir1); ++i) {
            // The name is noted before Tab is sent, so Dir1 comes first and isn't repeated at the
            // end.
            visited.append(QApplication::focusWidget()->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The focus order is separate from both the index and the stacking order: Check1(1) comes
        // before Check1(0), and Combo1, frontmost in Frame1, comes last.
        const QStringList expected = {
            "Dir1", "List1", "Drive1", "Text1", "Opt(0)", "Opt(1)", "DirectDir(0)", "DirectDir(1)",
            "DirectDir(2)", "DirectDir(3)", "DirectDir(4)", "Picture2", "SizeAwase(0)", "SizeAwase(1)",
            "SizeAwase(2)", "Opt(2)", "Opt(3)", "Pic(1)", "DirectDir(5)", "Picture3", "Check1(1)",
            "Check1(0)", "Check1(2)", "Combo1",
        };
        QCOMPARE(visited, expected);
    }

    void optionGroupsAreExclusivePerContainer()
    {
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        showActive(*window);
        // SizeAwase(0) and Check1(0) both start pressed. Pressing a button in one container must
        // release its neighbour there and leave the other container's choice alone; the second
        // click tests the same the other way round.
        QTest::mouseClick(window->SizeAwase[1], Qt::LeftButton);
        QVERIFY(window->SizeAwase[1]->value());
        QVERIFY(!window->SizeAwase[0]->value());
        QVERIFY(window->Check1[0]->value());

        QTest::mouseClick(window->Check1[2], Qt::LeftButton);
        QVERIFY(window->Check1[2]->value());
        QVERIFY(!window->Check1[0]->value());
        QVERIFY(window->SizeAwase[1]->value());

        // The filter toggles are not a group: each stays as pressed.
        QTest::mouseClick(window->Opt[1], Qt::LeftButton);
        // Opt(0) and Opt(3) start pressed and Opt(1) has just joined them, so the three values add
        // up to 3. An exclusive group would leave only 1.
        QCOMPARE(window->Opt[0]->value() + window->Opt[1]->value() + window->Opt[3]->value(), 3);
    }

    void popupMenuTree()
    {
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        QCOMPARE(window->Data_Menu->title(), QStringLiteral("機能"));
        // The size is compared before any indexing, since a failed QCOMPARE leaves the test and so
        // keeps top[0] to top[3] within range.
        const QList<QAction*> top = window->Data_Menu->actions();
        // Beside the designed submenu, the trash, its undo and full screen.
        QCOMPARE(top.size(), 4);
        QCOMPARE(top[0]->menu(), window->Data_Copy_Menu);
        // The extra parentheses keep the commas inside the braces from being read as separators of
        // the macro's arguments.
        QCOMPARE((QList<QAction*>{top[1], top[2], top[3]}),
                 (QList<QAction*>{window->Trash_Item, window->Undo_Item, window->FullScreen_Item}));
        QCOMPARE(top[1]->text(), QStringLiteral("ゴミ箱へ移動"));
        QCOMPARE(top[2]->text(), QStringLiteral("元に戻す"));
        QCOMPARE(top[3]->text(), QStringLiteral("全画面表示"));
        QCOMPARE(window->Data_Copy_Menu->title(), QStringLiteral("こぴーなんか"));
        const QList<QAction*> items = window->Data_Copy_Menu->actions();
        // Comparing the whole list also fixes its length, so the two index accesses below stay in
        // range.
        QCOMPARE(items, (QList<QAction*>{window->Data_Copy[1], window->Data_Copy[2]}));
        QCOMPARE(items[0]->text(), QStringLiteral("ファイル名コピー"));
        QCOMPARE(items[1]->text(), QStringLiteral("画像コピー"));
    }

    // Fixed pitch: every half-width character has one advance and a
    // full-width one twice that, so the gauge cells line up.
    void gaugeAndStatusFont()
    {
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        for (const Label* label : window->Label2) {
            // QFontInfo describes the font really in use and not the one asked for, so a
            // substituted font of another size or weight is noticed.
            const QFontInfo info(label->font());
            QCOMPARE(info.pixelSize(), 12);
            QVERIFY(info.bold());
            const QFontMetrics metrics(label->font());
            // A narrow letter sets the measure and a wide one is held against it, which a
            // proportional font would fail. With a half-width advance of 6, "■" must take 12.
            const int half = metrics.horizontalAdvance(u'i');
            QCOMPARE(metrics.horizontalAdvance(u'W'), half);
            QCOMPARE(metrics.horizontalAdvance(QStringLiteral("ｱ")), half);
            QCOMPARE(metrics.horizontalAdvance(QStringLiteral("■")), 2 * half);
        }
    }

    void altHPressesHelpWhilePanelShows()
    {
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        showActive(*window);
        QSignalSpy help(window->DirectDir[5], &CommandButton::click);
        // The key goes to Dir1 and not to the button, so the press can only come from the shortcut
        // in the button's caption.
        QTest::keyClick(window->Dir1, Qt::Key_H, Qt::AltModifier);
        QCOMPARE(help.count(), 1);

        // Hiding the frame hides the button with it, which must disable its shortcut. Dir1 is
        // hidden too, so the key now goes to the window, and the count has to stay at 1.
        window->Frame1->hide();
        QTest::keyClick(window.get(), Qt::Key_H, Qt::AltModifier);
        QCOMPARE(help.count(), 1);
    }

    void resizingMovesNoControl()
    {
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        showActive(*window);
        // Taken after the window is shown, so changes made by the first resize are already in it.
        QHash<QString, QRect> designed = geometries(*window);
        // These two may change with the window's size, so they are left out of the comparison.
        for (const char* moving : {"Pic(1)", "Picture1"})
            designed.remove(QString::fromLatin1(moving));
        // One size is larger and one smaller than the 637 by 499 the window starts with, so both
        // growing and shrinking are covered.
        for (const QSize size : {QSize(1000, 800), QSize(300, 200)}) {
            window->resize(size);
            QHash<QString, QRect> now = geometries(*window);
            // A name that has gone gives an empty QRect, so a control that vanished fails as well
            // as one that moved.
            for (auto it = designed.cbegin(); it != designed.cend(); ++it)
                QCOMPARE(now.value(it.key()), it.value());
        }
        // The loop only compares the places with each other, so this ties the width to the
        // designed number.
        QCOMPARE(window->Picture2->width(), 633);
    }

    void viewerStateAfterLoad()
    {
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        // A reference into the window, valid only while the window lives. The window isn't shown
        // in this test, so the controls must be linked up by the time makeWindow returns.
        const Module1& m = window->module;
        QCOMPARE(m.ScrollDir, (std::array<qint32, 2>{0, 0}));
        QCOMPARE(m.Gauge, (std::array<qint32, 2>{0, 0}));
        QCOMPARE(m.FileStep, 0);
        QCOMPARE(m.FromClipboard, 0);
        QCOMPARE(m.KeyMode, 0);
        QCOMPARE(m.CrLf, QStringLiteral("\r\n"));
        QCOMPARE(m.MainForm, window.get());
        QCOMPARE(m.ListCtl.Dir1, window->Dir1);
        QCOMPARE(m.ListCtl.List1, window->List1);
        QCOMPARE(m.ListCtl.Drive1, window->Drive1);
        QCOMPARE(m.ListCtl.File1, window->File1);
        QCOMPARE(m.PicCtl[0], window->Pic[0]);
        QCOMPARE(m.PicCtl[1], window->Pic[1]);
        QCOMPARE(m.SortCtl, window->Combo1);
        QCOMPARE(window->LastListIndex, -1);
    }

    void freshModuleIsEmpty()
    {
        // The counterpart of the loaded state, with no window involved. CrLf, MainForm and the
        // control pointers are empty here, which shows that the values found after loading were
        // set by the load and aren't defaults.
        const Module1 m;
        QCOMPARE(m.ScrollDir, (std::array<qint32, 2>{0, 0}));
        QCOMPARE(m.Gauge, (std::array<qint32, 2>{0, 0}));
        QCOMPARE(m.FileStep, 0);
        QCOMPARE(m.FromClipboard, 0);
        QCOMPARE(m.KeyMode, 0);
        QVERIFY(m.CrLf.isEmpty());
        QVERIFY(!m.MainForm);
        QVERIFY(m.ListCtl == Module1::ListControls{});
        QCOMPARE(m.PicCtl, (std::array<PictureBox*, 2>{}));
        QVERIFY(!m.SortCtl);
    }
};

// Supplies main with an application object and runs the private slots. The moc include after it is
// needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(LayoutTest)
#include "tst_layout.moc"
