// SPDX-License-Identifier: MIT
#include "picture/jxl_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/codecs.h"
#include "picture/in_parallel.h"
#include "picture/progress.h"
#include "picture/shrink.h"

#include <QColorSpace>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <jxl/decode.h>
// For the sRGB colour encoding, which libjxl 0.7 declares beside its encoder.
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

namespace picture {

using platform::Error;

namespace {

// What libjxl allocates through it, counted while it is live; an allocation
// that would take the count past the budget is refused, which libjxl reports
// as a failed decode. libjxl 0.7 allocates only its decoder object here and
// takes its pixel planes from an allocator of its own, which the size checks
// at the header and at each frame bound instead; later versions allocate
// their image buffers here too.
class BudgetedMemory {
public:
    BudgetedMemory() : manager_{this, &allocate, &release} { }
    BudgetedMemory(const BudgetedMemory&) = delete;
    BudgetedMemory& operator=(const BudgetedMemory&) = delete;
    const JxlMemoryManager* manager() const { return &manager_; }

private:
    // Each block starts with its size, so that a release can count it off.
    static constexpr size_t Prefix = alignof(std::max_align_t);

    static void* allocate(void* opaque, size_t size)
    {
        auto& memory = *static_cast<BudgetedMemory*>(opaque);
        const auto cost = qint64(std::min<size_t>(size, size_t(pictureByteLimit) + 1));
        if (memory.live_.fetch_add(cost) + cost > pictureByteLimit) {
            memory.live_ -= cost;
            return nullptr;
        }
        void* block = std::malloc(size + Prefix);
        if (!block) {
            memory.live_ -= cost;
            return nullptr;
        }
        std::memcpy(block, &size, sizeof size);
        return static_cast<char*>(block) + Prefix;
    }

    static void release(void* opaque, void* address)
    {
        if (!address)
            return;
        void* block = static_cast<char*>(address) - Prefix;
        size_t size = 0;
        std::memcpy(&size, block, sizeof size);
        static_cast<BudgetedMemory*>(opaque)->live_ -= qint64(size);
        std::free(block);
    }

    JxlMemoryManager manager_;
    std::atomic<qint64> live_ = 0;
};

// Threads that shrink a frame received whole, each a band of it at a time.
constexpr int MostShrinkingThreads = 8;

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

struct RunnerDeleter {
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

// One pass over the content, with a decoding state of its own. The content
// is given a piece at a time, so that a decode no longer wanted stops
// between two of libjxl's calls: libjxl aborts the process where its parallel
// runner fails, so the runner never does. `open` asks to learn where the
// decoder is in it.
class Pass {
public:
    Pass(const QByteArray& bytes, int events, bool threaded, bool open = false)
        : bytes_(bytes), decoder_(JxlDecoderCreate(memory_.manager())), learnsWhere_(open)
    {
        if (!decoder_)
            throw platform::outOfMemory();
        if (threaded) {
            runner_.reset(JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
            if (!runner_
                || JxlDecoderSetParallelRunner(get(), JxlThreadParallelRunner, runner_.get()) != JXL_DEC_SUCCESS)
                throw platform::outOfMemory();
        }
        if (JxlDecoderSubscribeEvents(get(), events) != JXL_DEC_SUCCESS || !giveMore())
            throw Error(QStringLiteral("JPEG XL decoder refused its settings"));
    }

    // Where in the content the decoder has read up to, once; the rest of the
    // content is given from then on.
    qsizetype readUpTo()
    {
        const qsizetype at = given_ - qsizetype(JxlDecoderReleaseInput(get()));
        given_ = at;
        learnsWhere_ = false;
        giveMore(bytes_.size() - at);
        return at;
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    JxlDecoder* get() const { return decoder_.get(); }

    // The next event, more of the content given while the decoder wants it;
    // wanting more once all is given means it is cut short. A decode no
    // longer wanted stops at the next event or piece.
    JxlDecoderStatus next()
    {
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(get());
            throwIfCancelled();
            if (status == JXL_DEC_ERROR)
                throw Error(QStringLiteral("broken JPEG XL"));
            if (status != JXL_DEC_NEED_MORE_INPUT)
                return status;
            if (given_ == bytes_.size())
                throw Error(QStringLiteral("truncated JPEG XL"));
            advance(given_, bytes_.size());
            giveMore();
        }
    }

    JxlBasicInfo basicInfo() const
    {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(get(), &info) != JXL_DEC_SUCCESS)
            throw Error(QStringLiteral("broken JPEG XL header"));
        return info;
    }

private:
    // A piece of the content: each call decodes the groups it completes,
    // some 30 ms of work on all threads for a photograph; smaller pieces
    // leave the threads waiting between calls.
    static constexpr qsizetype PieceBytes = 1 << 20;

