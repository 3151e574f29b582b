// SPDX-License-Identifier: MIT
#include "platform/window.h"

#include "picture/budget.h"
#include "platform/desktop.h"
#include "platform/guard.h"
#include "platform/keys.h"
#include "platform/screens.h"

#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScopedValueRollback>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>

namespace platform {

namespace {

// How often the events run while a flood of keys is handled: about the
// screen's pace, and well within the time the window may take to answer.
constexpr int FloodEventsMs = 20;

// The one local file or folder a drag carries; empty for anything else.
QString localPathOf(const QMimeData* data)
{
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    return urls.size() == 1 && urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
}

} // namespace

Window::Window(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services))
{
    // Its background is painted here, where only what can show is.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    qApp->installEventFilter(this);
    heldKeysTimer_.setSingleShot(true);
    connect(&heldKeysTimer_, &QTimer::timeout, this, [this] {
        for (const KeyEvent& key : std::exchange(heldKeys_, {}))
            takeKey(key);
    });
    afterPaintTimer_.setSingleShot(true);
    connect(&afterPaintTimer_, &QTimer::timeout, this, [this] {
        for (const std::function<void()>& work : std::exchange(afterFirstPaint_, {}))
            work();
    });
}

Window::~Window()
{
    qApp->removeEventFilter(this);
}

void Window::popupMenu(QMenu& menu)
{
    services_.popupMenu(menu, QCursor::pos());
}

