// SPDX-License-Identifier: MIT
#include "picture/shrink.h"

#include <algorithm>
#include <cmath>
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

int eightBits(float value)
{
    return std::clamp(int(std::lround(value)), 0, 255);
}

} // namespace

// Source row i spans [i, i + 1), which is [i·r, (i + 1)·r) of the result for
// r = to / from ≤ 1: within one row of the result, or across the border of
// two. A column of the result spans 1 / r source pixels or more.
Shrinker::Shrinker(QSize from, QSize to) : from_(from), to_(to)
{
    const auto shares = [](int from, int to) {
        std::vector<Share> shares(from);
        const double ratio = double(to) / from;
        for (int i = 0; i < from; ++i) {
            const double start = i * ratio;
            const int target = std::min(int(start), to - 1);
            const double end = std::min((i + 1) * ratio, double(to));
            const float near = end <= target + 1 ? 1.0f : float((target + 1 - start) / ratio);
            shares[i] = {target, near};
        }
        return shares;
    };
    const double columnWidth = double(from.width()) / to.width();
    columns_.resize(to.width());
    for (int x = 0; x < to.width(); ++x) {
        const double start = x * columnWidth, end = std::min((x + 1) * columnWidth, double(from.width()));
        const int first = std::min(int(start), from.width() - 1);
        const int last = std::clamp(int(std::ceil(end)) - 1, first, from.width() - 1);
        columns_[x] = first == last ? Span{first, last, float(end - start), 0.0f}
                                    : Span{first, last, float(first + 1 - start), float(end - last)};
    }
    rows_ = shares(from.height(), to.height());
    // One spare row and column, which shares of nothing reach.
    sums_.assign(std::size_t(to.width() + 1) * (to.height() + 1) * 4, 0.0f);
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
    const qsizetype width = to_.width() + 1;
    const int top = rows_[first].target;
    const int bottom = rows_[first + count - 1].target + 1;
    std::vector<float> band(std::size_t(bottom - top + 1) * width * 4, 0.0f);
    std::vector<float> line(std::size_t(width) * 4);
    for (int y = 0; y < count; ++y) {
        shrinkLine(rows + y * stride, line.data());
        const Share share = rows_[first + y];
        float* near = &band[std::size_t(share.target - top) * width * 4];
        float* next = near + width * 4;
        const float far = 1.0f - share.near;
        for (qsizetype i = 0; i < width * 4; ++i) {
            near[i] += line[i] * share.near;
            next[i] += line[i] * far;
        }
    }
    const std::lock_guard<std::mutex> lock(sumsLock_);
    float* sums = &sums_[std::size_t(top) * width * 4];
    for (std::size_t i = 0; i < band.size(); ++i)
        sums[i] += band[i];
}

// The whole pixels between a column's ends are summed in integers, which is
// most of the work.
template <typename Pixel>
void Shrinker::shrinkLine(const Pixel* pixels, float* line) const
{
    for (const Span& span : columns_) {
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
        *line++ = first.red * span.firstWeight + float(red) * scale + last.red * span.lastWeight;
        *line++ = first.green * span.firstWeight + float(green) * scale + last.green * span.lastWeight;
        *line++ = first.blue * span.firstWeight + float(blue) * scale + last.blue * span.lastWeight;
        *line++ = first.alpha * span.firstWeight + float(alpha) * scale + last.alpha * span.lastWeight;
    }
}

QImage Shrinker::result(bool opaque) const
{
    QImage shrunk(to_, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (shrunk.isNull())
        throw std::bad_alloc();
    // Each pixel of the result sums this much area of the picture.
    const float mean = float((double(to_.width()) / from_.width()) * (double(to_.height()) / from_.height()));
    const qsizetype width = to_.width() + 1;
    for (int y = 0; y < to_.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shrunk.scanLine(y));
        const float* sums = &sums_[std::size_t(y) * width * 4];
        for (int x = 0; x < to_.width(); ++x, sums += 4) {
            const int alpha = opaque ? 255 : eightBits(sums[3] * mean);
            line[x] = qRgba(std::min(eightBits(sums[0] * mean), alpha), std::min(eightBits(sums[1] * mean), alpha),
                            std::min(eightBits(sums[2] * mean), alpha), alpha);
        }
    }
    return shrunk;
}

} // namespace picture
