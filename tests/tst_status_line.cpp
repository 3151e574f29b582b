// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "testutil.h"

#include <QAccessible>
#include <QDir>
#include <QSignalBlocker>
#include <QtTest>

namespace {

// "␣" stands for a space and "↵" for the line break, as in the captions'
// written form.
QString visible(const char16_t* text)
{
    return QString::fromUtf16(text).replace(u'␣', u' ').replace(QStringLiteral("↵"), QStringLiteral("\r\n"));
}

const QStringList EightNames = {"a001.jpg", "a002.jpg", "beach-long-name.jpg", "cat.gif",
                                "dog.bmp",  "eel.ico",  "fox.jpeg",            "goat.jpg"};

// The numbers are not padded, so name lengths grow with them, and row i holds the name numbered i
// + 1.
QStringList numberedNames(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names.append(QStringLiteral("n%1.jpg").arg(i));
    return names;
}

} // namespace

// The captions are compared character by character, spaces included, after the gauges or the list
// have been set directly; no picture is opened for it. Status_Show() turns that state into both
// Label2 captions, and the last test follows the same texts to a screen reader.
class StatusLineTest : public QObject {
    Q_OBJECT
private slots:
    void gaugeLine_data()
    {
        QTest::addColumn<int>("horizontal");
        QTest::addColumn<int>("vertical");
        QTest::addColumn<QString>("caption");
        // Each gauge has five blocks and loses a filled one for every 10: 0 leaves five, 20 leaves
        // three and 50 none.
        QTest::newRow("0 and 0") << 0 << 0 << visible(u"X:■■■■■␣Y:■■■■■↵矢印：移動␣PageUp&&Down：前/次画像表示");
        QTest::newRow("50 and 20") << 50 << 20 << visible(u"X:□□□□□␣Y:■■■□□↵矢印：移動␣PageUp&&Down：前/次画像表示");
        QTest::newRow("10 and 30") << 10 << 30 << visible(u"X:■■■■□␣Y:■■□□□↵矢印：移動␣PageUp&&Down：前/次画像表示");
        QTest::newRow("40 and 50") << 40 << 50 << visible(u"X:■□□□□␣Y:□□□□□↵矢印：移動␣PageUp&&Down：前/次画像表示");
    }
    void gaugeLine()
    {
        QFETCH(int, horizontal);
        QFETCH(int, vertical);
        QFETCH(QString, caption);
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        window->module.Gauge = {horizontal, vertical};
        window->module.Status_Show();
        QCOMPARE(window->Label2[0]->caption(), caption);
    }

    void statusLine_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("fromClipboard");
        QTest::addColumn<QString>("caption");

        // Row 2 counts as 3, right-aligned in four characters like the total. Up to five names
        // follow, starting with the current one, each cut or padded to 11 characters:
        // beach-long-name.jpg ends after "beach-long-", and cat.gif gets four spaces.
        QTest::newRow("entry 3 of 8") << EightNames << 2 << 0
            << visible(u"␣␣␣3/␣␣␣8␣␣>␣beach-long-␣>␣cat.gif␣␣␣␣␣>␣dog.bmp␣␣␣␣␣>␣eel.ico␣␣␣␣␣>␣fox.jpeg␣␣␣");
        // Only two names are left from here on; the missing three take no room.
        QTest::newRow("entry 7 of 8") << EightNames << 6 << 0
            << visible(u"␣␣␣7/␣␣␣8␣␣>␣fox.jpeg␣␣␣␣>␣goat.jpg␣␣␣");
        QTest::newRow("entry 8 of 8") << EightNames << 7 << 0 << visible(u"␣␣␣8/␣␣␣8␣␣>␣goat.jpg␣␣␣");
        // "Clipboard" replaces the position and total, and at nine characters it is as wide as
        // they are, so the names stay in the same columns.
        QTest::newRow("clipboard, entry 1 of 8") << EightNames << 0 << 1
            << visible(u"Clipboard␣␣>␣a001.jpg␣␣␣␣>␣a002.jpg␣␣␣␣>␣beach-long-␣>␣cat.gif␣␣␣␣␣>␣dog.bmp␣␣␣␣");
        QTest::newRow("8 entries, none current") << EightNames << -1 << 0
            << visible(u"␣␣␣0/␣␣␣8␣␣␣ﾌｧｲﾙを選択してください。");
        QTest::newRow("empty list") << QStringList() << -1 << 0 << visible(u"␣␣␣0/␣␣␣0␣␣␣ﾌｧｲﾙが存在しません。");
        // The message depends on the list alone; the clipboard changes just the front of the line.
        QTest::newRow("empty list, clipboard") << QStringList() << -1 << 1
            << visible(u"Clipboard␣␣␣ﾌｧｲﾙが存在しません。");
        QTest::newRow("clipboard, none current") << EightNames << -1 << 1
            << visible(u"Clipboard␣␣␣ﾌｧｲﾙを選択してください。");

