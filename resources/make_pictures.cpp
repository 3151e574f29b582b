// SPDX-License-Identifier: MIT
// Draws the viewer's pictures: the window icon (and the same icon at the sizes
// installed for the desktop), the start picture and the help background, a
// labelled view of the real main window. Run it again
// whenever the window changes:
//   QT_QPA_PLATFORM=offscreen make_pictures <output folder>
#include "app/form1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStandardPaths>
#include <QTextStream>
#include <algorithm>
#include <vector>

namespace {

constexpr QSize IconSize(48, 48);
constexpr QSize StartSize(160, 160);
constexpr QSize HelpSize(514, 418);
// The help text box covers the help picture from this column on.
constexpr int HelpFreeWidth = 480;

const QString FontFamily = QStringLiteral("IPAPGothic");

QFont font(int pixelSize, bool bold = false)
{
    QFont f(FontFamily);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// One filled part of a drawing: its outline and what fills it.
struct Shape {
    QPainterPath outline;
    QBrush paint;
};

// Sky, sun and two hills: the viewer's emblem in `area`, back to front.
std::vector<Shape> landscape(const QRectF& area)
{
    const auto at = [&area](double fx, double fy) {
        return QPointF(area.left() + fx * area.width(), area.top() + fy * area.height());
    };
    QPainterPath skyOutline;
    skyOutline.addRect(area);
    QLinearGradient sky(at(0, 0), at(0, 1));
    sky.setColorAt(0, QColor(0x4f, 0x9d, 0xe0));
    sky.setColorAt(1, QColor(0xc9, 0xe8, 0xf8));

    const double sunRadius = 0.15 * area.width();
    QPainterPath sunOutline;
    sunOutline.addEllipse(at(0.72, 0.3), sunRadius, sunRadius);
    QRadialGradient sun(at(0.72, 0.3), sunRadius);
    sun.setColorAt(0, QColor(0xff, 0xe0, 0x8a));
    sun.setColorAt(1, QColor(0xff, 0xa0, 0x3c));

    QPainterPath farHill(at(0, 0.75));
    farHill.cubicTo(at(0.2, 0.45), at(0.45, 0.42), at(0.65, 0.62));
    farHill.cubicTo(at(0.8, 0.75), at(0.9, 0.6), at(1, 0.58));
    farHill.lineTo(at(1, 1));
    farHill.lineTo(at(0, 1));
    farHill.closeSubpath();

    QPainterPath nearHill(at(0, 0.85));
    nearHill.cubicTo(at(0.3, 0.62), at(0.6, 0.7), at(1, 0.78));
    nearHill.lineTo(at(1, 1));
    nearHill.lineTo(at(0, 1));
    nearHill.closeSubpath();
    QLinearGradient grass(at(0, 0.65), at(0, 1));
    grass.setColorAt(0, QColor(0x6c, 0xc0, 0x5a));
    grass.setColorAt(1, QColor(0x2f, 0x85, 0x45));

    return {{skyOutline, sky}, {sunOutline, sun}, {farHill, QColor(0x5b, 0x86, 0xb5)}, {nearHill, grass}};
}

// The landscape inside a rounded frame, as both the start picture and the
// icon show it.
struct FramedLandscape {
    std::vector<Shape> inside;
    QPainterPath frame;
    QPen pen;

    FramedLandscape(const QRectF& area, qreal radius, qreal penWidth)
        : inside(landscape(area)), pen(QColor(0x3a, 0x3f, 0x5c), penWidth)
    {
        frame.addRoundedRect(area, radius, radius);
    }

    void draw(QPainter& painter) const
    {
        painter.save();
        painter.setClipPath(frame);
        for (const Shape& shape : inside)
            painter.fillPath(shape.outline, shape.paint);
        painter.restore();
        painter.strokePath(frame, pen);
    }
};

QString svgNumber(qreal value)
{
    return QString::number(value, 'g', 6);
}

// Every outline drawn is closed.
QString svgPathData(const QPainterPath& path)
{
    QStringList parts;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        const QString point = svgNumber(element.x) + u' ' + svgNumber(element.y);
        if (element.isMoveTo())
            parts.append((i == 0 ? QStringLiteral("M") : QStringLiteral("Z M")) + point);
        else if (element.isLineTo())
            parts.append(u'L' + point);
        else if (element.isCurveTo())
            parts.append(u'C' + point);
        else
            parts.append(point); // the rest of a curve's points
    }
    return parts.join(u' ') + QStringLiteral(" Z");
}

// A colour, or a gradient added to `definitions` as `id`.
QString svgPaint(const QBrush& paint, const QString& id, QString& definitions)
{
    const QGradient* gradient = paint.gradient();
    if (!gradient)
        return paint.color().name();
    QString stops;
    for (const QGradientStop& stop : gradient->stops())
        stops
            += QStringLiteral("<stop offset=\"%1\" stop-color=\"%2\"/>").arg(svgNumber(stop.first), stop.second.name());
    if (gradient->type() == QGradient::LinearGradient) {
        const auto* linear = static_cast<const QLinearGradient*>(gradient);
        definitions += QStringLiteral("<linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" x1=\"%2\" y1=\"%3\" "
                                      "x2=\"%4\" y2=\"%5\">%6</linearGradient>\n")
                           .arg(id, svgNumber(linear->start().x()), svgNumber(linear->start().y()),
                                svgNumber(linear->finalStop().x()), svgNumber(linear->finalStop().y()), stops);
    } else {
        const auto* radial = static_cast<const QRadialGradient*>(gradient);
        definitions += QStringLiteral("<radialGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" cx=\"%2\" cy=\"%3\" "
                                      "r=\"%4\">%5</radialGradient>\n")
                           .arg(id, svgNumber(radial->center().x()), svgNumber(radial->center().y()),
                                svgNumber(radial->radius()), stops);
    }
    return QStringLiteral("url(#%1)").arg(id);
}

// The same drawing for any size: a desktop scales it as it likes.
QByteArray svgOf(const FramedLandscape& drawing, QSize size)
{
    QString definitions
        = QStringLiteral("<clipPath id=\"frame\"><path d=\"%1\"/></clipPath>\n").arg(svgPathData(drawing.frame));
    QString shapes;
    for (std::size_t i = 0; i < drawing.inside.size(); ++i) {
        const Shape& shape = drawing.inside[i];
        const QString paint = svgPaint(shape.paint, QStringLiteral("paint%1").arg(i), definitions);
        shapes += QStringLiteral("<path d=\"%1\" fill=\"%2\"/>\n").arg(svgPathData(shape.outline), paint);
    }
    const QString frame
        = QStringLiteral("<path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"%3\"/>\n")
              .arg(svgPathData(drawing.frame), drawing.pen.color().name(), svgNumber(drawing.pen.widthF()));
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">\n"
               "<defs>\n%3</defs>\n<g clip-path=\"url(#frame)\">\n%4</g>\n%5</svg>\n")
        .arg(QString::number(size.width()), QString::number(size.height()), definitions, shapes, frame)
        .toUtf8();
}

