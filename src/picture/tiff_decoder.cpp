// SPDX-License-Identifier: MIT
#include "picture/tiff_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/orientation.h"
#include "picture/progress.h"
#include "picture/shrink.h"

#include <QColorSpace>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <tiffio.h>
#include <vector>

namespace picture {

using platform::Error;

namespace {

// Directories looked at for reduced pages; pyramids have a dozen or so.
constexpr int PageLimit = 64;
// Threads decoding one picture; each holds a band of rows and a strip.
constexpr int ThreadLimit = 6;
// Rows a band holds at least, in whole strips or tile rows.
constexpr int BandRows = 64;

// The content as libtiff reads it, through bounded reads: a read that fails
// (a file cut short since) is libtiff's failure to read, whatever it reads.
struct Reading {
    const Content* content;
    toff_t at = 0;
};

tmsize_t readContent(thandle_t handle, void* out, tmsize_t size)
{
    auto* reading = static_cast<Reading*>(handle);
    if (size < 0 || reading->at > toff_t(reading->content->size()))
        return 0;
    try {
        const qint64 got = reading->content->read(qint64(reading->at), static_cast<char*>(out), qint64(size));
        reading->at += toff_t(got);
        return tmsize_t(got);
    } catch (const Error&) {
        return -1;
    }
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t seekContent(thandle_t handle, toff_t offset, int whence)
{
    auto* reading = static_cast<Reading*>(handle);
    const toff_t base = whence == SEEK_CUR ? reading->at : whence == SEEK_END ? toff_t(reading->content->size()) : 0;
    reading->at = base + offset;
    return reading->at;
}

int closeNothing(thandle_t)
{
    return 0;
}

toff_t contentSize(thandle_t handle)
{
    return toff_t(static_cast<Reading*>(handle)->content->size());
}

// Nothing is mapped: libtiff reads what it needs, a strip's rows a few at a
// time.
int mapNothing(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapNothing(thandle_t, void*, toff_t) { }

// libtiff's warnings and errors stay quiet: a failure shows as the call's.
int quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// One reader of the file: libtiff's state is its own to each thread.
class Tiff {
public:
    explicit Tiff(const Content& content) : reading_{&content}
    {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            throw std::bad_alloc();
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, pictureByteLimit);
        TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
        tiff_ = TIFFClientOpenExt("", "r", &reading_, readContent, writeNothing, seekContent, closeNothing, contentSize,
                                  mapNothing, unmapNothing, options);
        TIFFOpenOptionsFree(options);
        if (!tiff_)
            throw Error(QStringLiteral("TIFF header not valid"));
    }
    ~Tiff() { TIFFClose(tiff_); }
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;

    TIFF* get() const { return tiff_; }

private:
    Reading reading_;
    TIFF* tiff_ = nullptr;
};

// A page of the file: the first directory, a later one or a sub-directory,
// and its rows a strip or a row of tiles holds.
struct Page {
    int directory = 0;
    toff_t subDirectory = 0;
    QSize size;
    int unit = 1;
};

TIFF* turnTo(TIFF* tiff, const Page& page)
{
    const bool turned = page.subDirectory ? TIFFSetSubDirectory(tiff, page.subDirectory)
                                          : TIFFSetDirectory(tiff, tdir_t(page.directory));
    if (!turned)
        throw Error(QStringLiteral("TIFF page not found"));
    return tiff;
}

QSize sizeOf(TIFF* tiff)
{
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    if (width > 0x7fffffff || height > 0x7fffffff)
        return QSize();
    return QSize(int(width), int(height));
}

int unitOf(TIFF* tiff)
{
    uint32_t rows = 0;
    const bool found = TIFFIsTiled(tiff) ? TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows)
                                         : TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    return found ? int(std::min<uint32_t>(rows, 0x7fffffff)) : 1;
}

bool isReduced(TIFF* tiff)
{
    uint32_t kind = 0;
    return TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &kind) && (kind & FILETYPE_REDUCEDIMAGE);
}

bool readable(TIFF* tiff)
{
    char message[1024];
    return TIFFRGBAImageOK(tiff, message);
}

// The reduced pages that libtiff reads, of the first page's proportions:
// the later directories that say so, and the first one's sub-directories.
std::vector<Page> reducedPages(TIFF* tiff, QSize full)
{
    std::vector<Page> pages;
    const auto keep = [&](Page page) {
        page.size = sizeOf(tiff);
        page.unit = unitOf(tiff);
        const bool alike = !page.size.isEmpty()
            && std::abs(double(page.size.width()) / page.size.height() - double(full.width()) / full.height())
                < 0.02 * double(full.width()) / full.height();
        if (isReduced(tiff) && alike && readable(tiff))
            pages.push_back(page);
    };
    uint16_t count = 0;
    toff_t* offsets = nullptr;
    std::vector<toff_t> subDirectories;
    if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets) && offsets)
        subDirectories.assign(offsets, offsets + std::min<int>(count, PageLimit));
    for (const toff_t offset : subDirectories) {
        if (TIFFSetSubDirectory(tiff, offset))
            keep({0, offset, {}});
    }
    for (int directory = 1; directory < PageLimit && TIFFSetDirectory(tiff, tdir_t(directory)); ++directory)
        keep({directory, 0, {}});
    return pages;
}

