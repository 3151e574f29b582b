// SPDX-License-Identifier: MIT
#pragma once

#include <QSize>
#include <QSizeF>

// Geometry of the display surface, in pixels of the window's client area.
namespace fitting {

// Height of the toolbar strip across the top; the room for a picture starts
// below it.
inline constexpr int ToolbarHeight = 55;

enum class FitMode { Width, Height, Natural };

// Size of the scaled copy of a `source`-sized picture in a client area of
// `client`: one single-precision factor for both axes, so the picture keeps
// its proportions. Never below zero (a client lower than the toolbar gives
// zero height); a source with no pixels gives zero size.
QSizeF fittedSize(QSizeF source, QSizeF client, FitMode mode);

// `size` in whole pixels, each side to the nearest, as a surface takes it.
QSize wholePixels(QSizeF size);

// What decides the size a picture is shown at, besides its own size.
struct Fit {
    QSizeF client;
    FitMode mode = FitMode::Width;
    // The screen's pixels to each of the window's, which it is decoded for.
    double deviceRatio = 1;
    bool operator==(const Fit& other) const = default;
};

// The whole screen pixels an `own`-sized picture is shown at under `fit`.
QSize shownPixels(QSize own, const Fit& fit);

} // namespace fitting
