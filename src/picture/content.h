// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

namespace picture {

// The encoded bytes of one picture: a file's, read where and when a decoder
// needs them, or bytes held in memory (the clipboard's, a small file's). A
// decoder keeps it for the decodes still to come, which may run on several
// threads at once: every read stands alone, and nothing of it changes.
class Content {
public:
    // The formats tell themselves apart by this many first bytes at most.
    static constexpr qint64 HeadBytes = 64 << 10;

    // Bytes held in memory. `name` says where they came from, in messages
    // and for the format where the bytes tell none (by its suffix).
    static std::shared_ptr<const Content> inMemory(QByteArray bytes, QString name);
    // The regular file open at `fd`, which it owns from now on, of the `size`
    // it had when opened: a file that grows meanwhile is not followed. Throws
    // Error when its first bytes can't be read.
    static std::shared_ptr<const Content> ofFile(int fd, qint64 size, QString name);

    ~Content();
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;

    qint64 size() const { return size_; }
    const QString& name() const { return name_; }
    // The first bytes: HeadBytes of them, or all of shorter content.
    const QByteArray& head() const { return head_; }
    // Copies up to `length` bytes from `offset` into `into` and says how
    // many: fewer only where the content ends. Throws Error when the file
    // can't be read, or has been cut short since it was opened.
    qint64 read(qint64 offset, char* into, qint64 length) const;
    QByteArray read(qint64 offset, qint64 length) const;
    // All of it, for a decoder that needs it at once: the bytes held, or the
    // file read whole. Throws Error beyond the byte budget ("file too large").
    QByteArray whole() const;
    // `content` up to `end`: where it is held in memory and goes on past
    // `end`, a copy of only that part, so the rest is not kept.
    static std::shared_ptr<const Content> upTo(std::shared_ptr<const Content> content, qint64 end);

private:
    Content(QByteArray bytes, int fd, qint64 size, QString name);

    // The bytes, where fd_ is -1; else they are read from the file at fd_.
    QByteArray bytes_;
    int fd_;
    qint64 size_;
    QString name_;
    QByteArray head_;
};

// Reads a content front to back for a walk through its structure, a block at
// a time: a walk that looks at a few bytes here and passes over many there
// reads each block once and holds one, whatever the content's size. Throws
// Error as Content::read does.
class ContentWalk {
public:
    explicit ContentWalk(const Content& content) : content_(content) { }

    qint64 size() const { return content_.size(); }
    // The byte at `at`, or -1 outside the content.
    int byteAt(qint64 at);
    // The big-endian 16-bit number at `at`, or -1 where the content ends.
    int wordAt(qint64 at);
    // Where the first `byte` from `from` on is, or the content's size.
    qint64 find(uchar byte, qint64 from);
    // Up to `length` bytes from `at`: fewer where the content ends.
    QByteArray bytes(qint64 at, qint64 length);

private:
    static constexpr qint64 BlockBytes = 256 << 10;
    // Makes the block that holds `at` the one held; false past the end.
    bool holds(qint64 at);

    const Content& content_;
    std::vector<char> block_;
    qint64 blockStart_ = 0;
};

} // namespace picture
