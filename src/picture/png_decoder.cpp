// SPDX-License-Identifier: MIT
#include "picture/png_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/shrink.h"

#include <QColorSpace>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <isa-l/igzip_lib.h>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>
#include <zlib.h>

namespace picture {

using platform::Error;

namespace {

constexpr char Signature[] = "\x89PNG\r\n\x1a\n";
constexpr qsizetype SignatureSize = 8;
// An ICC profile is a few kilobytes, rarely a megabyte.
constexpr qsizetype ProfileLimit = 16 << 20;
// Rows handed to the shrinker at a time.
constexpr int Band = 16;
// Rows inflated or handed on at a time come to no more than about this many
// bytes, and never to more rows than the picture has: a picture of few rows,
// however wide, holds a few of them at once beside its own pixels.
constexpr qsizetype RowBlockBytes = 2 << 20;
// Nor to fewer bytes than this: handing on a block of narrow rows would cost
// more than the rows.
constexpr qsizetype LeastBlockBytes = 64 << 10;

// `rows` rows of `rowBytes`, or as many as the bounds above allow.
int rowsInBlock(qsizetype rowBytes, int rows, int height)
{
    const qsizetype bounded = std::clamp<qsizetype>(rows, LeastBlockBytes / rowBytes, RowBlockBytes / rowBytes);
    return int(std::clamp<qsizetype>(bounded, 1, height));
}

constexpr quint32 chunkType(const char (&name)[5])
{
    return quint32(uchar(name[0])) << 24 | quint32(uchar(name[1])) << 16 | quint32(uchar(name[2])) << 8
        | quint32(uchar(name[3]));
}

quint32 bigEndian32(const uchar* at)
{
    return qFromBigEndian<quint32>(at);
}

quint16 bigEndian16(const uchar* at)
{
    return qFromBigEndian<quint16>(at);
}

enum ColourType { Grey = 0, Truecolour = 2, Indexed = 3, GreyAlpha = 4, TruecolourAlpha = 6 };
enum Dispose { DisposeNone = 0, DisposeBackground = 1, DisposePrevious = 2 };
enum Blend { BlendSource = 0, BlendOver = 1 };

// Bytes of the file that belong to one zlib stream: the data of IDAT chunks,
// or of fdAT chunks after their sequence numbers.
struct Span {
    qsizetype offset;
    qsizetype length;
};

struct FrameControl {
    QRect region;
    // Milliseconds.
    int delay;
    int dispose;
    int blend;
    std::vector<Span> data;
};

// What the chunks say, with where the image data lies.
struct Png {
    QSize size;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
    // Entries as unpremultiplied ARGB, their alpha from tRNS.
    std::vector<QRgb> palette;
    // The one grey or truecolour sample value that tRNS makes transparent.
    std::optional<std::array<quint16, 3>> transparentKey;
    QColorSpace colourSpace;
    std::vector<Span> image;
    // An animation's frames, as many as its control chunk says; empty for a
    // still picture.
    std::vector<FrameControl> frames;
    // Whether the image data is the first frame, not a picture hidden from
    // the animation.
    bool imageIsFirstFrame = false;
    // Passes of the animation; 0 for ever.
    quint32 plays = 0;

