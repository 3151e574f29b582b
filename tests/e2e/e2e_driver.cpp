// SPDX-License-Identifier: MIT
#include "e2e_driver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>

namespace e2e {

namespace {

// Starts Xvfb, a session bus, openbox and the viewer as child processes, and drives them through
// short-lived X tools. A VirtualDisplay must exist first: its environment() carries the display
// name and bus address that the other objects hand to their children. The Viewer constructor polls
// for the window id, and the later input, geometry and screenshot calls aim at that id. Tool calls
// pass through run(), which throws on a failed start, a timeout or a crash; runTool() also throws
// on a non-zero exit code. Polling loops test their condition before the deadline, so even a late
// success counts.
constexpr int PollIntervalMs = 100;

// The Debian package that brings each outside program, for the messages.
QString packageOf(const QString& program)
{
    // Built once, on the first call. The lookup uses the bare file name, so "/usr/bin/xprop" and
    // "xprop" both give "x11-utils".
    static const QHash<QString, QString> packages = {
        {QStringLiteral("Xvfb"), QStringLiteral("xvfb")},
        {QStringLiteral("dbus-daemon"), QStringLiteral("dbus-daemon")},
        {QStringLiteral("xdotool"), QStringLiteral("xdotool")},
        {QStringLiteral("xwininfo"), QStringLiteral("x11-utils")},
        {QStringLiteral("xprop"), QStringLiteral("x11-utils")},
    };
    return packages.value(QFileInfo(program).fileName(), QStringLiteral("the project's build"));
}

// Must be called while the process still holds the failed start, since errorString() supplies the
// reason. Being noreturn, it lets callers go on without a return of their own.
[[noreturn]] void cannotStart(const QString& program, const QProcess& process)
{
    throw DriverError(QStringLiteral("cannot start %1 (%2); is %3 installed?")
                          .arg(program, process.errorString(), packageOf(program)));
}

struct ToolResult {
    int exitCode;
    QString output;
    QString errors;
};

// A non-zero exit code is handed back, not thrown, because the polling loops expect it: xdotool's
// search exits with one when no window matches yet. The timeout applies to the start and to the
// run separately, so a call can take up to twice timeoutMs.
ToolResult run(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        cannotStart(program, process);
    if (!process.waitForFinished(timeoutMs)) {
        // The kill is waited for, so the QProcess is not destroyed with its child still running.
        process.kill();
        process.waitForFinished();
        throw DriverError(QStringLiteral("%1 %2 did not end within %3 ms")
                              .arg(program, arguments.join(u' '))
                              .arg(timeoutMs));
    }
    // Checked before the exit code is used, since that code means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit)
        throw DriverError(QStringLiteral("%1 %2 crashed").arg(program, arguments.join(u' ')));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Ends a process that was started by the driver, politely first.
void stop(QProcess& process)
{
    // waitForFinished() returns false for a process that has already ended, so without this return
    // an ended process would go on to the kill below. It also makes a second stop() harmless.
    if (process.state() == QProcess::NotRunning)
        return;
    // Asks with SIGTERM and allows ToolTimeoutMs, ten seconds, for an orderly end before the kill
    // that cannot be ignored.
    process.terminate();
    if (!process.waitForFinished(ToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
}

// The first line a server started by the driver writes, which it writes once
// it is ready; `failure` says what it failed to give.
QString firstLineOf(QProcess& server, const char* failure)
{
    if (!server.waitForStarted(StartTimeoutMs))
        cannotStart(server.program(), server);
    const QDeadlineTimer deadline(StartTimeoutMs);
    // The line is looked for before the process state, so a server that wrote its line and then
    // ended still gives its answer.
    while (!server.canReadLine()) {
        if (server.state() == QProcess::NotRunning || deadline.hasExpired()) {
            // Read before stop(), so the message carries what the server had complained of up to
            // the failure.
            const QString errors = QString::fromUtf8(server.readAllStandardError()).trimmed();
            stop(server);
            throw DriverError(
                QStringLiteral("%1 within %2 ms: %3").arg(QLatin1String(failure)).arg(StartTimeoutMs).arg(errors));
        }
        // Waits for the rest of the deadline at most, and for at least one millisecond, so the
        // wait is never asked for with zero or a negative number, which Qt takes as no limit. It
        // may wake with only part of a line; the loop then checks again.
        server.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromLatin1(server.readLine()).trimmed();
}

// The value that follows "<label>:" on a line of xwininfo's report.
int xwininfoValue(const QString& report, const QString& label)
{
    // The label must begin its line and a whole number must fill the rest: "  Width: 503" gives
    // 503, and "Absolute upper-left X: -40" gives -40. The label is escaped so that its characters
    // are matched literally.
    const QRegularExpression line(QStringLiteral("^\\s*%1:\\s*(-?\\d+)\\s*$")
                                      .arg(QRegularExpression::escape(label)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(report);
    if (!match.hasMatch())
        throw DriverError(QStringLiteral("xwininfo reported no \"%1\":\n%2").arg(label, report));
    return match.captured(1).toInt();
}

} // namespace

QString runTool(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment, int timeoutMs)
{
    // The strict form of run(), for tools whose non-zero exit is a failure and not an answer to
    // poll on.
    const ToolResult result = run(program, arguments, environment, timeoutMs);
    if (result.exitCode != 0)
        throw DriverError(QStringLiteral("%1 %2 failed with exit code %3: %4")
                              .arg(program, arguments.join(u' '))
                              .arg(result.exitCode)
                              .arg(result.errors.trimmed()));
    return result.output;
}

VirtualDisplay::VirtualDisplay(QSize screen) : server_(std::make_unique<QProcess>()), bus_(std::make_unique<QProcess>())
{
    // -displayfd: the server takes the first free display number and writes
    // it to its standard output once it accepts connections. -noreset: a
    // viewer started as the last one ends would otherwise find the server
    // resetting and refusing it.
    server_->start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                    QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    // Blocks until the server is ready, so what is started afterwards can connect at once. A line
    // of "12" becomes the display name ":12".
    name_ = u':' + firstLineOf(*server_, "Xvfb gave no display");
    // --nofork keeps the daemon the direct child, so that stop() reaches it; --print-address=1
    // sends the address to standard output, where firstLineOf() reads it.
    bus_->start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    busAddress_ = firstLineOf(*bus_, "dbus-daemon gave no address");
}

// Viewers and window managers on this display should be gone first, or they lose their X server
// while running. Declaring them after the display in the same scope gives that order.
VirtualDisplay::~VirtualDisplay()
{
    stop(*bus_);
    stop(*server_);
}

QProcessEnvironment VirtualDisplay::environment() const
{
    // Built anew at each call, so a caller may change its copy without touching other programs on
    // the display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name_);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    // Toolkits may prefer Wayland when this is set, and a window opened there would be out of the
    // X tools' reach. The platform setting below likewise overrides one the caller had, such as
    // offscreen.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The X tools print window names in the locale's character set.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
}

WindowManager::WindowManager(const VirtualDisplay& display) : process_(std::make_unique<QProcess>())
{
    const QString program = QStringLiteral("openbox");
    process_->setProcessEnvironment(display.environment());
    // Error output goes straight to the test's own, so it shows in the log without being read
    // here.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(program, {QStringLiteral("--sm-disable")});
    if (!process_->waitForStarted(StartTimeoutMs))
        cannotStart(program, *process_);
    // It has taken over once the root window names it.
    const QDeadlineTimer deadline(StartTimeoutMs);
    // xprop prints the property as "window id # 0x..." once it is set, and a message without "#"
    // before that. run() is used because a query that fails early only means another round.
    while (!run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                display.environment(), ToolTimeoutMs)
                .output.contains(u'#')) {
        if (deadline.hasExpired() || process_->state() == QProcess::NotRunning)
            throw DriverError(QStringLiteral("openbox did not take the display within %1 ms").arg(StartTimeoutMs));
        QThread::msleep(PollIntervalMs);
    }
}

WindowManager::~WindowManager()
{
    stop(*process_);
}

Viewer::Viewer(const VirtualDisplay& display, const QString& folder, const QStringList& arguments,
               const QStringList& wrapper)
    : environment_(display.environment()), process_(std::make_unique<QProcess>())
{
    // The variable is read at run time and wins over the path compiled in as RUKANTA_VIEWER.
    const QString viewer = qEnvironmentVariableIsSet("RUKANTA_E2E_VIEWER") ? qEnvironmentVariable("RUKANTA_E2E_VIEWER")
                                                                           : QStringLiteral(RUKANTA_VIEWER);
    const QString program = wrapper.isEmpty() ? viewer : wrapper.first();
    process_->setProcessEnvironment(environment_);
    process_->setWorkingDirectory(folder);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With wrapper {"env", "A=1"} and arguments {"x.png"}, the program is env and its arguments
    // are A=1, the viewer's path and x.png. Without a wrapper the viewer gets the arguments
    // directly.
    process_->start(program, wrapper.isEmpty() ? arguments : wrapper.mid(1) + QStringList{viewer} + arguments);
    if (!process_->waitForStarted(StartTimeoutMs))
        cannotStart(program, *process_);

    // The window counts once it is mapped; Qt marks it with the viewer's pid.
    const QString pid = QString::number(process_->processId());
    const QDeadlineTimer deadline(StartTimeoutMs);
    for (;;) {
        // Needs both a zero exit code and some output; anything else means the window is not there
        // yet.
        const ToolResult found = run(QStringLiteral("xdotool"),
                                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--pid"), pid},
                                     environment_, ToolTimeoutMs);
        if (found.exitCode == 0 && !found.output.trimmed().isEmpty()) {
            // xdotool prints one id a line; the first is kept for the object's whole life, even if
            // the viewer opens other windows later.
            window_ = found.output.split(u'\n').first().trimmed();
            return;
        }
        if (process_->state() == QProcess::NotRunning)
            throw DriverError(QStringLiteral("rukanta ended with exit code %1 before its window showed")
                                  .arg(process_->exitCode()));
        if (deadline.hasExpired()) {
            // A constructor that throws gets no destructor call, so the viewer is ended here.
            stop(*process_);
            throw DriverError(QStringLiteral("rukanta showed no window within %1 ms").arg(StartTimeoutMs));
        }
        QThread::msleep(PollIntervalMs);
    }
}

Viewer::~Viewer()
{
    stop(*process_);
}

QString Viewer::caption() const
{
    // _NET_WM_NAME = "ルカンタ Ver2.0"
    const QString line = runTool(QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), window_, QStringLiteral("-notype"),
                                  QStringLiteral("_NET_WM_NAME")},
                                 environment_);
    // The outermost quotes bound the name, so quotes inside it stay. For `_NET_WM_NAME = "ab"`
    // they stand at 15 and 18, giving two characters from 16. An empty name, `""`, yields an empty
    // string and no error.
    const qsizetype first = line.indexOf(u'"');
    const qsizetype last = line.lastIndexOf(u'"');
    if (first < 0 || last <= first)
        throw DriverError(QStringLiteral("the window has no name: %1").arg(line.trimmed()));
    return line.mid(first + 1, last - first - 1);
}

QRect Viewer::clientGeometry() const
{
    // All four values come from one report, so place and size belong to the same moment. The
    // absolute corner is measured from the screen, not from a frame around the window.
    const QString report = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window_},
                                   environment_);
    return {xwininfoValue(report, QStringLiteral("Absolute upper-left X")),
            xwininfoValue(report, QStringLiteral("Absolute upper-left Y")),
            xwininfoValue(report, QStringLiteral("Width")),
            xwininfoValue(report, QStringLiteral("Height"))};
}

QString Viewer::xdotool(const QStringList& arguments) const
{
    return runTool(QStringLiteral("xdotool"), arguments, environment_);
}

void Viewer::click(QPoint at, int button) const
{
    // Move and click are chained in one xdotool call, in that order. --window makes the
    // coordinates relative to the window, so they hold wherever it stands.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window_,
             QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
             QString::number(button)});
}

