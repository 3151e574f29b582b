// SPDX-License-Identifier: MIT
#include "picture/webp_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/orientation.h"
#include "picture/progress.h"

#include <QColorSpace>
#include <QtEndian>
#include <vector>
#include <webp/decode.h>
#include <webp/demux.h>

namespace picture {

using platform::Error;

namespace {

// Premultiplied, in the order of a premultiplied ARGB32 pixel in memory.
constexpr WEBP_CSP_MODE PremultipliedMode = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? MODE_bgrA : MODE_Argb;
// The same byte order without premultiplying, for pictures that have no alpha: libwebp then fills
// the fourth byte with 255, which Format_RGB32 expects.
constexpr WEBP_CSP_MODE OpaqueMode = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? MODE_BGRA : MODE_ARGB;

// A view, not a copy: `bytes` must outlive whatever reads through the result.
WebPData dataOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

// What the container says beside the pixels.
struct Container {
    // Stays invalid without a usable ICC profile, and inColourSpace then leaves the image
    // untagged.
    QColorSpace colourSpace;
    int orientation = 1;
};

// Refuses a container that does not parse whole, as its frame composer would.
Container containerOf(const QByteArray& bytes)
{
    const WebPData data = dataOf(bytes);
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (!demuxer)
        throw Error(QStringLiteral("WebP container not valid"));
    Container container;
    // Chunks are numbered from 1, so this takes the first of that name. The content is copied
    // because the iterator only points at it; an absent chunk gives an empty array.
    const auto chunk = [&](const char* name) {
        WebPChunkIterator it;
        QByteArray content;
        if (WebPDemuxGetChunk(demuxer, name, 1, &it))
            content = QByteArray(reinterpret_cast<const char*>(it.chunk.bytes), qsizetype(it.chunk.size));
        WebPDemuxReleaseChunkIterator(&it);
        return content;
    };
    const quint32 flags = WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS);
    if (flags & ICCP_FLAG)
        container.colourSpace = QColorSpace::fromIccProfile(chunk("ICCP"));
    if (flags & EXIF_FLAG)
        container.orientation = exifOrientation(chunk("EXIF"));
    WebPDemuxDelete(demuxer);
    return container;
}

// Most bytes of a chunk beside the picture's that is read: a profile or
// EXIF is a few kilobytes.
constexpr qint64 MetadataLimit = 16 << 20;

// A still picture's chunks walked from the content: its profile and EXIF
// where it says it has them, and where its image data ends, after which
// nothing is read. Refuses a chunk that claims more than the file holds.
struct StillContainer {
    Container container;
    qint64 imageEnd = 0;
};

StillContainer stillContainerOf(const Content& content)
{
    ContentWalk walk(content);
    StillContainer still;
    const auto littleEndian32
        = [](const QByteArray& bytes, qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    quint32 flags = 0;
    for (qint64 at = 12; at + 8 <= walk.size();) {
        const QByteArray head = walk.bytes(at, 8);
        const QByteArray name = head.left(4);
        const qint64 length = littleEndian32(head, 4);
        if (length > walk.size() - at - 8)
            throw Error(QStringLiteral("WebP container not valid"));
        const auto data = [&] { return length <= MetadataLimit ? walk.bytes(at + 8, length) : QByteArray(); };
        // A frame of an animation, or a second picture, is not a still
        // picture's.
        const bool image = name == "VP8 " || name == "VP8L";
        if (name == "ANIM" || name == "ANMF" || (image && still.imageEnd > 0))
            throw Error(QStringLiteral("WebP container not valid"));
        if (name == "VP8X" && length >= 4)
            flags = littleEndian32(walk.bytes(at + 8, 4), 0);
        if (name == "ICCP" && (flags & ICCP_FLAG))
            still.container.colourSpace = QColorSpace::fromIccProfile(data());
        if (name == "EXIF" && (flags & EXIF_FLAG))
            still.container.orientation = exifOrientation(data());
        at += 8 + length + (length & 1);
        if (image)
            still.imageEnd = std::min(at, walk.size());
    }
    if (still.imageEnd == 0)
        throw Error(QStringLiteral("WebP without its picture"));
    return still;
}

// setColorSpace only labels the pixels, it does not change them, so the label has to be set before
// inSrgb sees the image.
QImage inColourSpace(QImage image, const QColorSpace& space)
{
    if (space.isValid())
        image.setColorSpace(space);
    return inSrgb(std::move(image));
}

constexpr int AnimationCanvasCopies = 4;

// Plays an animation forward only: libwebp composes each frame on the canvas left by the one
// before. Starting again takes a new object, which is how WebpDecoder gets the first frame each
// time.
class WebpFrames : public FrameDecoder {
public:
    WebpFrames(QByteArray bytes, QColorSpace colourSpace)
        : bytes_(std::move(bytes)), colourSpace_(std::move(colourSpace))
    {
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = PremultipliedMode;
        options.use_threads = 1;
        // Taken from the member, as the parameter has been moved from and the decoder goes on
        // reading these bytes after the constructor returns.
        const WebPData data = dataOf(bytes_);
        decoder_ = WebPAnimDecoderNew(&data, &options);
        // The destructor does not run when a constructor throws, so the decoder is deleted here;
        // deleting null does nothing.
        if (!decoder_ || !WebPAnimDecoderGetInfo(decoder_, &info_)) {
            WebPAnimDecoderDelete(decoder_);
            throw Error(QStringLiteral("WebP animation not valid"));
        }
    }
    ~WebpFrames() override { WebPAnimDecoderDelete(decoder_); }
    WebpFrames(const WebpFrames&) = delete;
    WebpFrames& operator=(const WebpFrames&) = delete;

    const WebPAnimInfo& info() const { return info_; }

    std::optional<Frame> next() override
    {
        if (!WebPAnimDecoderHasMoreFrames(decoder_))
            return std::nullopt;
        uint8_t* canvas = nullptr;
        int end = 0;
        if (!WebPAnimDecoderGetNext(decoder_, &canvas, &end))
            throw Error(QStringLiteral("WebP frame not valid"));
        const int width = int(info_.canvas_width);
        // The canvas belongs to the decoder and is drawn over by the next call, so the frame needs
        // a deep copy.
        QImage frame
            = QImage(canvas, width, int(info_.canvas_height), qsizetype(width) * 4, QImage::Format_ARGB32_Premultiplied)
                  .copy();
        if (frame.isNull())
            throw std::bad_alloc();
        // libwebp gives the time in milliseconds at which a frame ends, counted from the start of
        // the animation: ends of 100 and 250 make delays of 100 and 150.
        const int delay = end - shownUntil_;
        shownUntil_ = end;
        return Frame{inColourSpace(std::move(frame), colourSpace_), delay};
    }

private:
    // libwebp reads it in place for as long as the decoder lives.
    QByteArray bytes_;
    QColorSpace colourSpace_;
    WebPAnimDecoder* decoder_ = nullptr;
    WebPAnimInfo info_{};
    int shownUntil_ = 0;
};

// Bytes of the content given to the incremental decoder at a time.
constexpr qint64 PieceBytes = 1 << 20;

// libwebp's incremental decoder, fed the content a piece at a time: how far
// it is is how much of the content it has been given.
class Incremental {
public:
    explicit Incremental(WebPDecoderConfig& config) : decoder_(WebPIDecode(nullptr, 0, &config))
    {
        if (!decoder_)
            throw std::bad_alloc();
    }
    ~Incremental() { WebPIDelete(decoder_); }
    Incremental(const Incremental&) = delete;
    Incremental& operator=(const Incremental&) = delete;

    // Decodes the content up to `end`; what libwebp says of it.
    VP8StatusCode decode(const Content& content, qint64 end)
    {
        std::vector<char> piece(std::size_t(std::min(PieceBytes, end)));
        VP8StatusCode status = VP8_STATUS_NOT_ENOUGH_DATA;
        for (qint64 at = 0; at < end; at += qint64(piece.size())) {
            advance(at, end);
            piece.resize(std::size_t(std::min(PieceBytes, end - at)));
            content.read(at, piece.data(), qint64(piece.size()));
            status = WebPIAppend(decoder_, reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
            if (status != VP8_STATUS_SUSPENDED)
                return status;
        }
        return status == VP8_STATUS_SUSPENDED ? VP8_STATUS_NOT_ENOUGH_DATA : status;
    }

private:
    WebPIDecoder* decoder_;
};

class WebpDecoder : public Decoder {
public:
    WebpDecoder(const Header& header, std::shared_ptr<const Content> content, qint64 imageEnd, Container container,
                const WebPBitstreamFeatures& features)
        : Decoder(header), content_(std::move(content)), imageEnd_(imageEnd), container_(std::move(container)),
          alpha_(features.has_alpha), animated_(features.has_animation), lossless_(features.format == 2)
    {
    }

    // libwebp scales the rows as they come, to the size before the turn. An
    // animation of one frame is that frame.
    QImage decode(QSize shown) const override
    {
        if (animated_)
            return frames()->next().value_or(Frame{}).image;
        const int orientation = container_.orientation;
        const QSize stored = storedSize();
        if (swapsSides(orientation))
            shown.transpose();
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config))
            throw Error(QStringLiteral("WebP decoder not available"));
        config.options.use_threads = 1;
        const bool reduces = reducesTo(shown, stored);
        if (reduces) {
            config.options.use_scaling = 1;
            config.options.scaled_width = shown.width();
            config.options.scaled_height = shown.height();
        }
        QImage image(reduces ? shown : stored, alpha_ ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (image.isNull())
            throw std::bad_alloc();
        config.output.colorspace = alpha_ ? PremultipliedMode : OpaqueMode;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = image.bits();
        config.output.u.RGBA.stride = int(image.bytesPerLine());
        config.output.u.RGBA.size = std::size_t(image.sizeInBytes());
        VP8StatusCode status = VP8_STATUS_OK;
        {
            Incremental incremental(config);
            status = incremental.decode(*content_, imageEnd_);
        }
        WebPFreeDecBuffer(&config.output);
        if (status == VP8_STATUS_OUT_OF_MEMORY)
            throw std::bad_alloc();
        if (status != VP8_STATUS_OK)
            throw Error(QStringLiteral("WebP picture not valid (%1)").arg(int(status)));
        return inColourSpace(oriented(image, orientation), container_.colourSpace);
    }

    // libwebp holds the data it has been given, and a lossless picture (or
    // the alpha of a lossy one, two bytes a pixel) whole, whatever the
    // scale; a lossy picture's rows go through its scaler as they come.
    qint64 decodingBytes(QSize shown) const override
    {
        if (animated_)
            return Decoder::decodingBytes(shown);
        const QSize stored = storedSize();
        if (swapsSides(container_.orientation))
            shown.transpose();
        const QSize out = reducesTo(shown, stored) ? shown : stored;
        const qint64 pixels = qint64(stored.width()) * stored.height();
        const qint64 whole = lossless_ ? pixels * 4 : alpha_ ? pixels * 2 : 0;
        return qint64(out.width()) * out.height() * 4 + whole + imageEnd_;
    }

    std::unique_ptr<FrameDecoder> frames() const override
    {
        return std::make_unique<WebpFrames>(content_->whole(), container_.colourSpace);
    }

private:
    QSize storedSize() const { return swapsSides(container_.orientation) ? header().size.transposed() : header().size; }

    static bool reducesTo(QSize shown, QSize stored)
    {
        return !shown.isEmpty() && shown.width() <= stored.width() && shown.height() <= stored.height()
            && shown != stored;
    }

    std::shared_ptr<const Content> content_;
    qint64 imageEnd_;
    Container container_;
    bool alpha_;
    bool animated_;
    bool lossless_;
};

bool recognises(const Content& content)
{
    const QByteArray& bytes = content.head();
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
}

// The first bytes, and more where they do not reach the picture's own
// header (past a large profile, say).
WebPBitstreamFeatures featuresOf(const Content& content)
{
    WebPBitstreamFeatures features;
    for (qint64 length = Content::HeadBytes;; length *= 4) {
        const QByteArray bytes = length == Content::HeadBytes ? content.head() : content.read(0, length);
        const VP8StatusCode status = WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                     std::size_t(bytes.size()), &features);
        if (status == VP8_STATUS_OK)
            return features;
        if (status != VP8_STATUS_NOT_ENOUGH_DATA || length >= content.size())
            throw Error(QStringLiteral("WebP header not valid"));
    }
}

std::unique_ptr<Decoder> open(const std::shared_ptr<const Content>& content)
{
    const WebPBitstreamFeatures features = featuresOf(*content);
    Header header;
    header.size = QSize(features.width, features.height);
    if (header.size.isEmpty())
        throw Error(QStringLiteral("WebP header not valid"));
    if (!features.has_animation) {
        const StillContainer still = stillContainerOf(*content);
        if (swapsSides(still.container.orientation))
            header.size.transpose();
        return std::make_unique<WebpDecoder>(header, content, still.imageEnd, still.container, features);
    }
    // An animation's canvas is allocated as its decoder is made, twice (the
    // frame composed and the one before it), and held once more in each of
    // the frame shown and the frame coming.
    header.bytesPerPixel = 4 * AnimationCanvasCopies;
    if (!withinPixelBudget(header.size, header.bytesPerPixel))
        throw Error(QStringLiteral("picture too large"));
    const QByteArray bytes = content->whole();
    Container container = containerOf(bytes);
    // The animation is checked whole before it is taken for one; its
    // orientation is not applied, as players do not.
    const WebpFrames frames(bytes, container.colourSpace);
    header.size = QSize(int(frames.info().canvas_width), int(frames.info().canvas_height));
    header.frames = int(frames.info().frame_count);
    header.loops = frames.info().loop_count == 0 ? -1 : int(frames.info().loop_count) - 1;
    if (header.size.isEmpty() || !withinPixelBudget(header.size, header.bytesPerPixel))
        throw Error(QStringLiteral("picture too large"));
    container.orientation = 1;
    return std::make_unique<WebpDecoder>(header, content, content->size(), std::move(container), features);
}

} // namespace

Format webpFormat()
{
    return {"webp", {QStringLiteral("webp")}, {QStringLiteral("image/webp")}, recognises, open};
}

} // namespace picture
