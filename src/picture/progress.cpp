// SPDX-License-Identifier: MIT
#include "picture/progress.h"

#include <algorithm>
#include <utility>

namespace picture {

namespace {

// Each thread has its own, null at first, so a thread the work starts reports nowhere until it
// makes a ReportingTo.
thread_local Progress* reportingTo = nullptr;

} // namespace

ReportingTo::ReportingTo(Progress* progress) : previous_(std::exchange(reportingTo, progress)) { }

ReportingTo::~ReportingTo()
{
    // Nested scopes must end in reverse order, on the thread that made them.
    reportingTo = previous_;
}

Progress* currentProgress()
{
    return reportingTo;
}

bool advanceOrStop(qint64 done, qint64 total) noexcept
{
    Progress* progress = reportingTo;
    if (!progress)
        return false;
    // A total of 0 or less keeps the last fraction, yet the stop is still checked; 1200 of 1000 is
    // noted as 1.0.
    if (total > 0)
        progress->setDone(std::clamp(double(done) / double(total), 0.0, 1.0));
    return progress->stopped();
}

void advance(qint64 done, qint64 total)
{
    if (advanceOrStop(done, total))
        throw Cancelled();
}

void throwIfCancelled()
{
    if (reportingTo && reportingTo->stopped())
        throw Cancelled();
}

} // namespace picture
