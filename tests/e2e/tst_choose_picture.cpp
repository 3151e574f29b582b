// SPDX-License-Identifier: MIT
// A click on a list entry in the real window shows that picture fitted to the
// window's width, its top-left corner at (0, 55) below the toolbar; so does
// naming the picture on the command line.
#include "e2e_driver.h"
#include "isobmff_pictures.h"
#include "testutil.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

// A blockPicture of 320 × 240 at the client's width of 637: 637 × 478, seen
// inside each block, clear of the blurred edges between them and of the info
// panel in front (184..625 × 56..361).
bool showsBlocksFitted(const QImage& shot)
{
    static const QImage fitted = blockPicture({637, 478});
    const QList<QRect> parts = {{10, 70, 160, 200}, {628, 70, 8, 200}, {10, 310, 160, 180}, {330, 370, 290, 115}};
    return std::all_of(parts.begin(), parts.end(),
                       [&](const QRect& part) { return showsPicture(shot, fitted, {0, 55}, part); });
}

QByteArray bmp(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "BMP");
    return bytes;
}

} // namespace

class ChoosePictureTest : public QObject {
    Q_OBJECT
private slots:
    void clickOnAnEntryShowsItFittedBelowTheToolbar_data();
    void clickOnAnEntryShowsItFittedBelowTheToolbar();
    void pictureNamedOnTheCommandLineShowsAsAClickDoes();
};

// The codecs come from a module of their own, which the program loads once
// its window has painted, or when their first picture comes before.
void ChoosePictureTest::clickOnAnEntryShowsItFittedBelowTheToolbar_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray png = isobmff_pictures::png(blockPicture({320, 240}));
    QTest::newRow("BMP, through Qt's reader") << "blocks.bmp" << bmp(blockPicture({320, 240}));
    QTest::newRow("HEIF, through the codecs")
        << "blocks.heic"
        << isobmff_pictures::encodedWith("heif-enc", {"-L", "-p", "chroma=444", "--matrix_coefficients=0"}, {png});
    QTest::newRow("AVIF, through the codecs")
        << "blocks.avif" << isobmff_pictures::encodedWith("avifenc", {"-l"}, {png});
}

void ChoosePictureTest::clickOnAnEntryShowsItFittedBelowTheToolbar()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QVERIFY(!bytes.isEmpty());
    QTemporaryDir folder;
    QFile file(folder.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    E2E_TRY({
        VirtualDisplay display;
        Viewer viewer(display, folder.path());
        viewer.click(FirstEntry);
        viewer.waitForShot(showsBlocksFitted);
        QCOMPARE(viewer.caption(), QStringLiteral("ルカンタ Ver2.0"));
    });
}

// Started from another folder: the picture fitted, and the status line as the
// click on its entry left it, which names it and the file after it.
void ChoosePictureTest::pictureNamedOnTheCommandLineShowsAsAClickDoes()
{
    QTemporaryDir sandbox;
    const QDir root(sandbox.path());
    QVERIFY(root.mkpath(QStringLiteral("pics")) && root.mkpath(QStringLiteral("elsewhere")));
    QVERIFY(blockPicture({320, 240}).save(root.filePath(QStringLiteral("pics/blocks.bmp"))));
    QVERIFY(blockPicture({32, 24}).save(root.filePath(QStringLiteral("pics/next.bmp"))));
    const QImage start(QStringLiteral(RUKANTA_SOURCE_DIR "/resources/start.jpg"));
    QVERIFY(!start.isNull());
    const auto statusLineOf = [](const QImage& shot) { return shot.copy(StatusLine); };

    E2E_TRY({
        VirtualDisplay display;
        QImage clicked;
        {
            Viewer viewer(display, root.filePath(QStringLiteral("pics")));
            const QImage before = viewer.waitForShot(
                [&](const QImage& shot) { return showsPicture(shot, start, {0, 55}, {4, 60, 150, 150}); });
            viewer.click(FirstEntry);
            clicked = statusLineOf(viewer.waitForShot([&](const QImage& shot) {
                return showsBlocksFitted(shot) && statusLineOf(shot) != statusLineOf(before);
            }));
        }
        Viewer viewer(display, root.filePath(QStringLiteral("elsewhere")), {QStringLiteral("../pics/blocks.bmp")});
        viewer.waitForShot(
            [&](const QImage& shot) { return showsBlocksFitted(shot) && statusLineOf(shot) == clicked; });
        QCOMPARE(viewer.caption(), QStringLiteral("ルカンタ Ver2.0"));
    });
}

QTEST_GUILESS_MAIN(ChoosePictureTest)
#include "tst_choose_picture.moc"
