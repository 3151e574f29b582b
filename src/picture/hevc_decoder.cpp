// SPDX-License-Identifier: MIT
#include "picture/hevc_decoder.h"

#include "base/error.h"
#include "picture/bit_reader.h"
#include "picture/budget.h"

#include <QByteArray>
#include <QSize>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstring>
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>
#include <memory>
#include <new>

namespace picture {

using platform::Error;

namespace {

// Worker threads of one decode. A picture's rows decode in parallel as far
// as its stream allows (wavefronts, tiles); a grid's tiles decode in
// parallel already, each small, where more threads only cost.
constexpr int MostThreads = 4;
constexpr qsizetype ThreadedStreamBytes = 256 << 10;
constexpr int SequenceParameterSet = 33;

struct ContextFree {
    void operator()(de265_decoder_context* context) const { de265_free_decoder(context); }
};
using Context = std::unique_ptr<de265_decoder_context, ContextFree>;

// libde265 allocates a frame at the size its stream says, which a file's
// boxes need not agree with: a frame larger than the context allows (by
// default the pixel budget) is refused here, and its decode fails.
int boundedBuffer(de265_decoder_context* context, de265_image_spec* spec, de265_image* image, void* userData)
{
    const QSize* allowed = static_cast<const QSize*>(userData);
    const QSize size(spec->width, spec->height);
    const bool fits
        = allowed ? size.width() <= allowed->width() && size.height() <= allowed->height() : withinPixelBudget(size);
    if (!fits)
        return 0;
    return de265_get_default_image_allocation_functions()->get_buffer(context, spec, image, userData);
}

void releaseBuffer(de265_decoder_context* context, de265_image* image, void* userData)
{
    de265_get_default_image_allocation_functions()->release_buffer(context, image, userData);
}

de265_image_allocation BoundedAllocation{boundedBuffer, releaseBuffer};

// A context whose frames may be no larger than `allowed` (none: the pixel
// budget), decoding on `threads` threads of its own besides the caller's.
Context newContext(const QSize* allowed, int threads)
{
    Context context(de265_new_decoder());
    if (!context)
        throw platform::outOfMemory();
    de265_set_image_allocation_functions(context.get(), &BoundedAllocation, const_cast<QSize*>(allowed));
    if (threads > 0 && !de265_isOK(de265_start_worker_threads(context.get(), threads)))
        throw platform::outOfMemory();
    return context;
}

// NAL units, each after its size in `lengthSize` bytes.
bool pushUnits(de265_decoder_context* context, QByteArrayView units, int lengthSize)
{
    const auto* bytes = reinterpret_cast<const uchar*>(units.data());
    for (qsizetype at = 0; at < units.size();) {
        if (units.size() - at < lengthSize)
            return false;
        qsizetype size = 0;
        for (int i = 0; i < lengthSize; ++i)
            size = size << 8 | bytes[at + i];
        at += lengthSize;
        if (size > units.size() - at || !de265_isOK(de265_push_NAL(context, bytes + at, int(size), 0, nullptr)))
            return false;
        at += size;
    }
    return true;
}

// The first picture of the stream pushed, which the context keeps until it
// is released.
const de265_image* firstPicture(de265_decoder_context* context)
{
    if (!de265_isOK(de265_flush_data(context)))
        return nullptr;
    int more = 1;
    while (more) {
        if (!de265_isOK(de265_decode(context, &more)))
            return nullptr;
        if (const de265_image* picture = de265_get_next_picture(context))
            return picture;
    }
    return nullptr;
}

Chroma chromaOf(de265_chroma chroma)
{
    switch (chroma) {
    case de265_chroma_mono: return Chroma::Mono;
    case de265_chroma_420: return Chroma::Yuv420;
    case de265_chroma_422: return Chroma::Yuv422;
    default: return Chroma::Yuv444;
    }
}

// The parameter sets of an HEVC configuration box, and the size of the
// length before each NAL unit of the data.
struct Configuration {
    int lengthSize = 4;
    QByteArray units; // each after a four-byte length
    QByteArray sequenceParameterSet;
};

Configuration configurationOf(const ItemFile& file, quint32 item)
{
    const QByteArray hvcC = file.property(item, "hvcC").value_or(QByteArray());
    if (hvcC.size() < 23)
        throw Error(QStringLiteral("malformed HEVC configuration"));
    Configuration configuration;
    configuration.lengthSize = (uchar(hvcC[21]) & 3) + 1;
    qsizetype at = 23;
    for (int array = 0; array < uchar(hvcC[22]); ++array) {
        if (hvcC.size() - at < 3)
            throw Error(QStringLiteral("malformed HEVC configuration"));
        const int type = uchar(hvcC[at]) & 0x3f;
        const int count = uchar(hvcC[at + 1]) << 8 | uchar(hvcC[at + 2]);
        at += 3;
        for (int i = 0; i < count; ++i) {
            if (hvcC.size() - at < 2)
                throw Error(QStringLiteral("malformed HEVC configuration"));
            const qsizetype length = uchar(hvcC[at]) << 8 | uchar(hvcC[at + 1]);
            if (hvcC.size() - at - 2 < length)
                throw Error(QStringLiteral("malformed HEVC configuration"));
            const QByteArray unit = hvcC.sliced(at + 2, length);
            configuration.units += QByteArray(2, '\0') + char(length >> 8) + char(length & 0xff);
            configuration.units += unit;
            if (type == SequenceParameterSet && configuration.sequenceParameterSet.isEmpty())
                configuration.sequenceParameterSet = unit;
            at += 2 + length;
        }
    }
    return configuration;
}

// A NAL unit's payload without the bytes that keep start codes out of it.
QByteArray payloadOf(QByteArrayView unit)
{
    QByteArray payload;
    payload.reserve(unit.size());
    int zeros = 0;
    for (qsizetype i = 2; i < unit.size(); ++i) {
        const char byte = unit[i];
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        payload += byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return payload;
}

// Past the profile, tier and level of a sequence parameter set with
// `subLayers` sub-layers after the first.
void skipProfileTierLevel(BitReader& bits, int subLayers)
{
    bits.skip(96);
    bool profiles[8] = {}, levels[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profiles[i] = bits.flag();
        levels[i] = bits.flag();
    }
    if (subLayers > 0)
        bits.skip(2 * (8 - subLayers));
    for (int i = 0; i < subLayers; ++i)
        bits.skip((profiles[i] ? 88 : 0) + (levels[i] ? 8 : 0));
}

// The picture a sequence parameter set describes: its size cropped by its
// conformance window, and its planes as allocated.
CodedSize codedSizeOf(const QByteArray& sequenceParameterSet)
{
    const QByteArray payload = payloadOf(sequenceParameterSet);
    BitReader bits(payload);
    bits.skip(4);
    const int subLayers = int(bits.bits(3));
    bits.skip(1);
    skipProfileTierLevel(bits, subLayers);
    bits.expGolomb();
    const quint32 chromaFormat = bits.expGolomb();
    if (chromaFormat > 3)
        throw Error(QStringLiteral("malformed HEVC parameter set"));
    if (chromaFormat == 3)
        bits.skip(1);
    const quint32 width = bits.expGolomb(), height = bits.expGolomb();
    std::array<quint32, 4> cropped{};
    if (bits.flag())
        std::generate(cropped.begin(), cropped.end(), [&] { return bits.expGolomb(); });
    const int depth = 8 + int(std::max(bits.expGolomb(), bits.expGolomb()));
    const Chroma chroma = chromaFormat == 0 ? Chroma::Mono
        : chromaFormat == 1                 ? Chroma::Yuv420
        : chromaFormat == 2                 ? Chroma::Yuv422
                                            : Chroma::Yuv444;
    const qint64 unitWidth = chromaFormat == 1 || chromaFormat == 2 ? 2 : 1, unitHeight = chromaFormat == 1 ? 2 : 1;
    const qint64 shownWidth = qint64(width) - unitWidth * (qint64(cropped[0]) + cropped[1]);
    const qint64 shownHeight = qint64(height) - unitHeight * (qint64(cropped[2]) + cropped[3]);
    if (width > quint32(LongestSide) || height > quint32(LongestSide) || shownWidth <= 0 || shownHeight <= 0
        || depth > 16)
        throw Error(QStringLiteral("HEVC picture of %1 x %2").arg(width).arg(height));
    const QSize frame{int(width), int(height)};
    return {QSize(int(shownWidth), int(shownHeight)), frame, planeBytesOf(frame, depth, chroma), depth, chroma};
}

Planes planesOf(const de265_image* picture)
{
    Planes planes;
    planes.size = QSize(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0));
    planes.chroma = chromaOf(de265_get_chroma_format(picture));
    planes.depth = de265_get_bits_per_pixel(picture, 0);
    for (int plane = 0; plane < (planes.chroma == Chroma::Mono ? 1 : 3); ++plane) {
        int stride = 0;
        planes.data[std::size_t(plane)] = de265_get_image_plane(picture, plane, &stride);
        planes.stride[std::size_t(plane)] = stride;
        if (de265_get_bits_per_pixel(picture, plane) != planes.depth)
            throw Error(QStringLiteral("HEVC planes of different depths"));
    }
    planes.codePoints = {de265_get_image_colour_primaries(picture), de265_get_image_transfer_characteristics(picture),
                         de265_get_image_matrix_coefficients(picture), de265_get_image_full_range_flag(picture) != 0};
    return planes;
}

class HevcItemDecoder : public ItemDecoder {
public:
    explicit HevcItemDecoder(int threads) : threads_(threads) { }

