// SPDX-License-Identifier: MIT
#include "picture/orientation.h"

#include <QTransform>
#include <QtEndian>

namespace picture {

// Turns stored pixels upright for an EXIF orientation, maps a rectangle of the upright picture
// back to stored coordinates, and reads the orientation from raw EXIF bytes. The pixel mapping is
// the inverse of the turns and mirrors applied to the image, so a change to a case in one switch
// needs its counterpart in the other.
bool swapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

QImage oriented(const QImage& stored, int orientation)
{
    const auto turned = [&](int degrees) { return stored.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    case 2: return stored.mirrored(true, false);
    case 3: return stored.mirrored(true, true);
    case 4: return stored.mirrored(false, true);
    // The turn comes before the mirror: in a 3x2 picture stored pixel (2,0) turns to (1,2), then
    // mirrors to (0,2), a plain transpose.
    case 5: return turned(90).mirrored(true, false);
    case 6: return turned(90);
    case 7: return turned(90).mirrored(false, true);
    case 8: return turned(270);
    default: return stored;
    }
}

namespace {

// The stored pixel that shows at `shown`.
QPoint storedPixel(QPoint shown, QSize stored, int orientation)
{
    // Last valid indices, not sizes. For orientation 6 and a 4x3 stored picture, shown (0,0) comes
    // from stored (0,2), the bottom left.
    const int x = shown.x(), y = shown.y(), right = stored.width() - 1, bottom = stored.height() - 1;
    switch (orientation) {
    case 2: return {right - x, y};
    case 3: return {right - x, bottom - y};
    case 4: return {x, bottom - y};
    case 5: return {y, x};
    case 6: return {y, bottom - x};
    case 7: return {right - y, bottom - x};
    case 8: return {right - y, x};
    default: return shown;
    }
}

} // namespace

QRect storedPart(QRect shown, QSize stored, int orientation)
{
    if (shown.isEmpty())
        return {};
    const QPoint first = storedPixel(shown.topLeft(), stored, orientation);
    const QPoint last = storedPixel(shown.bottomRight(), stored, orientation);
    return QRect(first, last).normalized();
}

int exifOrientation(const QByteArray& exif)
{
    // Offsets in the data count from the TIFF header, so the mark must go first.
    const QByteArray tiff = exif.startsWith(QByteArrayLiteral("Exif\0\0")) ? exif.mid(6) : exif;
    if (tiff.size() < 8)
        return 1;
    const bool little = tiff.startsWith("II");
    if (!little && !tiff.startsWith("MM"))
        return 1;
    const auto* bytes = reinterpret_cast<const uchar*>(tiff.constData());
    const auto read16 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint16>(bytes + at) : qFromBigEndian<quint16>(bytes + at);
    };
    const auto read32 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint32>(bytes + at) : qFromBigEndian<quint32>(bytes + at);
    };
    const quint32 directory = read32(4);
    // At least 8 bytes are present here, so the subtraction can't wrap, and the two-byte entry
    // count lies inside the data.
    if (directory > quint32(tiff.size()) - 2)
        return 1;
    const int entries = read16(directory);
    for (int i = 0; i < entries; ++i) {
        const qsizetype entry = qsizetype(directory) + 2 + qsizetype(i) * 12;
        // A directory cut short still yields its complete entries: with the directory at 8, entry
        // 1 starts at 22 and needs 34 bytes.
        if (entry + 12 > tiff.size())
            break;
        // Orientation, a SHORT.
        if (read16(entry) == 0x0112 && read16(entry + 2) == 3) {
            // A SHORT fills the first two bytes of the four-byte value field in either byte order.
            const int value = read16(entry + 8);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

} // namespace picture
