// SPDX-License-Identifier: MIT
#include "picture/region_cache.h"

#include "base/error.h"
#include "picture/progress.h"

#include <QPainter>
#include <QThreadPool>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace picture {

using platform::Error;

namespace {

// Tiles decoded at once: the part on show beside a part about to show.
constexpr int TileWorkers = 2;

// The workers of the pictures shown in parts, one picture at a time but for
// the moment one replaces another: tile decodes and the stand-in's, of that
// one and of the one before while it stops.
class RegionWorkers : public QThreadPool {
public:
    RegionWorkers() { setMaxThreadCount(2 * (TileWorkers + 1)); }
};

QThreadPool& regionWorkers()
{
    static RegionWorkers workers;
    return workers;
}

using TileKey = std::pair<int, int>; // row, column

} // namespace

// Shared by the cache and its workers, which may outlive it by the decode
// each is in: everything in it is under the mutex.
struct RegionCache::State {
    struct Tile {
        QImage image;
        quint64 used;
    };
    struct Job {
        QRect tiles;
        std::shared_ptr<Progress> progress;
    };

    State(std::shared_ptr<const RegionDecoder> regions, QSize size, qint64 budget, RegionCache* owner)
        : regions(std::move(regions)), size(size), budget(budget), owner(owner)
    {
    }

    const std::shared_ptr<const RegionDecoder> regions;
    const QSize size;
    const qint64 budget;
    std::mutex mutex;
    std::condition_variable changed;
    // Null once the cache is gone: nothing is told then.
    RegionCache* owner;
    std::map<TileKey, Tile> tiles;
    // Tiles whose decode failed, and why: they are not tried again.
    std::map<TileKey, QString> failed;
    qint64 bytes = 0;
    quint64 clock = 0;
    // In tiles: the part that shows (or an empty rectangle), then those
    // about to show.
    QList<QRect> wanted{QRect()};
    std::list<Job> running;
    int workers = 0;
    QImage standIn;
    quint64 told = 0;
    const std::shared_ptr<Progress> standInProgress = std::make_shared<Progress>();

    QRect tilesOf(QRect part) const
    {
        part &= QRect(QPoint(0, 0), size);
        if (part.isEmpty())
            return {};
        return QRect(QPoint(part.left() / TileSide, part.top() / TileSide),
                     QPoint(part.right() / TileSide, part.bottom() / TileSide));
    }

    QRect pixelsOf(QRect tileRect) const
    {
        return QRect(tileRect.left() * TileSide, tileRect.top() * TileSide, tileRect.width() * TileSide,
                     tileRect.height() * TileSide)
            & QRect(QPoint(0, 0), size);
    }

    bool isWanted(QRect tileRect) const
    {
        return std::any_of(wanted.begin(), wanted.end(), [&](QRect part) { return part.intersects(tileRect); });
    }

    bool isRunning(TileKey key) const
    {
        const QPoint tile(key.second, key.first);
        return std::any_of(running.begin(), running.end(), [&](const Job& job) { return job.tiles.contains(tile); });
    }

    // The tiles of the first wanted part that has some to decode and not
    // decoding yet, as one rectangle: a format decodes a band of tiles for
    // about what one costs.
    std::optional<QRect> nextJob() const
    {
        for (const QRect part : wanted) {
            QRect pending;
            for (int row = part.top(); row <= part.bottom(); ++row) {
                for (int column = part.left(); column <= part.right(); ++column) {
                    const TileKey key(row, column);
                    if (!tiles.count(key) && !failed.count(key) && !isRunning(key))
                        pending |= QRect(column, row, 1, 1);
                }
            }
            if (!pending.isEmpty())
                return pending;
        }
        return std::nullopt;
    }

    void setWanted(QList<QRect> parts)
    {
        wanted = std::move(parts);
        for (Job& job : running) {
            if (!isWanted(job.tiles))
                job.progress->stop();
        }
    }

    // The tiles of `tileRect` cut from their pixels, `decoded`.
    std::vector<std::pair<TileKey, QImage>> cut(QRect tileRect, const QImage& decoded) const
    {
        const QRect area = pixelsOf(tileRect);
        const QImage pixels = decoded.convertToFormat(decoded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                                 : QImage::Format_RGB32);
        std::vector<std::pair<TileKey, QImage>> pieces;
        for (int row = tileRect.top(); row <= tileRect.bottom(); ++row) {
            for (int column = tileRect.left(); column <= tileRect.right(); ++column) {
                QImage tile = pixels.copy(pixelsOf(QRect(column, row, 1, 1)).translated(-area.topLeft()));
                if (tile.isNull())
                    throw platform::outOfMemory();
                pieces.emplace_back(TileKey(row, column), std::move(tile));
            }
        }
        return pieces;
    }

    void store(const std::vector<std::pair<TileKey, QImage>>& pieces)
    {
        for (const auto& [key, image] : pieces) {
            if (tiles.count(key))
                continue;
            bytes += image.sizeInBytes();
            tiles.emplace(key, Tile{image, ++clock});
        }
        evict();
    }

    // The tiles that showed longest ago go first, those wanted last, those on
    // show never.
    void evict()
    {
        while (bytes > budget) {
            auto oldest = tiles.end();
            bool oldestWanted = true;
            for (auto tile = tiles.begin(); tile != tiles.end(); ++tile) {
                const QRect at(tile->first.second, tile->first.first, 1, 1);
                if (wanted.front().intersects(at))
                    continue;
                const bool tileWanted = isWanted(at);
                if (oldest == tiles.end() || (oldestWanted && !tileWanted)
                    || (tileWanted == oldestWanted && tile->second.used < oldest->second.used)) {
                    oldest = tile;
                    oldestWanted = tileWanted;
                }
            }
            if (oldest == tiles.end())
                return;
            bytes -= oldest->second.image.sizeInBytes();
            tiles.erase(oldest);
        }
    }

