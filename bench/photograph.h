// SPDX-License-Identifier: MIT
// The good picture the benchmarks time their cases against.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>
#include <algorithm>

// Smooth gradients under fine noise: compresses and decodes like a photograph,
// not like flat colour.
inline QByteArray photographLikeJpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(20261220);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random.bounded(48)) - 24;
            line[x] = qRgb(std::clamp(255 * x / size.width() + noise, 0, 255),
                           std::clamp(255 * y / size.height() + noise, 0, 255),
                           std::clamp(128 + (x + y) % 97 + noise, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}
