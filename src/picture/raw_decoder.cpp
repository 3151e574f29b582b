// SPDX-License-Identifier: MIT
#include "picture/raw_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/reader_decoder.h"

#include <QList>
#include <QTransform>
#include <algorithm>
#include <cstdio>
#include <libraw/libraw.h>
#include <mutex>
#include <vector>

namespace picture {

using platform::Error;

namespace {

// The signatures of raw files that are not TIFFs, each after its offset.
using Signature = std::pair<qsizetype, QByteArray>;

const QList<Signature>& rawSignatures()
{
    static const QList<Signature> signatures = {
        {0, QByteArrayLiteral("FUJIFILMCCD-RAW")}, // RAF
        {0, QByteArrayLiteral("IIRO")}, // ORF
        {0, QByteArrayLiteral("IIRS")}, // ORF
        {0, QByteArrayLiteral("MMOR")}, // ORF
        {0, QByteArray("IIU\0", 4)}, // RW2, RWL
        {4, QByteArrayLiteral("ftypcrx ")}, // CR3
        {6, QByteArrayLiteral("HEAPCCDR")}, // CRW
        {0, QByteArray("\0MRM", 4)}, // MRW
        {0, QByteArrayLiteral("FOVb")}, // X3F
        {0, QByteArrayLiteral("NOKIARAW")}, // Nokia
        {0, QByteArray("ARRI\x12\x34\x56\x78", 8)}, // ARRI
        {8, QByteArray("CR\x02\0", 4)}, // CR2, after its TIFF header
    };
    return signatures;
}

// Reads a TIFF's directories far enough to tell sensor data from pictures,
// a directory's entries at once.
class TiffWalk {
public:
    explicit TiffWalk(const Content& content) : content_(content), bigEndian_(content.head().startsWith("MM")) { }

    bool isTiff() const
    {
        const QByteArray& head = content_.head();
        return head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4));
    }

    // Whether a directory of the first chain, or one it names as its
    // sub-directories, describes sensor data.
    bool holdsSensorData() const
    {
        QList<quint32> directories{number(content_.head(), 4, 4)};
        for (qsizetype i = 0; i < directories.size() && i < MaxDirectories; ++i) {
            if (describesSensorData(directories[i], directories))
                return true;
        }
        return false;
    }

private:
    static constexpr qsizetype MaxDirectories = 32;
    static constexpr int MaxEntries = 1024;

    enum Tag : quint16 {
        NewSubfileType = 0xFE,
        Compression = 0x103,
        Photometric = 0x106,
        SubDirectories = 0x14A,
        CfaPattern = 0x828E,
        DngVersion = 0xC612,
    };

    // The unsigned number of `size` bytes at `at` of `bytes`, 0 beyond them.
    quint32 number(const QByteArray& bytes, qint64 at, int size) const
    {
        if (at < 0 || at + size > bytes.size())
            return 0;
        quint32 value = 0;
        for (int i = 0; i < size; ++i) {
            const auto byte = quint32(uchar(bytes[at + (bigEndian_ ? i : size - 1 - i)]));
            value = value << 8 | byte;
        }
        return value;
    }

    // An entry's first value: a short or a long, held in the entry.
    quint32 firstValue(const QByteArray& entries, qint64 entry) const
    {
        return number(entries, entry + 8, number(entries, entry + 2, 2) == 3 ? 2 : 4);
    }

    // Sensor data is a colour filter array (or its linear development) or
    // one of the raw makers' own compressions; its sub-directories are
    // queued onto `directories`.
    bool describesSensorData(quint32 directory, QList<quint32>& directories) const
    {
        static const QList<quint32> rawCompressions = {262, 32767, 32769, 32770, 32772, 34713, 65000, 65535};
        const qint64 count = std::min<qint64>(number(content_.read(directory, 2), 0, 2), MaxEntries);
        const QByteArray entries = content_.read(qint64(directory) + 2, 12 * count);
        for (qint64 entry = 0; entry + 12 <= entries.size(); entry += 12) {
            const quint32 tag = number(entries, entry, 2);
            if (tag == DngVersion || tag == CfaPattern)
                return true;
            if (tag == Photometric && (firstValue(entries, entry) == 32803 || firstValue(entries, entry) == 34892))
                return true;
            if (tag == Compression && rawCompressions.contains(firstValue(entries, entry)))
                return true;
            if (tag == SubDirectories)
                queueSubDirectories(entries, entry, directories);
        }
        return false;
    }

