// SPDX-License-Identifier: MIT
// Another program pastes the large picture that C copied while the viewer
// goes on answering keys: the paste gets the picture, whole, as PNG.
#include "base/error.h"
#include "e2e_driver.h"
#include "platform/x11_clipboard.h"
#include "testutil.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace e2e;

namespace {

// Large enough that encoding it the usual way keeps a program busy for
// seconds.
const QSize largeSize(6000, 4000);

auto showsAt(QPoint at, QRgb colour)
{
    return [=](const QImage& shot) { return closeTo(shot.pixel(at), colour); };
}

// The viewer in keyboard mode with the folder's first file on show; that
// file's top-left quarter is red.
std::unique_ptr<Viewer> viewerOnFirstFile(const VirtualDisplay& display, const QString& folder)
{
    auto viewer = std::make_unique<Viewer>(display, folder);
    viewer->click({50, 100});
    viewer->key(QStringLiteral("Next"));
    viewer->waitForShot(showsAt({100, 100}, qRgb(255, 0, 0)));
    return viewer;
}

// Two files: the first red, the second magenta.
bool saveRedThenMagenta(const QTemporaryDir& folder)
{
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const bool first = picture.save(folder.filePath(QStringLiteral("1-first.bmp")));
    picture.fill(Qt::magenta);
    return first && picture.save(folder.filePath(QStringLiteral("2-second.bmp")));
}

} // namespace

class ClipboardWindowTest : public QObject {
    Q_OBJECT
private slots:
    void pasteElsewhereWhileKeysGoOn();
    void pictureOfAnotherProgram_data();
    void pictureOfAnotherProgram();
    void contentOverTheLimit_data();
    void contentOverTheLimit();
};

void ClipboardWindowTest::pasteElsewhereWhileKeysGoOn()
{
    QTemporaryDir folder;
    QVERIFY(blockPicture(largeSize).save(folder.filePath(QStringLiteral("1-large.jpg")), "JPEG", 90));
    QImage small(320, 240, QImage::Format_RGB32);
    small.fill(Qt::magenta);
    QVERIFY(small.save(folder.filePath(QStringLiteral("2-small.bmp"))));

    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<Viewer> viewer;
    E2E_TRY(display = std::make_unique<VirtualDisplay>(QSize(1024, 768)));
    E2E_TRY(viewer = viewerOnFirstFile(*display, folder.path()));

    E2E_TRY(viewer->key(QStringLiteral("c")));
    // Once the viewer owns the clipboard, the other program asks for PNG.
    const QProcessEnvironment environment = display->environment();
    E2E_TRY(runTool(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("until xclip -selection clipboard -o -t TARGETS | grep -qx image/png; do sleep 0.05; done")},
                    environment));
    QProcess paste;
    paste.setProcessEnvironment(environment);
    paste.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-o"), QStringLiteral("-t"), QStringLiteral("image/png")});
    QVERIFY2(paste.waitForStarted(), "cannot start xclip; is xclip installed?");

    // The keys are answered meanwhile: to the next file and back.
    E2E_TRY(viewer->key(QStringLiteral("Next")));
    E2E_TRY(viewer->waitForShot(showsAt({100, 100}, qRgb(255, 0, 255))));
    E2E_TRY(viewer->key(QStringLiteral("Prior")));
    E2E_TRY(viewer->waitForShot(showsAt({100, 100}, qRgb(255, 0, 0))));

    QVERIFY2(paste.waitForFinished(StartTimeoutMs), "the paste did not end");
    QCOMPARE(paste.exitCode(), 0);
    const QImage pasted = QImage::fromData(paste.readAllStandardOutput(), "PNG");
    QCOMPARE(pasted.size(), largeSize);
    for (const QPoint at : {QPoint(1000, 1000), QPoint(5000, 1000), QPoint(1000, 3000), QPoint(5000, 3000)})
        QVERIFY(closeTo(pasted.pixel(at), blockPicture({2, 2}).pixel(at.x() / 3000, at.y() / 2000)));
}

// V of a picture that another program holds: shown when it is within the
// budgets; refused from its header when it is not, and given up when its
// owner never answers, the picture on show staying and the keys going on.
void ClipboardWindowTest::pictureOfAnotherProgram_data()
{
    QTest::addColumn<QImage>("held");
    QTest::addColumn<bool>("ownerAnswers");
    QTest::addColumn<QRgb>("shownAfterV");
    QImage small(200, 150, QImage::Format_RGB32);
    small.fill(Qt::green);
    // Noise below the green, megabytes of PNG: sent in parts.
    QImage large(2000, 2000, QImage::Format_RGB32);
    large.fill(Qt::green);
    for (int y = 1000; y < large.height(); ++y)
        for (int x = 0; x < large.width(); ++x)
            large.setPixel(x, y, QRandomGenerator::global()->generate());
    QImage huge(12000, 12000, QImage::Format_Mono);
    huge.fill(1);
    QTest::newRow("small picture") << small << true << qRgb(0, 255, 0);
    QTest::newRow("picture sent in parts") << large << true << qRgb(0, 255, 0);
    QTest::newRow("picture over the pixel budget") << huge << true << qRgb(255, 0, 0);
    QTest::newRow("owner that never answers") << small << false << qRgb(255, 0, 0);
}

