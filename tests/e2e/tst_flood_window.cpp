// SPDX-License-Identifier: MIT
// Floods of keys on the real window, timed from outside: the window keeps
// answering while they are handled, is idle soon after the last of them and
// ends where they say, and F9 ends the program at once whatever waits.
// RUKANTA_FLOOD_MEGAPIXELS sets the size of the large pictures (24 unless
// told).
#include "e2e_driver.h"
#include "testutil.h"
#include "window_probe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

using namespace e2e;

namespace {

// Bounds far past what the window takes, for loaded machines and sanitized
// builds; the figures themselves are printed.
constexpr int AnsweringMs = 2000;
constexpr int IdleMs = 5000;
constexpr int EndMs = 2000;

const QList<QColor> fileColours = {QColor(200, 40, 40), QColor(40, 200, 40), QColor(40, 40, 200)};

// A photograph's worth of detail in one colour: noise costs a JPEG's decoder
// what a photograph of that size does.
void writeTexturedJpeg(const QString& path, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator noise(quint32(colour.rgb()));
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(noise.bounded(48)) - 24;
            line[x] = qRgb(std::clamp(colour.red() + n, 0, 255), std::clamp(colour.green() + n, 0, 255),
                           std::clamp(colour.blue() + n, 0, 255));
        }
    }
    QVERIFY(image.save(path, "JPEG", 90));
}

QSize largeSize()
{
    const double megapixels = qEnvironmentVariableIsSet("RUKANTA_FLOOD_MEGAPIXELS")
        ? qEnvironmentVariable("RUKANTA_FLOOD_MEGAPIXELS").toDouble()
        : 24;
    const int width = int(std::sqrt(megapixels * 1e6 * 3 / 2));
    return {width, width * 2 / 3};
}

// The colour shown left of the info panel, below the toolbar.
QColor shownColour(const QImage& shot)
{
    return shot.pixelColor(100, 300);
}

// Which of the three files the window shows; -1 for none of them.
int shownFile(const QImage& shot)
{
    for (int i = 0; i < fileColours.size(); ++i) {
        if (closeTo(shownColour(shot), fileColours[i], 40))
            return i;
    }
    return -1;
}

QStringList repeated(const QString& key, int count)
{
    QStringList keys;
    for (int i = 0; i < count; ++i)
        keys.append(key);
    return keys;
}

// Another program that keeps changing the folder on show: files made,
// rewritten and removed, until it is stopped.
class FolderChanger {
public:
    explicit FolderChanger(const QString& folder)
        : thread_([this, folder] {
              for (int i = 0; !stop_; ++i) {
                  const QString name = QDir(folder).filePath(QStringLiteral("changing-%1.bmp").arg(i % 7));
                  if (i % 3 == 2)
                      QFile::remove(name);
                  else
                      blockPicture({64 + i % 5, 48}).save(name);
                  std::this_thread::sleep_for(std::chrono::milliseconds(15));
              }
          })
    {
    }
    ~FolderChanger()
    {
        stop_ = true;
        thread_.join();
    }
    FolderChanger(const FolderChanger&) = delete;
    FolderChanger& operator=(const FolderChanger&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void report(const char* flood, const WindowProbe& probe, qint64 idleMs)
{
    qInfo("%s: longest unanswered %lld ms, idle %lld ms after the last key", flood,
          qint64(probe.longestUnansweredMs()), idleMs);
}

} // namespace

class FloodWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void helpPressesCollapse_data();
    void helpPressesCollapse();
    void pageKeysOverLargePictures_data();
    void pageKeysOverLargePictures();
    void mixedKeysWhileFilesChange();

private:
    // Starts the viewer on the first large picture, in keyboard mode, after
    // a click on the fit mode's option when given.
    void start(const QString& folder, std::optional<QPoint> fitMode = {});
    void endWithF9(WindowProbe& probe);

    QTemporaryDir large_;
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<Viewer> viewer_;
};

void FloodWindowTest::initTestCase()
{
    QVERIFY(large_.isValid());
    for (int i = 0; i < fileColours.size(); ++i)
        writeTexturedJpeg(large_.filePath(QStringLiteral("%1.jpg").arg(i)), largeSize(), fileColours[i]);
}

void FloodWindowTest::start(const QString& folder, std::optional<QPoint> fitMode)
{
    E2E_TRY(display_ = std::make_unique<VirtualDisplay>(QSize(1024, 768)));
    E2E_TRY(viewer_ = std::make_unique<Viewer>(*display_, folder, QStringList{QStringLiteral("0.jpg")}));
    E2E_TRY(viewer_->waitForShot([](const QImage& shot) { return shownFile(shot) == 0; }));
    if (fitMode)
        E2E_TRY(viewer_->click(*fitMode));
    E2E_TRY(viewer_->click({100, 300}));
}

