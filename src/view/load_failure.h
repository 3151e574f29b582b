// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdio>

// A load that fails leaves the previous picture on show; the reason goes to
// stderr, the one place it can be read.
inline void reportLoadFailure(const QString& what, const QString& reason)
{
    std::fprintf(stderr, "rukanta: cannot show %s: %s\n", qUtf8Printable(what), qUtf8Printable(reason));
}
