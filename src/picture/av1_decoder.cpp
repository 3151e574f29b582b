// SPDX-License-Identifier: MIT
#include "picture/av1_decoder.h"

#include "base/error.h"

#include <QHash>
#include <QSize>
#include <algorithm>
#include <cerrno>
#include <dav1d/dav1d.h>

namespace picture {

using platform::Error;

namespace {

// dav1d decodes a picture on its worker threads, as far as its tiles and rows
// allow; past four the gain is lost to the read-ahead's own workers.
constexpr int MostThreads = 4;
// Sequence headers parsed and kept, one for each kind of tile a picture has.
constexpr qsizetype MostSequencesKept = 64;

Chroma chromaOf(Dav1dPixelLayout layout)
{
    switch (layout) {
    case DAV1D_PIXEL_LAYOUT_I400: return Chroma::Mono;
    case DAV1D_PIXEL_LAYOUT_I420: return Chroma::Yuv420;
    case DAV1D_PIXEL_LAYOUT_I422: return Chroma::Yuv422;
    default: return Chroma::Yuv444;
    }
}

// The first sequence header among `units`, each a header, its size and its
// payload; empty where there is none before the units end or are cut short.
QByteArrayView sequenceHeaderUnit(QByteArrayView units)
{
    constexpr int SequenceHeader = 1;
    for (qsizetype at = 0; at < units.size();) {
        const uchar header = uchar(units[at]);
        qsizetype end = at + (header & 4 ? 2 : 1);
        if (!(header & 2))
            return {};
        quint64 size = 0;
        for (int shift = 0;; shift += 7) {
            if (end >= units.size() || shift > 56)
                return {};
            const uchar byte = uchar(units[end++]);
            size |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        if (size > quint64(units.size() - end))
            return {};
        end += qsizetype(size);
        if ((header >> 3 & 15) == SequenceHeader)
            return units.sliced(at, end - at);
        at = end;
    }
    return {};
}

// What a sequence header says of the frames that follow it.
struct Sequence {
    QSize largest;
    int depth;
    Chroma chroma;
};

// The sequence header unit of the data, else of the configuration's units
// after its four bytes of fields.
QByteArray sequenceHeaderUnitOf(const ItemFile& file, quint32 item)
{
    const QByteArray data = file.data(item, codedHeaderBytes);
    QByteArrayView unit = sequenceHeaderUnit(data);
    const QByteArray configuration = file.property(item, "av1C").value_or(QByteArray());
    if (unit.isEmpty() && configuration.size() > 4)
        unit = sequenceHeaderUnit(configuration.sliced(4));
    if (unit.isEmpty())
        throw Error(QStringLiteral("AV1 without its sequence header"));
    return unit.toByteArray();
}

void freeNothing(const uint8_t*, void*) { }

struct ContextClose {
    void operator()(Dav1dContext* context) const { dav1d_close(&context); }
};

class Av1ItemDecoder : public ItemDecoder {
public:
    explicit Av1ItemDecoder(int threads) : threads_(threads) { }

    // dav1d parses a sequence header by opening a decoder of its own, which
    // costs more than decoding a small tile: the tiles of one picture, which
    // share their header, have it parsed once.
    Sequence sequenceOf(const ItemFile& file, quint32 item) const
    {
        const QByteArray unit = sequenceHeaderUnitOf(file, item);
        if (const auto known = parsed_.find(unit); known != parsed_.end())
            return *known;
        Dav1dSequenceHeader header{};
        if (dav1d_parse_sequence_header(&header, reinterpret_cast<const uint8_t*>(unit.constData()),
                                        std::size_t(unit.size()))
            != 0)
            throw Error(QStringLiteral("broken AV1 sequence header"));
        const Sequence sequence{QSize(header.max_width, header.max_height),
                                header.hbd == 2  ? 12
                                    : header.hbd ? 10
                                                 : 8,
                                chromaOf(header.layout)};
        if (parsed_.size() < MostSequencesKept)
            parsed_.insert(unit, sequence);
        return sequence;
    }

    // The sequence header gives the largest frame of all its layers; the
    // item's frame, as large as its box and whole blocks at most, is the one
    // dav1d may allocate.
    CodedSize codedSize(const ItemFile& file, quint32 item, QSize box) const override
    {
        const Sequence sequence = sequenceOf(file, item);
        const QSize largest = sequence.largest;
        if (!box.isEmpty() && (largest.width() < box.width() || largest.height() < box.height()))
            throw Error(QStringLiteral("AV1 picture of %1 x %2 in a box of %3 x %4")
                            .arg(largest.width())
                            .arg(largest.height())
                            .arg(box.width())
                            .arg(box.height()));
        const QSize frame = box.isEmpty() ? largest : largest.boundedTo(box + QSize(MostCodedExcess, MostCodedExcess));
        return {box.isEmpty() ? largest : box, frame, planeBytesOf(frame, sequence.depth, sequence.chroma),
                sequence.depth, sequence.chroma};
    }

    // No frame of more pixels than codedSize() allows, which the caller has
    // budgeted, is decoded. A stream of layers gives the highest layer of the
    // operating point its item names, as libavif gives it.
    void decode(const ItemFile& file, quint32 item, QSize box, const std::function<void(const Planes&)>& take) override
    {
        const QSize frame = codedSize(file, item, box).frame;
        const std::optional<QByteArray> operatingPoint = file.property(item, "a1op");
        Dav1dContext* context
            = contextFor(unsigned(frame.width()) * unsigned(frame.height()),
                         operatingPoint && !operatingPoint->isEmpty() ? uchar(operatingPoint->at(0)) & 31 : 0);
        const QByteArray data = file.data(item);
        Dav1dData input{};
        if (dav1d_data_wrap(&input, reinterpret_cast<const uint8_t*>(data.constData()), std::size_t(data.size()),
                            freeNothing, nullptr)
            < 0)
            throw platform::outOfMemory();
        Dav1dPicture picture{};
        const int result = decoded(context, input, picture);
        if (input.sz > 0)
            dav1d_data_unref(&input);
        if (result < 0) {
            dav1d_flush(context);
            throw Error(QStringLiteral("broken AV1 picture"));
        }
        const std::unique_ptr<Dav1dPicture, void (*)(Dav1dPicture*)> held(&picture, dav1d_picture_unref);
        take(planesOf(picture));
        dav1d_flush(context);
    }

private:
    // A context whose frames are no larger than `pixels`, made anew only for
    // another limit or operating point.
    Dav1dContext* contextFor(unsigned pixels, int operatingPoint)
    {
        if (context_ && limit_ == pixels && operatingPoint_ == operatingPoint)
            return context_.get();
        context_.reset();
        Dav1dSettings settings;
        dav1d_default_settings(&settings);
        settings.n_threads = threads_;
        settings.max_frame_delay = 1;
        settings.frame_size_limit = pixels;
        settings.all_layers = 0;
        settings.operating_point = operatingPoint;
        Dav1dContext* opened = nullptr;
        if (dav1d_open(&opened, &settings) < 0)
            throw platform::outOfMemory();
        context_.reset(opened);
        limit_ = pixels;
        operatingPoint_ = operatingPoint;
        return opened;
    }

    // All the data sent, then its one frame.
    static int decoded(Dav1dContext* context, Dav1dData& input, Dav1dPicture& picture)
    {
        for (;;) {
            if (input.sz > 0) {
                const int sent = dav1d_send_data(context, &input);
                if (sent < 0 && sent != DAV1D_ERR(EAGAIN))
                    return sent;
            }
            const int got = dav1d_get_picture(context, &picture);
            if (got != DAV1D_ERR(EAGAIN) || input.sz == 0)
                return got;
        }
    }

    static Planes planesOf(const Dav1dPicture& picture)
    {
        Planes planes;
        planes.size = QSize(picture.p.w, picture.p.h);
        planes.depth = picture.p.bpc;
        planes.chroma = chromaOf(picture.p.layout);
        for (std::size_t plane = 0; plane < 3; ++plane) {
            planes.data[plane] = static_cast<const uchar*>(picture.data[plane]);
            planes.stride[plane] = picture.stride[plane == 0 ? 0 : 1];
        }
        const Dav1dSequenceHeader& header = *picture.seq_hdr;
        planes.codePoints = {int(header.pri), int(header.trc), int(header.mtrx), header.color_range != 0};
        return planes;
    }

    int threads_;
    mutable QHash<QByteArray, Sequence> parsed_;
    std::unique_ptr<Dav1dContext, ContextClose> context_;
    unsigned limit_ = 0;
    int operatingPoint_ = 0;
};

} // namespace

std::unique_ptr<ItemDecoder> av1ItemDecoder(int threads)
{
    return std::make_unique<Av1ItemDecoder>(std::clamp(threads, 1, MostThreads));
}

} // namespace picture
