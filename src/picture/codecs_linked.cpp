// SPDX-License-Identifier: MIT
#include "picture/avif_decoder.h"
#include "picture/codecs.h"
#include "picture/heif_decoder.h"
#include "picture/jxl_decoder.h"

namespace picture {

// Serves the codec formats from directly linked decoders, as one list shared by all callers.
const std::vector<Format>& codecFormats()
{
    // Built once, even under concurrent first calls; the order must match codecNames().
    static const std::vector<Format> formats{jpegXlFormat(), avifFormat(), heifFormat()};
    return formats;
}

} // namespace picture
