// SPDX-License-Identifier: MIT
// Takes any bytes through what a picture file goes through in the viewer: the
// loader's bounded read and header budget, the pixels shown at a reduced fit
// (or the preview standing in for them), the exact pixels at another fit, the
// full decode, the first frames of an animation with the clipboard's decode
// of it, and parts at its own size where its format decodes them, as a
// picture too large to be decoded whole shows. Error is the answer bad bytes deserve; a crash, a
// sanitizer's report, any other exception, a hang or memory past the budget
// is a fault.
#include "base/error.h"
#include "picture/decoder.h"
#include "picture/picture_loader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <zlib.h>

namespace {

// Frames of an animation read past its first: enough for a second pass to
// start on short ones.
constexpr int AnimationFramesRead = 4;

QString& picturePath()
{
    static QString path;
    return path;
}

// `own` times `numerator / denominator`, never empty: a reduction of every
// picture larger than a pixel.
picture::PictureLoader::ShownSize reducedBy(int numerator, int denominator)
{
    return [=](QSize own) {
        return QSize(std::max(1, int(qint64(own.width()) * numerator / denominator)),
                     std::max(1, int(qint64(own.height()) * numerator / denominator)));
    };
}

// A PNG's chunks with their CRCs put right: a mutation breaks a CRC at once,
// and a chunk whose CRC fails is refused before anything in it is read.
QByteArray withPngChecksums(QByteArray bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.startsWith(signature))
        return bytes;
    auto* file = reinterpret_cast<uchar*>(bytes.data());
    for (qsizetype at = signature.size(); bytes.size() - at >= 12;) {
        const quint32 length = qFromBigEndian<quint32>(file + at);
        if (qint64(length) > bytes.size() - at - 12)
            break;
        qToBigEndian(quint32(crc32_z(0, file + at + 4, length + 4)), file + at + 8 + length);
        at += 12 + qsizetype(length);
    }
    return bytes;
}

void writePicture(const QByteArray& bytes)
{
    QFile file(picturePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

void playFirstFrames(const picture::Picture& first)
{
    picture::FrameReader frames(first);
    for (int frame = 0; frame < AnimationFramesRead && frames.next(); ++frame) { }
}

// As the window does: the picture fitted small, then refitted larger with
// its exact pixels, then at its own size for the natural-size view.
void showStill(picture::PictureLoader& loader)
{
    picture::PictureLoader::Refit refit = loader.refit(reducedBy(1, 2));
    if (refit.exact)
        loader.refine(refit.picture, refit.exact());
    (void)refit.picture.image();
}

// A part at the top left, one at the middle and one at the bottom right,
// whatever the picture's size: a header claims what it likes.
void decodeParts(const QByteArray& bytes)
{
    constexpr int Side = 256;
    const std::unique_ptr<picture::Decoder> decoder = picture::openDecoder(bytes, picturePath());
    const std::shared_ptr<const picture::RegionDecoder> regions = decoder->regions();
    if (!regions)
        return;
    const QSize size = decoder->header().size;
    const QSize part = (size / 3).boundedTo(QSize(Side, Side)).expandedTo(QSize(1, 1));
    for (const QPoint at : {QPoint(0, 0), QPoint(size.width() / 2, size.height() / 2),
                            QPoint(size.width() - part.width(), size.height() - part.height())})
        (void)regions->decode(QRect(at, part));
}

void view(const QByteArray& bytes)
{
    picture::PictureLoader loader;
    const picture::Picture shown = loader.load(picturePath(), reducedBy(3, 8));
    if (shown.isAnimated()) {
        playFirstFrames(shown);
        (void)picture::decodePicture(bytes, picturePath());
    } else {
        showStill(loader);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Image readers come from Qt's plugins, which want an application.
    static int qtArgc = 1;
    static QCoreApplication application(qtArgc, *argv);
    (void)argc;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // A file of our own under the temporary folder: the workers of a campaign
    // each write theirs. The suffix is what the readers go by where the
    // content tells no format.
    const char* folder = std::getenv("TMPDIR");
    const char* suffix = std::getenv("RUKANTA_FUZZ_SUFFIX");
    picturePath() = QStringLiteral("%1/rukanta-fuzz-%2%3")
                        .arg(QString::fromLocal8Bit(folder ? folder : "/tmp"))
                        .arg(QCoreApplication::applicationPid())
                        .arg(QString::fromLocal8Bit(suffix ? suffix : ""));
    std::atexit([] { QFile::remove(picturePath()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = withPngChecksums(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    writePicture(bytes);
    try {
        view(bytes);
    } catch (const platform::Error&) {
    }
    try {
        decodeParts(bytes);
    } catch (const platform::Error&) {
    }
    return 0;
}
