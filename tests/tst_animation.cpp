// SPDX-License-Identifier: MIT
// Animated pictures: their frames read one at a time at their own delays and
// for their own passes, and played on the display surface while the viewer's
// state stays as the load left it.
#include "bad_pictures.h"
#include "base/error.h"
#include "picture/picture_loader.h"
#include "platform/desktop.h"
#include "platform/frame_player.h"
#include "platform/keys.h"
#include "viewer_fixture.h"

#include <ctime>

namespace {

using picture::FrameReader;
using Gauges = std::array<qint32, 2>;

const QList<QColor> RedGreenBlue = {Qt::red, Qt::green, Qt::blue};

// "R", "G" or "B" for a colour close to one of RedGreenBlue, else "?".
QChar letterOf(QColor colour)
{
    for (const QColor& known : RedGreenBlue) {
        if (closeTo(colour, known))
            return QLatin1Char(known == Qt::red ? 'R' : known == Qt::green ? 'G' : 'B');
    }
    return u'?';
}

QChar letterOf(const QImage& image)
{
    return letterOf(image.pixelColor(image.width() / 2, image.height() / 2));
}

picture::Picture loaded(const QString& path)
{
    picture::PictureLoader loader;
    return loader.load(path, [](QSize own) { return own; });
}

// Where the image descriptor of the first or the last frame of an
// animatedGif begins: after that frame's control block.
qsizetype descriptorOf(const QByteArray& gif, bool first)
{
    const QByteArray controlBlock("\x21\xf9\x04");
    return (first ? gif.indexOf(controlBlock) : gif.lastIndexOf(controlBlock)) + 8;
}

// The GIF with the frame whose descriptor is at `descriptor` claiming `side`
// squared, whatever its data holds.
QByteArray claimingSide(QByteArray gif, qsizetype descriptor, int side)
{
    for (const qsizetype at : {descriptor + 5, descriptor + 7}) {
        gif[at] = char(side & 0xff);
        gif[at + 1] = char(side >> 8);
    }
    return gif;
}

// Rows of red, green and blue frames of `size` whose third fails: it can't be
// decoded (its LZW code size, after its descriptor, is past the twelve bits
// GIF allows), or it claims more than the pixel budget.
void addBrokenThirdFrames(QSize size)
{
    QTest::addColumn<QByteArray>("gif");
    const QByteArray gif = animatedGif(size, RedGreenBlue, 10);
    QByteArray broken = gif;
    broken[descriptorOf(gif, false) + 10] = 15;
    QTest::newRow("can't be decoded") << broken;
    QTest::newRow("claims 30000 squared") << claimingSide(gif, descriptorOf(gif, false), 30000);
    // The first frame with a table of four colours of its own, the same as
    // the GIF's, to be passed over on the way to the third.
    QByteArray ownTable = gif;
    const qsizetype first = descriptorOf(gif, true);
    ownTable[first + 9] = char(0x81);
    ownTable.insert(first + 10, gif.mid(13, 12));
    QTest::newRow("claims 30000 squared after a frame's own colours")
        << claimingSide(ownTable, descriptorOf(ownTable, false), 30000);
}

// The letters of the frames the display surface shows while events run, a
// letter for each change, until there are `count` or five seconds have gone.
QString framesShown(const Form1& window, qsizetype count)
{
    QString shown(1, letterOf(shownImage(*window.Pic[1])));
    (void)QTest::qWaitFor(
        [&] {
            const QChar now = letterOf(shownImage(*window.Pic[1]));
            if (now != shown.back())
                shown.append(now);
            return shown.size() >= count;
        },
        5000);
    return shown;
}

// What the frames of an animation must leave alone.
struct ViewerState {
    Gauges gauges;
    QRect place;
    QString caption, status, gaugeLine;
    bool operator==(const ViewerState&) const = default;

    static ViewerState of(const Form1& window)
    {
        return {window.module.Gauge, window.Pic[1]->placed(), window.caption(), window.Label2[1]->caption(),
                window.Label2[0]->caption()};
    }
};

} // namespace

class AnimationTest : public QObject {
    Q_OBJECT
private slots:
    void framesFollowInTurnForTheirPasses_data();
    void framesFollowInTurnForTheirPasses();
    void framesShowForTheirOwnDelays_data();
    void framesShowForTheirOwnDelays();
    void stillPicturesHaveNoFurtherFrames_data();
    void stillPicturesHaveNoFurtherFrames();
    void aFrameThatFailsEndsThePasses_data() { addBrokenThirdFrames({8, 8}); }
    void aFrameThatFailsEndsThePasses();
    void aFirstFrameOverTheBudgetIsRefused();

