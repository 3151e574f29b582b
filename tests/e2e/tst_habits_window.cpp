// SPDX-License-Identifier: MIT
// What people bring from other viewers, in a real X window: the wheel steps
// through the files, F11 fills the screen and gives the window back, Delete
// moves a file to the trash and Ctrl+Z puts it back, the right button on the
// picture opens the menu, and a picture that can't be shown says so.
#include "bad_pictures.h"
#include "e2e_driver.h"
#include "testutil.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace e2e;

namespace {

// The start picture, a click on which turns keyboard mode on, and where the
// picture shows in keyboard mode.
const QPoint StartPicture(50, 100);
const QPoint OnPicture(300, 300);

QColor colourOf(int file)
{
    return QColor::fromHsv((file * 47) % 360, 255, 255);
}

// Files 1.bmp, 2.bmp, ... each of one colour, tall enough to fill the room
// below the toolbar when fitted to the width.
QStringList colouredFiles(const QString& folder, int count, QSize size = {320, 800})
{
    QStringList names;
    for (int file = 1; file <= count; ++file) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colourOf(file));
        names.append(QStringLiteral("%1.bmp").arg(file, 2, 10, QLatin1Char('0')));
        image.save(QDir(folder).filePath(names.last()));
    }
    return names;
}

auto showsFile(int file, QPoint at = OnPicture)
{
    return [=](const QImage& shot) { return closeTo(shot.pixelColor(at), colourOf(file)); };
}

// The note's dark box over the lower left corner.
auto showsNote(bool shown)
{
    return [=](const QImage& shot) {
        const QColor corner = shot.pixelColor(4, shot.height() - 4);
        return shown == (corner.red() < 100 && corner.green() < 100 && corner.blue() < 100);
    };
}

QString trashFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
}

bool canMountPrivately()
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {"-m", "--propagation", "private", "true"});
    return probe.waitForFinished(ToolTimeoutMs) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

} // namespace

class HabitsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void wheelStepsThroughTheFiles();
    void fullScreenAndBack();
    void deleteAndCtrlZ();
    void aVolumeWithoutATrash();
    void menuOnThePicture();
    void failedPictureSaysSo_data();
    void failedPictureSaysSo();
};

void HabitsWindowTest::wheelStepsThroughTheFiles()
{
    QTemporaryDir folder;
    // Large enough that a fast turn outruns the loads.
    colouredFiles(folder.path(), 12, {3000, 4000});
    std::unique_ptr<VirtualDisplay> displayMade;
    E2E_TRY(displayMade = std::make_unique<VirtualDisplay>());
    const VirtualDisplay& display = *displayMade;
    std::unique_ptr<Viewer> viewerMade;
    E2E_TRY(viewerMade = std::make_unique<Viewer>(display, folder.path()));
    const Viewer& viewer = *viewerMade;
    E2E_TRY(viewer.click(StartPicture));

    // Towards the person: the first file, then the next; away: back.
    E2E_TRY(viewer.click(OnPicture, 5));
    E2E_TRY(viewer.waitForShot(showsFile(1)));
    E2E_TRY(viewer.click(OnPicture, 5));
    E2E_TRY(viewer.waitForShot(showsFile(2)));
    E2E_TRY(viewer.click(OnPicture, 4));
    E2E_TRY(viewer.waitForShot(showsFile(1)));

    // Nine notches at once end nine files on, as nine Page Downs would.
    E2E_TRY(viewer.clicks(OnPicture, 5, 9));
    E2E_TRY(viewer.waitForShot(showsFile(10)));
    QTest::qWait(500);
    QVERIFY(showsFile(10)(viewer.shot()));
}

