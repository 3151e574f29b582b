// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "testutil.h"

#include <QtTest>
#include <functional>

namespace {

// The panel's top when it is shown and at every paint after, one entry per
// position; once the panel shows at `triggerTop`, `action` is queued, so it
// runs inside the slide's next round of pending events. (A paint does not
// come while the panel lies wholly above the window.)
class PositionRecorder : public QObject {
public:
    // A test keeps its recorder on the stack, so the recorder is gone before cleanup() frees the
    // panel that panel_ points to.
    explicit PositionRecorder(QWidget* panel) : panel_(panel) { panel->installEventFilter(this); }

    QList<int> tops;
    // The slides stay at tops of 0 or less, so the default of 1 matches none of their positions.
    int triggerTop = 1;
    std::function<void()> action;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Plain moves are left out on purpose: a hidden panel that is still being moved adds
        // nothing to `tops`.
        const bool shows = event->type() == QEvent::Show || event->type() == QEvent::Paint;
        if (watched == panel_ && shows) {
            const int top = panel_->y();
            if (tops.isEmpty() || tops.last() != top)
                tops.append(top);
            // The exchange empties `action` before the call is queued, so it runs once even if the
            // trigger comes round again. A slide out interrupted at -100 needs this, as the nested
            // slide out passes -100 too.
            if (top == triggerTop && action)
                QMetaObject::invokeMethod(this, std::exchange(action, nullptr), Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* panel_;
};

QList<int> steps(int from, int to, int step)
{
    QList<int> values;
    // Both ends are included and the sign of `step` picks the comparison, so `step` must not be 0.
    // For example, steps(0, -100, -2) gives 51 values.
    for (int t = from; step > 0 ? t <= to : t >= to; t += step)
        values.append(t);
    return values;
}

// These are 225 odd tops. The last move, to 0, is not painted before Help_Mess() returns, so tests
// check y() separately.
const QList<int> slideIn = steps(-449, -1, 2);
const QList<int> slideOut = steps(0, -448, -2);

const QString helpText = QStringLiteral(
    "画像をクリックした\r\n"
    "状態で行える\r\n"
    "キーボード操作一覧\r\n"
    "\r\n"
    "↑←→↓キー：\r\n"
    "   画像の移動\r\n"
    "\r\n"
    "PageUp/PageDown：\r\n"
    "   画像を前へ/次へ\r\n"
    "\r\n"
    "C/V:\r\n"
    "   クリップボードへの\r\n"
    "    保存/読込\r\n"
    "\r\n"
    "F9：終了\r\n"
    "F12：リスト表示させる\r\n");

void clickAt(QWidget* widget, QPoint at)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

} // namespace

class HelpPanelTest : public QObject {
    Q_OBJECT
private:
    // Declared before `window`, so it is destroyed after it.
    TestDesktop desktop;
    std::unique_ptr<Form1> window;

