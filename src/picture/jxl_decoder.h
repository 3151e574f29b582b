// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

namespace picture {

// JPEG XL, still and animated, through libjxl.
Format jpegXlFormat();

} // namespace picture
