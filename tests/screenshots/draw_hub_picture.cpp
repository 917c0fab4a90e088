// Draws the drawer's header picture, assets/icons/hub.png: a farm's miners linked through the hub to the
// monitoring cloud. Run it again after changing the drawing:
//     draw_hub_picture assets/icons/hub.png

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <numbers>

namespace {

// The picture is 608 by 304 pixels, twice as wide as high; the miner positions below are fixed
// pixels for this size, while the hub and cloud are placed as fractions of it.
constexpr int kWidth = 608;
constexpr int kHeight = 304;

// One ASIC miner seen from the front: a case with two fans and a status light.
void drawMiner(QPainter &p, const QPointF &centre, qreal scale, const QColor &light)
{
    // The translate and scale apply only inside the save/restore pair, so the miner is drawn in
    // its own units around (0, 0); at scale 0.9 the 76 by 44 case is drawn at about 68 by 40
    // pixels.
    p.save();
    p.translate(centre);
    p.scale(scale, scale);
    const QRectF body(-38, -22, 76, 44);
    p.setPen(QPen(QColor(255, 255, 255, 210), 2.2));
    p.setBrush(QColor(255, 255, 255, 38));
    p.drawRoundedRect(body, 7, 7);
    // The fans sit at x = -17 and 17 with radius 14, so they span -31 to 31 inside the case's -38
    // to 38.
    for (const qreal x : {-17.0, 17.0}) {
        p.setBrush(QColor(255, 255, 255, 30));
        p.drawEllipse(QPointF(x, 0), 14, 14);
        p.setPen(QPen(QColor(255, 255, 255, 170), 1.6));
        for (int blade = 0; blade < 4; ++blade) {
            // The four blades are a quarter turn apart and turned 0.4 radians so that none lies on
            // an axis; at length 11 they stay inside the fan's radius of 14.
            const qreal a = blade * std::numbers::pi / 2 + 0.4;
            p.drawLine(QPointF(x, 0), QPointF(x + 11 * std::cos(a), 11 * std::sin(a)));
        }
        // The blades use a thinner pen, so the outline pen is set again before the next fan's
        // circle.
        p.setPen(QPen(QColor(255, 255, 255, 210), 2.2));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    // The status light sits at the case's top right corner, inside its -38..38 by -22..22 box.
    p.drawEllipse(QPointF(31, -15), 2.6, 2.6);
    p.restore();
}

// Three overlapping ellipses and a rounded bar make the cloud; the winding fill and simplified()
// merge them into one outline, so the inner edges are not stroked.
void drawCloud(QPainter &p, const QPointF &centre)
{
    QPainterPath cloud;
    cloud.setFillRule(Qt::WindingFill);
    cloud.addEllipse(centre + QPointF(-30, 4), 24, 20);
    cloud.addEllipse(centre + QPointF(0, -10), 30, 28);
    cloud.addEllipse(centre + QPointF(30, 4), 24, 20);
    // The bar spans -52 to 52 across and 0 to 26 down from the centre, giving the cloud a flat
    // base; main ends the cloud's link at 22 below the centre, inside this shape.
    cloud.addRoundedRect(QRectF(centre + QPointF(-52, 0), QSizeF(104, 26)), 13, 13);
    cloud = cloud.simplified();
    p.setPen(QPen(QColor(255, 255, 255, 220), 2.4));
    p.setBrush(QColor(255, 255, 255, 45));
    p.drawPath(cloud);
}

void drawLink(QPainter &p, const QPointF &from, const QPointF &to)
{
    QPen pen(QColor(255, 255, 255, 150), 2.2, Qt::DashLine, Qt::RoundCap);
    // Dash lengths count in pen widths, so 3 on and 3 off at width 2.2 gives dashes and gaps of
    // 6.6 pixels.
    pen.setDashPattern({3, 3});
    p.setPen(pen);
    p.drawLine(from, to);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // The exit code is 2 for a wrong argument count, 1 when the file cannot be written and 0
    // otherwise.
    if (argc != 2) {
        QTextStream(stderr) << "usage: draw_hub_picture <output.png>" << Qt::endl;
        return 2;
    }

    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, kWidth, kHeight);
    sky.setColorAt(0, QColor(0x14, 0x3a, 0x6e));
    sky.setColorAt(0.55, QColor(0x1f, 0x5f, 0xae));
    sky.setColorAt(1, QColor(0x1c, 0x8a, 0x9a));
    p.fillRect(image.rect(), sky);

    // A soft glow behind the hub.
    const QPointF hub(kWidth * 0.5, kHeight * 0.47);
    QRadialGradient glow(hub, 150);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(image.rect(), glow);

    // Faint grid lines: the farm floor.
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    // A step of 32 gives 19 vertical lines (x = 0 to 576) and 10 horizontal ones (y = 0 to 288).
    for (int x = 0; x < kWidth; x += 32)
        p.drawLine(x, 0, x, kHeight);
    for (int y = 0; y < kHeight; y += 32)
        p.drawLine(0, y, kWidth, y);

    const QPointF cloud(kWidth * 0.5, 52);
    // The positions mirror about x = 304: 96 and 512, 84 and 524, 196 and 412.
    const QList<QPointF> miners = {{96, 96}, {84, 196}, {512, 96}, {524, 196}, {196, 250}, {412, 250}};
    // The links are drawn first so that the miners, cloud and hub drawn afterwards cover their
    // dashed ends.
    drawLink(p, hub, cloud + QPointF(0, 22));
    for (const QPointF &miner : miners)
        drawLink(p, hub, miner);

    // Each colour belongs to the miner at the same index, so this list needs at least as many
    // entries as miners; only the third miner, at (512, 96), gets the amber light.
    const QList<QColor> lights = {QColor(0x7c, 0xf0, 0x9a), QColor(0x7c, 0xf0, 0x9a),
                                  QColor(0xff, 0xd5, 0x4f), QColor(0x7c, 0xf0, 0x9a),
                                  QColor(0x7c, 0xf0, 0x9a), QColor(0x7c, 0xf0, 0x9a)};
    for (int i = 0; i < miners.size(); ++i)
        drawMiner(p, miners[i], 0.9, lights[i]);
    drawCloud(p, cloud);

    // The hub itself: a ring of nodes around a bright core.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawEllipse(hub, 40, 40);
    p.setBrush(QColor(0x1f, 0x5f, 0xae));
    p.drawEllipse(hub, 12, 12);
    p.setPen(QPen(QColor(0x1f, 0x5f, 0xae), 3, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 6; ++i) {
        // The six spokes start at 30 degrees and step by 60; each runs from 15 to 24 pixels out,
        // and its node ring at 29 with radius 4.5 stays inside the white disc of radius 40.
        const qreal a = std::numbers::pi / 6 + i * std::numbers::pi / 3;
        const QPointF dir(std::cos(a), std::sin(a));
        p.drawLine(hub + dir * 15, hub + dir * 24);
        // Without a brush the nodes are outlined rings rather than filled dots.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(hub + dir * 29, 4.5, 4.5);
    }

    // Painting must end before the image is saved.
    p.end();
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        QTextStream(stderr) << "cannot write " << argv[1] << Qt::endl;
        return 1;
    }
    return 0;
}