    void queueSubDirectories(const QByteArray& entries, qint64 entry, QList<quint32>& directories) const
    {
        const quint32 count = std::min<quint32>(number(entries, entry + 4, 4), MaxDirectories);
        const QByteArray offsets
            = count == 1 ? entries.mid(entry + 8, 4) : content_.read(number(entries, entry + 8, 4), 4 * qint64(count));
        for (qint64 i = 0; i < count && directories.size() < MaxDirectories; ++i)
            directories.append(number(offsets, 4 * i, 4));
    }

    const Content& content_;
    bool bigEndian_;
};

// libraw's own reports of damage and memory go nowhere: a failed call says
// all there is to say.
void ignoreDamage(void*, const char*, int) { }
void ignoreMemory(void*, const char*, const char*) { }

// libraw's reads of the content, through a block of it held: its decoders
// read the sensor data a byte at a time, its parsers a few bytes here and
// there. A read that fails (a file cut short since) reads as the content's
// end, which libraw takes for damage.
class ContentStream : public LibRaw_abstract_datastream {
public:
    explicit ContentStream(const Content& content) : content_(content) { }

    int valid() override { return 1; }
    int read(void* into, size_t size, size_t count) override
    {
        if (size == 0)
            return 0;
        const qint64 wanted = qint64(std::min<size_t>(size * count, size_t(content_.size())));
        return int(copy(static_cast<char*>(into), wanted) / qint64(size));
    }
    int seek(INT64 offset, int whence) override
    {
        const qint64 base = whence == SEEK_CUR ? at_ : whence == SEEK_END ? content_.size() : 0;
        at_ = std::clamp<qint64>(base + offset, 0, content_.size());
        return 0;
    }
    INT64 tell() override { return at_; }
    INT64 size() override { return content_.size(); }
    int get_char() override { return holds(at_) ? uchar(block_[std::size_t(at_++ - blockStart_)]) : -1; }
    char* gets(char* into, int length) override
    {
        int done = 0;
        for (int c = 0; done + 1 < length && (c = get_char()) >= 0;) {
            into[done++] = char(c);
            if (c == '\n')
                break;
        }
        if (done == 0)
            return nullptr;
        into[done] = '\0';
        return into;
    }
    // A number as its format reads it, from the characters up to the next
    // blank, as libraw's own streams read it.
    int scanf_one(const char* format, void* value) override
    {
        constexpr int Longest = 24;
        char text[Longest + 1] = {};
        int length = 0;
        for (int c = 0; length < Longest && (c = get_char()) >= 0;) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\0')
                break;
            text[length++] = char(c);
        }
        return std::sscanf(text, format, value);
    }
    int eof() override { return at_ >= content_.size(); }
    void* make_jas_stream() override { return nullptr; }
    int lock() override
    {
        mutex_.lock();
        return 1;
    }
    void unlock() override { mutex_.unlock(); }

private:
    static constexpr qint64 BlockBytes = 256 << 10;

    // Makes the block that holds `at` the one held; false past the end and
    // where the read fails.
    bool holds(qint64 at)
    {
        if (at >= blockStart_ && at < blockStart_ + qint64(block_.size()))
            return true;
        if (at < 0 || at >= content_.size())
            return false;
        block_.resize(std::size_t(BlockBytes));
        try {
            block_.resize(std::size_t(content_.read(at, block_.data(), BlockBytes)));
        } catch (const Error&) {
            block_.clear();
            return false;
        }
        blockStart_ = at;
        return true;
    }

    // Small reads come from the block, large ones straight from the content.
    qint64 copy(char* into, qint64 length)
    {
        qint64 done = 0;
        if (length > BlockBytes / 4) {
            try {
                done = content_.read(at_, into, length);
            } catch (const Error&) {
                done = 0;
            }
        } else {
            while (done < length && holds(at_ + done)) {
                const qint64 from = at_ + done - blockStart_;
                const qint64 part = std::min(length - done, qint64(block_.size()) - from);
                std::copy_n(block_.data() + from, part, into + done);
                done += part;
            }
        }
        at_ += done;
        return done;
    }

    const Content& content_;
    qint64 at_ = 0;
    std::vector<char> block_;
    qint64 blockStart_ = 0;
    std::mutex mutex_;
};

