// SPDX-License-Identifier: MIT
#include "picture/jpeg_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/jpeg_cost.h"

#include <QColorSpace>
#include <QTransform>
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace picture {

using platform::Error;

namespace {

// Rows asked of libjpeg at a time: it gives up to a sampling unit's worth.
constexpr int RowsAtOnce = 16;

// Pixels come out in the byte order of QImage::Format_RGB32, opaque.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE Rgb32Space = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE Rgb32Space = JCS_EXT_ARGB;
#endif

// Coefficients a scan decodes: those of every block of its components.
qint64 scanCoefficients(const jpeg_decompress_struct& info)
{
    const jpeg_component_info& only = *info.cur_comp_info[0];
    const qint64 blocks = info.comps_in_scan == 1
        ? qint64(only.width_in_blocks) * only.height_in_blocks
        : qint64(info.MCUs_per_row) * info.MCU_rows_in_scan * info.blocks_in_MCU;
    return DCTSIZE2 * blocks;
}

// A pass of libjpeg over bytes that outlive it. libjpeg reports a failure by
// a long jump out of its own frames, so every call into it runs through
// run(), which turns the failure into Error; the progress monitor, which
// libjpeg calls as it goes through each scan and row, stops a decode past its
// limits the same way.
class Decompression {
public:
    Decompression(const QByteArray& bytes, const JpegLimits& limits)
        : limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time)
    {
        jpeg_decompress_struct& cinfo = info_.info;
        cinfo.err = jpeg_std_error(&errors_);
        errors_.error_exit = fail;
        // Damaged files make libjpeg warn, on stderr by default.
        errors_.output_message = [](j_common_ptr) {};
        progress_.progress_monitor = monitor;
        cinfo.client_data = this;
        run([&] {
            jpeg_create_decompress(&cinfo);
            cinfo.mem->max_memory_to_use = pictureByteLimit;
            cinfo.progress = &progress_;
            jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                         static_cast<unsigned long>(bytes.size()));
        });
    }
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;

    jpeg_decompress_struct& info() { return info_.info; }

    // Runs `step`, whose frames must hold nothing with a destructor: a
    // failure jumps over them.
    template <typename Step>
    void run(const Step& step)
    {
        if (setjmp(jump_) != 0)
            throw Error(QStringLiteral("JPEG: %1").arg(QString::fromLatin1(message_)));
        step();
    }

private:
    // Destroyed after every other member, and also when the constructor
    // fails part-way.
    struct Info {
        jpeg_decompress_struct info{};
        ~Info() { jpeg_destroy_decompress(&info); }
    };

    static Decompression& of(j_common_ptr common) { return *static_cast<Decompression*>(common->client_data); }

    [[noreturn]] static void fail(j_common_ptr common)
    {
        Decompression& self = of(common);
        (*common->err->format_message)(common, self.message_);
        std::longjmp(self.jump_, 1);
    }

    [[noreturn]] void stop(const char* reason)
    {
        std::snprintf(message_, sizeof message_, "%s", reason);
        std::longjmp(jump_, 1);
    }

    static void monitor(j_common_ptr common)
    {
        Decompression& self = of(common);
        const jpeg_decompress_struct& cinfo = self.info_.info;
        if (cinfo.input_scan_number > self.scans_) {
            self.scans_ = cinfo.input_scan_number;
            self.coefficients_ += scanCoefficients(cinfo);
        }
        if (self.scans_ > self.limits_.scans || self.coefficients_ > self.limits_.coefficientsDecoded)
            self.stop("too costly to decode");
        if (std::chrono::steady_clock::now() > self.deadline_)
            self.stop("decoding took too long");
    }

    Info info_;
    jpeg_error_mgr errors_{};
    jpeg_progress_mgr progress_{};
    std::jmp_buf jump_{};
    char message_[JMSG_LENGTH_MAX] = {};
    const JpegLimits limits_;
    const std::chrono::steady_clock::time_point deadline_;
    // Scans begun, and the coefficients they decode.
    int scans_ = 0;
    qint64 coefficients_ = 0;
};

