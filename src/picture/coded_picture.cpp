// SPDX-License-Identifier: MIT
#include "picture/coded_picture.h"

#include "base/error.h"
#include "picture/av1_decoder.h"
#include "picture/budget.h"
#include "picture/cicp.h"
#include "picture/decoder.h"
#include "picture/hevc_decoder.h"
#include "picture/in_parallel.h"
#include "picture/item_decoder.h"
#include "picture/orientation.h"
#include "picture/progress.h"
#include "picture/shrink.h"

#include <QThread>
#include <QTransform>
#include <atomic>
#include <avif/avif.h>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>

namespace picture {

using platform::Error;

std::unique_ptr<ItemDecoder> itemDecoderFor(const QByteArray& type, int threads)
{
    if (type == "hvc1")
        return hevcItemDecoder(threads);
    if (type == "av01")
        return av1ItemDecoder(threads);
    return nullptr;
}

namespace {

// Tiles decode on this many workers at most; each holds its decoders and a
// tile's frames.
constexpr int MostTileWorkers = 6;
// Rows of tiles converted and waiting for their last tile, at most.
constexpr int RowsInFlight = 2;
// A coded picture's rows are converted in bands of this many.
constexpr int BandRows = 32;
// What a decoder holds beside a frame's planes (its own tables and buffers,
// the padding of its frames), as a share of them, and what one of its
// instances holds in any case.
constexpr double DecoderOverhead = 0.5;
constexpr qint64 DecoderBytes = 4 << 20;

const QByteArray AlphaTypes[] = {"urn:mpeg:mpegB:cicp:systems:auxiliary:alpha", "urn:mpeg:hevc:2015:auxid:1"};

bool isCoded(const QByteArray& type)
{
    return type == "hvc1" || type == "av01";
}

int workerThreads()
{
    return std::clamp(QThread::idealThreadCount(), 1, MostTileWorkers);
}

} // namespace

bool isCodedPicture(const ItemFile& file, quint32 item)
{
    const QByteArray type = file.type(item);
    return isCoded(type) || type == "grid";
}

// Where the coded pictures of one picture, its colour or its alpha, lie: one,
// or a grid of tiles row by row, each coded at its cell's size.
struct CodedPicture::Layout {
    QByteArray type;
    int rows = 1, columns = 1;
    QSize cell;
    QSize canvas;
    QList<quint32> tiles;
    CodedSize coded;
    int depth = 8;
    Chroma chroma = Chroma::Yuv420;

    bool isGrid() const { return tiles.size() > 1; }
    // The frame's planes of one tile, and what its decoder holds besides.
    qint64 decoderBytes() const { return qint64(double(coded.planeBytes) * (1 + DecoderOverhead)) + DecoderBytes; }
};

// Everything a decode needs, shared by the copies of the decoder.
struct CodedPicture::Parts {
    std::shared_ptr<const ItemFile> file;
    Layout colour;
    std::optional<Layout> alpha;
    bool premultiplied = false;
    QRect aperture;
    Transforms transforms;
    Colour colours;
    qint64 workLimit = 0;

