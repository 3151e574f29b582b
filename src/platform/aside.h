// SPDX-License-Identifier: MIT
#pragma once

#include "picture/progress.h"

#include <functional>

namespace platform {

// How long work may keep the window waiting before the busy cursor shows,
// and before the window shows how far the work is.
inline constexpr int busyCursorDelayMs = 150;
inline constexpr int progressDelayMs = 500;

// How the window waits for work that may take long.
struct AsideWait {
    // How long the window waits letting no event run: work that ends within
    // it ends within the call, as though it had run there.
    int quietMs = 0;
    // Asked before the work starts and after every round of events: true
    // once the work is no longer wanted.
    std::function<bool()> unwanted = [] { return false; };
    // Told how far the work is, from 0 to 1, a few times a second from
    // progressDelayMs on, and -1 once it has ended after that.
    std::function<void(double done)> showProgress = [](double) {};
};

// Runs `work` on a thread of its own, reporting to `progress`, while this
// thread, the window's, waits as `how` says: past its quiet moment the
// window's events run, nested in this call, until the work ends; past
// busyCursorDelayMs the busy cursor shows. Once `unwanted` says so, or
// `progress` is stopped from elsewhere (by work that those events started),
// the work is stopped and waited for, the events still running, and
// picture::Cancelled is thrown. What the work threw is thrown here. Nothing
// that the caller read before the call is sure to hold after it.
void runAside(const std::function<void()>& work, picture::Progress& progress, const AsideWait& how);

} // namespace platform
