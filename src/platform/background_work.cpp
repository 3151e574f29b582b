// SPDX-License-Identifier: MIT
#include "platform/background_work.h"

#include <QCoreApplication>
#include <QEvent>
#include <chrono>

namespace platform {

// Runs the work at once on its own thread and keeps what it throws. Its end shows in two ways: a
// notify for waitFor, an event to waker_ for finishLettingEventsRun. failure_ has no lock, so
// rethrowFailure must wait until done_ has been seen true.
BackgroundWork::BackgroundWork(std::function<void(const std::atomic<bool>& stop)> work)
    : thread_([this, work = std::move(work)] {
          try {
              work(stop_);
          } catch (...) {
              failure_ = std::current_exception();
          }
          {
              // Without the lock, waitFor could see done_ false and miss the notify before it
              // sleeps.
              const std::lock_guard lock(mutex_);
              done_ = true;
          }
          ended_.notify_all();
          QCoreApplication::postEvent(&waker_, new QEvent(QEvent::User));
      })
{
}

BackgroundWork::~BackgroundWork()
{
    stop_ = true;
    thread_.join();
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
        // Once stop_ is set, `unwanted` is not asked again.
        if (!stop_ && unwanted())
            stop_ = true;
    }
    return !stop_;
}

void BackgroundWork::rethrowFailure() const
{
    if (failure_)
        std::rethrow_exception(failure_);
}

} // namespace platform
