// SPDX-License-Identifier: MIT
#include "picture/png_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/png_chunks.h"
#include "picture/png_pixels.h"

#include <QColorSpace>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>

namespace picture {

using platform::Error;

namespace {

using namespace png;

QImage inColourSpace(QImage image, const QColorSpace& space)
{
    if (space.isValid())
        image.setColorSpace(space);
    return inSrgb(std::move(image));
}

// An animation's frames in turn, each put on the canvas as its control says.
class PngFrames : public FrameDecoder {
public:
    PngFrames(std::shared_ptr<const Content> content, std::shared_ptr<const Png> png)
        : content_(std::move(content)), png_(std::move(png))
    {
        canvas_ = newImage(png_->size, QImage::Format_ARGB32_Premultiplied);
        canvas_.fill(Qt::transparent);
    }

    std::optional<Frame> next() override
    {
        const Png& png = *png_;
        if (next_ == png.frames.size())
            return std::nullopt;
        const FrameControl& control = png.frames[next_];
        disposeOfLast();
        // The first frame's canvas before it is the cleared one.
        const int dispose = next_ == 0 && control.dispose == DisposePrevious ? DisposeBackground : control.dispose;
        if (dispose == DisposePrevious)
            saved_ = canvas_.copy(control.region);
        draw(control);
        lastRegion_ = control.region;
        lastDispose_ = dispose;
        ++next_;
        return Frame{inColourSpace(canvas_.copy(), png.colourSpace), control.delay};
    }

private:
    // Its pixels are given back before the canvas is copied: a frame may be
    // as large as the canvas.
    void draw(const FrameControl& control)
    {
        const QImage frame = decodeWhole(*content_, *png_, control.data, control.region.size(), false);
        QPainter painter(&canvas_);
        painter.setCompositionMode(control.blend == BlendSource ? QPainter::CompositionMode_Source
                                                                : QPainter::CompositionMode_SourceOver);
        painter.drawImage(control.region.topLeft(), frame);
    }

    void disposeOfLast()
    {
        if (lastDispose_ == DisposeNone)
            return;
        QPainter painter(&canvas_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (lastDispose_ == DisposeBackground)
            painter.fillRect(lastRegion_, Qt::transparent);
        else
            painter.drawImage(lastRegion_.topLeft(), saved_);
    }

    std::shared_ptr<const Content> content_;
    std::shared_ptr<const Png> png_;
    QImage canvas_;
    QImage saved_;
    QRect lastRegion_;
    int lastDispose_ = DisposeNone;
    std::size_t next_ = 0;
};

// Parts of a picture that is not interlaced, each from the rows inflated
// again from its start.
class PngRegions : public RegionDecoder {
public:
    PngRegions(std::shared_ptr<const Content> content, std::shared_ptr<const Png> png)
        : content_(std::move(content)), png_(std::move(png))
    {
    }
    QImage decode(QRect part) const override
    {
        return inColourSpace(decodePart(*content_, *png_, part), png_->colourSpace);
    }

private:
    std::shared_ptr<const Content> content_;
    std::shared_ptr<const Png> png_;
};

class PngDecoder : public Decoder {
public:
    PngDecoder(const Header& header, std::shared_ptr<const Content> content, std::shared_ptr<const Png> png)
        : Decoder(header), content_(std::move(content)), png_(std::move(png))
    {
    }

    // An animation whose image data is hidden from it shows its first frame;
    // an interlaced picture comes whole, as its passes cover it.
    QImage decode(QSize shown) const override
    {
        const Png& png = *png_;
        if (!png.frames.empty() && !png.imageIsFirstFrame)
            return frames()->next()->image;
        const QImage image = shrinks(shown) ? decodeShrunk(*content_, png, shown)
                                            : decodeWhole(*content_, png, png.image, png.size, true);
        return inColourSpace(image, png.colourSpace);
    }

    qint64 decodingBytes(QSize shown) const override
    {
        return shrinks(shown) ? shrunkDecodingBytes(*png_, shown) : Decoder::decodingBytes(shown);
    }

    std::unique_ptr<FrameDecoder> frames() const override { return std::make_unique<PngFrames>(content_, png_); }

    std::shared_ptr<const RegionDecoder> regions() const override
    {
        return png_->interlaced ? nullptr : std::make_shared<PngRegions>(content_, png_);
    }

private:
    bool shrinks(QSize shown) const
    {
        const Png& png = *png_;
        return (png.frames.empty() || png.imageIsFirstFrame) && !shown.isEmpty() && !png.interlaced
            && shown.width() <= png.size.width() && shown.height() <= png.size.height() && shown != png.size;
    }

    std::shared_ptr<const Content> content_;
    std::shared_ptr<const Png> png_;
};

// At best deflate gives 258 bytes for two bits, 1032 for a byte.
constexpr qint64 DeflateRatio = 1032;

bool recognises(const Content& content)
{
    return png::hasSignature(content.head());
}

std::unique_ptr<Decoder> open(const std::shared_ptr<const Content>& content)
{
    auto png = std::make_shared<const Png>(png::parse(*content));
    Header header;
    header.size = png->size;
    header.bytesPerPixel = png->deep() ? 8 : 4;
    header.frames = png->frames.empty() ? 1 : int(std::min<std::size_t>(png->frames.size(), 0x7fffffff));
    header.loops = png->plays == 0 ? -1 : int(std::min<quint32>(png->plays - 1, 0x7fffffff));
    if (!withinPictureSize(header.size))
        throw Error(QStringLiteral("picture too large"));
    // What its image data could not inflate to fill its rows is refused
    // before a row is inflated.
    const qint64 compressed = std::accumulate(png->image.begin(), png->image.end(), qint64(0),
                                              [](qint64 sum, const Span& span) { return sum + span.length; });
    if (inflatedBytes(*png) > compressed * DeflateRatio + DeflateRatio)
        throw Error(QStringLiteral("PNG image data too short for its size"));
    return std::make_unique<PngDecoder>(header, content, std::move(png));
}

} // namespace

Format pngFormat()
{
    return {"png",
            {QStringLiteral("png"), QStringLiteral("apng")},
            {QStringLiteral("image/png"), QStringLiteral("image/apng"), QStringLiteral("image/vnd.mozilla.apng")},
            recognises,
            open};
}

} // namespace picture