    bool deep() const { return colour.depth > 8; }
    int pixelBytes() const { return deep() ? 8 : 4; }
    // Whether the alpha's tiles lie as the colour's do, each decoded with
    // its colour tile; else the alpha is decoded whole first.
    bool alphaByTile() const
    {
        return alpha && alpha->rows == colour.rows && alpha->columns == colour.columns && alpha->cell == colour.cell;
    }
    qint64 partsUnderWay() const;
    qint64 workBytes() const;
};

namespace {

using Layout = CodedPicture::Layout;
using Parts = CodedPicture::Parts;

Layout layoutOf(const ItemFile& file, quint32 item)
{
    Layout layout;
    const QByteArray type = file.type(item);
    const bool grid = type == "grid";
    if (grid) {
        const Grid described = gridOf(file, item);
        layout.rows = described.rows;
        layout.columns = described.columns;
        layout.canvas = described.canvas;
        layout.tiles = file.references(item, "dimg");
        if (layout.tiles.size() != qsizetype(described.rows) * described.columns)
            throw Error(QStringLiteral("grid of %1 tiles for %2 x %3 cells")
                            .arg(layout.tiles.size())
                            .arg(described.rows)
                            .arg(described.columns));
        layout.type = file.type(layout.tiles.first());
        layout.cell = spatialExtent(file, layout.tiles.first());
        if (layout.cell.isEmpty())
            throw Error(QStringLiteral("grid tile without its size"));
    } else {
        layout.type = type;
        layout.tiles = {item};
        layout.cell = spatialExtent(file, item);
    }
    if (!isCoded(layout.type))
        throw Error(QStringLiteral("HEIF picture coded as %1").arg(QString::fromLatin1(layout.type)));
    const std::unique_ptr<ItemDecoder> decoder = itemDecoderFor(layout.type, 1);
    // Every tile is checked before any is decoded, and the largest frame any
    // of them may make is budgeted; HEVC tiles that share their
    // configuration, which holds their size, are checked once.
    std::set<const char*> configurations;
    for (const quint32 tile : layout.tiles) {
        if (file.type(tile) != layout.type || (grid && spatialExtent(file, tile) != layout.cell))
            throw Error(QStringLiteral("grid of tiles of different kinds or sizes"));
        if (!file.holdsData(tile))
            throw Error(QStringLiteral("HEIF picture cut short"));
        const std::optional<QByteArray> configuration = file.property(tile, "hvcC");
        if (layout.type == "hvc1" && configuration && !configurations.insert(configuration->constData()).second)
            continue;
        const CodedSize coded = decoder->codedSize(file, tile, layout.cell);
        if (coded.planeBytes > layout.coded.planeBytes)
            layout.coded = coded;
    }
    // A coded picture without its size box has the size its stream codes.
    if (!grid) {
        layout.cell = layout.coded.size;
        layout.canvas = layout.cell;
    }
    // The tiles cover the canvas, and none lies wholly outside it.
    const qint64 across = qint64(layout.cell.width()) * layout.columns;
    const qint64 down = qint64(layout.cell.height()) * layout.rows;
    if (layout.canvas.isEmpty() || across < layout.canvas.width() || down < layout.canvas.height()
        || across - layout.cell.width() >= layout.canvas.width()
        || down - layout.cell.height() >= layout.canvas.height())
        throw Error(QStringLiteral("grid of %1 x %2 tiles of %3 x %4 for a canvas of %5 x %6")
                        .arg(layout.columns)
                        .arg(layout.rows)
                        .arg(layout.cell.width())
                        .arg(layout.cell.height())
                        .arg(layout.canvas.width())
                        .arg(layout.canvas.height()));
    layout.depth = layout.coded.depth;
    layout.chroma = layout.coded.chroma;
    return layout;
}

// The file's alpha for `item`: the first auxiliary picture that says it is
// one.
std::optional<quint32> alphaOf(const ItemFile& file, quint32 item)
{
    for (const quint32 auxiliary : file.referring(item, "auxl")) {
        const QByteArray type = auxiliaryType(file, auxiliary);
        if (std::find(std::begin(AlphaTypes), std::end(AlphaTypes), type) != std::end(AlphaTypes)
            && isCodedPicture(file, auxiliary))
            return auxiliary;
    }
    return std::nullopt;
}

// The planes cropped to `cell` from their top left, as the box gives the
// picture's size: a decoder gives what the stream codes.
Planes croppedTo(Planes planes, QSize cell, const char* what)
{
    if (planes.size.width() < cell.width() || planes.size.height() < cell.height())
        throw Error(QStringLiteral("%1 decoded smaller than its box").arg(QLatin1String(what)));
    planes.size = cell;
    return planes;
}

// RGBA rows as the conversion writes them: 8 or 16 bits a channel, in
// QRgb's order (blue first in memory) or in RGBA's.
struct Output {
    bool deep;
    bool qrgbOrder;
    bool premultiplied;
};

// The alpha of a coded picture's rows: a plane at `depth` bits, at the
// full range of its samples or at video's limited range, as AV1's header can
// say it is.
struct AlphaPlane {
    const uchar* data = nullptr;
    qsizetype stride = 0;
    int depth = 8;
    bool limited = false;
};

// The alpha of planes decoded: HEVC's is read at full range whatever its
// stream says, as libheif reads it; AV1's at the range its header says, as
// libavif reads it.
AlphaPlane alphaOf(const Planes& planes, const QByteArray& type)
{
    return {planes.data[0], planes.stride[0], planes.depth, type == "av01" && !planes.codePoints.fullRange};
}

// Alpha as libavif takes it: at the colour's depth and at full range.
std::vector<uchar> alphaAsColour(const AlphaPlane& alpha, int width, int rows, int depth)
{
    const int sampleBytes = depth > 8 ? 2 : 1;
    std::vector<uchar> converted(std::size_t(width) * std::size_t(rows) * std::size_t(sampleBytes));
    const qint64 from = (qint64(1) << alpha.depth) - 1, to = (qint64(1) << depth) - 1;
    const qint64 black = alpha.limited ? qint64(16) << (alpha.depth - 8) : 0;
    const qint64 range = alpha.limited ? qint64(219) << (alpha.depth - 8) : from;
    for (int y = 0; y < rows; ++y) {
        const uchar* line = alpha.data + qsizetype(y) * alpha.stride;
        uchar* out = converted.data() + std::size_t(y) * std::size_t(width) * std::size_t(sampleBytes);
        for (int x = 0; x < width; ++x) {
            const qint64 sample = alpha.depth > 8 ? reinterpret_cast<const quint16*>(line)[x] : line[x];
            const auto value = quint16(std::clamp<qint64>(((sample - black) * to + range / 2) / range, 0, to));
            if (sampleBytes == 2)
                reinterpret_cast<quint16*>(out)[x] = value;
            else
                out[x] = uchar(value);
        }
    }
    return converted;
}

// Converts rows [first, first + count) of `planes`, with `alpha` where there
// is one, to RGBA at `to`, `stride` bytes a row, by libavif's conversion from
// YUV. Chroma sampled at half the rows is upsampled from the rows around, so
// a band is converted with two rows more on each side where there are.
void convertRows(const Planes& planes, const CodePoints& codePoints, const std::optional<AlphaPlane>& alpha,
                 bool alphaPremultiplied, const Output& output, int first, int count, uchar* to, qsizetype stride)
{
    const bool halfRows = planes.chroma == Chroma::Yuv420;
    const int begin = halfRows ? std::max(0, first - 2) & ~1 : first;
    const int end = std::min(planes.size.height(), first + count + (halfRows ? 2 : 0));
    const int pixelBytes = output.deep ? 8 : 4;
    avifImage image{};
    image.width = uint32_t(planes.size.width());
    image.height = uint32_t(end - begin);
    image.depth = uint32_t(planes.depth);
    image.yuvFormat = planes.chroma == Chroma::Mono ? AVIF_PIXEL_FORMAT_YUV400
        : planes.chroma == Chroma::Yuv420           ? AVIF_PIXEL_FORMAT_YUV420
        : planes.chroma == Chroma::Yuv422           ? AVIF_PIXEL_FORMAT_YUV422
                                                    : AVIF_PIXEL_FORMAT_YUV444;
    image.yuvRange = codePoints.fullRange ? AVIF_RANGE_FULL : AVIF_RANGE_LIMITED;
    image.colorPrimaries = avifColorPrimaries(codePoints.primaries);
    image.transferCharacteristics = avifTransferCharacteristics(codePoints.transfer);
    image.matrixCoefficients = avifMatrixCoefficients(codePoints.matrix);
    for (std::size_t plane = 0; plane < (planes.chroma == Chroma::Mono ? 1 : 3); ++plane) {
        const int row = plane > 0 && halfRows ? begin / 2 : begin;
        image.yuvPlanes[plane] = const_cast<uchar*>(planes.data[plane]) + qsizetype(row) * planes.stride[plane];
        image.yuvRowBytes[plane] = uint32_t(planes.stride[plane]);
    }
    std::vector<uchar> convertedAlpha;
    if (alpha) {
        AlphaPlane rows = *alpha;
        rows.data += qsizetype(begin) * alpha->stride;
        if (alpha->depth == planes.depth && !alpha->limited) {
            image.alphaPlane = const_cast<uchar*>(rows.data);
            image.alphaRowBytes = uint32_t(rows.stride);
        } else {
            convertedAlpha = alphaAsColour(rows, planes.size.width(), end - begin, planes.depth);
            image.alphaPlane = convertedAlpha.data();
            image.alphaRowBytes = uint32_t(planes.size.width() * (planes.depth > 8 ? 2 : 1));
        }
        image.alphaPremultiplied = alphaPremultiplied;
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &image);
    rgb.format = output.qrgbOrder ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_RGBA;
    rgb.depth = output.deep ? 16 : 8;
    rgb.alphaPremultiplied = output.premultiplied;
    // Rows beyond the band are converted into a buffer of their own and
    // dropped.
    const bool direct = begin == first && end == first + count;
    std::vector<uchar> around;
    if (direct) {
        rgb.pixels = to;
        rgb.rowBytes = uint32_t(stride);
    } else {
        rgb.rowBytes = uint32_t(planes.size.width() * pixelBytes);
        around.resize(std::size_t(rgb.rowBytes) * std::size_t(end - begin));
        rgb.pixels = around.data();
    }
    if (avifImageYUVToRGB(&image, &rgb) != AVIF_RESULT_OK)
        throw Error(QStringLiteral("HEIF picture of colours that can't be converted"));
    if (!direct) {
        for (int y = first; y < first + count; ++y)
            std::memcpy(to + qsizetype(y - first) * stride, around.data() + std::size_t(y - begin) * rgb.rowBytes,
                        rgb.rowBytes);
    }
}

// Where converted rows of the canvas go, whole rows at a time: into the
// shrinker, or into the whole picture, either cropped to the aperture. Any
// thread may give it rows, several at once.
class Sink {
public:
    // Shrunk to `shrunk`, or whole for an empty `shrunk`.
    Sink(const Parts& parts, QSize shrunk)
        : aperture_(parts.aperture),
          pixelBytes_(parts.pixelBytes()), output_{parts.deep(), !shrunk.isEmpty() && !parts.deep(),
                                                   !shrunk.isEmpty() || parts.premultiplied},
          opaque_(!parts.alpha)
    {
        if (!shrunk.isEmpty()) {
            shrinker_.emplace(aperture_.size(), shrunk);
            return;
        }
        whole_ = QImage(aperture_.size(), rgbaFormat(parts.deep(), parts.alpha.has_value(), parts.premultiplied));
        if (whole_.isNull())
            throw platform::outOfMemory();
    }

