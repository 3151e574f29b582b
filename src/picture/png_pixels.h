// SPDX-License-Identifier: MIT
#pragma once

#include "picture/content.h"
#include "picture/png_chunks.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <vector>

namespace picture::png {

// A `size`-sized picture, or std::bad_alloc.
QImage newImage(QSize size, QImage::Format format);

// The image data of `spans` as a `size`-sized picture, at 16 bits a channel
// where the file has them and `deep` asks for it.
QImage decodeWhole(const Content& content, const Png& png, const std::vector<Span>& spans, QSize size, bool deep);

// The image data shrunk to `shown` as its rows are inflated, so that the
// whole picture is never held.
QImage decodeShrunk(const Content& content, const Png& png, QSize shown);
// The pixels of `part` of an image that is not interlaced, its rows above
// inflated and unfiltered on the way, at 8 bits a channel.
QImage decodePart(const Content& content, const Png& png, QRect part);

// The bytes the image data inflates to: each row's filter and samples, over
// the passes.
qint64 inflatedBytes(const Png& png);
// The bytes decodeShrunk holds at once: the shrinker's, a band of rows for
// it, and the rows read.
qint64 shrunkDecodingBytes(const Png& png, QSize shown);

} // namespace picture::png
