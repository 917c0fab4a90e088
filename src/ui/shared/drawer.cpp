/*
 * Builds a slide-in navigation drawer: an overlay covering its parent, holding a panel that enters
 * from the leading edge over a darkening backdrop. One value, m_shown, runs from 0 (out of view)
 * to 1 (fully in) and sets both the panel's position in place and the alpha of the backdrop and
 * shadow in paintEvent. open and close flip m_open and animate m_shown towards 1 or 0, and the
 * overlay hides once a closing run ends. An event filter on the parent keeps the overlay covering
 * it on resize, and a click outside the panel or Escape closes it. DrawerEntry paints each row
 * itself, with a pill highlight, a tinted icon and an elided label, mirrored in right-to-left.
 */
#include "shared/drawer.h"

#include "shared/theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Shared by every drawer: the time in milliseconds for a full 0-to-1 run. A value of 0 makes open
// and close jump without animating.
int g_animationDuration = 180;
constexpr int kEntryHeight = 44;
constexpr int kIconSize = 22;

} // namespace

DrawerEntry::DrawerEntry(Icons::Name icon, QWidget *parent) : HoverButton(parent), m_icon(icon)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DrawerEntry::sizeHint() const
{
    // The width leaves room for the 8-pixel margins on each side of the entries layout. The height
    // is 44, or the font height plus 16 when that is larger.
    return {Drawer::kPanelWidth - 16, qMax(kEntryHeight, fontMetrics().height() + 16)};
}

void DrawerEntry::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QColor accent = Theme::accent(pal);
    const QRectF area = QRectF(rect()).adjusted(4, 2, -4, -2);
    if (isChecked() || isHovered() || isDown() || hasFocus()) {
        QColor fill = accent;
        // Checked gives alpha 0.20, pressed 0.18, and hovered or focused alone 0.09. Focus also
        // draws a 1.2-pixel accent outline.
        fill.setAlphaF(isChecked() ? 0.20f : (isDown() ? 0.18f : 0.09f));
        painter.setPen(hasFocus() ? QPen(accent, 1.2) : Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The icon sits 20 pixels from the leading edge. With a width of 240 in right-to-left, iconX
    // is 240 - 20 - 22 = 198.
    const int iconX = rtl ? width() - 20 - kIconSize : 20;
    const QRect iconRect(iconX, (height() - kIconSize) / 2, kIconSize, kIconSize);
    const QColor color = isChecked() ? accent : pal.color(QPalette::WindowText);
    Icons::icon(m_icon, color).paint(&painter, iconRect);

    QFont labelFont = font();
    labelFont.setBold(isChecked());
    painter.setFont(labelFont);
    painter.setPen(color);
    // textStart is 20 + 22 + 16 = 58, and the text rectangle keeps the same width, width - 70, on
    // either side.
    const int textStart = 20 + kIconSize + 16;
    const QRect textRect = rtl ? QRect(12, 0, width() - textStart - 12, height())
                               : QRect(textStart, 0, width() - textStart - 12, height());
    const QString label = QFontMetrics(labelFont).elidedText(text(), Qt::ElideRight, textRect.width());
    // Absolute alignment: the rectangle is already mirrored.
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                     label);
}

Drawer::Drawer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("drawer"));
    // Strong focus lets the overlay take the keyboard when it opens, so it receives Escape.
    setFocusPolicy(Qt::StrongFocus);
    hide();

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("drawerPanel"));
    m_panel->setAutoFillBackground(true);
    // The Base fill makes the panel opaque over the dimmed backdrop.
    m_panel->setBackgroundRole(QPalette::Base);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(2);
    m_header = new QLabel(m_panel);
    m_header->setObjectName(QStringLiteral("drawerHeader"));
    m_header->setAlignment(Qt::AlignCenter);
    m_header->hide();
    layout->addWidget(m_header);
    layout->addSpacing(8);
    m_entries = new QVBoxLayout;
    m_entries->setContentsMargins(8, 0, 8, 0);
    m_entries->setSpacing(2);
    layout->addLayout(m_entries, 1);

    m_animation = new QVariantAnimation(this);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { place(value.toReal()); });
    // The m_open check keeps a drawer that has been opened again visible.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        if (!m_open)
            hide();
    });

    // The parent is dereferenced here, so it must not be null.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
}

void Drawer::setAnimationDuration(int milliseconds)
{
    g_animationDuration = qMax(0, milliseconds);
}

