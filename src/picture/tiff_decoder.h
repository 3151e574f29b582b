// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

namespace picture {

// TIFF through libtiff, in every kind its RGBA reader takes (CMYK, 16 bits,
// planes apart, palettes, YCbCr, ...): the strips or tiles are decoded on
// several threads at once, a picture shown smaller is shrunk band by band,
// and a reduced-resolution page of the file serves where it is large enough.
Format tiffFormat();

} // namespace picture
