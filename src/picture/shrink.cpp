// SPDX-License-Identifier: MIT
#include "picture/shrink.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>

namespace picture {

namespace {

struct Channels {
    float red, green, blue, alpha;
};

Channels channelsOf(QRgb pixel)
{
    return {float(qRed(pixel)), float(qGreen(pixel)), float(qBlue(pixel)), float(qAlpha(pixel))};
}

// On the scale of eight bits, as the result is.
Channels channelsOf(QRgba64 pixel)
{
    constexpr float toEightBits = 1.0f / 257;
    return {float(pixel.red()) * toEightBits, float(pixel.green()) * toEightBits, float(pixel.blue()) * toEightBits,
            float(pixel.alpha()) * toEightBits};
}

// What a unit of a pixel's channel is on the scale of eight bits.
template <typename Pixel>
constexpr float eightBitsPerUnit = 1.0f;
template <>
constexpr float eightBitsPerUnit<QRgba64> = 1.0f / 257;

// Rounded half up, as lround rounds the sums, which are never negative,
// without its call (a tenth of a shrink).
int eightBits(float value)
{
    constexpr float Half = 0.5f;
    return std::clamp(int(value + Half), 0, 255);
}

} // namespace

// Sums of a band above this many bytes are added straight to the result's
// under the lock: only a result far wider than any screen has them.
constexpr std::size_t BandSumsLimit = 8 << 20;

// Columns of the result summed at a time, their spans worked out for each
// band: a table of them all would be larger than the result for a wide
// picture of few rows.
constexpr int ChunkColumns = 4096;

Shrinker::Shrinker(QSize from, QSize to)
    : from_(from), to_(to), shrunk_(to, QImage::Format_ARGB32_Premultiplied),
      // Each pixel of the result sums this much area of the picture.
      mean_(float((double(to.width()) / from.width()) * (double(to.height()) / from.height())))
{
    if (shrunk_.isNull())
        throw std::bad_alloc();
    if (to.width() <= ChunkColumns)
        columnSpans(0, to.width(), spans_);
}

// A column of the result spans 1 / r source pixels or more, for r = to / from
// ≤ 1.
void Shrinker::columnSpans(int begin, int end, std::vector<Span>& spans) const
{
    const double columnWidth = double(from_.width()) / to_.width();
    spans.resize(std::size_t(end - begin));
    for (int x = begin; x < end; ++x) {
        const double start = x * columnWidth, stop = std::min((x + 1) * columnWidth, double(from_.width()));
        const int first = std::min(int(start), from_.width() - 1);
        const int last = std::clamp(int(std::ceil(stop)) - 1, first, from_.width() - 1);
        spans[std::size_t(x - begin)] = first == last ? Span{first, last, float(stop - start), 0.0f}
                                                      : Span{first, last, float(first + 1 - start), float(stop - last)};
    }
}

// Source row i spans [i, i + 1), which is [i·r, (i + 1)·r) of the result:
// within one row of the result, or across the border of two. Worked out as
// rows come, as a table of them would be larger than the result for a tall
// narrow picture.
Shrinker::Share Shrinker::rowShare(int row) const
{
    const double ratio = double(to_.height()) / from_.height();
    const double start = row * ratio;
    const int target = std::min(int(start), to_.height() - 1);
    const double end = std::min((row + 1) * ratio, double(to_.height()));
    return {target, end <= target + 1 ? 1.0f : float((target + 1 - start) / ratio)};
}

void Shrinker::addRows(int first, int count, const QRgb* rows, qsizetype stride)
{
    add(first, count, rows, stride);
}

void Shrinker::addRows(int first, int count, const QRgba64* rows, qsizetype stride)
{
    add(first, count, rows, stride);
}

// The band is summed apart and then added under the lock: bands meet in the
// rows of the result at their borders.
template <typename Pixel>
void Shrinker::add(int first, int count, const Pixel* rows, qsizetype stride)
{
    if (count <= 0)
        return;
    const std::size_t rowFloats = std::size_t(to_.width()) * 4;
    const int top = rowShare(first).target;
    // With the row below, which the last share may reach.
    const std::size_t bandRows = std::size_t(rowShare(first + count - 1).target - top + 2);
    const int bottom = std::min(top + int(bandRows), to_.height()) - 1;
    const bool direct = bandRows * rowFloats * sizeof(float) > BandSumsLimit;
    std::unique_lock<std::mutex> lock(sumsLock_, std::defer_lock);
    if (direct) {
        lock.lock();
        sumsOf(bottom);
    }
    std::vector<float> band(direct ? 0 : bandRows * rowFloats, 0.0f);
    float* const into = direct ? sumsOf(top) : band.data();
    std::vector<Span> chunkSpans;
    for (int x = 0; x < to_.width(); x += ChunkColumns) {
        if (spans_.empty())
            columnSpans(x, std::min(to_.width(), x + ChunkColumns), chunkSpans);
        const std::vector<Span>& spans = spans_.empty() ? chunkSpans : spans_;
        for (int y = 0; y < count; ++y) {
            const Share share = rowShare(first + y);
            addLine(rows + y * stride, share, spans,
                    into + std::size_t(share.target - top) * rowFloats + std::size_t(x) * 4);
        }
    }
    if (!direct) {
        lock.lock();
        sumsOf(bottom);
        float* sums = sumsOf(top);
        for (std::size_t i = 0; i < std::size_t(bottom - top + 1) * rowFloats; ++i)
            sums[i] += band[i];
    }
    came(first, count);
}

// The sums of a row of the result, the rows under way held to it; where
// they are may change with the next row.
float* Shrinker::sumsOf(int row)
{
    const std::size_t rowFloats = std::size_t(to_.width()) * 4;
    const std::size_t at = std::size_t(row - windowTop_) * rowFloats;
    if (window_.size() < at + rowFloats)
        window_.resize(at + rowFloats, 0.0f);
    return &window_[at];
}

// Rows of the result that no row still to come reaches are finished and
// given up: the rows to come reach from the result's row of the first of
// them on.
void Shrinker::came(int first, int count)
{
    ahead_[first] = first + count;
    for (auto it = ahead_.find(cameUntil_); it != ahead_.end(); it = ahead_.find(cameUntil_)) {
        cameUntil_ = it->second;
        ahead_.erase(it);
    }
    const int finished = cameUntil_ == from_.height() ? to_.height() : rowShare(cameUntil_).target;
    if (finished <= windowTop_)
        return;
    sumsOf(finished - 1);
    const std::size_t rowFloats = std::size_t(to_.width()) * 4;
    for (int y = windowTop_; y < finished; ++y)
        finish(y, &window_[std::size_t(y - windowTop_) * rowFloats]);
    window_.erase(window_.begin(), window_.begin() + std::ptrdiff_t(std::size_t(finished - windowTop_) * rowFloats));
    windowTop_ = finished;
}

void Shrinker::finish(int row, const float* sums)
{
    auto* line = reinterpret_cast<QRgb*>(shrunk_.scanLine(row));
    for (int x = 0; x < to_.width(); ++x, sums += 4) {
        const int alpha = eightBits(sums[3] * mean_);
        line[x] = qRgba(std::min(eightBits(sums[0] * mean_), alpha), std::min(eightBits(sums[1] * mean_), alpha),
                        std::min(eightBits(sums[2] * mean_), alpha), alpha);
    }
}

// Adds one source row over the columns of `spans` to the sums of its
// share's row, from `sums` on, and of the row after it. The whole pixels
// between a column's ends are summed in integers, which is most of the work.
template <typename Pixel>
void Shrinker::addLine(const Pixel* pixels, Share share, const std::vector<Span>& spans, float* sums) const
{
    const float near = share.near, far = 1.0f - near;
    // The last row of the result is never shared on.
    float* next = far > 0 ? sums + std::size_t(to_.width()) * 4 : sums;
    for (const Span& span : spans) {
        const Channels first = channelsOf(pixels[span.first]);
        const Channels last = channelsOf(pixels[span.last]);
        qint64 red = 0, green = 0, blue = 0, alpha = 0;
        for (int x = span.first + 1; x < span.last; ++x) {
            if constexpr (std::is_same_v<Pixel, QRgb>) {
                red += qRed(pixels[x]);
                green += qGreen(pixels[x]);
                blue += qBlue(pixels[x]);
                alpha += qAlpha(pixels[x]);
            } else {
                red += pixels[x].red();
                green += pixels[x].green();
                blue += pixels[x].blue();
                alpha += pixels[x].alpha();
            }
        }
        const float scale = eightBitsPerUnit<Pixel>;
        const std::array<float, 4> summed
            = {first.red * span.firstWeight + float(red) * scale + last.red * span.lastWeight,
               first.green * span.firstWeight + float(green) * scale + last.green * span.lastWeight,
               first.blue * span.firstWeight + float(blue) * scale + last.blue * span.lastWeight,
               first.alpha * span.firstWeight + float(alpha) * scale + last.alpha * span.lastWeight};
        for (std::size_t c = 0; c < 4; ++c)
            sums[c] += summed[c] * near;
        if (far > 0) {
            for (std::size_t c = 0; c < 4; ++c)
                next[c] += summed[c] * far;
        }
        sums += 4;
        next += 4;
    }
}

// An opaque picture's sums of alpha come to 255 to well within rounding,
// so that its pixels are already as opaque ones are.
QImage Shrinker::result(bool opaque)
{
    if (opaque)
        shrunk_.reinterpretAsFormat(QImage::Format_RGB32);
    return std::move(shrunk_);
}

} // namespace picture
