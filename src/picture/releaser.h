// SPDX-License-Identifier: MIT
#pragma once

#include <QThreadPool>
#include <QtGlobal>
#include <utility>

namespace picture {

// Lets go of what it is given on a thread of its own: giving back a picture
// of hundreds of megabytes to the system takes tens of milliseconds, which
// the window's thread should not wait for. Whoever hands something over
// must keep no other reference to it, or that one may be the last.
class Releaser {
public:
    Releaser() { pool_.setMaxThreadCount(1); }
    ~Releaser() { pool_.waitForDone(); }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

    template <class Held>
    void release(Held held)
    {
        pool_.start([held = std::move(held)] { Q_UNUSED(held); });
    }
    void waitForDone() { pool_.waitForDone(); }

private:
    QThreadPool pool_;
};

} // namespace picture
