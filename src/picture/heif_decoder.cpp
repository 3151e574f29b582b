// SPDX-License-Identifier: MIT
#include "picture/heif_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/cicp.h"
#include "picture/codecs.h"
#include "picture/coded_picture.h"
#include "picture/hevc_decoder.h"
#include "picture/isobmff.h"

#include <algorithm>
#include <initializer_list>
#include <libheif/heif.h>
#include <memory>
#include <vector>

namespace picture {

using platform::Error;

namespace {

// libheif composes an overlay from its layers, each decoded whole before it
// is drawn onto the canvas; past this many, a file costs more than any
// picture needs.
constexpr qsizetype MostLayers = 64;

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct CodePointsFree {
    void operator()(heif_color_profile_nclx* codePoints) const { heif_nclx_color_profile_free(codePoints); }
};
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;
using CodePointsHeld = std::unique_ptr<heif_color_profile_nclx, CodePointsFree>;

void check(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        throw Error(QStringLiteral("HEIF: %1").arg(QString::fromUtf8(error.message).trimmed()));
}

bool isDeep(const heif_image_handle* handle)
{
    return heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
}

// Where libheif reads the content, by bounded reads. libheif is C to its
// reader: nothing may be thrown back into it.
struct ContentReader {
    const Content* content;
    qint64 position = 0;

