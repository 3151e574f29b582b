// SPDX-License-Identifier: MIT
#include "platform/picture_box.h"

#include "base/error.h"
#include "picture/budget.h"
#include "picture/region_cache.h"
#include "platform/guard.h"
#include "platform/keys.h"
#include "platform/screens.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace platform {

using picture::Picture;
using picture::RegionCache;

// The pictures in parts whose exact pixels a rendering had to wait for: a
// reduced copy of each stood in. With each, how often it had told of pixels
// come before it was asked.
struct PictureBox::PartsAwaited {
    std::vector<std::pair<RegionCache*, quint64>> caches;
};

// What a surface shows, from the back: the back colour, the picture at the
// top-left corner, then each stretched copy in the order it was drawn. Never
// changed once made, so a copy can keep its source's drawing as it was.
struct PictureBox::Drawing {
    struct Copy {
        QRect target;       // where it was stretched to
        QRect clip;         // the part of `target` that was on the surface
        std::shared_ptr<const Drawing> source;
        QSize sourceSize;   // the source surface's inner size then
        QRect from;         // the part of the source that was stretched
    };
    QColor back;
    Picture picture;
    std::vector<Copy> copies;
};

namespace {

using Drawing = PictureBox::Drawing;
using PartsAwaited = PictureBox::PartsAwaited;

int toPixels(double value)
{
    if (!std::isfinite(value) || std::abs(value) > 1e9)
        throw Error(QStringLiteral("invalid property value"));
    return int(std::lround(value));
}

int toSize(double value)
{
    const int pixels = toPixels(value);
    if (pixels < 0)
        throw Error(QStringLiteral("invalid property value"));
    return pixels;
}

QImage checked(QImage image)
{
    if (image.isNull())
        throw outOfMemory();
    return image;
}

QImage allocated(QSize size, QImage::Format format)
{
    return checked(QImage(size, format));
}

// `region` of `part` as whole pixels of an `out`-sized rendering of `part`;
// edges go to the nearest pixel, so neighbouring regions meet exactly.
QRect mapped(const QRectF& region, const QRectF& part, QSize out)
{
    const double sx = out.width() / part.width(), sy = out.height() / part.height();
    const int left = int(std::lround((region.left() - part.left()) * sx));
    const int top = int(std::lround((region.top() - part.top()) * sy));
    const int right = int(std::lround((region.right() - part.left()) * sx));
    const int bottom = int(std::lround((region.bottom() - part.top()) * sy));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The pixels of `cover` of `image` without a copy where the format allows.
QImage piece(const QImage& image, QRect cover)
{
    if (cover == image.rect())
        return image;
    if (image.depth() < 8)
        return checked(image.copy(cover));
    QImage view(image.constScanLine(cover.top()) + qsizetype(cover.left()) * (image.depth() / 8), cover.width(),
                cover.height(), image.bytesPerLine(), image.format());
    view.setColorTable(image.colorTable());
    return view;
}

// A reduction scales the covering pixels with area averaging, then crops.
QImage reduced(const QImage& image, const QRectF& part, QSize out)
{
    const double fx = out.width() / part.width(), fy = out.height() / part.height();
    const QRect cover = part.toAlignedRect() & image.rect();
    const QPoint offset(int(std::lround((part.left() - cover.left()) * fx)),
                        int(std::lround((part.top() - cover.top()) * fy)));
    const QSize scaledSize(std::max(int(std::lround(cover.width() * fx)), offset.x() + out.width()),
                           std::max(int(std::lround(cover.height() * fy)), offset.y() + out.height()));
    const QImage source = piece(image, cover);
    // Unscaled, the source may be a view into the picture's memory: what is
    // returned must be a copy.
    if (scaledSize == source.size())
        return checked(source.copy(QRect(offset, out)));
    QImage scaled = checked(source.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    if (offset.isNull() && scaledSize == out)
        return scaled;
    return checked(scaled.copy(QRect(offset, out)));
}

// An enlargement interpolates straight into the output, which is all it
// allocates beyond the few covering pixels. Unsmoothed, each pixel becomes a
// block.
QImage enlarged(const QImage& image, const QRectF& part, QSize out, bool smooth)
{
    const QRect cover = part.toAlignedRect().adjusted(-1, -1, 1, 1) & image.rect();
    // Converted without copying first; when already in this format it is
    // the view into the picture itself, which is drawn here only.
    const QImage source = checked(piece(image, cover).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    QImage result = allocated(out, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.scale(out.width() / part.width(), out.height() / part.height());
    painter.translate(-part.topLeft());
    painter.drawImage(cover.topLeft(), source);
    return result;
}

// `part` of the picture at `out`, from `image`, which holds a `covered`-sized
// piece of it from its top-left corner on, at any scale.
QImage scaledPart(const QImage& image, const QRectF& part, QSize covered, QSize out, bool smooth)
{
    const double rx = double(image.width()) / covered.width();
    const double ry = double(image.height()) / covered.height();
    const QRectF inImage(part.left() * rx, part.top() * ry, part.width() * rx, part.height() * ry);
    if (out.width() <= inImage.width() + 1e-6 && out.height() <= inImage.height() + 1e-6)
        return reduced(image, inImage, out);
    return enlarged(image, inImage, out, smooth);
}

// `part` of the picture (in its own pixels) at `out`, from its reduced copy
// when that is fine enough. `ratio` device pixels make one shown pixel: a
// picture shown at its own size is only multiplied, never blurred. A picture
// in parts shows the exact pixels of the part where they are decoded, and
// else its reduced copy, or nothing, until they are.
QImage picturePart(const Picture& picture, const QRectF& part, QSize out, double ratio, PartsAwaited& awaited)
{
    const double sx = out.width() / part.width(), sy = out.height() / part.height();
    const bool ownSize = std::abs(sx / ratio - 1) < 1e-9 && std::abs(sy / ratio - 1) < 1e-9;
    if (ownSize && picture.isInParts()) {
        const QRect covered = part.toAlignedRect();
        RegionCache* parts = picture.parts();
        const quint64 told = parts->decodedCount();
        if (const QImage exact = parts->pixels(covered); !exact.isNull())
            return scaledPart(exact, part.translated(-covered.topLeft()), covered.size(), out, false);
        awaited.caches.emplace_back(parts, told);
    }
    const QImage image = picture.sourceFor(sx, sy);
    if (image.isNull() && picture.isInParts())
        return QImage();
    if (image.isNull())
        throw Error(QStringLiteral("the picture cannot be decoded"));
    return scaledPart(image, part, picture.size(), out, !ownSize || picture.isInParts());
}

QImage renderDrawing(const Drawing& drawing, QSize size, const QRectF& part, QSize out, double ratio,
                     PartsAwaited& awaited);

// What one layer puts where in an `out`-sized rendering of `part`.
struct Piece {
    QRect target;
    QImage image;
};

Piece picturePiece(const Drawing& drawing, QSize size, const QRectF& part, QSize out, double ratio,
                   PartsAwaited& awaited)
{
    const QRectF region = part & QRectF(QRect(QPoint(0, 0), drawing.picture.size().boundedTo(size)));
    const QRect target = mapped(region, part, out);
    if (region.isEmpty() || target.isEmpty())
        return {};
    return {target, picturePart(drawing.picture, region, target.size(), ratio, awaited)};
}

Piece copyPiece(const Drawing::Copy& copy, const QRectF& part, QSize out, double ratio, PartsAwaited& awaited)
{
    const QRectF region = part & QRectF(copy.clip);
    const QRect target = mapped(region, part, out);
    if (region.isEmpty() || target.isEmpty())
        return {};
    const double sx = double(copy.from.width()) / copy.target.width();
    const double sy = double(copy.from.height()) / copy.target.height();
    const QRectF from(copy.from.left() + (region.left() - copy.target.left()) * sx,
                      copy.from.top() + (region.top() - copy.target.top()) * sy, region.width() * sx,
                      region.height() * sy);
    return {target, renderDrawing(*copy.source, copy.sourceSize, from, target.size(), ratio, awaited)};
}

// `part` of a `size`-sized surface showing `drawing`, scaled to `out`, in
// which `ratio` pixels make one of the surface's. Only what is drawn last
// over the whole surface and what follows it show.
QImage renderDrawing(const Drawing& drawing, QSize size, const QRectF& part, QSize out, double ratio,
                     PartsAwaited& awaited)
{
    const QRect whole(QPoint(0, 0), size);
    std::size_t first = drawing.copies.size();
    while (first > 0 && !drawing.copies[first - 1].clip.contains(whole))
        --first;
    std::vector<Piece> pieces;
    if (first == 0)
        pieces.push_back(picturePiece(drawing, size, part, out, ratio, awaited));
    else
        --first;
    for (std::size_t i = first; i < drawing.copies.size(); ++i)
        pieces.push_back(copyPiece(drawing.copies[i], part, out, ratio, awaited));
    // One opaque piece over everything is the rendering itself.
    if (pieces.size() == 1 && pieces[0].target == QRect(QPoint(0, 0), out) && !pieces[0].image.isNull()
        && !pieces[0].image.hasAlphaChannel())
        return pieces[0].image;
    QImage image = allocated(out, QImage::Format_RGB32);
    image.fill(drawing.back);
    QPainter painter(&image);
    for (const Piece& drawn : pieces) {
        if (!drawn.image.isNull())
            painter.drawImage(drawn.target.topLeft(), drawn.image);
    }
    return image;
}

std::shared_ptr<const Drawing> plainDrawing(const QColor& back, const Picture& picture)
{
    return std::make_shared<const Drawing>(Drawing{back, picture, {}});
}

} // namespace

PictureBox::PictureBox(QWidget* parent)
    : QWidget(parent), drawing_(plainDrawing(palette().color(QPalette::Window), Picture()))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    window()->installEventFilter(this);
}

PictureBox::~PictureBox() = default;

const QImage& PictureBox::picture() const
{
    return drawing_->picture.image();
}

const Picture& PictureBox::heldPicture() const
{
    return drawing_->picture;
}

void PictureBox::setPicture(const QImage& picture)
{
    setPicture(Picture(picture));
}

void PictureBox::setPicture(const Picture& picture)
{
    if (autoSize_)
        place(QRect(placed().topLeft(), picture.size() + QSize(2 * borderWidth(), 2 * borderWidth())));
    setDrawing(plainDrawing(drawing_->back, picture));
}

void PictureBox::cls()
{
    if (!drawing_->copies.empty())
        setDrawing(plainDrawing(drawing_->back, drawing_->picture));
}

void PictureBox::setBorder(bool on)
{
    border_ = on;
    setDrawing(drawing_);
}

QSize PictureBox::innerSize() const
{
    return (placed().size() - QSize(2 * borderWidth(), 2 * borderWidth())).expandedTo(QSize(0, 0));
}

void PictureBox::setBackColor(const QColor& color)
{
    setDrawing(plainDrawing(color, drawing_->picture));
}

QColor PictureBox::backColor() const
{
    return drawing_->back;
}

void PictureBox::setLeft(double left)
{
    place(placed().translated(toPixels(left) - placed().left(), 0));
}

void PictureBox::setTop(double top)
{
    place(placed().translated(0, toPixels(top) - placed().top()));
}

void PictureBox::setWidth(double width)
{
    place(QRect(placed().topLeft(), QSize(toSize(width), placed().height())));
}

void PictureBox::setHeight(double height)
{
    place(QRect(placed().topLeft(), QSize(placed().width(), toSize(height))));
}

void PictureBox::moveTo(double left, double top, double width, double height)
{
    place(QRect(toPixels(left), toPixels(top), toSize(width), toSize(height)));
}

QRect PictureBox::placed() const
{
    // Moved or resized as a widget, past this class: the widget's geometry is
    // the place.
    return geometry() == widgetGeometry_ ? placed_ : geometry();
}

// A widget can't be larger than QWIDGETSIZE_MAX; a surface that is covers
// only the part of it inside the parent, which is all that can show.
void PictureBox::place(QRect outer)
{
    placed_ = outer;
    QRect widget = outer;
    if (outer.width() > QWIDGETSIZE_MAX || outer.height() > QWIDGETSIZE_MAX) {
        const QRect room = parentWidget() ? parentWidget()->rect() : QRect(0, 0, 1, 1);
        widget = outer & room;
        if (widget.isEmpty())
            widget = QRect(room.topLeft(), QSize(0, 0));
    }
    widgetGeometry_ = widget;
    setGeometry(widget);
    update();
}

void PictureBox::setDrawing(std::shared_ptr<const Drawing> drawing)
{
    drawing_ = std::move(drawing);
    ++drawingKey_;
    shown_ = QImage();
    shownPart_ = QRect();
    update();
}

// Where the inner area's top-left corner is, in the widget's coordinates.
QPoint PictureBox::innerOrigin() const
{
    return placed().topLeft() - geometry().topLeft() + QPoint(borderWidth(), borderWidth());
}

// The part of the inner area inside the parent, in the inner area's pixels.
QRect PictureBox::visibleInnerPart() const
{
    const QRect inner(QPoint(0, 0), innerSize());
    if (!parentWidget())
        return inner;
    const QPoint origin = placed().topLeft() + QPoint(borderWidth(), borderWidth());
    return parentWidget()->rect().translated(-origin) & inner;
}

bool PictureBox::rendersAtOnce(QRect part) const
{
    return picture::withinPixelBudget(part.size() * devicePixelRatioF());
}

// What is inside the parent, unless that is more than the picture budget at
// once (on a window far larger than its screens): then only what of it is on
// the screens, the rest as the window's moves bring it into view.
QRect PictureBox::partToRender() const
{
    const QRect visible = visibleInnerPart();
    return rendersAtOnce(visible) ? visible : visible & screensIn(*this).translated(-innerOrigin());
}

QImage PictureBox::render(QRect part) const
{
    PartsAwaited awaited;
    return render(part, 1, awaited);
}

QImage PictureBox::render(QRect part, double ratio, PartsAwaited& awaited) const
{
    part &= QRect(QPoint(0, 0), innerSize());
    if (part.isEmpty())
        return QImage();
    const QSize out(int(std::lround(part.width() * ratio)), int(std::lround(part.height() * ratio)));
    if (!picture::withinPixelBudget(out))
        throw Error(QStringLiteral("too large to render at once"));
    return failingOnExhaustion([&] {
        QImage image = renderDrawing(*drawing_, innerSize(), QRectF(part), out, ratio, awaited);
        image.setDevicePixelRatio(ratio);
        return image;
    });
}

// The screen's own pixels, however many make one of the window's. Where
// exact pixels of a picture in parts are still to come, it renders again
// once they may have come.
void PictureBox::renderOnScreen(QRect visible)
{
    PartsAwaited awaited;
    shown_ = render(visible, devicePixelRatioF(), awaited);
    shownPart_ = visible;
    for (const QMetaObject::Connection& connection : partsAwaited_)
        disconnect(connection);
    partsAwaited_.clear();
    bool toldMeanwhile = false;
    for (const auto& [parts, told] : awaited.caches) {
        partsAwaited_.push_back(
            connect(parts, &RegionCache::decoded, this, &PictureBox::renderAgain, Qt::QueuedConnection));
        // Pixels that came before the connection would be told to no one.
        toldMeanwhile = toldMeanwhile || parts->decodedCount() != told;
    }
    if (toldMeanwhile)
        renderAgain();
}

void PictureBox::renderAgain()
{
    shownPart_ = QRect();
    update();
}

PictureBox::Shown PictureBox::shown() const
{
    return {placed(), drawing_, drawingKey_, shown_, shownPart_};
}

void PictureBox::restore(const Shown& saved)
{
    place(saved.placed);
    drawing_ = saved.drawing;
    drawingKey_ = saved.drawingKey;
    shown_ = saved.pixels;
    shownPart_ = saved.part;
    update();
}

// A move of the window may bring into view what was off the screens.
bool PictureBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window() && event->type() == QEvent::Move && partToRender() != visibleInnerPart())
        update();
    return QWidget::eventFilter(watched, event);
}

void PictureBox::paintEvent(QPaintEvent* /*event*/)
{
    guard([&] {
        const QRect part = partToRender();
        if (!shownPart_.contains(part) || shown_.devicePixelRatio() != devicePixelRatioF()) {
            // Should the pixels not be had, what was shown last stays.
            try {
                renderOnScreen(part);
            } catch (const Error&) {
            }
        }
        QPainter painter(this);
        // Off the screens nothing is drawn, so that a surface far larger than
        // them costs the window's buffer no more than they show.
        painter.fillRect(part == visibleInnerPart() ? rect() : part.translated(innerOrigin()), drawing_->back);
        painter.drawImage(innerOrigin() + shownPart_.topLeft(), shown_);
        if (border_) {
            painter.setPen(palette().color(QPalette::Dark));
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
            painter.setPen(palette().color(QPalette::Shadow));
            painter.drawRect(rect().adjusted(1, 1, -2, -2));
        }
    });
}

void PictureBox::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
    const QPointF at = event->position();
    guard([&] {
        emit mouseDown(mouseButton(event->button()), shiftState(event->modifiers()), float(at.x()), float(at.y()));
    });
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    const bool clicked = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (clicked)
        guard([&] { emit click(); });
}

