// SPDX-License-Identifier: MIT
#pragma once

#include "picture/item_decoder.h"

#include <memory>

namespace picture {

// AV1 pictures (AVIF's "av01" items) decoded by dav1d: their sizes read from
// the sequence header of their data, and each frame held to that size.
std::unique_ptr<ItemDecoder> av1ItemDecoder(int threads);

} // namespace picture
