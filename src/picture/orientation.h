// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

namespace picture {

// The eight orientations of EXIF and TIFF, 1 (as stored) to 8: how the stored
// rows are to be turned and mirrored to show the picture upright.

// Whether `orientation` swaps the sides, so the picture shows transposed.
bool swapsSides(int orientation);

// `stored` turned and mirrored as `orientation` says; as it is for 1 or a
// value that is none of the eight.
QImage oriented(const QImage& stored, int orientation);

// The part of a `stored`-sized picture that `oriented` turns into `shown`, a
// part of the picture as it shows.
QRect storedPart(QRect shown, QSize stored, int orientation);

// The Orientation tag of EXIF data (a TIFF header and its first directory,
// with or without the "Exif\0\0" mark in front); 1 where it has none.
int exifOrientation(const QByteArray& exif);

} // namespace picture
