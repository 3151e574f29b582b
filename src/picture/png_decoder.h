// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

namespace picture {

// PNG, with its animations, read over zlib by a decoder of our own: a
// picture shown smaller is shrunk as its rows are inflated, and an
// animation's frames are put together as its frame controls say.
Format pngFormat();

} // namespace picture
