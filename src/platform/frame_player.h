// SPDX-License-Identifier: MIT
#pragma once

#include "picture/picture_loader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Plays an animated picture. Each frame after the first is decoded on a
// worker thread of its own while the one before it shows, and is handed to
// `show` on the thread that plays once the one before has shown for its delay
// (or later, when its decode takes longer). So one frame is decoded at a time,
// and a decode for an animation stopped before it began is skipped. Frames
// that take long to make play slower than their delays say: each shows for
// at least four times what its decode and the drawing of the one before took,
// so an animation keeps a quarter of a core busy at most. A still picture
// plays nothing: no timer runs and nothing is kept.
class FramePlayer : public QObject {
    Q_OBJECT
public:
    using Show = std::function<void(const picture::Picture& frame)>;
    using Failed = std::function<void(const QString& reason)>;

    explicit FramePlayer(QObject* parent = nullptr);

    // Stops what plays, then plays the frames after `first`, which is on
    // show. The animation ends with its last pass. A frame that can't be
    // decoded, or `show` throwing Error, ends it with the frame before on
    // show, and `failed` is told why.
    void play(const picture::Picture& first, Show show, Failed failed);
    void stop();
    bool isPlaying() const { return reader_ != nullptr; }

private:
    struct Decoded {
        std::optional<picture::FrameReader::Frame> frame;
        QString failure;
        qint64 decodeMs = 0;
    };
    void decodeNext();
    void decoded(Decoded result);
    void showNext();
    void fail(const QString& reason);

    std::shared_ptr<picture::FrameReader> reader_;
    Show show_;
    Failed failed_;
    QTimer delay_;
    std::optional<picture::FrameReader::Frame> next_;
    // The frame on show: since when, for how long its file says, and what
    // drawing it took.
    QElapsedTimer shownFor_;
    int shownDelayMs_ = 0;
    qint64 drawMs_ = 0;
    // Bumped by every play and stop: a decode that ends under an older one
    // belongs to an animation no longer on show.
    quint64 generation_ = 0;
    // Last, so that it goes first: it waits for a decode under way.
    QThreadPool decoder_;
};

} // namespace platform