    static ContentReader& of(void* reader) { return *static_cast<ContentReader*>(reader); }
    static int64_t positionOf(void* reader) { return of(reader).position; }
    static int read(void* into, size_t size, void* reader)
    {
        ContentReader& self = of(reader);
        try {
            if (self.content->read(self.position, static_cast<char*>(into), qint64(size)) != qint64(size))
                return 1;
        } catch (const Error&) {
            return 1;
        }
        self.position += qint64(size);
        return 0;
    }
    static int seek(int64_t position, void* reader)
    {
        of(reader).position = position;
        return 0;
    }
    static heif_reader_grow_status wait(int64_t size, void* reader)
    {
        return size > of(reader).content->size() ? heif_reader_grow_status_size_beyond_eof
                                                 : heif_reader_grow_status_size_reached;
    }
};

const heif_reader ReaderOfContent{1, ContentReader::positionOf, ContentReader::read, ContentReader::seek,
                                  ContentReader::wait};

// A file read by libheif, for one call: its contexts are not shared between
// threads.
struct Opened {
    std::unique_ptr<ContentReader> reader;
    std::unique_ptr<heif_context, ContextFree> context;
    Handle primary;
};

// Only one derived picture decodes at a time, its layers one after another.
Opened opened(const Content& content)
{
    useOwnHevcDecoder();
    Opened file;
    file.reader = std::make_unique<ContentReader>(ContentReader{&content});
    file.context.reset(heif_context_alloc());
    if (!file.context)
        throw platform::outOfMemory();
    heif_context_set_maximum_image_size_limit(file.context.get(), LongestSide + 1);
    heif_context_set_max_decoding_threads(file.context.get(), 1);
    check(heif_context_read_from_reader(file.context.get(), &ReaderOfContent, file.reader.get(), nullptr));
    heif_image_handle* handle = nullptr;
    check(heif_context_get_primary_image_handle(file.context.get(), &handle));
    file.primary.reset(handle);
    return file;
}

// The code points that `read` gives, or none. libheif refuses code points
// it does not know, yet leaves the profile it made for them allocated: that
// is freed all the same.
template <typename Read>
CodePointsHeld readCodePoints(const Read& read)
{
    heif_color_profile_nclx* given = nullptr;
    const bool known = read(&given).code == heif_error_Ok;
    CodePointsHeld codePoints(given);
    return known ? std::move(codePoints) : nullptr;
}

// The code points of the picture's boxes, else those of its coded stream.
QColorSpace colorSpaceOfPicture(const heif_image_handle* handle, const heif_image* image, const QByteArray& icc)
{
    CodePointsHeld codePoints = readCodePoints(
        [&](heif_color_profile_nclx** given) { return heif_image_handle_get_nclx_color_profile(handle, given); });
    if (!codePoints)
        codePoints = readCodePoints(
            [&](heif_color_profile_nclx** given) { return heif_image_get_nclx_color_profile(image, given); });
    if (!codePoints)
        return colorSpaceOf(icc, 2, 2);
    return colorSpaceOf(icc, codePoints->color_primaries, codePoints->transfer_characteristics);
}

// libheif gives deep samples at their coded depth; the picture takes them to
// 16 bits, the top bits repeated below.
void widen(QImage& picture, int bits)
{
    if (bits >= 16 || bits < 8)
        return;
    for (int y = 0; y < picture.height(); ++y) {
        auto* sample = reinterpret_cast<quint16*>(picture.scanLine(y));
        for (int x = 0; x < picture.width() * 4; ++x)
            sample[x] = quint16(sample[x] << (16 - bits) | sample[x] >> (2 * bits - 16));
    }
}

// The primary picture as libheif composes it, turned, mirrored and cropped
// as its boxes say, in sRGB. Its pixels are libheif's own, not copied.
QImage composed(const Content& content, const QByteArray& icc)
{
    const Opened file = opened(content);
    const heif_image_handle* handle = file.primary.get();
    const bool deep = isDeep(handle);
    heif_image* decodedImage = nullptr;
    check(heif_decode_image(handle, &decodedImage, heif_colorspace_RGB,
                            deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA, nullptr));
    Image image(decodedImage);
    const QColorSpace space = colorSpaceOfPicture(handle, image.get(), icc);
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    uchar* pixels = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const QImage::Format format = rgbaFormat(deep, heif_image_handle_has_alpha_channel(handle),
                                             heif_image_handle_is_premultiplied_alpha(handle));
    // The picture frees it once it is made.
    heif_image* owned = image.release();
    QImage picture(
        pixels, width, height, stride, format, [](void* freed) { heif_image_release(static_cast<heif_image*>(freed)); },
        owned);
    if (picture.isNull()) {
        heif_image_release(owned);
        throw platform::outOfMemory();
    }
    if (deep)
        widen(picture, bits);
    picture.setColorSpace(space);
    return inSrgb(std::move(picture));
}

// The size a picture's boxes give it, a grid's its canvas's.
QSize declaredSize(const ItemFile& file, quint32 item)
{
    return file.type(item) == "grid" ? gridOf(file, item).canvas : spatialExtent(file, item);
}

qint64 pixelsOf(QSize size)
{
    return qint64(size.width()) * size.height();
}

// A derived picture libheif composes: an overlay of layers or a picture shown
// as another is, each layer decoded whole (a grid onto a canvas of its own)
// before the next, and drawn onto the canvas. The canvas and every layer
// count at once, at the depth of the first.
Header composedHeader(const std::shared_ptr<const ItemFile>& shared, quint32 item, qint64 contentBytes)
{
    const ItemFile& file = *shared;
    const QList<quint32> layers = file.references(item, "dimg");
    if (layers.isEmpty() || layers.size() > MostLayers)
        throw Error(QStringLiteral("HEIF picture of %1 layers").arg(layers.size()));
    const QSize canvas = file.type(item) == "iovl" ? overlayCanvas(file, item) : declaredSize(file, layers.first());
    qint64 pixels = pixelsOf(canvas);
    for (const quint32 layer : layers) {
        if (!isCodedPicture(file, layer))
            throw Error(QStringLiteral("HEIF picture of layers within layers"));
        pixels += pixelsOf(declaredSize(file, layer));
    }
    const CodedPicture first(shared, layers.first(), contentBytes);
    Header header;
    header.bytesPerPixel = first.isDeep() ? 8 : 4;
    if (canvas.width() > LongestSide || canvas.height() > LongestSide
        || pixels * header.bytesPerPixel > decodeWorkLimit(contentBytes))
        throw Error(QStringLiteral("picture too large"));
    header.size = canvas;
    if (transformsOf(file, item).quarterTurns % 2)
        header.size.transpose();
    return header;
}

// Which of `sizes` is the smallest at least `shown`, else the largest; -1
// when all are empty.
qsizetype closestCover(const QList<QSize>& sizes, QSize shown)
{
    const auto covers = [&](QSize size) { return size.width() >= shown.width() && size.height() >= shown.height(); };
    qsizetype best = -1;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QSize size = sizes[i];
        if (size.isEmpty())
            continue;
        const bool better = best < 0
            || (covers(size) ? !covers(sizes[best]) || size.width() < sizes[best].width()
                             : !covers(sizes[best]) && size.width() > sizes[best].width());
        if (better)
            best = i;
    }
    return best;
}

// The still picture of a file's items and its thumbnails, decoded by
// CodedPicture, or composed by libheif where it is derived otherwise.
class StillItemsDecoder : public Decoder {
public:
    // Composed by libheif where `picture` is null.
    StillItemsDecoder(const Header& header, std::shared_ptr<const ItemFile> file,
                      std::unique_ptr<const CodedPicture> picture)
        : Decoder(header), file_(std::move(file)), picture_(std::move(picture))
    {
    }

