// SPDX-License-Identifier: MIT
#include "picture/content.h"

#include "base/error.h"
#include "picture/budget.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace picture {

using platform::Error;
using platform::failingOnExhaustion;

std::shared_ptr<const Content> Content::inMemory(QByteArray bytes, QString name)
{
    const qint64 length = bytes.size();
    return std::shared_ptr<const Content>(new Content(std::move(bytes), -1, length, std::move(name)));
}

std::shared_ptr<const Content> Content::ofFile(int fd, qint64 size, QString name)
{
    // Owned before the first read, which may fail.
    std::shared_ptr<Content> content(new Content(QByteArray(), fd, size, std::move(name)));
    content->head_ = content->read(0, HeadBytes);
    return content;
}

Content::Content(QByteArray bytes, int fd, qint64 size, QString name)
    : bytes_(std::move(bytes)), fd_(fd), size_(size), name_(std::move(name)),
      head_(bytes_.first(std::min(bytes_.size(), qsizetype(HeadBytes))))
{
}

Content::~Content()
{
    if (fd_ >= 0)
        ::close(fd_);
}

qint64 Content::read(qint64 offset, char* into, qint64 length) const
{
    if (offset < 0 || length < 0)
        throw Error(QStringLiteral("invalid read of %1").arg(name_));
    const qint64 wanted = std::clamp<qint64>(size_ - offset, 0, length);
    if (fd_ < 0) {
        std::copy_n(bytes_.constData() + offset, wanted, into);
        return wanted;
    }
    for (qint64 done = 0; done < wanted;) {
        const ssize_t got = ::pread(fd_, into + done, std::size_t(wanted - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Error(QStringLiteral("cannot read %1").arg(name_));
        if (got == 0)
            throw Error(QStringLiteral("%1 was cut short").arg(name_));
        done += got;
    }
    return wanted;
}

QByteArray Content::read(qint64 offset, qint64 length) const
{
    const qint64 wanted = std::clamp<qint64>(size_ - std::max<qint64>(offset, 0), 0, length);
    if (fd_ < 0 && offset >= 0)
        return bytes_.mid(offset, wanted);
    QByteArray bytes = failingOnExhaustion([&] { return QByteArray(wanted, Qt::Uninitialized); });
    read(offset, bytes.data(), wanted);
    return bytes;
}

QByteArray Content::whole() const
{
    if (fd_ < 0)
        return bytes_;
    if (size_ > pictureByteLimit)
        throw Error(QStringLiteral("file too large"));
    return read(0, size_);
}

} // namespace picture
