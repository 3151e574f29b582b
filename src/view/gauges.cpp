// SPDX-License-Identifier: MIT
#include "view/gauges.h"

#include "view/fitting.h"

#include <cmath>

namespace gauges {

Push pushed(qint32 gauge, qint32 direction, bool canStepBack, bool canStepOn)
{
    // Landing exactly on End is not past it: 40 moves to 50 and stays, and only the next push,
    // reaching 60, can ask for a file.
    const qint32 moved = gauge + direction * Step;
    if (moved < 0)
        return canStepBack ? Push{End, -1} : Push{0, 0};
    if (moved > End)
        return canStepOn ? Push{0, +1} : Push{End, 0};
    return {moved, 0};
}

double placement(double start, double room, double extent, qint32 gauge)
{
    if (room >= extent)
        return start;
    // room - extent is negative here: start 55, room 500, extent 800 and gauge 20 give 55 + 0.4 *
    // -300 = -65.
    return start + (gauge / double(End)) * (room - extent);
}

QRect shownPart(QSize extent, QSizeF client, qint32 horizontal, qint32 vertical)
{
    const double left = placement(0, client.width(), extent.width(), horizontal);
    const double top
        = placement(fitting::ToolbarHeight, client.height() - fitting::ToolbarHeight, extent.height(), vertical);
    const QPoint origin(int(std::lround(left)), int(std::lround(top)));
    // Negated, the origin is the window's corner in surface pixels: a top of -65 starts at row 65,
    // rows behind the toolbar included, while 55 gives -55, which the intersection cuts to 0.
    return QRect(-origin, fitting::wholePixels(client)) & QRect(QPoint(0, 0), extent);
}

} // namespace gauges
