// SPDX-License-Identifier: MIT
#include "picture/avif_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/cicp.h"
#include "picture/codecs.h"
#include "picture/heif_decoder.h"
#include "picture/isobmff.h"

#include <QThread>
#include <QTransform>
#include <algorithm>
#include <avif/avif.h>
#include <cmath>
#include <memory>

namespace picture {

using platform::Error;

namespace {

// An animation plays one frame at a time, but libavif reads the table of all
// its frames first: an hour of frames at 30 a second is far more than any
// sequence of pictures holds.
constexpr uint32_t FrameLimit = 30 * 3600;
// dav1d decodes a picture on its worker threads, as far as its tiles and rows
// allow; past four the gain is lost to the read-ahead's own workers.
constexpr int MostThreads = 4;

struct DecoderDestroy {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

// Where libavif reads the content, by bounded reads, each into a buffer that
// serves until the next; libavif copies what it keeps. libavif is C to its
// reader: nothing may be thrown back into it.
struct ContentIO {
    avifIO io;
    std::shared_ptr<const Content> content;
    QByteArray read;

    static avifResult readFrom(avifIO* io, uint32_t, uint64_t offset, size_t size, avifROData* out)
    {
        // libavif hands the avifIO it was given: the first member of this.
        auto& self = *reinterpret_cast<ContentIO*>(io);
        if (offset > quint64(self.content->size()))
            return AVIF_RESULT_IO_ERROR;
        try {
            self.read
                = self.content->read(qint64(offset), qint64(std::min<quint64>(size, quint64(self.content->size()))));
        } catch (const Error&) {
            return AVIF_RESULT_IO_ERROR;
        } catch (const std::bad_alloc&) {
            return AVIF_RESULT_OUT_OF_MEMORY;
        }
        out->data = reinterpret_cast<const uint8_t*>(self.read.constData());
        out->size = std::size_t(self.read.size());
        return AVIF_RESULT_OK;
    }
    static void destroy(avifIO* io) { delete reinterpret_cast<ContentIO*>(io); }
};

// A file parsed by libavif, which decodes one frame after another.
struct Parsed {
    std::unique_ptr<avifDecoder, DecoderDestroy> decoder;
};

void check(avifResult result, const avifDecoder* decoder)
{
    if (result == AVIF_RESULT_OK)
        return;
    QString message = QStringLiteral("AVIF: %1").arg(QLatin1String(avifResultToString(result)));
    if (decoder && decoder->diag.error[0] != '\0')
        message += QStringLiteral(" (%1)").arg(QString::fromUtf8(decoder->diag.error));
    throw Error(message);
}

// libavif's limits come from the pixel budget and are set before it reads a
// byte: it refuses a larger frame from its boxes, and dav1d refuses a larger
// frame, whatever the boxes say. Its strict checks are off:
// they refuse files that are shown everywhere else, by encoders that left
// out a property (pixi, an alpha plane's ispe) or cropped at an odd offset.
Parsed parsed(const std::shared_ptr<const Content>& content)
{
    Parsed file{std::unique_ptr<avifDecoder, DecoderDestroy>(avifDecoderCreate())};
    avifDecoder* decoder = file.decoder.get();
    if (!decoder)
        throw platform::outOfMemory();
    decoder->maxThreads = std::clamp(QThread::idealThreadCount(), 1, MostThreads);
    decoder->imageSizeLimit = uint32_t(pictureByteLimit / 4);
    decoder->imageDimensionLimit = LongestSide;
    decoder->imageCountLimit = FrameLimit;
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    // The decoder owns its reader from here on, and destroys it.
    auto* io = new ContentIO{{}, content, {}};
    io->io.destroy = ContentIO::destroy;
    io->io.read = ContentIO::readFrom;
    io->io.sizeHint = quint64(content->size());
    avifDecoderSetIO(decoder, &io->io);
    check(avifDecoderParse(decoder), decoder);
    return file;
}

bool isDeep(const avifImage& image)
{
    return image.depth > 8;
}

QRect cleanApertureOf(const avifImage& image, QSize size)
{
    const avifCleanApertureBox& clap = image.clap;
    return cleanAperture({clap.widthN, clap.widthD, clap.heightN, clap.heightD, qint32(clap.horizOffN), clap.horizOffD,
                          qint32(clap.vertOffN), clap.vertOffD},
                         size);
}

bool isTurned(const avifImage& image)
{
    return (image.transformFlags & AVIF_TRANSFORM_IROT) && image.irot.angle % 2 == 1;
}

// The size it shows at: cropped, then turned.
QSize shownSize(const avifImage& image)
{
    QSize size(int(image.width), int(image.height));
    if (image.transformFlags & AVIF_TRANSFORM_CLAP)
        size = cleanApertureOf(image, size).size();
    return isTurned(image) ? size.transposed() : size;
}

// Cropped, turned anticlockwise, then mirrored, in the order that HEIF gives
// them.
QImage transformed(QImage picture, const avifImage& image)
{
    if (image.transformFlags & AVIF_TRANSFORM_CLAP)
        picture = picture.copy(cleanApertureOf(image, picture.size()));
    if ((image.transformFlags & AVIF_TRANSFORM_IROT) && image.irot.angle % 4 != 0)
        picture = picture.transformed(QTransform().rotate(-90.0 * (image.irot.angle % 4)));
    if (image.transformFlags & AVIF_TRANSFORM_IMIR)
        picture = picture.mirrored(image.imir.mode == 1, image.imir.mode == 0);
    if (picture.isNull())
        throw platform::outOfMemory();
    return picture;
}

// The frame the decoder holds now, as it shows, in sRGB.
QImage converted(const avifImage& image)
{
    const QSize size(int(image.width), int(image.height));
    const bool deep = isDeep(image);
    if (!withinPixelBudget(size, deep ? 8 : 4))
        throw Error(QStringLiteral("picture too large"));
    QImage picture(size, rgbaFormat(deep, image.alphaPlane != nullptr, image.alphaPremultiplied));
    if (picture.isNull())
        throw platform::outOfMemory();
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = deep ? 16 : 8;
    rgb.alphaPremultiplied = image.alphaPremultiplied;
    rgb.pixels = picture.bits();
    rgb.rowBytes = uint32_t(picture.bytesPerLine());
    check(avifImageYUVToRGB(&image, &rgb), nullptr);
    picture = transformed(std::move(picture), image);
    const QByteArray icc
        = QByteArray::fromRawData(reinterpret_cast<const char*>(image.icc.data), qsizetype(image.icc.size));
    picture.setColorSpace(colorSpaceOf(icc, image.colorPrimaries, image.transferCharacteristics));
    return inSrgb(std::move(picture));
}

// The frames of a sequence in turn, by a libavif decoder of its own.
class AvifFrames : public FrameDecoder {
public:
    explicit AvifFrames(const std::shared_ptr<const Content>& content) : file_(parsed(content)) { }

