// SPDX-License-Identifier: MIT
#include "picture/picture_loader.h"

#include "base/error.h"
#include "base/file_names.h"
#include "picture/region_cache.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace picture {

using platform::encodeFileName;
using platform::Error;
using platform::failingOnExhaustion;

// What an animation's frames after the first are read from.
struct Picture::Animation {
    std::shared_ptr<const Decoder> decoder;
    int loops; // passes after the first; -1 for ever
    int firstDelay;
};

namespace {

// Where the decodes of a picture still to come start from: its decoder, held
// with content in memory, or made again from the file while it is the same
// one unchanged.
class DecoderHold {
public:
    DecoderHold() = default;
    explicit DecoderHold(std::shared_ptr<const Decoder> held) : held_(std::move(held)) { }
    DecoderHold(QString path, const FileIdentity& identity) : path_(std::move(path)), identity_(identity) { }
    explicit operator bool() const { return held_ || !path_.isEmpty(); }
    // Throws Error when the file is gone, changed, or no longer decodes.
    std::shared_ptr<const Decoder> decoder() const;

private:
    std::shared_ptr<const Decoder> held_;
    QString path_;
    FileIdentity identity_;
};

} // namespace

// Shared by the copies of one picture, so the full decode happens once.
struct Picture::Source {
    QSize size;
    // Until the full decode, which it makes.
    DecoderHold content;
    QImage full;
    std::shared_ptr<const Animation> animation = nullptr;
    // For a picture too large to be decoded whole: its parts' decoder, and
    // the parts decoded, once it shows at its own size.
    std::shared_ptr<const RegionDecoder> regions = nullptr;
    std::shared_ptr<RegionCache> cache = nullptr;
};

