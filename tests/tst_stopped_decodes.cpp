// SPDX-License-Identifier: MIT
// Decodes that are no longer wanted end where they are, in every format
// whose decoder polls its Progress, and tell how far they have come meanwhile.
#include "bad_pictures.h"
#include "picture/decoder.h"
#include "picture/progress.h"
#include "testutil.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

using picture::Cancelled;
using picture::Progress;
using picture::ReportingTo;

namespace {

// Noise costs a decoder what a photograph of its size does.
QImage noise(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(27);
    for (int y = 0; y < size.height(); ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), size.width());
    return image;
}

// A JPEG with a restart marker at each row of blocks, which is decoded in
// parts on several threads at once.
QByteArray jpegWithRestarts(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray jpeg(reinterpret_cast<const char*>(bytes), qsizetype(size));
    std::free(bytes);
    return jpeg;
}

// Compressed, so that its strips cost their decoding.
QByteArray lzwTiff(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.setCompression(1);
    writer.write(picture);
    return bytes;
}

// Decodes in full, reporting to `progress`.
QImage decodeReporting(const picture::Decoder& decoder, Progress& progress)
{
    const ReportingTo reporting(&progress);
    return decoder.decode(QSize());
}

} // namespace

class StoppedDecodesTest : public QObject {
    Q_OBJECT
private slots:
    void stopsOnceNoLongerWanted_data();
    void stopsOnceNoLongerWanted();
};

void StoppedDecodesTest::stopsOnceNoLongerWanted_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    const QImage picture = noise({6000, 4000});
    QTest::newRow("JPEG") << bad_pictures::encoded(picture, "jpeg") << "a.jpg";
    QTest::newRow("progressive JPEG") << bad_pictures::encoded(picture, "jpeg", true) << "a.jpg";
    QTest::newRow("JPEG in parts at its restart markers") << jpegWithRestarts(picture) << "a.jpg";
    QTest::newRow("PNG") << bad_pictures::encoded(picture, "png") << "a.png";
    QTest::newRow("TIFF") << lzwTiff(picture) << "a.tif";
    QTest::newRow("BMP, through the image readers") << bad_pictures::encoded(picture, "bmp") << "a.bmp";
    // libjxl ends the process where its parallel runner fails.
    QTest::newRow("JPEG XL") << bad_pictures::jpegXlOf(bad_pictures::encoded(picture.copy(0, 0, 3000, 2000), "png"),
                                                       QStringLiteral("png"),
                                                       {QStringLiteral("-e"), QStringLiteral("3")})
                             << "a.jxl";
}

// Stopped before it starts, a decode throws Cancelled, not a failure;
// stopped part-way, it ends well before it would have ended whole;
// left to run, it tells how far it is as it goes.
void StoppedDecodesTest::stopsOnceNoLongerWanted()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    if (bytes.isEmpty())
        QSKIP("its encoder is not installed");
    const std::unique_ptr<picture::Decoder> decoder = picture::openDecoder(bytes, name);

    Progress whole;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!decodeReporting(*decoder, whole).isNull());
    const qint64 wholeMs = clock.elapsed();
    QVERIFY(whole.done() > 0.5);

    Progress stoppedFirst;
    stoppedFirst.stop();
    QVERIFY_THROWS_EXCEPTION(Cancelled, decodeReporting(*decoder, stoppedFirst));

    Progress stoppedLater;
    std::atomic<qint64> endedMs = -1;
    std::atomic<bool> cancelled = false;
    std::thread decoding([&] {
        try {
            decodeReporting(*decoder, stoppedLater);
        } catch (const Cancelled&) {
            cancelled = true;
        }
        endedMs = clock.elapsed();
    });
    while (stoppedLater.done() < 0.1 && endedMs < 0)
        std::this_thread::yield();
    clock.restart();
    stoppedLater.stop();
    decoding.join();
    qInfo("stopped %lld ms after it was told; the whole decode takes %lld ms", qint64(endedMs), wholeMs);
    QVERIFY(cancelled);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers add freeing and joining of their own to every stop,
    // tens of milliseconds on a loaded machine whatever the decode.
    constexpr qint64 stopSlackMs = 60;
#else
    constexpr qint64 stopSlackMs = 0;
#endif
    QVERIFY(endedMs < wholeMs * 2 / 3 + stopSlackMs);
}

QTEST_MAIN(StoppedDecodesTest)
#include "tst_stopped_decodes.moc"
