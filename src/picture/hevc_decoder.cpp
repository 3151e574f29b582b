// SPDX-License-Identifier: MIT
#include "picture/hevc_decoder.h"

#include "picture/budget.h"

#include <QByteArray>
#include <QSize>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>
#include <memory>
#include <new>

namespace picture {

namespace {

// Worker threads of one decode. A picture's rows decode in parallel as far
// as its stream allows (wavefronts, tiles); a grid's tiles decode in
// parallel already, each small, where more threads only cost.
constexpr int MostThreads = 4;
constexpr qsizetype ThreadedStreamBytes = 256 << 10;

heif_error failure(const char* message)
{
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, message};
}

const heif_error Success{heif_error_Ok, heif_suberror_Unspecified, "Success"};

struct ContextFree {
    void operator()(de265_decoder_context* context) const { de265_free_decoder(context); }
};
using Context = std::unique_ptr<de265_decoder_context, ContextFree>;

struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

// libde265 allocates a frame at the size its stream says, which a file's
// boxes need not agree with: a frame over the budget is refused here, and
// its decode fails.
int boundedBuffer(de265_decoder_context* context, de265_image_spec* spec, de265_image* image, void* userData)
{
    if (!withinPixelBudget(QSize(spec->width, spec->height)))
        return 0;
    return de265_get_default_image_allocation_functions()->get_buffer(context, spec, image, userData);
}

void releaseBuffer(de265_decoder_context* context, de265_image* image, void* userData)
{
    de265_get_default_image_allocation_functions()->release_buffer(context, image, userData);
}

de265_image_allocation BoundedAllocation{boundedBuffer, releaseBuffer};

bool pushUnits(de265_decoder_context* context, const QByteArray& units)
{
    const auto* bytes = reinterpret_cast<const uchar*>(units.constData());
    for (qsizetype at = 0; at < units.size();) {
        if (units.size() - at < 4)
            return false;
        const qsizetype size = qsizetype(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        if (size > units.size() - at - 4 || !de265_isOK(de265_push_NAL(context, bytes + at + 4, int(size), 0, nullptr)))
            return false;
        at += 4 + size;
    }
    return de265_isOK(de265_flush_data(context));
}

// The first picture of the stream, which the context keeps.
const de265_image* firstPicture(de265_decoder_context* context)
{
    int more = 1;
    while (more) {
        if (!de265_isOK(de265_decode(context, &more)))
            return nullptr;
        if (const de265_image* picture = de265_get_next_picture(context))
            return picture;
    }
    return nullptr;
}

heif_chroma chromaOf(de265_chroma chroma)
{
    switch (chroma) {
    case de265_chroma_mono: return heif_chroma_monochrome;
    case de265_chroma_420: return heif_chroma_420;
    case de265_chroma_422: return heif_chroma_422;
    default: return heif_chroma_444;
    }
}

// The colours the stream's own header gives, which libheif converts by
// where the file's boxes give none.
void setCodePoints(heif_image* image, const de265_image* picture)
{
    heif_color_profile_nclx* codePoints = heif_nclx_color_profile_alloc();
    if (!codePoints)
        return;
    heif_nclx_color_profile_set_color_primaries(codePoints, uint16_t(de265_get_image_colour_primaries(picture)));
    heif_nclx_color_profile_set_transfer_characteristics(codePoints,
                                                         uint16_t(de265_get_image_transfer_characteristics(picture)));
    heif_nclx_color_profile_set_matrix_coefficients(codePoints, uint16_t(de265_get_image_matrix_coefficients(picture)));
    codePoints->full_range_flag = uint8_t(de265_get_image_full_range_flag(picture) != 0);
    heif_image_set_nclx_color_profile(image, codePoints);
    heif_nclx_color_profile_free(codePoints);
}

// The picture's planes copied into an image of libheif's.
heif_error converted(const de265_image* picture, heif_image** out)
{
    const de265_chroma chroma = de265_get_chroma_format(picture);
    const bool mono = chroma == de265_chroma_mono;
    heif_image* created = nullptr;
    heif_error error
        = heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                            mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr, chromaOf(chroma), &created);
    if (error.code != heif_error_Ok)
        return error;
    std::unique_ptr<heif_image, ImageRelease> image(created);
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int plane = 0; plane < (mono ? 1 : 3); ++plane) {
        const int width = de265_get_image_width(picture, plane), height = de265_get_image_height(picture, plane);
        if (width <= 0 || height <= 0)
            return failure("empty HEVC picture");
        const int bits = de265_get_bits_per_pixel(picture, plane);
        error = heif_image_add_plane(image.get(), channels[plane], width, height, bits);
        if (error.code != heif_error_Ok)
            return error;
        int fromStride = 0, toStride = 0;
        const uint8_t* from = de265_get_image_plane(picture, plane, &fromStride);
        uint8_t* to = heif_image_get_plane(image.get(), channels[plane], &toStride);
        const std::size_t rowBytes = std::size_t(width) * (bits > 8 ? 2 : 1);
        for (int y = 0; y < height; ++y)
            std::memcpy(to + std::ptrdiff_t(y) * toStride, from + std::ptrdiff_t(y) * fromStride, rowBytes);
    }
    setCodePoints(image.get(), picture);
    *out = image.release();
    return Success;
}

const char* pluginName()
{
    return "libde265 on worker threads";
}

// Ahead of libheif's own decoder, whose priority is 100.
int supportsFormat(heif_compression_format format)
{
    return format == heif_compression_HEVC ? 200 : 0;
}

// A decoder holds what libheif pushes of one picture: its NAL units, each
// after its size in four bytes. libheif is C to its plugins: nothing may be
// thrown back into it.
heif_error newDecoder(void** decoder)
{
    try {
        // libheif holds it until it frees it.
        *decoder = std::make_unique<QByteArray>().release();
        return Success;
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }
}

void freeDecoder(void* decoder)
{
    delete static_cast<QByteArray*>(decoder);
}

heif_error pushData(void* decoder, const void* data, size_t size)
{
    try {
        static_cast<QByteArray*>(decoder)->append(static_cast<const char*>(data), qsizetype(size));
        return Success;
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }
}

heif_error decodeImage(void* decoder, heif_image** out)
{
    const QByteArray& units = *static_cast<const QByteArray*>(decoder);
    const Context context(de265_new_decoder());
    if (!context)
        return failure("out of memory");
    de265_set_image_allocation_functions(context.get(), &BoundedAllocation, nullptr);
    if (units.size() >= ThreadedStreamBytes)
        de265_start_worker_threads(context.get(), std::clamp(QThread::idealThreadCount(), 1, MostThreads));
    if (!pushUnits(context.get(), units))
        return failure("malformed HEVC stream");
    const de265_image* picture = firstPicture(context.get());
    if (!picture)
        return failure("no HEVC picture");
    return converted(picture, out);
}

const heif_decoder_plugin Plugin{1,           pluginName, nullptr,     nullptr, supportsFormat, newDecoder,
                                 freeDecoder, pushData,   decodeImage, nullptr, nullptr};

} // namespace

void useOwnHevcDecoder()
{
    static const bool registered = [] {
        heif_init(nullptr);
        return heif_register_decoder_plugin(&Plugin).code == heif_error_Ok;
    }();
    Q_UNUSED(registered);
}

} // namespace picture