void StretchBlt(Hdc dst, int x, int y, int width, int height, Hdc src, int srcX, int srcY,
                int srcWidth, int srcHeight, int rop)
{
    if (!dst || !src || rop != SRCCOPY)
        throw Error(QStringLiteral("invalid StretchBlt arguments"));
    if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return;
    const QRect target(x, y, width, height);
    const QRect clip = target & QRect(QPoint(0, 0), dst->innerSize());
    const QRect from = QRect(srcX, srcY, srcWidth, srcHeight) & QRect(QPoint(0, 0), src->innerSize());
    if (clip.isEmpty() || from.isEmpty())
        return;
    auto drawing = std::make_shared<Drawing>(*dst->drawing_);
    // A copy over the whole surface hides everything drawn before it.
    if (clip == QRect(QPoint(0, 0), dst->innerSize()))
        drawing->copies.clear();
    drawing->copies.push_back({target, clip, src->drawing_, src->innerSize(), from});
    const PictureBox::Shown before = dst->shown();
    dst->setDrawing(std::move(drawing));
    // Rendered now, so a surface whose pixels can't be had keeps showing
    // what it showed.
    try {
        dst->renderOnScreen(dst->partToRender());
    } catch (const Error&) {
        dst->restore(before);
        throw;
    }
}

} // namespace platform
