// SPDX-License-Identifier: MIT
#include "platform/picture_loader.h"

#include "platform/error.h"
#include "platform/files.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Shared by the copies of one picture, so the full decode happens once.
struct Picture::Source {
    QSize size;
    QString path;
    QByteArray encoded; // a JPEG's bytes, until its full decode
    QImage full;
};

namespace {

struct OpenFile {
    int fd;
    struct stat status;
};

// Only a regular file is opened: opening a FIFO or a device can block, or
// act on whatever is at its other end. The open itself does not block (a
// FIFO swapped in after the check can't hang us), and what was opened is
// checked once more.
OpenFile openRegularFile(const QString& path)
{
    const QByteArray name = encodeFileName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Error(QStringLiteral("not a regular file: %1").arg(path));
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Error(QStringLiteral("cannot open %1").arg(path));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(QStringLiteral("not a regular file: %1").arg(path));
    }
    return {fd, st};
}

void openOn(QFile& file, int fd, const QString& path)
{
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Error(QStringLiteral("cannot read %1").arg(path));
    }
    QImageReader::setAllocationLimit(pictureAllocationLimitMb);
}

// The content decides the format, so a picture under another format's name
// still shows; the suffix serves only where no reader knows it.
void chooseFormat(QImageReader& reader, const QString& path)
{
    if (!reader.canRead())
        reader.setFormat(QFileInfo(path).suffix().toLower().toLatin1());
}

QImage inSrgb(QImage picture)
{
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        picture.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return picture;
}

QImage decode(QImageReader& reader, const QString& path)
{
    reader.setAutoTransform(true);
    QImage picture = reader.read();
    if (picture.isNull())
        throw Error(QStringLiteral("no picture in %1: %2").arg(path, reader.errorString()));
    return inSrgb(std::move(picture));
}

// Decodes a JPEG at `shown`, or in full when `shown` is invalid. The JPEG
// reader then picks the largest DCT reduction (an eighth, a quarter, ...)
// still at least that large and scales the rest of the way smoothly. The
// size it takes is the stored one, before the EXIF turn.
QImage decodeJpeg(const QByteArray& bytes, const QString& path, QSize shown)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        shown.transpose();
    reader.setScaledSize(shown);
    return decode(reader, path);
}

bool isJpeg(const QImageReader& reader)
{
    return reader.format() == "jpeg" || reader.format() == "jpg";
}

// From the header alone; empty when the header gives no size.
QSize turnedSize(QImageReader& reader)
{
    QSize size = reader.size();
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size.isValid() ? size : QSize();
}

// A reduced decode only pays, and only keeps the look, when it shrinks.
bool isReduction(QSize shown, QSize own)
{
    return !shown.isEmpty() && shown.width() <= own.width() && shown.height() <= own.height() && shown != own;
}

// The readers refuse a picture past the limit only when they allocate it, and
// a reduced decode allocates far less; the full picture must pass it too.
bool withinAllocationLimit(QSize size, QImage::Format format)
{
    const qint64 bitsPerPixel = QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 bytesPerLine = ((size.width() * bitsPerPixel + 31) >> 5) << 2;
    return bytesPerLine * size.height() <= qint64(pictureAllocationLimitMb) << 20;
}

} // namespace

Picture::Picture(const QImage& image)
    : source_(std::make_shared<Source>(Source{image.size(), {}, {}, image}))
{
}

Picture::Picture(std::shared_ptr<Source> source, QImage reduced)
    : source_(std::move(source)), reduced_(std::move(reduced))
{
}

QSize Picture::size() const
{
    return source_ ? source_->size : QSize();
}

const QImage& Picture::image() const
{
    static const QImage none;
    if (!source_)
        return none;
    Source& source = *source_;
    if (!source.encoded.isEmpty()) {
        try {
            source.full = decodeJpeg(source.encoded, source.path, QSize());
        } catch (const Error&) {
            // Not expected: these bytes already decoded at the shown size. The
            // picture is then empty.
        }
        source.encoded.clear();
    }
    return source.full;
}

QImage Picture::reducedTo(QSize size) const
{
    if (reduced_.isNull() || reduced_.width() < size.width() || reduced_.height() < size.height())
        return QImage();
    return reduced_.size() == size ? reduced_ : reduced_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage loadPicture(const QString& path)
{
    QFile file;
    openOn(file, openRegularFile(path).fd, path);
    QImageReader reader(&file);
    chooseFormat(reader, path);
    return decode(reader, path);
}

// A JPEG to be shown smaller than its own size is decoded at the shown size
// only, its bytes kept for the full decode; anything else in full, as read.
Picture PictureLoader::read(int fd, const QString& path, const ShownSize& shownSize)
{
    QFile file;
    openOn(file, fd, path);
    QImageReader reader(&file);
    chooseFormat(reader, path);
    const QSize own = isJpeg(reader) ? turnedSize(reader) : QSize();
    if (own.isEmpty())
        return Picture(decode(reader, path));
    if (!withinAllocationLimit(own, reader.imageFormat()))
        throw Error(QStringLiteral("picture too large: %1").arg(path));
    const QSize shown = shownSize(own);
    if (!isReduction(shown, own))
        return Picture(decode(reader, path));
    if (!file.seek(0))
        throw Error(QStringLiteral("cannot read %1").arg(path));
    auto source = std::make_shared<Picture::Source>(Picture::Source{own, path, file.readAll(), {}});
    return Picture(source, decodeJpeg(source->encoded, path, shown));
}

// The kept picture for another shown size: a new reduced copy while its full
// decode is still to come, else the full picture serves.
Picture PictureLoader::shownAt(const Picture& picture, QSize shown)
{
    const std::shared_ptr<Picture::Source>& source = picture.source_;
    if (picture.reduced_.size() == shown)
        return picture;
    if (source->encoded.isEmpty() || !isReduction(shown, source->size))
        return Picture(source, QImage());
    return Picture(source, decodeJpeg(source->encoded, source->path, shown));
}

bool PictureLoader::FileIdentity::operator==(const FileIdentity& other) const = default;

Picture PictureLoader::load(const QString& path, const ShownSize& shownSize)
{
    const OpenFile file = openRegularFile(path);
    const FileIdentity identity{file.status.st_dev, file.status.st_ino, file.status.st_size,
                                file.status.st_ctim.tv_sec, file.status.st_ctim.tv_nsec};
    if (!last_.isNull() && identity == lastIdentity_) {
        ::close(file.fd);
        last_ = shownAt(last_, shownSize(last_.size()));
        return last_;
    }
    last_ = Picture();
    last_ = read(file.fd, path, shownSize);
    lastIdentity_ = identity;
    return last_;
}

QStringList pictureSuffixes()
{
    QStringList suffixes;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        suffixes.append(QString::fromLatin1(format).toLower());
    return suffixes;
}

} // namespace platform
