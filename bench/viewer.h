// SPDX-License-Identifier: MIT
// The viewer's window in the benchmark's own process, driven as the pointer
// and the keys would drive it, each action ending once the display is painted.
#pragma once

#include "app/form1.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStringList>

struct Viewer {
    Form1 window;

    Viewer(const QString& folder, const QStringList& names)
    {
        window.resize(637, 499);
        window.show();
        QApplication::processEvents();
        window.Dir1->setPath(folder);
        window.List1->clear();
        window.LastListIndex = -1;
        window.List1->addItems(names);
    }

    // A left press on the entry, as the pointer gives it; the list moves its
    // choice and then reports the press.
    void press(int row)
    {
        const QPoint at = window.List1->visualRect(window.List1->model()->index(row, 0)).center();
        QMouseEvent event(QEvent::MouseButtonPress, at, window.List1->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.List1->viewport(), &event);
        window.Pic[1]->repaint();
    }

    // Page Down in keyboard mode: the key handling sets the step, then places.
    void pageDown()
    {
        window.module.FileStep = 1;
        window.module.View_Scroll();
        window.Pic[1]->repaint();
    }
};
