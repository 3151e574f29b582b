// SPDX-License-Identifier: MIT
#pragma once

#include "platform/services.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

class QEventLoop;
class QMenu;
class QWheelEvent;

namespace platform {

// The top-level window. Its children sit at fixed pixel positions and nothing
// is laid out again on a resize. A window whose pixels are more than the
// picture budget (far larger than its screens) paints only what is on them,
// and again as a move brings more into view. With key preview, the window's `keyDown`
// comes for every key pressed anywhere in it before the focused control
// handles the key (which then still gets it); `keyUp` comes for every key
// released, once per held key. Key events never nest: one that comes while
// another is handled (from the events its handler lets run) comes once that
// handler has returned, in the order they came; the focused control has had
// the key by then. Presses of the keys named by takeAtOnce() are the
// exception: each is handled as it arrives, ahead of those waiting and
// nested in whatever handler runs. A local file or folder
// dropped anywhere on the window comes as `fileDropped`; any other drop is
// refused.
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
    // Whether the key press being handled waited in the queue for longer
    // than `ms` behind earlier work.
    bool isKeyWaitingLongerThan(int ms) const { return keyWaitedMs_ > ms; }
    // Whether a key press waiting to be handled after this one matches:
    // `matches` is given their codes in turn, until it says one does.
    bool anyWaitingPress(const std::function<bool(int keyCode)>& matches) const;
    // Lets waiting events run, as a key's handling does at its end; while
    // further keys wait, only a few times a second, so that a flood of them
    // is handled at the pace of their own work, not of a paint each, and the
    // window still answers meanwhile.
    void letEventsRunBetweenKeys();
    // Takes the presses of `keyCode` waiting to be handled out of the queue,
    // for the handler of one of them to act for them all; how many there were.
    int takeWaitingPresses(int keyCode);
    // Presses of `keyCode` are handled as they arrive (see above).
    void takeAtOnce(int keyCode) { keysAtOnce_.insert(keyCode); }
    void popupMenu(QMenu& menu);
    // Full screen and back to the size and place the window had.
    void toggleFullScreen();
    // While `takes` says so, the wheel anywhere in the window steps through
    // the files as the page keys do: each notch's worth of turn (a touchpad's
    // small turns added up) comes as a press and release of Page Down when
    // turned towards the person, of Page Up away, in the key queue with the
    // keys. Otherwise the control under the pointer scrolls as usual.
    void setWheelSteps(std::function<bool()> takes) { wheelSteps_ = std::move(takes); }
    // While `waits` says so of a key press, by its code, the press waits, and
    // so does every key event of that code after it, in the order they came,
    // until letWaitingKeysGo(); every other event is taken meanwhile.
    void setKeysWaiting(std::function<bool(int code)> waits) { keysWait_ = std::move(waits); }
    // The keys that wait are taken, in their turn, from the event loop.
    void letWaitingKeysGo();
    void showMessage(const QString& text, const QString& title = QString());
    void endProgram();
    // Lets events run until the window has painted, so that what it shows is
    // on the screen; for `timeoutMs` at most, as a window that is not on the
    // screen paints nothing.
    void awaitPaint(int timeoutMs);
    // Runs `work` once, after the window's first paint, when what it painted
    // is on its way to the screen; soon, when the window has painted.
    void afterFirstPaint(std::function<void()> work);

signals:
    void keyDown(int keyCode, int shift);
    void keyUp(int keyCode, int shift);
    void mouseDown(int button, int shift, float x, float y);
    void resized();
    void fileDropped(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool isPreviewTarget(QObject* watched) const;
    bool isInside(QObject* watched) const;
    bool takeDrop(QEvent* event);
    void runAfterFirstPaint();
    QRect partToPaint() const;

    // A key event taken from Qt, to be handled in its turn.
    struct KeyEvent {
        bool press;
        int code;
        int shift;
        ulong timestamp;
    };
    void takeKey(const KeyEvent& key);
    void takeWheel(const QWheelEvent& wheel);
    void handleKey(const KeyEvent& key);
    void measureWait(ulong timestamp);

    Services services_;
    // The key events' clock against our own: the smallest difference seen is
    // that of a key taken at once.
    qint64 clockOffsetMs_ = 0;
    bool clockKnown_ = false;
    qint64 keyWaitedMs_ = 0;
    // Key events that came while one was being handled.
    std::deque<KeyEvent> waitingKeys_;
    bool handlingKey_ = false;
    std::function<bool()> wheelSteps_;
    std::function<bool(int code)> keysWait_;
    // Key events that wait, and what takes them once they may go.
    std::deque<KeyEvent> heldKeys_;
    QTimer heldKeysTimer_;
    // The wheel's turn not yet stepped, in eighths of a degree; one notch is 120.
    int wheelAngle_ = 0;
    QSet<int> keysAtOnce_;
    QElapsedTimer sinceEventsRan_;
    // Ended by the next paint of anything in the window.
    QEventLoop* paintAwaited_ = nullptr;
    bool painted_ = false;
    std::vector<std::function<void()>> afterFirstPaint_;
    QTimer afterPaintTimer_;
};

} // namespace platform
