// SPDX-License-Identifier: MIT
#include "picture/preloader.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace picture {

namespace {

// How often a take waiting on a read ahead asks whether it is still wanted.
constexpr auto WantedPoll = std::chrono::milliseconds(10);
// The most bytes of files ahead asked into the system's cache at a time, and
// how many of the files asked for lately are remembered, so that each is asked
// for once.
constexpr qint64 WarmedBytes = qint64(256) << 20;
constexpr qsizetype WarmedRemembered = 24;

// Asks the system to read the file at `path` into its cache, aside; gives
// its size, or 0 when it is no regular file.
qint64 warmFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
    return regular ? qint64(st.st_size) : 0;
}

// What `loaded` holds once shown for `fit`.
qint64 heldBytes(const LoadedPicture& loaded, const Preloader::Fit& fit)
{
    const QSize own = loaded.picture.size();
    return own.isEmpty() ? 0 : PictureLoader::heldBytes(own, fit.shownSize(own));
}

} // namespace

// Shared by the preloader and the worker that reads it. Only the result
// crosses threads, under the mutex.
struct Preloader::Job {
    enum class State { Queued, Running, Done };

    Job(QString path, Fit fit) : path(std::move(path)), fit(std::move(fit)) {}

    const QString path;
    const Fit fit;
    std::mutex mutex;
    std::condition_variable finished;
    State state = State::Queued;
    bool dropped = false;
    // Stopped when the job is dropped; what the read ahead reports to.
    Progress progress;
    std::optional<LoadedPicture> result;
    // What the read threw, and the file it failed on as it was then.
    std::exception_ptr failure;
    std::optional<FileIdentity> failedOn;
    // How long the read took; negative for a picture read elsewhere.
    double readMs = -1;
    // Made by readAhead(), not kept or begun elsewhere.
    bool readAhead = false;
    // Its share of HeldBytes: the most its picture may hold.
    qint64 claim = 0;
    // Its picture would hold more than its claim: not read ahead.
    std::atomic<bool> overClaim = false;

    void run(const Read& read)
    {
        {
            const std::lock_guard lock(mutex);
            if (state != State::Queued)
                return;
            state = State::Running;
        }
        const std::optional<FileIdentity> before = identityOf(path);
        std::optional<LoadedPicture> picture;
        std::exception_ptr failed;
        QElapsedTimer reading;
        reading.start();
        try {
            picture = read(path, fit.shownSize);
        } catch (const Cancelled&) {
            // Left to be read again by whoever still wants it.
            const std::lock_guard lock(mutex);
            state = dropped ? State::Done : State::Queued;
            finished.notify_all();
            throw;
        } catch (const std::exception&) {
            failed = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        state = State::Done;
        readMs = double(reading.nsecsElapsed()) / 1e6;
        if (!dropped) {
            result = std::move(picture);
            failure = failed;
            failedOn = before;
        }
        finished.notify_all();
    }

    bool isDone()
    {
        const std::lock_guard lock(mutex);
        return state == State::Done;
    }

    // Waits for the read under way, telling the waiting thread's Progress
    // how far it is; throws Cancelled once the waiter is no longer wanted.
    void wait()
    {
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, WantedPoll, [this] { return state != State::Running; }))
            advance(qint64(progress.done() * 1000), 1000);
    }

    // The picture read, or what the read threw.
    LoadedPicture outcome()
    {
        const std::lock_guard lock(mutex);
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
};

Preloader::ReadBegun::ReadBegun(const QString& path, const Fit& fit, const Read& read)
    : job_(std::make_shared<Job>(path, fit))
{
    try {
        thread_ = std::thread([job = job_, read] { job->run(read); });
    } catch (const std::system_error&) {
        // No thread to be had: the read waits for its take(), which runs it.
    }
}

Preloader::ReadBegun::~ReadBegun()
{
    if (thread_.joinable())
        thread_.join();
}

