// SPDX-License-Identifier: MIT
// The pan gauges and the fitted size, as pure functions of their inputs.
#include "view/fitting.h"
#include "view/gauges.h"

#include <QtTest>

// Runs the pan and fit arithmetic through tables of rows, with no window and no picture file. For
// each test Qt Test first calls the function of the same name ending in _data, then runs the test
// once per row, and QFETCH reads the columns back by name and type. The rows share no state, so
// they can be added in any order. FitMode is declared a meta-type, at global scope as the macro
// requires, so that a table can hold it.
Q_DECLARE_METATYPE(fitting::FitMode)

class GaugesTest : public QObject {
    Q_OBJECT
private slots:
    void pushMovesStopsOrSteps_data()
    {
        QTest::addColumn<int>("gauge");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("canStepBack");
        QTest::addColumn<bool>("canStepOn");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("fileStep");
        // The gauge runs from 0 to 50 and one push moves it by 10, so 20 becomes 30 or 10.
        QTest::newRow("one step on") << 20 << +1 << true << true << 30 << 0;
        QTest::newRow("one step back") << 20 << -1 << true << true << 10 << 0;
        QTest::newRow("up to the end") << 40 << +1 << true << true << 50 << 0;
        // Direction 0 is no push: even at an end, with both neighbours there to step to, the gauge
        // stays and no file step is asked for.
        QTest::newRow("no push at the end") << 50 << 0 << true << true << 50 << 0;
        QTest::newRow("no push at the start") << 0 << 0 << true << true << 0 << 0;
        // In the four rows past an end the two flags differ, so a push that looked at the wrong
        // one would fail. A step on starts the next file at gauge 0; a step back enters the
        // previous one at 50, its far end.
        QTest::newRow("past the end stops") << 50 << +1 << true << false << 50 << 0;
        QTest::newRow("past the end steps on") << 50 << +1 << false << true << 0 << +1;
        QTest::newRow("past the start stops") << 0 << -1 << false << true << 0 << 0;
        QTest::newRow("past the start steps back") << 0 << -1 << true << false << 50 << -1;
    }
    void pushMovesStopsOrSteps()
    {
        QFETCH(int, gauge);
        QFETCH(int, direction);
        QFETCH(bool, canStepBack);
        QFETCH(bool, canStepOn);
        QFETCH(int, after);
        QFETCH(int, fileStep);
        const gauges::Push push = gauges::pushed(gauge, direction, canStepBack, canStepOn);
        QCOMPARE(push.gauge, after);
        QCOMPARE(push.fileStep, fileStep);
    }

    void placementInFifthsOfTheOverhang_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("room");
        QTest::addColumn<double>("extent");
        QTest::addColumn<int>("gauge");
        QTest::addColumn<double>("offset");
        // What fits stays at its start whatever the gauge says, hence gauge 50 here.
        QTest::newRow("fits") << 55.0 << 444.0 << 300.0 << 50 << 55.0;
        QTest::newRow("exactly fits") << 55.0 << 444.0 << 444.0 << 50 << 55.0;
        QTest::newRow("gauge 0 at the start") << 55.0 << 444.0 << 800.0 << 0 << 55.0;
        // The overhang is 1000 - 637 = 363, and each 10 of the gauge shifts by a fifth of it,
        // 72.6. At gauge 50 all of it is used: 55 - (800 - 444) = -301.
        QTest::newRow("gauge 10, a fifth") << 0.0 << 637.0 << 1000.0 << 10 << -72.6;
        QTest::newRow("gauge 30, three fifths") << 0.0 << 637.0 << 1000.0 << 30 << -217.8;
        QTest::newRow("gauge 50, far edge at the end") << 55.0 << 444.0 << 800.0 << 50 << -301.0;
    }
    void placementInFifthsOfTheOverhang()
    {
        QFETCH(double, start);
        QFETCH(double, room);
        QFETCH(double, extent);
        QFETCH(int, gauge);
        QFETCH(double, offset);
        QCOMPARE(gauges::placement(start, room, extent, gauge), offset);
    }

    void fittedSize_data()
    {
        using fitting::FitMode;
        QTest::addColumn<QSizeF>("source");
        QTest::addColumn<QSizeF>("client");
        QTest::addColumn<FitMode>("mode");
        // In single precision, as the surface is given them.
        QTest::addColumn<QSizeF>("fitted");
        QTest::newRow("width, reduced") << QSizeF(1000, 800) << QSizeF(637, 499) << FitMode::Width << QSizeF(637, 509.6000061035156);
        QTest::newRow("width, enlarged") << QSizeF(200, 100) << QSizeF(637, 499) << FitMode::Width << QSizeF(637, 318.5);
        // The toolbar takes 55 of the client's 499, leaving 444; 444 / 800 = 0.555, which makes
        // the width 555. With a client only 40 high no room is left, and the size is empty, not
        // negative.
        QTest::newRow("height, below the toolbar") << QSizeF(1000, 800) << QSizeF(637, 499) << FitMode::Height << QSizeF(555, 444);
        QTest::newRow("height, client lower than the toolbar") << QSizeF(1000, 800) << QSizeF(637, 40) << FitMode::Height << QSizeF(0, 0);
        QTest::newRow("natural") << QSizeF(1000, 800) << QSizeF(637, 499) << FitMode::Natural << QSizeF(1000, 800);
        // A width of zero would otherwise be a divisor; the result is an empty size.
        QTest::newRow("no pixels") << QSizeF(0, 800) << QSizeF(637, 499) << FitMode::Width << QSizeF(0, 0);
        // One single-precision factor: 637/600 held as a float falls just
        // short of the 637 by 3185 that a double would give.
        QTest::newRow("single-precision factor") << QSizeF(600, 3000) << QSizeF(637, 499) << FitMode::Width
                                                 << QSizeF(636.9999389648438, 3184.999755859375);
    }
    void fittedSize()
    {
        QFETCH(QSizeF, source);
        QFETCH(QSizeF, client);
        QFETCH(fitting::FitMode, mode);
        QFETCH(QSizeF, fitted);
        const QSizeF size = fitting::fittedSize(source, client, mode);
        // QCOMPARE allows doubles a relative difference of about one in 10^12, far finer than
        // single precision, so the expected values must be the widened floats and not 509.6.
        QCOMPARE(size.width(), fitted.width());
        QCOMPARE(size.height(), fitted.height());
    }

    void wholePixelsRoundToTheNearest_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("below a half") << QSizeF(509.4, 0.4) << QSize(509, 0);
        QTest::newRow("a half rounds up") << QSizeF(318.5, 0.5) << QSize(319, 1);
        QTest::newRow("whole") << QSizeF(637, 444) << QSize(637, 444);
    }
    void wholePixelsRoundToTheNearest()
    {
        QFETCH(QSizeF, size);
        QFETCH(QSize, pixels);
        QCOMPARE(fitting::wholePixels(size), pixels);
    }
};

QTEST_MAIN(GaugesTest)
#include "tst_gauges.moc"
