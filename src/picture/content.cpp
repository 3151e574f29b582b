// SPDX-License-Identifier: MIT
#include "picture/content.h"

#include "base/error.h"
#include "picture/budget.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace picture {

using platform::Error;
using platform::failingOnExhaustion;

std::shared_ptr<const Content> Content::inMemory(QByteArray bytes, QString name)
{
    // Taken before the call because its arguments are evaluated in no fixed order: bytes could be
    // moved from first and then report a size of 0.
    const qint64 length = bytes.size();
    return std::shared_ptr<const Content>(new Content(std::move(bytes), -1, length, std::move(name)));
}

std::shared_ptr<const Content> Content::ofFile(int fd, qint64 size, QString name)
{
    // Owned before the first read, which may fail.
    std::shared_ptr<Content> content(new Content(QByteArray(), fd, size, std::move(name)));
    // A throw here destroys content, whose destructor closes fd.
    content->head_ = content->read(0, HeadBytes);
    return content;
}

// head_ is cut from the member bytes_, since the parameter has been moved from by then; this
// relies on bytes_ being declared before head_. For a file it starts empty and ofFile fills it.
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
    // With a size of 100, offset 90 and length 20 give 10, and offset 150 gives 0 rather than -50.
    const qint64 wanted = std::clamp<qint64>(size_ - offset, 0, length);
    if (fd_ < 0) {
        std::copy_n(bytes_.constData() + offset, wanted, into);
        return wanted;
    }
    // pread may return less than asked, so the loop goes on from what is done. It leaves the
    // descriptor's own position alone, which lets several threads read at once.
    for (qint64 done = 0; done < wanted;) {
        const ssize_t got = ::pread(fd_, into + done, std::size_t(wanted - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Error(QStringLiteral("cannot read %1").arg(name_));
        // The range was clamped to size_, so an end of file here means the file has shrunk.
        if (got == 0)
            throw Error(QStringLiteral("%1 was cut short").arg(name_));
        done += got;
    }
    return wanted;
}

QByteArray Content::read(qint64 offset, qint64 length) const
{
    // Clamped before allocating, so a huge length costs no more than the content left. A negative
    // offset counts as 0 only here; the read below still rejects it.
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

std::shared_ptr<const Content> Content::upTo(std::shared_ptr<const Content> content, qint64 end)
{
    // A file comes back as it is, since only its head is held in memory.
    if (content->fd_ >= 0 || end >= content->size_)
        return content;
    return inMemory(content->bytes_.left(std::max<qint64>(end, 0)), content->name_);
}

bool ContentWalk::holds(qint64 at)
{
    if (at < 0 || at >= content_.size())
        return false;
    if (at >= blockStart_ && at < blockStart_ + qint64(block_.size()))
        return true;
    // Sized in full for the read, then trimmed to what came. The block starts at the byte asked
    // for, so stepping back before it reads again.
    block_.resize(std::size_t(BlockBytes));
    blockStart_ = at;
    block_.resize(std::size_t(content_.read(at, block_.data(), BlockBytes)));
    return true;
}

int ContentWalk::byteAt(qint64 at)
{
    // Through uchar, a byte of 0xFF gives 255 and stays distinct from -1.
    return holds(at) ? uchar(block_[std::size_t(at - blockStart_)]) : -1;
}

int ContentWalk::wordAt(qint64 at)
{
    const int high = byteAt(at), low = byteAt(at + 1);
    return high < 0 || low < 0 ? -1 : high << 8 | low;
}

qint64 ContentWalk::find(uchar byte, qint64 from)
{
    for (qint64 at = std::max<qint64>(from, 0); holds(at);) {
        const char* start = block_.data() + (at - blockStart_);
        const std::size_t left = block_.size() - std::size_t(at - blockStart_);
        if (const void* found = std::memchr(start, byte, left))
            return at + (static_cast<const char*>(found) - start);
        // Now just past the block, so holds() loads the next one or ends the search.
        at += qint64(left);
    }
    return content_.size();
}

QByteArray ContentWalk::bytes(qint64 at, qint64 length)
{
    // A range that runs over the block's end is read directly, leaving the held block in place.
    if (holds(at) && at + length <= blockStart_ + qint64(block_.size()))
        return QByteArray(block_.data() + (at - blockStart_), qsizetype(length));
    return content_.read(at, length);
}

} // namespace picture
