// SPDX-License-Identifier: MIT
#pragma once

#include "picture/item_decoder.h"

#include <memory>

namespace picture {

// Makes libheif decode HEVC pictures with our decoder over libde265, which
// decodes a large picture on worker threads (libheif's own decodes it on one)
// and refuses a frame over the pixel budget before it allocates it, whatever
// size the stream's own header claims. Once for the process; any thread.
void useOwnHevcDecoder();

// HEVC pictures (HEIF's "hvc1" items) decoded by libde265: their sizes read
// from the sequence parameter set of their configuration, and each frame
// checked against that size as it is allocated.
std::unique_ptr<ItemDecoder> hevcItemDecoder(int threads);

} // namespace picture