    const Output& output() const { return output_; }

    // The code points of the picture's item, else of its stream, which the
    // first planes decoded tell.
    CodePoints codePointsFor(const Parts& parts, const Planes& planes)
    {
        std::call_once(streamLearnt_, [&] { stream_ = planes.codePoints; });
        return parts.colours.codePoints.value_or(planes.codePoints);
    }
    CodePoints codePoints(const Parts& parts) const { return parts.colours.codePoints.value_or(stream_); }

    // Canvas rows [first, first + count), `stride` bytes apart, each from its
    // left edge.
    void rows(int first, int count, const uchar* pixels, qsizetype stride)
    {
        const int top = std::max(first, aperture_.top());
        const int bottom = std::min(first + count, aperture_.bottom() + 1);
        if (top >= bottom)
            return;
        const uchar* from = pixels + qsizetype(top - first) * stride + qsizetype(aperture_.left()) * pixelBytes_;
        const int row = top - aperture_.top();
        if (!shrinker_) {
            for (int y = 0; y < bottom - top; ++y)
                std::memcpy(whole_.scanLine(row + y), from + qsizetype(y) * stride,
                            std::size_t(aperture_.width()) * std::size_t(pixelBytes_));
        } else if (output_.deep) {
            shrinker_->addRows(row, bottom - top, reinterpret_cast<const QRgba64*>(from), stride / 8);
        } else {
            shrinker_->addRows(row, bottom - top, reinterpret_cast<const QRgb*>(from), stride / 4);
        }
    }