    void framesPlayInEveryFitWhileTheStateStays_data();
    void framesPlayInEveryFitWhileTheStateStays();
    void anotherLoadStopsTheAnimation_data();
    void anotherLoadStopsTheAnimation();
    void copyTakesTheFrameOnShow();
    void aBrokenFrameLeavesTheLastGoodOneOnShow_data() { addBrokenThirdFrames({64, 48}); }
    void aBrokenFrameLeavesTheLastGoodOneOnShow();
    void heavyFramesPlaySlowerOnAQuarterOfACore();
};

void AnimationTest::framesFollowInTurnForTheirPasses_data()
{
    QTest::addColumn<std::optional<int>>("loops");
    QTest::addColumn<QString>("following");
    QTest::addColumn<bool>("ends");
    QTest::newRow("for ever") << std::optional<int>(0) << QStringLiteral("GBRGBRG") << false;
    QTest::newRow("one more pass") << std::optional<int>(1) << QStringLiteral("GBRGB") << true;
    QTest::newRow("no loop count: once") << std::optional<int>() << QStringLiteral("GB") << true;
}

void AnimationTest::framesFollowInTurnForTheirPasses()
{
    QFETCH(std::optional<int>, loops);
    QFETCH(QString, following);
    QFETCH(bool, ends);
    Sandbox sandbox;
    const picture::Picture first = loaded(sandbox.write(QStringLiteral("a.gif"), animatedGif({8, 8}, RedGreenBlue, 5, loops)));
    QVERIFY(first.isAnimated());
    QCOMPARE(letterOf(first.image()), u'R');

    FrameReader frames(first);
    QString read;
    for (qsizetype i = 0; i < following.size(); ++i) {
        const std::optional<FrameReader::Frame> frame = frames.next();
        QVERIFY(frame);
        QCOMPARE(frame->picture.size(), QSize(8, 8));
        read.append(letterOf(frame->picture.image()));
    }
    QCOMPARE(read, following);
    for (int after = 0; after < 2; ++after)
        QCOMPARE(!frames.next().has_value(), ends);
}

// Delays of 10 ms or less show 100 ms, as in web browsers.
void AnimationTest::framesShowForTheirOwnDelays_data()
{
    QTest::addColumn<int>("hundredths");
    QTest::addColumn<int>("milliseconds");
    QTest::newRow("none") << 0 << 100;
    QTest::newRow("10 ms") << 1 << 100;
    QTest::newRow("20 ms") << 2 << 20;
    QTest::newRow("half a second") << 50 << 500;
}

void AnimationTest::framesShowForTheirOwnDelays()
{
    QFETCH(int, hundredths);
    QFETCH(int, milliseconds);
    Sandbox sandbox;
    FrameReader frames(loaded(sandbox.write(QStringLiteral("a.gif"), animatedGif({4, 4}, RedGreenBlue, hundredths))));
    QCOMPARE(frames.firstDelay(), milliseconds);
    QCOMPARE(frames.next()->delay, milliseconds);
}

void AnimationTest::stillPicturesHaveNoFurtherFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("GIF of one frame") << animatedGif({8, 8}, {Qt::red}, 5);
    QTest::newRow("PNG") << bad_pictures::encoded(blockPicture({8, 8}), "png");
}

void AnimationTest::stillPicturesHaveNoFurtherFrames()
{
    QFETCH(QByteArray, bytes);
    Sandbox sandbox;
    const picture::Picture picture = loaded(sandbox.write(QStringLiteral("a.gif"), bytes));
    QVERIFY(!picture.isNull());
    QVERIFY(!picture.isAnimated());
}

void AnimationTest::aFrameThatFailsEndsThePasses()
{
    QFETCH(QByteArray, gif);
    Sandbox sandbox;
    FrameReader frames(loaded(sandbox.write(QStringLiteral("a.gif"), gif)));
    QCOMPARE(letterOf(frames.next()->picture.image()), u'G');
    try {
        frames.next();
        QFAIL("the third frame decoded");
    } catch (const platform::Error& failure) {
        QVERIFY2(failure.message().startsWith(u"frame 3: "), qPrintable(failure.message()));
    }
}

// Its decode would cost what it claims, however small the screen.
void AnimationTest::aFirstFrameOverTheBudgetIsRefused()
{
    Sandbox sandbox;
    const QByteArray gif = animatedGif({8, 8}, RedGreenBlue, 10);
    const QString path = sandbox.write(QStringLiteral("a.gif"), claimingSide(gif, descriptorOf(gif, true), 30000));
    QVERIFY_THROWS_EXCEPTION(platform::Error, loaded(path));
}

// Larger than the window at its own size, so that it can be panned there.
void AnimationTest::framesPlayInEveryFitWhileTheStateStays_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Gauges>("gauges");
    QTest::newRow("fit to width") << 0 << Gauges{0, 0};
    QTest::newRow("fit to height") << 1 << Gauges{0, 0};
    QTest::newRow("natural size") << 2 << Gauges{0, 0};
    QTest::newRow("natural size, panned") << 2 << Gauges{50, 30};
}

