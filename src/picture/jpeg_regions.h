// SPDX-License-Identifier: MIT
#pragma once

#include "picture/content.h"
#include "picture/decoder.h"
#include "picture/jpeg_cost.h"

#include <QColorSpace>
#include <memory>

namespace picture {

// The parts of the JPEG in `content`, whose markers `cost` tells, turned as
// EXIF `orientation` says and in `colourSpace`. A sequential picture's rows
// are decoded from a point of the file on: just after a restart marker, or
// where an index of its entropy-coded data, made once as parts are asked for,
// says a row of blocks begins. Any other JPEG, and rows the index has not
// reached, are decoded from the file's start, the rows above a part skipped.
// Either way only the blocks of the part's columns are transformed.
std::shared_ptr<const RegionDecoder> jpegRegions(std::shared_ptr<const Content> content, const JpegCost& cost,
                                                 int orientation, QColorSpace colourSpace);

} // namespace picture
