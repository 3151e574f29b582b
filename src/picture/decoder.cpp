// SPDX-License-Identifier: MIT
#include "picture/decoder.h"

#include "picture/codecs.h"
#include "picture/jpeg_decoder.h"
#include "picture/png_decoder.h"
#include "picture/raw_decoder.h"
#include "picture/reader_decoder.h"
#include "picture/tiff_decoder.h"
#include "picture/webp_decoder.h"

#include <QColorSpace>
#include <algorithm>
#include <vector>

namespace picture {

namespace {

// The formats with decoders of their own beside the codecs, each tried on the
// content before the codecs and the image readers are. Their contents begin
// as no codec's does, so a JPEG or a PNG never waits for the codecs to load.
const std::vector<Format>& builtInFormats()
{
    // Camera raw comes before any reader of TIFFs: most raw files are TIFFs.
    static const std::vector<Format> formats{
        cameraRawFormat(), jpegFormat(), pngFormat(), tiffFormat(), webpFormat(),
    };
    return formats;
}

// What nothing else knows, tried after the codecs too.
const std::vector<Format>& formatsTriedLast()
{
    static const std::vector<Format> formats{headerlessCameraRawFormat()};
    return formats;
}

const Format* recognising(const std::vector<Format>& formats, const Content& content)
{
    const auto found = std::find_if(formats.begin(), formats.end(),
                                    [&](const Format& format) { return format.recognises(content); });
    return found != formats.end() ? &*found : nullptr;
}

} // namespace

qint64 Decoder::decodingBytes(QSize) const
{
    // Headers claim sides up to INT_MAX; past a terabyte a count is only
    // over the budget.
    const qint64 pixels = std::min(qint64(header_.size.width()) * header_.size.height(), qint64(1) << 40);
    return pixels * std::max(header_.bytesPerPixel, 4);
}

QImage Decoder::preview(QSize) const
{
    return QImage();
}

std::unique_ptr<FrameDecoder> Decoder::frames() const
{
    return nullptr;
}

std::shared_ptr<const RegionDecoder> Decoder::regions() const
{
    return nullptr;
}

std::unique_ptr<Decoder> openDecoder(const std::shared_ptr<const Content>& content)
{
    const Format* own = recognising(builtInFormats(), *content);
    if (!own)
        own = recognising(codecFormats(), *content);
    if (!own)
        own = recognising(formatsTriedLast(), *content);
    return own ? own->open(content) : openWithImageReaders(*content);
}

std::unique_ptr<Decoder> openDecoder(const QByteArray& bytes, const QString& name)
{
    return openDecoder(Content::inMemory(bytes, name));
}

namespace {

// `names`, then those of `more` that it lacks.
void addMissing(QStringList& names, const QStringList& more)
{
    for (const QString& name : more) {
        if (!names.contains(name))
            names.append(name);
    }
}

// `readers`, then what the formats of our own add to them: the codecs' are
// known without loading them.
QStringList withOwnFormats(QStringList readers, QStringList Format::*builtIn, QStringList FormatNames::*codec)
{
    for (const Format& format : builtInFormats())
        addMissing(readers, format.*builtIn);
    for (const FormatNames& format : codecNames())
        addMissing(readers, format.*codec);
    for (const Format& format : formatsTriedLast())
        addMissing(readers, format.*builtIn);
    return readers;
}

} // namespace

QStringList pictureSuffixes()
{
    return withOwnFormats(imageReaderFormats(), &Format::suffixes, &FormatNames::suffixes);
}

QStringList pictureMimeTypes()
{
    return withOwnFormats(imageReaderMimeTypes(), &Format::mimeTypes, &FormatNames::mimeTypes);
}

QImage inSrgb(QImage picture)
{
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        picture.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return picture;
}

} // namespace picture
