// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

namespace platform {

// Largest picture the loader decodes; a file whose header claims more fails
// before anything is allocated.
inline constexpr int pictureAllocationLimitMb = 512;

// Decodes the picture in the file at `path` in any format Qt can read here,
// turned as its EXIF orientation says and in sRGB. Opens regular files only,
// so a FIFO or device can never block it. Throws Error when there is no
// picture to be had.
QImage loadPicture(const QString& path);

} // namespace platform