void Viewer::clicks(QPoint at, int button, int count) const
{
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window_, QString::number(at.x()),
             QString::number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
             QStringLiteral("--delay"), QStringLiteral("1"), QString::number(button)});
}

qint64 Viewer::processId() const
{
    // Qt gives 0 once the process has ended, so ask while the viewer runs.
    return process_->processId();
}

void Viewer::key(const QString& keyName) const
{
    // Real key events through the XTEST extension go to the focused window;
    // there is no window manager to give the focus, so give it here.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window_,
             QStringLiteral("key"), keyName});
}

void Viewer::place(const QRect& geometry) const
{
    // Neither command waits for its effect, so a geometry read straight afterwards may still be
    // the old one.
    xdotool({QStringLiteral("windowsize"), window_, QString::number(geometry.width()),
             QString::number(geometry.height()), QStringLiteral("windowmove"), window_, QString::number(geometry.x()),
             QString::number(geometry.y())});
}

qint64 Viewer::peakMemory() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process_->processId()));
    if (!status.open(QIODevice::ReadOnly))
        throw DriverError(QStringLiteral("cannot read the memory of rukanta"));
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel gives this peak of resident memory in kB: "VmHWM:  123456 kB" loses its
        // six-character label, leaves 123456, and returns 126418944 bytes. The process must still
        // be running for its entry to be readable.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    throw DriverError(QStringLiteral("the memory of rukanta is not told"));
}