// libtiff's packed ABGR, with associated alpha, as premultiplied ARGB.
void toArgb(uint32_t* pixels, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        const uint32_t abgr = pixels[i];
        pixels[i] = (abgr & 0xff00ff00u) | (abgr & 0xffu) << 16 | (abgr >> 16 & 0xffu);
    }
}

// Rows of a strip decoded and converted at a time: what a thread holds,
// however tall the file's strips are.
constexpr int ScanlineRows = 16;

// libtiff's conversion of a page to packed ABGR, rows as stored, top first:
// the orientation is applied after.
class RgbaImage {
public:
    explicit RgbaImage(TIFF* tiff)
    {
        char message[1024];
        if (!TIFFRGBAImageBegin(&image_, tiff, 1, message))
            throw Error(QStringLiteral("TIFF kind not read: %1").arg(QString::fromLatin1(message)));
        image_.req_orientation = ORIENTATION_TOPLEFT;
        image_.orientation = ORIENTATION_TOPLEFT;
    }
    ~RgbaImage() { TIFFRGBAImageEnd(&image_); }
    RgbaImage(const RgbaImage&) = delete;
    RgbaImage& operator=(const RgbaImage&) = delete;

    TIFFRGBAImage* get() { return &image_; }

private:
    TIFFRGBAImage image_;
};

// Strips of interleaved samples are read a few rows at a time, each row
// converted on its own; tiles, planes apart and YCbCr (converted in blocks
// of rows) a band at a time. So is PackBits, whose runs some writers carry
// across rows: read a row at a time, libtiff cuts such a run at the row's
// end.
bool readsByRows(TIFF* tiff, const TIFFRGBAImage& image)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    return !TIFFIsTiled(tiff) && image.isContig && image.photometric != PHOTOMETRIC_YCBCR
        && compression != COMPRESSION_PACKBITS;
}

// One thread's reading of a page's bands.
class BandReader {
public:
    BandReader(const Content& content, const Page& page, int bandRows)
        : tiff_(content), image_(turnTo(tiff_.get(), page)), width_(page.size.width()),
          scanline_(TIFFScanlineSize(tiff_.get()))
    {
        byScanline_ = scanline_ > 0 && readsByRows(tiff_.get(), *image_.get());
        if (byScanline_)
            scanlines_.resize(std::size_t(scanline_) * ScanlineRows);
        pixels_.resize(std::size_t(width_) * (byScanline_ ? std::min(ScanlineRows, bandRows) : bandRows));
    }

    // Rows `first` to `first + count - 1`, given to `take(first, count,
    // pixels)` in premultiplied ARGB; false where the file is damaged.
    template <class Take>
    bool read(int first, int count, const Take& take)
    {
        TIFFRGBAImage* image = image_.get();
        if (!byScanline_) {
            image->row_offset = first;
            if (!TIFFRGBAImageGet(image, pixels_.data(), uint32_t(width_), uint32_t(count)))
                return false;
            give(first, count, take);
            return true;
        }
        for (int top = first; top < first + count; top += ScanlineRows) {
            throwIfCancelled();
            const int rows = std::min(ScanlineRows, first + count - top);
            for (int y = 0; y < rows; ++y) {
                if (TIFFReadScanline(tiff_.get(), scanlines_.data() + y * scanline_, uint32_t(top + y), 0) < 0)
                    return false;
            }
            image->put.contig(image, pixels_.data(), 0, 0, uint32_t(width_), uint32_t(rows), 0, 0, scanlines_.data());
            give(top, rows, take);
        }
        return true;
    }

private:
    template <class Take>
    void give(int first, int count, const Take& take)
    {
        toArgb(pixels_.data(), width_ * count);
        take(first, count, reinterpret_cast<const QRgb*>(pixels_.data()));
    }

    Tiff tiff_;
    RgbaImage image_;
    qsizetype width_;
    // The bytes of a row as libtiff gives it, after the conversion's setup.
    qsizetype scanline_;
    bool byScanline_ = false;
    std::vector<unsigned char> scanlines_;
    std::vector<uint32_t> pixels_;
};

