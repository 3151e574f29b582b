// SPDX-License-Identifier: MIT
#include "view/gauges.h"

namespace gauges {

// Moves a gauge by one push and turns its value into a pixel offset.
Push pushed(qint32 gauge, qint32 direction, bool canStepBack, bool canStepOn)
{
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
    // The overhang is negative here: room 400, extent 900 and gauge 20 move it back by 200.
    return start + (gauge / double(End)) * (room - extent);
}

} // namespace gauges
