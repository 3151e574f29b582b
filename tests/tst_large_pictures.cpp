// SPDX-License-Identifier: MIT
// Pictures of today's cameras, panoramas and scans, made here by vips: each
// format at 100 and 300 megapixels and 1.18 gigapixels where it allows (and
// where its file is made in a few seconds), chosen fitted to the width and to
// the height, shows what vipsthumbnail makes of the same file at the same
// size, within the memory budget, the window answering while it decodes; and
// stepping through a folder of them, the read-ahead on, keeps the same peak,
// as does stepping at their own size through photographs within the pixel
// budget, each decoded whole.
// RUKANTA_LARGE_PICTURE_SCALE divides every side: the sanitized run takes
// pictures sixteen times smaller.
#include "testutil.h"
#include "view/fitting.h"
#include "viewer_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

// The whole viewer, pictures and all, stays within this at any moment.
constexpr qint64 PeakLimitMb = 300;
// The mean difference of a channel from vipsthumbnail's picture, on a scale
// of 255: the two scale by different filters.
constexpr double MostDifference = 3;

const QString First = QStringLiteral("first.png");

int scale()
{
    return std::max(1, qEnvironmentVariableIntValue("RUKANTA_LARGE_PICTURE_SCALE"));
}

// The side of the tile the pictures repeat: a whole number of 8 x 8 blocks,
// so that a JPEG reduced by an eighth has no part pixel at its edges, which
// vipsthumbnail and the viewer weigh differently.
int tileSide()
{
    return 1000 / scale() / 8 * 8;
}

// Gradients under fine noise, as a photograph compresses and decodes, that
// meet their own edges where the tile is repeated: seams would be edges at
// which two filters differ.
QImage photographTile(QSize size)
{
    QImage tile(size, QImage::Format_RGB32);
    QRandomGenerator random(1729);
    const auto ramp = [](int at, int length) { return 255 - std::abs(510 * at / length - 255); };
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random.bounded(24)) - 12;
            line[x] = qRgb(std::clamp(ramp(x, size.width()) + noise, 0, 255),
                           std::clamp(ramp(y, size.height()) + noise, 0, 255),
                           std::clamp(64 + ramp(x, size.width()) / 4 + ramp(y, size.height()) / 4 + noise, 0, 255));
        }
    }
    return tile;
}

// A picture the tile replicated `across` × `down` times, written by vips as
// `name` (its saver's options in brackets after it).
struct Made {
    const char* name;
    int across;
    int down;
};

const Made pictures[] = {
    {"jpeg 100 MP.jpg", 12, 8},
    {"jpeg 300 MP.jpg", 21, 14},
    {"jpeg 1.18 GP.jpg", 42, 28},
    // A restart marker at the start of each row of MCUs of 16 x 16.
    {"jpeg 300 MP, restart markers.jpg[restart-interval=1313]", 21, 14},
    {"png 100 MP.png[compression=1]", 12, 8},
    {"png 300 MP.png[compression=1]", 21, 14},
    {"tiff 100 MP, LZW strips.tif[compression=lzw]", 12, 8},
    {"tiff 300 MP, pyramid of JPEG tiles.tif[tile,pyramid,compression=jpeg]", 21, 14},
    {"tiff 1.18 GP, pyramid of JPEG tiles.tif[tile,pyramid,compression=jpeg]", 42, 28},
    // WebP has 16383 a side at most.
    {"webp 100 MP.webp[effort=0]", 12, 8},
};

// Folders of photographs decoded whole at their own size: the largest within
// the pixel budget, and today's usual camera's, as many as the read-ahead
// reads at most.
struct Folder {
    const char* name;
    int across;
    int down;
    int files;
};

const Folder ownSizeFolders[] = {
    {"66 MP", 11, 6, 3},
    {"24 MP", 6, 4, 8},
};

QString fileName(const char* made)
{
    return QString::fromLatin1(made).section(u'[', 0, 0);
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

struct Chosen {
    qint64 milliseconds;
    qint64 longestGapMs;
    qint64 peakMb;
};

// Chooses the second entry, the first shown before it, as the pointer does;
// a timer meanwhile tells how long the window went unanswered.
Chosen chooseSecond(Form1& window)
{
    window.List1->setListIndex(0);
    restartPeakResident();
    QElapsedTimer clock;
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    ticks.start(5);
    clock.start();
    window.List1->setListIndex(1);
    const qint64 milliseconds = clock.elapsed();
    ticks.stop();
    return {milliseconds, std::max(longestGap, milliseconds - lastTick), statusBytes("VmHWM") >> 20};
}

} // namespace

class LargePicturesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shownFittedAsVipsShowsThem_data();
    void shownFittedAsVipsShowsThem();
    void steppingThroughThemStaysWithinThePeak_data();
    void steppingThroughThemStaysWithinThePeak();

private:
    QString fixture(const QString& name) const { return fixtures_.filePath(name); }

    QTemporaryDir fixtures_;
};

void LargePicturesTest::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("vips")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail")).isEmpty())
        QSKIP("vips and vipsthumbnail (libvips-tools) make and measure these pictures");
    QVERIFY(fixtures_.isValid());
    QVERIFY(photographTile(QSize(tileSide(), tileSide())).save(fixture(QStringLiteral("tile.png"))));
    QVERIFY(blockPicture({40, 30}).save(fixture(First)));
    for (const Made& made : pictures) {
        const QStringList arguments{QStringLiteral("replicate"), fixture(QStringLiteral("tile.png")),
                                    fixture(QString::fromLatin1(made.name)), QString::number(made.across),
                                    QString::number(made.down)};
        QVERIFY2(run(QStringLiteral("vips"), arguments), made.name);
    }
    for (const Folder& folder : ownSizeFolders) {
        QVERIFY(QDir(fixtures_.path()).mkdir(QString::fromLatin1(folder.name)));
        QVERIFY(QFile::copy(fixture(First), fixture(QStringLiteral("%1/%2").arg(folder.name, First))));
        for (int i = 0; i < folder.files; ++i) {
            QVERIFY2(run(QStringLiteral("vips"),
                         {QStringLiteral("replicate"), fixture(QStringLiteral("tile.png")),
                          fixture(QStringLiteral("%1/%2.jpg").arg(folder.name).arg(i)), QString::number(folder.across),
                          QString::number(folder.down)}),
                     folder.name);
        }
    }
}

