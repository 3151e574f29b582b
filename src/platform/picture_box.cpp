// SPDX-License-Identifier: MIT
#include "platform/picture_box.h"

#include "platform/error.h"
#include "platform/guard.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace platform {

namespace {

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

} // namespace

PictureBox::PictureBox(QWidget* parent)
    : QWidget(parent), backColor_(palette().color(QPalette::Window))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void PictureBox::setPicture(const QImage& picture)
{
    setPicture(Picture(picture));
}

void PictureBox::setPicture(const Picture& picture)
{
    picture_ = picture;
    if (autoSize_)
        resize(picture.size() + QSize(2 * borderWidth(), 2 * borderWidth()));
    cls();
}

void PictureBox::cls()
{
    canvas_ = QImage();
    drawnOn_ = false;
    update();
}

void PictureBox::setBorder(bool on)
{
    border_ = on;
    update();
}

QSize PictureBox::innerSize() const
{
    return (size() - QSize(2 * borderWidth(), 2 * borderWidth())).expandedTo(QSize(0, 0));
}

void PictureBox::setBackColor(const QColor& color)
{
    backColor_ = color;
    cls();
}

void PictureBox::setLeft(double left) { move(toPixels(left), y()); }
void PictureBox::setTop(double top) { move(x(), toPixels(top)); }
void PictureBox::setWidth(double width) { resize(toSize(width), height()); }
void PictureBox::setHeight(double height) { resize(width(), toSize(height)); }

void PictureBox::moveTo(double left, double top, double width, double height)
{
    setGeometry(toPixels(left), toPixels(top), toSize(width), toSize(height));
}

const QImage& PictureBox::canvas() const
{
    fitCanvas();
    return canvas_;
}

QImage& PictureBox::canvasForDrawing()
{
    fitCanvas();
    drawnOn_ = true;
    update();
    return canvas_;
}

QImage PictureBox::scaledPart(QRect rect, QSize size) const
{
    // Untouched since its picture came, the surface holds just that picture;
    // for the whole of it, a reduced copy of it serves.
    if (!drawnOn_ && rect == QRect(QPoint(0, 0), picture_.size()) && QRect(QPoint(0, 0), innerSize()).contains(rect)) {
        const QImage reduced = picture_.reducedTo(size);
        if (!reduced.isNull() && !reduced.hasAlphaChannel())
            return reduced;
    }
    const QImage& source = canvas();
    const QRect part = rect & source.rect();
    if (part.isEmpty())
        return QImage();
    const QImage whole = part == source.rect() ? source : source.copy(part);
    return whole.size() == size ? whole : whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The canvas follows the surface's size, keeping what was drawn; a hidden
// surface gets no resize events, so this runs whenever the canvas is used.
void PictureBox::fitCanvas() const
{
    const QSize size = innerSize();
    if (canvas_.size() == size)
        return;
    QImage grown = freshCanvas(size);
    if (!canvas_.isNull() && !grown.isNull()) {
        QPainter painter(&grown);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, canvas_);
    }
    canvas_ = grown;
}

// Back colour with the picture at the top-left corner. An opaque picture that
// covers the whole surface is shared rather than copied, once in a format that
// takes drawing (palette formats don't).
QImage PictureBox::freshCanvas(QSize size) const
{
    if (size.isEmpty())
        return QImage();
    const QImage& picture = picture_.image();
    if (picture.size() == size && !picture.hasAlphaChannel())
        return picture.convertToFormat(QImage::Format_RGB32);
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(backColor_);
    if (!picture.isNull()) {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, picture);
    }
    return canvas;
}

void PictureBox::paintEvent(QPaintEvent*)
{
    guard([&] {
        QPainter painter(this);
        painter.fillRect(rect(), backColor_);
        painter.drawImage(borderWidth(), borderWidth(), canvas());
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
    const QImage scaled = src->scaledPart(QRect(srcX, srcY, srcWidth, srcHeight), QSize(width, height));
    if (scaled.isNull())
        return;
    QImage& target = dst->canvasForDrawing();
    if (target.isNull())
        return;
    if (x == 0 && y == 0 && target.size() == scaled.size() && !scaled.hasAlphaChannel()) {
        target = scaled.convertToFormat(QImage::Format_RGB32);
        return;
    }
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(x, y, scaled);
}

} // namespace platform