    int channels() const
    {
        switch (colourType) {
        case Truecolour: return 3;
        case GreyAlpha: return 2;
        case TruecolourAlpha: return 4;
        default: return 1;
        }
    }
    bool opaque() const
    {
        return (colourType == Grey || colourType == Truecolour || colourType == Indexed) && !transparentKey
            && std::all_of(palette.begin(), palette.end(), [](QRgb entry) { return qAlpha(entry) == 255; });
    }
    bool deep() const { return bitDepth == 16; }
};

bool validDepth(int colourType, int depth)
{
    switch (colourType) {
    case Grey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case Indexed: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case Truecolour:
    case GreyAlpha:
    case TruecolourAlpha: return depth == 8 || depth == 16;
    default: return false;
    }
}

// A whole zlib stream held in memory, inflated; empty past `limit` bytes.
std::optional<QByteArray> inflated(const uchar* data, qsizetype length, qsizetype limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw std::bad_alloc();
    QByteArray out;
    stream.next_in = const_cast<uchar*>(data);
    stream.avail_in = uInt(length);
    int status = Z_OK;
    while (status == Z_OK) {
        if (out.size() >= limit) {
            status = Z_MEM_ERROR;
            break;
        }
        const qsizetype done = out.size();
        out.resize(std::min(limit, done + 65536));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + done);
        stream.avail_out = uInt(out.size() - done);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(out.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

QColorSpace iccSpace(const uchar* data, qsizetype length)
{
    const auto* nameEnd = static_cast<const uchar*>(std::memchr(data, 0, std::min<qsizetype>(length, 80)));
    if (!nameEnd || nameEnd + 2 > data + length || nameEnd[1] != 0)
        return QColorSpace();
    const std::optional<QByteArray> profile = inflated(nameEnd + 2, data + length - nameEnd - 2, ProfileLimit);
    return profile ? QColorSpace::fromIccProfile(*profile) : QColorSpace();
}

// As Qt's PNG reader takes them: a profile first, then sRGB, then a gamma
// with the primaries of cHRM or else of sRGB.
QColorSpace colourSpaceOf(const QColorSpace& icc, bool srgb, std::optional<double> gamma,
                          const std::optional<std::array<QPointF, 4>>& chromaticities)
{
    if (icc.isValid())
        return icc;
    if (srgb)
        return QColorSpace(QColorSpace::SRgb);
    if (!gamma || *gamma <= 0)
        return QColorSpace();
    if (chromaticities) {
        const std::array<QPointF, 4>& c = *chromaticities;
        QColorSpace space(c[0], c[1], c[2], c[3], QColorSpace::TransferFunction::Gamma, float(1 / *gamma));
        if (space.isValid())
            return space;
    }
    return QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma, float(1 / *gamma));
}

FrameControl frameControl(const uchar* data, QSize canvas)
{
    const quint32 width = bigEndian32(data + 4), height = bigEndian32(data + 8);
    const quint32 x = bigEndian32(data + 12), y = bigEndian32(data + 16);
    if (width == 0 || height == 0 || x > quint32(canvas.width()) || y > quint32(canvas.height())
        || width > quint32(canvas.width()) - x || height > quint32(canvas.height()) - y)
        throw Error(QStringLiteral("PNG frame outside its canvas"));
    const int delayNumerator = bigEndian16(data + 20);
    const int delayDenominator = bigEndian16(data + 22) == 0 ? 100 : bigEndian16(data + 22);
    if (data[24] > DisposePrevious || data[25] > BlendOver)
        throw Error(QStringLiteral("PNG frame with unknown dispose or blend"));
    return {QRect(int(x), int(y), int(width), int(height)),
            int(std::lround(delayNumerator * 1000.0 / delayDenominator)),
            data[24],
            data[25],
            {}};
}

// Walks the chunks, checking each one's place, length and (outside the image
// data, whose stream is checked as it inflates) CRC.
Png parse(const QByteArray& bytes)
{
    const auto* file = reinterpret_cast<const uchar*>(bytes.constData());
    if (bytes.size() < SignatureSize || std::memcmp(file, Signature, SignatureSize) != 0)
        throw Error(QStringLiteral("not a PNG"));
    Png png;
    QColorSpace icc;
    bool srgb = false;
    std::optional<double> gamma;
    std::optional<std::array<QPointF, 4>> chromaticities;
    std::optional<quint32> frameCount;
    std::vector<FrameControl> controls;
    bool seenImage = false, imageEnded = false, ended = false, takingFrame = false;
    quint32 previous = 0;
    for (qsizetype at = SignatureSize; !ended;) {
        if (bytes.size() - at < 12)
            break;
        const quint32 length = bigEndian32(file + at);
        const quint32 type = bigEndian32(file + at + 4);
        if (length > 0x7fffffffu || qsizetype(length) > bytes.size() - at - 12)
            break;
        const uchar* data = file + at + 8;
        const bool imageData = type == chunkType("IDAT") || type == chunkType("fdAT");
        if (!imageData && bigEndian32(data + length) != quint32(crc32_z(0, file + at + 4, length + 4)))
            throw Error(QStringLiteral("PNG chunk with a bad CRC"));
        if (at == SignatureSize && (type != chunkType("IHDR") || length != 13))
            throw Error(QStringLiteral("PNG without its header"));
        if (seenImage && type != chunkType("IDAT") && previous == chunkType("IDAT"))
            imageEnded = true;
        switch (type) {
        case chunkType("IHDR"):
            if (at != SignatureSize)
                throw Error(QStringLiteral("PNG with a second header"));
            png.size = QSize(int(std::min<quint32>(bigEndian32(data), 0x7fffffff)),
                             int(std::min<quint32>(bigEndian32(data + 4), 0x7fffffff)));
            png.bitDepth = data[8];
            png.colourType = data[9];
            png.interlaced = data[12] == 1;
            if (png.size.isEmpty() || !validDepth(png.colourType, png.bitDepth) || data[10] != 0 || data[11] != 0
                || data[12] > 1)
                throw Error(QStringLiteral("PNG header not valid"));
            break;
        case chunkType("PLTE"):
            if (length % 3 != 0 || length / 3 > 256 || length == 0)
                throw Error(QStringLiteral("PNG palette not valid"));
            png.palette.resize(length / 3);
            for (std::size_t i = 0; i < length / 3; ++i)
                png.palette[i] = qRgb(data[3 * i], data[3 * i + 1], data[3 * i + 2]);
            break;
        case chunkType("tRNS"):
            if (png.colourType == Indexed) {
                for (quint32 i = 0; i < length && i < png.palette.size(); ++i)
                    png.palette[i] = (png.palette[i] & 0xffffff) | quint32(data[i]) << 24;
            } else if (png.colourType == Grey && length >= 2) {
                png.transparentKey = std::array<quint16, 3>{bigEndian16(data), 0, 0};
            } else if (png.colourType == Truecolour && length >= 6) {
                png.transparentKey
                    = std::array<quint16, 3>{bigEndian16(data), bigEndian16(data + 2), bigEndian16(data + 4)};
            }
            break;
        case chunkType("iCCP"): icc = iccSpace(data, length); break;
        case chunkType("sRGB"): srgb = length == 1 && data[0] <= 3; break;
        case chunkType("gAMA"):
            if (length == 4)
                gamma = bigEndian32(data) / 100000.0;
            break;
        case chunkType("cHRM"):
            if (length == 32) {
                std::array<QPointF, 4> points;
                for (std::size_t i = 0; i < 4; ++i)
                    points[i] = QPointF(bigEndian32(data + 8 * i) / 100000.0, bigEndian32(data + 8 * i + 4) / 100000.0);
                chromaticities = points;
            }
            break;
        case chunkType("acTL"):
            // Only before the image data does it make an animation.
            if (!seenImage && length == 8 && bigEndian32(data) > 0)
                frameCount = bigEndian32(data);
            png.plays = length == 8 ? bigEndian32(data + 4) : 0;
            break;
        case chunkType("fcTL"):
            // Frames past the declared count, and their data, are left out.
            takingFrame = frameCount && length == 26 && controls.size() < *frameCount;
            if (takingFrame) {
                if (!seenImage)
                    png.imageIsFirstFrame = true;
                controls.push_back(frameControl(data, png.size));
            }
            break;
        case chunkType("IDAT"):
            if (imageEnded)
                throw Error(QStringLiteral("PNG image data split"));
            if (png.colourType == Indexed && png.palette.empty())
                throw Error(QStringLiteral("PNG without its palette"));
            seenImage = true;
            png.image.push_back({at + 8, length});
            if (png.imageIsFirstFrame && controls.size() == 1)
                controls.back().data.push_back({at + 8, length});
            break;
        case chunkType("fdAT"):
            if (length >= 4 && seenImage && takingFrame && !(png.imageIsFirstFrame && controls.size() == 1))
                controls.back().data.push_back({at + 12, length - 4});
            break;
        case chunkType("IEND"): ended = true; break;
        default: break;
        }
        previous = type;
        at += 12 + qsizetype(length);
    }
    if (png.image.empty())
        throw Error(QStringLiteral("PNG without image data"));
    png.colourSpace = colourSpaceOf(icc, srgb, gamma, chromaticities);
    if (frameCount) {
        const bool whole = !controls.empty() && controls.size() == *frameCount
            && std::all_of(controls.begin(), controls.end(), [](const FrameControl& c) { return !c.data.empty(); });
        if (!whole)
            throw Error(QStringLiteral("PNG animation with frames missing"));
        if (png.imageIsFirstFrame && controls.front().region != QRect(QPoint(0, 0), png.size))
            throw Error(QStringLiteral("PNG first frame not its whole canvas"));
        png.frames = std::move(controls);
    }
    return png;
}

// Inflates one image's zlib stream from the spans that hold it, through
// ISA-L's inflater, half again as fast as zlib's: inflating is most of a
// PNG's decoding. The stream's checksum goes unchecked: a damaged stream
// fails as it inflates, and what would only fail the checksum shows as it
// decodes.
class Inflater {
public:
    Inflater(const QByteArray& bytes, const std::vector<Span>& spans)
        : bytes_(bytes), spans_(spans), state_(std::make_unique<inflate_state>())
    {
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_DEFLATE;
        std::array<uchar, 2> head{};
        take(head.data(), head.size());
        const bool deflate
            = (head[0] & 0x0f) == 8 && head[0] >> 4 <= 7 && (head[0] << 8 | head[1]) % 31 == 0 && !(head[1] & 0x20);
        if (!deflate)
            throw Error(QStringLiteral("PNG image data not deflated"));
    }

    // The next `length` bytes of the stream; throws Error when it has fewer.
    void fill(uchar* out, std::size_t length)
    {
        inflate_state& state = *state_;
        state.next_out = out;
        state.avail_out = uint32_t(length);
        // The inflater keeps bits of its input back, so it may go on giving
        // output with none left: the next span comes only when it stalls.
        while (state.avail_out > 0) {
            const uint32_t room = state.avail_out;
            if (isal_inflate(&state) != ISAL_DECOMP_OK)
                throw Error(QStringLiteral("PNG image data damaged"));
            if (state.avail_out < room)
                continue;
            if (state.block_state == ISAL_BLOCK_FINISH)
                throw Error(QStringLiteral("PNG image data cut short"));
            if (state.avail_in > 0)
                throw Error(QStringLiteral("PNG image data damaged"));
            nextSpan();
        }
    }

private:
    void nextSpan()
    {
        if (span_ == spans_.size())
            throw Error(QStringLiteral("PNG image data cut short"));
        const Span span = spans_[span_++];
        state_->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes_.constData() + span.offset));
        state_->avail_in = uint32_t(span.length);
    }