void Viewer::restartPeakMemory() const
{
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(process_->processId()));
    // Writing 5 to clear_refs makes Linux set the peak back to what is resident now, not to zero.
    // Call it just before the step to be measured.
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        throw DriverError(QStringLiteral("cannot restart the peak memory of rukanta"));
}

QImage Viewer::shot() const
{
    return shotOf(window_);
}

QImage Viewer::shotOf(const QString& window) const
{
    const QTemporaryDir folder;
    if (!folder.isValid())
        throw DriverError(QStringLiteral("no temporary folder for a screenshot"));
    const QString file = folder.filePath(QStringLiteral("shot.png"));
    // The tool gets the window id and the file to write. The image is loaded into memory below
    // before the folder, and the file with it, goes at the end of this function.
    runTool(QStringLiteral(WINDOW_SHOT), {window, file}, environment_);
    QImage image(file);
    if (image.isNull())
        throw DriverError(QStringLiteral("the screenshot %1 could not be read").arg(file));
    // One fixed format whatever the PNG held, so predicates meet the same pixel layout each time.
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage Viewer::waitForShot(const std::function<bool(const QImage&)>& ready, int timeoutMs) const
{
    return waitFor(window_, ready, timeoutMs);
}

QImage Viewer::waitForScreen(const std::function<bool(const QImage&)>& ready, int timeoutMs) const
{
    // xwininfo: Window id: 0x2a5 (the root window) (has no name)
    const QString report = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root")}, environment_);
    // Captures the id alone, "0x2a5" in the line above, since a screenshot of the root window is
    // one of the whole screen.
    const QRegularExpressionMatch root = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(report);
    if (!root.hasMatch())
        throw DriverError(QStringLiteral("xwininfo names no root window: %1").arg(report.trimmed()));
    return waitFor(root.captured(1), ready, timeoutMs);
}

QImage Viewer::waitFor(const QString& window, const std::function<bool(const QImage&)>& ready, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // At least one screenshot is taken and judged, even with a timeout of 0. Each round starts
        // a tool, so the call can outlast timeoutMs by one screenshot.
        const QImage image = shotOf(window);
        if (ready(image))
            return image;
        if (deadline.hasExpired()) {
            // The name is fixed, so a later failure replaces the picture of an earlier one.
            const QString kept = QDir(QStringLiteral(RUKANTA_E2E_OUTPUT)).filePath(QStringLiteral("e2e-failure.png"));
            image.save(kept);
            throw DriverError(QStringLiteral("the window did not show what was awaited within %1 ms; "
                                             "its last screenshot is %2")
                                  .arg(timeoutMs)
                                  .arg(kept));
        }
        QThread::msleep(PollIntervalMs);
    }
}

