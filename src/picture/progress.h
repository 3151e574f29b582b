// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>
#include <atomic>
#include <exception>
#include <functional>

namespace picture {

// How a long piece of work (a decode, a read ahead) is told that it is no
// longer wanted, and how it tells how far it is.
//
// Whoever runs the work makes a Progress, installs it on the thread that
// does the work for as long as it runs (ReportingTo), and may stop() it from
// any thread. The work reaches it through its thread, so no decoder's
// signature carries it: a decoder calls advance() as it goes, at least every
// few milliseconds of work (a band of rows, a libjpeg progress call), which
// throws Cancelled once the work is stopped and notes the fraction done. A
// decoder that starts threads of its own hands them currentProgress() and
// installs it on each. Where no Progress is installed, advance() does
// nothing: the work is wanted until it ends.
//
// Cancelled is no failure of the picture: it passes through the decoders'
// and the loader's error paths untouched (it is not an Error) and is caught
// only by the one who stopped the work.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "no longer wanted"; }
};

class Progress {
public:
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }
    // The fraction done, from 0 to 1, as the work last reported it.
    double done() const { return done_; }
    void setDone(double fraction) { done_ = fraction; }

private:
    std::atomic<bool> stopped_{false};
    std::atomic<double> done_{0};
};

// Makes `progress` the one that the calling thread's work reports to, for
// the length of a scope; a null one leaves the work unstoppable.
class ReportingTo {
public:
    explicit ReportingTo(Progress* progress);
    ~ReportingTo();
    ReportingTo(const ReportingTo&) = delete;
    ReportingTo& operator=(const ReportingTo&) = delete;

private:
    Progress* previous_;
};

// The Progress the calling thread reports to; null when none.
Progress* currentProgress();

// Notes that `done` of `total` of the calling thread's work is done, then
// throws Cancelled when the work is no longer wanted.
void advance(qint64 done, qint64 total);
// The same for code that must not throw (a C library's callback), which
// then ends its work its own way and calls advance() or throwIfCancelled()
// once it is out.
bool advanceOrStop(qint64 done, qint64 total) noexcept;
void throwIfCancelled();

// How the picture engine waits for its long work, as its caller decides:
// runs `work` while the calling thread waits for it, perhaps on a thread of
// its own with a Progress installed there, and throws what the work threw,
// or Cancelled when the wait stopped it. The caller must not count on
// anything it holds staying as it was: the wait may let other work run.
using Wait = std::function<void(const std::function<void()>& work)>;

// The wait that runs the work on the calling thread.
inline void runHere(const std::function<void()>& work)
{
    work();
}

} // namespace picture
