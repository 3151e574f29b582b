// SPDX-License-Identifier: MIT
#include "picture/picture_loader.h"

#include "picture/jpeg_cost.h"
#include "platform/error.h"
#include "platform/file_names.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace picture {

using platform::encodeFileName;
using platform::Error;
using platform::failingOnExhaustion;

// What an animation's frames after the first are read from.
struct Picture::Animation {
    QByteArray bytes;
    QByteArray format;
    int frames;
    int loops; // passes after the first; -1 for ever
    int firstDelay;
};

// Shared by the copies of one picture, so the full decode happens once.
struct Picture::Source {
    QSize size;
    QString path;
    QByteArray encoded; // a JPEG's bytes, until its full decode
    QImage full;
    std::shared_ptr<const Animation> animation = nullptr;
};

namespace {

// The budgets a file must keep to before it is decoded, beyond
// pictureByteLimit for its pixels.
// Text formats are parsed at tens of nanoseconds a byte: this many parse in
// well under a second.
constexpr qint64 TextFileSizeLimit = 16 << 20;
// Encoders write a dozen scans or so; each scan costs a pass over the
// coefficients of its components, so their sum is bounded too (about a
// second of decoding).
constexpr int ScanLimit = 256;
constexpr qint64 DecodedCoefficientLimit = 1'000'000'000;

struct OpenFile {
    int fd;
    struct stat status;
};

// Only a regular file is opened: opening a FIFO or a device can block, or
// act on whatever is at its other end. The open itself does not block (a
// FIFO swapped in after the check can't hang us), and what was opened is
// checked once more.
OpenFile openRegularFile(const QString& path)
{
    const QByteArray name = encodeFileName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Error(QStringLiteral("not a regular file: %1").arg(path));
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Error(QStringLiteral("cannot open %1").arg(path));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(QStringLiteral("not a regular file: %1").arg(path));
    }
    return {fd, st};
}

FileIdentity identityFrom(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

Error overBudget(const QString& path, const char* what)
{
    return Error(QStringLiteral("%1: %2").arg(path, QLatin1String(what)));
}

// The file's bytes, no more than its size when opened (a file that grows
// meanwhile is not followed) and never over the budget.
QByteArray readWhole(const OpenFile& opened, const QString& path)
{
    QFile file;
    if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        throw Error(QStringLiteral("cannot read %1").arg(path));
    }
    if (opened.status.st_size > pictureByteLimit)
        throw overBudget(path, "file too large");
    QByteArray bytes = file.read(opened.status.st_size);
    if (bytes.size() != opened.status.st_size)
        throw Error(QStringLiteral("cannot read %1").arg(path));
    return bytes;
}

// Readers of a file's bytes, under the pixel budget as the readers count it.
class BytesReader {
public:
    explicit BytesReader(const QByteArray& bytes, const QByteArray& format = QByteArray())
    {
        static const bool limited = [] {
            QImageReader::setAllocationLimit(pictureAllocationLimitMb);
            return true;
        }();
        Q_UNUSED(limited);
        buffer_.setData(bytes);
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
        reader_.setFormat(format);
    }
    QImageReader& reader() { return reader_; }

private:
    QBuffer buffer_;
    QImageReader reader_;
};

// The content decides the format, so a picture under another format's name
// still shows; the suffix serves only where no reader knows it.
void chooseFormat(QImageReader& reader, const QString& path)
{
    if (!reader.canRead())
        reader.setFormat(QFileInfo(path).suffix().toLower().toLatin1());
}

QImage inSrgb(QImage picture)
{
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        picture.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return picture;
}

// The reader's next picture, or Error saying `failure` and why.
QImage decoded(QImageReader& reader, const QString& failure)
{
    reader.setAutoTransform(true);
    QImage picture = reader.read();
    if (picture.isNull())
        throw Error(QStringLiteral("%1: %2").arg(failure, reader.errorString()));
    return inSrgb(std::move(picture));
}

