// SPDX-License-Identifier: MIT
#include "picture/reader_decoder.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/gif_frames.h"
#include "picture/progress.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QtEndian>
#include <algorithm>
#include <limits>
#include <utility>

namespace picture {

using platform::Error;

namespace {

// Text formats are parsed at tens of nanoseconds a byte: this many parse in
// well under a second.
constexpr qint64 TextFileSizeLimit = 16 << 20;

// The bytes as the readers read them, a piece at a time: each read reports
// how far the reader has come, and fails once the decode is no longer
// wanted, which stops the reader there.
class ProgressingBuffer : public QBuffer {
protected:
    qint64 readData(char* data, qint64 length) override
    {
        if (advanceOrStop(pos(), size()))
            return -1;
        return QBuffer::readData(data, length);
    }
};

// A reader of the bytes, under the pixel budget as the readers count it.
class BytesReader {
public:
    BytesReader(const QByteArray& bytes, const QByteArray& format)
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
        reader_.setAutoTransform(true);
    }
    QImageReader& reader() { return reader_; }

    // The reader's next picture in sRGB.
    QImage read()
    {
        QImage picture = reader_.read();
        throwIfCancelled();
        if (picture.isNull())
            throw Error(QStringLiteral("no picture: %1").arg(reader_.errorString()));
        return inSrgb(std::move(picture));
    }

private:
    ProgressingBuffer buffer_;
    QImageReader reader_;
};

// From the header alone; empty when the header gives no size.
QSize turnedSize(QImageReader& reader)
{
    QSize size = reader.size();
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size.isValid() ? size : QSize();
}

bool isTextFormat(const QByteArray& format, const QByteArray& bytes)
{
    const bool plainNetpbm = bytes.size() > 1 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '3';
    return format == "xpm" || format == "xbm" || format == "svg"
        || ((format == "pbm" || format == "pgm" || format == "ppm") && plainNetpbm);
}

// The MNG reader tells no size before it decodes, and libmng allocates as
// the chunks declare: the frame drawn at four bytes a pixel, each picture in
// it held at up to eight (16-bit RGBA). The declared sizes are read here.
bool withinMngBudget(const QByteArray& bytes)
{
    static const std::pair<QByteArray, int> sizedChunks[] = {{"MHDR", 4}, {"IHDR", 8}, {"JHDR", 8}, {"BASI", 8}};
    const auto* file = reinterpret_cast<const uchar*>(bytes.constData());
    constexpr qsizetype SignatureSize = 8;
    for (qsizetype at = SignatureSize; bytes.size() - at >= 16;) {
        const QByteArray type = bytes.mid(at + 4, 4);
        const auto* sized = std::find_if(std::begin(sizedChunks), std::end(sizedChunks),
                                         [&](const auto& chunk) { return chunk.first == type; });
        if (sized != std::end(sizedChunks)) {
            const quint64 pixels
                = quint64(qFromBigEndian<quint32>(file + at + 8)) * qFromBigEndian<quint32>(file + at + 12);
            if (pixels > quint64(pictureByteLimit) / quint64(sized->second))
                return false;
        }
        at += 12 + qsizetype(qFromBigEndian<quint32>(file + at));
    }
    return true;
}

// The budgets beyond the pixels', which the loader checks from the header.
void checkBudgets(QImageReader& reader, const QByteArray& bytes)
{
    if (isTextFormat(reader.format(), bytes) && bytes.size() > TextFileSizeLimit)
        throw Error(QStringLiteral("text picture too large"));
    if (reader.format() == "mng" && !withinMngBudget(bytes))
        throw Error(QStringLiteral("MNG picture too large"));
}

// How many of the frames, from the first, are within the pixel budget; all
// of them but for a GIF, whose frames claim sizes of their own.
int framesWithinBudget(const QByteArray& format, const QByteArray& bytes)
{
    const QList<QSize> claimed = format == "gif" ? gifFrameSizes(bytes) : QList<QSize>();
    const auto over = std::find_if(claimed.begin(), claimed.end(), [](QSize size) { return !withinPixelBudget(size); });
    return over == claimed.end() ? std::numeric_limits<int>::max() : int(over - claimed.begin());
}

// The frames in the order the reader gives them, as many as it counted; one
// over the pixel budget fails before it is decoded.
class ReaderFrames : public FrameDecoder {
public:
    ReaderFrames(const QByteArray& bytes, const QByteArray& format, int count, int withinBudget)
        : reader_(bytes, format), left_(count), withinBudget_(withinBudget)
    {
    }
    std::optional<Frame> next() override
    {
        if (left_ == 0)
            return std::nullopt;
        if (withinBudget_ == 0)
            throw Error(QStringLiteral("over the pixel budget"));
        --left_;
        --withinBudget_;
        QImage image = reader_.read();
        return Frame{std::move(image), reader_.reader().nextImageDelay()};
    }

private:
    BytesReader reader_;
    int left_;
    int withinBudget_;
};

class ReaderDecoder : public Decoder {
public:
    ReaderDecoder(const Header& header, QByteArray bytes, QByteArray format)
        : Decoder(header), bytes_(std::move(bytes)), format_(std::move(format)),
          framesWithinBudget_(framesWithinBudget(format_, bytes_))
    {
        if (framesWithinBudget_ == 0)
            throw Error(QStringLiteral("picture too large"));
    }

