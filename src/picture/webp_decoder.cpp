// SPDX-License-Identifier: MIT
#include "picture/webp_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/orientation.h"

#include <QColorSpace>
#include <webp/decode.h>
#include <webp/demux.h>

namespace picture {

using platform::Error;

namespace {

// Premultiplied, in the order of a premultiplied ARGB32 pixel in memory.
constexpr WEBP_CSP_MODE PremultipliedMode = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? MODE_bgrA : MODE_Argb;
constexpr WEBP_CSP_MODE OpaqueMode = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? MODE_BGRA : MODE_ARGB;

WebPData dataOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

// What the container says beside the pixels.
struct Container {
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

QImage inColourSpace(QImage image, const QColorSpace& space)
{
    if (space.isValid())
        image.setColorSpace(space);
    return inSrgb(std::move(image));
}

constexpr int AnimationCanvasCopies = 4;

class WebpFrames : public FrameDecoder {
public:
    WebpFrames(QByteArray bytes, QColorSpace colourSpace)
        : bytes_(std::move(bytes)), colourSpace_(std::move(colourSpace))
    {
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = PremultipliedMode;
        options.use_threads = 1;
        const WebPData data = dataOf(bytes_);
        decoder_ = WebPAnimDecoderNew(&data, &options);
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
        QImage frame
            = QImage(canvas, width, int(info_.canvas_height), qsizetype(width) * 4, QImage::Format_ARGB32_Premultiplied)
                  .copy();
        if (frame.isNull())
            throw std::bad_alloc();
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

class WebpDecoder : public Decoder {
public:
    WebpDecoder(const Header& header, QByteArray bytes, Container container, bool alpha, bool animated)
        : Decoder(header), bytes_(std::move(bytes)), container_(std::move(container)), alpha_(alpha),
          animated_(animated)
    {
    }

    // libwebp scales as it decodes, to the size before the turn. An
    // animation of one frame is that frame.
    QImage decode(QSize shown) const override
    {
        if (animated_)
            return frames()->next().value_or(Frame{}).image;
        const int orientation = container_.orientation;
        QSize stored = header().size;
        if (swapsSides(orientation)) {
            stored.transpose();
            shown.transpose();
        }
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config))
            throw Error(QStringLiteral("WebP decoder not available"));
        config.options.use_threads = 1;
        const bool reduces = !shown.isEmpty() && shown.width() <= stored.width() && shown.height() <= stored.height()
            && shown != stored;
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
        const VP8StatusCode status
            = WebPDecode(reinterpret_cast<const uint8_t*>(bytes_.constData()), std::size_t(bytes_.size()), &config);
        WebPFreeDecBuffer(&config.output);
        if (status == VP8_STATUS_OUT_OF_MEMORY)
            throw std::bad_alloc();
        if (status != VP8_STATUS_OK)
            throw Error(QStringLiteral("WebP picture not valid (%1)").arg(int(status)));
        return inColourSpace(oriented(image, orientation), container_.colourSpace);
    }

    std::unique_ptr<FrameDecoder> frames() const override
    {
        return std::make_unique<WebpFrames>(bytes_, container_.colourSpace);
    }

private:
    QByteArray bytes_;
    Container container_;
    bool alpha_;
    bool animated_;
};

bool recognises(const Content& content)
{
    const QByteArray& bytes = content.head();
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
}

std::unique_ptr<Decoder> open(const std::shared_ptr<const Content>& content)
{
    const QByteArray bytes = content->whole();
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size()), &features)
        != VP8_STATUS_OK)
        throw Error(QStringLiteral("WebP header not valid"));
    Container container = containerOf(bytes);
    Header header;
    header.size = QSize(features.width, features.height);
    // An animation's canvas is allocated as its decoder is made, twice (the
    // frame composed and the one before it), and held once more in each of
    // the frame shown and the frame coming.
    if (features.has_animation)
        header.bytesPerPixel = 4 * AnimationCanvasCopies;
    if (header.size.isEmpty() || !withinPixelBudget(header.size, header.bytesPerPixel))
        throw Error(QStringLiteral("picture too large"));
    if (features.has_animation) {
        // The animation is checked whole before it is taken for one; its
        // orientation is not applied, as players do not.
        const WebpFrames frames(bytes, container.colourSpace);
        header.size = QSize(int(frames.info().canvas_width), int(frames.info().canvas_height));
        header.frames = int(frames.info().frame_count);
        header.loops = frames.info().loop_count == 0 ? -1 : int(frames.info().loop_count) - 1;
        container.orientation = 1;
    } else if (swapsSides(container.orientation)) {
        header.size.transpose();
    }
    if (header.size.isEmpty() || !withinPixelBudget(header.size, header.bytesPerPixel))
        throw Error(QStringLiteral("picture too large"));
    return std::make_unique<WebpDecoder>(header, bytes, std::move(container), features.has_alpha,
                                         features.has_animation);
}

} // namespace

Format webpFormat()
{
    return {"webp", {QStringLiteral("webp")}, {QStringLiteral("image/webp")}, recognises, open};
}

} // namespace picture