    // Gives the decoder what it has not consumed and `length` bytes more,
    // closing its input at the content's end (unless where it reads up to is
    // still to be learnt, which a closed input would hide).
    bool giveMore(qsizetype length = PieceBytes)
    {
        const qsizetype from = given_ - qsizetype(JxlDecoderReleaseInput(get()));
        given_ = std::min(bytes_.size(), given_ + length);
        if (JxlDecoderSetInput(get(), reinterpret_cast<const uint8_t*>(bytes_.constData()) + from,
                               size_t(given_ - from))
            != JXL_DEC_SUCCESS)
            return false;
        if (given_ == bytes_.size() && !learnsWhere_)
            JxlDecoderCloseInput(get());
        return true;
    }

    const QByteArray& bytes_;
    // Declared first: the decoder is created with it and destroyed before it.
    BudgetedMemory memory_;
    std::unique_ptr<void, RunnerDeleter> runner_;
    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder_;
    // The end of what the decoder has been given.
    qsizetype given_ = 0;
    bool learnsWhere_;
};

QSize sizeOf(const JxlBasicInfo& info)
{
    return QSize(int(std::min<uint32_t>(info.xsize, INT_MAX)), int(std::min<uint32_t>(info.ysize, INT_MAX)));
}

// Milliseconds of a frame that shows for `ticks`.
int delayOf(uint32_t ticks, const JxlAnimationHeader& animation)
{
    if (animation.tps_numerator == 0)
        return 0;
    const qint64 milliseconds = qint64(ticks) * 1000 * animation.tps_denominator / animation.tps_numerator;
    return int(std::min<qint64>(milliseconds, INT_MAX));
}

// Where the decoded pixels go. Colours come in sRGB where libjxl converts
// them (pictures stored in its own colour space) or where the picture is in
// sRGB already; any other profile is converted here, from sixteen bits a
// channel so that gradients keep their steps fine. Eight-bit pixels come
// straight into the image in libjxl's own byte order, which its workers fill
// fastest; they are put into the form the window draws once they are all
// there, after the smooth scale to the shown size where one is asked, so
// that only the shown pixels are converted.
class Canvas {
public:
    explicit Canvas(const JxlBasicInfo& info) : info_(info) { }

    // Once the colour profile is known: asks for sRGB where libjxl can give
    // it, else learns the space the pixels come in.
    void chooseColours(JxlDecoder* decoder)
    {
        if (!info_.uses_original_profile) {
            JxlColorEncoding srgb;
            JxlColorEncodingSetToSRGB(&srgb, info_.num_color_channels == 1);
            JxlDecoderSetPreferredColorProfile(decoder, &srgb);
            return;
        }
        size_t size = 0;
        if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS)
            return;
        QByteArray icc(qsizetype(size), Qt::Uninitialized);
        if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           reinterpret_cast<uint8_t*>(icc.data()), size)
            != JXL_DEC_SUCCESS)
            return;
        const QColorSpace space = QColorSpace::fromIccProfile(icc);
        // Sixteen bits a channel only while that fits the budget.
        if (space.isValid() && space != QColorSpace(QColorSpace::SRgb) && withinPixelBudget(sizeOf(info_), 8 + 4))
            space_ = space;
    }