    // Bytes before the deflated data, which the inflater is not given.
    void take(uchar* out, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i) {
            while (state_->avail_in == 0)
                nextSpan();
            out[i] = *state_->next_in++;
            --state_->avail_in;
        }
    }

    const QByteArray& bytes_;
    const std::vector<Span>& spans_;
    std::size_t span_ = 0;
    // Tens of kilobytes, with its window.
    std::unique_ptr<inflate_state> state_;
};

// Undoes the rows' filters, each row from its raw bytes and the row before.
class Unfilter {
public:
    // Rows of `rowBytes` bytes behind their filter byte; each filter reaches
    // back `pixelBytes`.
    Unfilter(qsizetype rowBytes, int pixelBytes)
        : pixelBytes_(pixelBytes), previous_(std::size_t(pixelBytes + rowBytes), 0), current_(previous_.size(), 0)
    {
    }

    // The next row from its raw bytes, its filter first.
    const uchar* operator()(const uchar* raw)
    {
        std::swap(previous_, current_);
        std::memcpy(row(), raw + 1, std::size_t(length()));
        return unfiltered(raw[0]);
    }

    // The next row inflated in place, with no raw row beside it.
    const uchar* operator()(Inflater& inflater)
    {
        std::swap(previous_, current_);
        uchar filter = 0;
        inflater.fill(&filter, 1);
        inflater.fill(row(), std::size_t(length()));
        return unfiltered(filter);
    }

private:
    uchar* row() { return current_.data() + pixelBytes_; }
    qsizetype length() const { return qsizetype(current_.size()) - pixelBytes_; }