    QImage result() { return shrinker_ ? shrinker_->result(opaque_) : std::move(whole_); }

private:
    QRect aperture_;
    int pixelBytes_;
    Output output_;
    bool opaque_;
    std::optional<Shrinker> shrinker_;
    QImage whole_;
    std::once_flag streamLearnt_;
    CodePoints stream_;
};

// A coded picture decoded whole and given to the sink in bands of rows,
// converted on a few threads at once.
void decodeOne(const Parts& parts, Sink& sink, const std::optional<AlphaPlane>& wholeAlpha)
{
    const ItemFile& file = *parts.file;
    const Layout& colour = parts.colour;
    const quint32 item = colour.tiles.first();
    const auto convert = [&](const Planes& decoded, const std::optional<AlphaPlane>& alpha) {
        const Planes planes = croppedTo(decoded, colour.cell, "picture");
        const int bands = (planes.size.height() + BandRows - 1) / BandRows;
        const qsizetype stride = qsizetype(planes.size.width()) * parts.pixelBytes();
        inParallel(bands, workerThreads(), [&](int b) {
            advance(b, bands);
            std::vector<uchar> band(std::size_t(stride) * BandRows);
            const int first = b * BandRows, count = std::min(BandRows, planes.size.height() - first);
            convertRows(planes, sink.codePointsFor(parts, planes), alpha, parts.premultiplied, sink.output(), first,
                        count, band.data(), stride);
            sink.rows(first, count, band.data(), stride);
        });
    };
    const std::unique_ptr<ItemDecoder> decoder = itemDecoderFor(colour.type, workerThreads());
    if (!parts.alpha || wholeAlpha) {
        decoder->decode(file, item, colour.cell, [&](const Planes& planes) { convert(planes, wholeAlpha); });
        return;
    }
    const quint32 alphaItem = parts.alpha->tiles.first();
    const std::unique_ptr<ItemDecoder> alphaDecoder = itemDecoderFor(parts.alpha->type, workerThreads());
    alphaDecoder->decode(file, alphaItem, parts.alpha->cell, [&](const Planes& decodedAlpha) {
        const Planes alpha = croppedTo(decodedAlpha, colour.cell, "alpha");
        decoder->decode(file, item, colour.cell,
                        [&](const Planes& planes) { convert(planes, alphaOf(alpha, parts.alpha->type)); });
    });
}

// The rows of tiles under way, at most RowsInFlight at once, each converted
// into a buffer of its own until its last tile is in and it goes to the
// sink. Tiles are taken in order, row by row, by the workers.
class TileRows {
public:
    TileRows(const Layout& layout, int pixelBytes)
        : layout_(layout), rowBytes_(qsizetype(layout.cell.width()) * layout.columns * pixelBytes)
    {
    }

