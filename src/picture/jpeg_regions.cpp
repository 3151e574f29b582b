// SPDX-License-Identifier: MIT
#include "picture/jpeg_regions.h"

#include "picture/jpeg_decoder.h"
#include "picture/jpeg_index.h"
#include "picture/orientation.h"

#include <algorithm>
#include <optional>

namespace picture {

namespace {

// Bits put into entropy-coded data, each 0xFF byte followed by a stuffed
// zero.
class BitWriter {
public:
    explicit BitWriter(QByteArray& out) : out_(out) {}
    void put(quint32 value, int count)
    {
        bits_ = bits_ << count | (value & ((quint64(1) << count) - 1));
        count_ += count;
        while (count_ >= 8) {
            count_ -= 8;
            const char byte = char(bits_ >> count_);
            out_.append(byte);
            if (uchar(byte) == 0xFF)
                out_.append('\0');
        }
    }
    // Zeros up to the byte's end: what libjpeg reads past the data's end.
    void pad()
    {
        if (count_)
            put(0, 8 - count_);
    }

private:
    QByteArray& out_;
    quint64 bits_ = 0;
    int count_ = 0;
};

int bitLength(int magnitude)
{
    int length = 0;
    for (; magnitude; magnitude >>= 1)
        ++length;
    return length;
}

// A DC difference toward `remaining` that `table` codes: all of it where the
// table codes its size, else the largest of a smaller size it codes; none
// where it has neither, or where `remaining` is past any DC a block holds.
std::optional<int> stepToward(int remaining, const HuffmanTable& table)
{
    constexpr int LargestDc = 1 << 15;
    if (remaining <= -LargestDc || remaining >= LargestDc)
        return std::nullopt;
    const int size = bitLength(std::abs(remaining));
    for (int s = size; s >= 0; --s) {
        if (table.length[s]) {
            const int magnitude = s == size ? std::abs(remaining) : (1 << s) - 1;
            return remaining < 0 ? -magnitude : magnitude;
        }
    }
    return std::nullopt;
}

// A row of blocks, each of them flat, whose DC differences bring each
// component's predictor from 0 to its value in `predictors`; false where the
// tables can't code that.
bool putPredictorRow(BitWriter& writer, const JpegLayout& layout, const std::array<int, 4>& predictors)
{
    std::array<int, 4> remaining = predictors;
    for (int unit = 0; unit < layout.mcusPerRow; ++unit) {
        for (const int component : layout.blocks) {
            const HuffmanTable& dc = layout.dc[std::size_t(component)];
            const HuffmanTable& ac = layout.ac[std::size_t(component)];
            int& left = remaining[std::size_t(component)];
            const std::optional<int> step = stepToward(left, dc);
            if (!step || !ac.length[0])
                return false;
            const int size = bitLength(std::abs(*step));
            writer.put(dc.code[size], dc.length[size]);
            writer.put(quint32(*step < 0 ? *step + (1 << size) - 1 : *step), size);
            writer.put(ac.code[0], ac.length[0]);
            left -= *step;
        }
    }
    return std::all_of(remaining.begin(), remaining.end(), [](int left) { return left == 0; });
}

// The entropy-coded data from `start` to the byte at `end`, its bits shifted
// to follow what `writer` holds, up to a marker where one ends the data.
void putData(BitWriter& writer, const Content& content, const RowStart& start, qint64 end)
{
    // A byte more, to tell a stuffed 0xFF at `end` from a marker.
    const QByteArray data = content.read(start.offset, end - start.offset + 2);
    int skipped = start.bit;
    for (qsizetype i = 0; i + 1 < data.size(); ++i) {
        const auto byte = uchar(data[i]);
        if (byte == 0xFF) {
            while (i + 1 < data.size() && uchar(data[i + 1]) == 0xFF)
                ++i;
            if (i + 1 == data.size() || data[i + 1] != 0)
                return;
            ++i;
        }
        writer.put(byte, 8 - skipped);
        skipped = 0;
    }
}

class JpegRegions : public RegionDecoder {
public:
    JpegRegions(std::shared_ptr<const Content> content, const JpegCost& cost, JpegLayout layout, int orientation,
                QColorSpace colourSpace)
        : content_(std::move(content)), end_(cost.end), restarts_(cost.restarts), layout_(std::move(layout)),
          orientation_(orientation), colourSpace_(std::move(colourSpace)),
          index_(layout_.indexable ? std::make_unique<JpegRowIndex>(content_, layout_, cost.end) : nullptr)
    {
    }