QImage decode(QImageReader& reader, const QString& path)
{
    return decoded(reader, QStringLiteral("no picture in %1").arg(path));
}

// Encoders of old wrote delays of 10 ms or less for "as fast as you can";
// such frames show 100 ms, as in web browsers, so that they don't keep a core
// busy.
int shownDelay(int delay)
{
    return delay <= 10 ? 100 : delay;
}

// Decodes a JPEG at `shown`, or in full when `shown` is invalid. The JPEG
// reader then picks the largest DCT reduction (an eighth, a quarter, ...)
// still at least that large and scales the rest of the way smoothly. The
// size it takes is the stored one, before the EXIF turn.
QImage decodeJpeg(const QByteArray& bytes, const QString& path, QSize shown)
{
    BytesReader bytesReader(bytes, "jpeg");
    QImageReader& reader = bytesReader.reader();
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        shown.transpose();
    reader.setScaledSize(shown);
    return decode(reader, path);
}

// A JPEG whose bytes decoded before, at another size: a failure is not
// expected, and gives a null image.
QImage decodedOrNull(const QByteArray& bytes, const QString& path, QSize shown)
{
    try {
        return failingOnExhaustion([&] { return decodeJpeg(bytes, path, shown); });
    } catch (const Error&) {
        return QImage();
    }
}

bool isJpeg(const QImageReader& reader)
{
    return reader.format() == "jpeg" || reader.format() == "jpg";
}

// From the header alone; empty when the header gives no size.
QSize turnedSize(QImageReader& reader)
{
    QSize size = reader.size();
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size.isValid() ? size : QSize();
}

// A reduced decode only pays, and only keeps the look, when it shrinks.
bool isReduction(QSize shown, QSize own)
{
    return !shown.isEmpty() && shown.width() <= own.width() && shown.height() <= own.height() && shown != own;
}

// The readers refuse a picture past the limit only when they allocate it, and
// a reduced decode allocates far less; the full picture must pass it too.
// Counted as the readers count it: never less than four bytes a pixel.
bool withinPixelBudget(QSize size, QImage::Format format)
{
    const qint64 bitsPerPixel = std::max<qint64>(32, QImage::toPixelFormat(format).bitsPerPixel());
    return qint64(size.width()) * size.height() * (bitsPerPixel / 8) <= pictureByteLimit;
}

bool isTextFormat(const QImageReader& reader, const QByteArray& bytes)
{
    const QByteArray format = reader.format();
    const bool plainNetpbm = bytes.size() > 1 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '3';
    return format == "xpm" || format == "xbm" || format == "svg"
        || ((format == "pbm" || format == "pgm" || format == "ppm") && plainNetpbm);
}

bool withinJpegBudget(const QByteArray& bytes)
{
    const JpegCost cost = jpegCost(bytes);
    return cost.scans <= ScanLimit && cost.coefficientBytes <= pictureByteLimit
        && cost.coefficientsDecoded <= DecodedCoefficientLimit;
}

// Everything that can be told before decoding: a picture over a budget is
// refused here.
void checkBudgets(QImageReader& reader, const QByteArray& bytes, const QString& path)
{
    if (isTextFormat(reader, bytes) && bytes.size() > TextFileSizeLimit)
        throw overBudget(path, "text picture too large");
    const QSize size = reader.size();
    if (size.isValid() && !withinPixelBudget(size, reader.imageFormat()))
        throw overBudget(path, "picture too large");
    if (isJpeg(reader) && !withinJpegBudget(bytes))
        throw overBudget(path, "JPEG too costly to decode");
}

} // namespace

Picture::Picture(const QImage& image)
    : source_(std::make_shared<Source>(Source{image.size(), {}, {}, image}))
{
}

Picture::Picture(std::shared_ptr<Source> source, QImage reduced, bool standIn)
    : source_(std::move(source)), reduced_(std::move(reduced)), standIn_(standIn)
{
}

bool Picture::isAnimated() const
{
    return source_ && source_->animation;
}

