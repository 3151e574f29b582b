// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace platform {

// How long work may keep the window waiting before the wait cursor shows.
inline constexpr int busyCursorDelayMs = 150;

// Runs `work` on a thread of its own while this one, the window's thread,
// waits for it and lets no event run; past busyCursorDelayMs the wait cursor
// shows over the application's windows until the work ends. What the work
// throws is thrown here.
void runShowingBusy(const std::function<void()>& work);

} // namespace platform
