/*
 * Draws a QCheckBox as an on/off switch. The size hints reserve a 40×22 track plus a 4 px margin
 * and, when there is a title, a 12 px gap and the title's width. trackRect places the track and
 * mirrors it in right-to-left layouts. paintEvent draws the track, knob, keyboard focus ring and
 * elided title, taking colours from Theme helpers applied to the widget's current palette.
 */
#include "shared/switch.h"

#include "shared/theme.h"

#include <QPainter>
#include <QStyle>

namespace {

constexpr int kTrackWidth = 40;
constexpr int kTrackHeight = 22;
constexpr int kGap = 12;

} // namespace

Switch::Switch(QWidget *parent) : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize Switch::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = text().isEmpty() ? 0 : kGap + metrics.horizontalAdvance(text());
    // Height is never below the theme's control height. With no title the width is 44 px: track
    // plus margin only.
    return {kTrackWidth + 4 + textWidth, std::max(Theme::kControlHeight, metrics.height() + 8)};
}

QSize Switch::minimumSizeHint() const
{
    return {kTrackWidth + 4, Theme::kControlHeight};
}

QRect Switch::trackRect() const
{
    // The track starts 2 px in and is centred vertically. visualRect mirrors it: in a
    // right-to-left widget 200 px wide it starts at x 158.
    const QRect logical(2, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight);
    return QStyle::visualRect(layoutDirection(), rect(), logical);
}

bool Switch::hitButton(const QPoint &position) const
{
    // The title is part of the switch, as a check box's text is.
    return rect().contains(position);
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const bool enabled = isEnabled();
    const bool on = isChecked();
    // The 0.75 inset, half the 1.5 px outline, keeps that stroke inside the track. A radius of
    // half the height gives fully round ends.
    const QRectF track = QRectF(trackRect()).adjusted(0.75, 0.75, -0.75, -0.75);
    const qreal radius = track.height() / 2;

    QColor edge = Theme::controlBorder(pal);
    if (!enabled)
        edge.setAlphaF(0.45f);
    if (on) {
        QColor fill = enabled ? Theme::accent(pal) : edge;
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
    } else {
        painter.setPen(QPen(edge, 1.5));
        painter.setBrush(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Base));
    }
    painter.drawRoundedRect(track, radius, radius);

    // The knob sits at the trailing end when on: the right, or the left in a right-to-left layout.
    const qreal knob = track.height() - 6;
    // The knob goes right when exactly one of on and right-to-left holds. It is 6 px shorter than
    // the track, 20.5 → 14.5, leaving 3 px on each side.
    const bool atRight = on != isRightToLeft();
    const qreal x = atRight ? track.right() - 3 - knob : track.left() + 3;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? pal.color(QPalette::HighlightedText) : edge);
    painter.drawEllipse(QRectF(x, track.top() + 3, knob, knob));

    if (hasFocus()) {
        painter.setPen(QPen(Theme::focusRing(pal), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The ring sits 2.5 px outside the track. With the track at x 2, plus the 0.75 inset, its
        // left edge lands at 0.25, still inside the widget.
        painter.drawRoundedRect(track.adjusted(-2.5, -2.5, 2.5, 2.5), radius + 2.5, radius + 2.5);
    }

    if (!text().isEmpty()) {
        // The title area starts 56 px in (40 + 4 + 12) and is mirrored in right-to-left layouts.
        // AlignAbsolute keeps the chosen Right or Left from being flipped a second time, and the
        // title is elided to the area's width.
        const QRect logical(kTrackWidth + 4 + kGap, 0, width() - kTrackWidth - 4 - kGap, height());
        const QRect textRect = QStyle::visualRect(layoutDirection(), rect(), logical);
        painter.setPen(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width());
        painter.drawText(
            textRect,
            Qt::AlignVCenter | Qt::AlignAbsolute | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft), shown);
    }
}
