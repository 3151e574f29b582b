// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

#include <QByteArray>
#include <memory>

namespace picture {

// HEIF and HEIC pictures (.heic, .heif, .hif): the primary picture turned,
// mirrored and cropped as its boxes say (never as its EXIF says as well), in
// sRGB, at 16 bits a channel when coded deeper than 8.
Format heifFormat();

// The decoder of the still picture of a HEIF or AVIF file, its primary
// item, read by CodedPicture where it is coded or a grid, else composed by
// libheif; its thumbnails are its previews. Throws Error as Format::open
// does.
std::unique_ptr<Decoder> openStillItems(const std::shared_ptr<const Content>& content);

} // namespace picture
