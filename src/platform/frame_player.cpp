// SPDX-License-Identifier: MIT
#include "platform/frame_player.h"

#include "platform/error.h"
#include "platform/guard.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace platform {

using picture::FrameReader;
using picture::Picture;

FramePlayer::FramePlayer(QObject* parent) : QObject(parent)
{
    decoder_.setMaxThreadCount(1);
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, [this] { guard([this] { showWhenDue(); }); });
}

void FramePlayer::play(const Picture& first, Show show, Failed failed)
{
    stop();
    if (!first.isAnimated())
        return;
    reader_ = std::make_shared<FrameReader>(first);
    show_ = std::move(show);
    failed_ = std::move(failed);
    delay_.start(reader_->firstDelay());
    decodeNext();
}

void FramePlayer::stop()
{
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
    QtConcurrent::run(&decoder_, [stoppable = std::weak_ptr(reader_)]() -> Decoded {
        const std::shared_ptr<FrameReader> reader = stoppable.lock();
        if (!reader)
            return {};
        try {
            return {reader->next(), {}};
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
        stop();
    } else {
        next_ = std::move(result.frame);
        showWhenDue();
    }
}

void FramePlayer::showWhenDue()
{
    if (!next_ || delay_.isActive())
        return;
    const FrameReader::Frame frame = std::move(*next_);
    next_.reset();
    try {
        show_(frame.picture);
    } catch (const Error& failure) {
        fail(failure.message());
        return;
    }
    delay_.start(frame.delay);
    decodeNext();
}

void FramePlayer::fail(const QString& reason)
{
    const Failed failed = std::move(failed_);
    stop();
    failed(reason);
}

} // namespace platform
