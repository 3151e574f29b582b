// SPDX-License-Identifier: MIT
#include "picture/png_chunks.h"

#include "base/error.h"

#include <QPointF>
#include <cmath>
#include <cstring>
#include <zlib.h>

namespace picture::png {

using platform::Error;

namespace {

// Turns the chunks of a PNG into a Png: header, palette, transparency, colour space, animation
// frames and the places of the compressed pixels, which are not inflated here. parse makes one
// pass over the content, starting after the signature, and the helpers each judge or convert one
// kind of chunk for it. Chunks that depend on earlier ones rely on file order: the header sets the
// size and colour type that later chunks are checked against. A chunk cut off by the end of the
// content ends the walk quietly, while one that breaks a checked rule throws Error. Colour space
// and animation are settled after the walk, once everything is gathered.
constexpr char Signature[] = "\x89PNG\r\n\x1a\n";
// The literal's array has nine bytes with its closing nul, so the length is given apart from it.
constexpr qsizetype SignatureSize = 8;
// An ICC profile is a few kilobytes, rarely a megabyte.
constexpr qsizetype ProfileLimit = 16 << 20;

// Packs a four-letter name as bigEndian32 reads it from the file, so that types compare as plain
// numbers and can be case labels: "IHDR" becomes 0x49484452.
constexpr quint32 chunkType(const char (&name)[5])
{
    return quint32(uchar(name[0])) << 24 | quint32(uchar(name[1])) << 16 | quint32(uchar(name[2])) << 8
        | quint32(uchar(name[3]));
}

quint32 bigEndian32(const uchar* at)
{
    return qFromBigEndian<quint32>(at);
}

// The pairs of colour type and bit depth that a header may state; a colour type outside the five,
// such as 1 or 5, fails at any depth.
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
        // Checked before each growth, so the output never exceeds the limit. The status set here
        // only has to differ from Z_STREAM_END, which makes the result empty.
        if (out.size() >= limit) {
            status = Z_MEM_ERROR;
            break;
        }
        const qsizetype done = out.size();
        // Grows by at most 64 KiB a turn, and is cut back below to what inflate really wrote, so
        // that out.size() is again the place to continue from.
        out.resize(std::min(limit, done + 65536));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + done);
        stream.avail_out = uInt(out.size() - done);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(out.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    // Input that stops short ends here too: with nothing left to read, inflate reports
    // Z_BUF_ERROR, which leaves the loop.
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// The data is a name of at most 79 bytes, its nul, a compression method byte that must be 0, then
// the zlib stream. Whatever doesn't fit gives an invalid colour space, not an error, so
// colourSpaceOf goes on to the next source.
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
    // Without a usable gamma the chromaticities alone decide nothing, and the division below needs
    // a value above zero.
    if (!gamma || *gamma <= 0)
        return QColorSpace();
    if (chromaticities) {
        const std::array<QPointF, 4>& c = *chromaticities;
        // The file stores the encoding exponent and Qt wants its inverse: 0.45455 becomes about
        // 2.2. The points are in the order white, red, green, blue, as cHRM holds them.
        QColorSpace space(c[0], c[1], c[2], c[3], QColorSpace::TransferFunction::Gamma, float(1 / *gamma));
        if (space.isValid())
            return space;
    }
    return QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma, float(1 / *gamma));
}

