// SPDX-License-Identifier: MIT
#pragma once

#include "platform/picture_loader.h"
#include "view/fitting.h"

#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Carries a decode's result from its worker to the thread that asked.
class DecodeDelivery : public QObject {
    Q_OBJECT
signals:
    void decoded(quint64 number, const QImage& image);
};

// Reads the pictures that the next file step will want before it comes, on
// worker threads, at the size they will be shown at. What it holds is only
// ever a head start: each picture is checked against its file as it is now
// before it serves, and the loader reads afresh whenever it does not.
class Preloader {
public:
    // What decides the size a picture is shown at, besides its own size.
    struct Fit {
        QSizeF client;
        fitting::FitMode mode = fitting::FitMode::Width;
        // The screen's pixels to each of the window's, which it is decoded for.
        double deviceRatio = 1;
        bool operator==(const Fit& other) const = default;
    };
    using Read = std::function<platform::LoadedPicture(const QString& path,
                                                       const platform::PictureLoader::ShownSize& shownSize)>;

    explicit Preloader(Read read = [](const QString& path, const platform::PictureLoader::ShownSize& shownSize) {
        return platform::PictureLoader::read(path, shownSize);
    });
    ~Preloader();
    Preloader(const Preloader&) = delete;
    Preloader& operator=(const Preloader&) = delete;

    // Starts reading these files (at most two, the first first) for `fit`,
    // and drops whatever it holds or reads for any other file or fit.
    void readAhead(const QStringList& paths, const Fit& fit);
    // The picture of the file at `path` for `fit`: the one read ahead, waited
    // for while its read still runs, else (or when the file has changed since)
    // read now. Both happen off this thread, the wait cursor showing if it
    // takes long. Empty when the read failed.
    std::optional<platform::LoadedPicture> take(const QString& path, const Fit& fit);

    // Runs `decode` on the readers' threads ahead of every read, then gives
    // its result to `done` on this thread. A decode asked for since replaces
    // it: one not begun never runs, and one that ran is not given.
    void decodeSoon(std::function<QImage()> decode, std::function<void(const QImage&)> done);

    // The files it holds or reads for, the first asked for first.
    QStringList held() const;
    // Waits until no read runs.
    void waitForReads();

    static QSize shownSize(QSize own, const Fit& fit);

private:
    struct Job;
    std::shared_ptr<Job> start(const QString& path, const Fit& fit, int priority);
    static void drop(Job& job);
    static bool isStale(Job& job);

    Read read_;
    std::vector<std::shared_ptr<Job>> jobs_;
    // Which decodeSoon is the latest, and what takes its result.
    std::atomic<quint64> latestDecode_ = 0;
    std::function<void(const QImage&)> decodeDone_;
    DecodeDelivery delivery_;
    QThreadPool pool_;
};