bool Picture::operator==(const Picture& other) const
{
    return source_ == other.source_ && reduced_.cacheKey() == other.reduced_.cacheKey()
        && standIn_ == other.standIn_;
}

QSize Picture::size() const
{
    return source_ ? source_->size : QSize();
}

const QImage& Picture::image() const
{
    static const QImage none;
    if (!source_)
        return none;
    Source& source = *source_;
    if (!source.encoded.isEmpty()) {
        source.full = decodedOrNull(source.encoded, source.path, QSize());
        source.encoded.clear();
    }
    return source.full;
}

QImage Picture::sourceFor(double scaleX, double scaleY) const
{
    const QSize own = size();
    const bool fineEnough = !reduced_.isNull() && reduced_.width() + 1e-6 >= scaleX * own.width()
        && reduced_.height() + 1e-6 >= scaleY * own.height();
    const bool standsIn = standIn_ && !reduced_.isNull() && !source_->encoded.isEmpty();
    return fineEnough || standsIn ? reduced_ : image();
}

std::function<QImage()> Picture::decodeWhole() const
{
    if (!source_ || source_->encoded.isEmpty())
        return [whole = image()] { return whole; };
    return [bytes = source_->encoded, path = source_->path] { return decodedOrNull(bytes, path, QSize()); };
}

QImage loadPicture(const QString& path)
{
    return failingOnExhaustion([&] { return decodePicture(readWhole(openRegularFile(path), path), path); });
}

QImage decodePicture(const QByteArray& bytes, const QString& name)
{
    return failingOnExhaustion([&] {
        BytesReader bytesReader(bytes);
        QImageReader& reader = bytesReader.reader();
        chooseFormat(reader, name);
        checkBudgets(reader, bytes, name);
        return decode(reader, name);
    });
}

// A JPEG to be shown smaller than its own size is decoded at the shown size
// only, its bytes kept for the full decode; anything else in full, as read.
Picture PictureLoader::read(const QByteArray& bytes, const QString& path, const ShownSize& shownSize)
{
    BytesReader bytesReader(bytes);
    QImageReader& reader = bytesReader.reader();
    chooseFormat(reader, path);
    checkBudgets(reader, bytes, path);
    const QSize own = isJpeg(reader) ? turnedSize(reader) : QSize();
    if (own.isEmpty())
        return firstFrame(reader, bytes, path);
    const QSize shown = shownSize(own);
    if (!isReduction(shown, own))
        return Picture(decode(reader, path));
    auto source = std::make_shared<Picture::Source>(Picture::Source{own, path, bytes, {}});
    return Picture(source, decodeJpeg(source->encoded, path, shown));
}

// An animation's first frame keeps the file's bytes, from which its further
// frames are read one at a time as it plays; a still picture keeps nothing
// more.
Picture PictureLoader::firstFrame(QImageReader& reader, const QByteArray& bytes, const QString& path)
{
    const int frames = reader.supportsAnimation() ? reader.imageCount() : 1;
    const int loops = reader.loopCount();
    Picture picture(decode(reader, path));
    if (frames > 1)
        picture.source_->animation = std::make_shared<const Picture::Animation>(
            Picture::Animation{bytes, reader.format(), frames, loops, shownDelay(reader.nextImageDelay())});
    return picture;
}

// The kept picture for another shown size: a new reduced copy while its full
// decode is still to come, else the full picture serves.
Picture PictureLoader::shownAt(const Picture& picture, QSize shown)
{
    const std::shared_ptr<Picture::Source>& source = picture.source_;
    if (picture.reduced_.size() == shown)
        return picture;
    if (source->encoded.isEmpty() || !isReduction(shown, source->size))
        return Picture(source, QImage());
    return Picture(source, decodeJpeg(source->encoded, source->path, shown));
}

bool FileIdentity::operator==(const FileIdentity& other) const = default;

std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat st;
    if (::stat(encodeFileName(path).constData(), &st) != 0)
        return std::nullopt;
    return identityFrom(st);
}

