// SPDX-License-Identifier: MIT
#pragma once

#include "platform/picture_loader.h"

#include <QColor>
#include <QImage>
#include <QWidget>

namespace platform {

// A picture surface with persistent drawing: what is drawn into its canvas
// stays and shows at every repaint. Its `picture` is the background that the
// canvas starts from; with auto-size on, giving it a picture gives the surface
// the picture's size.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent);

    // The picture at its own size (decoded now if it was read reduced).
    const QImage& picture() const { return picture_.image(); }
    void setPicture(const QImage& picture);
    void setPicture(const Picture& picture);
    // Clears what was drawn at run time: the canvas shows the picture again.
    void cls();

    void setAutoSize(bool on) { autoSize_ = on; }
    // The default border: two pixels around the inner area, in which children
    // are placed.
    void setBorder(bool on);
    int borderWidth() const { return border_ ? 2 : 0; }
    QSize innerSize() const;
    void setBackColor(const QColor& color);
    QColor backColor() const { return backColor_; }

    // Sizes and places in pixels of the parent; fractional values
    // go to the nearest pixel, negative sizes fail with Error.
    void setLeft(double left);
    void setTop(double top);
    void setWidth(double width);
    void setHeight(double height);
    void moveTo(double left, double top, double width, double height);

    // The persistent image, the size of the surface (the `hdc`).
    const QImage& canvas() const;
    QImage& canvasForDrawing();
    // The part `rect` of the canvas scaled smoothly to `size`; null when the
    // part lies outside the canvas.
    QImage scaledPart(QRect rect, QSize size) const;

signals:
    void click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void fitCanvas() const;
    QImage freshCanvas(QSize size) const;

    Picture picture_;
    // Made on first use after a clear, so a surface whose picture is only
    // ever copied reduced never needs the full one.
    mutable QImage canvas_;
    bool drawnOn_ = false;
    QColor backColor_;
    bool autoSize_ = false;
    bool border_ = false;
    bool pressed_ = false;
};

using Hdc = PictureBox*;
inline constexpr int SRCCOPY = 0x00CC0020;

// Scales the source rectangle of `src` into the destination rectangle of
// `dst`, smoothly (areas are averaged on reduction). Empty rectangles draw
// nothing.
void StretchBlt(Hdc dst, int x, int y, int width, int height, Hdc src, int srcX, int srcY,
                int srcWidth, int srcHeight, int rop);

} // namespace platform
