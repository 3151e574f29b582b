// SPDX-License-Identifier: MIT
#pragma once

#include "picture/picture_loader.h"
#include "picture/progress.h"
#include "picture/releaser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace picture {

// Carries a decode's result from its worker to the thread that asked.
class DecodeDelivery : public QObject {
    Q_OBJECT
signals:
    void decoded(quint64 number, const QImage& image);
};

// Reads the pictures that the next file steps will want before they come, on
// worker threads, at the size they will be shown at, as many ahead as the
// pace of the steps needs, and keeps the picture of the file just left for a
// step back, all within a budget shared with the picture on show. What it holds is only ever a head start: each picture
// is checked against its file as it is now before it serves, and the loader reads afresh whenever it does not.
class Preloader {
    // One read, shared with the thread that runs it.
    struct Job;

public:
    // What pictures are read for: the size each is shown at, from its own,
    // and a tag that is the same for two fits exactly when they give the same
    // sizes.
    struct Fit {
        PictureLoader::ShownSize shownSize;
        QByteArray tag;
        bool operator==(const Fit& other) const { return tag == other.tag; }
    };
    using Read = std::function<LoadedPicture(const QString& path, const PictureLoader::ShownSize& shownSize)>;

    // Reads as the loader reads a file.
    static LoadedPicture readFile(const QString& path, const PictureLoader::ShownSize& shownSize)
    {
        return PictureLoader::read(path, shownSize);
    }

    // A read of one file begun before there is a preloader to take it, on a
    // thread of its own: the picture named on the command line, read while
    // the window is made. Its thread ends with it.
    class ReadBegun {
    public:
        ReadBegun(const QString& path, const Fit& fit, const Read& read = readFile);
        ~ReadBegun();
        ReadBegun(const ReadBegun&) = delete;
        ReadBegun& operator=(const ReadBegun&) = delete;

    private:
        friend class Preloader;
        std::shared_ptr<Job> job_;
        std::thread thread_;
    };

    explicit Preloader(Read read = readFile, Wait wait = runHere);
    ~Preloader();
    Preloader(const Preloader&) = delete;
    Preloader& operator=(const Preloader&) = delete;

    // The fewest and the most pictures it reads ahead, and how many files
    // beyond them it reads the bytes of into the system's cache.
    static constexpr int FewestAhead = 2;
    static constexpr int MostAhead = 6;
    static constexpr int WarmedBeyond = 6;
    // The most bytes the picture on show and the pictures read ahead, being
    // read or kept hold together: the pixel budget, so that the pictures
    // stepped through keep the viewer within 300 MB as one picture does.
    static constexpr qint64 HeldBytes = pictureByteLimit;
    // What a read ahead may hold at least: any picture fitted to a window of
    // full HD, three times over.
    static constexpr qint64 LeastClaim = qint64(24) << 20;

    // Reads ahead for `fit`: of `ahead`, the files the next steps open, the
    // nearest first, as many as the steps' pace needs (see depth()), and the
    // bytes of the next WarmedBeyond files, so that no step waits on the
    // disk; and `behind`, the files a step back opens, after them, unless it
    // holds them already; as far as HeldBytes goes with `onShow` shown for
    // `fit`. Each read claims what `onShow` holds, as its neighbours mostly
    // hold the same, and one that would hold more is left to its step. Drops
    // whatever it holds or reads for any other file or fit.
    void readAhead(const QStringList& ahead, const QStringList& behind, const Fit& fit,
                   const LoadedPicture& onShow = {});
    // Holds `picture`, read for `fit` from the file at `path` (the picture on
    // show until a step away from it), for the next readAhead() to keep.
    void keep(const QString& path, const Fit& fit, LoadedPicture picture);
    // How many pictures it reads ahead: the most after a step that had to
    // wait for its read ahead or came sooner after the one before than a
    // read takes (the steps come faster than pictures are read, and the
    // reads side by side keep up with them), one fewer after each
    // step that found its picture read and came later than two reads take,
    // and the fewest after a step to a file not read ahead (a jump, or a turn
    // back).
    int depth() const { return depth_; }
    // The picture of the file at `path` for `fit`: the one read ahead, waited
    // for while its read still runs, else (or when the file has changed since)
    // read now, both through the Wait given. Throws what the read threw when
    // it failed on the file as it is now, so a failure costs one read; and
    // Cancelled when the wait stopped, with the read kept for a later take.
    LoadedPicture take(const QString& path, const Fit& fit);

    // Holds the read begun as if it were read ahead: a take() of its file
    // for its fit waits for it, and the next readAhead() drops it unless it
    // is wanted.
    void adopt(const ReadBegun& read);

    // Drops what it holds or reads for the file at `path`, which has changed:
    // a step to it reads it afresh.
    void forget(const QString& path);

    // Runs `decode` on a thread of its own, beside the reads ahead, then
    // gives its result to `done` on this thread. A decode asked for since replaces
    // it: one not begun never runs, one under way is stopped, and one that
    // ran is not given.
    void decodeSoon(std::function<QImage()> decode, std::function<void(const QImage&)> done);

    // The files it holds or reads for, the first asked for first.
    QStringList held() const;
    // Waits until no read or decode runs.
    void waitForReads();

private:
    std::shared_ptr<Job> start(const QString& path, const Fit& fit, int priority, qint64 claim);
    void drop(Job& job);
    static bool isStale(Job& job);
    void adaptDepth(bool wasReadAhead, bool ready, double readMs);
    void warm(const QStringList& paths);

    Read read_;
    Wait wait_;
    std::vector<std::shared_ptr<Job>> jobs_;
    // Which decodeSoon is the latest, and what takes its result.
    std::atomic<quint64> latestDecode_ = 0;
    std::function<void(const QImage&)> decodeDone_;
    std::shared_ptr<Progress> latestDecodeProgress_;
    DecodeDelivery delivery_;
    int depth_ = FewestAhead;
    // How long a read ahead took, on the mean of the last few.
    double readMs_ = 0;
    // Since the last take.
    QElapsedTimer sinceTake_;
    // The files whose bytes were asked into the cache, the latest last.
    QStringList warmed_;
    QThreadPool readers_;
    QThreadPool decodes_;
    QThreadPool warmers_;
    Releaser releases_;
};

} // namespace picture
