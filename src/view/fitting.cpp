// SPDX-License-Identifier: MIT
#include "view/fitting.h"

#include <algorithm>
#include <cmath>

namespace fitting {

// Works out a picture's shown size in two steps, a fractional fit to the client area and then
// rounding, which `shownPixels` chains.
QSizeF fittedSize(QSizeF source, QSizeF client, FitMode mode)
{
    if (source.width() <= 0 || source.height() <= 0)
        return {0, 0};
    float factor = 1;
    if (mode == FitMode::Width)
        factor = float(client.width()) / float(source.width());
    else if (mode == FitMode::Height)
        factor = float(client.height() - ToolbarHeight) / float(source.height());
    factor = std::max(factor, 0.0f);
    return {double(factor * float(source.width())), double(factor * float(source.height()))};
}

QSize wholePixels(QSizeF size)
{
    return {int(std::lround(size.width())), int(std::lround(size.height()))};
}

QSize shownPixels(QSize own, const Fit& fit)
{
    // Scaled by the device ratio before rounding: 100.4 at ratio 2 gives 201, where rounding first
    // would give 200.
    return wholePixels(fittedSize(own, fit.client, fit.mode) * fit.deviceRatio);
}

} // namespace fitting
