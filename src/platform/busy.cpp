// SPDX-License-Identifier: MIT
#include "platform/busy.h"

#include <QCursor>
#include <QGuiApplication>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace platform {

namespace {

// The window system takes the new cursor only once its requests are sent,
// and the thread that would send them is the one kept waiting. On X the
// connection is flushed by hand.
void sendCursorNow()
{
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr)
        xcb_flush(connection);
#endif
}

} // namespace

void runShowingBusy(const std::function<void()>& work)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    const auto run = [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    };
    std::thread worker;
    try {
        worker = std::thread(run);
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, without the cursor.
        run();
    }
    {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::milliseconds(busyCursorDelayMs), [&] { return done; })) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            sendCursorNow();
            finished.wait(lock, [&] { return done; });
            QGuiApplication::restoreOverrideCursor();
        }
    }
    if (worker.joinable())
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace platform
