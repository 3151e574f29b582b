// SPDX-License-Identifier: MIT
#include "picture/png_rows.h"

#include "base/error.h"
#include "picture/progress.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <isa-l/igzip_lib.h>
#include <mutex>
#include <numeric>
#include <thread>

namespace picture::png {

using platform::Error;

namespace {

// Inflated bytes between two reports of how far the decode is: a fraction of
// a millisecond's work.
constexpr std::size_t AdvanceBytes = 256 << 10;

// Rows inflated or handed on at a time come to no more than about this many
// bytes, and never to more rows than the picture has: a picture of few rows,
// however wide, holds a few of them at once beside its own pixels.
constexpr qsizetype RowBlockBytes = 2 << 20;
// Nor to fewer bytes than this: handing on a block of narrow rows would cost
// more than the rows.
constexpr qsizetype LeastBlockBytes = 64 << 10;

// Undoes the rows' filters, each row from its raw bytes and the row before.
class Unfilter {
public:
    // Rows of `rowBytes` bytes behind their filter byte; each filter reaches
    // back `pixelBytes`.
    Unfilter(qsizetype rowBytes, int pixelBytes)
        : pixelBytes_(pixelBytes), previous_(std::size_t(pixelBytes + rowBytes), 0), current_(previous_.size(), 0)
    {
    }

    // The next row from its raw bytes, its filter first.
    const uchar* operator()(const uchar* raw)
    {
        std::swap(previous_, current_);
        std::memcpy(row(), raw + 1, std::size_t(length()));
        return unfiltered(raw[0]);
    }

    // The next row inflated in place, with no raw row beside it.
    const uchar* operator()(Inflater& inflater)
    {
        std::swap(previous_, current_);
        uchar filter = 0;
        inflater.fill(&filter, 1);
        inflater.fill(row(), std::size_t(length()));
        return unfiltered(filter);
    }

private:
    uchar* row() { return current_.data() + pixelBytes_; }
    qsizetype length() const { return qsizetype(current_.size()) - pixelBytes_; }

    const uchar* unfiltered(uchar filter)
    {
        unfilter(filter, row(), previous_.data() + pixelBytes_, length());
        return row();
    }

    // Each byte from its raw value and those left, above and above-left.
    void unfilter(uchar filter, uchar* row, const uchar* above, qsizetype length) const
    {
        const int left = pixelBytes_;
        switch (filter) {
        case 0: break;
        case 1:
            for (qsizetype i = 0; i < length; ++i)
                row[i] = uchar(row[i] + row[i - left]);
            break;
        case 2:
            for (qsizetype i = 0; i < length; ++i)
                row[i] = uchar(row[i] + above[i]);
            break;
        case 3:
            for (qsizetype i = 0; i < length; ++i)
                row[i] = uchar(row[i] + ((row[i - left] + above[i]) >> 1));
            break;
        case 4:
            for (qsizetype i = 0; i < length; ++i) {
                const int a = row[i - left], b = above[i], c = above[i - left];
                const int p = b - c, q = a - c;
                const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
                row[i] = uchar(row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
            }
            break;
        default: throw Error(QStringLiteral("PNG row with an unknown filter"));
        }
    }

    int pixelBytes_;
    // The row before and the row under way, each behind the room that the
    // left-reaching filters read as zero.
    std::vector<uchar> previous_;
    std::vector<uchar> current_;
};

// Inflates rows on a thread of its own, a few blocks ahead of the thread that
// takes them: inflating is most of a PNG's decoding, and what is done with
// the rows then costs nothing beside it.
class InflatingThread {
public:
    InflatingThread(Inflater& inflater, qsizetype stride, int height, int blockRows)
        : inflater_(inflater), stride_(stride), height_(height), blockRows_(blockRows),
          blocks_(Slots, std::vector<uchar>(std::size_t(stride) * blockRows)), progress_(currentProgress()),
          thread_([this] {
              const ReportingTo reporting(progress_);
              run();
          })
    {
    }
    ~InflatingThread()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    InflatingThread(const InflatingThread&) = delete;
    InflatingThread& operator=(const InflatingThread&) = delete;

    // The next block of raw rows, the one before it given back; throws what
    // inflating threw.
    const uchar* next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (taken_)
            ++consumed_;
        taken_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return produced_ > consumed_ || failure_; });
        if (produced_ == consumed_)
            std::rethrow_exception(failure_);
        return blocks_[consumed_ % Slots].data();
    }

