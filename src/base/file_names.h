// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// File names are bytes. Bytes that are not valid UTF-8 become the lone
// surrogates U+DC80..U+DCFF and back, so every name round-trips to the
// same file.
QString decodeFileName(const char* bytes);
QByteArray encodeFileName(const QString& name);

} // namespace platform
