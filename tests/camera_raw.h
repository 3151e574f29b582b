// SPDX-License-Identifier: MIT
// Camera raw files made here: DNGs whose sensor data is a picture seen
// through a colour filter array, written with libtiff, with or without the
// camera's JPEG preview beside it. No camera's own file may be passed on.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <tiffio.h>
#include <vector>

namespace camera_raw {

struct Dng {
    // The scene as the sensor lies, before the orientation turns it.
    QImage scene;
    // TIFF's orientation: 1 upright, 3 upside down, 6 and 8 turned a quarter.
    int orientation = 1;
    // The camera's preview, as the sensor lies too; none when null.
    QImage preview;
    // A size the raw directory claims instead of the scene's; its data
    // stays the scene's.
    QSize claimed;
};

inline constexpr int WhiteLevel = 4095;

// A red, green, green, blue mosaic of the scene, twelve bits a sample.
inline std::vector<quint16> mosaic(const QImage& scene)
{
    std::vector<quint16> samples(size_t(scene.width()) * scene.height());
    for (int y = 0; y < scene.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(scene.constScanLine(y));
        for (int x = 0; x < scene.width(); ++x) {
            const QRgb pixel = line[x];
            const int channel = (y % 2) * 2 + x % 2;
            const int value = channel == 0 ? qRed(pixel) : channel == 3 ? qBlue(pixel) : qGreen(pixel);
            samples[size_t(y) * scene.width() + x] = quint16(value * WhiteLevel / 255);
        }
    }
    return samples;
}

// What makes a directory a DNG's: the camera is linear sRGB under a D65
// light, its white balance neutral.
inline void describeCamera(TIFF* tiff, int orientation)
{
    static const uint8_t version[] = {1, 4, 0, 0};
    static const float matrix[] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                   0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
    static const float neutral[] = {1, 1, 1};
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Rukanta");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Test sensor");
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Rukanta Test sensor");
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
}

inline bool writeSensorData(TIFF* tiff, const Dng& dng)
{
    static const uint16_t repeat[] = {2, 2};
    static const uint8_t pattern[] = {0, 1, 1, 2};
    const QSize size = dng.claimed.isEmpty() ? dng.scene.size() : dng.claimed;
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, size.width());
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, size.height());
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 32803);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, size.height());
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    const uint32_t white = WhiteLevel;
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white);
    std::vector<quint16> samples = mosaic(dng.scene);
    return TIFFWriteRawStrip(tiff, 0, samples.data(), tmsize_t(samples.size() * 2)) >= 0;
}

inline bool writePreview(TIFF* tiff, const QImage& preview)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    preview.save(&buffer, "JPEG", 90);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, preview.width());
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, preview.height());
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, preview.height());
    return TIFFWriteRawStrip(tiff, 0, jpeg.data(), jpeg.size()) >= 0;
}

// Writes the DNG: with a preview, the preview is its first directory and the
// sensor data a sub-directory, as cameras write them; else the sensor data
// is the first.
inline bool write(const QString& path, const Dng& dng)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    bool written = true;
    describeCamera(tiff, dng.orientation);
    if (!dng.preview.isNull()) {
        toff_t subDirectory = 0;
        TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, &subDirectory);
        written = writePreview(tiff, dng.preview) && TIFFWriteDirectory(tiff);
    }
    written = written && writeSensorData(tiff, dng) && TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    return written;
}

// The DNG's bytes; empty when it could not be written.
inline QByteArray bytes(const Dng& dng)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("picture.dng"));
    QFile file(path);
    if (!write(path, dng) || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace camera_raw
