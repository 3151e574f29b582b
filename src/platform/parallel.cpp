// SPDX-License-Identifier: MIT
#include "platform/parallel.h"

#include <QThread>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

constexpr int MostParts = 8;
constexpr std::size_t FewestItemsPerPart = 4096;

} // namespace

int partsFor(std::size_t count)
{
    // Rounded down, so no part falls below the minimum once there are two: 8191 items make one
    // part, 20000 at most four.
    const std::size_t byCount = std::max<std::size_t>(1, count / FewestItemsPerPart);
    return int(std::min<std::size_t>(
        {byCount, std::size_t(std::max(1, QThread::idealThreadCount())), std::size_t(MostParts)}));
}

std::pair<std::size_t, std::size_t> partOf(std::size_t count, int part, int parts)
{
    // Each part ends where the next begins, with no gap or overlap: 10 items in 4 parts split at
    // 2, 5 and 7.
    return {count * std::size_t(part) / std::size_t(parts), count * std::size_t(part + 1) / std::size_t(parts)};
}

void inParallel(int parts, const std::function<void(int part)>& work)
{
    std::mutex mutex;
    std::exception_ptr failure;
    const auto run = [&](int part) {
        // An exception leaving a thread's function would end the program, and one from part 0
        // would skip the joins.
        try {
            work(part);
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    // Reserved before any thread starts, so the vector never has to grow while some are running.
    threads.reserve(std::size_t(std::max(0, parts - 1)));
    for (int part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(run, part);
        } catch (const std::system_error&) {
            // No thread to be had: the part runs here instead.
            run(part);
        }
    }
    if (parts > 0)
        run(0);
    for (std::thread& thread : threads)
        thread.join();
    // Read without the lock, as every thread has been joined.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace platform