LoadedPicture PictureLoader::read(const QString& path, const ShownSize& shownSize)
{
    return failingOnExhaustion([&] {
        const OpenFile file = openRegularFile(path);
        return LoadedPicture{read(readWhole(file, path), path, shownSize), identityFrom(file.status)};
    });
}

void PictureLoader::keep(LoadedPicture loaded)
{
    last_ = std::move(loaded.picture);
    lastIdentity_ = loaded.identity;
}

PictureLoader::Refit PictureLoader::refit(const ShownSize& shownSize)
{
    const std::shared_ptr<Picture::Source>& source = last_.source_;
    const QSize shown = shownSize(source->size);
    if (source->encoded.isEmpty() || last_.reduced_.isNull() || last_.reduced_.size() == shown) {
        last_ = shownAt(Picture(source, last_.reduced_), shown);
        return {last_, {}};
    }
    last_ = Picture(source, last_.reduced_, true);
    // The bytes are shared, not copied; the decode touches nothing else of
    // the picture, which stays with this thread.
    const QSize exactSize = isReduction(shown, source->size) ? shown : QSize();
    return {last_, [bytes = source->encoded, path = source->path, exactSize] {
                return decodedOrNull(bytes, path, exactSize);
            }};
}

std::optional<Picture> PictureLoader::refine(const Picture& standIn, const QImage& exact)
{
    if (exact.isNull() || !(last_ == standIn))
        return std::nullopt;
    Picture::Source& source = *last_.source_;
    if (exact.size() == source.size) {
        source.full = exact;
        source.encoded.clear();
        last_ = Picture(last_.source_, QImage());
    } else {
        last_ = Picture(last_.source_, exact);
    }
    return last_;
}

bool PictureLoader::holds(const QString& path) const
{
    return !last_.isNull() && identityOf(path) == lastIdentity_;
}

Picture PictureLoader::load(const QString& path, const ShownSize& shownSize)
{
    return failingOnExhaustion([&] {
        const OpenFile file = openRegularFile(path);
        const FileIdentity identity = identityFrom(file.status);
        if (!last_.isNull() && identity == lastIdentity_) {
            ::close(file.fd);
            last_ = shownAt(last_, shownSize(last_.size()));
            return last_;
        }
        // The old picture's memory is given back before the new one is decoded.
        last_ = Picture();
        last_ = read(readWhole(file, path), path, shownSize);
        lastIdentity_ = identity;
        return last_;
    });
}

struct FrameReader::Reader {
    explicit Reader(const Picture::Animation& animation) : bytes(animation.bytes, animation.format) {}
    BytesReader bytes;
};

FrameReader::FrameReader(const Picture& first) : animation_(first.source_->animation) {}

FrameReader::~FrameReader() = default;

int FrameReader::firstDelay() const
{
    return animation().firstDelay;
}

std::optional<FrameReader::Frame> FrameReader::next()
{
    return failingOnExhaustion([&]() -> std::optional<Frame> {
        if (frame_ == animation().frames) {
            const int loops = animation().loops;
            if (loops >= 0) {
                if (pass_ == loops)
                    return std::nullopt;
                ++pass_;
            }
            reader_.reset();
            frame_ = 0;
        }
        if (!reader_) {
            reader_ = std::make_unique<Reader>(animation());
            // The readers of animations go forwards only: the first pass
            // starts after the frame the loader read, by decoding it again.
            for (int skipped = 0; skipped < frame_; ++skipped)
                readFrame(skipped);
        }
        QImage image = readFrame(frame_);
        ++frame_;
        return Frame{Picture(image), shownDelay(reader_->bytes.reader().nextImageDelay())};
    });
}

QImage FrameReader::readFrame(int frame)
{
    return decoded(reader_->bytes.reader(), QStringLiteral("frame %1").arg(frame + 1));
}

QStringList pictureSuffixes()
{
    QStringList suffixes;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        suffixes.append(QString::fromLatin1(format).toLower());
    return suffixes;
}

} // namespace picture
