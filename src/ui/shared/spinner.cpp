/*
 * Drives spinners from a shared ticker. Each Spinner adds itself to its SpinnerTicker's clients
 * when shown and leaves when hidden or destroyed. The ticker holds a periodic Clock timer only
 * while that set is non-empty. Every tick advances the phase and emits tick, which repaints each
 * connected spinner. Painting goes through the static paintArc, which other widgets can call with
 * a phase of their own.
 */
#include "shared/spinner.h"

#include "common/clock.h"

#include <QPainter>

#include <algorithm>

SpinnerTicker::SpinnerTicker(QObject *parent) : QObject(parent) {}

SpinnerTicker::~SpinnerTicker() = default;

void SpinnerTicker::setWanted(QObject *client, bool wanted)
{
    if (wanted)
        m_clients.insert(client);
    else
        m_clients.remove(client);

    // Creating the timer only when none exists keeps a second client from starting another one.
    // When the last client leaves, the handle is released, so isRunning turns false.
    if (m_clients.isEmpty()) {
        m_timer.reset();
    } else if (!m_timer) {
        // The callback holds a guarded pointer, so a tick that arrives after the ticker is gone
        // does nothing.
        const QPointer<SpinnerTicker> self(this);
        m_timer = Clock::instance().periodic(kInterval, [self] {
            if (self)
                self->onTick();
        });
    }
}

void SpinnerTicker::onTick()
{
    // At 15 degrees a tick the phase wraps at 360: 345 steps to 0, which makes 24 ticks per turn.
    m_phase = (m_phase + kStepDegrees) % 360;
    Q_EMIT tick();
}

// Without a given ticker the spinner owns one as its child. m_ticker is a QPointer, so a shared
// ticker deleted first reads as null, hence the null checks in the other methods.
Spinner::Spinner(QWidget *parent, int diameter, SpinnerTicker *ticker)
    : QWidget(parent), m_ticker(ticker ? ticker : new SpinnerTicker(this)), m_diameter(diameter)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_ticker, &SpinnerTicker::tick, this, qOverload<>(&QWidget::update));
}

Spinner::~Spinner()
{
    // Leaving the client set here keeps a shared ticker from running for, or holding a pointer to,
    // a destroyed spinner.
    if (m_ticker)
        m_ticker->setWanted(this, false);
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize Spinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

bool Spinner::isSpinning() const
{
    // isWanted takes a non-const pointer, hence the const_cast.
    return m_ticker && m_ticker->isWanted(const_cast<Spinner *>(this)) && m_ticker->isRunning();
}

void Spinner::paintArc(QPainter &painter, const QRectF &rect, const QColor &colour, int phase, bool track)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is a tenth or so of the side, never under 2 px. A 16 px spinner gives 16/11 ≈ 1.45,
    // so 2 px, an inset of 1.5 and a ring 13 px across; the inset keeps the whole stroke inside
    // rect.
    const qreal side = std::min(rect.width(), rect.height());
    const qreal pen = std::max<qreal>(2.0, side / 11.0);
    const qreal inset = pen / 2.0 + 0.5;
    QRectF ring(0, 0, side, side);
    ring.moveCenter(rect.center());
    ring.adjust(inset, inset, -inset, -inset);
    painter.setBrush(Qt::NoBrush);
    if (track) {
        QColor faint = colour;
        faint.setAlphaF(0.25f);
        painter.setPen(QPen(faint, pen));
        painter.drawEllipse(ring);
    }
    painter.setPen(QPen(colour, pen, Qt::SolidLine, Qt::RoundCap));
    // QPainter angles: sixteenths of a degree, counter-clockwise from three o'clock. The arc turns
    // clockwise, which reads as progress: its start angle decreases as the phase grows.
    painter.drawArc(ring, (90 - phase) * 16, 100 * 16);
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::Highlight);
    // Without a ticker the arc stays at phase 0. The faint track is always drawn under a spinner's
    // own arc.
    paintArc(painter, QRectF(rect()), color, m_ticker ? m_ticker->phase() : 0, true);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_ticker)
        m_ticker->setWanted(this, true);
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_ticker)
        m_ticker->setWanted(this, false);
}