    qsizetype rowBytes() const { return rowBytes_; }

    // The next tile and where its row's buffer is; none once the tiles are
    // all taken or the work stopped. Waits while its row would be one too
    // many under way.
    std::optional<std::pair<int, uchar*>> take()
    {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] {
            return stopped_ || next_ >= layout_.tiles.size() || next_ / layout_.columns < firstOpen_ + RowsInFlight;
        });
        if (stopped_ || next_ >= layout_.tiles.size())
            return std::nullopt;
        const int tile = int(next_++);
        Row& row = open_[tile / layout_.columns];
        if (!row.pixels) {
            row.pixels.reset(new uchar[std::size_t(rowBytes_) * std::size_t(layout_.cell.height())]);
            row.left = layout_.columns;
        }
        return std::pair{tile, row.pixels.get()};
    }

    // `tile` is in its row's buffer; the row, once complete, goes to `sink`
    // and its buffer is freed.
    void done(int tile, Sink& sink)
    {
        const int row = tile / layout_.columns;
        std::unique_ptr<uchar[]> complete;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            Row& open = open_[row];
            if (--open.left > 0)
                return;
            complete = std::move(open.pixels);
        }
        const int top = row * layout_.cell.height();
        sink.rows(top, std::min(layout_.cell.height(), layout_.canvas.height() - top), complete.get(), rowBytes_);
        complete.reset();
        const std::lock_guard<std::mutex> lock(lock_);
        open_.erase(row);
        sunk_.insert(row);
        while (sunk_.erase(firstOpen_))
            ++firstOpen_;
        changed_.notify_all();
    }

    void stop()
    {
        const std::lock_guard<std::mutex> lock(lock_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    struct Row {
        std::unique_ptr<uchar[]> pixels;
        int left = 0;
    };
    const Layout& layout_;
    const qsizetype rowBytes_;
    std::mutex lock_;
    std::condition_variable changed_;
    qsizetype next_ = 0;
    int firstOpen_ = 0;
    bool stopped_ = false;
    std::map<int, Row> open_;
    std::set<int> sunk_;
};

// A grid's tiles decoded a few at a time, each converted into its row's
// buffer, with its alpha tile or its part of the whole alpha.
void decodeGrid(const Parts& parts, Sink& sink, const std::optional<AlphaPlane>& wholeAlpha)
{
    const ItemFile& file = *parts.file;
    const Layout& colour = parts.colour;
    TileRows rows(colour, parts.pixelBytes());
    const auto work = [&] {
        const std::unique_ptr<ItemDecoder> decoder = itemDecoderFor(colour.type, 1);
        const std::unique_ptr<ItemDecoder> alphaDecoder
            = parts.alphaByTile() ? itemDecoderFor(parts.alpha->type, 1) : nullptr;
        while (const auto taken = rows.take()) {
            const int tile = taken->first;
            advance(tile, qint64(colour.tiles.size()));
            uchar* const row = taken->second;
            const int column = tile % colour.columns;
            uchar* to = row + qsizetype(column) * colour.cell.width() * parts.pixelBytes();
            const quint32 item = colour.tiles[tile];
            const auto convert = [&](const Planes& decoded, const std::optional<AlphaPlane>& alpha) {
                const Planes planes = croppedTo(decoded, colour.cell, "grid tile");
                convertRows(planes, sink.codePointsFor(parts, planes), alpha, parts.premultiplied, sink.output(), 0,
                            planes.size.height(), to, rows.rowBytes());
            };
            if (alphaDecoder) {
                const quint32 alphaItem = parts.alpha->tiles[tile];
                alphaDecoder->decode(file, alphaItem, parts.alpha->cell, [&](const Planes& decodedAlpha) {
                    const Planes alpha = croppedTo(decodedAlpha, colour.cell, "alpha tile");
                    decoder->decode(file, item, colour.cell,
                                    [&](const Planes& planes) { convert(planes, alphaOf(alpha, parts.alpha->type)); });
                });
            } else {
                decoder->decode(file, item, colour.cell, [&](const Planes& planes) {
                    std::optional<AlphaPlane> alpha;
                    if (wholeAlpha) {
                        const int top = tile / colour.columns * colour.cell.height();
                        const int left = column * colour.cell.width();
                        alpha = *wholeAlpha;
                        alpha->data
                            += qsizetype(top) * wholeAlpha->stride + qsizetype(left) * (wholeAlpha->depth > 8 ? 2 : 1);
                    }
                    convert(planes, alpha);
                });
            }
            rows.done(tile, sink);
        }
    };
    // Each worker takes tiles until none are left; one that fails or is
    // stopped wakes the others waiting for a row.
    const int workers = std::min<int>(workerThreads(), int(colour.tiles.size()));
    inParallel(workers, workers, [&](int) {
        try {
            work();
        } catch (...) {
            rows.stop();
            throw;
        }
    });
}

// An alpha laid out otherwise than its picture, decoded whole first into a
// plane as large as the tiles of the colour cover, its depth kept.
struct WholeAlpha {
    std::vector<uchar> plane;
    AlphaPlane view;
};

WholeAlpha decodeAlphaWhole(const Parts& parts)
{
    const ItemFile& file = *parts.file;
    const Layout& alpha = *parts.alpha;
    const Layout& colour = parts.colour;
    const int sampleBytes = alpha.depth > 8 ? 2 : 1;
    const int width = std::max(colour.cell.width() * colour.columns, alpha.cell.width() * alpha.columns);
    const int height = std::max(colour.cell.height() * colour.rows, alpha.cell.height() * alpha.rows);
    WholeAlpha whole;
    whole.plane.resize(std::size_t(width) * std::size_t(height) * std::size_t(sampleBytes));
    whole.view = {whole.plane.data(), qsizetype(width) * sampleBytes, alpha.depth};
    const std::unique_ptr<ItemDecoder> decoder = itemDecoderFor(alpha.type, workerThreads());
    for (qsizetype tile = 0; tile < alpha.tiles.size(); ++tile) {
        const quint32 item = alpha.tiles[tile];
        decoder->decode(file, item, alpha.cell, [&](const Planes& decoded) {
            const Planes planes = croppedTo(decoded, alpha.cell, "alpha tile");
            if (planes.depth != alpha.depth)
                throw Error(QStringLiteral("alpha tile unlike the others"));
            whole.view.limited = alphaOf(planes, alpha.type).limited;
            const qsizetype top = tile / alpha.columns * alpha.cell.height();
            const qsizetype left = tile % alpha.columns * alpha.cell.width();
            for (int y = 0; y < planes.size.height(); ++y)
                std::memcpy(whole.plane.data() + (top + y) * whole.view.stride + left * sampleBytes,
                            planes.data[0] + qsizetype(y) * planes.stride[0],
                            std::size_t(planes.size.width()) * std::size_t(sampleBytes));
        });
    }
    return whole;
}

// The EXIF orientation that turns a picture as its turn anticlockwise by
// quarters, then its mirror, do.
int orientationOf(const Transforms& transforms)
{
    // By quarter turns, then unmirrored, mirrored left to right, top to
    // bottom.
    constexpr int Orientations[4][3] = {{1, 2, 4}, {8, 7, 5}, {3, 4, 2}, {6, 5, 7}};
    const int mirror = transforms.mirror ? (*transforms.mirror == 1 ? 1 : 2) : 0;
    return Orientations[transforms.quarterTurns & 3][mirror];
}

// Turned and mirrored as the item says, in sRGB from its colours.
QImage shownFrom(const QImage& stored, const Parts& parts, const CodePoints& points)
{
    QImage picture = oriented(stored, orientationOf(parts.transforms));
    if (picture.isNull())
        throw platform::outOfMemory();
    picture.setColorSpace(colorSpaceOf(parts.colours.iccProfile, points.primaries, points.transfer));
    return inSrgb(std::move(picture));
}

// Parts of a grid at its own size, for a picture too large to be decoded
// whole: each from the tiles under it, converted whole and kept a few at a
// time, as the parts asked for one after another share their tiles.
class GridRegions : public RegionDecoder {
public:
    explicit GridRegions(std::shared_ptr<const Parts> parts) : parts_(std::move(parts)) { }

    QImage decode(QRect part) const override
    {
        const Parts& parts = *parts_;
        const Layout& colour = parts.colour;
        const QRect stored = storedPart(part, parts.aperture.size(), orientationOf(parts.transforms))
                                 .translated(parts.aperture.topLeft())
            & parts.aperture;
        if (stored.isEmpty())
            return {};
        QImage image(stored.size(), rgbaFormat(parts.deep(), parts.alpha.has_value(), parts.premultiplied));
        if (image.isNull())
            throw platform::outOfMemory();
        const QSize cell = colour.cell;
        CodePoints points;
        for (int row = stored.top() / cell.height(); row <= stored.bottom() / cell.height(); ++row) {
            for (int column = stored.left() / cell.width(); column <= stored.right() / cell.width(); ++column) {
                throwIfCancelled();
                const Tile tile = tileAt(row * colour.columns + column);
                points = tile.codePoints;
                const QRect where(QPoint(column * cell.width(), row * cell.height()), cell);
                const QRect overlap = where & stored;
                const int pixelBytes = parts.pixelBytes();
                for (int y = overlap.top(); y <= overlap.bottom(); ++y)
                    std::memcpy(image.scanLine(y - stored.top())
                                    + qsizetype(overlap.left() - stored.left()) * pixelBytes,
                                tile.image.constScanLine(y - where.top())
                                    + qsizetype(overlap.left() - where.left()) * pixelBytes,
                                std::size_t(overlap.width()) * std::size_t(pixelBytes));
            }
        }
        return shownFrom(image, parts, parts.colours.codePoints.value_or(points));
    }

private:
    // Tiles kept converted: as many as the parts of a screen's width share.
    static constexpr qsizetype KeptTiles = 8;

    struct Tile {
        QImage image;
        CodePoints codePoints;
    };

    Tile tileAt(int index) const
    {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            const auto kept
                = std::find_if(kept_.begin(), kept_.end(), [&](const auto& held) { return held.first == index; });
            if (kept != kept_.end())
                return kept->second;
        }
        Tile tile = converted(index);
        const std::lock_guard<std::mutex> lock(lock_);
        kept_.emplace_front(index, tile);
        if (kept_.size() > KeptTiles)
            kept_.pop_back();
        return tile;
    }

    // The tile converted as the whole picture is, with its alpha tile.
    Tile converted(int index) const
    {
        const Parts& parts = *parts_;
        const Layout& colour = parts.colour;
        Tile tile{QImage(colour.cell, rgbaFormat(parts.deep(), parts.alpha.has_value(), parts.premultiplied)), {}};
        if (tile.image.isNull())
            throw platform::outOfMemory();
        const Output output{parts.deep(), false, parts.premultiplied};
        const auto convert = [&](const Planes& decoded, const std::optional<AlphaPlane>& alpha) {
            const Planes planes = croppedTo(decoded, colour.cell, "grid tile");
            tile.codePoints = parts.colours.codePoints.value_or(planes.codePoints);
            convertRows(planes, tile.codePoints, alpha, parts.premultiplied, output, 0, planes.size.height(),
                        tile.image.bits(), tile.image.bytesPerLine());
        };
        const ItemFile& file = *parts.file;
        const std::unique_ptr<ItemDecoder> decoder = itemDecoderFor(colour.type, 1);
        if (!parts.alpha) {
            decoder->decode(file, colour.tiles[index], colour.cell,
                            [&](const Planes& planes) { convert(planes, std::nullopt); });
            return tile;
        }
        const std::unique_ptr<ItemDecoder> alphaDecoder = itemDecoderFor(parts.alpha->type, 1);
        alphaDecoder->decode(file, parts.alpha->tiles[index], parts.alpha->cell, [&](const Planes& decodedAlpha) {
            const Planes alpha = croppedTo(decodedAlpha, colour.cell, "alpha tile");
            decoder->decode(file, colour.tiles[index], colour.cell,
                            [&](const Planes& planes) { convert(planes, alphaOf(alpha, parts.alpha->type)); });
        });
        return tile;
    }

    std::shared_ptr<const Parts> parts_;
    mutable std::mutex lock_;
    mutable std::list<std::pair<int, Tile>> kept_;
};

} // namespace