// A libraw instance with the content opened: each call makes its own. It is
// large, so it lives on the heap.
class Development {
public:
    explicit Development(const Content& content)
        : stream_(std::make_unique<ContentStream>(content)), raw_(std::make_unique<LibRaw>())
    {
        raw_->set_dataerror_handler(&ignoreDamage, nullptr);
        raw_->set_memerror_handler(&ignoreMemory, nullptr);
        libraw_output_params_t& params = raw_->imgdata.params;
        params.max_raw_memory_mb = pictureAllocationLimitMb;
        // The camera's white balance, as its own preview has it, so that
        // the developed picture does not change colour when it replaces it.
        params.use_camera_wb = 1;
        check(raw_->open_datastream(stream_.get()));
    }

    LibRaw& raw() { return *raw_; }

    // The size developed pictures show at: turned as the camera was held,
    // and stretched where the sensor's pixels are not square. libraw swaps
    // the sides of a turned picture here itself.
    QSize shownSize()
    {
        check(raw_->adjust_sizes_info_only());
        return QSize(raw_->imgdata.sizes.iwidth, raw_->imgdata.sizes.iheight);
    }

    // What developing holds at once: the sensor data, and the picture at
    // four 16-bit channels a pixel, at half the size each way for `half`.
    qint64 developingBytes(bool half) const
    {
        const libraw_image_sizes_t& sizes = raw_->imgdata.sizes;
        const qint64 sensor = qint64(sizes.raw_width) * sizes.raw_height * (raw_->imgdata.idata.filters ? 2 : 8);
        const int shrink = half ? 2 : 1;
        const qint64 picture = qint64((sizes.width + 1) / shrink) * ((sizes.height + 1) / shrink) * 8;
        return sensor + picture;
    }

    // Whether the file holds its sensor data: at least a bit for each eight
    // pixels, as no raw compression packs them tighter, all of it within
    // the file. Files whose data was stripped or cut off fail here;
    // developing them would make up a picture of nothing, from whatever
    // memory held before. Where libraw knows no length of the data (a NEF's,
    // or a strip whose count says none), it may run to the file's end; a
    // NEF's offset can come out negative, before the file's start.
    bool holdsSensorData(qint64 fileSize)
    {
        const auto& unpacker = raw_->get_internal_data_pointer()->unpacker_data;
        const libraw_image_sizes_t& sizes = raw_->imgdata.sizes;
        const qint64 least = qint64(sizes.raw_width) * sizes.raw_height / 64;
        const auto offset = qint64(unpacker.data_offset);
        const qint64 size = unpacker.data_size ? qint64(unpacker.data_size) : fileSize - offset;
        return offset >= 0 && offset < fileSize && offset + size <= fileSize && size >= least;
    }

    // The picture developed in sRGB, turned as its file says.
    QImage develop(bool half)
    {
        if (developingBytes(half) > pictureByteLimit)
            throw Error(QStringLiteral("camera raw too large to develop"));
        raw_->imgdata.params.half_size = half;
        check(raw_->unpack());
        check(raw_->dcraw_process());
        int width = 0, height = 0, colours = 0, bits = 0;
        raw_->get_mem_image_format(&width, &height, &colours, &bits);
        QImage image(width, height, colours == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        if (image.isNull())
            throw platform::outOfMemory();
        check(raw_->copy_mem_image(image.bits(), int(image.bytesPerLine()), 0));
        return image;
    }

    static void check(int status)
    {
        if (status != LIBRAW_SUCCESS)
            throw Error(QStringLiteral("camera raw: %1").arg(QString::fromLatin1(libraw_strerror(status))));
    }

private:
    // libraw reads it to its end.
    std::unique_ptr<ContentStream> stream_;
    std::unique_ptr<LibRaw> raw_;
};

// A preview's JPEG without its EXIF, whose orientation would turn it once
// more: the raw file's own says how both are turned.
QByteArray withoutExif(const QByteArray& jpeg)
{
    QByteArray kept = jpeg.left(2);
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0xDA) {
        const qsizetype length = 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
        if (uchar(jpeg[at + 1]) != 0xE1)
            kept += jpeg.mid(at, length);
        at += length;
    }
    return kept + jpeg.mid(at);
}