void Window::toggleFullScreen()
{
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void Window::showMessage(const QString& text, const QString& title)
{
    services_.messageBox(this, text, title.isEmpty() ? applicationTitle : title);
}

void Window::endProgram()
{
    services_.endProgram();
}

void Window::awaitPaint(int timeoutMs)
{
    QEventLoop loop;
    const QScopedValueRollback<QEventLoop*> awaiting(paintAwaited_, &loop);
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop.exec();
}

// A key is previewed once, where it first arrives: at its focus widget, or at
// the window when nothing in it has the focus. Qt asks the focus widget
// whether it wants a key (ShortcutOverride) before shortcuts and mnemonics
// may take it, so that is where presses are seen; the key events that Qt
// passes on to parents are not seen again.
bool Window::isPreviewTarget(QObject* watched) const
{
    if (!isInside(watched))
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    return focus ? widget == focus : widget == this;
}

bool Window::isInside(QObject* watched) const
{
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && widget->window() == this;
}

// A file is taken wherever it lands, the path box included, and only as a
// copy: accepting a move would have the source delete it.
bool Window::takeDrop(QEvent* event)
{
    auto* drop = static_cast<QDropEvent*>(event);
    const QString path = localPathOf(drop->mimeData());
    if (path.isEmpty() || !(drop->possibleActions() & Qt::CopyAction))
        return false;
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (event->type() == QEvent::Drop)
        guard([&] { emit fileDropped(path); });
    return true;
}

bool Window::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool dragging = type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
    if (dragging && isInside(watched) && takeDrop(event))
        return true;
    if (type == QEvent::Paint && isInside(watched)) {
        // The loop ends once this paint, and the flush to the screen after it, are done.
        if (paintAwaited_)
            paintAwaited_->quit();
        painted_ = true;
        runAfterFirstPaint();
    }
    if (type == QEvent::Wheel && isInside(watched) && wheelSteps_ && wheelSteps_()) {
        takeWheel(*static_cast<QWheelEvent*>(event));
        return true;
    }
    if ((type == QEvent::ShortcutOverride || type == QEvent::KeyRelease) && isPreviewTarget(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool press = type == QEvent::ShortcutOverride;
        if (press || !key->isAutoRepeat())
            takeKey({press, virtualKey(*key), shiftState(key->modifiers()), key->timestamp()});
    }
    return QWidget::eventFilter(watched, event);
}

void Window::afterFirstPaint(std::function<void()> work)
{
    afterFirstPaint_.push_back(std::move(work));
    if (painted_)
        runAfterFirstPaint();
}

// From the event loop, once the paint under way and its flush are done.
void Window::runAfterFirstPaint()
{
    if (!afterFirstPaint_.empty())
        afterPaintTimer_.start(0);
}

// A flood of keys is taken in turn at one depth, however many the handlers
// let in while they run.
void Window::takeKey(const KeyEvent& key)
{
    const bool held = (key.press && keysWait_ && keysWait_(key.code))
        || std::any_of(heldKeys_.begin(), heldKeys_.end(),
                       [&](const KeyEvent& waiting) { return waiting.code == key.code; });
    if (held) {
        heldKeys_.push_back(key);
        return;
    }
    if (key.press && keysAtOnce_.contains(key.code)) {
        // The handler it nests in still sees how long its own key waited.
        const QScopedValueRollback<qint64> waited(keyWaitedMs_);
        handleKey(key);
        return;
    }
    waitingKeys_.push_back(key);
    if (handlingKey_)
        return;
    handlingKey_ = true;
    while (!waitingKeys_.empty()) {
        const KeyEvent next = waitingKeys_.front();
        waitingKeys_.pop_front();
        handleKey(next);
    }
    handlingKey_ = false;
}

void Window::letWaitingKeysGo()
{
    if (!heldKeys_.empty())
        heldKeysTimer_.start(0);
}

void Window::takeWheel(const QWheelEvent& wheel)
{
    constexpr int Notch = 120;
    const int turn = wheel.angleDelta().y();
    // A turn the other way starts afresh.
    if ((turn < 0) != (wheelAngle_ < 0))
        wheelAngle_ = 0;
    wheelAngle_ += turn;
    const int shift = shiftState(wheel.modifiers());
    while (std::abs(wheelAngle_) >= Notch) {
        const bool towardsPerson = wheelAngle_ < 0;
        wheelAngle_ += towardsPerson ? Notch : -Notch;
        const int code = towardsPerson ? vk::Next : vk::Prior;
        takeKey({true, code, shift, wheel.timestamp()});
        takeKey({false, code, shift, wheel.timestamp()});
    }
}

void Window::handleKey(const KeyEvent& key)
{
    if (key.press) {
        measureWait(key.timestamp);
        guard([&] { emit keyDown(key.code, key.shift); });
    } else {
        guard([&] { emit keyUp(key.code, key.shift); });
    }
}

bool Window::anyWaitingPress(const std::function<bool(int keyCode)>& matches) const
{
    return std::any_of(waitingKeys_.begin(), waitingKeys_.end(),
                       [&](const KeyEvent& key) { return key.press && matches(key.code); });
}

void Window::letEventsRunBetweenKeys()
{
    if (!waitingKeys_.empty() && sinceEventsRan_.isValid() && !sinceEventsRan_.hasExpired(FloodEventsMs))
        return;
    processPendingEvents();
    sinceEventsRan_.start();
}

int Window::takeWaitingPresses(int keyCode)
{
    const auto taken = std::remove_if(waitingKeys_.begin(), waitingKeys_.end(),
                                      [keyCode](const KeyEvent& key) { return key.press && key.code == keyCode; });
    const auto count = int(waitingKeys_.end() - taken);
    waitingKeys_.erase(taken, waitingKeys_.end());
    return count;
}

// Events without a time stamp (made up in code) have waited for nothing.
void Window::measureWait(ulong timestamp)
{
    keyWaitedMs_ = 0;
    if (timestamp == 0)
        return;
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
    const qint64 offset = now - qint64(timestamp);
    if (!clockKnown_ || offset < clockOffsetMs_) {
        clockOffsetMs_ = offset;
        clockKnown_ = true;
    }
    keyWaitedMs_ = offset - clockOffsetMs_;
}

void Window::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    guard([&] { emit resized(); });
}

QRect Window::partToPaint() const
{
    return picture::withinPixelBudget(size() * devicePixelRatioF()) ? rect() : rect() & screensIn(*this);
}

void Window::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (partToPaint() != rect())
        update();
}

void Window::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(partToPaint(), palette().brush(backgroundRole()));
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
