// SPDX-License-Identifier: MIT
// An animated picture chosen in the real window plays there: its frames show
// in turn, while the status line and the caption stay as the choice left them.
#include "e2e_driver.h"
#include "testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

// Inside the fitted picture, clear of the info panel in front of it.
const QPoint InPicture(100, 200);

std::function<bool(const QImage&)> showing(QColor colour)
{
    return [colour](const QImage& shot) { return closeTo(shot.pixelColor(InPicture), colour, 8); };
}

} // namespace

class AnimatedPictureTest : public QObject {
    Q_OBJECT
private slots:
    void framesFollowWhileTheStatusLineStays();
};

void AnimatedPictureTest::framesFollowWhileTheStatusLineStays()
{
    QTemporaryDir folder;
    QFile gif(folder.filePath(QStringLiteral("moving.gif")));
    QVERIFY(gif.open(QIODevice::WriteOnly));
    gif.write(animatedGif({320, 240}, {Qt::red, Qt::green, Qt::blue}, 20));
    gif.close();

    E2E_TRY({
        VirtualDisplay display;
        Viewer viewer(display, folder.path());
        viewer.click(FirstEntry);
        const QImage red = viewer.waitForShot(showing(Qt::red));
        const QImage green = viewer.waitForShot(showing(Qt::green));
        const QImage blue = viewer.waitForShot(showing(Qt::blue));
        QVERIFY(red != green && green != blue);
        QCOMPARE(green.copy(StatusLine), red.copy(StatusLine));
        QCOMPARE(blue.copy(StatusLine), red.copy(StatusLine));
        QCOMPARE(viewer.caption(), QStringLiteral("ルカンタ Ver2.0"));
    });
}

QTEST_GUILESS_MAIN(AnimatedPictureTest)
#include "tst_animated_picture.moc"
