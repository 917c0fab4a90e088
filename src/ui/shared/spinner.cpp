#include "shared/spinner.h"

#include <QPainter>
#include <QVariantAnimation>

Spinner::Spinner(QWidget *parent, int diameter) : QWidget(parent), m_diameter(diameter)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(360.0);
    m_animation->setDuration(1000);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        update();
    });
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
    return m_animation->state() == QAbstractAnimation::Running;
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::Highlight);
    const qreal side = qMin(width(), height());
    const qreal pen = qMax<qreal>(2.0, side / 8.0);
    const QRectF ring((width() - side) / 2 + pen / 2, (height() - side) / 2 + pen / 2, side - pen,
                      side - pen);
    QColor track = color;
    track.setAlphaF(0.25f);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    // Angles in 1/16 degree, counter-clockwise; turning clockwise reads as progress.
    painter.drawArc(ring, int(-m_angle * 16), 100 * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animation->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_animation->stop();
}