    // Read whole, whatever the size shown.
    QImage decode(QSize) const override
    {
        BytesReader reader(bytes_, format_);
        return reader.read();
    }

    std::unique_ptr<FrameDecoder> frames() const override
    {
        return std::make_unique<ReaderFrames>(bytes_, format_, header().frames, framesWithinBudget_);
    }

private:
    QByteArray bytes_;
    QByteArray format_;
    int framesWithinBudget_;
};

} // namespace

std::unique_ptr<Decoder> openWithImageReaders(const Content& content)
{
    const QByteArray bytes = content.whole();
    const QString& name = content.name();
    BytesReader bytesReader(bytes, QByteArray());
    QImageReader& reader = bytesReader.reader();
    // The content decides the format, so a picture under another format's
    // name still shows; the suffix serves only where no reader knows it.
    if (!reader.canRead())
        reader.setFormat(QFileInfo(name).suffix().toLower().toLatin1());
    checkBudgets(reader, bytes);
    Header header;
    header.size = turnedSize(reader);
    // Some readers say nothing meaningful of a damaged header, and one that
    // could not read a size leaves the format unset (the JPEG reader gives
    // whatever was in its memory): it is asked only once the size is known,
    // and taken as a number until it is known to be a format.
    if (!header.size.isEmpty()) {
        const int format = reader.imageFormat();
        if (format > QImage::Format_Invalid && format < QImage::NImageFormats)
            header.bytesPerPixel = QImage::toPixelFormat(QImage::Format(format)).bitsPerPixel() / 8;
    }
    header.frames = reader.supportsAnimation() ? reader.imageCount() : 1;
    header.loops = reader.loopCount();
    // A reader stopped part-way tells nothing of the header.
    throwIfCancelled();
    return std::make_unique<ReaderDecoder>(header, bytes, reader.format());
}

bool imageReadersRecognise(const Content& content)
{
    QByteArray head = content.head();
    QBuffer buffer(&head);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).canRead();
}

namespace {

QStringList lowerCase(const QList<QByteArray>& names)
{
    QStringList texts;
    for (const QByteArray& name : names)
        texts.append(QString::fromLatin1(name).toLower());
    return texts;
}

} // namespace

QStringList imageReaderFormats()
{
    return lowerCase(QImageReader::supportedImageFormats());
}

QStringList imageReaderMimeTypes()
{
    return lowerCase(QImageReader::supportedMimeTypes());
}

} // namespace picture