// The JPEG reduced as it decodes to no less than `shown`, or whole where it
// is smaller; null where it can't be decoded within the budgets.
QImage reducedJpeg(const QByteArray& jpeg, QSize shown)
{
    try {
        const std::unique_ptr<Decoder> decoder = openDecoder(withoutExif(jpeg), QString());
        const QSize own = decoder->header().size;
        const bool reduces = own.width() > shown.width() && own.height() > shown.height();
        const QSize decoded = reduces ? shown : QSize();
        if (decoder->decodingBytes(decoded) > pictureByteLimit)
            return QImage();
        return decoder->decode(decoded);
    } catch (const Error&) {
        return QImage();
    }
}

// libraw's uncompressed thumbnail: rows of 8-bit RGB or grey.
QImage bitmap(const libraw_thumbnail_t& thumbnail)
{
    const int channels = thumbnail.tcolors;
    if ((channels != 1 && channels != 3) || qint64(thumbnail.twidth) * thumbnail.theight * channels > thumbnail.tlength)
        return QImage();
    const QImage rows(reinterpret_cast<const uchar*>(thumbnail.thumb), thumbnail.twidth, thumbnail.theight,
                      qsizetype(thumbnail.twidth) * channels,
                      channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    return rows.copy();
}

// A picture stored as the sensor lies, turned as libraw's flip says: bit 1
// mirrors it left to right, bit 2 top to bottom, then bit 4 swaps its rows
// for its columns.
QImage turned(const QImage& stored, int flip)
{
    QImage image = stored.mirrored(flip & 1, flip & 2);
    return flip & 4 ? image.transformed(QTransform(0, 1, 1, 0, 0, 0)) : image;
}

// Whether two sizes have the same shape, within what rounding and a
// preview's few cropped rows make of it.
bool sameShape(QSize a, QSize b)
{
    const double ratio = double(a.width()) * b.height() / (double(a.height()) * b.width());
    return ratio > 0.97 && ratio < 1.03;
}

// What developing holds, at its own size or at half of it each way.
struct Developing {
    qint64 whole;
    qint64 half;
};

class CameraRawDecoder : public Decoder {
public:
    CameraRawDecoder(const Header& header, std::shared_ptr<const Content> content,
                     std::unique_ptr<Development> opened, Developing developing, bool halfOnly)
        : Decoder(header), content_(std::move(content)), opened_(std::move(opened)), developing_(developing),
          halfOnly_(halfOnly)
    {
    }

    // Developed at half the size each way, from each square of four sensor
    // pixels, where that is still as large as `shown`: four times less to
    // develop, and no interpolation. A raw that develops within the budget
    // at half its size only has that for its own size.
    QImage decode(QSize shown) const override
    {
        Development development(*content_);
        return development.develop(half(shown)).convertToFormat(QImage::Format_RGB32);
    }

    qint64 decodingBytes(QSize shown) const override { return half(shown) ? developing_.half : developing_.whole; }

    // The camera's own picture, as libraw finds the largest one, turned as
    // the raw is; none where its shape is not the developed picture's.
    QImage preview(QSize shown) const override
    {
        const std::unique_ptr<Development> development = previewing();
        LibRaw& raw = development->raw();
        if (raw.unpack_thumb() != LIBRAW_SUCCESS)
            return QImage();
        const libraw_thumbnail_t& thumbnail = raw.imgdata.thumbnail;
        const int flip = raw.imgdata.sizes.flip;
        QImage stored;
        if (thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG)
            stored = reducedJpeg(QByteArray(thumbnail.thumb, thumbnail.tlength), flip & 4 ? shown.transposed() : shown);
        else if (thumbnail.tformat == LIBRAW_THUMBNAIL_BITMAP)
            stored = bitmap(thumbnail);
        if (stored.isNull())
            return QImage();
        QImage image = turned(stored, flip);
        return sameShape(image.size(), header().size) ? image : QImage();
    }

private:
    // The instance that opened the file, for the first preview, which most
    // often comes at once: opening parses the file's directories and maker
    // notes again. Developing opens its own, as working out the shown size
    // has changed this one's sizes for good.
    std::unique_ptr<Development> previewing() const
    {
        {
            const std::lock_guard lock(openedLock_);
            if (opened_)
                return std::move(opened_);
        }
        return std::make_unique<Development>(*content_);
    }

    bool half(QSize shown) const
    {
        const QSize own = header().size;
        return halfOnly_
            || (!shown.isEmpty() && shown.width() * 2 <= own.width() && shown.height() * 2 <= own.height());
    }

    std::shared_ptr<const Content> content_;
    mutable std::mutex openedLock_;
    mutable std::unique_ptr<Development> opened_;
    Developing developing_;
    bool halfOnly_;
};

// Reads how large the developed picture is, and refuses one whose sensor
// data is missing, before any of it is unpacked. A raw too large to develop
// within the budget at its own size has its half size for its own; one too
// large even so shows its camera's preview alone.
std::unique_ptr<Decoder> open(const std::shared_ptr<const Content>& content)
{
    auto development = std::make_unique<Development>(*content);
    Header header;
    header.size = development->shownSize();
    if (header.size.isEmpty())
        throw Error(QStringLiteral("camera raw without a size"));
    if (!development->holdsSensorData(content->size()))
        throw Error(QStringLiteral("camera raw without its sensor data"));
    const Developing developing{development->developingBytes(false), development->developingBytes(true)};
    const bool halfOnly = developing.whole > pictureByteLimit && developing.half <= pictureByteLimit;
    if (halfOnly)
        header.size = QSize((header.size.width() + 1) / 2, (header.size.height() + 1) / 2);
    return std::make_unique<CameraRawDecoder>(header, content, std::move(development), developing, halfOnly);
}

} // namespace

