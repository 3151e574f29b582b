// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// The texts of the gauge line and the status line.
namespace status_text {

// Five cells for a gauge: black ones, then one white cell per gauge step
// reached, the gauge in steps made whole to the nearest (ties to the even).
QString gaugeCells(qint32 gauge);

// "Clipboard " while the clipboard's picture shows, else the position of the
// entry `current` (-1 for none) among `count`, as "  3/  8 ": right-aligned
// in four characters each, wider when a number needs it.
QString counter(bool fromClipboard, int current, int count);

// What follows the counter: the entry `current` and up to ten after it, each
// in a cell of eleven characters, cut to seventy characters; a notice
// instead when the list is empty or has no current entry. `nameAt` gives
// the entry at an index.
QString ticker(int count, int current, const std::function<QString(int)>& nameAt);

} // namespace status_text
