// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

namespace picture {

// WebP, still and animated, through libwebp: a still picture shown smaller is
// decoded straight at the shown size, on two threads; an animation's frames
// come from libwebp's own frame composer.
Format webpFormat();

} // namespace picture
