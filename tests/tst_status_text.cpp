// SPDX-License-Identifier: MIT
// The gauge cells, the counter and the ticker, as pure functions of their
// inputs.
#include "interact/status_text.h"

#include <QStringList>
#include <QtTest>

namespace {

// "␣" stands for a space.
QString visible(const char16_t* text)
{
    // The marks keep blanks countable in the expected texts, above all trailing ones. Without a
    // length, fromUtf16 reads up to the terminating null.
    return QString::fromUtf16(text).replace(u'␣', u' ');
}

} // namespace

class StatusTextTest : public QObject {
    Q_OBJECT
private slots:
    void gaugeCells_data()
    {
        QTest::addColumn<int>("gauge");
        QTest::addColumn<QString>("cells");
        QTest::newRow("start") << 0 << QStringLiteral("■■■■■");
        QTest::newRow("one step") << 10 << QStringLiteral("■■■■□");
        // Each ten turns one more cell hollow from the right: 10 leaves four filled, 50 leaves
        // none.
        QTest::newRow("end") << 50 << QStringLiteral("□□□□□");
        // Between steps the gauge in steps goes to the nearest, ties to the even.
        QTest::newRow("half a step rounds down to 0") << 5 << QStringLiteral("■■■■■");
        // 15 is one and a half steps, a tie, and goes to 2. In the next row 2.5 goes to 2 as well,
        // so both show the same cells; rounding halves up would give 3 there.
        QTest::newRow("one and a half rounds up to 2") << 15 << QStringLiteral("■■■□□");
        QTest::newRow("two and a half rounds down to 2") << 25 << QStringLiteral("■■■□□");
        // 70 would be seven steps, so the number of hollow cells has to stop at five.
        QTest::newRow("beyond the end stays five cells") << 70 << QStringLiteral("□□□□□");
    }
    void gaugeCells()
    {
        QFETCH(int, gauge);
        QFETCH(QString, cells);
        QCOMPARE(status_text::gaugeCells(gauge), cells);
    }

    void counter_data()
    {
        QTest::addColumn<bool>("fromClipboard");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // The current index counts from zero and shows from one: 2 becomes 3, right-aligned in
        // four characters. By the same sum -1 shows as 0 in the next row.
        QTest::newRow("entry 3 of 8") << false << 2 << 8 << visible(u"␣␣␣3/␣␣␣8␣");
        QTest::newRow("none current") << false << -1 << 0 << visible(u"␣␣␣0/␣␣␣0␣");
        // Four characters are a minimum width: 12344 shows as 12345 with no digit lost.
        QTest::newRow("five digits widen the fields") << false << 12344 << 12345 << visible(u"12345/12345␣");
        QTest::newRow("clipboard") << true << 2 << 8 << visible(u"Clipboard␣");
    }
    void counter()
    {
        QFETCH(bool, fromClipboard);
        QFETCH(int, current);
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(status_text::counter(fromClipboard, current, count), text);
    }

    void ticker_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("text");
        const QStringList six = {"a", "b", "c", "d", "e", "f"};
        QTest::newRow("empty list") << QStringList() << -1 << visible(u"␣␣ﾌｧｲﾙが存在しません。");
        QTest::newRow("none current") << six << -1 << visible(u"␣␣ﾌｧｲﾙを選択してください。");
        // A cell is " > " and the name filled up to eleven characters, fourteen in all. Nothing
        // follows the last entry, so the list does not wrap round to "a".
        QTest::newRow("the last entry alone") << six << 5 << visible(u"␣>␣f␣␣␣␣␣␣␣␣␣␣");
        QTest::newRow("long names cut to their cells") << QStringList{"abcdefghijkl.jpg", "b"} << 0
                                                       << visible(u"␣>␣abcdefghijk␣>␣b␣␣␣␣␣␣␣␣␣␣");
        // Five cells of fourteen characters fill the seventy.
        QTest::newRow("a sixth cell is cut off") << six << 0
            << visible(u"␣>␣a␣␣␣␣␣␣␣␣␣␣␣>␣b␣␣␣␣␣␣␣␣␣␣␣>␣c␣␣␣␣␣␣␣␣␣␣␣>␣d␣␣␣␣␣␣␣␣␣␣␣>␣e␣␣␣␣␣␣␣␣␣␣");
    }
    void ticker()
    {
        QFETCH(QStringList, names);
        QFETCH(int, current);
        QFETCH(QString, text);
        // The ticker gets names by index through the callback. QStringList::at asserts its range
        // in debug builds, so asking for an index outside the list would stop the test.
        const QString ticker = status_text::ticker(int(names.size()), current,
                                                   [&names](int index) { return names.at(index); });
        QCOMPARE(ticker, text);
    }
};

QTEST_MAIN(StatusTextTest)
#include "tst_status_text.moc"
