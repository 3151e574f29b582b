// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

namespace picture {

// Camera raw files as libraw reads them, developed in sRGB, with the
// camera's own preview standing in first.
Format cameraRawFormat();

// Camera raw files without a header, which libraw knows by their size (as
// some compact cameras and phones write them), where no other format and no
// image reader knows the content.
Format headerlessCameraRawFormat();

// Whether `content` is a camera's raw file by what it holds: a raw maker's
// signature, or a TIFF whose pictures are sensor data. A TIFF of plain
// pictures is not.
bool isCameraRaw(const Content& content);

} // namespace picture
