/*
 * Draws each named icon as vector paths on a 24-unit grid and wraps that drawing in a QIconEngine,
 * so a QIcon can render it at any size. icon() builds a QIcon around a DrawnIconEngine. When Qt
 * needs the picture, paint() picks the colour, fits and scales the painter to the grid, and draw()
 * dispatches on the name to one per-icon function. That function strokes and fills paths through a
 * Drawing, which carries the painter and the colour. pixmap() and scaledPixmap() paint through
 * paint() onto a transparent pixmap, so they use the same colour choice as direct painting.
 */
#include "shared/icons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>

#include <cmath>
#include <numbers>

namespace Icons {

namespace {

// Every icon is drawn on a 24 x 24 grid with 2-unit round strokes, then scaled to the requested size,
// so that it stays sharp at any scale and on any screen.
constexpr qreal kGrid = 24.0;
// The default pen width for stroke(). Detail lines pass 1.6 or 1.4 to look lighter, and the plus
// and the magnifier handle pass 2.4 to look bolder.
constexpr qreal kStroke = 2.0;

// Returned as a path so that it can be stroked, filled or combined with another path, as the moon
// subtracts one circle from another.
QPainterPath circle(qreal cx, qreal cy, qreal r)
{
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

// The first point starts the subpath and each later point adds a straight segment. The path stays
// open, so a closed outline must repeat its first point, as drawSave does.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    return path;
}

// The corner radius r is used on both axes and is in grid units, like every coordinate here.
QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

// Draws the outline parts with the stroke pen and the solid parts filled.
struct Drawing
{
    // Holds a reference to the painter, so a Drawing must not outlive it. paint() builds one as a
    // temporary for a single draw() call.
    QPainter &p;
    QColor color;