// What libjpeg is asked to give for a picture stored in `stored`: grey, CMYK
// (also for YCCK) or RGB32; JCS_UNKNOWN where it can't give a picture.
J_COLOR_SPACE outputSpace(J_COLOR_SPACE stored)
{
    switch (stored) {
    case JCS_GRAYSCALE: return JCS_GRAYSCALE;
    case JCS_CMYK:
    case JCS_YCCK: return JCS_CMYK;
    case JCS_RGB:
    case JCS_YCbCr: return Rgb32Space;
    default: return JCS_UNKNOWN;
    }
}

quint32 wordOf(QByteArrayView bytes, qint64 at, int length, bool bigEndian)
{
    quint32 value = 0;
    for (int i = 0; i < length; ++i) {
        const quint32 byte = uchar(bytes[at + (bigEndian ? i : length - 1 - i)]);
        value = value << 8 | byte;
    }
    return value;
}

// The Orientation entry of the first directory of EXIF's TIFF structure: 1
// to 8, or 1 where it has none that reads.
int tiffOrientation(QByteArrayView tiff)
{
    constexpr int OrientationTag = 0x0112, ShortType = 3, EntrySize = 12;
    if (tiff.size() < 8 || (!tiff.startsWith("II") && !tiff.startsWith("MM")))
        return 1;
    const bool bigEndian = tiff.startsWith("MM");
    const auto word = [&](qint64 at, int length) {
        return at >= 0 && at + length <= tiff.size() ? qint64(wordOf(tiff, at, length, bigEndian)) : -1;
    };
    if (word(2, 2) != 42)
        return 1;
    const qint64 directory = word(4, 4);
    const qint64 entries = word(directory, 2);
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = directory + 2 + i * EntrySize;
        if (word(entry, 2) == OrientationTag) {
            const qint64 value = word(entry + 8, 2);
            const bool valid = word(entry + 2, 2) == ShortType && word(entry + 4, 4) == 1 && value >= 1 && value <= 8;
            return valid ? int(value) : 1;
        }
    }
    return 1;
}

bool turns(int orientation)
{
    return orientation >= 5;
}

// `image` as EXIF `orientation` shows it: mirrored, flipped, and then
// turned clockwise.
QImage oriented(QImage image, int orientation)
{
    const QTransform quarter = QTransform().rotate(90);
    switch (orientation) {
    case 2: return std::move(image).mirrored(true, false);
    case 3: return std::move(image).mirrored(true, true);
    case 4: return std::move(image).mirrored(false, true);
    case 5: return std::move(image).mirrored(false, true).transformed(quarter);
    case 6: return image.transformed(quarter);
    case 7: return std::move(image).mirrored(true, false).transformed(quarter);
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

// CMYK as stored by the programs that write it in JPEG, inverted, made RGB
// in place.
void cmykToRgb(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        uchar* pixel = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, pixel += 4) {
            const int k = pixel[3];
            const QRgb rgb = qRgb(k * pixel[0] / 255, k * pixel[1] / 255, k * pixel[2] / 255);
            std::memcpy(pixel, &rgb, sizeof rgb);
        }
    }
}

class JpegDecoder : public Decoder {
public:
    JpegDecoder(const Header& header, QByteArray bytes, const JpegLimits& limits, int orientation,
                QColorSpace colorSpace)
        : Decoder(header), bytes_(std::move(bytes)), limits_(limits), orientation_(orientation),
          colorSpace_(std::move(colorSpace))
    {
    }