QImage startPicture()
{
    QImage image(StartSize, QImage::Format_RGB32);
    image.fill(QColor(0xff, 0xf8, 0xee));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF photo(14, 12, 132, 104);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xe2, 0xd6, 0xc4));
    painter.drawRoundedRect(photo.translated(3, 3), 8, 8);
    FramedLandscape(photo, 8, 2).draw(painter);

    painter.setFont(font(26, true));
    painter.setPen(QColor(0x3a, 0x3f, 0x5c));
    painter.drawText(QRectF(0, 118, StartSize.width(), 40), Qt::AlignCenter, QStringLiteral("ルカンタ"));
    return image;
}

// The icon as designed, at 48 pixels.
FramedLandscape iconDrawing()
{
    return FramedLandscape(QRectF(2, 2, 44, 44), 9, 2.5);
}

// The icon at its designed 48 pixels, or drawn afresh at another size.
QImage iconPicture(int size = IconSize.width())
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(double(size) / IconSize.width(), double(size) / IconSize.height());
    iconDrawing().draw(painter);
    return image;
}

// An image of at most 256 colours: the most frequent colours of `image`
// become the palette and every other pixel takes its nearest entry.
QImage toIndexed(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            ++counts[argb.pixel(x, y)];
    std::vector<std::pair<int, QRgb>> byCount;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        byCount.emplace_back(it.value(), it.key());
    std::sort(byCount.begin(), byCount.end(), std::greater<>());
    QList<QRgb> palette;
    for (std::size_t i = 0; i < std::min<std::size_t>(byCount.size(), 256); ++i)
        palette.append(byCount[i].second);

    const auto distance = [](QRgb a, QRgb b) {
        const auto d = [](int p, int q) { return (p - q) * (p - q); };
        return d(qRed(a), qRed(b)) + d(qGreen(a), qGreen(b)) + d(qBlue(a), qBlue(b))
               + d(qAlpha(a), qAlpha(b));
    };
    QHash<QRgb, int> indexOf;
    for (int i = 0; i < palette.size(); ++i)
        indexOf.insert(palette[i], i);
    QImage indexed(argb.size(), QImage::Format_Indexed8);
    indexed.setColorTable(palette);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb colour = argb.pixel(x, y);
            auto found = indexOf.constFind(colour);
            if (found == indexOf.cend()) {
                const auto nearest = std::min_element(palette.cbegin(), palette.cend(), [&](QRgb a, QRgb b) {
                    return distance(a, colour) < distance(b, colour);
                });
                found = indexOf.insert(colour, int(nearest - palette.cbegin()));
            }
            indexed.setPixel(x, y, uint(found.value()));
        }
    }
    return indexed;
}

