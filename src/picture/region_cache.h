// SPDX-License-Identifier: MIT
#pragma once

#include "picture/decoder.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>

namespace picture {

// What a picture shown in parts keeps of its exact pixels, in bytes: the
// parts on show and about to show of a window filling a large screen, and
// those of the places shown before it.
inline constexpr qint64 regionCacheBytes = qint64(64) << 20;

// The exact pixels of a picture shown at its own size that is too large to be
// decoded whole, in square tiles decoded on worker threads: first where the
// picture shows, then where it is about to, kept within a budget (the tiles
// that showed longest ago go first). While a part's tiles are still to come, a
// reduced copy of the whole picture, decoded once beside them, stands in. The
// window's thread alone calls it; the workers only tell it that pixels came.
class RegionCache : public QObject {
    Q_OBJECT
public:
    static constexpr int TileSide = 256;

    // `standIn` decodes the reduced copy, on a worker.
    RegionCache(std::shared_ptr<const RegionDecoder> regions, QSize size, std::function<QImage()> standIn,
                qint64 budget = regionCacheBytes);
    ~RegionCache() override;
    RegionCache(const RegionCache&) = delete;
    RegionCache& operator=(const RegionCache&) = delete;

    // The exact pixels of `part`, or null while some are still to come: the
    // part is then the one that shows, its tiles are decoded before any
    // other, and decodes for tiles that neither show nor are about to stop.
    QImage pixels(QRect part);
    // Parts that may show next, decoded after the one that shows, the first
    // first; they replace those given before.
    void lookAhead(const QList<QRect>& parts);
    // The exact pixels of `part`, waited for as the part that shows. Throws
    // Error when they can't be decoded, and Cancelled once the Progress of
    // the thread is stopped.
    QImage waitFor(QRect part);
    // The reduced copy of the whole picture; null until it is decoded, and
    // when it could not be.
    QImage standIn() const;
    // How many times decoded() has been sent: a caller that connects to it
    // after asking for pixels learns whether it came meanwhile.
    quint64 decodedCount() const;
    // Whether tiles asked for are being decoded.
    bool isDecoding() const;

signals:
    // Tiles or the reduced copy came: a part that had to wait may have its
    // pixels now. Sent from a worker.
    void decoded();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace picture