void HabitsWindowTest::fullScreenAndBack()
{
    QTemporaryDir folder;
    colouredFiles(folder.path(), 2);
    std::unique_ptr<VirtualDisplay> displayMade;
    E2E_TRY(displayMade = std::make_unique<VirtualDisplay>(QSize(1024, 768)));
    const VirtualDisplay& display = *displayMade;
    std::unique_ptr<WindowManager> manager;
    E2E_TRY(manager = std::make_unique<WindowManager>(display));
    std::unique_ptr<Viewer> viewerMade;
    E2E_TRY(viewerMade = std::make_unique<Viewer>(display, folder.path()));
    const Viewer& viewer = *viewerMade;
    E2E_TRY(viewer.click(StartPicture));
    E2E_TRY(viewer.key(QStringLiteral("Next")));
    E2E_TRY(viewer.waitForShot(showsFile(1)));
    QRect normal;
    E2E_TRY(normal = viewer.clientGeometry());
    QCOMPARE(normal.size(), QSize(637, 499));

    // Fitted to the new width, as at any other size.
    E2E_TRY(viewer.key(QStringLiteral("F11")));
    QVERIFY(QTest::qWaitFor([&] { return viewer.clientGeometry() == QRect(0, 0, 1024, 768); }, StartTimeoutMs));
    E2E_TRY(viewer.waitForShot(showsFile(1, {1000, 700})));

    E2E_TRY(viewer.key(QStringLiteral("F11")));
    QVERIFY(QTest::qWaitFor([&] { return viewer.clientGeometry() == normal; }, StartTimeoutMs));
    E2E_TRY(viewer.waitForShot(showsFile(1, {600, 450})));
}

void HabitsWindowTest::deleteAndCtrlZ()
{
    QTemporaryDir folder;
    colouredFiles(folder.path(), 3);
    const QString second = QDir(folder.path()).filePath(QStringLiteral("02.bmp"));
    const QDateTime stamp = QFileInfo(second).lastModified();
    std::unique_ptr<VirtualDisplay> displayMade;
    E2E_TRY(displayMade = std::make_unique<VirtualDisplay>());
    const VirtualDisplay& display = *displayMade;
    std::unique_ptr<Viewer> viewerMade;
    E2E_TRY(viewerMade = std::make_unique<Viewer>(display, folder.path()));
    const Viewer& viewer = *viewerMade;
    E2E_TRY(viewer.click(StartPicture));
    E2E_TRY(viewer.key(QStringLiteral("Next")));
    E2E_TRY(viewer.key(QStringLiteral("Next")));
    E2E_TRY(viewer.waitForShot(showsFile(2)));

    E2E_TRY(viewer.key(QStringLiteral("Delete")));
    E2E_TRY(viewer.waitForShot(showsFile(3)));
    QVERIFY(!QFile::exists(second));
    QVERIFY(QFile::exists(trashFolder() + QStringLiteral("/files/02.bmp")));
    QVERIFY(QFile::exists(trashFolder() + QStringLiteral("/info/02.bmp.trashinfo")));

    E2E_TRY(viewer.key(QStringLiteral("ctrl+z")));
    E2E_TRY(viewer.waitForShot(showsFile(2)));
    QVERIFY(QFile::exists(second));
    QCOMPARE(QFileInfo(second).lastModified(), stamp);
    QVERIFY(!QFile::exists(trashFolder() + QStringLiteral("/info/02.bmp.trashinfo")));
    // The list holds it again where it was: the next file is the third.
    E2E_TRY(viewer.key(QStringLiteral("Next")));
    E2E_TRY(viewer.waitForShot(showsFile(3)));
}