    QImage decode(QSize shown) const override
    {
        if (picture_)
            return picture_->decode(shown);
        return composed(file_->content(), colourOf(*file_, file_->primary()).iccProfile);
    }

    qint64 decodingBytes(QSize shown) const override
    {
        return picture_ ? picture_->decodingBytes(shown) : Decoder::decodingBytes(shown);
    }

    std::shared_ptr<const RegionDecoder> regions() const override { return picture_ ? picture_->regions() : nullptr; }

    // The thumbnail that is the smallest at least `shown`, else the largest,
    // of those smaller than the picture; the sizes their boxes give choose
    // it, so that only that one is read further.
    QImage preview(QSize shown) const override
    {
        const QSize own = header().size;
        const QList<quint32> thumbnails = file_->referring(file_->primary(), "thmb");
        QList<QSize> sizes;
        for (const quint32 thumbnail : thumbnails) {
            QSize size = isCodedPicture(*file_, thumbnail) ? declaredSize(*file_, thumbnail) : QSize();
            if (transformsOf(*file_, thumbnail).quarterTurns % 2)
                size.transpose();
            sizes.append(size.width() < own.width() && size.height() < own.height() ? size : QSize());
        }
        const qsizetype best = closestCover(sizes, shown);
        if (best < 0)
            return QImage();
        try {
            return CodedPicture(file_, thumbnails[best], file_->content().size()).decode(shown);
        } catch (const Error&) {
            return QImage();
        }
    }

private:
    std::shared_ptr<const ItemFile> file_;
    std::unique_ptr<const CodedPicture> picture_;
};

bool isHeif(const Content& content)
{
    const QList<QByteArray> brands = fileBrands(content.head());
    const auto has = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* name) { return brands.contains(name); });
    };
    // An AVIF file is also a HEIF file by its brands; the AVIF decoder reads it.
    return has({"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"})
        && !has({"avif", "avis"});
}

} // namespace

std::unique_ptr<Decoder> openStillItems(const std::shared_ptr<const Content>& content)
{
    auto file = std::make_shared<const ItemFile>(content);
    const quint32 primary = file->primary();
    const QByteArray type = file->type(primary);
    if (type != "iovl" && type != "iden" && !isCodedPicture(*file, primary))
        throw Error(QStringLiteral("HEIF picture coded as %1").arg(QString::fromLatin1(type)));
    if (!isCodedPicture(*file, primary)) {
        const Header header = composedHeader(file, primary, content->size());
        return std::make_unique<StillItemsDecoder>(header, std::move(file), nullptr);
    }
    auto picture = std::make_unique<const CodedPicture>(file, primary, content->size());
    Header header;
    header.size = picture->size();
    header.bytesPerPixel = picture->isDeep() ? 8 : 4;
    return std::make_unique<StillItemsDecoder>(header, std::move(file), std::move(picture));
}

Format heifFormat()
{
    const FormatNames names = heifNames();
    return {names.name, names.suffixes, names.mimeTypes, isHeif, openStillItems};
}

} // namespace picture