namespace {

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

// The file's content, no more than its size when opened (a file that grows
// meanwhile is not followed), read as the decoders need it: read whole
// beforehand, a 24 MP JPEG of 11 MB took 4 ms longer to show and 10 MB more
// to decode. The decodes to come read it again while it is unchanged.
std::shared_ptr<const Content> contentOf(const OpenFile& opened, const QString& path)
{
    return Content::ofFile(opened.fd, opened.status.st_size, path);
}

// The decoder of content whose header has passed the budgets: a picture
// larger than any is refused here, before any pixel is allocated.
std::shared_ptr<const Decoder> decoderFor(const std::shared_ptr<const Content>& content)
{
    std::shared_ptr<const Decoder> decoder = openDecoder(content);
    // A reader that tells no size fails, if at all, as it decodes.
    const QSize size = decoder->header().size;
    if (!size.isEmpty() && !withinPictureSize(size))
        throw Error(QStringLiteral("picture too large"));
    return decoder;
}

// A decode that would hold more pixels than the budget is refused before it
// begins.
void checkDecodingBytes(const Decoder& decoder, QSize shown)
{
    if (decoder.decodingBytes(shown) > pictureByteLimit)
        throw Error(QStringLiteral("picture too large"));
}

// A picture whose whole takes more than this shows in parts at its own size,
// where its format decodes them: a step holds the picture it leaves until the
// one it goes to shows, and two such pictures stay within the pixel budget.
constexpr qint64 WholeAtOwnSizeBytes = pictureByteLimit / 2;

// The parts of a picture too large to be decoded whole, where its format
// decodes them: at its own size it shows in parts.
std::shared_ptr<const RegionDecoder> partsOf(const Decoder& decoder)
{
    if (decoder.header().frames > 1 || decoder.decodingBytes(QSize()) <= WholeAtOwnSizeBytes)
        return nullptr;
    return decoder.regions();
}

// The reduced copy that stands in for the parts of a picture of `own` size
// still to come: some megapixels, whatever the picture's size.
QSize standInSize(QSize own)
{
    constexpr double StandInPixels = 2e6;
    const double factor = std::min(1.0, std::sqrt(StandInPixels / (double(own.width()) * own.height())));
    return QSize(std::max(1, int(own.width() * factor)), std::max(1, int(own.height() * factor)));
}

// Encoders of old wrote delays of 10 ms or less for "as fast as you can";
// such frames show 100 ms, as in web browsers, so that they don't keep a core
// busy.
int shownDelay(int delay)
{
    return delay <= 10 ? 100 : delay;
}

// A reduced decode only pays, and only keeps the look, when it shrinks.
bool isReduction(QSize shown, QSize own)
{
    return !shown.isEmpty() && shown.width() <= own.width() && shown.height() <= own.height() && shown != own;
}

// What a decoder gave larger than `shown` is scaled down smoothly, as it
// would be when shown, so that only the pixels on show are kept.
QImage scaledTo(const QImage& decoded, QSize shown)
{
    if (!isReduction(shown, decoded.size()))
        return decoded;
    return decoded.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The picture at `shown`, or at its own size for an empty `shown`.
QImage decodeAt(const Decoder& decoder, QSize shown)
{
    checkDecodingBytes(decoder, shown);
    return scaledTo(decoder.decode(shown), shown);
}

// The picture at its own size, or where that is over the pixel budget the
// largest copy of it within the budget, for the clipboard.
QImage decodedWithinBudget(const Decoder& decoder)
{
    const QSize own = decoder.header().size;
    if (own.isEmpty() || decoder.decodingBytes(QSize()) <= pictureByteLimit)
        return decodeAt(decoder, QSize());
    constexpr double Step = 0.9;
    double factor = std::sqrt(double(pictureByteLimit) / 4 / (double(own.width()) * own.height()));
    const auto sizeAt
        = [&](double f) { return QSize(std::max(1, int(own.width() * f)), std::max(1, int(own.height() * f))); };
    while (decoder.decodingBytes(sizeAt(factor)) > pictureByteLimit && sizeAt(factor) != QSize(1, 1))
        factor *= Step;
    return decodeAt(decoder, sizeAt(factor));
}

std::shared_ptr<const Decoder> DecoderHold::decoder() const
{
    if (held_)
        return held_;
    const OpenFile file = openRegularFile(path_);
    if (!(identityFrom(file.status) == identity_)) {
        ::close(file.fd);
        throw Error(QStringLiteral("%1 has changed").arg(path_));
    }
    return decoderFor(contentOf(file, path_));
}

// Content that decoded before, at another size: a failure gives a null
// image (a file changed since, or a size over the budget).
template <class Decode>
QImage decodedOrNull(const DecoderHold& content, const Decode& decode)
{
    try {
        return failingOnExhaustion([&] { return decode(*content.decoder()); });
    } catch (const Error&) {
        return QImage();
    }
}

QImage decodedOrNull(const DecoderHold& content, QSize shown)
{
    return decodedOrNull(content, [shown](const Decoder& decoder) { return decodeAt(decoder, shown); });
}

} // namespace

Picture::Picture(const QImage& image)
    : source_(std::make_shared<Source>(Source{image.size(), {}, image}))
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
    if (!source_ || isInParts())
        return none;
    Source& source = *source_;
    if (source.content) {
        source.full = decodedOrNull(source.content, QSize());
        source.content = DecoderHold();
    }
    return source.full;
}

QImage Picture::sourceFor(double scaleX, double scaleY) const
{
    const QSize own = size();
    const bool fineEnough = !reduced_.isNull() && reduced_.width() + 1e-6 >= scaleX * own.width()
        && reduced_.height() + 1e-6 >= scaleY * own.height();
    const bool standsIn = standIn_ && !reduced_.isNull() && source_->content;
    if (fineEnough || standsIn)
        return reduced_;
    if (!isInParts())
        return image();
    const QImage decoded = source_->cache ? source_->cache->standIn() : QImage();
    return decoded.width() > reduced_.width() ? decoded : reduced_;
}

bool Picture::isInParts() const
{
    return source_ && source_->regions;
}

RegionCache* Picture::parts() const
{
    if (!isInParts())
        return nullptr;
    Source& source = *source_;
    if (!source.cache) {
        source.cache = std::make_shared<RegionCache>(
            source.regions, source.size,
            [content = source.content, shown = standInSize(source.size)] { return decodedOrNull(content, shown); });
    }
    return source.cache.get();
}

std::function<QImage()> Picture::decodeWhole() const
{
    if (!source_ || !source_->content)
        return [whole = image()] { return whole; };
    return [content = source_->content] { return decodedOrNull(content, decodedWithinBudget); };
}