// What the bands of all threads may hold at once: a page wider than a few
// thousand pixels has fewer threads, each holding a band as wide as it.
constexpr qint64 BandBytesLimit = 64 << 20;

// How a page's rows are read: in bands of whole strips or tiles, each on one
// of a few threads.
struct Bands {
    int rows;
    int count;
    int threads;
    // What the threads' bands hold at once.
    qint64 bytes;
};

Bands bandsOf(const Page& page)
{
    // A page's height and its strips' rows come to INT_MAX.
    const qint64 unit = std::clamp(page.unit, 1, std::max(page.size.height(), 1));
    const auto rows = int((BandRows + unit - 1) / unit * unit);
    const auto count = int((page.size.height() + qint64(rows) - 1) / rows);
    const qint64 bandBytes = qint64(page.size.width()) * rows * 4;
    const auto affordable = int(std::clamp<qint64>(BandBytesLimit / std::max<qint64>(bandBytes, 1), 1, ThreadLimit));
    const int threads = std::clamp(std::min({QThread::idealThreadCount(), ThreadLimit, affordable}), 1, count);
    return {rows, count, threads, bandBytes * threads};
}

// The page's rows in bands, each band decoded on one of a few threads and
// given to `take(first, count, pixels)` there, in pieces of it.
template <class Take>
void decodeBands(const Content& content, const Page& page, const Take& take)
{
    const Bands bands = bandsOf(page);
    std::atomic<int> nextBand = 0;
    std::mutex failureLock;
    std::exception_ptr failure;
    Progress* const progress = currentProgress();
    const auto work = [&] {
        const ReportingTo reporting(progress);
        try {
            BandReader reader(content, page, bands.rows);
            for (int b = nextBand++; b < bands.count; b = nextBand++) {
                advance(b, bands.count);
                const int first = b * bands.rows;
                if (!reader.read(first, std::min(bands.rows, page.size.height() - first), take))
                    throw Error(QStringLiteral("TIFF strip damaged"));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            failure = std::current_exception();
            nextBand = bands.count;
        }
    };
    std::vector<std::jthread> helpers;
    for (int i = 1; i < bands.threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: those there are do the bands.
            break;
        }
    }
    work();
    helpers.clear();
    if (failure)
        std::rethrow_exception(failure);
}

// Parts of a page, each converted by libtiff from the tiles or strips that
// hold it, a band of rows at a time.
class TiffRegions : public RegionDecoder {
public:
    TiffRegions(std::shared_ptr<const Content> content, Page page, int orientation, QColorSpace colourSpace)
        : content_(std::move(content)), page_(page), orientation_(orientation), colourSpace_(std::move(colourSpace))
    {
    }

