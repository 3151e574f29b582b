// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"
#include "picture/isobmff.h"

#include <QImage>
#include <QSize>
#include <memory>

namespace picture {

// Whether `item` of `file` is a picture that CodedPicture decodes: a coded
// picture (HEVC or AV1), or a grid of them.
bool isCodedPicture(const ItemFile& file, quint32 item);

// A still picture of a HEIF or AVIF file: a coded picture, or a grid of
// them, with its alpha, transforms and colours, as its items describe them.
// Its parts are held to the budgets before any is decoded: each tile's coded
// stream must say its grid cell's size, and what the decode holds at once
// (the decoders with their frames, the rows of tiles under way) must fit the
// work limit for content of its size. Tiles decode a few at a time, each on
// a worker with decoders it keeps from tile to tile, and each is converted
// and shrunk to the shown size as it comes, so a grid of any size shown
// smaller holds a few rows of its tiles. A coded picture decodes whole (its
// codec can't do less) and is converted and shrunk in bands of rows.
class CodedPicture {
public:
    // Throws Error when the items can't be read, or when the picture can't
    // be decoded within the budgets at any size.
    CodedPicture(const std::shared_ptr<const ItemFile>& file, quint32 item, qint64 contentBytes);

    // Its size as it shows: cropped, then turned.
    QSize size() const;
    // Whether it is coded deeper than 8 bits, and so decodes at 16 bits a
    // channel.
    bool isDeep() const;
    // Whether its whole picture decodes within the budgets too.
    bool decodesWhole() const;
    // The bytes of pixels decode(shown) holds at once: the picture it makes,
    // and the rows of tiles or bands under way.
    qint64 decodingBytes(QSize shown) const;
    // The picture at `shown` pixels, as it shows, where that is smaller than
    // its own size, else its whole picture: RGBA at 8 bits a channel, or 16
    // where it is coded deeper. In sRGB, cropped, turned and mirrored as its
    // items say. Throws Error when a part can't be decoded, or when its whole
    // picture is asked for beyond the budgets.
    QImage decode(QSize shown) const;
    // Parts of a grid at its own size, each from the tiles under it; null for
    // a coded picture, which its codec can only decode whole.
    std::shared_ptr<const RegionDecoder> regions() const;

    struct Layout;
    struct Parts;

private:
    bool shrinksTo(QSize shown) const;

    std::shared_ptr<const Parts> parts_;
};

} // namespace picture