// A folder with a few pictures, so the window view shows a listed folder.
void fillSampleFolder(const QString& folder, const QImage& picture)
{
    for (const char* name : {"夕焼け.jpg", "山の朝.jpg", "海辺.jpg", "花畑.jpg", "雪の日.bmp"})
        picture.save(folder + u'/' + QString::fromUtf8(name));
}

// The desktop, less the parts a picture-making run must not wait on.
platform::Services quietServices()
{
    platform::Services services = platform::Services::desktop();
    services.messageBox = [](QWidget*, const QString& text, const QString&) {
        QTextStream(stderr) << "make_pictures: the window reported: " << text << '\n';
    };
    services.volumes = [] { return QList<platform::Volume>{{QStringLiteral("/"), QString(), true}}; };
    return services;
}

struct Callout {
    QList<QWidget*> controls;  // the badge sits at the centre of their union
    QString text;
};

QList<Callout> callouts(Form1& window)
{
    const auto all = [](auto& array) {
        QList<QWidget*> widgets;
        for (auto* widget : array)
            widgets.append(widget);
        return widgets;
    };
    QList<QWidget*> shortcuts = all(window.DirectDir);
    shortcuts.removeLast();  // the help button has a line of its own
    return {
        {{window.Dir1}, QStringLiteral("フォルダの木：開くフォルダを選ぶ")},
        {{window.Drive1}, QStringLiteral("ドライブ：ドライブを切り替える")},
        {{window.Text1}, QStringLiteral("パス：入力して Enter で移動")},
        {all(window.Opt), QStringLiteral("表示：一覧に出すファイルの種類")},
        {shortcuts, QStringLiteral("短縮：よく使うフォルダ・保存・呼出")},
        {{window.List1}, QStringLiteral("ファイル一覧：選ぶと画像を表示")},
        {{window.Combo1}, QStringLiteral("並び順：名前順・時刻順")},
        {{window.DirectDir[5]}, QStringLiteral("ヘルプ：この説明を開く (F1)")},
        {all(window.SizeAwase), QStringLiteral("合わせ方：横幅・縦幅・等倍")},
        {{window.Picture3}, QStringLiteral("位置：次の画像での表示位置")},
        {{window.Label2[0]}, QStringLiteral("ゲージ：画像のどこを見ているか")},
        {{window.Label2[1]}, QStringLiteral("状態：何枚目か・次のファイル名")},
        {{window.Pic[1]}, QStringLiteral("画像：クリックでキー操作に切替")},
    };
}

QRect rectInWindow(QWidget* widget, QWidget* window)
{
    QRect visible = widget->rect();
    // Only the part that is not behind the toolbar strip shows.
    for (QWidget* w = widget; w && w != window; w = w->parentWidget())
        visible = visible.translated(w->pos()) & w->parentWidget()->rect();
    return visible;
}

void drawBadge(QPainter& painter, QPointF centre, int number)
{
    constexpr double radius = 8;
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(QColor(0xe8, 0x5d, 0x2a));
    painter.drawEllipse(centre, radius, radius);
    painter.setFont(font(number > 9 ? 9 : 11, true));
    painter.drawText(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius),
                     Qt::AlignCenter, QString::number(number));
}

