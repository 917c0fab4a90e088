/*
 * Builds the bottom bar of checkable destination buttons in an exclusive QButtonGroup whose ids
 * are the destination indices. Each button paints a rounded pill behind its icon and a label below
 * it, reflecting its checked, hover, pressed and focus state. A click emits destinationChosen with
 * that index, even for the button that is already checked. setCurrentIndex only checks a button
 * and emits no destinationChosen. currentIndex reads the group's checked id, which is -1 until a
 * button is checked. setLabels supplies the text later, together with the accessible names and
 * tooltips.
 */
#include "shared/navigation_bar.h"

#include "shared/theme.h"

#include <QButtonGroup>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

namespace {

constexpr int kIconSize = 22;
constexpr int kMarkWidth = 56;
constexpr int kMarkHeight = 30;

} // namespace

NavigationDestination::NavigationDestination(Icons::Name icon, QWidget *parent)
    : HoverButton(parent), m_icon(icon)
{
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize NavigationDestination::sizeHint() const
{
    // The width is at least the 56-pixel pill plus 24, or the label width plus 24. The height
    // stacks 8 + 30 + 4 + the text height + 8; a 16-pixel font gives 66.
    const QFontMetrics metrics(font());
    return {qMax(kMarkWidth + 24, metrics.horizontalAdvance(text()) + 24),
            8 + kMarkHeight + 4 + metrics.height() + 8};
}

QSize NavigationDestination::minimumSizeHint() const
{
    // The bar may shrink a button to 64 pixels, which is only the pill with a small margin.
    // paintEvent then elides the label rather than squeezing the pill.
    return {kMarkWidth + 8, sizeHint().height()};
}

void NavigationDestination::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QColor accent = Theme::accent(pal);
    const QColor textColor = pal.color(QPalette::WindowText);

    const QRectF mark((width() - kMarkWidth) / 2.0, 8, kMarkWidth, kMarkHeight);
    if (isChecked() || isHovered() || isDown()) {
        QColor fill = accent;
        // A checked button gets a stronger tint (0.22) than a hovered or pressed one (0.10).
        fill.setAlphaF(isChecked() ? 0.22f : 0.10f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(mark, kMarkHeight / 2.0, kMarkHeight / 2.0);
    }
    const QColor iconColor = isChecked() ? accent : textColor;
    const QRect iconRect(int(mark.center().x() - kIconSize / 2.0), int(mark.center().y() - kIconSize / 2.0),
                         kIconSize, kIconSize);
    Icons::icon(m_icon, iconColor).paint(&painter, iconRect);

    QFont labelFont = font();
    labelFont.setBold(isChecked());
    painter.setFont(labelFont);
    painter.setPen(isChecked() ? accent : textColor);
    // The label row starts 4 pixels below the pill and is inset 2 pixels on each side, and the
    // text is elided to that width.
    const QRect labelRect(2, int(mark.bottom()) + 4, width() - 4, QFontMetrics(labelFont).height());
    const QString label = QFontMetrics(labelFont).elidedText(text(), Qt::ElideRight, labelRect.width());
    painter.drawText(labelRect, Qt::AlignHCenter | Qt::AlignVCenter, label);

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(accent, 1.5, Qt::DashLine));
        // The dashed focus ring sits 3 pixels outside the pill, with its radius grown by the same
        // amount so the curves stay parallel.
        painter.drawRoundedRect(mark.adjusted(-3, -3, 3, 3), kMarkHeight / 2.0 + 3, kMarkHeight / 2.0 + 3);
    }
}

NavigationBar::NavigationBar(const QList<Destination> &destinations, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navigationBar"));
    auto *layout = new QHBoxLayout(this);
    // The 1-pixel top margin keeps the buttons below the separator line that paintEvent draws
    // along the top edge.
    layout->setContentsMargins(8, 1, 8, 0);
    layout->setSpacing(0);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    for (int i = 0; i < destinations.size(); ++i) {
        auto *button = new NavigationDestination(destinations[i].icon, this);
        button->setObjectName(destinations[i].objectName);
        // Using the index as the group id makes checkedId() equal the destination index.
        m_group->addButton(button, i);
        layout->addWidget(button);
        m_buttons.append(button);
        // The lambda captures i by value, so each button reports its own index.
        connect(button, &QAbstractButton::clicked, this, [this, i] { Q_EMIT destinationChosen(i); });
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void NavigationBar::setLabels(const QStringList &labels)
{
    // Labels beyond the button count, or missing labels, are ignored. updateGeometry() is needed
    // because sizeHint() depends on the text.
    for (int i = 0; i < m_buttons.size() && i < labels.size(); ++i) {
        m_buttons[i]->setText(labels[i]);
        m_buttons[i]->setAccessibleName(labels[i]);
        m_buttons[i]->setToolTip(labels[i]);
    }
    updateGeometry();
}

void NavigationBar::setCurrentIndex(int index)
{
    // value() returns null for an out-of-range index, which makes the call a no-op. Because the
    // group is exclusive, checking one button unchecks the previous one.
    if (auto *button = m_buttons.value(index))
        button->setChecked(true);
}

int NavigationBar::currentIndex() const
{
    return m_group->checkedId();
}

void NavigationBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette pal = palette();
    painter.fillRect(rect(), pal.color(QPalette::Base));
    // A Mid-coloured line along the top edge separates the bar from the page above.
    painter.setPen(pal.color(QPalette::Mid));
    painter.drawLine(rect().topLeft(), rect().topRight());
}
