#include "miner/status_ring.h"

#include "common/clock.h"
#include "shared/theme.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

SpinnerTicker::SpinnerTicker(QObject *parent) : QObject(parent) {}

SpinnerTicker::~SpinnerTicker() = default;

void SpinnerTicker::setWanted(QObject *client, bool wanted)
{
    if (wanted)
        m_clients.insert(client);
    else
        m_clients.remove(client);

    if (m_clients.isEmpty()) {
        m_timer.reset();
    } else if (!m_timer) {
        const QPointer<SpinnerTicker> self(this);
        m_timer = Clock::instance().periodic(kInterval, [self] {
            if (self)
                self->onTick();
        });
    }
}

void SpinnerTicker::onTick()
{
    m_phase = (m_phase + kStepDegrees) % 360;
    Q_EMIT tick();
}

namespace StatusRing {

namespace {

// QPainter angles: sixteenths of a degree, counter-clockwise from three o'clock.
constexpr int kTwelveOClock = 90 * 16;

qreal strokeWidth(const QRectF &rect)
{
    return std::max<qreal>(2.0, std::min(rect.width(), rect.height()) / 11.0);
}

QRectF ringBounds(const QRectF &rect)
{
    const qreal side = std::min(rect.width(), rect.height());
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
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, strokeWidth(rect), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Turns clockwise: the start angle decreases as the phase grows.
    painter.drawArc(ringBounds(rect), kTwelveOClock - phase * 16, 100 * 16);
    painter.restore();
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
        painter.drawArc(bounds, kTwelveOClock, -int(std::lround(filled * 360.0 * 16.0)));
    }

    QFont font = painter.font();
    font.setPixelSize(std::max(7, int(bounds.height() * 0.3)));
    font.setBold(true);
    painter.setFont(font);
    // An outcome colours the percentage too, so that a failure at 0 % still reads red at a glance.
    painter.setPen(status.hasError || status.hasSuccess ? ring : palette.color(QPalette::Text));
    painter.drawText(bounds, Qt::AlignCenter, percentText(status.progress));
    painter.restore();
}

} // namespace StatusRing

BusySpinner::BusySpinner(SpinnerTicker *ticker, int diameter, QWidget *parent)
    : QWidget(parent), m_ticker(ticker), m_diameter(diameter)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (m_ticker)
        connect(m_ticker, &SpinnerTicker::tick, this, qOverload<>(&QWidget::update));
}

BusySpinner::~BusySpinner()
{
    if (m_ticker)
        m_ticker->setWanted(this, false);
}

QSize BusySpinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void BusySpinner::showEvent(QShowEvent *event)
{
    if (m_ticker)
        m_ticker->setWanted(this, true);
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    if (m_ticker)
        m_ticker->setWanted(this, false);
    QWidget::hideEvent(event);
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    StatusRing::paintSpinner(painter, QRectF(rect()), palette().color(QPalette::Highlight),
                             m_ticker ? m_ticker->phase() : 0);
}
