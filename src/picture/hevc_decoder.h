// SPDX-License-Identifier: MIT
#pragma once

namespace picture {

// Makes libheif decode HEVC pictures with our decoder over libde265, which
// decodes a large picture on worker threads (libheif's own decodes it on one)
// and refuses a frame over the pixel budget before it allocates it, whatever
// size the stream's own header claims. Once for the process; any thread.
void useOwnHevcDecoder();

} // namespace picture
