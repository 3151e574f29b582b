// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>

namespace picture {

// The picture as a PNG file whose pixels are stored, not compressed: it is
// made at the speed of a copy, however large the picture, which is what a
// program pasting it is waiting for. Any reader of PNG reads it. It takes
// the PNG's size beyond the picture, and throws std::bad_alloc when that is
// not to be had.
QByteArray quickPng(const QImage& picture);

} // namespace picture