    // Every call sets both pen and brush, so one call's state never leaks into the next. The round
    // caps and joins soften line ends and corners, and NoBrush makes closed paths such as circles
    // come out as outlines.
    void stroke(const QPainterPath &path, qreal width = kStroke) const
    {
        p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    // NoPen keeps a filled shape at its exact geometry instead of widening it by a stroke.
    void fill(const QPainterPath &path) const
    {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    }
    // The default radius of 1.3 gives a dot 2.6 units across, a little wider than a 2-unit line.
    void dot(qreal cx, qreal cy, qreal r = 1.3) const { fill(circle(cx, cy, r)); }
};

void drawMenu(const Drawing &d)
{
    d.stroke(polyline({{4, 7}, {20, 7}}));
    d.stroke(polyline({{4, 12}, {20, 12}}));
    d.stroke(polyline({{4, 17}, {20, 17}}));
}

// Eight rays, one every 45 degrees, each running from radius 7 to radius 9.5 around a filled disc.
// For i = 2 the angle is pi/2, so the ray runs from (12, 19) to (12, 21.5), straight down because
// y grows downwards.
void drawSun(const Drawing &d)
{
    d.fill(circle(12, 12, 4.2));
    for (int i = 0; i < 8; ++i) {
        const qreal angle = i * std::numbers::pi / 4;
        const qreal c = std::cos(angle), s = std::sin(angle);
        d.stroke(polyline({{12 + 7 * c, 12 + 7 * s}, {12 + 9.5 * c, 12 + 9.5 * s}}));
    }
}

void drawMoon(const Drawing &d)
{
    // A full disc with a smaller disc taken out of its upper right: the crescent.
    d.fill(circle(12, 12, 8.5).subtracted(circle(16.5, 8, 7)));
}

void drawHome(const Drawing &d)
{
    d.stroke(polyline({{3, 11.5}, {12, 4}, {21, 11.5}}));
    d.stroke(polyline({{5.5, 9.5}, {5.5, 20}, {18.5, 20}, {18.5, 9.5}}));
    d.stroke(polyline({{10, 20}, {10, 14.5}, {14, 14.5}, {14, 20}}));
}

// The spokes start at 30 degrees and step by 60 degrees, so no node sits straight left or right.
// For i = 0 the node centre is (12 + 8.3 * 0.866, 12 + 8.3 * 0.5), about (19.2, 16.2). With its
// 1.8 radius and half the 1.6 pen, it reaches x of about 21.8, still inside the grid.
void drawHub(const Drawing &d)
{
    // A central node linked to the miners around it.
    d.fill(circle(12, 12, 3));
    for (int i = 0; i < 6; ++i) {
        const qreal angle = std::numbers::pi / 6 + i * std::numbers::pi / 3;
        const qreal c = std::cos(angle), s = std::sin(angle);
        d.stroke(polyline({{12 + 3.5 * c, 12 + 3.5 * s}, {12 + 6.5 * c, 12 + 6.5 * s}}), 1.6);
        d.stroke(circle(12 + 8.3 * c, 12 + 8.3 * s, 1.8), 1.6);
    }
}

// The body spans x 3 to 21 and y 13 to 20, holds two dots, and has an antenna from y 13 up to y 9.
// Both arc rectangles are centred on (16, 8), just above the antenna tip.
void drawRouter(const Drawing &d)
{
    d.stroke(roundedRect(3, 13, 18, 7, 1.5));
    d.dot(7, 16.5);
    d.dot(11, 16.5);
    d.stroke(polyline({{16, 13}, {16, 9}}));
    // Radio waves above the antenna.
    QPainterPath inner;
    // Qt measures arc angles counter-clockwise from three o'clock. The move to 45 degrees followed
    // by a 90-degree sweep therefore draws the top quarter of the circle, from 45 to 135 degrees.
    inner.arcMoveTo(QRectF(12.5, 4.5, 7, 7), 45);
    inner.arcTo(QRectF(12.5, 4.5, 7, 7), 45, 90);
    d.stroke(inner, 1.6);
    QPainterPath outer;
    outer.arcMoveTo(QRectF(10, 2, 12, 12), 45);
    outer.arcTo(QRectF(10, 2, 12, 12), 45, 90);
    d.stroke(outer, 1.6);
}

// All three bars share the baseline y 16.5, with heights 4.5, 9 and 6.5.
void drawAssessment(const Drawing &d)
{
    d.stroke(roundedRect(3.5, 3.5, 17, 17, 2));
    d.stroke(polyline({{8, 16.5}, {8, 12}}));
    d.stroke(polyline({{12, 16.5}, {12, 7.5}}));
    d.stroke(polyline({{16, 16.5}, {16, 10}}));
}

void drawEventNote(const Drawing &d)
{
    // The two short uprights cross the box's top edge at y 5, running from y 3 to y 6.5.
    d.stroke(roundedRect(4, 5, 16, 16, 2));
    d.stroke(polyline({{4, 9.5}, {20, 9.5}}));
    d.stroke(polyline({{8.5, 3}, {8.5, 6.5}}));
    d.stroke(polyline({{15.5, 3}, {15.5, 6.5}}));
    d.stroke(polyline({{7.5, 13.5}, {16.5, 13.5}}), 1.6);
    d.stroke(polyline({{7.5, 17}, {13, 17}}), 1.6);
}

void drawLanguage(const Drawing &d)
{
    // The 4 by 9 ellipse forms a meridian inside the 9-radius outline. One full-width line and two
    // shorter ones cross it.
    d.stroke(circle(12, 12, 9));
    QPainterPath meridian;
    meridian.addEllipse(QPointF(12, 12), 4, 9);
    d.stroke(meridian, 1.6);
    d.stroke(polyline({{3, 12}, {21, 12}}), 1.6);
    d.stroke(polyline({{4.5, 7.5}, {19.5, 7.5}}), 1.4);
    d.stroke(polyline({{4.5, 16.5}, {19.5, 16.5}}), 1.4);
}

void drawHelp(const Drawing &d)
{
    d.stroke(circle(12, 12, 9));
    // Three cubic segments curve from the left of the hook over the top and down to the stem end
    // at (12, 13.9). The dot below it sits at y 17.2.
    QPainterPath mark;
    mark.moveTo(9.2, 9.6);
    mark.cubicTo(9.2, 7.8, 10.5, 6.8, 12, 6.8);
    mark.cubicTo(13.7, 6.8, 14.9, 7.9, 14.9, 9.4);
    mark.cubicTo(14.9, 11.4, 12, 11.6, 12, 13.9);
    d.stroke(mark);
    d.dot(12, 17.2);
}

void drawSystemUpdate(const Drawing &d)
{
    // A device with an arrow coming down into it.
    d.stroke(roundedRect(6, 2.5, 12, 19, 2));
    d.stroke(polyline({{12, 7}, {12, 15}}));
    d.stroke(polyline({{8.8, 12}, {12, 15.2}, {15.2, 12}}));
    d.stroke(polyline({{10.5, 18.5}, {13.5, 18.5}}), 1.4);
}

void drawSearch(const Drawing &d)
{
    // The handle starts at (14.5, 14.5), about 6.36 units from the lens centre (4.5 times the
    // square root of 2). That lies just outside the radius-6 lens.
    d.stroke(circle(10, 10, 6));
    d.stroke(polyline({{14.5, 14.5}, {20, 20}}), 2.4);
}

void drawUpload(const Drawing &d)
{
    d.stroke(polyline({{12, 16}, {12, 4}}));
    d.stroke(polyline({{7, 9}, {12, 4}, {17, 9}}));
    d.stroke(polyline({{4, 15}, {4, 20}, {20, 20}, {20, 15}}));
}

void drawAdd(const Drawing &d)
{
    d.stroke(polyline({{12, 5}, {12, 19}}), 2.4);
    d.stroke(polyline({{5, 12}, {19, 12}}), 2.4);
}

void drawSave(const Drawing &d)
{
    // The outline returns to its first point (4, 6) to close itself. The diagonal from (20, 8) to
    // (16, 4) cuts off the top-right corner.
    d.stroke(polyline({{4, 6}, {4, 20}, {20, 20}, {20, 8}, {16, 4}, {6, 4}, {4, 6}}));
    d.stroke(polyline({{8, 4}, {8, 9}, {15, 9}, {15, 4}}), 1.6);
    d.stroke(circle(12, 15, 2.2), 1.6);
}

void drawCheckCircle(const Drawing &d)
{
    d.stroke(circle(12, 12, 9));
    d.stroke(polyline({{7.8, 12.3}, {10.8, 15.2}, {16.4, 9.2}}));
}

void drawAddress(const Drawing &d)
{
    // One network port above two: an address on the farm's network.
    d.stroke(roundedRect(9, 3, 6, 5, 1), 1.6);
    d.stroke(roundedRect(3, 16, 6, 5, 1), 1.6);
    d.stroke(roundedRect(15, 16, 6, 5, 1), 1.6);
    d.stroke(polyline({{12, 8}, {12, 12}}), 1.6);
    d.stroke(polyline({{6, 16}, {6, 12}, {18, 12}, {18, 16}}), 1.6);
}

// The same outline as drawError, but with the dot above a longer line instead of a line above the
// dot.
void drawInfo(const Drawing &d)
{
    d.stroke(circle(12, 12, 9));
    d.stroke(polyline({{12, 11}, {12, 17}}));
    d.dot(12, 7.6);
}

void drawError(const Drawing &d)
{
    d.stroke(circle(12, 12, 9));
    d.stroke(polyline({{12, 7}, {12, 13}}));
    d.dot(12, 16.6);
}

// Each case returns at once. The switch has no default, so a value outside the enumeration draws
// nothing.
void draw(Name name, const Drawing &d)
{
    switch (name) {
    case Name::Menu:
        return drawMenu(d);
    case Name::Sun:
        return drawSun(d);
    case Name::Moon:
        return drawMoon(d);
    case Name::Home:
        return drawHome(d);
    case Name::Hub:
        return drawHub(d);
    case Name::Router:
        return drawRouter(d);
    case Name::Assessment:
        return drawAssessment(d);
    case Name::EventNote:
        return drawEventNote(d);
    case Name::Language:
        return drawLanguage(d);
    case Name::Help:
        return drawHelp(d);
    case Name::SystemUpdate:
        return drawSystemUpdate(d);
    case Name::Search:
        return drawSearch(d);
    case Name::Upload:
        return drawUpload(d);
    case Name::Add:
        return drawAdd(d);
    case Name::Save:
        return drawSave(d);
    case Name::CheckCircle:
        return drawCheckCircle(d);
    case Name::Address:
        return drawAddress(d);
    case Name::Info:
        return drawInfo(d);
    case Name::Error:
        return drawError(d);
    }
}

// Paints the icon afresh at whatever size is asked for. Without a colour of its own it takes the
// application palette's text colour at painting time, so a theme switch recolours every icon.
class DrawnIconEngine : public QIconEngine
{
public:
    // An invalid colour, the default that icon() passes, means the palette chooses the colour at
    // each paint.
    DrawnIconEngine(Name name, const QColor &color) : m_name(name), m_color(color) {}