QImage loadPicture(const QString& path)
{
    return failingOnExhaustion([&] { return decodeAt(*decoderFor(contentOf(openRegularFile(path), path)), QSize()); });
}

QImage decodePicture(const QByteArray& bytes, const QString& name)
{
    return failingOnExhaustion([&] { return decodeAt(*decoderFor(Content::inMemory(bytes, name)), QSize()); });
}

// A picture to be shown smaller than its own size keeps only its pixels at
// the shown size (or a preview of it), and its decoder for the full decode;
// anything else is decoded in full, or shown in parts where it is too large.
Picture PictureLoader::read(const std::shared_ptr<const Content>& content, const ShownSize& shownSize)
{
    std::shared_ptr<const Decoder> decoder = decoderFor(content);
    std::shared_ptr<const RegionDecoder> regions = partsOf(*decoder);
    Picture picture = readFrom(decoder, regions != nullptr, shownSize);
    if (regions && picture.source_->content)
        picture.source_->regions = std::move(regions);
    return picture;
}

Picture PictureLoader::readFrom(std::shared_ptr<const Decoder> decoder, bool inParts, const ShownSize& shownSize)
{
    const Header& header = decoder->header();
    if (header.frames > 1)
        return firstFrame(std::move(decoder));
    QSize own = header.size;
    QSize shown = own.isEmpty() ? QSize() : shownSize(own);
    if (!isReduction(shown, own) && inParts)
        return Picture(std::make_shared<Picture::Source>(Picture::Source{own, DecoderHold(decoder), {}}), QImage());
    if (!isReduction(shown, own))
        return Picture(decodeAt(*decoder, QSize()));
    if (const QImage preview = decoder->preview(shown); !preview.isNull())
        return withPreview(std::move(decoder), preview, shown);
    checkDecodingBytes(*decoder, shown);
    const QImage decoded = decoder->decode(shown);
    // What a format that can't reduce gives is its whole picture, whose size
    // is the one to trust: some headers claim another.
    if (!isReduction(decoded.size(), own)) {
        own = decoded.size();
        shown = shownSize(own);
        if (!isReduction(shown, own))
            return Picture(decoded);
    }
    auto source = std::make_shared<Picture::Source>(Picture::Source{own, DecoderHold(decoder), {}});
    return Picture(source, scaledTo(decoded, shown));
}

Picture PictureLoader::read(const std::shared_ptr<const Content>& content, const FileIdentity& identity,
                            const ShownSize& shownSize)
{
    Picture picture = read(content, shownSize);
    Picture::Source& source = *picture.source_;
    if (source.content)
        source.content = DecoderHold(content->name(), identity);
    return picture;
}

// A preview that the file holds serves when it is at least as large as the
// picture is shown, and stands in until the exact pixels come when smaller.
Picture PictureLoader::withPreview(std::shared_ptr<const Decoder> decoder, const QImage& preview, QSize shown)
{
    const QSize own = decoder->header().size;
    auto source = std::make_shared<Picture::Source>(Picture::Source{own, DecoderHold(std::move(decoder)), {}});
    const bool covers = preview.width() >= shown.width() && preview.height() >= shown.height();
    return covers ? Picture(source, scaledTo(preview, shown)) : Picture(source, preview, true);
}

Picture PictureLoader::withExactPixels(const Picture& picture, const ShownSize& shownSize)
{
    const std::shared_ptr<Picture::Source>& source = picture.source_;
    if (!picture.standIn_ || !source->content)
        return picture;
    const QImage exact = decodedOrNull(source->content, shownSize(source->size));
    return exact.isNull() ? picture : Picture(source, exact);
}

qint64 PictureLoader::heldBytes(QSize own, QSize shown)
{
    if (own.isEmpty())
        return 0;
    const QSize pixels = isReduction(shown, own) ? shown : own;
    return 4 * qint64(pixels.width()) * pixels.height();
}

// An animation's first frame keeps the decoder, which reads its further
// frames one at a time as it plays.
Picture PictureLoader::firstFrame(std::shared_ptr<const Decoder> decoder)
{
    checkDecodingBytes(*decoder, QSize());
    std::optional<Frame> first = decoder->frames()->next();
    if (!first)
        throw Error(QStringLiteral("no frames"));
    Picture picture(first->image);
    const int loops = decoder->header().loops;
    picture.source_->animation = std::make_shared<const Picture::Animation>(
        Picture::Animation{std::move(decoder), loops, shownDelay(first->delay)});
    return picture;
}

