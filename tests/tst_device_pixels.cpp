// SPDX-License-Identifier: MIT
// Run with a screen of two device pixels to the pixel: the display surface
// draws in device pixels, so a picture keeps its finest detail, while every
// place and size stays in the window's own pixels.
#include "platform/picture_box.h"

#include <QtTest>

namespace {

using namespace platform;

QImage checkerboard(int side)
{
    QImage board(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    }
    return board;
}

} // namespace

class DevicePixelsTest : public QObject {
    Q_OBJECT
private slots:
    void checkerboardStaysBlackAndWhite_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("shownSide");
        QTest::newRow("at its own size") << 8 << 8;
        // Half the window's pixels is all of the screen's.
        QTest::newRow("at half its size") << 16 << 8;
    }

    void checkerboardStaysBlackAndWhite()
    {
        QFETCH(int, side);
        QFETCH(int, shownSide);
        QWidget window;
        window.resize(40, 40);
        PictureBox source(&window);
        source.setAutoSize(true);
        source.setPicture(checkerboard(side));
        source.hide();
        PictureBox display(&window);
        display.moveTo(3, 5, shownSide, shownSide);
        StretchBlt(&display, 0, 0, shownSide, shownSide, &source, 0, 0, side, side, SRCCOPY);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(display.devicePixelRatio(), 2.0);
        QCOMPARE(display.geometry(), QRect(3, 5, shownSide, shownSide));
        const QImage shown = display.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), QSize(2 * shownSide, 2 * shownSide));
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb pixel = shown.pixel(x, y) & 0xffffff;
                if (pixel != 0 && pixel != 0xffffff)
                    QFAIL(qPrintable(QStringLiteral("grey at %1, %2: %3").arg(x).arg(y).arg(pixel, 6, 16)));
            }
        }
        // What the gauges place is still counted in the window's pixels.
        QCOMPARE(display.render(QRect(0, 0, shownSide, shownSide)).size(), QSize(shownSide, shownSide));
    }
};

QTEST_MAIN(DevicePixelsTest)
#include "tst_device_pixels.moc"