    const uchar* unfiltered(uchar filter)
    {
        unfilter(filter, row(), previous_.data() + pixelBytes_, length());
        return row();
    }

    // Each byte from its raw value and those left, above and above-left.
    void unfilter(uchar filter, uchar* row, const uchar* above, qsizetype length) const
    {
        const int left = pixelBytes_;
        switch (filter) {
        case 0: break;
        case 1:
            for (qsizetype i = 0; i < length; ++i)
                row[i] = uchar(row[i] + row[i - left]);
            break;
        case 2:
            for (qsizetype i = 0; i < length; ++i)
                row[i] = uchar(row[i] + above[i]);
            break;
        case 3:
            for (qsizetype i = 0; i < length; ++i)
                row[i] = uchar(row[i] + ((row[i - left] + above[i]) >> 1));
            break;
        case 4:
            for (qsizetype i = 0; i < length; ++i) {
                const int a = row[i - left], b = above[i], c = above[i - left];
                const int p = b - c, q = a - c;
                const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
                row[i] = uchar(row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
            }
            break;
        default: throw Error(QStringLiteral("PNG row with an unknown filter"));
        }
    }

    int pixelBytes_;
    // The row before and the row under way, each behind the room that the
    // left-reaching filters read as zero.
    std::vector<uchar> previous_;
    std::vector<uchar> current_;
};

// Inflates rows on a thread of its own, a few blocks ahead of the thread that
// takes them: inflating is most of a PNG's decoding, and what is done with
// the rows then costs nothing beside it.
class InflatingThread {
public:
    InflatingThread(Inflater& inflater, qsizetype stride, int height, int blockRows)
        : inflater_(inflater), stride_(stride), height_(height), blockRows_(blockRows),
          blocks_(Slots, std::vector<uchar>(std::size_t(stride) * blockRows)), thread_([this] { run(); })
    {
    }
    ~InflatingThread()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    InflatingThread(const InflatingThread&) = delete;
    InflatingThread& operator=(const InflatingThread&) = delete;

