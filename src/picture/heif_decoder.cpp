// SPDX-License-Identifier: MIT
#include "picture/heif_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/cicp.h"
#include "picture/hevc_decoder.h"
#include "picture/isobmff.h"

#include <QThread>
#include <algorithm>
#include <initializer_list>
#include <libheif/heif.h>
#include <memory>
#include <vector>

namespace picture {

using platform::Error;

namespace {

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
using CodePoints = std::unique_ptr<heif_color_profile_nclx, CodePointsFree>;

void check(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        throw Error(QStringLiteral("HEIF: %1").arg(QString::fromUtf8(error.message).trimmed()));
}

bool isDeep(const heif_image_handle* handle)
{
    return heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
}

int bytesPerPixel(const heif_image_handle* handle)
{
    return isDeep(handle) ? 8 : 4;
}

// A file read by libheif, for one call: its contexts are not shared between
// threads. It holds the file's bytes without a copy.
struct Opened {
    std::unique_ptr<heif_context, ContextFree> context;
    Handle primary;
};

// The picture a file shows: its primary picture, or its first where libheif
// drops the one the file names primary.
Handle primaryOf(heif_context* context)
{
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok)
        return Handle(handle);
    heif_item_id first = 0;
    if (heif_context_get_list_of_top_level_image_IDs(context, &first, 1) != 1)
        throw Error(QStringLiteral("HEIF: no picture"));
    check(heif_context_get_image_handle(context, first, &handle));
    return Handle(handle);
}

// libheif refuses any picture with a side at its limit or past it, and any
// grid with such a canvas. A grid's canvas is allocated whole before any
// tile is decoded, at the size the grid declares, so it is budgeted here
// with the primary picture before libheif decodes anything.
Opened opened(const QByteArray& bytes)
{
    useOwnHevcDecoder();
    Opened file{std::unique_ptr<heif_context, ContextFree>(heif_context_alloc()), nullptr};
    if (!file.context)
        throw platform::outOfMemory();
    heif_context_set_maximum_image_size_limit(file.context.get(), LongestSide + 1);
    heif_context_set_max_decoding_threads(file.context.get(), QThread::idealThreadCount());
    check(heif_context_read_from_memory_without_copy(file.context.get(), bytes.constData(), size_t(bytes.size()),
                                                     nullptr));
    file.primary = primaryOf(file.context.get());
    const heif_image_handle* primary = file.primary.get();
    QList<QSize> sizes = derivedCanvases(bytes);
    sizes.append({heif_image_handle_get_width(primary), heif_image_handle_get_height(primary)});
    const bool tooLarge = std::any_of(sizes.begin(), sizes.end(), [&](QSize size) {
        return size.width() > LongestSide || size.height() > LongestSide
            || !withinPixelBudget(size, bytesPerPixel(primary));
    });
    if (tooLarge)
        throw Error(QStringLiteral("picture too large"));
    return file;
}

// The code points that `read` gives, or none. libheif refuses code points
// it does not know, yet leaves the profile it made for them allocated: that
// is freed all the same.
template <typename Read>
CodePoints readCodePoints(const Read& read)
{
    heif_color_profile_nclx* given = nullptr;
    const bool known = read(&given).code == heif_error_Ok;
    CodePoints codePoints(given);
    return known ? std::move(codePoints) : nullptr;
}

// The file's ICC profile, else its code points: those of its boxes, else
// those of its coded stream.
QColorSpace colorSpaceOfPicture(const heif_image_handle* handle, const heif_image* image)
{
    QByteArray icc;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        icc.resize(qsizetype(heif_image_handle_get_raw_color_profile_size(handle)));
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
            icc.clear();
    }
    CodePoints codePoints = readCodePoints(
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

// The picture of `handle`, turned, mirrored and cropped as its boxes say, in
// sRGB. Its pixels are libheif's own, not copied.
QImage decoded(const heif_image_handle* handle)
{
    const bool deep = isDeep(handle);
    heif_image* decodedImage = nullptr;
    check(heif_decode_image(handle, &decodedImage, heif_colorspace_RGB,
                            deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA, nullptr));
    Image image(decodedImage);
    const QColorSpace space = colorSpaceOfPicture(handle, image.get());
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

class HeifDecoder : public Decoder {
public:
    HeifDecoder(const Header& header, QByteArray bytes) : Decoder(header), bytes_(std::move(bytes)) { }

    // A HEIF picture is decoded whole, whatever size it is shown at.
    QImage decode(QSize) const override { return decoded(opened(bytes_).primary.get()); }

    QImage preview(QSize shown) const override { return heifThumbnail(bytes_, shown); }

private:
    QByteArray bytes_;
};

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

std::unique_ptr<Decoder> openHeif(const std::shared_ptr<const Content>& content)
{
    const QByteArray bytes = content->whole();
    const Opened file = opened(bytes);
    const heif_image_handle* primary = file.primary.get();
    Header header;
    header.size = QSize(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary));
    header.bytesPerPixel = bytesPerPixel(primary);
    return std::make_unique<HeifDecoder>(header, bytes);
}

} // namespace

Format heifFormat()
{
    return {"heif",
            {QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("hif")},
            {QStringLiteral("image/heif"), QStringLiteral("image/heic")},
            isHeif,
            openHeif};
}

QImage heifThumbnail(const QByteArray& bytes, QSize shown)
{
    try {
        const Opened file = opened(bytes);
        const heif_image_handle* primary = file.primary.get();
        const QSize own(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary));
        std::vector<heif_item_id> ids(std::size_t(heif_image_handle_get_number_of_thumbnails(primary)));
        heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), int(ids.size()));
        std::vector<Handle> thumbnails;
        QList<QSize> sizes;
        for (const heif_item_id id : ids) {
            heif_image_handle* thumbnail = nullptr;
            if (heif_image_handle_get_thumbnail(primary, id, &thumbnail).code != heif_error_Ok)
                continue;
            thumbnails.emplace_back(thumbnail);
            const QSize size(heif_image_handle_get_width(thumbnail), heif_image_handle_get_height(thumbnail));
            sizes.append(size.width() < own.width() && size.height() < own.height() ? size : QSize());
        }
        const qsizetype best = closestCover(sizes, shown);
        return best < 0 ? QImage() : decoded(thumbnails[std::size_t(best)].get());
    } catch (const Error&) {
        return QImage();
    }
}

} // namespace picture
