// SPDX-License-Identifier: MIT
// `rukanta FILE` started from another folder shows that picture fitted below
// the toolbar, with the status line a click on its entry would give.
#include "e2e_driver.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

// The status line across the toolbar, left of the position options.
const QRect StatusLine(0, 29, 503, 20);

QImage statusLineOf(const QImage& shot)
{
    return shot.copy(StatusLine);
}

} // namespace

class OpenFromCommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void fileOnTheCommandLineIsShownFitted();
};

void OpenFromCommandLineTest::fileOnTheCommandLineIsShownFitted()
{
    QTemporaryDir sandbox;
    QVERIFY(QDir(sandbox.path()).mkpath(QStringLiteral("pics")) && QDir(sandbox.path()).mkpath(QStringLiteral("elsewhere")));
    const QString pictures = sandbox.filePath(QStringLiteral("pics"));
    QVERIFY(blockPicture({320, 240}).save(pictures + QStringLiteral("/blocks.bmp")));
    QVERIFY(blockPicture({32, 24}).save(pictures + QStringLiteral("/next.bmp")));
    const QImage start(QStringLiteral(RUKANTA_SOURCE_DIR "/resources/start.jpg"));
    QVERIFY(!start.isNull());
    // 320 × 240 at the client's width of 637: 637 × 478, clear of the info panel.
    const QImage fitted = blockPicture({637, 478});
    const QPoint place(0, 55);
    const QList<QRect> parts = {{10, 70, 160, 200}, {628, 70, 8, 200}, {10, 310, 160, 180}, {330, 370, 290, 115}};
    const auto showsFitted = [&](const QImage& shot) {
        return std::all_of(parts.begin(), parts.end(),
                           [&](const QRect& part) { return showsPicture(shot, fitted, place, part); });
    };

    E2E_TRY({
        VirtualDisplay display;
        QImage clicked;
        {
            // The same choice by a click on the first entry (392, 152 and on).
            Viewer viewer(display, pictures);
            const QImage before = viewer.waitForShot(
                [&](const QImage& shot) { return showsPicture(shot, start, place, {4, 60, 150, 150}); });
            viewer.click({420, 160});
            clicked = statusLineOf(viewer.waitForShot([&](const QImage& shot) {
                return showsFitted(shot) && statusLineOf(shot) != statusLineOf(before);
            }));
        }
        Viewer viewer(display, sandbox.filePath(QStringLiteral("elsewhere")), {QStringLiteral("../pics/blocks.bmp")});
        viewer.waitForShot([&](const QImage& shot) { return showsFitted(shot) && statusLineOf(shot) == clicked; });
        QCOMPARE(viewer.caption(), QStringLiteral("ルカンタ Ver2.0"));
    });
}

QTEST_GUILESS_MAIN(OpenFromCommandLineTest)
#include "tst_open_from_command_line.moc"