// A read-only volume of its own, mounted where only the viewer sees it: no
// trash can be made there, and the home trash is on another volume.
void HabitsWindowTest::aVolumeWithoutATrash()
{
    if (!canMountPrivately())
        QSKIP("no mount namespace can be made here");
    QTemporaryDir files;
    QTemporaryDir volume;
    colouredFiles(files.path(), 2);
    const QStringList mountingReadOnly
        = {"unshare",
           "-m",
           "--propagation",
           "private",
           "sh",
           "-c",
           "mount -t tmpfs -o size=16m tmpfs \"$1\" && cp \"$2\"/* \"$1\"/ && mount -o remount,ro \"$1\" && cd \"$1\""
           " && shift 2 && exec \"$@\"",
           "sh",
           volume.path(),
           files.path()};
    std::unique_ptr<VirtualDisplay> displayMade;
    E2E_TRY(displayMade = std::make_unique<VirtualDisplay>());
    const VirtualDisplay& display = *displayMade;
    std::unique_ptr<Viewer> viewerMade;
    E2E_TRY(viewerMade = std::make_unique<Viewer>(display, volume.path(), QStringList(), mountingReadOnly));
    const Viewer& viewer = *viewerMade;
    E2E_TRY(viewer.click(StartPicture));
    E2E_TRY(viewer.key(QStringLiteral("Next")));
    E2E_TRY(viewer.waitForShot(showsFile(1)));
    E2E_TRY(viewer.waitForShot(showsNote(false)));

    E2E_TRY(viewer.key(QStringLiteral("Delete")));
    E2E_TRY(viewer.waitForShot(showsNote(true)));
    QVERIFY(showsFile(1)(viewer.shot()));
    const QString inViewersView = QStringLiteral("/proc/%1/root%2/01.bmp").arg(viewer.processId()).arg(volume.path());
    QCOMPARE(QFileInfo(inViewersView).size(), QFileInfo(QDir(files.path()).filePath("01.bmp")).size());
    QVERIFY(!QFile::exists(trashFolder() + QStringLiteral("/files/01.bmp")));
}

void HabitsWindowTest::menuOnThePicture()
{
    QTemporaryDir folder;
    colouredFiles(folder.path(), 2);
    std::unique_ptr<VirtualDisplay> displayMade;
    E2E_TRY(displayMade = std::make_unique<VirtualDisplay>());
    const VirtualDisplay& display = *displayMade;
    std::unique_ptr<Viewer> viewerMade;
    E2E_TRY(viewerMade = std::make_unique<Viewer>(display, folder.path()));
    const Viewer& viewer = *viewerMade;
    E2E_TRY(viewer.click(StartPicture));
    E2E_TRY(viewer.key(QStringLiteral("Next")));
    E2E_TRY(viewer.waitForShot(showsFile(1)));

    // The second entry, "ゴミ箱へ移動", under "こぴーなんか".
    E2E_TRY(viewer.click(OnPicture, 3));
    QTest::qWait(500);
    for (const char* key : {"Down", "Down", "Return"})
        E2E_TRY(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)},
                        display.environment()));
    E2E_TRY(viewer.waitForShot(showsFile(2)));
    QVERIFY(!QFile::exists(QDir(folder.path()).filePath(QStringLiteral("01.bmp"))));
}

void HabitsWindowTest::failedPictureSaysSo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QByteArray badCrc = bad_pictures::thinPng(4);
    badCrc[30] = char(badCrc[30] ^ 0xff);
    QTest::newRow("a damaged PNG") << "x.png" << badCrc;
    QTest::newRow("text named as a BMP") << "x.bmp" << QByteArray("not a picture\n");
    QTest::newRow("over the pixel budget")
        << "x.jpg" << bad_pictures::claimingSide(bad_pictures::progressiveJpeg(16), 60000);
}

void HabitsWindowTest::failedPictureSaysSo()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QTemporaryDir folder;
    colouredFiles(folder.path(), 1);
    QVERIFY(bad_pictures::write(QDir(folder.path()).filePath(name), bytes));
    std::unique_ptr<VirtualDisplay> displayMade;
    E2E_TRY(displayMade = std::make_unique<VirtualDisplay>());
    const VirtualDisplay& display = *displayMade;
    std::unique_ptr<Viewer> viewerMade;
    E2E_TRY(viewerMade = std::make_unique<Viewer>(display, folder.path(), QStringList{name}));
    const Viewer& viewer = *viewerMade;
    E2E_TRY(viewer.waitForShot(showsNote(true)));
    QCOMPARE(viewer.caption(), QStringLiteral("ルカンタ Ver2.0"));

    // The next picture takes the note away.
    E2E_TRY(viewer.click(StartPicture));
    E2E_TRY(viewer.key(QStringLiteral("Prior")));
    E2E_TRY(viewer.waitForShot(showsFile(1)));
    E2E_TRY(viewer.waitForShot(showsNote(false)));
}

QTEST_GUILESS_MAIN(HabitsWindowTest)
#include "tst_habits_window.moc"