    // Reduced as jpegEighths says.
    QImage decode(QSize shown) const override
    {
        Decompression decompression(bytes_, limits_);
        jpeg_decompress_struct& info = decompression.info();
        decompression.run([&] { jpeg_read_header(&info, TRUE); });
        if (turns(orientation_))
            shown.transpose();
        info.scale_num = jpegEighths(QSize(int(info.image_width), int(info.image_height)), shown);
        info.scale_denom = 8;
        info.out_color_space = outputSpace(info.jpeg_color_space);
        decompression.run([&] { jpeg_start_decompress(&info); });
        QImage image(int(info.output_width), int(info.output_height),
                     info.output_components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        if (image.isNull())
            throw platform::outOfMemory();
        uchar* const bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        decompression.run([&] {
            JSAMPROW rows[RowsAtOnce];
            while (info.output_scanline < info.output_height) {
                const JDIMENSION first = info.output_scanline;
                const JDIMENSION count = std::min<JDIMENSION>(RowsAtOnce, info.output_height - first);
                for (JDIMENSION i = 0; i < count; ++i)
                    rows[i] = bits + (first + i) * stride;
                if (jpeg_read_scanlines(&info, rows, count) == 0)
                    break;
            }
            if (info.output_scanline == info.output_height)
                jpeg_finish_decompress(&info);
        });
        // libjpeg pads data cut short, so every line comes; were one missing,
        // it would show whatever the memory held.
        if (info.output_scanline < info.output_height)
            throw Error(QStringLiteral("JPEG lines missing"));
        if (info.out_color_space == JCS_CMYK)
            cmykToRgb(image);
        if (colorSpace_.isValid())
            image.setColorSpace(colorSpace_);
        return inSrgb(oriented(std::move(image), orientation_));
    }

private:
    QByteArray bytes_;
    JpegLimits limits_;
    int orientation_;
    QColorSpace colorSpace_;
};

bool startsAsJpeg(const Content& content)
{
    return content.head().startsWith("\xFF\xD8");
}

std::unique_ptr<Decoder> openWithDefaultLimits(const std::shared_ptr<const Content>& content)
{
    return openJpeg(content->whole());
}

} // namespace

Format jpegFormat()
{
    return {"jpeg",
            {QStringLiteral("jpg"), QStringLiteral("jpeg")},
            {QStringLiteral("image/jpeg")},
            startsAsJpeg,
            openWithDefaultLimits};
}

std::unique_ptr<Decoder> openJpeg(const QByteArray& bytes, const JpegLimits& limits)
{
    const JpegCost cost = jpegCost(bytes);
    if (cost.scans > limits.scans || cost.coefficientBytes > pictureByteLimit
        || cost.coefficientsDecoded > limits.coefficientsDecoded)
        throw Error(QStringLiteral("JPEG too costly to decode"));
    QByteArray kept = bytes.left(cost.end);
    Decompression decompression(kept, limits);
    jpeg_decompress_struct& info = decompression.info();
    decompression.run([&] { jpeg_read_header(&info, TRUE); });
    if (outputSpace(info.jpeg_color_space) == JCS_UNKNOWN)
        throw Error(QStringLiteral("JPEG of %1 components").arg(info.num_components));
    const JpegMetadata metadata = jpegMetadata(kept);
    const int orientation = tiffOrientation(metadata.exif);
    Header header;
    header.size = QSize(int(info.image_width), int(info.image_height));
    if (turns(orientation))
        header.size.transpose();
    header.bytesPerPixel = info.num_components == 1 ? 1 : 4;
    QColorSpace colorSpace
        = metadata.iccProfile.isEmpty() ? QColorSpace() : QColorSpace::fromIccProfile(metadata.iccProfile);
    return std::make_unique<JpegDecoder>(header, std::move(kept), limits, orientation, std::move(colorSpace));
}

QImage decodeJpeg(const QByteArray& bytes, QSize shown)
{
    const std::unique_ptr<Decoder> decoder = openJpeg(bytes);
    const Header& header = decoder->header();
    if (!withinPixelBudget(header.size, header.bytesPerPixel))
        throw Error(QStringLiteral("picture too large"));
    return decoder->decode(shown);
}

int jpegEighths(QSize stored, QSize shown)
{
    if (shown.isEmpty())
        return 8;
    // libjpeg reduces by halves faster than by other eighths, even counting
    // the larger picture then scaled down. Each side is reduced exactly to at
    // least its shown length: the part pixel libjpeg rounds up to at a side's
    // end would not count.
    constexpr std::array<int, 3> Reductions{1, 2, 4};
    const auto reduction = std::find_if(Reductions.begin(), Reductions.end(), [&](int eighths) {
        return qint64(stored.width()) * eighths >= 8 * qint64(shown.width())
            && qint64(stored.height()) * eighths >= 8 * qint64(shown.height());
    });
    return reduction != Reductions.end() ? *reduction : 8;
}

} // namespace picture
