// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

namespace picture {

// Camera raw files as libraw reads them, developed in sRGB, with the
// camera's own preview standing in first.
Format cameraRawFormat();

// Whether `content` is a camera's raw file by what it holds: a raw maker's
// signature, or a TIFF whose pictures are sensor data. A TIFF of plain
// pictures is not.
bool isCameraRaw(const Content& content);

} // namespace picture
