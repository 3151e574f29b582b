// SPDX-License-Identifier: MIT
#include "platform/aside.h"

#include "platform/background_work.h"

#include <QCursor>
#include <QGuiApplication>
#include <QTimer>

namespace platform {

namespace {

// How often the window shows anew how far the work is.
constexpr int ProgressIntervalMs = 100;

// The busy cursor, from busyCursorDelayMs after the scope begins to its end.
class BusyCursor {
public:
    BusyCursor()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
            shown_ = true;
        });
        timer_.start(busyCursorDelayMs);
    }
    ~BusyCursor()
    {
        if (shown_)
            QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    QTimer timer_;
    bool shown_ = false;
};

// How far the work is, shown from progressDelayMs after the scope begins;
// told that it ended once the scope ends.
class ProgressShown {
public:
    ProgressShown(const BackgroundWork& work, const std::function<void(double)>& show) : show_(show)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, &work] {
            shown_ = true;
            show_(work.done());
            timer_.setInterval(ProgressIntervalMs);
        });
        timer_.start(progressDelayMs);
    }
    ~ProgressShown()
    {
        if (shown_)
            show_(-1);
    }
    ProgressShown(const ProgressShown&) = delete;
    ProgressShown& operator=(const ProgressShown&) = delete;

private:
    const std::function<void(double)>& show_;
    QTimer timer_;
    bool shown_ = false;
};

} // namespace

void runAside(const std::function<void()>& work, picture::Progress& progress, const AsideWait& how)
{
    if (how.unwanted())
        throw picture::Cancelled();
    BackgroundWork aside([&](const std::atomic<bool>&) { work(); }, &progress);
    if (!aside.waitFor(how.quietMs)) {
        const BusyCursor cursor;
        const ProgressShown shown(aside, how.showProgress);
        if (!aside.finishLettingEventsRun(how.unwanted))
            throw picture::Cancelled();
    }
    aside.rethrowFailure();
}

} // namespace platform