        // The limit itself: 11 characters are neither cut nor padded.
        QTest::newRow("name of exactly 11 characters") << QStringList{"abcdefg.jpg", "b.gif"} << 0 << 0
            << visible(u"␣␣␣1/␣␣␣2␣␣>␣abcdefg.jpg␣>␣b.gif␣␣␣␣␣␣");
        // Eleven full-width characters are kept although they take twice the columns: the cut
        // counts characters, not width.
        QTest::newRow("full-width name cut by characters") << QStringList{"写真の名前がとても長いファイル.jpg"} << 0 << 0
            << visible(u"␣␣␣1/␣␣␣1␣␣>␣写真の名前がとても長い");
        QTest::newRow("more than ten entries after the current one") << numberedNames(15) << 0 << 0
            << visible(u"␣␣␣1/␣␣15␣␣>␣n1.jpg␣␣␣␣␣␣>␣n2.jpg␣␣␣␣␣␣>␣n3.jpg␣␣␣␣␣␣>␣n4.jpg␣␣␣␣␣␣>␣n5.jpg␣␣␣␣␣");
        QTest::newRow("twelve entries, none current") << numberedNames(12) << -1 << 0
            << visible(u"␣␣␣0/␣␣12␣␣␣ﾌｧｲﾙを選択してください。");
        QTest::newRow("four digits fill the field") << numberedNames(9999) << 9998 << 0
            << visible(u"9999/9999␣␣>␣n9999.jpg␣␣");
        // Four characters is a minimum width, so larger numbers push the rest of the line along
        // and lose no digits.
        QTest::newRow("five digits widen it") << numberedNames(12345) << 12344 << 0
            << visible(u"12345/12345␣␣>␣n12345.jpg␣");
        // Position and total are padded separately: 42 still gets its two spaces beside a
        // five-digit total.
        QTest::newRow("five-digit count, short position") << numberedNames(12345) << 41 << 0
            << visible(u"␣␣42/12345␣␣>␣n42.jpg␣␣␣␣␣>␣n43.jpg␣␣␣␣␣>␣n44.jpg␣␣␣␣␣>␣n45.jpg␣␣␣␣␣>␣n46.jpg␣␣␣␣");
    }
    void statusLine()
    {
        QFETCH(QStringList, names);
        QFETCH(int, current);
        QFETCH(int, fromClipboard);
        QFETCH(QString, caption);
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        {
            // Only the list's contents matter here, not what choosing an entry opens.
            const QSignalBlocker quiet(window->List1);
            // A new window already lists the current folder, so those entries have to go first.
            window->List1->clear();
            window->List1->addItems(names);
            window->List1->setListIndex(current);
        }
        window->module.FromClipboard = fromClipboard;
        // The blocked signals kept the window from following the list, so the line has to be drawn
        // by hand, after FromClipboard is set.
        window->module.Status_Show();
        QCOMPARE(window->Label2[1]->caption(), caption);
    }

    // A screen reader hears the live text of the status line, the gauge
    // line and the info panel's count, and still learns what each one is.
    void accessibleNamesFollowTheText()
    {
        Sandbox box;
        box.write("a.jpg");
        box.write("b.jpg");
        QDir::setCurrent(box.path());
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        // Asks Qt's accessibility interface, as a screen reader would, for the name unless told
        // otherwise.
        const auto heard = [](QWidget* widget, QAccessible::Text text = QAccessible::Name) {
            return QAccessible::queryAccessibleInterface(widget)->text(text);
        };
        // Read once before the change, so that the 3 further down shows an update and not just a
        // first value.
        QCOMPARE(heard(window->Frame1), QStringLiteral("ﾌｧｲﾙ：2"));

        box.write("c.jpg");
        // Set ahead of the rebuild, which redraws the gauge line as well; no Status_Show() is
        // called here.
        window->module.Gauge = {50, 20};
        window->Dir_HyoziKousin();
        QCOMPARE(heard(window->Label2[1]), QStringLiteral("   0/   3   ﾌｧｲﾙを選択してください。"));
        // Heard as displayed, not as stored: the doubled ampersand is one, and the line break is a
        // bare \n.
        QCOMPARE(heard(window->Label2[0]), QStringLiteral("X:□□□□□ Y:■■■□□\n矢印：移動 PageUp&Down：前/次画像表示"));
        QCOMPARE(heard(window->Frame1), QStringLiteral("ﾌｧｲﾙ：3"));
        // The name carries the changing text, so the fixed word for what the widget is goes into
        // the description.
        QCOMPARE(heard(window->Label2[1], QAccessible::Description), QStringLiteral("状態"));
        QCOMPARE(heard(window->Label2[0], QAccessible::Description), QStringLiteral("ゲージ"));
        QCOMPARE(heard(window->Frame1, QAccessible::Description), QStringLiteral("情報"));
    }
};

QTEST_MAIN(StatusLineTest)
#include "tst_status_line.moc"