    std::optional<Frame> next() override
    {
        avifDecoder* decoder = file_.decoder.get();
        const avifResult result = avifDecoderNextImage(decoder);
        if (result == AVIF_RESULT_NO_IMAGES_REMAINING)
            return std::nullopt;
        check(result, decoder);
        return Frame{converted(*decoder->image), int(std::lround(decoder->imageTiming.duration * 1000))};
    }

private:
    Parsed file_;
};

// An image sequence, read by libavif: its frames in turn, its first as the
// picture.
class AvifSequenceDecoder : public Decoder {
public:
    AvifSequenceDecoder(const Header& header, std::shared_ptr<const Content> content)
        : Decoder(header), content_(std::move(content))
    {
    }

    QImage decode(QSize) const override
    {
        std::optional<Frame> first = AvifFrames(content_).next();
        if (!first)
            throw Error(QStringLiteral("AVIF: no picture"));
        return first->image;
    }

    std::unique_ptr<FrameDecoder> frames() const override { return std::make_unique<AvifFrames>(content_); }

private:
    std::shared_ptr<const Content> content_;
};

bool isAvif(const Content& content)
{
    const QList<QByteArray> brands = fileBrands(content.head());
    return brands.contains("avif") || brands.contains("avis");
}

// A still picture is read from its items, as a HEIF one is; only a file
// with a movie is parsed by libavif, which reads the table of its frames.
std::unique_ptr<Decoder> openAvif(const std::shared_ptr<const Content>& content)
{
    if (!holdsMovie(*content))
        return openStillItems(content);
    const Parsed file = parsed(content);
    const avifDecoder& decoder = *file.decoder;
    Header header;
    header.size = shownSize(*decoder.image);
    header.bytesPerPixel = isDeep(*decoder.image) ? 8 : 4;
    header.frames = decoder.imageCount;
    // libavif 0.11 reads no count of passes: a sequence plays for ever, as
    // browsers play one that says nothing.
    header.loops = -1;
    return std::make_unique<AvifSequenceDecoder>(header, content);
}

} // namespace

Format avifFormat()
{
    const FormatNames names = avifNames();
    return {names.name, names.suffixes, names.mimeTypes, isAvif, openAvif};
}

} // namespace picture
