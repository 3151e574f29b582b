// SPDX-License-Identifier: MIT
// Loading the current entry or the clipboard's picture into the source
// surface and its fitted copy onto the display surface.
#include "platform/desktop.h"
#include "platform/files.h"
#include "viewer_fixture.h"

#include <QBuffer>
#include <QColorSpace>
#include <QSignalSpy>
#include <QtEndian>
#include <sys/stat.h>

namespace {

// A BMP header that claims 30000 × 30000 pixels of 32 bits: far past the
// loader's allocation limit, with no pixel data behind it.
QByteArray hugeBmpHeader()
{
    QByteArray bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    qToLittleEndian<quint32>(54, bytes.data() + 10);
    qToLittleEndian<quint32>(40, bytes.data() + 14);
    qToLittleEndian<qint32>(30000, bytes.data() + 18);
    qToLittleEndian<qint32>(30000, bytes.data() + 22);
    qToLittleEndian<quint16>(1, bytes.data() + 26);
    qToLittleEndian<quint16>(32, bytes.data() + 28);
    return bytes;
}

} // namespace

class ImageLoadTest : public QObject {
    Q_OBJECT
private slots:
    void fitsToTheChosenMode_data();
    void fitsToTheChosenMode();
    void keepsTheSurfacePlaceAndResetsGaugesOnlyUnderTheResetPolicy();
    void badFilesLeaveThePreviousPicture_data();
    void badFilesLeaveThePreviousPicture();
    void clipboardModeIgnoresTheList_data();
    void clipboardModeIgnoresTheList();
    void showsPicturesInSrgb();
};

void ImageLoadTest::fitsToTheChosenMode_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("width, enlarged") << QSize(320, 240) << QSize(800, 700) << 0 << QSize(800, 600);
    QTest::newRow("height, reduced") << QSize(1000, 1090) << QSize(800, 600) << 1 << QSize(500, 545);
    QTest::newRow("natural size") << QSize(1000, 1090) << QSize(800, 600) << 2 << QSize(1000, 1090);
    QTest::newRow("height, window lower than the toolbar") << QSize(320, 240) << QSize(637, 40) << 1
                                                           << QSize(0, 0);
}

void ImageLoadTest::fitsToTheChosenMode()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, client);
    QFETCH(int, mode);
    QFETCH(QSize, shown);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a.png"), picture);
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.png")}, client);
    QCOMPARE(window->scaleWidth(), client.width());
    QCOMPARE(window->scaleHeight(), client.height());
    press(window->SizeAwase[mode]);
    const QString caption = window->caption();
    QSignalSpy captions(window.get(), &QWidget::windowTitleChanged);

    window->List1->setListIndex(0);

    QCOMPARE(window->Pic[0]->size(), picture);
    QCOMPARE(window->Pic[1]->size(), shown);
    QCOMPARE(window->caption(), caption);
    QCOMPARE(captions.size(), 2);
    QCOMPARE(captions[0][0].toString(), QStringLiteral("画像読み込み中です"));
    if (!shown.isEmpty())
        QVERIFY(showsBlocks(window->Pic[1]->canvas()));
}

void ImageLoadTest::keepsTheSurfacePlaceAndResetsGaugesOnlyUnderTheResetPolicy()
{
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("a.png"), {900, 700});
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.png")});
    window->List1->setListIndex(0);
    Module1& module = window->module;

    for (int policy : {2, 1}) {
        press(window->Check1[policy]);
        module.Gauge = {30, 40};
        window->Pic[1]->setTop(-20);
        window->Pic[1]->setLeft(-10);
        module.Image_Load();
        QCOMPARE(module.Gauge, (std::array<qint32, 2>{30, 40}));
        QCOMPARE(window->Pic[1]->pos(), QPoint(-10, -20));
    }
    press(window->Check1[0]);
    module.Image_Load();
    QCOMPARE(module.Gauge, (std::array<qint32, 2>{0, 0}));
    QCOMPARE(window->Pic[1]->pos(), QPoint(-10, -20));
}

