// SPDX-License-Identifier: MIT
#pragma once

#include "picture/png_chunks.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <vector>

namespace picture::png {

// A `size`-sized picture, or std::bad_alloc.
QImage newImage(QSize size, QImage::Format format);

// The image data of `spans` as a `size`-sized picture, at 16 bits a channel
// where the file has them and `deep` asks for it.
QImage decodeWhole(const QByteArray& bytes, const Png& png, const std::vector<Span>& spans, QSize size, bool deep);

// The image data shrunk to `shown` as its rows are inflated, so that the
// whole picture is never held.
QImage decodeShrunk(const QByteArray& bytes, const Png& png, QSize shown);

} // namespace picture::png