// The rows of tiles converted while their last tile comes, or the bands of a
// coded picture's rows.
qint64 CodedPicture::Parts::partsUnderWay() const
{
    const qint64 pixel = pixelBytes();
    if (!colour.isGrid())
        return qint64(workerThreads()) * colour.canvas.width() * BandRows * pixel;
    return RowsInFlight * qint64(colour.cell.width()) * colour.columns * colour.cell.height() * pixel;
}

// What the decode holds at once beside the picture it makes: its decoders
// and their frames (a worker's for each tile under way, with its alpha's),
// and its parts under way.
qint64 CodedPicture::Parts::workBytes() const
{
    if (!colour.isGrid())
        return colour.decoderBytes() + (alpha ? alpha->decoderBytes() : 0) + partsUnderWay();
    const qint64 workers = std::min<qint64>(workerThreads(), colour.tiles.size());
    const qint64 perWorker = colour.decoderBytes() + (alphaByTile() ? alpha->decoderBytes() : 0);
    qint64 bytes = workers * perWorker + partsUnderWay();
    if (alpha && !alphaByTile())
        bytes += alpha->decoderBytes()
            + qint64(alpha->depth > 8 ? 2 : 1) * qint64(colour.cell.width()) * colour.columns * colour.cell.height()
                * colour.rows;
    return bytes;
}