    // The parameter set gives the one size its frames have.
    CodedSize codedSize(const ItemFile& file, quint32 item, QSize box) const override
    {
        const Configuration read = configurationOf(file, item);
        if (read.sequenceParameterSet.isEmpty())
            throw Error(QStringLiteral("HEVC without its parameter sets"));
        CodedSize coded = codedSizeOf(read.sequenceParameterSet);
        if (box.isEmpty())
            return coded;
        const QSize excess = coded.size - box;
        if (excess.width() < 0 || excess.height() < 0 || excess.width() > MostCodedExcess
            || excess.height() > MostCodedExcess)
            throw Error(QStringLiteral("HEVC picture of %1 x %2 in a box of %3 x %4")
                            .arg(coded.size.width())
                            .arg(coded.size.height())
                            .arg(box.width())
                            .arg(box.height()));
        coded.size = box;
        return coded;
    }

    // A frame is allowed only the size the parameter sets give, which the
    // caller has budgeted; a stream whose slices claim more fails.
    void decode(const ItemFile& file, quint32 item, QSize box, const std::function<void(const Planes&)>& take) override
    {
        const Configuration read = configurationOf(file, item);
        allowed_ = codedSize(file, item, box).frame;
        const int threads = file.dataSize(item) >= ThreadedStreamBytes ? threads_ : 0;
        if (!context_ || threads != contextThreads_) {
            context_ = newContext(&allowed_, threads);
            contextThreads_ = threads;
        }
        de265_decoder_context* context = context_.get();
        de265_reset(context);
        // libde265 keeps a copy of what is pushed: the data read is let go
        // before the frame is made.
        if (!pushUnits(context, read.units, 4) || !pushUnits(context, file.data(item), read.lengthSize))
            throw Error(QStringLiteral("malformed HEVC stream"));
        const de265_image* picture = firstPicture(context);
        if (!picture)
            throw Error(QStringLiteral("no HEVC picture"));
        const std::unique_ptr<de265_decoder_context, void (*)(de265_decoder_context*)> released(
            context, de265_release_next_picture);
        take(planesOf(picture));
    }

private:
    int threads_;
    QSize allowed_;
    Context context_;
    int contextThreads_ = -1;
};

// libheif's plugin: the libde265 decoder above for libheif's own decodes.
heif_error failure(const char* message)
{
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, message};
}

const heif_error Success{heif_error_Ok, heif_suberror_Unspecified, "Success"};

struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

heif_chroma heifChromaOf(Chroma chroma)
{
    switch (chroma) {
    case Chroma::Mono: return heif_chroma_monochrome;
    case Chroma::Yuv420: return heif_chroma_420;
    case Chroma::Yuv422: return heif_chroma_422;
    default: return heif_chroma_444;
    }
}

// The colours the stream's own header gives, which libheif converts by
// where the file's boxes give none.
void setCodePoints(heif_image* image, const CodePoints& points)
{
    heif_color_profile_nclx* codePoints = heif_nclx_color_profile_alloc();
    if (!codePoints)
        return;
    heif_nclx_color_profile_set_color_primaries(codePoints, uint16_t(points.primaries));
    heif_nclx_color_profile_set_transfer_characteristics(codePoints, uint16_t(points.transfer));
    heif_nclx_color_profile_set_matrix_coefficients(codePoints, uint16_t(points.matrix));
    codePoints->full_range_flag = uint8_t(points.fullRange);
    heif_image_set_nclx_color_profile(image, codePoints);
    heif_nclx_color_profile_free(codePoints);
}

// The picture's planes copied into an image of libheif's.
heif_error converted(const Planes& planes, heif_image** out)
{
    const bool mono = planes.chroma == Chroma::Mono;
    heif_image* created = nullptr;
    heif_error error = heif_image_create(planes.size.width(), planes.size.height(),
                                         mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                         heifChromaOf(planes.chroma), &created);
    if (error.code != heif_error_Ok)
        return error;
    std::unique_ptr<heif_image, ImageRelease> image(created);
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (std::size_t plane = 0; plane < (mono ? 1 : 3); ++plane) {
        const bool subsampledAcross = plane > 0 && planes.chroma != Chroma::Yuv444;
        const bool subsampledDown = plane > 0 && planes.chroma == Chroma::Yuv420;
        const int width = (planes.size.width() + (subsampledAcross ? 1 : 0)) >> (subsampledAcross ? 1 : 0);
        const int height = (planes.size.height() + (subsampledDown ? 1 : 0)) >> (subsampledDown ? 1 : 0);
        error = heif_image_add_plane(image.get(), channels[plane], width, height, planes.depth);
        if (error.code != heif_error_Ok)
            return error;
        int toStride = 0;
        uint8_t* to = heif_image_get_plane(image.get(), channels[plane], &toStride);
        const std::size_t rowBytes = std::size_t(width) * (planes.depth > 8 ? 2 : 1);
        for (int y = 0; y < height; ++y)
            std::memcpy(to + std::ptrdiff_t(y) * toStride, planes.data[plane] + qsizetype(y) * planes.stride[plane],
                        rowBytes);
    }
    setCodePoints(image.get(), planes.codePoints);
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
    try {
        const QByteArray& units = *static_cast<const QByteArray*>(decoder);
        const int threads
            = units.size() >= ThreadedStreamBytes ? std::clamp(QThread::idealThreadCount(), 1, MostThreads) : 0;
        const Context context = newContext(nullptr, threads);
        if (!pushUnits(context.get(), units, 4))
            return failure("malformed HEVC stream");
        const de265_image* picture = firstPicture(context.get());
        if (!picture)
            return failure("no HEVC picture");
        return converted(planesOf(picture), out);
    } catch (const Error&) {
        return failure("HEVC picture can't be decoded");
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }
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

std::unique_ptr<ItemDecoder> hevcItemDecoder(int threads)
{
    return std::make_unique<HevcItemDecoder>(std::clamp(threads, 0, MostThreads));
}

} // namespace picture
