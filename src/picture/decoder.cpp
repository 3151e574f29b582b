// SPDX-License-Identifier: MIT
#include "picture/decoder.h"

#include "picture/avif_decoder.h"
#include "picture/heif_decoder.h"
#include "picture/jpeg_decoder.h"
#include "picture/jxl_decoder.h"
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

// The formats with decoders of their own, each tried on the content before
// the image readers are.
const std::vector<Format>& ownFormats()
{
    // Camera raw comes before any reader of TIFFs: most raw files are TIFFs.
    static const std::vector<Format> formats{
        jpegXlFormat(),
        cameraRawFormat(),
        avifFormat(),
        heifFormat(),
        jpegFormat(),
        pngFormat(),
        tiffFormat(),
        webpFormat(),
        // Last: what nothing else knows.
        headerlessCameraRawFormat(),
    };
    return formats;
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
    const std::vector<Format>& formats = ownFormats();
    const auto own = std::find_if(formats.begin(), formats.end(),
                                  [&](const Format& format) { return format.recognises(*content); });
    return own != formats.end() ? own->open(content) : openWithImageReaders(*content);
}

std::unique_ptr<Decoder> openDecoder(const QByteArray& bytes, const QString& name)
{
    return openDecoder(Content::inMemory(bytes, name));
}

namespace {

// `readers`, then what the formats of our own add to them.
QStringList withOwnFormats(QStringList readers, QStringList Format::*names)
{
    for (const Format& format : ownFormats()) {
        for (const QString& name : format.*names) {
            if (!readers.contains(name))
                readers.append(name);
        }
    }
    return readers;
}

} // namespace

QStringList pictureSuffixes()
{
    return withOwnFormats(imageReaderFormats(), &Format::suffixes);
}

QStringList pictureMimeTypes()
{
    return withOwnFormats(imageReaderMimeTypes(), &Format::mimeTypes);
}

QImage inSrgb(QImage picture)
{
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        picture.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return picture;
}

} // namespace picture
