// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>
#include <QScreen>
#include <QWidget>

namespace platform {

// The desktop's screens, all of them, in the coordinates of `widget`: what of
// it lies outside is seen nowhere. Empty when there is no screen.
inline QRect screensIn(const QWidget& widget)
{
    const QScreen* screen = widget.screen();
    if (!screen)
        return QRect();
    const QRect screens = screen->virtualGeometry();
    return QRect(widget.mapFromGlobal(screens.topLeft()), screens.size());
}

} // namespace platform