    // Rows a block holds; and blocks inflated ahead.
    static constexpr int BlockRows = 32;
    static constexpr int Slots = 4;

private:
    void run()
    {
        try {
            for (int first = 0; first < height_; first += blockRows_) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return produced_ - consumed_ < Slots || stopped_; });
                if (stopped_)
                    return;
                uchar* block = blocks_[produced_ % Slots].data();
                lock.unlock();
                inflater_.fill(block, std::size_t(stride_) * std::min(blockRows_, height_ - first));
                lock.lock();
                ++produced_;
                changed_.notify_all();
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
            changed_.notify_all();
        }
    }

    Inflater& inflater_;
    qsizetype stride_;
    int height_;
    int blockRows_;
    std::vector<std::vector<uchar>> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t produced_ = 0;
    std::size_t consumed_ = 0;
    bool taken_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
    // The decode's, which inflating reports to.
    Progress* progress_;
    std::thread thread_;
};

// Below this many bytes of rows a thread costs more than it saves.
constexpr qsizetype ThreadedRowBytes = 4 << 20;

} // namespace

// Bytes of the content read at a time.
constexpr qsizetype InputBytes = 256 << 10;

Inflater::Inflater(const Content& content, const std::vector<Span>& spans)
    : content_(content), spans_(spans), state_(std::make_unique<inflate_state>()),
      total_(std::accumulate(spans.begin(), spans.end(), qint64(0),
                             [](qint64 sum, const Span& span) { return sum + span.length; }))
{
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
    std::array<uchar, 2> head{};
    take(head.data(), head.size());
    const bool deflate
        = (head[0] & 0x0f) == 8 && head[0] >> 4 <= 7 && (head[0] << 8 | head[1]) % 31 == 0 && !(head[1] & 0x20);
    if (!deflate)
        throw Error(QStringLiteral("PNG image data not deflated"));
}

Inflater::~Inflater() = default;

void Inflater::fill(uchar* out, std::size_t length)
{
    inflate_state& state = *state_;
    sinceAdvanced_ += length;
    if (sinceAdvanced_ >= AdvanceBytes) {
        sinceAdvanced_ = 0;
        advance(given_ - state.avail_in, total_);
    }
    state.next_out = out;
    state.avail_out = uint32_t(length);
    // The inflater keeps bits of its input back, so it may go on giving
    // output with none left: the next span comes only when it stalls.
    while (state.avail_out > 0) {
        const uint32_t room = state.avail_out;
        if (isal_inflate(&state) != ISAL_DECOMP_OK)
            throw Error(QStringLiteral("PNG image data damaged"));
        if (state.avail_out < room)
            continue;
        if (state.block_state == ISAL_BLOCK_FINISH)
            throw Error(QStringLiteral("PNG image data cut short"));
        if (state.avail_in > 0)
            throw Error(QStringLiteral("PNG image data damaged"));
        nextInput();
    }
}

void Inflater::nextInput()
{
    while (span_ < spans_.size() && within_ == spans_[span_].length) {
        ++span_;
        within_ = 0;
    }
    if (span_ == spans_.size())
        throw Error(QStringLiteral("PNG image data cut short"));
    const Span& span = spans_[span_];
    const qsizetype length = std::min(span.length - within_, InputBytes);
    input_.resize(std::size_t(length));
    content_.read(span.offset + within_, reinterpret_cast<char*>(input_.data()), length);
    within_ += length;
    state_->next_in = input_.data();
    state_->avail_in = uint32_t(length);
    given_ += length;
}

void Inflater::take(uchar* out, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        while (state_->avail_in == 0)
            nextInput();
        out[i] = *state_->next_in++;
        --state_->avail_in;
    }
}

int rowsInBlock(qsizetype rowBytes, int rows, int height)
{
    const qsizetype bounded = std::clamp<qsizetype>(rows, LeastBlockBytes / rowBytes, RowBlockBytes / rowBytes);
    return int(std::clamp<qsizetype>(bounded, 1, height));
}

qint64 rowReadingBytes(qsizetype rowBytes, int height)
{
    const qsizetype stride = rowBytes + 1;
    return 2 * stride
        + qint64(InflatingThread::Slots) * stride * rowsInBlock(stride, InflatingThread::BlockRows, height);
}

// The thread's blocks are worth it only where they are a small part of the
// picture.
void readRows(Inflater& inflater, qsizetype rowBytes, int pixelBytes, int height,
              const std::function<void(const uchar* row, int y)>& take)
{
    Unfilter unfilter(rowBytes, pixelBytes);
    const qsizetype stride = rowBytes + 1;
    const int blockRows = rowsInBlock(stride, InflatingThread::BlockRows, height);
    if (stride * height < ThreadedRowBytes || 2 * InflatingThread::Slots * blockRows > height) {
        for (int y = 0; y < height; ++y)
            take(unfilter(inflater), y);
        return;
    }
    InflatingThread inflating(inflater, stride, height, blockRows);
    for (int first = 0; first < height; first += blockRows) {
        const uchar* block = inflating.next();
        for (int y = first; y < std::min(height, first + blockRows); ++y)
            take(unfilter(block + (y - first) * stride), y);
    }
}

} // namespace picture::png
