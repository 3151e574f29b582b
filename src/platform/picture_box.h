// SPDX-License-Identifier: MIT
#pragma once

#include "picture/picture_loader.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

namespace platform {

// A picture surface with persistent drawing: what is drawn onto it stays and
// shows at every repaint. Its `picture` is the background that the drawing
// starts from; with auto-size on, giving it a picture gives the surface the
// picture's size.
//
// The surface holds no pixels of its own size. What was drawn is kept as a
// description (the picture, then each stretched copy with the source it came
// from), and the part that is on screen is rendered from it when it comes into
// view. So a surface fitted to hundreds of thousands of pixels, or placed far
// beyond its parent, costs what its parent shows; its place and size are kept
// as set even past what a widget can take (placed()).
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent);
    ~PictureBox() override;

    // The picture at its own size (decoded now if it was read reduced).
    const QImage& picture() const;
    // The picture as read, its full decode perhaps still to come.
    const picture::Picture& heldPicture() const;
    void setPicture(const QImage& picture);
    void setPicture(const picture::Picture& picture);
    // Clears what was drawn at run time: the surface shows the picture again.
    void cls();

    void setAutoSize(bool on) { autoSize_ = on; }
    // The default border: two pixels around the inner area, in which children
    // are placed.
    void setBorder(bool on);
    int borderWidth() const { return border_ ? 2 : 0; }
    QSize innerSize() const;
    void setBackColor(const QColor& color);
    QColor backColor() const;

    // Sizes and places in pixels of the parent; fractional values
    // go to the nearest pixel, negative sizes fail with Error.
    void setLeft(double left);
    void setTop(double top);
    void setWidth(double width);
    void setHeight(double height);
    void moveTo(double left, double top, double width, double height);
    // Left, top, width and height as last set. The widget's own geometry is
    // the same unless a side is beyond what a widget can take; it then covers
    // only the part inside the parent.
    QRect placed() const;

    // The part `part` of the inner area (in its own pixels), as it shows, one
    // pixel for each of its own.
    // Throws Error when its pixels can't be had (out of memory), or are more
    // than the picture budget at once.
    QImage render(QRect part) const;
    // Whether what it shows stands in for exact pixels of a picture in parts
    // that are still being decoded; it shows them once they come.
    bool awaitsParts() const { return !partsAwaited_.empty(); }
    // Changes whenever what the surface shows changes (a drawing, a clear, a
    // new picture or back colour), never by moving it.
    quint64 drawingKey() const { return drawingKey_; }

    struct Drawing;
    struct PartsAwaited;
    // What the surface shows and where, to be put back after a drawing that
    // replaced it has failed part-way.
    struct Shown {
        QRect placed;
        std::shared_ptr<const Drawing> drawing;
        quint64 drawingKey;
        QImage pixels;
        QRect part;
    };
    Shown shown() const;
    void restore(const Shown& saved);

signals:
    void click();
    // Every button pressed on the surface, as the window's mouseDown gives it.
    void mouseDown(int button, int shift, float x, float y);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend void StretchBlt(PictureBox*, int, int, int, int, PictureBox*, int, int, int, int, int);
    void place(QRect outer);
    void setDrawing(std::shared_ptr<const Drawing> drawing);
    QImage render(QRect part, double ratio, PartsAwaited& awaited) const;
    void renderOnScreen(QRect visible);
    void renderAgain();
    QRect visibleInnerPart() const;
    bool rendersAtOnce(QRect part) const;
    QRect partToRender() const;
    QPoint innerOrigin() const;

    std::shared_ptr<const Drawing> drawing_;
    quint64 drawingKey_ = 0;
    QRect placed_;
    // What place() gave the widget; any other geometry was set from outside.
    QRect widgetGeometry_;
    // The last rendered part of the inner area and its pixels: repaints and
    // small moves inside it need no new rendering.
    mutable QImage shown_;
    mutable QRect shownPart_;
    // Tells when what stood in for a picture's parts in shown_ may be
    // replaced by their exact pixels.
    std::vector<QMetaObject::Connection> partsAwaited_;
    bool autoSize_ = false;
    bool border_ = false;
    bool pressed_ = false;
};

using Hdc = PictureBox*;
inline constexpr int SRCCOPY = 0x00CC0020;

// Scales the source rectangle of `src` into the destination rectangle of
// `dst`, smoothly (areas are averaged on reduction). Empty rectangles draw
// nothing. The part of `dst` on screen is rendered at once: when its pixels
// can't be had, this throws Error and `dst` shows what it showed before.
void StretchBlt(Hdc dst, int x, int y, int width, int height, Hdc src, int srcX, int srcY,
                int srcWidth, int srcHeight, int rop);

} // namespace platform
