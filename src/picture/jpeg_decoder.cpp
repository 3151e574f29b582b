// SPDX-License-Identifier: MIT
#include "picture/jpeg_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/in_parallel.h"
#include "picture/jpeg_cost.h"
#include "picture/jpeg_regions.h"
#include "picture/progress.h"
#include "picture/shrink.h"

#include <QColorSpace>
#include <QThread>
#include <QTransform>
#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
// After jpeglib.h, whose types it uses.
#include <jerror.h>

namespace picture {

using platform::Error;

namespace {

// Rows asked of libjpeg at a time: it gives up to a sampling unit's worth.
constexpr int RowsAtOnce = 16;
// Bytes of the content read at a time.
constexpr qint64 SourceBytes = 256 << 10;
// Threads that decode parts of one picture between its restart markers, and
// parts for each: a part costs a decompression's setup and its header read
// again, and parts of alike sizes keep the threads alike busy.
constexpr int PartThreads = 8;
constexpr int PartsPerThread = 4;
// Bytes of entropy-coded data below which a picture is decoded in one part.
constexpr qint64 PartedBytes = 4 << 20;
// Bytes of entropy-coded data that one thread decodes in about a tenth of a
// second.
constexpr qint64 SlowBytes = 16 << 20;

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

// A pass of libjpeg over a stream of the content. libjpeg reports a failure
// by a long jump out of its own frames, so every call into it runs through
// run(), which turns the failure into Error; the progress monitor, which
// libjpeg calls as it goes through each scan and row, stops a decode past its
// limits the same way, and so does a read of the content that fails; one no
// longer wanted ends as Cancelled. Where it decodes the whole picture it
// reports how far libjpeg's passes are.
class Decompression {
public:
    enum class Reporting { Passes, None };

