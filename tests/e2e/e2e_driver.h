// SPDX-License-Identifier: MIT
#pragma once

// Drives the built viewer as a person would: on a virtual X display of its
// own, through the X tools (xdotool, xwininfo, xprop), reading what the window
// shows back from screenshots. Every wait has a deadline; a missing tool or a
// window that never comes fails the test with a message that names it.
//
// A test case is usually
//     VirtualDisplay display;            // Xvfb on a free display number
//     Viewer viewer(display, folder);    // rukanta in that current folder
//     viewer.click({x, y});              // client coordinates
//     viewer.key("Next");                // xdotool's key names
//     const QImage shot = viewer.waitForShot(predicate);
// with QVERIFY/QCOMPARE on the results; failures throw DriverError, which
// the E2E_TRY macro turns into a test failure.

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

namespace e2e {

class DriverError : public std::runtime_error {
public:
    explicit DriverError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Places in the viewer's client area: the status line across the toolbar,
// left of the position options, and the first entry of the file list, which
// sits at (392, 152).
inline const QRect StatusLine(0, 29, 503, 20);
inline const QPoint FirstEntry(420, 160);

// Deadlines, generous enough for a loaded CI machine.
inline constexpr int StartTimeoutMs = 20'000;
inline constexpr int ToolTimeoutMs = 10'000;

// Runs a tool to its end; its standard output, or DriverError when it cannot
// start, fails, or outlives the deadline.
QString runTool(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment, int timeoutMs = ToolTimeoutMs);

// An Xvfb server on a display number it chose itself, ended with the object.
class VirtualDisplay {
public:
    explicit VirtualDisplay(QSize screen = {1024, 768});
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    QString name() const { return name_; }  // ":12"
    // The caller's environment with DISPLAY pointed here, the display's own
    // session bus, and nothing of another display or platform left over.
    QProcessEnvironment environment() const;

private:
    std::unique_ptr<QProcess> server_;
    QString name_;
    // A session bus of the display's own, as every desktop session has one:
    // without it, each program's first call on the bus forks a helper to
    // launch one, and a child forked while another thread holds the
    // sanitizers' allocator hangs.
    std::unique_ptr<QProcess> bus_;
    QString busAddress_;
};

// A window manager (openbox) on a display, for what only one does: full
// screen, a frame. Ended with the object.
class WindowManager {
public:
    explicit WindowManager(const VirtualDisplay& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    std::unique_ptr<QProcess> process_;
};

// The built viewer (or the one RUKANTA_E2E_VIEWER names, to compare another
// build) on a display, in a current folder, given those command-line
// arguments; ended with the object. A `wrapper` runs it: its program and
// arguments, then the viewer's path and arguments; it must exec the viewer,
// which is found by its process id.
class Viewer {
public:
    Viewer(const VirtualDisplay& display, const QString& folder, const QStringList& arguments = {},
           const QStringList& wrapper = {});
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    QString windowId() const { return window_; }
    QString caption() const;
    // The client area as X sees it: place on the screen and size.
    QRect clientGeometry() const;

    // Pointer and keys, at client coordinates; they return once the X server
    // has them, not once the viewer has handled them.
    void click(QPoint at, int button = 1) const;
    // `count` clicks at once, as fast as X takes them (a wheel turned fast:
    // button 5 towards the person, 4 away).
    void clicks(QPoint at, int button, int count) const;
    void key(const QString& keyName) const;
    // Sets the window's place and size as another program may, even far
    // past the screen.
    void place(const QRect& geometry) const;
    qint64 processId() const;
    // The most memory the viewer has held at once, in bytes, since it
    // started or since the last restartPeakMemory().
    qint64 peakMemory() const;
    void restartPeakMemory() const;

    // What the client area shows now.
    QImage shot() const;
    // Takes screenshots until one satisfies `ready`, and returns it; after
    // the deadline, DriverError (the last screenshot is kept beside the test
    // as e2e-failure.png).
    QImage waitForShot(const std::function<bool(const QImage&)>& ready,
                       int timeoutMs = StartTimeoutMs) const;
    // The same for what the whole screen shows, for a window that does not
    // fit on it.
    QImage waitForScreen(const std::function<bool(const QImage&)>& ready, int timeoutMs = StartTimeoutMs) const;
    // Waits for the viewer to end by itself and gives its exit code;
    // DriverError when it crashed or still runs after the deadline.
    int waitForEnd(int timeoutMs = StartTimeoutMs) const;

private:
    QString xdotool(const QStringList& arguments) const;
    QImage shotOf(const QString& window) const;
    QImage waitFor(const QString& window, const std::function<bool(const QImage&)>& ready, int timeoutMs) const;

    QProcessEnvironment environment_;
    std::unique_ptr<QProcess> process_;
    QString window_;
};

// True when every pixel of `part` matches `picture` placed at `offset` in
// `shot`, within `tolerance` per channel. `part` is in shot coordinates.
bool showsPicture(const QImage& shot, const QImage& picture, QPoint offset, const QRect& part,
                  int tolerance = 8);

} // namespace e2e

// Runs driver steps inside a test function, turning a DriverError into a
// test failure that says what went wrong.
#define E2E_TRY(...)                                                                               \
    do {                                                                                           \
        try {                                                                                      \
            __VA_ARGS__;                                                                           \
        } catch (const e2e::DriverError& error) {                                                  \
            QFAIL(error.what());                                                                   \
        }                                                                                          \
    } while (false)
