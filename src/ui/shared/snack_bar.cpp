/*
 * Shows a short message as a rounded bar in inverted colours that slides up near the bottom of a
 * host widget and deletes itself after a set time. showMessage removes any bar already on the
 * host, then creates the new one. It arms a Clock single-shot that deletes the bar, starts the
 * rise animation and raises an accessibility alert. While the bar exists, it filters the host's
 * resize events to stay centred at the bottom, and it removes that filter when destroyed.
 */
#include "shared/snack_bar.h"

#include "common/clock.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace {

constexpr int kMargin = 16;
constexpr int kMinWidth = 280;
constexpr int kMaxWidth = 640;
constexpr int kRadius = 6;

} // namespace

SnackBar *SnackBar::showMessage(QWidget *host, const QString &text, std::chrono::milliseconds duration)
{
    if (!host)
        return nullptr;
    // One message at a time per page: the newest replaces whatever is still showing.
    const auto previous = host->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly);
    // Only bars that are direct children of this host are replaced. Each is hidden at once and
    // deleted later.
    for (SnackBar *bar : previous) {
        bar->hide();
        bar->deleteLater();
    }

    auto *bar = new SnackBar(host, text);
    // The timer can fire after the bar has already gone, replaced by a newer message or deleted
    // with its host. The guard turns that case into a no-op.
    const QPointer<SnackBar> guard(bar);
    bar->m_hideTimer = Clock::instance().singleShot(duration, [guard] {
        if (guard)
            guard->deleteLater();
    });
    bar->rise();

    // The alert is raised after rise(), so it refers to a bar that is already visible.
    QAccessibleEvent alert(bar, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    return bar;
}

SnackBar::SnackBar(QWidget *host, const QString &text) : QWidget(host), m_host(host)
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground, false);
    setAccessibleName(text);

    m_label = new QLabel(text, this);
    m_label->setWordWrap(true);
    QFont font = m_label->font();
    // Raises the label's font to at least 10 points and never shrinks it.
    font.setPointSizeF(std::max(font.pointSizeF(), 10.0));
    m_label->setFont(font);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kMargin, 12, kMargin, 12);
    layout->addWidget(m_label);

    applyColours();
    host->installEventFilter(this);
}

SnackBar::~SnackBar()
{
    // The filter is removed only while the host still exists.
    if (m_host)
        m_host->removeEventFilter(this);
}

QString SnackBar::text() const
{
    return m_label->text();
}

QRect SnackBar::restingGeometry() const
{
    if (!m_host)
        return geometry();
    // The width is min(host width - 32, 640, max(280, text width + 40)). For a 400-pixel host and
    // 500 pixels of text, that is min(368, 640, 540) = 368. For 100 pixels of text it is 280. The
    // height comes from the word-wrapping layout at that width.
    const int available = std::max(0, m_host->width() - 2 * kMargin);
    const int wanted = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 2 * kMargin + 8;
    const int width = std::min({available, kMaxWidth, std::max(kMinWidth, wanted)});
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    // Centred horizontally, with the bottom 16 pixels above the host's bottom edge.
    return QRect((m_host->width() - width) / 2, m_host->height() - kMargin - height, width, height);
}

void SnackBar::rise()
{
    const QRect target = restingGeometry();
    setGeometry(target);
    raise();
    show();
    m_animation = new QPropertyAnimation(this, "pos", this);
    m_animation->setDuration(180);
    // The bar starts half its height plus 16 pixels below its resting place and eases out to it
    // over 180 ms.
    m_animation->setStartValue(QPoint(target.x(), target.y() + target.height() / 2 + kMargin));
    m_animation->setEndValue(target.topLeft());
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    m_animation->start();
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        // Stops the slide, since it would otherwise finish at the pre-resize position, and jumps
        // straight to the new resting place.
        if (m_animation)
            m_animation->stop();
        setGeometry(restingGeometry());
    }
    // Never consumes the event, so the host still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void SnackBar::applyColours()
{
    // The bar stands out from the page in either theme: the page's text colour becomes its surface.
    QPalette colours = m_label->palette();
    // The text takes the page's Window colour, while paintEvent fills the bar with WindowText,
    // which swaps the two. A PaletteChange reapplies this.
    colours.setColor(QPalette::WindowText, palette().color(QPalette::Window));
    m_label->setPalette(colours);
}

void SnackBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyColours();
    QWidget::changeEvent(event);
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor surface = palette().color(QPalette::WindowText);
    // Slightly translucent at 235 of 255. The half-pixel inset keeps the antialiased edge inside
    // the widget.
    surface.setAlpha(235);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(path, surface);
}