// Needs all 26 bytes of the chunk, which the caller has checked. The first four, a sequence
// number, are not read.
FrameControl frameControl(const uchar* data, QSize canvas)
{
    const quint32 width = bigEndian32(data + 4), height = bigEndian32(data + 8);
    const quint32 x = bigEndian32(data + 12), y = bigEndian32(data + 16);
    // The offset is checked first so that the subtraction can't wrap, and no sum is formed that
    // could overflow. On a canvas 100 wide, x = 60 allows a width of 40, and 41 throws.
    if (width == 0 || height == 0 || x > quint32(canvas.width()) || y > quint32(canvas.height())
        || width > quint32(canvas.width()) - x || height > quint32(canvas.height()) - y)
        throw Error(QStringLiteral("PNG frame outside its canvas"));
    const int delayNumerator = bigEndian16(data + 20);
    // A denominator of 0 counts as hundredths of a second: 5 over 0 gives 50 ms.
    const int delayDenominator = bigEndian16(data + 22) == 0 ? 100 : bigEndian16(data + 22);
    if (data[24] > DisposePrevious || data[25] > BlendOver)
        throw Error(QStringLiteral("PNG frame with unknown dispose or blend"));
    return {QRect(int(x), int(y), int(width), int(height)),
            int(std::lround(delayNumerator * 1000.0 / delayDenominator)),
            data[24],
            data[25],
            {}};
}

} // namespace

bool hasSignature(const QByteArray& bytes)
{
    return bytes.startsWith(QByteArray::fromRawData(Signature, SignatureSize));
}

namespace {

// Whether a chunk's data is read whole to be parsed: the chunks the decoder
// reads, of the sizes they may have. The rest only have their CRC checked,
// read a piece at a time.
bool isParsed(quint32 type, quint32 length)
{
    switch (type) {
    case chunkType("iCCP"): return length <= ProfileLimit;
    case chunkType("IHDR"):
    case chunkType("PLTE"):
    case chunkType("tRNS"):
    case chunkType("sRGB"):
    case chunkType("gAMA"):
    case chunkType("cHRM"):
    case chunkType("acTL"):
    case chunkType("fcTL"): return length <= 1024;
    default: return false;
    }
}

// The CRC of `length` bytes from `at`.
quint32 crcOf(ContentWalk& walk, qint64 at, qint64 length)
{
    // Long chunks are summed a mebibyte at a time, so an unknown chunk of any length never sits in
    // memory whole.
    constexpr qint64 Piece = 1 << 20;
    uLong crc = crc32_z(0, nullptr, 0);
    for (qint64 done = 0; done < length;) {
        const QByteArray piece = walk.bytes(at + done, std::min(Piece, length - done));
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.constData()), std::size_t(piece.size()));
        done += piece.size();
    }
    return quint32(crc);
}

} // namespace