    // The pixels of `part` when all its tiles are there; each is used now.
    QImage composed(QRect part)
    {
        const QRect tileRect = tilesOf(part);
        bool opaque = true;
        for (int row = tileRect.top(); row <= tileRect.bottom(); ++row) {
            for (int column = tileRect.left(); column <= tileRect.right(); ++column) {
                const auto tile = tiles.find(TileKey(row, column));
                if (tile == tiles.end())
                    return {};
                opaque = opaque && !tile->second.image.hasAlphaChannel();
            }
        }
        QImage image(part.size(), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            throw platform::outOfMemory();
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (int row = tileRect.top(); row <= tileRect.bottom(); ++row) {
            for (int column = tileRect.left(); column <= tileRect.right(); ++column) {
                Tile& tile = tiles.at(TileKey(row, column));
                tile.used = ++clock;
                painter.drawImage(pixelsOf(QRect(column, row, 1, 1)).topLeft() - part.topLeft(), tile.image);
            }
        }
        return image;
    }

    // Why a tile of `part` failed; empty when none did.
    QString failureIn(QRect part) const
    {
        const QRect tileRect = tilesOf(part);
        for (const auto& [key, reason] : failed) {
            if (tileRect.contains(QPoint(key.second, key.first)))
                return reason;
        }
        return {};
    }

    // Under the lock, so that the cache can't go meanwhile.
    void tell()
    {
        ++told;
        if (owner)
            emit owner->decoded();
        changed.notify_all();
    }

    // Decodes the tiles still wanted, one rectangle of them at a time, until
    // none is left.
    static void decodeTiles(const std::shared_ptr<State>& state)
    {
        std::unique_lock lock(state->mutex);
        while (const std::optional<QRect> tiles = state->nextJob()) {
            const auto job = state->running.insert(state->running.end(), {*tiles, std::make_shared<Progress>()});
            const std::shared_ptr<Progress> progress = job->progress;
            lock.unlock();
            std::vector<std::pair<TileKey, QImage>> pieces;
            QString failure;
            try {
                const ReportingTo reporting(progress.get());
                pieces = platform::failingOnExhaustion(
                    [&] { return state->cut(*tiles, state->regions->decode(state->pixelsOf(*tiles))); });
            } catch (const Cancelled&) {
                // No longer wanted: nothing to keep.
            } catch (const Error& error) {
                failure = error.message();
            }
            lock.lock();
            state->running.erase(job);
            if (!failure.isEmpty()) {
                for (int row = tiles->top(); row <= tiles->bottom(); ++row) {
                    for (int column = tiles->left(); column <= tiles->right(); ++column)
                        state->failed.emplace(TileKey(row, column), failure);
                }
            }
            state->store(pieces);
            state->tell();
        }
        --state->workers;
    }

    // Starts workers up to their number while there are tiles to decode.
    static void startWorkers(const std::shared_ptr<State>& state)
    {
        while (state->workers < TileWorkers && state->nextJob()) {
            ++state->workers;
            regionWorkers().start([state] { decodeTiles(state); });
        }
    }
};

RegionCache::RegionCache(std::shared_ptr<const RegionDecoder> regions, QSize size, std::function<QImage()> standIn,
                         qint64 budget)
    : state_(std::make_shared<State>(std::move(regions), size, budget, this))
{
    regionWorkers().start([state = state_, standIn = std::move(standIn)] {
        QImage image;
        try {
            const ReportingTo reporting(state->standInProgress.get());
            image = standIn();
        } catch (const std::exception&) {
            // Without it a part that waits shows what the picture has.
        }
        const std::lock_guard lock(state->mutex);
        state->standIn = std::move(image);
        state->tell();
    });
}

RegionCache::~RegionCache()
{
    const std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
    state_->standInProgress->stop();
    state_->setWanted({QRect()});
    state_->tiles.clear();
}

QImage RegionCache::pixels(QRect part)
{
    State& state = *state_;
    const std::lock_guard lock(state.mutex);
    QList<QRect> wanted = state.wanted;
    wanted.front() = state.tilesOf(part);
    state.setWanted(std::move(wanted));
    QImage image = state.composed(part & QRect(QPoint(0, 0), state.size));
    if (image.isNull())
        State::startWorkers(state_);
    return image;
}

void RegionCache::lookAhead(const QList<QRect>& parts)
{
    State& state = *state_;
    const std::lock_guard lock(state.mutex);
    QList<QRect> wanted{state.wanted.front()};
    for (const QRect part : parts)
        wanted.append(state.tilesOf(part));
    state.setWanted(std::move(wanted));
    State::startWorkers(state_);
}

QImage RegionCache::waitFor(QRect part)
{
    QImage image = pixels(part);
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    part &= QRect(QPoint(0, 0), state.size);
    if (part.isEmpty())
        return {};
    // How often the wait looks at whether it is still wanted.
    constexpr std::chrono::milliseconds Look{10};
    QString failure;
    while (!state.changed.wait_for(lock, Look, [&] {
        if (image.isNull())
            image = state.composed(part);
        failure = state.failureIn(part);
        return !image.isNull() || !failure.isEmpty();
    }))
        throwIfCancelled();
    if (image.isNull())
        throw Error(failure);
    return image;
}

QImage RegionCache::standIn() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->standIn;
}

quint64 RegionCache::decodedCount() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->told;
}

bool RegionCache::isDecoding() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->workers > 0;
}

} // namespace picture
