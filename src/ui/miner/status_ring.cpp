/*
 * Paints a miner's status ring. While progress is unknown it draws a spinner; otherwise it draws a
 * faint full track, a solid arc clockwise from twelve o'clock for the progress, and the percentage
 * centred inside. The ring takes the theme's error or success colour once the status has an
 * outcome, otherwise the palette's text colour. The circle is inscribed in a centred square inset
 * by half the stroke, so the pen stays inside the given rect.
 */
#include "miner/status_ring.h"

#include "shared/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace StatusRing {

namespace {

// QPainter angles: sixteenths of a degree, counter-clockwise from three o'clock.
constexpr int kTwelveOClock = 90 * 16;

qreal strokeWidth(const QRectF &rect)
{
    // The stroke is one eleventh of the shorter side, never under 2: a 40-pixel ring gets about
    // 3.6.
    return std::max<qreal>(2.0, std::min(rect.width(), rect.height()) / 11.0);
}

QRectF ringBounds(const QRectF &rect)
{
    const qreal side = std::min(rect.width(), rect.height());
    // The extra 0.5 keeps the antialiased edge inside too: 40 pixels gives an inset of about 2.3.
    const qreal inset = strokeWidth(rect) / 2.0 + 0.5;
    QRectF square(0, 0, side, side);
    square.moveCenter(rect.center());
    return square.adjusted(inset, inset, -inset, -inset);
}

} // namespace

QString percentText(double progress)
{
    return MinerStatus::percentText(progress);
}

QString accessibleText(const MinerStatus &status)
{
    return status.text();
}

QColor colour(const MinerStatus &status, const QPalette &palette)
{
    if (status.hasError)
        return Theme::errorColor(palette);
    if (status.hasSuccess)
        return Theme::successColor(palette);
    return palette.color(QPalette::Text);
}

void paintSpinner(QPainter &painter, const QRectF &rect, const QColor &colour, int phase)
{
    Spinner::paintArc(painter, rect, colour, phase);
}

void paint(QPainter &painter, const QRectF &rect, const MinerStatus &status, const QPalette &palette,
           int phase)
{
    const QColor ring = colour(status, palette);
    if (!status.hasProgress) {
        paintSpinner(painter, rect, ring, phase);
        return;
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = ringBounds(rect);
    QColor track = ring;
    track.setAlphaF(0.25);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, strokeWidth(rect)));
    painter.drawEllipse(bounds);

    const double filled = std::clamp(status.progress, 0.0, 1.0);
    if (filled > 0.0) {
        painter.setPen(QPen(ring, strokeWidth(rect), Qt::SolidLine, Qt::FlatCap));
        // A negative span runs clockwise: progress 0.25 gives -1440, a quarter turn.
        painter.drawArc(bounds, kTwelveOClock, -int(std::lround(filled * 360.0 * 16.0)));
    }

    // As large as fits inside the ring: "100%" must read at a glance in a row of hundreds.
    const QString text = percentText(status.progress);
    const qreal inner = bounds.width() - 2.0 * strokeWidth(rect);
    QFont font = painter.font();
    font.setBold(true);
    // Starts at 34 % of the ring's height and shrinks a pixel at a time until the text fits the
    // inner width less 2, stopping at 8 even if it still does not fit.
    int pixels = std::max(8, int(bounds.height() * 0.34));
    for (; pixels > 8; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetricsF(font).horizontalAdvance(text) <= inner - 2.0)
            break;
    }
    font.setPixelSize(pixels);
    painter.setFont(font);
    // An outcome colours the percentage too, so that a failure at 0 % still reads red at a glance.
    painter.setPen(status.hasError || status.hasSuccess ? ring : palette.color(QPalette::Text));
    painter.drawText(bounds, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace StatusRing
