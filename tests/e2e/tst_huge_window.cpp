// SPDX-License-Identifier: MIT
// A window that another program makes far larger than its screen: the
// screen still shows its picture, there and after a move, and the viewer
// holds about what the screen shows, not what the whole window would take.
#include "e2e_driver.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

class HugeWindowTest : public QObject {
    Q_OBJECT
private slots:
    void showsWhatTheScreenShowsAndHoldsLittle();
};

void HugeWindowTest::showsWhatTheScreenShowsAndHoldsLittle()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(blockPicture({320, 240}).save(folder.filePath(QStringLiteral("blocks.bmp"))));
    const QPoint onScreen(500, 400);
    const auto showsAt = [](QPoint at, QColor colour) {
        return [=](const QImage& shot) { return closeTo(shot.pixelColor(at), colour); };
    };
    E2E_TRY({
        VirtualDisplay display(QSize(1024, 768));
        Viewer viewer(display, folder.path(), {QStringLiteral("blocks.bmp")});
        viewer.waitForShot(showsAt({100, 200}, Qt::red));

        // Fitted to the width, the picture is 32767 x 24575 below the
        // toolbar: its red quarter fills the screen, and its green one lies
        // 20000 across and 10000 down.
        const QSize huge(32767, 32767);
        viewer.place(QRect(QPoint(0, 0), huge));
        viewer.waitForScreen(showsAt(onScreen, Qt::red));
        viewer.place(QRect(QPoint(-20000, -10000), huge));
        viewer.waitForScreen(showsAt(onScreen, Qt::green));

        const qint64 wholeWindow = qint64(huge.width()) * huge.height() * 4;
        QVERIFY2(viewer.peakMemory() < wholeWindow / 4,
                 qPrintable(QStringLiteral("%1 MB at the peak").arg(viewer.peakMemory() >> 20)));
    });
}

QTEST_GUILESS_MAIN(HugeWindowTest)
#include "tst_huge_window.moc"