    // The colour comes from the engine's own colour, or else from the palette's active WindowText.
    // Disabled mode replaces even an explicit colour with the disabled WindowText at 60% opacity,
    // and the state argument is ignored. The drawing fills the largest centred square: a 40 by 24
    // rect gives side 24, an x offset of 8 and a scale of 1.
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        const QPalette palette = QApplication::palette();
        if (!color.isValid())
            color = palette.color(QPalette::Active, QPalette::WindowText);
        if (mode == QIcon::Disabled) {
            color = palette.color(QPalette::Disabled, QPalette::WindowText);
            color.setAlphaF(0.6f);
        }
        const qreal side = qMin(rect.width(), rect.height());
        // save() and restore() leave the caller's transform, pen, brush and hints as they were.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / kGrid, side / kGrid);
        draw(m_name, Drawing{*painter, color});
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The pixmap is made at device resolution and then tagged with the ratio, so its logical
        // size is the one requested. For example, 24 by 24 at scale 2 gives a 48 by 48 pixmap with
        // ratio 2.
        const QSize device = size * scale;
        QPixmap pixmap(device);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(0, 0), device), mode, state);
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    // Vector drawing fits any size, so the requested size is reported unchanged. paint() still
    // centres a square inside a non-square rect.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    // Copies the name and colour, so a copied QIcon renders the same picture.
    QIconEngine *clone() const override { return new DrawnIconEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("QuarnHUBDrawnIcon"); }

private:
    Name m_name;
    QColor m_color;
};

} // namespace

// The QIcon takes ownership of the engine. Each call makes a new engine, and no rendered result is
// cached.
QIcon icon(Name name, const QColor &color)
{
    return QIcon(new DrawnIconEngine(name, color));
}

} // namespace Icons