Preloader::Preloader(Read read, Wait wait) : read_(std::move(read)), wait_(std::move(wait))
{
    // The reads ahead side by side, the nearest first; a core is left for
    // the window and the decode of the picture on show.
    readers_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, MostAhead));
    decodes_.setMaxThreadCount(1);
    warmers_.setMaxThreadCount(1);
    sinceTake_.start();
    QObject::connect(
        &delivery_, &DecodeDelivery::decoded, &delivery_,
        [this](quint64 number, const QImage& image) {
            if (number == latestDecode_ && decodeDone_)
                std::exchange(decodeDone_, nullptr)(image);
        },
        Qt::QueuedConnection);
}

Preloader::~Preloader()
{
    // Work not begun is of no use now; what runs is waited for.
    readers_.clear();
    decodes_.clear();
    warmers_.clear();
    for (const std::shared_ptr<Job>& job : jobs_)
        drop(*job);
    if (latestDecodeProgress_)
        latestDecodeProgress_->stop();
    waitForReads();
}

// A dropped job that has not begun never runs; one that runs is stopped.
// Its picture is given back on a worker: freeing one of hundreds of
// megabytes takes tens of milliseconds.
void Preloader::drop(Job& job)
{
    job.progress.stop();
    std::optional<LoadedPicture> unwanted;
    {
        const std::lock_guard lock(job.mutex);
        job.dropped = true;
        unwanted = std::exchange(job.result, std::nullopt);
        if (job.state == Job::State::Queued)
            job.state = Job::State::Done;
    }
    if (unwanted)
        releases_.release(std::move(*unwanted));
}

// A picture read from a file that has since changed, or gone, is of no use;
// nor is a failure on a file that has changed since.
bool Preloader::isStale(Job& job)
{
    const std::lock_guard lock(job.mutex);
    if (job.state != Job::State::Done)
        return false;
    if (job.failure)
        return identityOf(job.path) != job.failedOn;
    return !job.result || identityOf(job.path) != job.result->identity;
}

// What is read ahead is read to its exact pixels: a preview of the file
// would only stand in for them once the step comes. A picture that would hold
// more than the job's claim stops before its pixels are decoded, and is left
// for the step to read.
std::shared_ptr<Preloader::Job> Preloader::start(const QString& path, const Fit& fit, int priority, qint64 claim)
{
    auto job = std::make_shared<Job>(path, fit);
    job->readAhead = true;
    job->claim = claim;
    const Read exactly
        = [read = read_, job = job.get()](const QString& file, const PictureLoader::ShownSize& shownSize) {
              const PictureLoader::ShownSize withinClaim = [&](QSize own) {
                  const QSize shown = shownSize(own);
                  if (PictureLoader::heldBytes(own, shown) > job->claim) {
                      job->overClaim = true;
                      throw Cancelled();
                  }
                  return shown;
              };
              LoadedPicture loaded = read(file, withinClaim);
              loaded.picture = PictureLoader::withExactPixels(loaded.picture, withinClaim);
              return loaded;
          };
    readers_.start(
        [job, exactly] {
            const ReportingTo reporting(&job->progress);
            try {
                job->run(exactly);
            } catch (const Cancelled&) {
                // Dropped.
            }
        },
        priority);
    return job;
}

void Preloader::readAhead(const QStringList& ahead, const QStringList& behind, const Fit& fit,
                          const LoadedPicture& onShow)
{
    const QStringList wanted = ahead.mid(0, depth_) + behind;
    const qint64 onShowBytes = heldBytes(onShow, fit);
    const qint64 claim = std::max(onShowBytes, LeastClaim);
    qint64 room = HeldBytes - onShowBytes;
    std::vector<std::shared_ptr<Job>> kept;
    for (const QString& path : wanted) {
        const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& job) {
            return job->path == path && job->fit == fit;
        });
        const bool usable = found != jobs_.end() && !(*found)->overClaim && !isStale(**found);
        // The nearest first, as far as the room goes.
        room -= usable ? (*found)->claim : claim;
        if (room < 0)
            break;
        if (usable) {
            kept.push_back(*found);
            jobs_.erase(found);
        } else {
            kept.push_back(start(path, fit, int(wanted.size() - kept.size()), claim));
        }
    }
    for (const std::shared_ptr<Job>& job : jobs_)
        drop(*job);
    jobs_ = std::move(kept);
    // The files read ahead too: they are read as they decode.
    warm(ahead.mid(0, depth_ + WarmedBeyond));
}

