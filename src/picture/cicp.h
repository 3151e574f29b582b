// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QColorSpace>

namespace picture {

// The colour space that a picture's coding-independent code points (the
// colour primaries and transfer characteristics of ITU-T H.273, as HEIF and
// AVIF carry them) name. Invalid where the picture needs no conversion to be
// shown as sRGB: sRGB itself, and code points left unspecified or unknown.
QColorSpace colorSpaceOfCodePoints(int primaries, int transfer);

// The colour space of an embedded ICC profile, else the one the code points
// name.
QColorSpace colorSpaceOf(const QByteArray& iccProfile, int primaries, int transfer);

} // namespace picture