    Decompression(const Content& content, JpegStream stream, const JpegLimits& limits, Reporting reporting)
        : content_(content), stream_(std::move(stream)), next_(stream_.begin), limits_(limits), reporting_(reporting)
    {
        jpeg_decompress_struct& cinfo = info_.info;
        cinfo.err = jpeg_std_error(&errors_);
        errors_.error_exit = fail;
        // Damaged files make libjpeg warn, on stderr by default.
        errors_.output_message = [](j_common_ptr) {};
        progress_.progress_monitor = monitor;
        source_.init_source = [](j_decompress_ptr) {};
        source_.fill_input_buffer = fill;
        source_.skip_input_data = skip;
        source_.resync_to_restart = jpeg_resync_to_restart;
        source_.term_source = [](j_decompress_ptr) {};
        cinfo.client_data = this;
        run([&] {
            jpeg_create_decompress(&cinfo);
            cinfo.mem->max_memory_to_use = pictureByteLimit;
            cinfo.progress = &progress_;
            cinfo.src = &source_;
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
        if (setjmp(jump_) != 0) {
            if (cancelled_)
                throw Cancelled();
            throw Error(QStringLiteral("JPEG: %1").arg(QString::fromUtf8(message_)));
        }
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
    static Decompression& of(j_decompress_ptr info) { return *static_cast<Decompression*>(info->client_data); }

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
        // One scan visits each coefficient once; only more of them repeat
        // the visits.
        const bool overCoefficients = self.scans_ > 1 && self.coefficients_ > self.limits_.coefficientsDecoded;
        if (self.scans_ > self.limits_.scans || overCoefficients)
            self.stop("too costly to decode");
        // Passes done and the share of the one under way, of all that
        // libjpeg expects to make.
        const jpeg_progress_mgr& progress = self.progress_;
        const qint64 limit = std::max<qint64>(progress.pass_limit, 1);
        const bool stopped = self.reporting_ == Reporting::Passes
            ? advanceOrStop(progress.completed_passes * limit + progress.pass_counter,
                            std::max(progress.total_passes, 1) * limit)
            : advanceOrStop(0, 0);
        if (stopped) {
            self.cancelled_ = true;
            std::longjmp(self.jump_, 1);
        }
    }

    // The prefix first, then the content a block at a time; past its end, an
    // end-of-image marker with a warning, as libjpeg's own sources do.
    static boolean fill(j_decompress_ptr info)
    {
        Decompression& self = of(info);
        jpeg_source_mgr& source = self.source_;
        if (!self.prefixGiven_) {
            self.prefixGiven_ = true;
            if (!self.stream_.prefix.isEmpty()) {
                source.next_input_byte = reinterpret_cast<const JOCTET*>(self.stream_.prefix.constData());
                source.bytes_in_buffer = std::size_t(self.stream_.prefix.size());
                return TRUE;
            }
        }
        self.buffer_.resize(std::size_t(SourceBytes));
        const qint64 wanted = std::clamp<qint64>(self.stream_.end - self.next_, 0, SourceBytes);
        qint64 got = 0;
        bool unreadable = false;
        try {
            got = self.content_.read(self.next_, reinterpret_cast<char*>(self.buffer_.data()), wanted);
        } catch (const Error& failure) {
            std::snprintf(self.message_, sizeof self.message_, "%s", failure.message().toUtf8().constData());
            unreadable = true;
        }
        // Out of the handler before the jump, which would skip its end.
        if (unreadable)
            std::longjmp(self.jump_, 1);
        if (got == 0) {
            WARNMS(info, JWRN_JPEG_EOF);
            self.buffer_[0] = 0xFF;
            self.buffer_[1] = JPEG_EOI;
            got = 2;
        } else {
            self.renumberRestarts(got);
            self.next_ += got;
        }
        source.next_input_byte = self.buffer_.data();
        source.bytes_in_buffer = std::size_t(got);
        return TRUE;
    }

    static void skip(j_decompress_ptr info, long count)
    {
        Decompression& self = of(info);
        jpeg_source_mgr& source = self.source_;
        if (count <= 0)
            return;
        if (std::size_t(count) <= source.bytes_in_buffer) {
            source.next_input_byte += count;
            source.bytes_in_buffer -= std::size_t(count);
            return;
        }
        const auto beyond = qint64(std::size_t(count) - source.bytes_in_buffer);
        source.bytes_in_buffer = 0;
        self.prefixGiven_ = true;
        self.next_ = std::min(self.next_ + beyond, self.stream_.end);
    }

    // Makes each restart marker of the `length` bytes just read the one a
    // decoder that began with this stream expects there.
    void renumberRestarts(qint64 length)
    {
        if (stream_.restartShift == 0)
            return;
        const auto isRestart = [](JOCTET byte) { return byte >= JPEG_RST0 && byte < JPEG_RST0 + 8; };
        const auto renumbered
            = [this](JOCTET byte) { return JOCTET(JPEG_RST0 + ((byte - JPEG_RST0 - stream_.restartShift) & 7)); };
        JOCTET* const bytes = buffer_.data();
        if (afterFF_ && isRestart(bytes[0]))
            bytes[0] = renumbered(bytes[0]);
        for (qint64 i = 0; i + 1 < length; ++i) {
            if (bytes[i] == 0xFF && isRestart(bytes[i + 1]))
                bytes[i + 1] = renumbered(bytes[i + 1]);
        }
        afterFF_ = bytes[length - 1] == 0xFF;
    }

    Info info_;
    jpeg_error_mgr errors_{};
    jpeg_progress_mgr progress_{};
    jpeg_source_mgr source_{};
    const Content& content_;
    const JpegStream stream_;
    qint64 next_;
    bool prefixGiven_ = false;
    // Whether the last byte read was 0xFF, which a marker's code may follow.
    bool afterFF_ = false;
    std::vector<JOCTET> buffer_;
    std::jmp_buf jump_{};
    char message_[JMSG_LENGTH_MAX] = {};
    const JpegLimits limits_;
    const Reporting reporting_;
    bool cancelled_ = false;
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

// EXIF's TIFF structure, read in place: its directories' entries that hold
// one number.
class ExifTiff {
public:
    explicit ExifTiff(QByteArrayView tiff)
        : tiff_(tiff), bigEndian_(tiff.startsWith("MM")),
          valid_(tiff.size() >= 8 && (tiff.startsWith("II") || bigEndian_) && word(2, 2) == 42)
    {
    }

    qint64 firstDirectory() const { return valid_ ? word(4, 4) : -1; }
    qint64 nextDirectory(qint64 directory) const
    {
        const qint64 entries = word(directory, 2);
        return entries < 0 ? -1 : word(directory + 2 + entries * EntrySize, 4);
    }
    // The value of `tag` in `directory`, a short or a long, where its entry
    // holds one; -1 where it has none.
    qint64 value(qint64 directory, int tag) const
    {
        const qint64 entries = word(directory, 2);
        for (qint64 i = 0; i < entries; ++i) {
            const qint64 entry = directory + 2 + i * EntrySize;
            if (word(entry, 2) != tag)
                continue;
            const qint64 type = word(entry + 2, 2);
            if (word(entry + 4, 4) != 1 || (type != ShortType && type != LongType))
                return -1;
            return word(entry + 8, type == ShortType ? 2 : 4);
        }
        return -1;
    }
    QByteArrayView bytes(qint64 at, qint64 length) const
    {
        return at >= 0 && length > 0 && at + length <= tiff_.size() ? tiff_.sliced(at, length) : QByteArrayView();
    }

private:
    static constexpr int ShortType = 3, LongType = 4, EntrySize = 12;

    qint64 word(qint64 at, int length) const
    {
        return at >= 0 && at + length <= tiff_.size() ? qint64(wordOf(tiff_, at, length, bigEndian_)) : -1;
    }

    QByteArrayView tiff_;
    bool bigEndian_;
    bool valid_;
};

// The Orientation entry of the first directory: 1 to 8, or 1 where it has
// none that reads.
int tiffOrientation(QByteArrayView tiff)
{
    constexpr int OrientationTag = 0x0112;
    const ExifTiff exif(tiff);
    const qint64 value = exif.value(exif.firstDirectory(), OrientationTag);
    return value >= 1 && value <= 8 ? int(value) : 1;
}

// The JPEG of the thumbnail that the second directory describes; empty
// without one.
QByteArray tiffThumbnail(QByteArrayView tiff)
{
    constexpr int OffsetTag = 0x0201, LengthTag = 0x0202;
    const ExifTiff exif(tiff);
    const qint64 second = exif.nextDirectory(exif.firstDirectory());
    return second > 0 ? exif.bytes(exif.value(second, OffsetTag), exif.value(second, LengthTag)).toByteArray()
                      : QByteArray();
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
void cmykToRgb(QRgb* pixels, qsizetype count)
{
    auto* pixel = reinterpret_cast<uchar*>(pixels);
    for (qsizetype i = 0; i < count; ++i, pixel += 4) {
        const int k = pixel[3];
        const QRgb rgb = qRgb(k * pixel[0] / 255, k * pixel[1] / 255, k * pixel[2] / 255);
        std::memcpy(pixel, &rgb, sizeof rgb);
    }
}

void cmykToRgb(QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        cmykToRgb(reinterpret_cast<QRgb*>(image.scanLine(y)), image.width());
}

// What the decoder found at its opening, shared by its decodes.
struct JpegFile {
    std::shared_ptr<const Content> content;
    JpegCost cost;
    JpegLimits limits;
    // As stored, before its EXIF turn.
    QSize stored;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    int orientation = 1;
    QColorSpace colorSpace;
    // The thumbnail of its EXIF, as a JPEG; empty without one.
    QByteArray thumbnail;
};

// A part of the picture that one decompression decodes: rows of MCUs from
// `firstRow` on, from the stream that holds them.
struct Part {
    int firstRow;
    JpegStream stream;
};

qint64 dividedUp(qint64 value, qint64 divisor)
{
    return (value + divisor - 1) / divisor;
}

// Whether rows start at restart markers and there is enough to share
// between threads.
bool decodesInParts(const JpegFile& file, int threads)
{
    return threads > 1 && !file.cost.restarts.rows.empty() && file.cost.entropyBytes >= PartedBytes;
}

// The parts the picture is decoded in: one, the whole file, unless it
// decodes in parts.
std::vector<Part> partsOf(const JpegFile& file, int threads)
{
    const JpegCost& cost = file.cost;
    const JpegRestarts& restarts = cost.restarts;
    if (!decodesInParts(file, threads))
        return {{0, {{}, 0, cost.end, 0}}};
    const int height = file.stored.height();
    const int rows = int(dividedUp(height, restarts.mcuHeight));
    const int rowsAPart = std::max(1, rows / (threads * PartsPerThread));
    // The first restart at or after each share of the rows.
    std::vector<JpegRestarts::RowStart> starts{{0, restarts.dataStart, 0}};
    for (int share = rowsAPart; share < rows; share += rowsAPart) {
        const auto start = std::lower_bound(restarts.rows.begin(), restarts.rows.end(), share,
                                            [](const JpegRestarts::RowStart& s, int row) { return s.row < row; });
        if (start != restarts.rows.end() && start->row > starts.back().row && start->row < rows)
            starts.push_back(*start);
    }
    if (starts.size() < 2)
        return {{0, {{}, 0, cost.end, 0}}};
    const QByteArray header = file.content->read(0, restarts.dataStart);
    std::vector<Part> parts;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const bool last = i + 1 == starts.size();
        const int lastRow = last ? rows : starts[i + 1].row;
        const int partHeight = std::min(height, lastRow * restarts.mcuHeight) - starts[i].row * restarts.mcuHeight;
        // A part ends before the marker that begins the next.
        const qint64 end = last ? cost.end : starts[i + 1].offset - 2;
        parts.push_back(
            {starts[i].row,
             {jpegHeaderClaiming(header, restarts.heightField, partHeight), starts[i].offset, end, starts[i].firstMarker}});
    }
    return parts;
}

int decodingThreads()
{
    return std::clamp(QThread::idealThreadCount(), 1, PartThreads);
}

// Where a part's rows go as they come, each counted by its row in the
// picture: place() says where rows are to be put, came() that they came.
class RowTarget {
public:
    virtual ~RowTarget() = default;
    virtual void place(int first, int count, JSAMPROW* rows) = 0;
    virtual void came(int /*first*/, int /*count*/) { }
};

// Straight into the picture's rows.
class ImageRows : public RowTarget {
public:
    explicit ImageRows(QImage& image) : bits_(image.bits()), stride_(image.bytesPerLine()) { }
    void place(int first, int count, JSAMPROW* rows) override
    {
        for (int i = 0; i < count; ++i)
            rows[i] = bits_ + (first + i) * stride_;
    }

private:
    uchar* bits_;
    qsizetype stride_;
};

// Through a band of rows of its own to the shrinker, as RGB.
class ShrunkRows : public RowTarget {
public:
    ShrunkRows(Shrinker& shrinker, int width, bool cmyk)
        : shrinker_(shrinker), width_(width), cmyk_(cmyk), band_(std::size_t(width) * RowsAtOnce)
    {
    }
    void place(int /*first*/, int count, JSAMPROW* rows) override
    {
        for (int i = 0; i < count; ++i)
            rows[i] = reinterpret_cast<JSAMPROW>(band_.data() + qsizetype(i) * width_);
    }
    void came(int first, int count) override
    {
        if (cmyk_)
            cmykToRgb(band_.data(), qsizetype(count) * width_);
        shrinker_.addRows(first, count, band_.data(), width_);
    }

private:
    Shrinker& shrinker_;
    int width_;
    bool cmyk_;
    std::vector<QRgb> band_;
};

// How far the parts of a picture are between them, by the rows they gave.
struct PartsDone {
    bool byRows;
    int rows;
    std::atomic<int> given = 0;
};

// Rows counted from a part's first, as one decompression gives them.
class PartRows : public RowTarget {
public:
    PartRows(RowTarget& target, int firstRow, PartsDone& done) : target_(target), firstRow_(firstRow), done_(done) { }
    void place(int first, int count, JSAMPROW* rows) override { target_.place(firstRow_ + first, count, rows); }
    void came(int first, int count) override
    {
        target_.came(firstRow_ + first, count);
        const int given = done_.given += count;
        if (done_.byRows)
            advance(given, done_.rows);
    }

private:
    RowTarget& target_;
    int firstRow_;
    PartsDone& done_;
};

class JpegDecoder : public Decoder {
public:
    JpegDecoder(const Header& header, JpegFile file) : Decoder(header), file_(std::move(file)) { }

    // Reduced as jpegEighths says, then shrunk to `shown` as its rows come.
    QImage decode(QSize shown) const override
    {
        if (turns(file_.orientation))
            shown.transpose();
        const int eighths = jpegEighths(file_.stored, shown);
        const QSize scaled = scaledSize(eighths);
        const bool shrinks = !shown.isEmpty() && shown.width() <= scaled.width() && shown.height() <= scaled.height()
            && shown != scaled;
        QImage image = shrinks ? shrunk(eighths, scaled, shown) : whole(eighths, scaled);
        if (file_.colorSpace.isValid())
            image.setColorSpace(file_.colorSpace);
        return inSrgb(oriented(std::move(image), file_.orientation));
    }

    // The pixels held at once: the picture at the scale it is decoded at,
    // or what the shrinker holds (its result, and the sums of the rows of it
    // under way, which parts decoded at once spread over) with a band of
    // rows for each thread.
    std::shared_ptr<const RegionDecoder> regions() const override
    {
        return jpegRegions(file_.content, file_.cost, file_.orientation, file_.colorSpace);
    }

    qint64 decodingBytes(QSize shown) const override
    {
        if (turns(file_.orientation))
            shown.transpose();
        const QSize scaled = scaledSize(jpegEighths(file_.stored, shown));
        if (shown.isEmpty() || shown.width() > scaled.width() || shown.height() > scaled.height())
            return qint64(scaled.width()) * scaled.height() * 4;
        constexpr int ShrinkerBytesPerPixel = 4 + 16;
        return qint64(shown.width()) * shown.height() * ShrinkerBytesPerPixel
            + qint64(decodingThreads()) * scaled.width() * RowsAtOnce * 4;
    }

    // The thumbnail of its EXIF, turned as the picture is, where its decode
    // would keep the window waiting: entropy-coded data is decoded a bit at
    // a time, on one thread unless the picture decodes in parts. Null where
    // the thumbnail has not the picture's shape.
    QImage preview(QSize) const override
    {
        const int threads = decodesInParts(file_, decodingThreads()) ? decodingThreads() : 1;
        if (file_.thumbnail.isEmpty() || file_.cost.entropyBytes / threads < SlowBytes)
            return QImage();
        try {
            const std::unique_ptr<Decoder> thumbnail = openJpeg(file_.thumbnail);
            if (!withinPixelBudget(thumbnail->header().size))
                return QImage();
            const QImage image = oriented(thumbnail->decode(QSize()), file_.orientation);
            const QSize own = header().size;
            const double ratio = double(image.width()) * own.height() / (double(image.height()) * own.width());
            return ratio > 0.97 && ratio < 1.03 ? image : QImage();
        } catch (const Error&) {
            return QImage();
        }
    }

private:
    QSize scaledSize(int eighths) const
    {
        return QSize(int(dividedUp(qint64(file_.stored.width()) * eighths, 8)),
                     int(dividedUp(qint64(file_.stored.height()) * eighths, 8)));
    }

    QImage whole(int eighths, QSize scaled) const
    {
        QImage image(scaled, file_.space == JCS_GRAYSCALE ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        if (image.isNull())
            throw platform::outOfMemory();
        decodeParts(eighths, file_.space, scaled, [&] { return std::make_unique<ImageRows>(image); });
        if (file_.space == JCS_CMYK)
            cmykToRgb(image);
        return image;
    }

    // Grey comes as RGB for the shrinker.
    QImage shrunk(int eighths, QSize scaled, QSize shown) const
    {
        Shrinker shrinker(scaled, shown);
        const bool cmyk = file_.space == JCS_CMYK;
        decodeParts(eighths, cmyk ? JCS_CMYK : Rgb32Space, scaled,
                    [&] { return std::make_unique<ShrunkRows>(shrinker, scaled.width(), cmyk); });
        return shrinker.result(true);
    }

    // Each part decoded on one of a few threads, its rows given to a target
    // that `targetOfPart()` makes for it.
    template <class TargetOfPart>
    void decodeParts(int eighths, J_COLOR_SPACE space, QSize scaled, const TargetOfPart& targetOfPart) const
    {
        const int threads = decodingThreads();
        const std::vector<Part> parts = partsOf(file_, threads);
        const int partRowHeight = file_.cost.restarts.mcuHeight * eighths / 8;
        // Parts decoded at once tell how far they are by the rows they have
        // given between them.
        PartsDone done{parts.size() > 1, scaled.height()};
        inParallel(int(parts.size()), threads, [&](int i) {
            const Part& part = parts[std::size_t(i)];
            const auto target = targetOfPart();
            PartRows rows(*target, part.firstRow * partRowHeight, done);
            decodePart(part.stream, eighths, space, scaled, rows,
                       done.byRows ? Decompression::Reporting::None : Decompression::Reporting::Passes);
        });
    }

    void decodePart(const JpegStream& stream, int eighths, J_COLOR_SPACE space, QSize scaled, RowTarget& target,
                    Decompression::Reporting reporting) const
    {
        Decompression decompression(*file_.content, stream, file_.limits, reporting);
        jpeg_decompress_struct& info = decompression.info();
        decompression.run([&] { jpeg_read_header(&info, TRUE); });
        info.scale_num = eighths;
        info.scale_denom = 8;
        info.out_color_space = space;
        decompression.run([&] { jpeg_start_decompress(&info); });
        if (int(info.output_width) != scaled.width() || int(info.output_height) > scaled.height())
            throw Error(QStringLiteral("JPEG part not of its picture's size"));
        decompression.run([&] {
            JSAMPROW rows[RowsAtOnce];
            while (info.output_scanline < info.output_height) {
                const JDIMENSION first = info.output_scanline;
                const JDIMENSION count = std::min<JDIMENSION>(RowsAtOnce, info.output_height - first);
                target.place(int(first), int(count), rows);
                const JDIMENSION got = jpeg_read_scanlines(&info, rows, count);
                if (got == 0)
                    break;
                target.came(int(first), int(got));
            }
            if (info.output_scanline == info.output_height)
                jpeg_finish_decompress(&info);
        });
        // libjpeg pads data cut short, so every line comes; were one missing,
        // it would show whatever the memory held.
        if (info.output_scanline < info.output_height)
            throw Error(QStringLiteral("JPEG lines missing"));
    }

    JpegFile file_;
};

bool startsAsJpeg(const Content& content)
{
    return content.head().startsWith("\xFF\xD8");
}

std::unique_ptr<Decoder> openWithDefaultLimits(const std::shared_ptr<const Content>& content)
{
    return openJpeg(content);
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

std::unique_ptr<Decoder> openJpeg(std::shared_ptr<const Content> content, const JpegLimits& limits)
{
    JpegFile file;
    file.cost = jpegCost(*content);
    const JpegCost& cost = file.cost;
    if (cost.scans > limits.scans || cost.coefficientBytes > pictureByteLimit
        || (cost.coefficientBytes > 0 && cost.coefficientsDecoded > limits.coefficientsDecoded))
        throw Error(QStringLiteral("JPEG too costly to decode"));
    file.content = Content::upTo(std::move(content), cost.end);
    file.limits = limits;
    Decompression decompression(*file.content, {{}, 0, cost.end, 0}, limits, Decompression::Reporting::None);
    jpeg_decompress_struct& info = decompression.info();
    decompression.run([&] { jpeg_read_header(&info, TRUE); });
    file.space = outputSpace(info.jpeg_color_space);
    if (file.space == JCS_UNKNOWN)
        throw Error(QStringLiteral("JPEG of %1 components").arg(info.num_components));
    file.stored = QSize(int(info.image_width), int(info.image_height));
    // A picture cut short shows as far as it goes, as the image readers show
    // it; but a header beyond the pixel budget whose data could not fill
    // its blocks is refused before their cost is paid. It has at least the
    // blocks of one component at its full size, whatever the walk found.
    const qint64 leastBlocks = dividedUp(file.stored.width(), 8) * dividedUp(file.stored.height(), 8);
    if (!withinPixelBudget(file.stored) && cost.entropyBytes * 8 < std::max(cost.blocks, leastBlocks))
        throw Error(QStringLiteral("JPEG data too short for its size"));
    const JpegMetadata metadata = jpegMetadata(*file.content);
    file.orientation = tiffOrientation(metadata.exif);
    file.thumbnail = tiffThumbnail(metadata.exif);
    if (!metadata.iccProfile.isEmpty())
        file.colorSpace = QColorSpace::fromIccProfile(metadata.iccProfile);
    Header header;
    header.size = file.stored;
    if (turns(file.orientation))
        header.size.transpose();
    header.bytesPerPixel = info.num_components == 1 ? 1 : 4;
    return std::make_unique<JpegDecoder>(header, std::move(file));
}

std::unique_ptr<Decoder> openJpeg(const QByteArray& bytes, const JpegLimits& limits)
{
    return openJpeg(Content::inMemory(bytes, QString()), limits);
}

QImage decodeJpeg(const QByteArray& bytes, QSize shown)
{
    const std::unique_ptr<Decoder> decoder = openJpeg(bytes);
    if (decoder->decodingBytes(shown) > pictureByteLimit)
        throw Error(QStringLiteral("picture too large"));
    return decoder->decode(shown);
}

QByteArray jpegHeaderClaiming(const QByteArray& header, qint64 heightField, int height)
{
    QByteArray claimed = header;
    claimed[heightField] = char(height >> 8);
    claimed[heightField + 1] = char(height & 0xFF);
    return claimed;
}

QImage decodeJpegPart(const Content& content, const JpegStream& stream, QRect part)
{
    // Rows skipped between looks at whether the part is still wanted.
    constexpr JDIMENSION SkippedAtOnce = 256;
    // A part costs what its rows cost: the picture's cost was bounded when
    // its file was opened.
    Decompression decompression(content, stream, {}, Decompression::Reporting::None);
    jpeg_decompress_struct& info = decompression.info();
    decompression.run([&] { jpeg_read_header(&info, TRUE); });
    info.out_color_space = outputSpace(info.jpeg_color_space);
    if (info.out_color_space == JCS_UNKNOWN)
        throw Error(QStringLiteral("JPEG of %1 components").arg(info.num_components));
    decompression.run([&] { jpeg_start_decompress(&info); });
    const QRect picture(0, 0, int(info.output_width), int(info.output_height));
    part &= picture;
    if (part.isEmpty())
        return {};
    // libjpeg upsamples the columns at the edges of what it crops to without
    // those beside them: a unit of blocks more each way keeps them out.
    const int unit = 8 * info.max_h_samp_factor;
    const QRect cropped = part.adjusted(-unit, 0, unit, 0) & picture;
    auto left = JDIMENSION(cropped.left()), width = JDIMENSION(cropped.width());
    decompression.run([&] { jpeg_crop_scanline(&info, &left, &width); });
    const auto top = JDIMENSION(part.top()), bottom = JDIMENSION(part.bottom() + 1);
    while (info.output_scanline < top) {
        throwIfCancelled();
        const JDIMENSION rows = std::min(SkippedAtOnce, top - info.output_scanline);
        decompression.run([&] { jpeg_skip_scanlines(&info, rows); });
    }
    QImage image(int(width), part.height(),
                 info.output_components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (image.isNull())
        throw platform::outOfMemory();
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    decompression.run([&] {
        JSAMPROW rows[RowsAtOnce];
        while (info.output_scanline < bottom) {
            const JDIMENSION first = info.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(RowsAtOnce, bottom - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = bits + (first - top + i) * stride;
            jpeg_read_scanlines(&info, rows, count);
        }
    });
    if (info.out_color_space == JCS_CMYK)
        cmykToRgb(image);
    return image.copy(part.left() - int(left), 0, part.width(), part.height());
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