// The kept picture for another shown size: a new reduced copy while its full
// decode is still to come, else the full picture serves, decoded now if it
// has not been. A preview standing in stays as it is: refit() hands out the
// decode of the exact pixels. The decode works on a copy of the content, as
// the picture may be used while the wait lets other work run.
Picture PictureLoader::shownAt(const Picture& picture, QSize shown)
{
    // Its own: `picture` may be the last one read, which the wait may see replaced.
    const std::shared_ptr<Picture::Source> source = picture.source_;
    if (picture.reduced_.size() == shown || (picture.standIn_ && source->content))
        return picture;
    // At its own size a picture in parts shows its parts, and its reduced
    // copy stands in for those to come.
    if (source->regions && !isReduction(shown, source->size))
        return Picture(source, picture.reduced_);
    if (!source->content)
        return Picture(source, QImage());
    const bool reduced = isReduction(shown, source->size);
    const DecoderHold content = source->content;
    QImage decoded;
    wait_([&] { decoded = decodeAt(*content.decoder(), reduced ? shown : QSize()); });
    if (reduced)
        return Picture(source, decoded);
    source->full = decoded;
    source->content = DecoderHold();
    return Picture(source, QImage());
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
        const FileIdentity identity = identityFrom(file.status);
        return LoadedPicture{read(contentOf(file, path), identity, shownSize), identity};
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
    const bool partsAtOwnSize = source->regions && !isReduction(shown, source->size);
    if (!source->content || last_.reduced_.isNull() || last_.reduced_.size() == shown || partsAtOwnSize) {
        last_ = shownAt(Picture(source, last_.reduced_), shown);
        return {last_, {}};
    }
    last_ = Picture(source, last_.reduced_, true);
    // The content is shared, not copied; the decode touches nothing else of
    // the picture, which stays with this thread.
    const QSize exactSize = isReduction(shown, source->size) ? shown : QSize();
    return {last_, [content = source->content, exactSize] { return decodedOrNull(content, exactSize); }};
}

std::optional<Picture> PictureLoader::refine(const Picture& standIn, const QImage& exact)
{
    if (exact.isNull() || !(last_ == standIn))
        return std::nullopt;
    Picture::Source& source = *last_.source_;
    if (exact.size() == source.size) {
        source.full = exact;
        source.content = DecoderHold();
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
        if (!last_.isNull() && identityOf(path) == lastIdentity_) {
            last_ = shownAt(last_, shownSize(last_.size()));
            return last_;
        }
        // The old picture's memory is given back before the new one is decoded.
        last_ = Picture();
        LoadedPicture loaded;
        wait_([&] { loaded = read(path, shownSize); });
        keep(std::move(loaded));
        return last_;
    });
}

FrameReader::FrameReader(const Picture& first) : animation_(first.source_->animation) {}

FrameReader::~FrameReader() = default;

int FrameReader::firstDelay() const
{
    return animation().firstDelay;
}

// The decoders of animations go forwards only: the first pass starts after
// the frame the loader read, by decoding it again.
std::optional<FrameReader::Frame> FrameReader::next()
{
    return failingOnExhaustion([&]() -> std::optional<Frame> {
        if (!pass_) {
            beginPass();
            nextOfPass();
        }
        std::optional<picture::Frame> frame = nextOfPass();
        if (!frame) {
            const int loops = animation().loops;
            if (loops >= 0) {
                if (passes_ == loops)
                    return std::nullopt;
                ++passes_;
            }
            beginPass();
            frame = nextOfPass();
        }
        if (!frame)
            return std::nullopt;
        return Frame{Picture(frame->image), shownDelay(frame->delay)};
    });
}

void FrameReader::beginPass()
{
    pass_ = animation().decoder->frames();
    frame_ = 0;
}

std::optional<picture::Frame> FrameReader::nextOfPass()
{
    try {
        std::optional<picture::Frame> frame = pass_->next();
        ++frame_;
        return frame;
    } catch (const Error& failure) {
        throw Error(QStringLiteral("frame %1: %2").arg(frame_ + 1).arg(failure.message()));
    }
}

} // namespace picture
