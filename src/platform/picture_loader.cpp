// SPDX-License-Identifier: MIT
#include "platform/picture_loader.h"

#include "platform/error.h"
#include "platform/files.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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

QImage inSrgb(QImage picture)
{
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        picture.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return picture;
}

QImage decodePicture(int fd, const QString& path)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Error(QStringLiteral("cannot read %1").arg(path));
    }
    QImageReader::setAllocationLimit(pictureAllocationLimitMb);
    // The content decides the format, so a picture under another format's
    // name still shows; the suffix serves only where no reader knows it.
    QImageReader reader(&file);
    if (!reader.canRead())
        reader.setFormat(QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoTransform(true);
    QImage picture = reader.read();
    if (picture.isNull())
        throw Error(QStringLiteral("no picture in %1: %2").arg(path, reader.errorString()));
    return inSrgb(std::move(picture));
}

} // namespace

QImage loadPicture(const QString& path)
{
    return decodePicture(openRegularFile(path).fd, path);
}

bool PictureLoader::FileIdentity::operator==(const FileIdentity& other) const = default;

QImage PictureLoader::load(const QString& path)
{
    const OpenFile file = openRegularFile(path);
    const FileIdentity identity{file.status.st_dev, file.status.st_ino, file.status.st_size,
                                file.status.st_ctim.tv_sec, file.status.st_ctim.tv_nsec};
    if (!last_.isNull() && identity == lastIdentity_) {
        ::close(file.fd);
        return last_;
    }
    last_ = QImage();
    last_ = decodePicture(file.fd, path);
    lastIdentity_ = identity;
    return last_;
}

} // namespace platform
