// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QtGlobal>

// The pan gauges, one per axis: 0 puts the picture's near edge at the start
// of the room, End its far edge at the far end, and each step in between
// moves it by a fifth of the overhang.
namespace gauges {

inline constexpr qint32 Step = 10;
inline constexpr qint32 End = 50;

struct Push {
    qint32 gauge;
    // The file step the push asks for: -1 previous, +1 next, 0 none.
    qint32 fileStep;
};

// One push of `direction` (-1, 0, +1) on a gauge. Past an end the gauge
// stops at that end, unless the neighbouring file that way may be opened
// (`canStepBack`, `canStepOn`): then it asks for that file and starts at the
// opposite end, so the scroll runs on across files.
Push pushed(qint32 gauge, qint32 direction, bool canStepBack, bool canStepOn);

// Offset along one axis of a surface `extent` long in a room from `start`,
// `room` long: `start` when it fits, else moved back by the gauge's share of
// the overhang.
double placement(double start, double room, double extent, qint32 gauge);

// The part of a display surface of `extent` inside a client area of `client`,
// in the surface's own pixels, once the gauges have placed it below the
// toolbar.
QRect shownPart(QSize extent, QSizeF client, qint32 horizontal, qint32 vertical);

} // namespace gauges