void Preloader::keep(const QString& path, const Fit& fit, LoadedPicture picture)
{
    forget(path);
    auto job = std::make_shared<Job>(path, fit);
    job->claim = heldBytes(picture, fit);
    job->state = Job::State::Done;
    job->result = std::move(picture);
    jobs_.push_back(std::move(job));
}

// Each file once, while it is among the latest asked for: a file read ahead
// at one step is read ahead at the next few too.
void Preloader::warm(const QStringList& paths)
{
    QStringList fresh;
    for (const QString& path : paths) {
        if (!warmed_.contains(path))
            fresh.append(path);
    }
    warmed_ += fresh;
    warmed_.remove(0, std::max<qsizetype>(0, warmed_.size() - WarmedRemembered));
    if (!fresh.isEmpty()) {
        warmers_.start([fresh] {
            qint64 bytes = 0;
            for (const QString& path : fresh) {
                if (bytes >= WarmedBytes)
                    return;
                bytes += warmFile(path);
            }
        });
    }
}

void Preloader::adaptDepth(bool wasReadAhead, bool ready, double readMs)
{
    const qint64 sinceLast = sinceTake_.restart();
    if (!wasReadAhead) {
        depth_ = FewestAhead;
        return;
    }
    readMs_ = readMs_ > 0 ? (3 * readMs_ + readMs) / 4 : readMs;
    if (!ready || double(sinceLast) < readMs_)
        depth_ = MostAhead;
    else if (double(sinceLast) > 2 * readMs_)
        depth_ = std::max(depth_ - 1, FewestAhead);
}

void Preloader::adopt(const ReadBegun& read)
{
    jobs_.push_back(read.job_);
}

void Preloader::forget(const QString& path)
{
    const auto changed
        = std::stable_partition(jobs_.begin(), jobs_.end(), [&](const auto& job) { return job->path != path; });
    std::for_each(changed, jobs_.end(), [this](const auto& job) { drop(*job); });
    jobs_.erase(changed, jobs_.end());
}

LoadedPicture Preloader::take(const QString& path, const Fit& fit)
{
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& job) {
        return job->path == path && job->fit == fit;
    });
    std::shared_ptr<Job> job;
    const bool wasReadAhead = found != jobs_.end() && (*found)->readAhead;
    const bool ready = wasReadAhead && (*found)->isDone();
    if (found != jobs_.end()) {
        job = *found;
        jobs_.erase(found);
    } else {
        job = std::make_shared<Job>(path, fit);
    }
    std::optional<LoadedPicture> picture;
    try {
        wait_([&] {
            // Not begun yet, or left by a read ahead over its claim: read on
            // the waiting thread's behalf, ahead of the queue.
            do {
                job->run(read_);
                job->wait();
            } while (!job->isDone());
            // Read ahead from a file that has changed since: read it as it is now.
            if (isStale(*job)) {
                job = std::make_shared<Job>(path, fit);
                job->run(read_);
            }
            picture = job->outcome();
        });
    } catch (const Cancelled&) {
        // A step that comes back to the file finds what was read of it.
        jobs_.push_back(job);
        throw;
    }
    adaptDepth(wasReadAhead, ready, job->readMs);
    return std::move(*picture);
}

void Preloader::decodeSoon(std::function<QImage()> decode, std::function<void(const QImage&)> done)
{
    const quint64 number = ++latestDecode_;
    decodeDone_ = std::move(done);
    if (latestDecodeProgress_)
        latestDecodeProgress_->stop();
    latestDecodeProgress_ = std::make_shared<Progress>();
    // The work never outlives `this`: the destructor waits for it.
    decodes_.start([this, number, progress = latestDecodeProgress_, decode = std::move(decode)] {
        const ReportingTo reporting(progress.get());
        try {
            if (latestDecode_ == number)
                emit delivery_.decoded(number, decode());
        } catch (const Cancelled&) {
            // Replaced.
        }
    });
}

QStringList Preloader::held() const
{
    QStringList paths;
    for (const std::shared_ptr<Job>& job : jobs_)
        paths.append(job->path);
    return paths;
}

void Preloader::waitForReads()
{
    readers_.waitForDone();
    decodes_.waitForDone();
    releases_.waitForDone();
}

} // namespace picture
