// SPDX-License-Identifier: MIT
// What the launch benchmark's plain baselines share: the viewer's window at
// its start, as a QLabel that shows the picture below a 55-pixel toolbar.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <algorithm>
#include <memory>

namespace plain {

inline constexpr QSize Client(637, 499);
inline constexpr int ToolbarHeight = 55;

// A picture of `own` pixels fitted to the window's width.
inline QSize shownSize(QSize own)
{
    return {Client.width(), std::max(1, own.height() * Client.width() / std::max(1, own.width()))};
}

inline std::unique_ptr<QLabel> windowShowing(const QImage& picture)
{
    auto window = std::make_unique<QLabel>();
    window->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    window->setContentsMargins(0, ToolbarHeight, 0, 0);
    window->setPixmap(QPixmap::fromImage(picture));
    window->resize(Client);
    window->show();
    return window;
}

} // namespace plain