int Viewer::waitForEnd(int timeoutMs) const
{
    // The state is asked first because waiting on an ended process reports failure. A viewer that
    // ended before this call, or a second call, thus still gives the exit code.
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(timeoutMs))
        throw DriverError(QStringLiteral("rukanta still runs %1 ms after it was asked to end").arg(timeoutMs));
    if (process_->exitStatus() != QProcess::NormalExit)
        throw DriverError(QStringLiteral("rukanta crashed"));
    return process_->exitCode();
}

bool showsPicture(const QImage& shot, const QImage& picture, QPoint offset, const QRect& part,
                  int tolerance)
{
    // A pixel (x, y) of the shot is compared with (x - offset.x(), y - offset.y()) of the picture:
    // with offset (10, 20), shot pixel (12, 25) meets picture pixel (2, 5). Both areas must lie
    // wholly inside their images, which keeps the pixel() calls below in range; otherwise the
    // answer is false, not an error.
    if (!shot.rect().contains(part) || !picture.rect().contains(part.translated(-offset)))
        return false;
    // Each channel is judged alone and the limit is included: with tolerance 8, 100 matches 108
    // but not 109. Alpha is not compared.
    const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    // QRect's bottom() and right() are the last row and column inside it, hence <=: a part with
    // top 29 and height 20 covers rows 29 to 48.
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x) {
            const QRgb seen = shot.pixel(x, y);
            const QRgb meant = picture.pixel(x - offset.x(), y - offset.y());
            if (!near(qRed(seen), qRed(meant)) || !near(qGreen(seen), qGreen(meant))
                || !near(qBlue(seen), qBlue(meant)))
                return false;
        }
    }
    return true;
}

} // namespace e2e
