// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

namespace picture {

// AVIF pictures and AVIF image sequences (.avif, .avifs) as libavif reads
// them, turned, mirrored and cropped as their boxes say, in sRGB, at 16 bits
// a channel when coded deeper than 8; a sequence plays as an animation.
Format avifFormat();

} // namespace picture