    QImage decode(QRect part) const override
    {
        // Rows converted between looks at whether the part is still wanted.
        constexpr int ConvertedRows = 256;
        const QRect stored = storedPart(part, page_.size, orientation_) & QRect(QPoint(0, 0), page_.size);
        if (stored.isEmpty())
            return {};
        QImage image(stored.size(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            throw std::bad_alloc();
        const Tiff tiff(*content_);
        RgbaImage rgba(turnTo(tiff.get(), page_));
        TIFFRGBAImage* converted = rgba.get();
        converted->col_offset = stored.left();
        for (int top = 0; top < stored.height(); top += ConvertedRows) {
            throwIfCancelled();
            const int rows = std::min(ConvertedRows, stored.height() - top);
            converted->row_offset = stored.top() + top;
            auto* pixels = reinterpret_cast<uint32_t*>(image.scanLine(top));
            if (!TIFFRGBAImageGet(converted, pixels, uint32_t(stored.width()), uint32_t(rows)))
                throw Error(QStringLiteral("TIFF strip damaged"));
            toArgb(pixels, qsizetype(rows) * stored.width());
        }
        if (colourSpace_.isValid())
            image.setColorSpace(colourSpace_);
        return inSrgb(oriented(image, orientation_));
    }

private:
    std::shared_ptr<const Content> content_;
    Page page_;
    int orientation_;
    QColorSpace colourSpace_;
};

class TiffDecoder : public Decoder {
public:
    TiffDecoder(const Header& header, std::shared_ptr<const Content> content, Page first, std::vector<Page> reduced,
                int orientation, QColorSpace colourSpace)
        : Decoder(header), content_(std::move(content)), first_(first), reduced_(std::move(reduced)),
          orientation_(orientation), colourSpace_(std::move(colourSpace))
    {
    }

    QImage decode(QSize shown) const override
    {
        if (swapsSides(orientation_))
            shown.transpose();
        const Page page = pageFor(shown);
        QImage image = shrinks(page, shown) ? shrunk(page, shown) : whole(page);
        if (colourSpace_.isValid())
            image.setColorSpace(colourSpace_);
        return inSrgb(oriented(image, orientation_));
    }

    // The page decoded whole, or what the shrinker holds (its result, and
    // the sums of the rows of it under way, which the bands decoded at once
    // spread over), beside the bands the threads hold.
    qint64 decodingBytes(QSize shown) const override
    {
        if (swapsSides(orientation_))
            shown.transpose();
        const Page page = pageFor(shown);
        constexpr int ShrinkerBytesPerPixel = 4 + 16;
        const qint64 pixels = shrinks(page, shown) ? qint64(shown.width()) * shown.height() * ShrinkerBytesPerPixel
                                                   : qint64(page.size.width()) * page.size.height() * 4;
        return pixels + bandsOf(page).bytes;
    }

    std::shared_ptr<const RegionDecoder> regions() const override
    {
        return std::make_shared<TiffRegions>(content_, first_, orientation_, colourSpace_);
    }

private:
    static bool shrinks(const Page& page, QSize shown)
    {
        return !shown.isEmpty() && shown.width() <= page.size.width() && shown.height() <= page.size.height()
            && shown != page.size;
    }

    // The smallest page that still covers `shown`; the first for an empty
    // `shown`.
    Page pageFor(QSize shown) const
    {
        Page best = first_;
        for (const Page& page : reduced_) {
            const bool covers
                = !shown.isEmpty() && page.size.width() >= shown.width() && page.size.height() >= shown.height();
            if (covers && page.size.width() < best.size.width())
                best = page;
        }
        return best;
    }

    QImage whole(const Page& page) const
    {
        QImage image(page.size, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            throw std::bad_alloc();
        decodeBands(*content_, page, [&](int first, int count, const QRgb* pixels) {
            for (int y = 0; y < count; ++y)
                std::memcpy(image.scanLine(first + y), pixels + qsizetype(y) * page.size.width(),
                            std::size_t(page.size.width()) * 4);
        });
        return opaque(image) ? std::move(image).convertToFormat(QImage::Format_RGB32) : image;
    }

    QImage shrunk(const Page& page, QSize shown) const
    {
        Shrinker shrinker(page.size, shown);
        std::atomic<bool> translucent = false;
        decodeBands(*content_, page, [&](int first, int count, const QRgb* pixels) {
            const qsizetype total = qsizetype(count) * page.size.width();
            if (!translucent && std::any_of(pixels, pixels + total, [](QRgb p) { return qAlpha(p) != 255; }))
                translucent = true;
            shrinker.addRows(first, count, pixels, page.size.width());
        });
        return shrinker.result(!translucent);
    }

    static bool opaque(const QImage& image)
    {
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            if (std::any_of(line, line + image.width(), [](QRgb p) { return qAlpha(p) != 255; }))
                return false;
        }
        return true;
    }

    std::shared_ptr<const Content> content_;
    Page first_;
    std::vector<Page> reduced_;
    int orientation_;
    QColorSpace colourSpace_;
};

bool recognises(const Content& content)
{
    const QByteArray& bytes = content.head();
    return bytes.startsWith(QByteArrayLiteral("II*\0")) || bytes.startsWith(QByteArrayLiteral("MM\0*"))
        || bytes.startsWith(QByteArrayLiteral("II+\0")) || bytes.startsWith(QByteArrayLiteral("MM\0+"));
}

std::unique_ptr<Decoder> open(const std::shared_ptr<const Content>& content)
{
    const Tiff tiff(*content);
    TIFF* t = tiff.get();
    Page first{0, 0, sizeOf(t), unitOf(t)};
    if (first.size.isEmpty() || !withinPictureSize(first.size))
        throw Error(QStringLiteral("picture too large"));
    if (!readable(t))
        throw Error(QStringLiteral("TIFF kind not read"));
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    uint32_t profileSize = 0;
    void* profile = nullptr;
    QColorSpace colourSpace;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile)
        colourSpace
            = QColorSpace::fromIccProfile(QByteArray(static_cast<const char*>(profile), qsizetype(profileSize)));
    std::vector<Page> reduced = reducedPages(t, first.size);
    Header header;
    header.size = first.size;
    if (swapsSides(orientation))
        header.size.transpose();
    return std::make_unique<TiffDecoder>(header, content, first, std::move(reduced), orientation, colourSpace);
}

} // namespace

Format tiffFormat()
{
    return {"tiff", {QStringLiteral("tif"), QStringLiteral("tiff")}, {QStringLiteral("image/tiff")}, recognises, open};
}

} // namespace picture
