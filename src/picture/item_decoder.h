// SPDX-License-Identifier: MIT
#pragma once

#include "picture/isobmff.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>
#include <QtGlobal>
#include <array>
#include <functional>
#include <memory>

namespace picture {

// How a coded picture's colour planes are sampled.
enum class Chroma { Mono, Yuv420, Yuv422, Yuv444 };

// Encoders may code a picture larger than its box says, to whole blocks of
// their coding (AV1's largest are 128 pixels a side), and leave the rest to
// be cropped; a stream that claims more is lying about its size.
inline constexpr int MostCodedExcess = 127;

// What a coded picture's own headers say before it is decoded.
struct CodedSize {
    // The pixels it shows: its box's size, or where it has none what its
    // stream codes, cropped as the stream says.
    QSize size;
    // The largest frame its decoder may allocate for it, and the bytes of
    // that frame's planes.
    QSize frame;
    qint64 planeBytes = 0;
    int depth = 8;
    Chroma chroma = Chroma::Yuv420;
};

// The bytes of a frame's planes at `size` as a decoder allocates them.
inline qint64 planeBytesOf(QSize size, int depth, Chroma chroma)
{
    const qint64 luma = qint64(size.width()) * size.height();
    const qint64 chromaSamples = chroma == Chroma::Mono ? 0
        : chroma == Chroma::Yuv420                      ? luma / 2
        : chroma == Chroma::Yuv422                      ? luma
                                                        : 2 * luma;
    return (luma + chromaSamples) * (depth > 8 ? 2 : 1);
}

// A decoded picture's planes as its decoder holds them: Y, Cb and Cr, or Y
// alone, at `depth` bits a sample (two bytes a sample past 8, the value in the
// low bits).
struct Planes {
    QSize size;
    int depth = 8;
    Chroma chroma = Chroma::Yuv420;
    std::array<const uchar*, 3> data{};
    std::array<qsizetype, 3> stride{};
    // The colours its stream's own header gives.
    CodePoints codePoints;
};

// Decodes coded pictures of one kind (HEVC, AV1) one after another on the
// thread that calls it, keeping its decoder between them.
class ItemDecoder {
public:
    virtual ~ItemDecoder() = default;
    // What the coded picture `item` of `file` says of itself in its
    // configuration property and the first bytes of its data, held to `box`,
    // the size its item's box gives, where there is one. Throws Error when
    // they can't be read, or when the stream codes a picture that does not
    // cover the box or is larger than it by more than whole blocks.
    virtual CodedSize codedSize(const ItemFile& file, quint32 item, QSize box) const = 0;
    // Decodes the picture, allocating no frame larger than codedSize() says,
    // and gives its planes to `take`, which may use them only while it runs.
    // Throws Error when it can't be decoded.
    virtual void decode(const ItemFile& file, quint32 item, QSize box, const std::function<void(const Planes&)>& take)
        = 0;
};

// The decoder of items of `type` ("hvc1", "av01"), decoding each on up to
// `threads` threads of its own; none for another type.
std::unique_ptr<ItemDecoder> itemDecoderFor(const QByteArray& type, int threads);

// Where a coded picture's sequence header or parameter sets are: in the
// first bytes of its data.
inline constexpr qint64 codedHeaderBytes = 4096;

} // namespace picture
