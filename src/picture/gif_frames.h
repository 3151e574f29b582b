// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>

namespace picture {

// The sizes the frames of a GIF claim in their image descriptors, in order,
// read from its blocks before any decoding, as far as they can be walked. A
// frame's decode costs what it claims, however small the screen it is drawn
// on: the image readers clip it to the screen only as they draw.
QList<QSize> gifFrameSizes(const QByteArray& bytes);

} // namespace picture
