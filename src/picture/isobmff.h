// SPDX-License-Identifier: MIT
#pragma once

#include "picture/content.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <limits>
#include <optional>

namespace picture {

// The longest side of a HEIF or AVIF picture read here. Neither coder codes a
// longer side in one image (AV1's frame size fields are 16 bits, HEVC's
// levels end far below); a grid of tiles may claim more, but within the pixel
// budget that would be a strip under 1,100 pixels high, which no camera makes.
inline constexpr int LongestSide = 65535;

// What a HEIF or AVIF picture decodes to: RGBA at 8 bits a channel, or at 16
// when it is coded deeper; its alpha as the file stores it, premultiplied or
// not, or none.
inline QImage::Format rgbaFormat(bool deep, bool alpha, bool premultiplied)
{
    if (!alpha)
        return deep ? QImage::Format_RGBX64 : QImage::Format_RGBX8888;
    if (premultiplied)
        return deep ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA8888_Premultiplied;
    return deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
}

// A clean aperture box as the file gives it: its width and height, and the
// offset of its centre from the picture's, each a fraction.
struct CleanAperture {
    quint32 widthN, widthD, heightN, heightD;
    qint32 horizontalOffsetN;
    quint32 horizontalOffsetD;
    qint32 verticalOffsetN;
    quint32 verticalOffsetD;
};

// The whole pixels of a picture of `size` that its clean aperture keeps. The
// fields reach far past any picture's sides, so it is worked out in 64 bits
// and only its part inside the picture becomes a rectangle. Throws Error when
// a fraction is malformed or the aperture keeps no pixel.
QRect cleanAperture(const CleanAperture& aperture, QSize size);

// The brands of the file-type box that an ISO media file begins with, its
// major brand first; empty when the bytes begin with none.
QList<QByteArray> fileBrands(const QByteArray& bytes);

// Whether the file holds a movie (a sequence of pictures as a track) beside
// or instead of its items.
bool holdsMovie(const Content& content);

// The items of a HEIF or AVIF file as its meta box describes them: their
// types, their properties and references, and where their data lies. Only
// the meta box's own boxes are read, by bounded reads of the content; each
// item's data is read when it is asked for. Reading throws Error when a box
// is malformed, and refuses more items, properties or references than any
// picture needs.
class ItemFile {
public:
    explicit ItemFile(std::shared_ptr<const Content> content);

    // A box's four-character type and where its content lies: in the file,
    // or in a table read from it.
    struct Box {
        quint32 type;
        qint64 payload, end;
    };

    const Content& content() const { return *content_; }
    quint32 primary() const { return primary_; }
    // The item's four-character type ("hvc1", "av01", "grid"); empty for an
    // item the file does not describe.
    QByteArray type(quint32 item) const;
    // The items that `item` refers to by `type`, in their order ("dimg": the
    // inputs of a derived picture).
    QList<quint32> references(quint32 item, const char* type) const;
    // The items that refer to `item` by `type` ("thmb": its thumbnails,
    // "auxl": its auxiliary pictures).
    QList<quint32> referring(quint32 item, const char* type) const;
    // The content of each property box of `type` that `item` has, in the
    // order of its associations; a large one (an ICC profile) is read from
    // the file each time.
    QList<QByteArray> properties(quint32 item, const char* type) const;
    std::optional<QByteArray> property(quint32 item, const char* type) const;
    // The item's data, its extents joined, or its first `most` bytes, read
    // from the file. Throws Error where an extent lies outside the file.
    QByteArray data(quint32 item, qint64 most = std::numeric_limits<qint64>::max()) const;
    // How many bytes its data takes, read or not.
    qint64 dataSize(quint32 item) const;
    // Whether all of the item's data is in the file: none of its extents
    // runs past the end of a file cut short.
    bool holdsData(quint32 item) const;

private:
    struct Extent {
        qint64 offset, length;
    };
    struct Item {
        quint32 type = 0;
        // Where its extents are counted from, and to what end they may reach.
        qint64 base = 0, end = 0;
        QList<Extent> extents;
        QList<quint16> properties;
    };
    struct Reference {
        quint32 type, from, to;
    };
    // A property box, its content held where it is small.
    struct Property {
        quint32 type;
        qint64 payload, size;
        QByteArray held;
    };
    void readItems(const QByteArray& iinf);
    void readLocations(const QByteArray& iloc, const std::optional<Box>& idat);
    void readProperties(const Box& iprp);
    void readReferences(const QByteArray& iref);
    QByteArray contentOf(const Property& box) const;

    std::shared_ptr<const Content> content_;
    quint32 primary_ = 0;
    QHash<quint32, Item> items_;
    QList<Property> properties_;
    QList<Reference> references_;
};

// The size its spatial extent property gives an item, each side at most
// LongestSide + 1; empty where it has none.
QSize spatialExtent(const ItemFile& file, quint32 item);

// A grid of tiles, as a derived picture's data describes it.
struct Grid {
    int rows = 1, columns = 1;
    QSize canvas;
};
// Each side of its canvas at most LongestSide + 1.
Grid gridOf(const ItemFile& file, quint32 item);

// The canvas an overlay's data declares, each side at most LongestSide + 1.
QSize overlayCanvas(const ItemFile& file, quint32 item);

// The coding-independent code points a colour property gives (H.273); 2 is
// "unspecified".
struct CodePoints {
    int primaries = 2, transfer = 2, matrix = 2;
    bool fullRange = false;
};

// The colour properties of an item: its ICC profile, its code points, or
// both.
struct Colour {
    QByteArray iccProfile;
    std::optional<CodePoints> codePoints;
};
Colour colourOf(const ItemFile& file, quint32 item);

// How an item is to be shown: cropped to its clean aperture, then turned
// anticlockwise by quarters, then mirrored (1 left to right, 0 top to
// bottom), as its transform properties say in that order.
struct Transforms {
    std::optional<CleanAperture> aperture;
    int quarterTurns = 0;
    std::optional<int> mirror;
};
Transforms transformsOf(const ItemFile& file, quint32 item);

// What an auxiliary picture is for ("urn:mpeg:hevc:2015:auxid:1" for HEVC's
// alpha), as its property says; empty where it says nothing.
QByteArray auxiliaryType(const ItemFile& file, quint32 item);

} // namespace picture
