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

// Opens without blocking (a FIFO swapped in after a check can't hang us) and
// then makes sure that what was opened is a regular file.
int openRegularFile(const QString& path)
{
    const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Error(QStringLiteral("cannot open %1").arg(path));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(QStringLiteral("not a regular file: %1").arg(path));
    }
    return fd;
}

QImage inSrgb(QImage picture)
{
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        picture.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return picture;
}

} // namespace

QImage loadPicture(const QString& path)
{
    const int fd = openRegularFile(path);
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

} // namespace platform