void AnimationTest::framesPlayInEveryFitWhileTheStateStays()
{
    QFETCH(int, mode);
    QFETCH(Gauges, gauges);
    Sandbox sandbox;
    sandbox.write(QStringLiteral("a.gif"), animatedGif({800, 600}, RedGreenBlue, 10));
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.gif")});
    press(window->SizeAwase[mode]);
    window->List1->setListIndex(0);
    window->module.Gauge = gauges;
    window->module.View_Scroll();
    window->module.Status_Show();
    const ViewerState before = ViewerState::of(*window);

    QCOMPARE(framesShown(*window, 4), QStringLiteral("RGBR"));
    QVERIFY(ViewerState::of(*window) == before);
    QCOMPARE(window->Pic[1]->size(), window->Pic[1]->placed().size());
}

void AnimationTest::anotherLoadStopsTheAnimation_data()
{
    QTest::addColumn<QString>("next");
    QTest::addColumn<int>("key");
    QTest::newRow("next file") << QStringLiteral("still.png") << int(platform::vk::Next);
    QTest::newRow("next file fails to load") << QStringLiteral("text.gif") << int(platform::vk::Next);
    QTest::newRow("the clipboard's picture") << QStringLiteral("still.png") << int('V');
}

void AnimationTest::anotherLoadStopsTheAnimation()
{
    QFETCH(QString, next);
    QFETCH(int, key);
    Sandbox sandbox;
    sandbox.write(QStringLiteral("a.gif"), animatedGif({64, 48}, RedGreenBlue, 10));
    sandbox.picture(QStringLiteral("still.png"), {64, 48});
    sandbox.write(QStringLiteral("text.gif"), "no picture here\n");
    platform::setClipboardPicture(blockPicture({32, 32}));
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.gif"), next});
    window->List1->setListIndex(0);
    QCOMPARE(framesShown(*window, 2), QStringLiteral("RG"));
    window->module.KeyMode = -1;

    window->Form_KeyDown(key, 0);

    QVERIFY(!window->module.frames().isPlaying());
    const quint64 drawing = window->Pic[1]->drawingKey();
    QTest::qWait(400);
    QCOMPARE(window->Pic[1]->drawingKey(), drawing);
}

void AnimationTest::copyTakesTheFrameOnShow()
{
    Sandbox sandbox;
    sandbox.write(QStringLiteral("a.gif"), animatedGif({64, 48}, RedGreenBlue, 10));
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.gif")});
    window->List1->setListIndex(0);
    QCOMPARE(framesShown(*window, 3), QStringLiteral("RGB"));
    window->module.KeyMode = -1;

    window->Form_KeyDown('C', 0);

    const QImage copied = platform::clipboardPicture();
    QCOMPARE(copied.size(), QSize(64, 48));
    QCOMPARE(letterOf(copied), u'B');
}

void AnimationTest::aBrokenFrameLeavesTheLastGoodOneOnShow()
{
    QFETCH(QByteArray, gif);
    Sandbox sandbox;
    const QString path = sandbox.write(QStringLiteral("a.gif"), gif);
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.gif")});
    window->List1->setListIndex(0);
    window->module.Status_Show();
    const ViewerState before = ViewerState::of(*window);

    ReportedFailures failures;
    QTRY_VERIFY(!window->module.frames().isPlaying());

    QCOMPARE(letterOf(shownImage(*window->Pic[1])), u'G');
    QCOMPARE(letterOf(window->Pic[0]->picture()), u'G');
    QVERIFY(ViewerState::of(*window) == before);
    const QStringList reported = failures.lines();
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported[0].startsWith(QStringLiteral("rukanta: cannot show %1: frame 3: ").arg(path)),
             qPrintable(reported[0]));
}

// Frames that take long to decode and to draw, at the shortest delay: the
// animation goes on, slower, and keeps a quarter of a core busy at most.
void AnimationTest::heavyFramesPlaySlowerOnAQuarterOfACore()
{
    Sandbox sandbox;
    sandbox.write(QStringLiteral("a.gif"), animatedGif({2000, 2000}, RedGreenBlue, 0));
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.gif")});
    window->List1->setListIndex(0);
    const quint64 drawing = window->Pic[1]->drawingKey();

    const auto cpuMs = [] {
        timespec used{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
        return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
    };
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = cpuMs();
    QTest::qWait(3000);
    const double share = (cpuMs() - cpuBefore) / double(clock.elapsed());

    QVERIFY2(window->Pic[1]->drawingKey() >= drawing + 2, "the animation stopped");
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' checks of every frame's work come on top of it.
    constexpr double mostShare = 0.4;
#else
    constexpr double mostShare = 0.3;
#endif
    QVERIFY2(share <= mostShare, qPrintable(QStringLiteral("%1 % of a core").arg(share * 100, 0, 'f', 0)));
}

QTEST_MAIN(AnimationTest)
#include "tst_animation.moc"