void ClipboardWindowTest::pictureOfAnotherProgram()
{
    QFETCH(QImage, held);
    QFETCH(bool, ownerAnswers);
    QFETCH(QRgb, shownAfterV);
    QTemporaryDir folder;
    QVERIFY(saveRedThenMagenta(folder));
    const QString heldFile = folder.filePath(QStringLiteral("held.png"));
    QVERIFY(held.save(heldFile, "PNG"));

    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<Viewer> viewer;
    E2E_TRY(display = std::make_unique<VirtualDisplay>(QSize(1024, 768)));
    E2E_TRY(viewer = viewerOnFirstFile(*display, folder.path()));
    // In the foreground, xclip says when it owns the clipboard; stopped, it
    // owns it still and answers nothing.
    QProcess owner;
    owner.setProcessEnvironment(display->environment());
    owner.setProcessChannelMode(QProcess::MergedChannels);
    owner.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"),
                                          QStringLiteral("image/png"), QStringLiteral("-i"), heldFile});
    QVERIFY2(owner.waitForStarted(), "cannot start xclip; is xclip installed?");
    QByteArray said;
    while (!(said += owner.readAll()).contains("Waiting"))
        QVERIFY2(owner.waitForReadyRead(StartTimeoutMs), "xclip never took the clipboard");
    if (!ownerAnswers)
        QCOMPARE(::kill(pid_t(owner.processId()), SIGSTOP), 0);

    QImage beforeV;
    E2E_TRY(beforeV = viewer->shot());
    E2E_TRY(viewer->key(QStringLiteral("v")));
    // With the owner stopped, V and the step after it come within V's
    // deadline and a step, well before the X toolkit's own waits would have
    // let the window go.
    const QDeadlineTimer stepped(5000);
    const auto remainingMs = [&] { return int(std::max<qint64>(1, stepped.remainingTime())); };
    // The red of the first file is on show before V too: V has been handled
    // once its status update put the clipboard's counter on the status line.
    E2E_TRY(viewer->waitForShot(
        [&](const QImage& shot) {
            return showsAt({100, 100}, shownAfterV)(shot) && shot.copy(StatusLine) != beforeV.copy(StatusLine);
        },
        ownerAnswers ? StartTimeoutMs : remainingMs()));
    E2E_TRY(viewer->key(QStringLiteral("Next")));
    E2E_TRY(viewer->waitForShot(showsAt({100, 100}, qRgb(255, 0, 255)), ownerAnswers ? 5000 : remainingMs()));
    owner.kill();
    owner.waitForFinished();
}

// Content over the reader's limit, sent in one part or in many, is refused
// with the limit named in its unit.
void ClipboardWindowTest::contentOverTheLimit_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("named");
    QTest::newRow("sent whole") << qint64(512) * 1024 << "0.5 MiB";
    QTest::newRow("sent in parts") << (qint64(24) << 20) << "24 MiB";
}

void ClipboardWindowTest::contentOverTheLimit()
{
    QFETCH(qint64, limit);
    QFETCH(QString, named);
    QTemporaryDir folder;
    QFile held(folder.filePath(QStringLiteral("held.png")));
    QVERIFY(held.open(QIODevice::WriteOnly));
    QVERIFY(held.write(QByteArray(limit + 1, 'x')) > 0);
    held.close();
    std::unique_ptr<VirtualDisplay> display;
    E2E_TRY(display = std::make_unique<VirtualDisplay>());
    QProcess owner;
    owner.setProcessEnvironment(display->environment());
    owner.setProcessChannelMode(QProcess::MergedChannels);
    owner.start(QStringLiteral("xclip"),
                {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                 QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"), held.fileName()});
    QVERIFY2(owner.waitForStarted(), "cannot start xclip; is xclip installed?");
    QByteArray said;
    while (!(said += owner.readAll()).contains("Waiting"))
        QVERIFY2(owner.waitForReadyRead(StartTimeoutMs), "xclip never took the clipboard");

    qputenv("DISPLAY", display->name().toLatin1());
    QString refusal;
    try {
        platform::X11Clipboard clipboard{QDeadlineTimer(StartTimeoutMs)};
        // xclip says it waits before the server has its claim to the clipboard.
        const QDeadlineTimer claimed(StartTimeoutMs);
        while (!clipboard.formats().contains(QStringLiteral("image/png")) && !claimed.hasExpired())
            QTest::qWait(20);
        clipboard.data(QStringLiteral("image/png"), limit);
    } catch (const platform::Error& error) {
        refusal = error.message();
    }
    QCOMPARE(refusal, QStringLiteral("cannot read the clipboard: it holds more than ") + named);
    owner.kill();
    owner.waitForFinished();
}

QTEST_GUILESS_MAIN(ClipboardWindowTest)
#include "tst_clipboard_window.moc"