    void showWindow()
    {
        window = desktop.makeWindow();
        window->show();
        // QApplication::focusWidget() is null while no window of the program is active, and the
        // focus checks depend on it.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

private slots:
    void init() { showWindow(); }
    void cleanup() { window.reset(); }

    void slidesInThenOutAtEveryPosition()
    {
        window->Text1->setFocus();
        PositionRecorder recorder(window->Picture1);

        window->Help_Mess();
        QCOMPARE(recorder.tops, slideIn);
        QVERIFY(window->Picture1->isVisible());
        QCOMPARE(window->Picture1->y(), 0);
        QCOMPARE(window->Text2->text(), helpText);
        QCOMPARE(QApplication::focusWidget(), window->Pic[1]);

        // Focus is moved off Pic[1] first, to show that closing the panel leaves it where the user
        // put it.
        window->List1->setFocus();
        recorder.tops.clear();
        window->Help_Mess();
        QCOMPARE(recorder.tops, slideOut);
        QVERIFY(window->Picture1->isHidden());
        QCOMPARE(window->Picture1->y(), 0);
        QCOMPARE(QApplication::focusWidget(), window->List1);
        QVERIFY(window->Frame1->isVisible());
        QCOMPARE(window->module.KeyMode, 0);
    }

    // Presses of F1 waiting behind one toggle the panel with it, in one
    // slide at most: an even count of them all leaves it as it was.
    void waitingPressesToggleTogether_data()
    {
        QTest::addColumn<int>("presses");
        QTest::addColumn<bool>("shown");
        QTest::newRow("two") << 2 << false;
        QTest::newRow("three") << 3 << true;
        QTest::newRow("a thousand") << 1000 << false;
        QTest::newRow("a thousand and one") << 1001 << true;
    }
    void waitingPressesToggleTogether()
    {
        QFETCH(int, presses);
        QFETCH(bool, shown);
        PositionRecorder recorder(window->Picture1);
        QWidget* focus = QApplication::focusWidget();
        for (int i = 1; i < presses; ++i)
            QCoreApplication::postEvent(focus, new QKeyEvent(QEvent::ShortcutOverride, Qt::Key_F1, Qt::NoModifier));

        QTest::keyClick(focus, Qt::Key_F1);
        QCoreApplication::processEvents();
        QCOMPARE(window->Picture1->isVisible(), shown);
        // The first press slides the panel in while the others come; they
        // slide it out again when their count with it is even. The panel's
        // last place may be painted once more.
        const QList<int> slides = shown ? slideIn : slideIn + slideOut;
        QCOMPARE(recorder.tops.mid(0, slides.size()), slides);
        QVERIFY(recorder.tops.size() <= slides.size() + 1);
    }

    void textIsWrittenAfreshAtEveryShowing()
    {
        // Two calls open and close the panel, so the text is altered while hidden and the third
        // call has to replace it.
        window->Help_Mess();
        window->Help_Mess();
        window->Text2->setText(QStringLiteral("left over\r\n"));
        window->Help_Mess();
        QCOMPARE(window->Text2->text(), helpText);
        QCOMPARE(window->Text2->toPlainText(), QString(helpText).replace("\r\n", "\n"));
    }

    void clickClosesOnlyOutsideTextAndFooter_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("closes");
        QTest::newRow("text box") << "Text2" << false;
        QTest::newRow("footer label") << "Label3" << false;
        QTest::newRow("background picture") << "Picture1" << true;
    }
    void clickClosesOnlyOutsideTextAndFooter()
    {
        QFETCH(QString, target);
        QFETCH(bool, closes);
        window->Help_Mess();
        QWidget* widget = window->findChild<QWidget*>(target);
        QVERIFY(widget);
        // A scroll area gets its mouse events through its viewport, so the click has to go there.
        if (auto* text = qobject_cast<QAbstractScrollArea*>(widget))
            widget = text->viewport();
        PositionRecorder recorder(window->Picture1);

        clickAt(widget, widget == window->Picture1 ? QPoint(100, 100) : widget->rect().center());
        QCOMPARE(window->Picture1->isHidden(), closes);
        QCOMPARE(window->Picture1->y(), 0);
        if (closes)
            QCOMPARE(recorder.tops, slideOut);
    }

    // Help asked for again while the panel moves: a nested slide out, after
    // which the outer slide moves the hidden panel on and leaves it hidden.
    void askedForAgainDuringASlide_data()
    {
        QTest::addColumn<bool>("duringSlideIn");
        QTest::addColumn<bool>("byClick");
        QTest::addColumn<QList<int>>("painted");
        // Expected are 75 tops up to -301, then the 225 of a whole slide out: the nested slide
        // starts from 0, not from where the panel was.
        QTest::newRow("F1 sliding in") << true << false << steps(-449, -301, 2) + slideOut;
        QTest::newRow("click sliding in") << true << true << steps(-449, -301, 2) + slideOut;
        QTest::newRow("F1 sliding out") << false << false << steps(0, -100, -2) + slideOut;
        QTest::newRow("click sliding out") << false << true << steps(0, -100, -2) + slideOut;
    }
    void askedForAgainDuringASlide()
    {
        QFETCH(bool, duringSlideIn);
        QFETCH(bool, byClick);
        QFETCH(QList<int>, painted);
        // Opened before the recorder exists, so this slide in is not part of the recorded tops.
        if (!duringSlideIn)
            window->Help_Mess();
        PositionRecorder recorder(window->Picture1);
        recorder.triggerTop = duringSlideIn ? -301 : -100;
        Form1* form = window.get();
        recorder.action = [form, byClick] {
            // At a top of -301 only the panel's lower part is inside the window, so the click is
            // aimed 10 pixels above its bottom edge.
            if (byClick)
                clickAt(form->Picture1, QPoint(20, form->Picture1->height() - 10));
            else
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        };

        window->Text1->setFocus();
        window->Help_Mess();
        // An emptied `action` proves that the trigger position was reached.
        QVERIFY(!recorder.action);
        QCOMPARE(recorder.tops, painted);
        QVERIFY(window->Picture1->isHidden());
        QCOMPARE(window->Picture1->y(), 0);
        // A click on the panel takes the focus, which moves on when it hides.
        if (duringSlideIn)
            QCOMPARE(QApplication::focusWidget(), window->Pic[1]);
        else if (!byClick)
            QCOMPARE(QApplication::focusWidget(), window->Text1);

        // One more call must open the panel, which shows that the interrupted slides left the
        // toggle in its closed state.
        window->Help_Mess();
        QVERIFY(window->Picture1->isVisible());
        QCOMPARE(window->Picture1->y(), 0);
    }
};

QTEST_MAIN(HelpPanelTest)
#include "tst_help_panel.moc"
