// SPDX-License-Identifier: MIT
#pragma once

#include "platform/services.h"

#include <QWidget>

class QEventLoop;
class QKeyEvent;
class QMenu;

namespace platform {

// The top-level window. Its children sit at fixed pixel positions and nothing
// is laid out again on a resize. With key preview, the window's `keyDown`
// comes for every key pressed anywhere in it before the focused control
// handles the key (which then still gets it); `keyUp` comes for every key
// released, once per held key. A local file or folder dropped anywhere on the
// window comes as `fileDropped`; any other drop is refused.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(Services services, QWidget* parent = nullptr);
    ~Window() override;

    QString caption() const { return windowTitle(); }
    void setCaption(const QString& caption) { setWindowTitle(caption); }
    int scaleWidth() const { return width(); }
    int scaleHeight() const { return height(); }

    const Services& services() const { return services_; }
    // Whether the key press being handled is a repeat of a held key that
    // waited in the queue for longer than `ms` behind earlier work.
    bool isRepeatWaitingLongerThan(int ms) const { return repeatWaitedMs_ > ms; }
    void popupMenu(QMenu& menu);
    void showMessage(const QString& text, const QString& title = QString());
    void endProgram();
    // Lets events run until the window has painted, so that what it shows is
    // on the screen; for `timeoutMs` at most, as a window that is not on the
    // screen paints nothing.
    void awaitPaint(int timeoutMs);

signals:
    void keyDown(int keyCode, int shift);
    void keyUp(int keyCode, int shift);
    void mouseDown(int button, int shift, float x, float y);
    void resized();
    void fileDropped(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool isPreviewTarget(QObject* watched) const;
    bool isInside(QObject* watched) const;
    bool takeDrop(QEvent* event);

    void measureWait(const QKeyEvent& key);

    Services services_;
    // The key events' clock against our own: the smallest difference seen is
    // that of a key taken at once.
    qint64 clockOffsetMs_ = 0;
    bool clockKnown_ = false;
    qint64 repeatWaitedMs_ = 0;
    // Ended by the next paint of anything in the window.
    QEventLoop* paintAwaited_ = nullptr;
};

} // namespace platform