    // The buffer of the next frame, handed to libjxl: three channels where
    // the picture has no alpha, a quarter less than four.
    void receive(JxlDecoder* decoder)
    {
        const bool deep = space_.isValid();
        // Rows four bytes apart, as the image's are.
        const JxlPixelFormat format{deep || info_.alpha_bits ? 4U : 3U, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                    JXL_NATIVE_ENDIAN, 4};
        image_ = QImage(sizeOf(info_), receivedFormat());
        if (image_.isNull())
            throw platform::outOfMemory();
        if (JxlDecoderSetImageOutBuffer(decoder, &format, image_.bits(), size_t(image_.sizeInBytes()))
            != JXL_DEC_SUCCESS)
            throw Error(QStringLiteral("JPEG XL pixels do not fit their buffer"));
    }

    // The frame received, in sRGB, shrunk smoothly to `shown` where that is
    // smaller, a band of rows at a time.
    QImage take(QSize shown)
    {
        QImage image = std::move(image_);
        if (space_.isValid()) {
            image.setColorSpace(space_);
            image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
            image.convertTo(drawnFormat());
            return scaledTo(std::move(image), shown);
        }
        if (premultiplied())
            keepWithinAlpha(image);
        if (shown.isEmpty() || shown.width() > image.width() || shown.height() > image.height()
            || shown == image.size()) {
            image.convertTo(drawnFormat());
            return image;
        }
        // In bands on several threads: a photograph's frame of 24 MP took a
        // thread 40 ms, a sixth of its decode.
        Shrinker shrinker(image.size(), shown);
        constexpr int BandRows = 16;
        const int bands = (image.height() + BandRows - 1) / BandRows;
        inParallel(bands, std::clamp(QThread::idealThreadCount(), 1, MostShrinkingThreads), [&](int index) {
            const int first = index * BandRows;
            const int count = std::min(BandRows, image.height() - first);
            const QImage band
                = image.copy(0, first, image.width(), count).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (band.isNull())
                throw platform::outOfMemory();
            shrinker.addRows(first, count, reinterpret_cast<const QRgb*>(band.constBits()), band.bytesPerLine() / 4);
        });
        return shrinker.result(!info_.alpha_bits);
    }

private:
    bool premultiplied() const { return info_.alpha_bits && info_.alpha_premultiplied; }

    // As libjxl gives the pixels: RGB or RGBA in memory, sixteen bits a
    // channel where their colours are converted here.
    QImage::Format receivedFormat() const
    {
        if (space_.isValid())
            return premultiplied() ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64;
        if (!info_.alpha_bits)
            return QImage::Format_RGB888;
        return premultiplied() ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
    }

    QImage::Format drawnFormat() const
    {
        return info_.alpha_bits ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    }

    static QImage scaledTo(QImage image, QSize shown)
    {
        if (shown.isEmpty() || shown.width() > image.width() || shown.height() > image.height()
            || shown == image.size())
            return image;
        return image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    // A premultiplied colour brighter than its alpha would overflow when
    // drawn.
    static void keepWithinAlpha(QImage& image)
    {
        for (int y = 0; y < image.height(); ++y) {
            uchar* pixel = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x, pixel += 4) {
                for (int channel = 0; channel < 3; ++channel)
                    pixel[channel] = std::min(pixel[channel], pixel[3]);
            }
        }
    }

    JxlBasicInfo info_;
    QColorSpace space_;
    QImage image_;
};

// The frames as they show, one pass from the first, each blended onto the
// ones before it as the file says.
class Frames : public FrameDecoder {
public:
    explicit Frames(const QByteArray& bytes)
        : bytes_(bytes),
          pass_(bytes_, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE, true)
    {
    }

    // The first frame as libjxl makes it, in the canvas that holds it, so
    // that the decoder's own memory can go before it is shrunk or converted.
    Canvas firstFrame()
    {
        for (;;) {
            const JxlDecoderStatus status = pass_.next();
            if (status == JXL_DEC_FULL_IMAGE)
                return std::move(*canvas_);
            if (status == JXL_DEC_SUCCESS)
                throw Error(QStringLiteral("JPEG XL without a frame"));
            prepare(status);
        }
    }