    // The next block of raw rows, the one before it given back; throws what
    // inflating threw.
    const uchar* next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (taken_)
            ++consumed_;
        taken_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return produced_ > consumed_ || failure_; });
        if (produced_ == consumed_)
            std::rethrow_exception(failure_);
        return blocks_[consumed_ % Slots].data();
    }

    // Rows a block holds; and blocks inflated ahead.
    static constexpr int BlockRows = 32;
    static constexpr int Slots = 4;

private:
    void run()
    {
        try {
            for (int first = 0; first < height_; first += blockRows_) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return produced_ - consumed_ < Slots || stopped_; });
                if (stopped_)
                    return;
                uchar* block = blocks_[produced_ % Slots].data();
                lock.unlock();
                inflater_.fill(block, std::size_t(stride_) * std::min(blockRows_, height_ - first));
                lock.lock();
                ++produced_;
                changed_.notify_all();
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
            changed_.notify_all();
        }
    }

    Inflater& inflater_;
    qsizetype stride_;
    int height_;
    int blockRows_;
    std::vector<std::vector<uchar>> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t produced_ = 0;
    std::size_t consumed_ = 0;
    bool taken_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// Below this many bytes of rows a thread costs more than it saves.
constexpr qsizetype ThreadedRowBytes = 4 << 20;