CodedPicture::CodedPicture(const std::shared_ptr<const ItemFile>& file, quint32 item, qint64 contentBytes)
{
    auto parts = std::make_shared<Parts>();
    parts->file = file;
    parts->colour = layoutOf(*file, item);
    if (const std::optional<quint32> alpha = alphaOf(*file, item)) {
        parts->alpha = layoutOf(*file, *alpha);
        if (parts->alpha->canvas != parts->colour.canvas)
            throw Error(QStringLiteral("alpha of another size than its picture"));
        parts->premultiplied = file->references(item, "prem").contains(*alpha);
    }
    parts->transforms = transformsOf(*file, item);
    parts->aperture = parts->transforms.aperture ? cleanAperture(*parts->transforms.aperture, parts->colour.canvas)
                                                 : QRect(QPoint(0, 0), parts->colour.canvas);
    parts->colours = colourOf(*file, item);
    if (parts->colour.isGrid() && parts->colours.iccProfile.isEmpty() && !parts->colours.codePoints)
        parts->colours = colourOf(*file, parts->colour.tiles.first());
    parts->workLimit = decodeWorkLimit(contentBytes);
    if (parts->workBytes() > parts->workLimit)
        throw Error(QStringLiteral("picture too large to decode"));
    parts_ = std::move(parts);
}

