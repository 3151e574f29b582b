// SPDX-License-Identifier: MIT
#pragma once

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
// soon after. The destructor tells it so and waits for it to end.
class BackgroundWork {
public:
    explicit BackgroundWork(std::function<void(const std::atomic<bool>& stop)> work);
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Waits up to `ms` and lets no event run: true when the work has ended.
    bool waitFor(int ms);
    // Lets events run until the work ends; after every round of them asks
    // `unwanted` and, once it says so, tells the work to stop, waits for it
    // and returns false.
    bool finishLettingEventsRun(const std::function<bool()>& unwanted);
    // Throws what the work threw, once it has ended.
    void rethrowFailure() const;

private:
    std::atomic<bool> stop_{false};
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