void Drawer::setHeaderPicture(const QPixmap &picture)
{
    // The picture fills the panel's width; its height follows its own proportions.
    const qreal ratio = picture.isNull() ? 0.5 : qreal(picture.height()) / picture.width();
    const int height = int(kPanelWidth * ratio);
    // Scaled in device pixels, so the header stays sharp on high-density screens.
    QPixmap scaled = picture.scaled(QSize(kPanelWidth, height) * devicePixelRatioF(), Qt::KeepAspectRatio,
                                    Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(devicePixelRatioF());
    m_header->setPixmap(scaled);
    m_header->setFixedHeight(height);
    m_header->show();
}

DrawerEntry *Drawer::addEntry(Icons::Name icon, const QString &objectName)
{
    auto *entry = new DrawerEntry(icon, m_panel);
    entry->setObjectName(objectName);
    m_entries->addWidget(entry);
    return entry;
}

void Drawer::addStretch()
{
    m_entries->addStretch(1);
}

void Drawer::addWidget(QWidget *widget)
{
    widget->setParent(m_panel);
    m_entries->addWidget(widget);
}

void Drawer::open()
{
    if (m_open)
        return;
    m_open = true;
    // Remembered so that close can hand the keyboard back.
    m_returnFocus = QApplication::focusWidget();
    setGeometry(parentWidget()->rect());
    raise();
    show();
    setFocus(Qt::PopupFocusReason);
    // The drawer is shown first, so isVisible is true and animateTo animates instead of jumping.
    animateTo(1);
    Q_EMIT opened();
}

void Drawer::close()
{
    if (!m_open)
        return;
    m_open = false;
    // The keyboard goes back to where it was when the drawer opened (the menu button, usually).
    if (m_returnFocus && (hasFocus() || isAncestorOf(QApplication::focusWidget())))
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    m_returnFocus = nullptr;
    animateTo(0);
    Q_EMIT closed();
}

void Drawer::animateTo(qreal target)
{
    m_animation->stop();
    // With no duration, or when hidden, the drawer jumps to the target and a closed drawer hides
    // at once.
    if (g_animationDuration == 0 || !isVisible()) {
        place(target);
        if (!m_open)
            hide();
        return;
    }
    // The duration scales with the distance left: going from 0.5 to 0 at 180 ms takes 90 + 1 = 91
    // ms. The +1 keeps a zero distance from giving a zero duration.
    m_animation->setDuration(int(g_animationDuration * qAbs(target - m_shown)) + 1);
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(target);
    m_animation->start();
}

void Drawer::place(qreal shown)
{
    m_shown = shown;
    const int width = qMin(kPanelWidth, this->width());
    // The pixels still out of view: at a panel width of 300 and shown 0.5, hidden is 150. With an
    // overlay 800 wide, x is -150 left-to-right, or 800 - 300 + 150 = 650 right-to-left.
    const int hidden = int((1.0 - shown) * width);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int x = rtl ? this->width() - width + hidden : -hidden;
    m_panel->setGeometry(x, 0, width, height());
    // Repaints so the backdrop follows the new alpha.
    update();
}

bool Drawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // Keeps the panel at its current progress on the leading edge of the new size.
        place(m_shown);
    }
    return QWidget::eventFilter(watched, event);
}

void Drawer::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutDirectionChange)
        place(m_shown);
    QWidget::changeEvent(event);
}

void Drawer::paintEvent(QPaintEvent *)
{
    // The backdrop darkens as the panel comes in, with a soft shadow along the panel's free edge.
    QPainter painter(this);
    // The backdrop reaches alpha 110 when fully shown and fades to nothing as m_shown drops.
    painter.fillRect(rect(), QColor(0, 0, 0, int(110 * m_shown)));
    const QRect panel = m_panel->geometry();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The free edge is the trailing one: the left side in right-to-left, otherwise just past the
    // right side.
    const int edge = rtl ? panel.left() : panel.right() + 1;
    const int depth = 10;
    QLinearGradient shadow(edge, 0, rtl ? edge - depth : edge + depth, 0);
    shadow.setColorAt(0, QColor(0, 0, 0, int(70 * m_shown)));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(rtl ? QRect(edge - depth, 0, depth, height()) : QRect(edge, 0, depth, height()), shadow);
}

void Drawer::mousePressEvent(QMouseEvent *event)
{
    // A press on the backdrop closes the drawer, while presses on the panel go to its entries.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
    QWidget::mousePressEvent(event);
}

void Drawer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
