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
    picture_ = picture;
    if (autoSize_)
        resize(picture.size() + QSize(2 * borderWidth(), 2 * borderWidth()));
    cls();
}

void PictureBox::cls()
{
    canvas_ = freshCanvas(innerSize());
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
    update();
    return canvas_;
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
    if (picture_.size() == size && !picture_.hasAlphaChannel())
        return picture_.convertToFormat(QImage::Format_RGB32);
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(backColor_);
    if (!picture_.isNull()) {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, picture_);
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
    const QImage& source = std::as_const(*src).canvas();
    const QRect sourceRect = QRect(srcX, srcY, srcWidth, srcHeight) & source.rect();
    if (sourceRect.isEmpty())
        return;
    const QImage part = sourceRect == source.rect() ? source : source.copy(sourceRect);
    const QImage scaled = part.size() == QSize(width, height)
        ? part
        : part.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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
