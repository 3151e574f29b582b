// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <new>
#include <stdexcept>
#include <system_error>

namespace platform {

// The one failure type of every platform operation. A failing operation
// throws it and leaves the control or service as it was.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

inline Error outOfMemory()
{
    return Error(QStringLiteral("out of memory"));
}

// Where a platform operation runs out of memory, it fails as any other.
template <class Work>
auto failingOnExhaustion(Work work) -> decltype(work())
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw outOfMemory();
    } catch (const std::system_error& failure) {
        // A thread that can't be had is memory that can't be had.
        if (failure.code() != std::errc::resource_unavailable_try_again)
            throw;
        throw outOfMemory();
    }
}

} // namespace platform
