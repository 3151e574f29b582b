// SPDX-License-Identifier: MIT
#include "window_probe.h"

#include "e2e_driver.h"

#include <QFile>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <deque>
#include <sys/select.h>
#include <unistd.h>

namespace e2e {

namespace {

// Measures from outside how promptly a window answers and how soon its process goes quiet after
// typing. A background thread pings the window over one X connection while type() sends keys over
// another, so the two threads never share a Display. The thread records its findings in longestMs_
// and unansweredSince_, which longestUnansweredMs() combines. Idleness comes from processor time
// in /proc, counted from the lastKeyMs_ that type() sets, so type() has to run before the idle
// time means anything.
constexpr int PingIntervalMs = 5;
// The viewer counts as idle once it uses less than this share of a core
// over this long (the probe's pings cost it a little).
constexpr int IdleWindowMs = 300;
constexpr double IdleShare = 0.07;

// A window that has gone (the viewer ended) makes the pings to it fail; the
// probe goes on without them.
int ignoreErrors(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the whole test program here.
    return 0;
}

// Processor time the process has used, in milliseconds, its ended threads'
// included; -1 once it has gone.
qint64 processorMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The name may itself hold spaces or parentheses, hence the search for the last one. The split
    // begins at field 3, so field 14 is at index 11.
    const QByteArray line = stat.readAll();
    // After the name in parentheses: state is field 3, user and system time 14 and 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    // At 100 ticks a second, 7 ticks are 70 ms.
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ticks;
}

} // namespace

struct WindowProbe::Connection {
    explicit Connection(const QString& name) : display(XOpenDisplay(name.toLatin1().constData()))
    {
        // A throw here skips the destructor, so XCloseDisplay never gets a null display.
        if (!display)
            throw DriverError(QStringLiteral("the probe cannot open the display %1").arg(name));
    }
    ~Connection() { XCloseDisplay(display); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* display;
};

WindowProbe::WindowProbe(const QString& display, const QString& window, qint64 pid)
    : window_(window.toULong(nullptr, 0)), pid_(pid)
{
    XSetErrorHandler(ignoreErrors);
    keys_ = std::make_unique<Connection>(display);
    pings_ = std::make_unique<Connection>(display);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(keys_->display, &event, &error, &major, &minor))
        throw DriverError(QStringLiteral("the X server has no XTEST"));
    // Started last: ping() needs pings_ open, and a throw above must not leave a joinable thread
    // behind.
    pinger_ = std::thread([this] { ping(); });
}

WindowProbe::~WindowProbe()
{
    stopping_ = true;
    pinger_.join();
}

qint64 WindowProbe::nowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The window answers a ping by sending it back to the root window; the
// answers come in the order of the pings.
void WindowProbe::ping()
{
    Display* display = pings_->display;
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom pingAtom = XInternAtom(display, "_NET_WM_PING", False);
    std::deque<std::pair<long, qint64>> waiting;
    long serial = 0;
    qint64 nextPing = 0;
    while (!stopping_) {
        const qint64 now = nowMs();
        if (now >= nextPing) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window_;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(pingAtom);
            // The client sends the data back unchanged, so a serial in the timestamp's place tells
            // which ping is answered.
            event.xclient.data.l[1] = ++serial;
            event.xclient.data.l[2] = long(window_);
            XSendEvent(display, window_, False, NoEventMask, &event);
            XFlush(display);
            waiting.emplace_back(serial, now);
            if (waiting.size() == 1)
                unansweredSince_ = now;
            nextPing = now + PingIntervalMs;
        }
        // Emptied before select(), which sees only the socket and not events Xlib has already
        // queued.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || Atom(event.xclient.data.l[0]) != pingAtom)
                continue;
            const long answered = event.xclient.data.l[1];
            const qint64 at = nowMs();
            // An answer settles its ping and the earlier ones: with 4, 5 and 6 waiting, answer 5
            // leaves 6 as the oldest.
            while (!waiting.empty() && waiting.front().first <= answered) {
                longestMs_ = std::max<qint64>(longestMs_, at - waiting.front().second);
                waiting.pop_front();
            }
            unansweredSince_ = waiting.empty() ? -1 : waiting.front().second;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        // At least 1 ms, as an overdue ping would otherwise give a negative timeout.
        timeval wait{0, 1000 * std::max<long>(1, long(nextPing - nowMs()))};
        select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &wait);
    }
}

void WindowProbe::type(const QStringList& keys, int spreadMs)
{
    Display* display = keys_->display;
    XSetInputFocus(display, window_, RevertToParent, CurrentTime);
    const qint64 start = nowMs();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const KeySym symbol = XStringToKeysym(keys[i].toLatin1().constData());
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        if (code == 0)
            throw DriverError(QStringLiteral("no key %1 on the X server").arg(keys[i]));
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
        // Due times count from the start, so delays don't add up: 4 keys over 200 ms fall due at
        // 50, 100, 150 and 200.
        const qint64 due = start + spreadMs * (i + 1) / keys.size();
        if (const qint64 ahead = due - nowMs(); ahead > 0)
            usleep(useconds_t(ahead * 1000));
    }
    // Waits until the server has processed the keys, so the idle time isn't counted from too
    // early.
    XSync(display, False);
    lastKeyMs_ = nowMs();
}

qint64 WindowProbe::sinceLastKeyMs() const
{
    return nowMs() - lastKeyMs_;
}

qint64 WindowProbe::longestUnansweredMs() const
{
    // Read before longestMs_, the reverse of ping()'s writing order, so a wait ending in between
    // still counts.
    const qint64 since = unansweredSince_;
    return std::max<qint64>(longestMs_, since < 0 ? 0 : nowMs() - since);
}

// Returns the start of the first quiet window, not its end: last key at 1000, quiet from 1240 to
// 1540, gives 240. On timeout it returns -1; if the process ends, the last sample's time counts.
qint64 WindowProbe::msFromLastKeyToIdle(int timeoutMs) const
{
    struct Sample {
        qint64 at;
        qint64 used;
    };
    std::deque<Sample> samples;
    const qint64 deadline = nowMs() + timeoutMs;
    while (nowMs() < deadline) {
        const qint64 used = processorMs(pid_);
        if (used < 0)
            return samples.empty() ? 0 : samples.back().at - lastKeyMs_;
        samples.push_back({nowMs(), used});
        // Keeps the shortest run of samples that still spans IdleWindowMs, so older work drops
        // out.
        while (samples.size() > 1 && samples.back().at - samples[1].at >= IdleWindowMs)
            samples.pop_front();
        const Sample& first = samples.front();
        const Sample& last = samples.back();
        if (last.at - first.at >= IdleWindowMs && last.used - first.used <= IdleShare * (last.at - first.at))
            return std::max<qint64>(0, first.at - lastKeyMs_);
        usleep(10'000);
    }
    return -1;
}

} // namespace e2e