QSize CodedPicture::size() const
{
    const QSize size = parts_->aperture.size();
    return parts_->transforms.quarterTurns % 2 ? size.transposed() : size;
}

bool CodedPicture::isDeep() const
{
    return parts_->deep();
}

bool CodedPicture::decodesWhole() const
{
    return withinPixelBudget(parts_->aperture.size(), parts_->pixelBytes());
}

bool CodedPicture::shrinksTo(QSize shown) const
{
    const QSize own = size();
    return !shown.isEmpty() && shown.width() <= own.width() && shown.height() <= own.height() && shown != own;
}

qint64 CodedPicture::decodingBytes(QSize shown) const
{
    const bool shrinks = shrinksTo(shown);
    const QSize made = shrinks ? shown : parts_->aperture.size();
    return qint64(made.width()) * made.height() * (shrinks ? 4 : std::max(parts_->pixelBytes(), 4))
        + parts_->partsUnderWay();
}

QImage CodedPicture::decode(QSize shown) const
{
    const Parts& parts = *parts_;
    const bool shrinks = shrinksTo(shown);
    if (!shrinks && !decodesWhole())
        throw Error(QStringLiteral("picture too large"));
    Sink sink(parts, shrinks ? (parts.transforms.quarterTurns % 2 ? shown.transposed() : shown) : QSize());
    WholeAlpha wholeAlpha;
    std::optional<AlphaPlane> alpha;
    if (parts.alpha && !parts.alphaByTile()) {
        wholeAlpha = decodeAlphaWhole(parts);
        alpha = wholeAlpha.view;
    }
    if (parts.colour.isGrid())
        decodeGrid(parts, sink, alpha);
    else
        decodeOne(parts, sink, alpha);
    return shownFrom(sink.result(), parts, sink.codePoints(parts));
}

std::shared_ptr<const RegionDecoder> CodedPicture::regions() const
{
    // An alpha laid out otherwise than its picture would be decoded whole for
    // every part.
    if (!parts_->colour.isGrid() || (parts_->alpha && !parts_->alphaByTile()))
        return nullptr;
    return std::make_shared<GridRegions>(parts_);
}

} // namespace picture
