// SPDX-License-Identifier: MIT
// The built viewer in a real X window: its caption, its client area and the
// start picture where the display surface sits.
#include "e2e_driver.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

} // namespace

class RealWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void captionAndClientArea();
    void startPictureOnTheDisplaySurface();

private:
    QTemporaryDir folder_;
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<Viewer> viewer_;
};

void RealWindowTest::initTestCase()
{
    QVERIFY(folder_.isValid());
    QVERIFY(blockPicture({320, 240}).save(folder_.filePath(QStringLiteral("blocks-1.bmp"))));
    QVERIFY(blockPicture({200, 300}).save(folder_.filePath(QStringLiteral("blocks-2.bmp"))));
    E2E_TRY(display_ = std::make_unique<VirtualDisplay>(QSize(1024, 768)));
    E2E_TRY(viewer_ = std::make_unique<Viewer>(*display_, folder_.path()));
}

void RealWindowTest::cleanupTestCase()
{
    viewer_.reset();
    display_.reset();
}

void RealWindowTest::captionAndClientArea()
{
    E2E_TRY(QCOMPARE(viewer_->caption(), QStringLiteral("ルカンタ Ver2.0")));
    E2E_TRY(QCOMPARE(viewer_->clientGeometry().size(), QSize(637, 499)));
}

void RealWindowTest::startPictureOnTheDisplaySurface()
{
    const QImage start(QStringLiteral(RUKANTA_SOURCE_DIR "/resources/start.jpg"));
    QVERIFY(!start.isNull());
    // The display surface's top-left is at (0, 40) as designed and at (0, 55),
    // below the toolbar, once the window has handled its first resize; this
    // part of the client area lies inside the start picture in both places.
    const QRect inBoth(10, 60, 141, 131);
    const auto showsStart = [&](const QImage& shot) {
        return showsPicture(shot, start, {0, 55}, inBoth) || showsPicture(shot, start, {0, 40}, inBoth);
    };
    E2E_TRY(viewer_->waitForShot(showsStart));
}

QTEST_GUILESS_MAIN(RealWindowTest)
#include "tst_real_window.moc"