// F9 pressed last ends the program, whatever the keys before it left to do.
void FloodWindowTest::endWithF9(WindowProbe& probe)
{
    QElapsedTimer sinceF9;
    E2E_TRY(probe.type({QStringLiteral("F9")}));
    sinceF9.start();
    int exitCode = -1;
    E2E_TRY(exitCode = viewer_->waitForEnd(60'000));
    const qint64 endedMs = sinceF9.elapsed();
    qInfo("F9 ended the program %lld ms after its press", endedMs);
    QCOMPARE(exitCode, 0);
    QVERIFY2(endedMs < EndMs, qPrintable(QStringLiteral("%1 ms").arg(endedMs)));
}

void FloodWindowTest::helpPressesCollapse_data()
{
    QTest::addColumn<int>("presses");
    QTest::addColumn<bool>("thenF9");
    QTest::newRow("1001 x F1") << 1001 << false;
    QTest::newRow("1000 x F1, then F9") << 1000 << true;
}

// An odd count of presses leaves the panel shown; F9 right after them ends
// the program while they are still on their way.
void FloodWindowTest::helpPressesCollapse()
{
    QFETCH(int, presses);
    QFETCH(bool, thenF9);
    start(large_.path());
    WindowProbe probe(display_->name(), viewer_->windowId(), viewer_->processId());
    const QImage help(QStringLiteral(RUKANTA_SOURCE_DIR "/resources/help.jpg"));

    E2E_TRY(probe.type(repeated(QStringLiteral("F1"), presses), 300));
    if (thenF9) {
        endWithF9(probe);
        return;
    }
    const qint64 idle = probe.msFromLastKeyToIdle(120'000);
    report(QTest::currentDataTag(), probe, idle);
    QVERIFY(idle >= 0 && idle < IdleMs);
    QVERIFY(probe.longestUnansweredMs() < AnsweringMs);
    E2E_TRY(QVERIFY(showsPicture(viewer_->shot(), help, {2, 2}, QRect(10, 10, 400, 400))));
    endWithF9(probe);
}

void FloodWindowTest::pageKeysOverLargePictures_data()
{
    QTest::addColumn<QPoint>("fitMode");
    QTest::newRow("fitted to the width") << QPoint(36, 8);
    QTest::newRow("at natural size") << QPoint(180, 8);
}

// Page keys step as they come, over pictures each far longer to decode than
// a key's interval, and the last picture they step to shows.
void FloodWindowTest::pageKeysOverLargePictures()
{
    QFETCH(QPoint, fitMode);
    start(large_.path(), fitMode);
    WindowProbe probe(display_->name(), viewer_->windowId(), viewer_->processId());
    QRandomGenerator random(27);
    QStringList keys;
    int expected = 0;
    for (int i = 0; i < 1000; ++i) {
        const bool next = random.bounded(2) == 1;
        keys.append(next ? QStringLiteral("Next") : QStringLiteral("Prior"));
        expected = std::clamp(expected + (next ? 1 : -1), 0, int(fileColours.size()) - 1);
    }
    E2E_TRY(probe.type(keys, 1000));
    const qint64 idle = probe.msFromLastKeyToIdle(120'000);
    report("1000 x Page Down/Up", probe, idle);
    QVERIFY(idle >= 0 && idle < IdleMs);
    QVERIFY(probe.longestUnansweredMs() < AnsweringMs);
    E2E_TRY(QCOMPARE(shownFile(viewer_->shot()), expected));
    endWithF9(probe);
}

// Every kind of key, the clipboard's included, while another program changes
// the folder.
void FloodWindowTest::mixedKeysWhileFilesChange()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString& name : QDir(large_.path()).entryList(QDir::Files))
        QVERIFY(QFile::link(large_.filePath(name), folder.filePath(name)));
    start(folder.path());
    WindowProbe probe(display_->name(), viewer_->windowId(), viewer_->processId());
    const QStringList kinds = {QStringLiteral("Next"),  QStringLiteral("Prior"), QStringLiteral("Down"),
                               QStringLiteral("Up"),    QStringLiteral("Left"),  QStringLiteral("Right"),
                               QStringLiteral("F1"),    QStringLiteral("F12"),   QStringLiteral("v"),
                               QStringLiteral("c"),     QStringLiteral("a")};
    QRandomGenerator random(29);
    QStringList keys;
    for (int i = 0; i < 10'000; ++i)
        keys.append(kinds[random.bounded(int(kinds.size()))]);
    {
        const FolderChanger changer(folder.path());
        E2E_TRY(probe.type(keys, 5000));
    }
    const qint64 idle = probe.msFromLastKeyToIdle(300'000);
    report("10,000 mixed keys", probe, idle);
    QVERIFY(idle >= 0 && idle < IdleMs);
    QVERIFY(probe.longestUnansweredMs() < AnsweringMs);
    // The help panel shows for an odd count of F1, over the info panel,
    // which shows for an odd count of F12 (the click before them hid it).
    QImage shot;
    E2E_TRY(shot = viewer_->shot());
    const auto odd = [&](const QString& key) { return keys.count(key) % 2 == 1; };
    const QImage help(QStringLiteral(RUKANTA_SOURCE_DIR "/resources/help.jpg"));
    QCOMPARE(showsPicture(shot, help, {2, 2}, QRect(10, 10, 400, 400)), odd(QStringLiteral("F1")));
    if (odd(QStringLiteral("F1"))) {
        E2E_TRY(probe.type({QStringLiteral("F1")}));
        QVERIFY(probe.msFromLastKeyToIdle(60'000) >= 0);
        E2E_TRY(shot = viewer_->shot());
    }
    QCOMPARE(closeTo(shot.pixelColor(600, 330), Qt::white, 10), odd(QStringLiteral("F12")));
    endWithF9(probe);
}

QTEST_GUILESS_MAIN(FloodWindowTest)
#include "tst_flood_window.moc"