void LargePicturesTest::shownFittedAsVipsShowsThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("mode");
    const int tile = tileSide();
    for (const Made& made : pictures) {
        for (const auto& [mode, modeName] : {std::pair{0, "width"}, {1, "height"}})
            QTest::addRow("%s, %s", qPrintable(fileName(made.name)), modeName)
                << fileName(made.name) << QSize(tile * made.across, tile * made.down) << mode;
    }
}

void LargePicturesTest::shownFittedAsVipsShowsThem()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(int, mode);
    TestDesktop desktop;
    auto window = shownViewer(desktop, fixtures_.path(), {First, name});
    press(window->SizeAwase[mode]);

    const Chosen chosen = chooseSecond(*window);

    const platform::PictureBox& display = *window->Pic[1];
    const QSizeF client(window->scaleWidth(), window->scaleHeight());
    QCOMPARE(window->Pic[0]->placed().size(), size);
    const QSize shown = fitting::wholePixels(fitting::fittedSize(size, client, fitting::FitMode(mode)));
    QCOMPARE(display.placed().size(), shown);
    QVERIFY(desktop.messages.isEmpty());
    const QString reference = fixture(QStringLiteral("reference.png"));
    QVERIFY(run(QStringLiteral("vipsthumbnail"),
                {fixture(name), QStringLiteral("--size"),
                 QStringLiteral("%1x%2!").arg(shown.width()).arg(shown.height()), QStringLiteral("-o"), reference}));
    const double difference = meanDifference(display.render(QRect(QPoint(0, 0), shown)), QImage(reference));
    qInfo("%lld ms, the window unanswered %lld ms at most, a peak of %lld MB, %.2f from vipsthumbnail's",
          chosen.milliseconds, chosen.longestGapMs, chosen.peakMb, difference);
    QVERIFY2(difference < MostDifference, qPrintable(QString::number(difference)));
    // A decode of some length leaves the window free for most of it.
    if (chosen.milliseconds > 400)
        QVERIFY2(chosen.longestGapMs < chosen.milliseconds / 4,
                 qPrintable(QStringLiteral("%1 of %2 ms").arg(chosen.longestGapMs).arg(chosen.milliseconds)));
#if !defined(__SANITIZE_ADDRESS__)
    QVERIFY2(chosen.peakMb <= PeakLimitMb, qPrintable(QStringLiteral("%1 MB").arg(chosen.peakMb)));
#endif
}

void LargePicturesTest::steppingThroughThemStaysWithinThePeak_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("apart");
    QStringList made{First};
    for (const Made& picture : pictures)
        made.append(fileName(picture.name));
    const std::pair<bool, const char*> paces[]
        = {{true, "each step once the reads ahead are done"}, {false, "each step at once, reading further ahead"}};
    for (const auto& [apart, pace] : paces)
        QTest::addRow("the table, fitted to the width, %s", pace) << QString() << made << 0 << apart;
    for (const Folder& folder : ownSizeFolders) {
        QStringList names{First};
        for (int i = 0; i < folder.files; ++i)
            names.append(QStringLiteral("%1.jpg").arg(i));
        for (const auto& [apart, pace] : paces)
            QTest::addRow("%s photographs at their own size, %s", folder.name, pace)
                << QString::fromLatin1(folder.name) << names << 2 << apart;
    }
}

// Steps while what the next steps show is read ahead: what is read ahead and
// what is kept for a step back stay within the budget with the picture on
// show, and nothing of those left stays.
void LargePicturesTest::steppingThroughThemStaysWithinThePeak()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, names);
    QFETCH(int, mode);
    QFETCH(bool, apart);
    TestDesktop desktop;
    auto window = shownViewer(desktop, fixture(folder), names);
    press(window->SizeAwase[mode]);
    window->List1->setListIndex(0);
    restartPeakResident();
    qint64 steppingMs = 0;
    for (int i = 1; i < names.size(); ++i) {
        if (apart)
            window->module.preloads().waitForReads();
        QElapsedTimer step;
        step.start();
        window->module.FileStep = 1;
        window->module.View_Scroll();
        steppingMs += step.elapsed();
        QCOMPARE(window->List1->listIndex(), i);
        if (mode == 0)
            QCOMPARE(window->Pic[1]->placed().width(), window->scaleWidth());
    }
    window->module.preloads().waitForReads();
    QCOMPARE(window->List1->listIndex(), names.size() - 1);
    QVERIFY(desktop.messages.isEmpty());
    const qint64 peakMb = statusBytes("VmHWM") >> 20;
    qInfo("%lld pictures stepped through, %lld ms a step on the mean, at a peak of %lld MB", qint64(names.size() - 1),
          steppingMs / (names.size() - 1), peakMb);
#if !defined(__SANITIZE_ADDRESS__)
    QVERIFY2(peakMb <= PeakLimitMb, qPrintable(QStringLiteral("%1 MB").arg(peakMb)));
#endif
}

QTEST_MAIN(LargePicturesTest)
#include "tst_large_pictures.moc"
