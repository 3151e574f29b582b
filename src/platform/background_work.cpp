// SPDX-License-Identifier: MIT
#include "platform/background_work.h"

#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <system_error>

namespace platform {

BackgroundWork::BackgroundWork(std::function<void(const std::atomic<bool>& stop)> work, picture::Progress* progress)
    : work_(std::move(work)), progress_(progress ? progress : &ownProgress_)
{
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, and is over before any wait.
        run();
    }
}

BackgroundWork::~BackgroundWork()
{
    // A Progress given by the caller is told to stop here too, even when the work has already
    // ended by itself.
    stop();
    if (thread_.joinable())
        thread_.join();
}

void BackgroundWork::run()
{
    const picture::ReportingTo reporting(progress_);
    try {
        work_(stop_);
    } catch (...) {
        failure_ = std::current_exception();
    }
    {
        // Setting done_ under the mutex keeps waitFor from missing the notice between its check
        // and its sleep.
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    // Posted only after done_ is set: finishLettingEventsRun sleeps in processEvents, and an event
    // handled earlier would let it find done_ still false and sleep again.
    QCoreApplication::postEvent(&waker_, new QEvent(QEvent::User));
}

void BackgroundWork::stop()
{
    stop_ = true;
    progress_->stop();
}

bool BackgroundWork::waitFor(int ms)
{
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_.load(); });
}

bool BackgroundWork::finishLettingEventsRun(const std::function<bool()>& unwanted)
{
    while (!done_) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Once stopped, `unwanted` is not asked again, but the loop goes on until the work has
        // ended.
        if (!stopped() && unwanted())
            stop();
    }
    return !stopped();
}

void BackgroundWork::rethrowFailure() const
{
    if (failure_)
        std::rethrow_exception(failure_);
}

} // namespace platform