    std::optional<Frame> next() override
    {
        for (;;) {
            const JxlDecoderStatus status = pass_.next();
            if (status == JXL_DEC_FULL_IMAGE)
                return Frame{canvas_->take(QSize()), delay_};
            if (status == JXL_DEC_SUCCESS)
                return std::nullopt;
            prepare(status);
        }
    }

private:
    // The events before a frame's pixels: the canvas made, its colours
    // chosen, its delay read, its buffer given.
    void prepare(JxlDecoderStatus status)
    {
        switch (status) {
        case JXL_DEC_BASIC_INFO:
            info_ = pass_.basicInfo();
            canvas_.emplace(info_);
            break;
        case JXL_DEC_COLOR_ENCODING: canvas_->chooseColours(pass_.get()); break;
        case JXL_DEC_FRAME: delay_ = frameDelay(); break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: canvas_->receive(pass_.get()); break;
        default: break;
        }
    }

    int frameDelay() const
    {
        JxlFrameHeader frame;
        if (!info_.have_animation || JxlDecoderGetFrameHeader(pass_.get(), &frame) != JXL_DEC_SUCCESS)
            return 0;
        return delayOf(frame.duration, info_.animation);
    }

    // The pass reads from it until its end.
    QByteArray bytes_;
    Pass pass_;
    JxlBasicInfo info_{};
    std::optional<Canvas> canvas_;
    int delay_ = 0;
};

class JpegXlDecoder : public Decoder {
public:
    JpegXlDecoder(const Header& header, QByteArray bytes) : Decoder(header), bytes_(std::move(bytes)) { }

    // libjxl decodes at the picture's own size only: it has no reduced
    // decode, and the eighth-size pass it can give of a progressive file
    // costs over half as much as the whole. The scale to the shown size is
    // done here, before the pixels are put into the form the window draws.
    QImage decode(QSize shown) const override { return Frames(bytes_).firstFrame().take(shown); }

    std::unique_ptr<FrameDecoder> frames() const override { return std::make_unique<Frames>(bytes_); }

private:
    QByteArray bytes_;
};

// What libjxl 0.7 holds of a frame while it decodes it, as measured by how
// the frame is coded: a VarDCT frame of colour alone passes through its
// pipeline at about four bytes a pixel, but one with extra channels (alpha)
// is held whole at some thirty; a modular frame holds its channels whole,
// about five bytes a sample where it is lossless and ten where it is lossy
// (its squeeze transform). Blending layers or frames keeps a canvas and a
// frame saved for reference besides, four bytes a sample each.
constexpr qint64 VarDctBytesPerPixel = 4;
constexpr qint64 VarDctWithExtrasBytesPerPixel = 32;
constexpr qint64 LosslessBytesPerSample = 5;
constexpr qint64 LossyBytesPerSample = 10;
constexpr qint64 BlendingBytesPerSample = 8;
// The layers blended into one shown frame are decoded one after another:
// together they may take no more than a picture of the pixel budget.
constexpr qint64 LayerPixelLimit = pictureByteLimit / 4;

enum class Coding { VarDct, Modular, Unknown };

// How the picture's frame is coded, from the first bits of the first frame
// header, which begins at `at`, least significant first: all_default (then
// VarDCT), the frame's type in two, its coding in two (0 VarDCT, 1 modular).
// A first frame of a VarDCT frame's low frequencies (type 1) says that frame
// is VarDCT; one only referred to (types 2 and 3) says nothing of the rest.
Coding codingAt(const QByteArray& bytes, qsizetype at)
{
    if (at < 0 || at >= bytes.size())
        return Coding::Unknown;
    const uchar bits = uchar(bytes[at]);
    if (bits & 1)
        return Coding::VarDct;
    const int type = bits >> 1 & 3, coding = bits >> 3 & 3;
    if (type == 1)
        return Coding::VarDct;
    if (type != 0)
        return Coding::Unknown;
    return coding == 0 ? Coding::VarDct : coding == 1 ? Coding::Modular : Coding::Unknown;
}

qint64 frameBytes(Coding coding, const JxlBasicInfo& info, qint64 pixels)
{
    const qint64 vardct = pixels * (info.num_extra_channels ? VarDctWithExtrasBytesPerPixel : VarDctBytesPerPixel);
    const qint64 modular = pixels * (info.num_color_channels + info.num_extra_channels)
        * (info.uses_original_profile ? LosslessBytesPerSample : LossyBytesPerSample);
    switch (coding) {
    case Coding::VarDct: return vardct;
    case Coding::Modular: return modular;
    // As such pictures are most often coded: lossy ones in VarDCT, lossless
    // ones in modular.
    default: return info.uses_original_profile ? modular : vardct;
    }
}