// Gives `take` each of `height` rows of `rowBytes` unfiltered, with its
// number, in order. The thread's blocks are worth it only where they are a
// small part of the picture.
template <class Take>
void readRows(Inflater& inflater, qsizetype rowBytes, int pixelBytes, int height, const Take& take)
{
    Unfilter unfilter(rowBytes, pixelBytes);
    const qsizetype stride = rowBytes + 1;
    const int blockRows = rowsInBlock(stride, InflatingThread::BlockRows, height);
    if (stride * height < ThreadedRowBytes || 2 * InflatingThread::Slots * blockRows > height) {
        for (int y = 0; y < height; ++y)
            take(unfilter(inflater), y);
        return;
    }
    InflatingThread inflating(inflater, stride, height, blockRows);
    for (int first = 0; first < height; first += blockRows) {
        const uchar* block = inflating.next();
        for (int y = first; y < std::min(height, first + blockRows); ++y)
            take(unfilter(block + (y - first) * stride), y);
    }
}

// Turns unfiltered rows of the file's samples into premultiplied pixels.
class Pixels {
public:
    explicit Pixels(const Png& png) : png_(png), palette_(png.palette.size())
    {
        std::transform(png.palette.begin(), png.palette.end(), palette_.begin(),
                       [](QRgb entry) { return qPremultiply(entry); });
    }

    qsizetype rowBytes(int width) const { return (qsizetype(width) * png_.channels() * png_.bitDepth + 7) / 8; }
    int pixelBytes() const { return std::max(1, png_.channels() * png_.bitDepth / 8); }

    void toRgb(const uchar* row, int width, QRgb* out) const
    {
        const Png& p = png_;
        if (p.bitDepth == 16) {
            for (int x = 0; x < width; ++x) {
                const QRgba64 deep = deepPixel(row, x);
                out[x] = deep.toArgb32();
            }
            return;
        }
        switch (p.colourType) {
        case Grey:
            for (int x = 0; x < width; ++x) {
                const int sample = smallSample(row, x);
                const int grey = sample * 255 / ((1 << p.bitDepth) - 1);
                out[x] = p.transparentKey && sample == (*p.transparentKey)[0] ? 0 : qRgb(grey, grey, grey);
            }
            break;
        case Indexed:
            for (int x = 0; x < width; ++x) {
                const std::size_t index = smallSample(row, x);
                out[x] = index < palette_.size() ? palette_[index] : qRgb(0, 0, 0);
            }
            break;
        case Truecolour:
            for (int x = 0; x < width; ++x, row += 3) {
                const bool clear = p.transparentKey && row[0] == (*p.transparentKey)[0]
                    && row[1] == (*p.transparentKey)[1] && row[2] == (*p.transparentKey)[2];
                out[x] = clear ? 0 : qRgb(row[0], row[1], row[2]);
            }
            break;
        case GreyAlpha:
            for (int x = 0; x < width; ++x, row += 2)
                out[x] = qPremultiply(qRgba(row[0], row[0], row[0], row[1]));
            break;
        case TruecolourAlpha:
            for (int x = 0; x < width; ++x, row += 4)
                out[x] = qPremultiply(qRgba(row[0], row[1], row[2], row[3]));
            break;
        default: break;
        }
    }

    // For 16-bit samples only.
    void toRgba64(const uchar* row, int width, QRgba64* out) const
    {
        for (int x = 0; x < width; ++x)
            out[x] = deepPixel(row, x);
    }

private:
    int smallSample(const uchar* row, int x) const
    {
        const int depth = png_.bitDepth;
        if (depth == 8)
            return row[x];
        const int bit = x * depth;
        return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
    }

