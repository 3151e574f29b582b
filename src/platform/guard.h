// SPDX-License-Identifier: MIT
#pragma once

#include <exception>
#include <utility>

namespace platform {

void reportEscaped(const char* what) noexcept;

// Runs code that Qt's event loop called. Whatever the code throws ends here,
// so no exception crosses a Qt frame and the program keeps running.
template <class F>
void guard(F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        reportEscaped(e.what());
    } catch (...) {
        reportEscaped("unknown exception");
    }
}

} // namespace platform
