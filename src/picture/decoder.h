// SPDX-License-Identifier: MIT
#pragma once

#include "picture/content.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace picture {

// What a picture's header tells before any pixel is decoded.
struct Header {
    // Its own size as it shows: turned, mirrored and cropped as its file says.
    QSize size;
    // What a pixel of its full decode holds, for the pixel budget.
    int bytesPerPixel = 4;
    // Frames of an animation; 1 for a still picture.
    int frames = 1;
    // Passes of an animation after the first; -1 for ever.
    int loops = 0;
};

// One frame of an animation and how long it shows, in milliseconds as the
// file gives it.
struct Frame {
    QImage image;
    int delay = 0;
};

// The frames of one pass of an animation in turn, from its first; each is the
// whole picture as it shows then, decoded when asked for.
class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;
    // The next frame, or none after the last. Throws Error when it can't be
    // decoded or is over the pixel budget.
    virtual std::optional<Frame> next() = 0;
};

// Decodes parts of one picture at its own size, each on its own, for a
// picture too large to be decoded whole. What it learns of the file as it
// goes (where its rows begin) it keeps for the parts to come. Its calls may
// run on several threads at once.
class RegionDecoder {
public:
    virtual ~RegionDecoder() = default;
    // The pixels of `part` (in the picture's own pixels, as it shows), as its
    // full decode gives them. Throws Error when they can't be decoded, and
    // Cancelled once the Progress of the thread is stopped.
    virtual QImage decode(QRect part) const = 0;
};

// The decoder of one file's content, made once its header has passed the
// budgets. It holds what it needs of the content and nothing that changes, so
// its calls may run on any threads, at once: each makes its own decoding
// state. What it gives is in sRGB, turned and mirrored as the file says, and
// fails with Error.
class Decoder {
public:
    explicit Decoder(Header header) : header_(header) { }
    virtual ~Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    const Header& header() const { return header_; }
    // The picture to be shown at `shown` pixels: decoded at that size or
    // larger where the format can reduce as it decodes, else at its own
    // size; an empty `shown` asks for its own size.
    virtual QImage decode(QSize shown) const = 0;
    // The bytes of pixels that decode(shown) holds at once, its result among
    // them, for the pixel budget: those of the whole picture, counted at four
    // bytes a pixel at least, unless the format decodes at the shown size.
    virtual qint64 decodingBytes(QSize shown) const;
    // A picture that the file holds beside its own and that decodes quickly
    // (an embedded thumbnail or preview), as close to `shown` as it has, at
    // least that large where it can; null when the file holds none.
    virtual QImage preview(QSize shown) const;
    // The frames of an animation, from its first.
    virtual std::unique_ptr<FrameDecoder> frames() const;
    // Decodes parts of the picture for less than the whole costs (its tiles,
    // its strips, its rows from a point of the file on); null where the
    // format has no such way. It keeps what it needs of the content.
    virtual std::shared_ptr<const RegionDecoder> regions() const;

private:
    Header header_;
};

// A format the loader reads with a decoder of its own, beside the image
// readers.
struct Format {
    const char* name;
    // Lower-case file-name suffixes, for the file list's pattern.
    QStringList suffixes;
    // Its MIME types, for the desktop entry.
    QStringList mimeTypes;
    // Whether the content is this format's, mostly from its first bytes.
    bool (*recognises)(const Content& content);
    // Reads the header. Throws Error when it holds no picture, or when the
    // picture or its decoding would break a budget.
    std::unique_ptr<Decoder> (*open)(const std::shared_ptr<const Content>& content);
};

// The decoder of `content`: that of the format it shows, else the image
// readers', which also go by the suffix of its name where the content tells
// no format. Throws Error as Format::open does.
std::unique_ptr<Decoder> openDecoder(const std::shared_ptr<const Content>& content);
// The decoder of `bytes` held in memory, which `name` names.
std::unique_ptr<Decoder> openDecoder(const QByteArray& bytes, const QString& name);

// The file-name suffixes, in lower case, of every format the loader reads
// here.
QStringList pictureSuffixes();

// The MIME types of every format the loader reads here.
QStringList pictureMimeTypes();

// `picture` with its colours in sRGB, where it says it is in another space.
QImage inSrgb(QImage picture);

} // namespace picture
