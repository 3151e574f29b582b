// SPDX-License-Identifier: MIT
// Placing the display surface by the gauges, stepping to neighbouring files
// at the gauge ends and with the page keys, and refitting on a resize.
#include "viewer_fixture.h"

#include <QFile>

namespace {

using Gauges = std::array<qint32, 2>;

// Each entry a different size, so the source surface tells which one is open.
QSize entrySize(int index)
{
    // Index 0 is 700 x 600 and index 2 is 900 x 800. The index must be that of a real entry: -1
    // would give a size that no file has.
    return QSize(700 + 100 * index, 600 + 100 * index);
}

// Writes the pictures into the sandbox and returns their names in the same order, so that list
// index i goes with entrySize(i). A count of 0 gives an empty list.
QStringList entries(const Sandbox& sandbox, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names.append(QStringLiteral("p%1.png").arg(i));
        sandbox.picture(names.last(), entrySize(i));
    }
    return names;
}

} // namespace

// Each test drives a shown window over its own sandbox: it sets the module's gauges or pending
// steps directly, calls View_Scroll() and reads the surface, the list or the gauges back. In a
// gauge pair the first is horizontal and the second vertical.
class ViewScrollTest : public QObject {
    Q_OBJECT
private slots:
    void placesTheSurfaceInFifthsOfTheOverhang_data();
    void placesTheSurfaceInFifthsOfTheOverhang();
    void surfaceThatFitsSitsAtTheStart_data();
    void surfaceThatFitsSitsAtTheStart();
    void stepsAtTheGaugeEndsAndWithThePageKeys_data();
    void stepsAtTheGaugeEndsAndWithThePageKeys();
    void withoutStepPolicyTheGaugesClamp();
    void resizeRefitsReplacesAndRewritesTheGaugeLine();
};

void ViewScrollTest::placesTheSurfaceInFifthsOfTheOverhang_data()
{
    QTest::addColumn<int>("gauge");
    for (int gauge = 0; gauge <= 50; gauge += 10)
        QTest::addRow("gauge %d", gauge) << gauge;
}

// 1000 × 800 at its own size in a 637 × 499 client: 363 pixels too wide and
// 356 too high for the 444 below the toolbar.
void ViewScrollTest::placesTheSurfaceInFifthsOfTheOverhang()
{
    QFETCH(int, gauge);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("big.png"), {1000, 800});
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("big.png")});
    press(window->SizeAwase[2]);
    window->List1->setListIndex(0);
    // With the file gone, scrolling cannot succeed by reading the picture again. The two keys
    // taken next must stay the same, which shows that the surface was moved and not redrawn or
    // reloaded.
    QFile::remove(sandbox.file(QStringLiteral("big.png")));
    const quint64 shown = window->Pic[1]->drawingKey();
    const qint64 source = window->Pic[0]->picture().cacheKey();

    // The gauges run against each other and are equal in no row, so a mix-up of the axes shows.
    window->module.Gauge = {gauge, 50 - gauge};
    window->module.View_Scroll();

    // For gauge 10 the other is 40: x is -0.2 * 363 = -72.6, rounded to -73, and y is 55 - 0.8 *
    // 356 = -229.8, rounded to -230. The 55 is the toolbar's height.
    QCOMPARE(window->Pic[1]->pos(), QPoint(qRound(-gauge / 50.0 * 363), qRound(55 - (50 - gauge) / 50.0 * 356)));
    QCOMPARE(window->Pic[1]->size(), QSize(1000, 800));
    QCOMPARE(window->Pic[1]->drawingKey(), shown);
    QCOMPARE(window->Pic[0]->picture().cacheKey(), source);
}

void ViewScrollTest::surfaceThatFitsSitsAtTheStart_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QPoint>("place");
    // No overhang across, so x stays 0 even at gauge 50, while 900 - 444 = 456 pixels are scrolled
    // off the top. The next row is the same case with the axes exchanged.
    QTest::newRow("exactly the client's width") << QSize(637, 900) << QPoint(0, 55 - 456);
    QTest::newRow("exactly the room's height") << QSize(900, 444) << QPoint(637 - 900, 55);
    QTest::newRow("smaller both ways") << QSize(200, 100) << QPoint(0, 55);
}

void ViewScrollTest::surfaceThatFitsSitsAtTheStart()
{
    QFETCH(QSize, picture);
    QFETCH(QPoint, place);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a.png"), picture);
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.png")});
    press(window->SizeAwase[2]);
    window->List1->setListIndex(0);

    // Both gauges at their end give the largest shift, so a surface that fits would visibly leave
    // its place if it were moved at all.
    window->module.Gauge = {50, 50};
    window->module.View_Scroll();

    QCOMPARE(window->Pic[1]->pos(), place);
}