    QRgba64 deepPixel(const uchar* row, int x) const
    {
        const Png& p = png_;
        const uchar* at = row + qsizetype(x) * p.channels() * 2;
        switch (p.colourType) {
        case Grey: {
            const quint16 grey = bigEndian16(at);
            const bool clear = p.transparentKey && grey == (*p.transparentKey)[0];
            return clear ? QRgba64::fromRgba64(0) : QRgba64::fromRgba64(grey, grey, grey, 0xffff);
        }
        case Truecolour: {
            const quint16 r = bigEndian16(at), g = bigEndian16(at + 2), b = bigEndian16(at + 4);
            const bool clear = p.transparentKey && r == (*p.transparentKey)[0] && g == (*p.transparentKey)[1]
                && b == (*p.transparentKey)[2];
            return clear ? QRgba64::fromRgba64(0) : QRgba64::fromRgba64(r, g, b, 0xffff);
        }
        case GreyAlpha: {
            const quint16 grey = bigEndian16(at);
            return QRgba64::fromRgba64(grey, grey, grey, bigEndian16(at + 2)).premultiplied();
        }
        default:
            return QRgba64::fromRgba64(bigEndian16(at), bigEndian16(at + 2), bigEndian16(at + 4), bigEndian16(at + 6))
                .premultiplied();
        }
    }

    const Png& png_;
    std::vector<QRgb> palette_;
};

struct Pass {
    int x, y, dx, dy;
};

