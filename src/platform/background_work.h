// SPDX-License-Identifier: MIT
#pragma once

#include "picture/progress.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// Work on a thread of its own, started at construction, while the thread
// that made it, the window's, waits for it or goes on with events. The work
// is given a flag that is set once it is no longer wanted, and should end
// soon after; the picture engine's work is told the same through the
// Progress installed on its thread (picture/progress.h), which whoever holds
// it may also stop. The destructor tells it so and waits for it to end.
// Where no thread can be had, the work runs within the constructor.
class BackgroundWork {
public:
    // `progress`, when given, is the one installed on the work's thread in
    // place of one of its own; it must outlive the work.
    explicit BackgroundWork(std::function<void(const std::atomic<bool>& stop)> work,
                            picture::Progress* progress = nullptr);
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Waits up to `ms` and lets no event run: true when the work has ended.
    bool waitFor(int ms);
    // Lets events run until the work ends; after every round of them asks
    // `unwanted` and, once it says so, tells the work to stop, waits for it
    // and returns false. False as well when the work's Progress was stopped
    // from elsewhere.
    bool finishLettingEventsRun(const std::function<bool()>& unwanted);
    // Throws what the work threw, once it has ended.
    void rethrowFailure() const;
    // How far the work says it is, from 0 to 1.
    double done() const { return progress_->done(); }

private:
    void run();
    void stop();
    bool stopped() const { return stop_ || progress_->stopped(); }

    std::function<void(const std::atomic<bool>& stop)> work_;
    std::atomic<bool> stop_{false};
    picture::Progress ownProgress_;
    picture::Progress* progress_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::exception_ptr failure_;
    // Lives on the waiting thread; the work's end posts an event to it, which
    // wakes that thread up.
    QObject waker_;
    std::thread thread_;
};

} // namespace platform
