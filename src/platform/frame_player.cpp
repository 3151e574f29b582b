// SPDX-License-Identifier: MIT
#include "platform/frame_player.h"

#include "base/error.h"
#include "platform/guard.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace platform {

using picture::FrameReader;
using picture::Picture;

namespace {

// A frame shows for at least this many times what making it took.
constexpr qint64 ShownPerWorked = 4;

} // namespace

// Frames go round in a ring: decodeNext() reads one on the pool's thread, decoded() takes it back
// on this object's thread and sets the timer, showNext() draws it and asks for the next. So no
// more than one decoded frame waits in next_. With a single pool thread, a new animation's decode
// waits for one left over from the last.
FramePlayer::FramePlayer(QObject* parent) : QObject(parent)
{
    decoder_.setMaxThreadCount(1);
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, [this] { guard([this] { showNext(); }); });
}

// The first picture is not passed to `show`: it counts as on show from this call, and its delay
// runs from here. A still picture only ends what played before.
void FramePlayer::play(const Picture& first, Show show, Failed failed)
{
    stop();
    if (!first.isAnimated())
        return;
    reader_ = std::make_shared<FrameReader>(first);
    show_ = std::move(show);
    failed_ = std::move(failed);
    shownFor_.start();
    shownDelayMs_ = reader_->firstDelay();
    drawMs_ = 0;
    decodeNext();
}

void FramePlayer::stop()
{
    // Any decode started before this now carries an older number, so its result is dropped.
    ++generation_;
    reader_.reset();
    next_.reset();
    delay_.stop();
    show_ = nullptr;
    failed_ = nullptr;
}

// A decode under way when the animation stops keeps its reader until it
// ends; its result then finds a newer generation and is dropped.
void FramePlayer::decodeNext()
{
    const quint64 generation = generation_;
    // The weak pointer lets a decode still waiting in the pool find its reader gone and end at
    // once; one that has begun holds the reader itself.
    QtConcurrent::run(&decoder_, [stoppable = std::weak_ptr(reader_)]() -> Decoded {
        const std::shared_ptr<FrameReader> reader = stoppable.lock();
        if (!reader)
            return {};
        QElapsedTimer decoding;
        decoding.start();
        try {
            std::optional<FrameReader::Frame> frame = reader->next();
            return {std::move(frame), {}, decoding.elapsed()};
        } catch (const std::exception& failure) {
            return {std::nullopt, QString::fromStdString(failure.what())};
        }
    }).then(this, [this, generation](Decoded result) {
        if (generation == generation_)
            guard([&] { decoded(std::move(result)); });
    });
}

void FramePlayer::decoded(Decoded result)
{
    if (!result.failure.isEmpty()) {
        fail(result.failure);
    } else if (!result.frame) {
        // Neither a frame nor a failure means there is nothing more to show: playing ends without
        // a call to failed_.
        stop();
    } else {
        next_ = std::move(result.frame);
        // With a delay of 100 ms, 10 ms to draw and 30 ms to decode, the frame on show is due to
        // stay 4 * 40 = 160 ms. If 50 ms have passed already, the timer waits 110; if more than
        // 160 have, it waits 0.
        const qint64 due = std::max<qint64>(shownDelayMs_, ShownPerWorked * (drawMs_ + result.decodeMs));
        delay_.start(int(std::max<qint64>(0, due - shownFor_.elapsed())));
    }
}

void FramePlayer::showNext()
{
    if (!next_)
        return;
    const FrameReader::Frame frame = std::move(*next_);
    next_.reset();
    // Started before the drawing, so the same clock gives both the drawing time below and how long
    // the frame has been on show.
    shownFor_.start();
    try {
        show_(frame.picture);
    } catch (const Error& failure) {
        fail(failure.message());
        return;
    }
    drawMs_ = shownFor_.elapsed();
    shownDelayMs_ = frame.delay;
    decodeNext();
}

void FramePlayer::fail(const QString& reason)
{
    // Taken out first, as stop() clears failed_. It is called last, so that it may start another
    // animation without stop() ending that one.
    const Failed failed = std::move(failed_);
    stop();
    failed(reason);
}

} // namespace platform
