// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QRgba64>
#include <QSize>
#include <QtGlobal>
#include <map>
#include <mutex>
#include <vector>

namespace picture {

// Shrinks a picture to a smaller size as its rows come, so that only the
// shrunk pixels, the sums of the rows of them under way and a few rows of the
// large picture are ever held: each pixel of the result is the mean of the
// area of the picture it covers, as a smooth scale gives. Rows are
// premultiplied; bands of them may come in any order and from several
// threads at once, and rows of the result are finished as the bands before
// them have come.
class Shrinker {
public:
    // From a `from`-sized picture to a `to`-sized one, no side larger.
    Shrinker(QSize from, QSize to);

    // Rows `first` to `first + count - 1` of the picture, `stride` pixels
    // apart from `rows` on.
    void addRows(int first, int count, const QRgb* rows, qsizetype stride);
    void addRows(int first, int count, const QRgba64* rows, qsizetype stride);

    // The shrunk picture once every row has come, given once: RGB32 when
    // `opaque`, else premultiplied ARGB32.
    QImage result(bool opaque);

private:
    // Where one source pixel or row goes: the result's `target` takes `near`
    // of it, the one after it the rest.
    struct Share {
        int target;
        float near;
    };
    // The source pixels a column of the result covers: `first` and `last`
    // in part, as their weights say, those between them whole.
    struct Span {
        int first;
        int last;
        float firstWeight;
        float lastWeight;
    };
    Share rowShare(int row) const;
    void columnSpans(int begin, int end, std::vector<Span>& spans) const;
    template <typename Pixel>
    void add(int first, int count, const Pixel* rows, qsizetype stride);
    template <typename Pixel>
    void addLine(const Pixel* pixels, Share share, const std::vector<Span>& spans, float* sums) const;
    // Under the lock.
    float* sumsOf(int row);
    void came(int first, int count);
    void finish(int row, const float* sums);

    QSize from_;
    QSize to_;
    QImage shrunk_;
    float mean_;
    // The spans of every column, where the result is one chunk of columns
    // wide: worked out once, not for each band.
    std::vector<Span> spans_;
    // Four channels a pixel of the rows of the result from `windowTop_` on,
    // summed over the area each covers so far.
    std::vector<float> window_;
    int windowTop_ = 0;
    // The source rows have come from the first to `cameUntil_`, and these
    // bands, each its first row and the one after its last, past a gap.
    int cameUntil_ = 0;
    std::map<int, int> ahead_;
    std::mutex sumsLock_;
};

} // namespace picture
