// SPDX-License-Identifier: MIT
// The picture put on the clipboard, as other programs are offered it: its
// PNG, what making it may cost, and what is offered when it can't be made.
#include "bad_pictures.h"
#include "platform/desktop.h"
#include "picture/picture_loader.h"
#include "testutil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QThreadPool>
#include <QtTest>
#include <sys/resource.h>

namespace {

const QString PngType = QStringLiteral("image/png");

// What another program that pastes the PNG gets, once it is made.
QByteArray pastedPng()
{
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    return offered ? offered->data(PngType) : QByteArray();
}

QStringList offeredFormats()
{
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    return offered ? offered->formats() : QStringList();
}

// A picture whose every pixel differs from its neighbours, in `format`.
QImage patterned(QSize size, QImage::Format format)
{
    QImage picture(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 7, y * 3, (x + y) * 5, 255 - (x ^ y) % 200));
    }
    return picture.convertToFormat(format);
}

} // namespace

class ClipboardTest : public QObject {
    Q_OBJECT
private slots:
    void pngHoldsThePicture_data();
    void pngHoldsThePicture();
    void copiesOneAfterAnotherHoldOnePictureAndItsPng();
    void outOfMemoryOffersNothing_data();
    void outOfMemoryOffersNothing();
};

// Taller than the strips the rows are converted in, and an odd width.
void ClipboardTest::pngHoldsThePicture_data()
{
    QTest::addColumn<QImage>("picture");
    const QSize size(37, 150);
    QTest::newRow("opaque") << patterned(size, QImage::Format_RGB32);
    QTest::newRow("with alpha") << patterned(size, QImage::Format_ARGB32);
    QTest::newRow("premultiplied alpha") << patterned(size, QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("indexed") << patterned(size, QImage::Format_Indexed8);
    QTest::newRow("one bit a pixel") << patterned(size, QImage::Format_Mono);
    QTest::newRow("16 bits a channel") << patterned(size, QImage::Format_RGBA64);
    QTest::newRow("one row") << patterned({300, 1}, QImage::Format_RGB32);
}

void ClipboardTest::pngHoldsThePicture()
{
    QFETCH(QImage, picture);
    platform::setClipboardPicture(picture);

    QCOMPARE(offeredFormats(), QStringList{PngType});
    const QImage pasted = QImage::fromData(pastedPng(), "PNG");
    const QImage::Format same = picture.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QCOMPARE(pasted.convertToFormat(same), picture.convertToFormat(same));
}

// Each copy replaces the one before on the clipboard, and the work for one
// replaced is dropped: however many are asked for in a row, one full picture
// and its PNG are made and held at a time.
void ClipboardTest::copiesOneAfterAnotherHoldOnePictureAndItsPng()
{
    if (!bad_pictures::FreedMemoryLeavesAtOnce)
        QSKIP("the sanitizers keep the memory of the work dropped");
    Sandbox sandbox;
    const QString path = sandbox.picture(QStringLiteral("large.jpg"), {3000, 3000});
    // Read to be shown small: each copy decodes the full picture itself.
    const picture::Picture large
        = picture::PictureLoader::read(path, [](QSize) { return QSize(300, 300); }).picture;
    const qint64 full = 3000LL * 3000 * 4, png = (3000LL * 3 + 1) * 3000;
    if (!restartPeakResident())
        QSKIP("the peak of the resident set can't be started again here");
    const qint64 resident = statusBytes("VmRSS");

    for (int copy = 0; copy < 12; ++copy)
        platform::setClipboardPicture(large);
    const QByteArray pasted = pastedPng();

    const qint64 peakMb = (statusBytes("VmHWM") - resident) >> 20;
    const qint64 boundMb = (full + png) * 5 / 4 >> 20;
    QVERIFY2(peakMb <= boundMb,
             qPrintable(QStringLiteral("%1 MB at the peak, %2 MB allowed").arg(peakMb).arg(boundMb)));
    QCOMPARE(QImage::fromData(pasted, "PNG").size(), QSize(3000, 3000));
}

void ClipboardTest::outOfMemoryOffersNothing_data()
{
    QTest::addColumn<int>("headroomMb");
    for (int headroom : {16, 80, 160, 400})
        QTest::addRow("%d MB to spare", headroom) << headroom;
}

// With the address space nearly used up the PNG is made whole, or nothing is
// offered; a paste that waits for it gets it or nothing, at once.
void ClipboardTest::outOfMemoryOffersNothing()
{
    if (!bad_pictures::AddressSpaceCanBeLimited)
        QSKIP("the sanitizers need the address space unlimited");
    QFETCH(int, headroomMb);
    // The worker comes to be before the address space is limited.
    platform::setClipboardPicture(patterned({8, 8}, QImage::Format_RGB32));
    QVERIFY(!pastedPng().isEmpty());
    const QImage picture = patterned({6000, 6000}, QImage::Format_RGB32);
    // Qt's own pool lets its threads go at once, as it does once they idle
    // for 30 s, so that none can be made for it under the limit.
    QThreadPool& qtPool = *QThreadPool::globalInstance();
    const int expiry = qtPool.expiryTimeout();
    qtPool.setExpiryTimeout(1);
    QTest::qWait(100);

    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
    const rlimit tight{rlim_t(statusBytes("VmSize") + (qint64(headroomMb) << 20)), old.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_AS, &tight), 0);
    platform::setClipboardPicture(picture);
    const QByteArray pasted = pastedPng();
    const QStringList formats = offeredFormats();
    setrlimit(RLIMIT_AS, &old);
    qtPool.setExpiryTimeout(expiry);

    if (pasted.isEmpty()) {
        QVERIFY(formats.isEmpty());
    } else {
        // Qt's reader refuses the 144 MB picture by default.
        QImageReader::setAllocationLimit(256);
        QCOMPARE(QImage::fromData(pasted, "PNG").size(), picture.size());
    }
}

QTEST_MAIN(ClipboardTest)
#include "tst_clipboard.moc"