    QImage decode(QRect part) const override
    {
        QImage image = decodeStored(storedPart(part, layout_.size, orientation_));
        if (image.isNull())
            return image;
        if (colourSpace_.isValid())
            image.setColorSpace(colourSpace_);
        return inSrgb(oriented(image, orientation_));
    }

private:
    // From a row of blocks above the part to one below it: chroma is
    // upsampled from the rows beside.
    QImage decodeStored(QRect part) const
    {
        const int first = std::max(0, part.top() / layout_.mcuHeight - 1);
        const int end = std::min(layout_.mcuRows, part.bottom() / layout_.mcuHeight + 2);
        if (first > 0 && !restarts_.rows.empty())
            return fromRestart(part, first);
        if (first > 0 && index_) {
            const std::optional<RowStart> start = index_->start(first);
            const std::optional<RowStart> after = end < layout_.mcuRows ? index_->start(end) : std::nullopt;
            if (start && (after || end == layout_.mcuRows)) {
                const qint64 until = after ? after->offset : end_ - 1;
                if (std::optional<JpegStream> rows = shiftedRows(*start, until, first, end))
                    return decodeJpegPart(*content_, *rows, part.translated(0, (1 - first) * layout_.mcuHeight));
            }
        }
        return decodeJpegPart(*content_, {{}, 0, end_, 0}, part);
    }

    // From the last row at or above `first` that a restart marker begins.
    QImage fromRestart(QRect part, int first) const
    {
        const auto after = std::upper_bound(restarts_.rows.begin(), restarts_.rows.end(), first,
                                            [](int row, const JpegRestarts::RowStart& start) { return row < start.row; });
        if (after == restarts_.rows.begin())
            return decodeJpegPart(*content_, {{}, 0, end_, 0}, part);
        const JpegRestarts::RowStart& start = *std::prev(after);
        const int top = start.row * restarts_.mcuHeight;
        const QByteArray header = content_->read(0, restarts_.dataStart);
        const JpegStream rows{jpegHeaderClaiming(header, restarts_.heightField, layout_.size.height() - top),
                              start.offset, end_, start.firstMarker};
        return decodeJpegPart(*content_, rows, part.translated(0, -top));
    }

    // Rows `first` to `end` - 1, from `start` to the byte at `until`, after a
    // made-up row of blocks that brings the DC predictors to their values at
    // `start`: libjpeg decodes them as a picture of their own.
    std::optional<JpegStream> shiftedRows(const RowStart& start, qint64 until, int first, int end) const
    {
        const int height = std::min(end * layout_.mcuHeight, layout_.size.height()) - (first - 1) * layout_.mcuHeight;
        QByteArray stream = jpegHeaderClaiming(content_->read(0, layout_.scanData), layout_.heightField, height);
        BitWriter writer(stream);
        if (!putPredictorRow(writer, layout_, start.predictors))
            return std::nullopt;
        putData(writer, *content_, start, until);
        writer.pad();
        return JpegStream{stream, 0, 0, 0};
    }

    std::shared_ptr<const Content> content_;
    qint64 end_;
    JpegRestarts restarts_;
    JpegLayout layout_;
    int orientation_;
    QColorSpace colourSpace_;
    std::unique_ptr<JpegRowIndex> index_;
};

} // namespace

std::shared_ptr<const RegionDecoder> jpegRegions(std::shared_ptr<const Content> content, const JpegCost& cost,
                                                 int orientation, QColorSpace colourSpace)
{
    JpegLayout layout = jpegLayout(*content);
    return std::make_shared<JpegRegions>(std::move(content), cost, std::move(layout), orientation,
                                         std::move(colourSpace));
}

} // namespace picture
