// SPDX-License-Identifier: MIT
#pragma once

// Times from outside how promptly the viewer's window answers while keys
// flood it. A thread of the probe's own sends the window _NET_WM_PING every
// few milliseconds, as a window manager does, and times each answer: a
// window whose thread is held up answers none. Keys go to the window through
// XTest, as fast as the X server takes them.

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <thread>

namespace e2e {

class WindowProbe {
public:
    // `window` as xdotool gives it (a decimal id); the viewer's process id
    // tells its processor time.
    WindowProbe(const QString& display, const QString& window, qint64 pid);
    ~WindowProbe();
    WindowProbe(const WindowProbe&) = delete;
    WindowProbe& operator=(const WindowProbe&) = delete;

    // Presses and releases each key in turn (xdotool's key names), spread
    // evenly over `spreadMs`; returns once the X server has the last.
    void type(const QStringList& keys, int spreadMs = 0);
    // Milliseconds since the last key went out.
    qint64 sinceLastKeyMs() const;
    // The longest the window has left a ping unanswered so far, one still
    // unanswered included.
    qint64 longestUnansweredMs() const;
    // Waits until the viewer has used next to no processor time for a
    // while, and gives the milliseconds from the last key to the moment its
    // work ended; -1 when it is still busy after `timeoutMs`.
    qint64 msFromLastKeyToIdle(int timeoutMs) const;

private:
    void ping();
    qint64 nowMs() const;

    struct Connection;
    std::unique_ptr<Connection> keys_;
    std::unique_ptr<Connection> pings_;
    unsigned long window_;
    qint64 pid_;
    qint64 lastKeyMs_ = 0;
    // When the oldest ping still unanswered went out, -1 for none; and the
    // longest wait seen.
    std::atomic<qint64> unansweredSince_{-1};
    std::atomic<qint64> longestMs_{0};
    std::atomic<bool> stopping_{false};
    std::thread pinger_;
};

} // namespace e2e