QImage helpPicture(const QImage& start)
{
    Form1 window(quietServices());
    // The start picture built into the window may be the one being replaced.
    window.Pic[1]->setPicture(start);
    window.show();
    QApplication::processEvents();
    const QImage view = window.grab().toImage();
    const QList<Callout> items = callouts(window);

    QImage image(HelpSize, QImage::Format_RGB32);
    image.fill(QColor(0x1d, 0x23, 0x30));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    painter.setPen(Qt::white);
    painter.setFont(font(15, true));
    painter.drawText(QPointF(10, 20), QStringLiteral("ルカンタの画面"));

    constexpr double scale = 0.56;
    const QPointF origin(10, 30);
    const QRectF viewRect(origin, QSizeF(view.size()) * scale);
    painter.drawImage(viewRect, view);
    painter.setPen(QPen(QColor(0x9a, 0xa5, 0xb8), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(viewRect.adjusted(-0.5, -0.5, 0.5, 0.5));

    const double legendTop = viewRect.bottom() + 10;
    const int rows = int((items.size() + 1) / 2);
    const double rowHeight = (HelpSize.height() - 4 - legendTop) / rows;
    for (int i = 0; i < items.size(); ++i) {
        QRect area;
        for (QWidget* control : items[i].controls)
            area |= rectInWindow(control, &window);
        drawBadge(painter, origin + QPointF(area.center()) * scale, i + 1);

        const QPointF cell(i < rows ? 12 : 248, legendTop + (i % rows) * rowHeight);
        drawBadge(painter, cell + QPointF(8, rowHeight / 2), i + 1);
        painter.setPen(QColor(0xf0, 0xf0, 0xf0));
        painter.setFont(font(12));
        painter.drawText(QRectF(cell.x() + 22, cell.y(), 210, rowHeight), Qt::AlignVCenter,
                         items[i].text);
    }

    painter.setPen(QColor(0xff, 0xd5, 0x80));
    painter.setFont(font(12));
    const QRectF tip(viewRect.right() + 10, origin.y(), HelpFreeWidth - viewRect.right() - 10,
                     viewRect.height());
    painter.drawText(tip, Qt::AlignTop | Qt::TextWordWrap,
                     QStringLiteral("画像（%1）をクリックすると情報パネルが消え、キーボードで"
                                    "操作できます。\n\nもう一度クリックするか F12 で元に戻ります。"
                                    "\n\nキー操作は右の一覧のとおりです。")
                         .arg(items.size()));
    return image;
}

bool save(const QImage& image, const QString& path, const char* format, int quality = -1)
{
    if (image.save(path, format, quality))
        return true;
    QTextStream(stderr) << "make_pictures: could not write " << path << '\n';
    return false;
}

// The icon at the sizes desktops ask for, and drawn for any size, in the
// icon theme's own layout.
bool saveThemeIcons(const QDir& output)
{
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("icons/hicolor/%1x%1/apps").arg(size);
        if (!output.mkpath(folder) || !save(iconPicture(size), output.filePath(folder + "/rukanta.png"), "PNG"))
            return false;
    }
    const QString scalable = QStringLiteral("icons/hicolor/scalable/apps");
    QFile svg(output.filePath(scalable + "/rukanta.svg"));
    const QByteArray text = svgOf(iconDrawing(), IconSize);
    if (output.mkpath(scalable) && svg.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && svg.write(text) == text.size())
        return true;
    QTextStream(stderr) << "make_pictures: could not write " << svg.fileName() << '\n';
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: make_pictures <output folder>\n";
        return 2;
    }
    const QDir output(QDir(args[1]).absolutePath());  // before the current folder moves
    // Keeps the window away from the real user's settings and folders.
    QStandardPaths::setTestModeEnabled(true);

    const QImage start = startPicture();
    // A fixed name rather than a random one, since the folder tree in the help
    // picture shows it.
    QDir sample(QDir::temp().filePath(QStringLiteral("rukanta-make-pictures")));
    sample.removeRecursively();
    const QString folder = sample.filePath(QStringLiteral("ピクチャ"));
    if (!QDir().mkpath(folder) || !QDir::setCurrent(folder)) {
        QTextStream(stderr) << "make_pictures: no folder for the sample pictures\n";
        return 1;
    }
    fillSampleFolder(folder, start);

    const bool ok = save(toIndexed(iconPicture()), output.filePath("icon.png"), "PNG")
                    && saveThemeIcons(output)
                    && save(start, output.filePath("start.jpg"), "JPEG", 92)
                    && save(helpPicture(start), output.filePath("help.jpg"), "JPEG", 92);
    QDir::setCurrent(QDir::tempPath());
    sample.removeRecursively();
    return ok ? 0 : 1;
}
