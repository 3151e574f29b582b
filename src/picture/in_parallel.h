// SPDX-License-Identifier: MIT
#pragma once

#include "picture/progress.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace picture {

// Runs `work(i)` for each i from 0 to `count` - 1 on up to `threads` threads,
// the calling one among them, each taking the next i in order as it is free,
// and each reporting to the calling thread's Progress. The first failure
// stops the work not yet begun and is thrown here, once every thread has
// ended. Threads that can't be had leave the work to those there are.
template <class Work>
void inParallel(int count, int threads, const Work& work)
{
    std::atomic<int> next = 0;
    std::mutex failureLock;
    std::exception_ptr failure;
    Progress* const progress = currentProgress();
    const auto run = [&] {
        const ReportingTo reporting(progress);
        try {
            for (int i = next++; i < count; i = next++)
                work(i);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure)
                failure = std::current_exception();
            next = count;
        }
    };
    std::vector<std::jthread> helpers;
    for (int i = 1; i < std::min(threads, count); ++i) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break;
        }
    }
    run();
    helpers.clear();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace picture
