// SPDX-License-Identifier: MIT
// The built viewer driven from the keyboard in a real X window: a click on
// the picture turns keyboard mode on, the arrows pan, Page Down steps to the
// next file, F1 slides the help in and F9 ends the program.
#include "e2e_driver.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

struct Quarters {
    QRgb topLeft, topRight, bottomLeft, bottomRight;
};

const Quarters firstColours = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
const Quarters secondColours = {qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255), qRgb(0, 0, 0)};

// Fitted to the 637-pixel width this is 637 × 1593, far taller than the room
// below the toolbar, so the vertical gauge moves it.
const QSize pictureSize(320, 800);

QImage quarters(const Quarters& colours)
{
    QImage image(pictureSize, QImage::Format_RGB32);
    const int w = pictureSize.width(), h = pictureSize.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, y < h / 2 ? (x < w / 2 ? colours.topLeft : colours.topRight)
                                           : (x < w / 2 ? colours.bottomLeft : colours.bottomRight));
    return image;
}

// True when the client area shows `colours` on the left and right at row y.
auto showsRow(QRgb left, QRgb right, int y)
{
    return [=](const QImage& shot) { return closeTo(shot.pixel(100, y), left) && closeTo(shot.pixel(500, y), right); };
}

} // namespace

class KeyboardWindowTest : public QObject {
    Q_OBJECT

private slots:
    void keysDriveTheViewer();
};

void KeyboardWindowTest::keysDriveTheViewer()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(quarters(firstColours).save(folder.filePath(QStringLiteral("1-first.bmp"))));
    QVERIFY(quarters(secondColours).save(folder.filePath(QStringLiteral("2-second.bmp"))));
    const QImage help(QStringLiteral(RUKANTA_SOURCE_DIR "/resources/help.jpg"));
    QVERIFY(!help.isNull());

    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<Viewer> viewer;
    E2E_TRY(display = std::make_unique<VirtualDisplay>(QSize(1024, 768)));
    E2E_TRY(viewer = std::make_unique<Viewer>(*display, folder.path()));

    // The start picture; with nothing chosen, Page Down opens the first file,
    // at the top of the room below the toolbar.
    E2E_TRY(viewer->click({50, 100}));
    E2E_TRY(viewer->key(QStringLiteral("Next")));
    E2E_TRY(viewer->waitForShot(showsRow(firstColours.topLeft, firstColours.topRight, 450)));

    // Gauge 20 lifts the picture by two fifths of what does not fit:
    // 0.4 × (1593 − 444), so row 450 now shows its lower half.
    for (const char* arrow : {"Down", "Down", "Down", "Up"})
        E2E_TRY(viewer->key(QString::fromLatin1(arrow)));
    E2E_TRY(viewer->waitForShot([](const QImage& shot) {
        return showsRow(firstColours.bottomLeft, firstColours.bottomRight, 450)(shot)
            && showsRow(firstColours.topLeft, firstColours.topRight, 300)(shot);
    }));

    E2E_TRY(viewer->key(QStringLiteral("Next")));
    E2E_TRY(viewer->waitForShot(showsRow(secondColours.topLeft, secondColours.topRight, 450)));

    // The help panel lies over the window, its picture inside its border.
    E2E_TRY(viewer->key(QStringLiteral("F1")));
    E2E_TRY(viewer->waitForShot(
        [&](const QImage& shot) { return showsPicture(shot, help, {2, 2}, QRect(10, 10, 400, 400)); }));

    E2E_TRY(viewer->key(QStringLiteral("F9")));
    int exitCode = -1;
    E2E_TRY(exitCode = viewer->waitForEnd());
    QCOMPARE(exitCode, 0);
}

QTEST_GUILESS_MAIN(KeyboardWindowTest)
#include "tst_keyboard_window.moc"