// Adam7's seven passes; an image not interlaced has the one.
constexpr std::array<Pass, 7> Adam7
    = {{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
constexpr Pass WholePass = {0, 0, 1, 1};

QImage newImage(QSize size, QImage::Format format)
{
    QImage image(size, format);
    if (image.isNull())
        throw std::bad_alloc();
    return image;
}

// The image data of `spans` as a `size`-sized picture, at 16 bits a channel
// where the file has them and `deep` asks for it.
QImage decodeWhole(const QByteArray& bytes, const Png& png, const std::vector<Span>& spans, QSize size, bool deep)
{
    const bool opaque = png.opaque();
    deep = deep && png.deep();
    const QImage::Format format = deep ? (opaque ? QImage::Format_RGBX64 : QImage::Format_RGBA64_Premultiplied)
                                       : (opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    QImage image = newImage(size, format);
    const Pixels pixels(png);
    Inflater inflater(bytes, spans);
    std::vector<QRgb> line(png.interlaced && !deep ? size.width() : 0);
    std::vector<QRgba64> deepLine(png.interlaced && deep ? size.width() : 0);
    for (const Pass& pass : png.interlaced ? std::span<const Pass>(Adam7) : std::span<const Pass>(&WholePass, 1)) {
        const int width = (size.width() - pass.x + pass.dx - 1) / pass.dx;
        const int height = (size.height() - pass.y + pass.dy - 1) / pass.dy;
        if (width <= 0 || height <= 0)
            continue;
        readRows(inflater, pixels.rowBytes(width), pixels.pixelBytes(), height, [&](const uchar* raw, int row) {
            const int y = pass.y + row * pass.dy;
            if (!png.interlaced) {
                if (deep)
                    pixels.toRgba64(raw, width, reinterpret_cast<QRgba64*>(image.scanLine(y)));
                else
                    pixels.toRgb(raw, width, reinterpret_cast<QRgb*>(image.scanLine(y)));
            } else if (deep) {
                pixels.toRgba64(raw, width, deepLine.data());
                auto* out = reinterpret_cast<QRgba64*>(image.scanLine(y));
                for (int i = 0; i < width; ++i)
                    out[pass.x + i * pass.dx] = deepLine[i];
            } else {
                pixels.toRgb(raw, width, line.data());
                auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int i = 0; i < width; ++i)
                    out[pass.x + i * pass.dx] = line[i];
            }
        });
    }
    return image;
}

// The image data shrunk to `shown` as its rows are inflated, so that the
// whole picture is never held.
QImage decodeShrunk(const QByteArray& bytes, const Png& png, QSize shown)
{
    const int width = png.size.width();
    const int height = png.size.height();
    const Pixels pixels(png);
    Inflater inflater(bytes, png.image);
    Shrinker shrinker(png.size, shown);
    const bool deep = png.deep();
    const int bandRows = rowsInBlock(qsizetype(width) * qsizetype(deep ? sizeof(QRgba64) : sizeof(QRgb)), Band, height);
    std::vector<QRgb> band(deep ? 0 : std::size_t(width) * bandRows);
    std::vector<QRgba64> deepBand(deep ? std::size_t(width) * bandRows : 0);
    readRows(inflater, pixels.rowBytes(width), pixels.pixelBytes(), height, [&](const uchar* raw, int y) {
        const int row = y % bandRows;
        if (deep)
            pixels.toRgba64(raw, width, deepBand.data() + qsizetype(row) * width);
        else
            pixels.toRgb(raw, width, band.data() + qsizetype(row) * width);
        if (row == bandRows - 1 || y == height - 1) {
            if (deep)
                shrinker.addRows(y - row, row + 1, deepBand.data(), width);
            else
                shrinker.addRows(y - row, row + 1, band.data(), width);
        }
    });
    // Given back before the result is made: for a picture of few rows they
    // are as large as it.
    band = {};
    deepBand = {};
    return shrinker.result(png.opaque());
}

QImage inColourSpace(QImage image, const QColorSpace& space)
{
    if (space.isValid())
        image.setColorSpace(space);
    return inSrgb(std::move(image));
}

// An animation's frames in turn, each put on the canvas as its control says.
class PngFrames : public FrameDecoder {
public:
    PngFrames(QByteArray bytes, std::shared_ptr<const Png> png) : bytes_(std::move(bytes)), png_(std::move(png))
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
        const QImage frame = decodeWhole(bytes_, *png_, control.data, control.region.size(), false);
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

    QByteArray bytes_;
    std::shared_ptr<const Png> png_;
    QImage canvas_;
    QImage saved_;
    QRect lastRegion_;
    int lastDispose_ = DisposeNone;
    std::size_t next_ = 0;
};

class PngDecoder : public Decoder {
public:
    PngDecoder(const Header& header, QByteArray bytes, std::shared_ptr<const Png> png)
        : Decoder(header), bytes_(std::move(bytes)), png_(std::move(png))
    {
    }

    // An animation whose image data is hidden from it shows its first frame;
    // an interlaced picture comes whole, as its passes cover it.
    QImage decode(QSize shown) const override
    {
        const Png& png = *png_;
        if (!png.frames.empty() && !png.imageIsFirstFrame)
            return frames()->next()->image;
        const bool shrinks = !shown.isEmpty() && !png.interlaced && shown.width() <= png.size.width()
            && shown.height() <= png.size.height() && shown != png.size;
        const QImage image
            = shrinks ? decodeShrunk(bytes_, png, shown) : decodeWhole(bytes_, png, png.image, png.size, true);
        return inColourSpace(image, png.colourSpace);
    }

    std::unique_ptr<FrameDecoder> frames() const override { return std::make_unique<PngFrames>(bytes_, png_); }

private:
    QByteArray bytes_;
    std::shared_ptr<const Png> png_;
};

bool recognises(const Content& content)
{
    const QByteArray& bytes = content.head();
    return bytes.startsWith(QByteArray::fromRawData(Signature, SignatureSize));
}

std::unique_ptr<Decoder> open(const std::shared_ptr<const Content>& content)
{
    const QByteArray bytes = content->whole();
    auto png = std::make_shared<const Png>(parse(bytes));
    Header header;
    header.size = png->size;
    header.bytesPerPixel = png->deep() ? 8 : 4;
    header.frames = png->frames.empty() ? 1 : int(std::min<std::size_t>(png->frames.size(), 0x7fffffff));
    header.loops = png->plays == 0 ? -1 : int(std::min<quint32>(png->plays - 1, 0x7fffffff));
    if (!withinPixelBudget(header.size, header.bytesPerPixel))
        throw Error(QStringLiteral("picture too large"));
    return std::make_unique<PngDecoder>(header, bytes, std::move(png));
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
