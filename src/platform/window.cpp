// SPDX-License-Identifier: MIT
#include "platform/window.h"

#include "platform/guard.h"
#include "platform/keys.h"
#include "platform/list_box.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>

namespace platform {

Window::Window(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services))
{
    qApp->installEventFilter(this);
}

Window::~Window()
{
    qApp->removeEventFilter(this);
}

void Window::popupMenu(QMenu& menu)
{
    services_.popupMenu(menu, QCursor::pos());
}

void Window::showMessage(const QString& text, const QString& title)
{
    services_.messageBox(this, text, title.isEmpty() ? applicationTitle : title);
}

void Window::endProgram()
{
    services_.endProgram();
}

// A key is previewed once, where it first arrives: at its focus widget, or at
// the window when nothing in it has the focus. Qt asks the focus widget
// whether it wants a key (ShortcutOverride) before shortcuts and mnemonics
// may take it, so that is where presses are seen; the key events that Qt
// passes on to parents are not seen again.
bool Window::isPreviewTarget(QObject* watched) const
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    QWidget* focus = QApplication::focusWidget();
    return focus ? widget == focus : widget == this;
}

bool Window::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::ShortcutOverride || type == QEvent::KeyRelease) && isPreviewTarget(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int code = virtualKey(*key);
        const int shift = shiftState(key->modifiers());
        if (type == QEvent::ShortcutOverride)
            guard([&] { emit keyDown(code, shift); });
        else if (!key->isAutoRepeat())
            guard([&] { emit keyUp(code, shift); });
    }
    return QWidget::eventFilter(watched, event);
}

void Window::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    guard([&] { emit resized(); });
}

void Window::mousePressEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    guard([&] {
        emit mouseDown(mouseButton(event->button()), shiftState(event->modifiers()), float(at.x()),
                       float(at.y()));
    });
}

} // namespace platform
