// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace picture {

// The decoder of Qt's image readers, for every format they have a plugin for
// here: the content tells the format, else the suffix of its name. Each
// picture is decoded whole. Throws Error when no reader knows the content or
// it is over a budget: its pixels or a text format's size.
std::unique_ptr<Decoder> openWithImageReaders(const Content& content);

// Whether an image reader here knows the content by its first bytes, the
// name aside.
bool imageReadersRecognise(const Content& content);

// The formats the image readers know here, in lower case, and their MIME
// types.
QStringList imageReaderFormats();
QStringList imageReaderMimeTypes();

} // namespace picture