// What opening learns of the frames: how many show on their own, and what
// decoding them holds and costs at most.
struct FrameCosts {
    Coding firstCoding = Coding::Unknown;
    int shown = 0;
    qint64 mostFrameBytes = 0;
    qint64 mostLayerPixels = 0;
    int layers = 0;
};

// Where the headers before the first frame end, libjxl has read them when
// it tells the colour encoding: the first frame's coding is read there, where
// no preview comes first and the codestream is not split over boxes (which
// could put a box header there). Every other frame's coding is not known
// before it is decoded, and counts as its kind of picture is mostly coded.
FrameCosts frameCosts(const QByteArray& bytes, JxlBasicInfo& info)
{
    Pass pass(bytes, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME, false, true);
    JxlDecoderSetCoalescing(pass.get(), JXL_FALSE);
    FrameCosts costs;
    qint64 layerPixels = 0;
    for (JxlDecoderStatus status = pass.next(); status != JXL_DEC_SUCCESS; status = pass.next()) {
        if (status == JXL_DEC_BASIC_INFO) {
            info = pass.basicInfo();
            if (!withinPixelBudget(sizeOf(info)))
                throw Error(QStringLiteral("picture too large"));
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            const qsizetype at = pass.readUpTo();
            if (!info.have_preview && !QByteArrayView(bytes).first(at).contains("jxlp"))
                costs.firstCoding = codingAt(bytes, at);
        } else if (status == JXL_DEC_FRAME) {
            JxlFrameHeader frame;
            if (JxlDecoderGetFrameHeader(pass.get(), &frame) != JXL_DEC_SUCCESS)
                throw Error(QStringLiteral("broken JPEG XL frame"));
            const qint64 pixels = qint64(frame.layer_info.xsize) * frame.layer_info.ysize;
            costs.mostFrameBytes
                = std::max(costs.mostFrameBytes,
                           frameBytes(costs.layers == 0 ? costs.firstCoding : Coding::Unknown, info, pixels));
            ++costs.layers;
            layerPixels += pixels;
            costs.mostLayerPixels = std::max(costs.mostLayerPixels, layerPixels);
            if (frame.duration > 0 || frame.is_last) {
                ++costs.shown;
                layerPixels = 0;
            }
        }
    }
    return costs;
}

// Reads the header and the headers of the frames, decoding no pixel: each
// frame apart (not blended) shows its size, and the frames that show on
// their own (those that last, and the last) are the animation's. What libjxl
// will hold to decode them, and the layers blended into one shown frame,
// are held to the budgets before any is decoded.
std::unique_ptr<Decoder> open(const std::shared_ptr<const Content>& content)
{
    const QByteArray bytes = content->whole();
    JxlBasicInfo info{};
    const FrameCosts costs = frameCosts(bytes, info);
    const QSize size = sizeOf(info);
    const qint64 blending = costs.layers > 1 ? qint64(size.width()) * size.height()
            * (info.num_color_channels + info.num_extra_channels) * BlendingBytesPerSample
                                             : 0;
    if (costs.mostFrameBytes + blending > decodeWorkLimit(content->size()))
        throw Error(QStringLiteral("JPEG XL frames too costly for libjxl, which holds them whole"));
    if (costs.mostLayerPixels > LayerPixelLimit)
        throw Error(QStringLiteral("JPEG XL of too many layers"));
    Header header;
    header.size = size;
    if (info.have_animation) {
        header.frames = std::max(costs.shown, 1);
        header.loops
            = info.animation.num_loops == 0 ? -1 : int(std::min<uint32_t>(info.animation.num_loops, INT_MAX)) - 1;
    }
    return std::make_unique<JpegXlDecoder>(header, bytes);
}

bool recognises(const Content& content)
{
    const QByteArray& bytes = content.head();
    const JxlSignature signature
        = JxlSignatureCheck(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

} // namespace

Format jpegXlFormat()
{
    const FormatNames names = jpegXlNames();
    return {names.name, names.suffixes, names.mimeTypes, &recognises, &open};
}

} // namespace picture