void ImageLoadTest::badFilesLeaveThePreviousPicture_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("zero bytes") << "empty";
    QTest::newRow("text named like a picture") << "text";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder named like a picture") << "folder";
    QTest::newRow("deleted after listing") << "deleted";
    QTest::newRow("header claims too many pixels") << "huge";
    QTest::newRow("nothing chosen") << "none";
}

void ImageLoadTest::badFilesLeaveThePreviousPicture()
{
    QFETCH(QString, kind);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("good.png"), {900, 700});
    const QString bad = QStringLiteral("bad.jpg");
    if (kind == u"empty")
        sandbox.write(bad);
    else if (kind == u"text")
        sandbox.write(bad, "no picture here\n");
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(platform::encodeFileName(sandbox.file(bad)).constData(), 0600), 0);
    else if (kind == u"folder")
        sandbox.mkdir(bad);
    else if (kind == u"huge")
        sandbox.write(bad, hugeBmpHeader());
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("good.png"), bad});
    press(window->SizeAwase[2]);
    window->List1->setListIndex(0);
    window->module.Gauge = {30, 40};
    window->module.View_Scroll();
    const QSize sourceSize = window->Pic[0]->picture().size();
    const ShownState before = ShownState::of(*window);

    if (kind == u"none")
        window->List1->setListIndex(-1);
    else
        window->List1->setListIndex(1);

    QVERIFY(ShownState::of(*window) == before);
    QCOMPARE(window->Pic[0]->picture().size(), sourceSize);
    QVERIFY(desktop.messages.isEmpty());
}

void ImageLoadTest::clipboardModeIgnoresTheList_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("pictureOnClipboard");
    QTest::newRow("empty list") << QString() << true;
    QTest::newRow("existing file chosen") << "file.png" << true;
    QTest::newRow("chosen file deleted") << "gone.png" << true;
    QTest::newRow("no picture on the clipboard") << "file.png" << false;
}

void ImageLoadTest::clipboardModeIgnoresTheList()
{
    QFETCH(QString, entry);
    QFETCH(bool, pictureOnClipboard);
    Sandbox sandbox;
    sandbox.picture(QStringLiteral("file.png"), {50, 40});
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), entry.isEmpty() ? QStringList() : QStringList{entry});
    press(window->SizeAwase[2]);
    if (!entry.isEmpty())
        window->List1->setListIndex(0);
    if (pictureOnClipboard)
        platform::setClipboardPicture(blockPicture({120, 90}));
    else
        platform::setClipboardText(QStringLiteral("text only"));
    const ShownState before = ShownState::of(*window);

    window->module.FromClipboard = 1;
    window->module.Image_Load();

    if (pictureOnClipboard) {
        QCOMPARE(window->Pic[1]->size(), QSize(120, 90));
        QVERIFY(showsBlocks(window->Pic[1]->canvas()));
        QCOMPARE(window->caption(), before.caption);
    } else {
        QVERIFY(ShownState::of(*window) == before);
    }
    QCOMPARE(window->module.FromClipboard, 1);
}

void ImageLoadTest::showsPicturesInSrgb()
{
    const QColor stored(200, 120, 40);
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(stored);
    picture.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    Sandbox sandbox;
    QVERIFY(picture.save(sandbox.file(QStringLiteral("p3.png"))));
    const QColor expected = QColorSpace(QColorSpace::DisplayP3)
                                .transformationToColorSpace(QColorSpace(QColorSpace::SRgb))
                                .map(stored);
    QVERIFY(!closeTo(expected, stored, 6));

    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("p3.png")});
    press(window->SizeAwase[2]);
    window->List1->setListIndex(0);

    QVERIFY(closeTo(window->Pic[1]->canvas().pixelColor(32, 32), expected, 2));
}

QTEST_MAIN(ImageLoadTest)
#include "tst_image_load.moc"
