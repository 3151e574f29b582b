// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

struct xcb_connection_t;

namespace platform {

// What another program holds on the X clipboard, read over a connection of
// this reader's own. Its owner is another program that may answer slowly or
// never: every wait here ends at the deadline, and the window's connection is
// never kept busy. Each call throws Error on a broken connection, a refusal,
// or the deadline passed, and picture::Cancelled once the calling thread's
// work is no longer wanted (picture/progress.h).
class X11Clipboard {
public:
    // Connects to the display named by DISPLAY.
    explicit X11Clipboard(QDeadlineTimer deadline);
    ~X11Clipboard();
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    // The types the owner offers, in its order; none when nobody owns it.
    QStringList formats();
    // The content in `format`, whole, however many parts the owner sends it
    // in; more than `byteLimit` bytes is a failure.
    QByteArray data(const QString& format, qint64 byteLimit);

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };
    using Atom = std::uint32_t;

    Atom atom(const char* name);
    bool converted(Atom target);
    std::uint8_t nextEventType(Atom* property);
    std::optional<QByteArray> takeProperty(Atom* type, qint64 byteLimit);

    QDeadlineTimer deadline_;
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    std::uint32_t window_ = 0;
    Atom clipboard_ = 0;
    Atom property_ = 0;
};

} // namespace platform
