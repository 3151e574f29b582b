// SPDX-License-Identifier: MIT
// A click on a list entry in the real window shows that picture fitted to the
// window's width, its top-left corner at (0, 55) below the toolbar.
#include "e2e_driver.h"
#include "testutil.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

} // namespace

class ChoosePictureTest : public QObject {
    Q_OBJECT
private slots:
    void clickOnAnEntryShowsItFittedBelowTheToolbar();
};

void ChoosePictureTest::clickOnAnEntryShowsItFittedBelowTheToolbar()
{
    QTemporaryDir folder;
    QVERIFY(blockPicture({320, 240}).save(folder.filePath(QStringLiteral("blocks.bmp"))));
    // 320 × 240 at the client's width of 637: 637 × 478.
    const QImage fitted = blockPicture({637, 478});
    const QPoint place(0, 55);
    // Inside each block, clear of the blurred edges between them and of the
    // info panel in front (184..625 × 56..361).
    const QList<QRect> parts = {{10, 70, 160, 200}, {628, 70, 8, 200}, {10, 310, 160, 180}, {330, 370, 290, 115}};
    const auto showsFitted = [&](const QImage& shot) {
        return std::all_of(parts.begin(), parts.end(),
                           [&](const QRect& part) { return showsPicture(shot, fitted, place, part); });
    };

    E2E_TRY({
        VirtualDisplay display;
        Viewer viewer(display, folder.path());
        // The first entry of the file list, which sits at (392, 152).
        viewer.click({420, 160});
        viewer.waitForShot(showsFitted);
        QCOMPARE(viewer.caption(), QStringLiteral("ルカンタ Ver2.0"));
    });
}

QTEST_GUILESS_MAIN(ChoosePictureTest)
#include "tst_choose_picture.moc"