void ViewScrollTest::stepsAtTheGaugeEndsAndWithThePageKeys_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<Gauges>("gauges");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("opened");
    QTest::addColumn<Gauges>("after");
    // Requests: "down"/"up"/"right" push a gauge, "next"/"previous" are the
    // page keys.
    QTest::newRow("sixth press down opens the next") << 3 << 1 << Gauges{20, 0} << "down" << 6 << 2 << Gauges{20, 0};
    QTest::newRow("fifth press down only reaches the end") << 3 << 1 << Gauges{20, 0} << "down" << 5 << 1 << Gauges{20, 50};
    QTest::newRow("right past the end opens the next") << 3 << 0 << Gauges{50, 30} << "right" << 1 << 1 << Gauges{0, 30};
    // Going back arrives at the end of the previous entry, 50, so that reading continues upwards
    // from there.
    QTest::newRow("up past the start opens the previous at its end") << 3 << 1 << Gauges{20, 0} << "up" << 1 << 0 << Gauges{20, 50};
    QTest::newRow("first entry: up stays at the start") << 3 << 0 << Gauges{0, 0} << "up" << 1 << 0 << Gauges{0, 0};
    QTest::newRow("last entry: down stays at the end") << 3 << 2 << Gauges{0, 50} << "down" << 1 << 2 << Gauges{0, 50};
    QTest::newRow("empty list: down stays at the end") << 0 << -1 << Gauges{0, 50} << "down" << 1 << -1 << Gauges{0, 50};
    // The step forward from -1 lands on entry 0, while up from -1 has nowhere to go and leaves the
    // list alone.
    QTest::newRow("nothing chosen: down past the end opens the first") << 3 << -1 << Gauges{0, 50} << "down" << 1 << 0 << Gauges{0, 0};
    QTest::newRow("nothing chosen: up only clamps") << 3 << -1 << Gauges{0, 0} << "up" << 1 << -1 << Gauges{0, 0};
    QTest::newRow("page key, nothing chosen: next opens the first") << 3 << -1 << Gauges{0, 0} << "next" << 1 << 0 << Gauges{0, 0};
    QTest::newRow("page key, nothing chosen: previous opens the first") << 3 << -1 << Gauges{0, 0} << "previous" << 1 << 0 << Gauges{0, 0};
    // The page key opens nothing new here, but it still counts as a step and clears FromClipboard.
    QTest::newRow("page key past the last stays on it") << 3 << 2 << Gauges{0, 0} << "next" << 1 << 2 << Gauges{0, 0};
    QTest::newRow("page key, empty list") << 0 << -1 << Gauges{0, 0} << "next" << 1 << -1 << Gauges{0, 0};
}

void ViewScrollTest::stepsAtTheGaugeEndsAndWithThePageKeys()
{
    QFETCH(int, count);
    QFETCH(int, chosen);
    QFETCH(Gauges, gauges);
    QFETCH(QString, request);
    QFETCH(int, presses);
    QFETCH(int, opened);
    QFETCH(Gauges, after);
    Sandbox sandbox;
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), entries(sandbox, count));
    press(window->SizeAwase[2]);
    // Stepping at the gauge ends is expected with Check1[1] pressed; the test that expects
    // clamping presses Check1[2].
    press(window->Check1[1]);
    window->List1->setListIndex(chosen);
    // Taken before the presses: where no entry is chosen at the end, the source surface must still
    // have this size.
    const QSize shownBefore = window->Pic[0]->picture().size();
    Module1& module = window->module;
    module.Gauge = gauges;
    // Set after the entry is chosen, so that a 0 at the end can only come from the presses below.
    module.FromClipboard = 1;

    for (int i = 0; i < presses; ++i) {
        // The request is set again for each press, because View_Scroll() uses it up; the last two
        // checks hold it to that.
        if (request == u"down" || request == u"up")
            module.ScrollDir[1] = request == u"down" ? 1 : -1;
        else if (request == u"right")
            module.ScrollDir[0] = 1;
        else
            module.FileStep = request == u"next" ? 1 : -1;
        module.View_Scroll();
    }

    QCOMPARE(window->List1->listIndex(), opened);
    QCOMPARE(module.Gauge, after);
    QCOMPARE(window->Pic[0]->picture().size(), opened >= 0 ? entrySize(opened) : shownBefore);
    // A page key counts as a step even when the entry stays the same. A gauge push counts only if
    // it changed the entry, so "first entry: up" leaves FromClipboard at 1.
    const bool stepped = request == u"next" || request == u"previous" || opened != chosen;
    QCOMPARE(module.FromClipboard, stepped ? 0 : 1);
    QCOMPARE(module.ScrollDir, (Gauges{0, 0}));
    QCOMPARE(module.FileStep, 0);
}

void ViewScrollTest::withoutStepPolicyTheGaugesClamp()
{
    Sandbox sandbox;
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), entries(sandbox, 3));
    press(window->Check1[2]);
    window->List1->setListIndex(1);
    Module1& module = window->module;
    // Both gauges stand at an end and are pushed outwards. Entry 1 of three has a neighbour on
    // either side, so a step would be possible and would show in the list index.
    module.Gauge = {50, 0};
    module.ScrollDir = {1, -1};
    module.View_Scroll();
    QCOMPARE(module.Gauge, (Gauges{50, 0}));
    QCOMPARE(window->List1->listIndex(), 1);
}

void ViewScrollTest::resizeRefitsReplacesAndRewritesTheGaugeLine()
{
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a.png"), {400, 1000});
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.png")});
    window->List1->setListIndex(0);
    // Moves away from the start and keeps the resulting line, so the reset after the resize can be
    // seen in the gauges and in the caption.
    window->module.Gauge = {30, 40};
    window->module.View_Scroll();
    window->module.Status_Show();
    const QString panned = window->Label2[0]->caption();

    // Nothing else is called before the checks, so the resize itself has to refit, place the
    // surface and rewrite the line.
    window->resize(800, 600);

    QCOMPARE(window->scaleWidth(), 800);
    // Fitted to the new width: 400 x 1000 doubled is 800 x 2000, which still overhangs in height.
    QCOMPARE(window->Pic[1]->size(), QSize(800, 2000));
    QCOMPARE(window->module.Gauge, (Gauges{0, 0}));
    QCOMPARE(window->Pic[1]->pos(), QPoint(0, 55));
    QVERIFY(window->Label2[0]->caption() != panned);
    const QString shown = window->Label2[0]->caption();
    // Writing the line once more must change nothing, which shows that the resize left it up to
    // date and not merely different.
    window->module.Status_Show();
    QCOMPARE(window->Label2[0]->caption(), shown);
}

QTEST_MAIN(ViewScrollTest)
#include "tst_view_scroll.moc"
