// SPDX-License-Identifier: MIT
#include "picture/gif_frames.h"

namespace picture {

namespace {

constexpr char Extension = 0x21;
constexpr char ImageDescriptor = 0x2C;

int wordAt(const QByteArray& bytes, qsizetype at)
{
    return uchar(bytes[at]) | (uchar(bytes[at + 1]) << 8);
}

// A colour table follows its block when the block's flags say so.
qsizetype colourTableBytes(char flags)
{
    return (flags & 0x80) ? qsizetype(3) << ((flags & 7) + 1) : 0;
}

// Past a chain of data sub-blocks, each its length and then its bytes, ended
// by an empty one.
qsizetype afterSubBlocks(const QByteArray& bytes, qsizetype at)
{
    while (at < bytes.size()) {
        const int length = uchar(bytes[at]);
        at += 1 + length;
        if (length == 0)
            break;
    }
    return at;
}

} // namespace

QList<QSize> gifFrameSizes(const QByteArray& bytes)
{
    QList<QSize> sizes;
    if (bytes.size() < 13 || !bytes.startsWith("GIF8"))
        return sizes;
    qsizetype at = 13 + colourTableBytes(bytes[10]);
    while (at < bytes.size()) {
        if (bytes[at] == Extension) {
            at = afterSubBlocks(bytes, at + 2);
        } else if (bytes[at] == ImageDescriptor && at + 10 < bytes.size()) {
            sizes.append(QSize(wordAt(bytes, at + 5), wordAt(bytes, at + 7)));
            // The table, then the LZW code size before the image data.
            at = afterSubBlocks(bytes, at + 10 + colourTableBytes(bytes[at + 9]) + 1);
        } else {
            break;
        }
    }
    return sizes;
}

} // namespace picture