Png parse(const Content& content)
{
    ContentWalk walk(content);
    if (!hasSignature(content.head()))
        throw Error(QStringLiteral("not a PNG"));
    Png png;
    // Colour chunks are only collected during the walk, since which of them wins depends on their
    // kind and not on their order.
    QColorSpace icc;
    bool srgb = false;
    std::optional<double> gamma;
    std::optional<std::array<QPointF, 4>> chromaticities;
    std::optional<quint32> frameCount;
    std::vector<FrameControl> controls;
    bool seenImage = false, imageEnded = false, ended = false, takingFrame = false;
    quint32 previous = 0;
    for (qint64 at = SignatureSize; !ended;) {
        // Twelve bytes are the least a chunk takes: length, type and CRC, four each.
        if (walk.size() - at < 12)
            break;
        const QByteArray chunkHead = walk.bytes(at, 8);
        const auto* head = reinterpret_cast<const uchar*>(chunkHead.constData());
        const quint32 length = bigEndian32(head);
        const quint32 type = bigEndian32(head + 4);
        // The first test keeps to PNG's limit of 2^31 - 1. Either failure ends the walk with the
        // chunks read so far, so a still picture cut short keeps its complete image chunks.
        if (length > 0x7fffffffu || qint64(length) > walk.size() - at - 12)
            break;
        const bool imageData = type == chunkType("IDAT") || type == chunkType("fdAT");
        // With its type before it and its CRC after it.
        const QByteArray typed = isParsed(type, length) ? walk.bytes(at + 4, qint64(length) + 8) : QByteArray();
        const auto* const typedData = reinterpret_cast<const uchar*>(typed.constData());
        // Read only where the chunk's data was read.
        const uchar* const data = typed.isNull() ? typedData : typedData + 4;
        if (!imageData) {
            // The CRC covers the type and the data but not the length field, hence the start at
            // `at + 4` and the four extra bytes.
            const quint32 crc = typed.isNull() ? crcOf(walk, at + 4, qint64(length) + 4)
                                               : quint32(crc32_z(0, typedData, std::size_t(length) + 4));
            const QByteArray stored = typed.isNull() ? walk.bytes(at + 8 + length, 4) : typed.right(4);
            if (bigEndian32(reinterpret_cast<const uchar*>(stored.constData())) != crc)
                throw Error(QStringLiteral("PNG chunk with a bad CRC"));
        }
        if (at == SignatureSize && (type != chunkType("IHDR") || length != 13))
            throw Error(QStringLiteral("PNG without its header"));
        // The first other chunk after a run of IDAT closes the run; an IDAT after that throws
        // below.
        if (seenImage && type != chunkType("IDAT") && previous == chunkType("IDAT"))
            imageEnded = true;
        // A chunk of a kind that is parsed, too long to be one, is passed
        // over as unknown.
        const bool passedOver = typed.isNull() && !imageData && type != chunkType("IEND");
        // Type 0 matches no case, so a chunk whose data wasn't read can't reach code that uses
        // `data`. IDAT, fdAT and IEND go through because their cases never touch it.
        switch (passedOver ? 0 : type) {
        case chunkType("IHDR"):
            if (at != SignatureSize)
                throw Error(QStringLiteral("PNG with a second header"));
            // Clamped before the cast, as a larger value would turn negative in an int. A zero
            // side is caught by isEmpty below.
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
            // qRgb makes each entry opaque; a tRNS chunk that follows lowers the alpha of the
            // entries it covers.
            for (std::size_t i = 0; i < length / 3; ++i)
                png.palette[i] = qRgb(data[3 * i], data[3 * i + 1], data[3 * i + 2]);
            break;
        case chunkType("tRNS"):
            if (png.colourType == Indexed) {
                // Works on the palette already read. With fewer bytes than entries the remaining
                // entries stay opaque, and surplus bytes are ignored.
                for (quint32 i = 0; i < length && i < png.palette.size(); ++i)
                    png.palette[i] = (png.palette[i] & 0xffffff) | quint32(data[i]) << 24;
            } else if (png.colourType == Grey && length >= 2) {
                // A grey key uses only the first of the three places.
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
                // Eight bytes a point, x then y, in units of 1/100000: a stored 31270 is 0.3127.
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
                // A frame control ahead of the image data makes that data the first frame;
                // otherwise the image stays outside the animation.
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
            // Records only where the data lies, past the length and type. For a first frame the
            // same span goes to its control as well.
            png.image.push_back({at + 8, length});
            if (png.imageIsFirstFrame && controls.size() == 1)
                controls.back().data.push_back({at + 8, length});
            break;
        case chunkType("fdAT"):
            // Four bytes of sequence number come before the frame's data: a chunk at 1000 of
            // length 104 gives the span 1012, 100. The last condition refuses fdAT data for a
            // first frame that takes its data from IDAT.
            if (length >= 4 && seenImage && takingFrame && !(png.imageIsFirstFrame && controls.size() == 1))
                controls.back().data.push_back({at + 12, length - 4});
            break;
        case chunkType("IEND"): ended = true; break;
        default: break;
        }
        previous = type;
        // The header chunk at 8, with 13 bytes of data, leads to the next chunk at 33.
        at += 12 + qint64(length);
    }
    if (png.image.empty())
        throw Error(QStringLiteral("PNG without image data"));
    png.colourSpace = colourSpaceOf(icc, srgb, gamma, chromaticities);
    if (frameCount) {
        // An animation must be complete: every declared frame needs its control and some data, so
        // one cut short throws where a still picture would pass.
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

} // namespace picture::png
