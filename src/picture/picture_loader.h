// SPDX-License-Identifier: MIT
#pragma once

#include "picture/budget.h"
#include "picture/decoder.h"
#include "picture/progress.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <utility>

namespace picture {

class RegionCache;

// A picture whose own size is known at once and whose full pixels may wait
// until something needs them. A picture read to be shown smaller carries a
// copy at the shown size only, which a JPEG decodes at a fraction of the cost
// of its full decode; it reads its file again while the file is unchanged
// (content held in memory, the clipboard's, it keeps with its decoder), so
// the full picture, when asked for, comes from the very content that was
// shown.
class Picture {
public:
    Picture() = default;
    explicit Picture(const QImage& image);

    bool isNull() const { return !source_; }
    // Its own size, as it shows: after its EXIF turn.
    QSize size() const;
    // The picture at its own size, decoded on first need and then kept (a
    // null image if that decode fails).
    const QImage& image() const;
    // What to scale from to show it at `scaleX` × `scaleY` of its own size:
    // its reduced copy when that is at least as fine, else image(), or for a
    // picture in parts the finest reduced copy it has.
    QImage sourceFor(double scaleX, double scaleY) const;
    // Whether it is too large to be decoded whole: at its own size its exact
    // pixels come a part at a time, and image() is null.
    bool isInParts() const;
    // The exact pixels of a picture in parts, by the part; null for any other
    // picture. Made on first need, by the window's thread, and shared by the
    // copies of the picture.
    RegionCache* parts() const;
    // The first frame of an animation, whose further frames a FrameReader
    // reads.
    bool isAnimated() const;
    // Makes the picture at its own size as image() does, on any thread,
    // sharing nothing that changes: a task for a worker.
    std::function<QImage()> decodeWhole() const;

private:
    friend class PictureLoader;
    friend class FrameReader;
    struct Source;
    struct Animation;
    Picture(std::shared_ptr<Source> source, QImage reduced, bool standIn = false);
    bool operator==(const Picture& other) const;

    std::shared_ptr<Source> source_;
    QImage reduced_;
    // The reduced copy serves at any scale until the full picture is decoded:
    // it stands in while the exact one is decoded elsewhere.
    bool standIn_ = false;
};

// Decodes the picture in the file at `path` in any format Qt can read here,
// turned as its EXIF orientation says and in sRGB. Opens regular files only,
// so a FIFO or device can never block it. Throws Error when there is no
// picture to be had, and when the file is over a budget: its size, its
// pixels, or for a JPEG the decoder's own memory and scans.
QImage loadPicture(const QString& path);

// The picture encoded in `bytes`, as loadPicture reads a file's; `name` says
// where the bytes came from, in messages and for the format where the content
// tells none.
QImage decodePicture(const QByteArray& bytes, const QString& name);

// Which file a path names, and in what state: a file rewritten, replaced or
// touched since has another identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t changeSeconds = 0;
    long changeNanoseconds = 0;
    bool operator==(const FileIdentity& other) const;
};

// The identity of the file at `path` now; empty when there is none.
std::optional<FileIdentity> identityOf(const QString& path);

// A picture with the identity of the file it was read from.
struct LoadedPicture {
    Picture picture;
    FileIdentity identity;
};

// Reads pictures to be shown at a size worked out from their own: a picture
// shown smaller keeps only its pixels at that size, decoded at that size where
// its format can (the full decode waits for the first need); an animation and
// a picture shown at its own size or larger are decoded in full. A file that
// holds no picture fails here, before anything is shown. The last picture
// read is kept and given again, without decoding, while the file is still the
// same one unchanged: same device and inode, size and change time.
class PictureLoader {
public:
    // Its decodes go through `wait` (progress.h), which may let other work
    // of the caller's run meanwhile, but none that uses this loader.
    explicit PictureLoader(Wait wait = runHere) : wait_(std::move(wait)) { }

    // `shownSize` gives, from the picture's own size, the whole pixels it
    // will be shown at.
    using ShownSize = std::function<QSize(QSize own)>;
    // Throws Cancelled where the wait stopped it.
    Picture load(const QString& path, const ShownSize& shownSize);
    // Reads as load does, keeping nothing, so any thread may call it.
    static LoadedPicture read(const QString& path, const ShownSize& shownSize);
    // `picture` with its exact pixels decoded where a preview of its file
    // stands in for them (kept when that decode fails), on any thread: a
    // picture read ahead has the time that one read to be shown now has not.
    static Picture withExactPixels(const Picture& picture, const ShownSize& shownSize);
    // The most bytes a picture of `own` size holds once shown at `shown` with
    // its exact pixels: those pixels (at its own size where `shown` is no
    // reduction), four bytes each; no file's content is kept.
    static qint64 heldBytes(QSize own, QSize shown);
    // Takes a picture read elsewhere as the last one read.
    void keep(LoadedPicture loaded);
    // The last picture read, with the identity of its file.
    LoadedPicture lastRead() const { return {last_, lastIdentity_}; }
    // The last picture read, for the size `shownSize` gives: when its exact
    // pixels need a decode, what is decoded already of it stands in, and
    // `exact` decodes them on any thread for refine(); with nothing decoded
    // to stand in, the pixels are decoded now, through the wait.
    struct Refit {
        Picture picture;
        std::function<QImage()> exact;
    };
    Refit refit(const ShownSize& shownSize);
    // The stand-in with its exact pixels put in, as the last picture read;
    // empty when it is no longer the last picture read or the decode failed.
    std::optional<Picture> refine(const Picture& standIn, const QImage& exact);
    // Whether the last picture read is of the file at `path` as it is now.
    bool holds(const QString& path) const;

private:
    static Picture read(const std::shared_ptr<const Content>& content, const ShownSize& shownSize);
    // `inParts`: too large to be decoded whole, it shows in parts at its
    // own size.
    static Picture readFrom(std::shared_ptr<const Decoder> decoder, bool inParts, const ShownSize& shownSize);
    // As read, for the content of the file of `identity`.
    static Picture read(const std::shared_ptr<const Content>& content, const FileIdentity& identity,
                        const ShownSize& shownSize);
    static Picture withPreview(std::shared_ptr<const Decoder> decoder, const QImage& preview, QSize shown);
    static Picture firstFrame(std::shared_ptr<const Decoder> decoder);
    Picture shownAt(const Picture& picture, QSize shown);

    Wait wait_;
    FileIdentity lastIdentity_;
    Picture last_;
};

// The frames of an animated picture after its first, read in turn by the
// decoder of its file's content, which the picture keeps. Each frame is
// decoded when asked for and then belongs to the caller, so an animation of
// any length holds one frame here and the decoder's own state. One call at a
// time, from any thread.
class FrameReader {
public:
    struct Frame {
        Picture picture;
        // How long it shows, in milliseconds.
        int delay;
    };
    explicit FrameReader(const Picture& first);
    ~FrameReader();
    // How long the first frame shows.
    int firstDelay() const;
    // The frame after the last one given (after the last frame of a pass the
    // first again, for as many passes as the file asks), empty once they are
    // over. Throws Error when the frame can't be decoded.
    std::optional<Frame> next();

private:
    const Picture::Animation& animation() const { return *animation_; }
    void beginPass();
    // Throws Error naming the frame that failed.
    std::optional<picture::Frame> nextOfPass();

    std::shared_ptr<const Picture::Animation> animation_;
    std::unique_ptr<FrameDecoder> pass_;
    // Frames given in the pass under way.
    int frame_ = 0;
    // Passes begun after the first; counted only for an animation that ends.
    int passes_ = 0;
};

} // namespace picture