bool isCameraRaw(const Content& content)
{
    const QList<Signature>& signatures = rawSignatures();
    const QByteArrayView head(content.head());
    if (std::any_of(signatures.begin(), signatures.end(), [&](const Signature& signature) {
            return head.sliced(std::min(signature.first, head.size())).startsWith(signature.second);
        }))
        return true;
    const TiffWalk tiff(content);
    return tiff.isTiff() && tiff.holdsSensorData();
}

namespace {

// libraw knows it, where nothing else does: a raw with no header is known by
// its size alone.
bool isHeaderlessCameraRaw(const Content& content)
{
    if (imageReadersRecognise(content))
        return false;
    try {
        const Development development(content);
        return true;
    } catch (const Error&) {
        return false;
    }
}

} // namespace

Format headerlessCameraRawFormat()
{
    return {"camera raw without a header", {QStringLiteral("raw")}, {}, &isHeaderlessCameraRaw, &open};
}

Format cameraRawFormat()
{
    return {"camera raw",
            {QStringLiteral("dng"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("crw"),
             QStringLiteral("nef"), QStringLiteral("nrw"), QStringLiteral("arw"), QStringLiteral("sr2"),
             QStringLiteral("srf"), QStringLiteral("orf"), QStringLiteral("raf"), QStringLiteral("rw2"),
             QStringLiteral("rwl"), QStringLiteral("pef"), QStringLiteral("srw"), QStringLiteral("erf"),
             QStringLiteral("kdc"), QStringLiteral("dcr"), QStringLiteral("mrw"), QStringLiteral("3fr"),
             QStringLiteral("fff"), QStringLiteral("iiq"), QStringLiteral("mef"), QStringLiteral("mos"),
             QStringLiteral("x3f")},
            // The types the desktop knows raw files by.
            {QStringLiteral("image/x-adobe-dng"), QStringLiteral("image/x-canon-cr2"),
             QStringLiteral("image/x-canon-cr3"), QStringLiteral("image/x-canon-crw"),
             QStringLiteral("image/x-nikon-nef"), QStringLiteral("image/x-nikon-nrw"),
             QStringLiteral("image/x-sony-arw"), QStringLiteral("image/x-sony-sr2"), QStringLiteral("image/x-sony-srf"),
             QStringLiteral("image/x-olympus-orf"), QStringLiteral("image/x-fuji-raf"),
             QStringLiteral("image/x-panasonic-rw2"), QStringLiteral("image/x-pentax-pef"),
             QStringLiteral("image/x-samsung-srw"), QStringLiteral("image/x-kodak-dcr"),
             QStringLiteral("image/x-kodak-kdc"), QStringLiteral("image/x-minolta-mrw"),
             QStringLiteral("image/x-sigma-x3f"), QStringLiteral("image/x-dcraw")},
            &isCameraRaw,
            &open};
}

} // namespace picture
