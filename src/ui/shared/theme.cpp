/*
 * Supplies the application's look. palette builds a full light or dark QPalette, and apply
 * installs a Fusion-based AppStyle and a minimum font once, then sets the requested palette.
 * AppStyle repaints frames, check boxes, radio buttons, focus rings and push buttons from the
 * palette in each style option. The free helpers derive accent, border, status and title-bar
 * colours from whichever palette they are given, telling light from dark by comparing window and
 * text lightness. A dynamic property marks a button as primary, and both the style and the helpers
 * read it.
 */
#include "shared/theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTableView>

#include <cmath>

namespace Theme {

namespace {

// Records only the last value passed to apply; it is not read back from any palette, unlike
// isDarkPalette.
bool g_dark = false;

// One accent hue; the dark palette takes a lighter tone of it so that it reads on a dark window.
const QColor kAccentLight(0x1f, 0x5f, 0xae);
const QColor kAccentDark(0x5c, 0x9c, 0xe6);
// Outlines of fields, boxes and radio buttons: at least 3:1 against the window, the fields' base and the
// buttons of their palette.
const QColor kBorderLight(0x7c, 0x82, 0x8b);
const QColor kBorderDark(0x8a, 0x90, 0x99);
constexpr qreal kRadius = 5;
constexpr int kIndicatorSize = 18;
constexpr int kItemIndicatorSize = 20;
constexpr int kHeaderPadding = 8;

// Inactive gets the Active colour, so a window that loses focus keeps the same colours.
void setColor(QPalette &palette, QPalette::ColorRole role, const QColor &active, const QColor &disabled)
{
    palette.setColor(QPalette::Active, role, active);
    palette.setColor(QPalette::Inactive, role, active);
    palette.setColor(QPalette::Disabled, role, disabled);
}

// The colour is taken by value, so the caller's copy is untouched. The alpha is replaced, not
// multiplied.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Fusion with our own drawing of what must read on both palettes: field frames, check boxes (with a mark
// of their own for the mixed state), radio buttons, focus rings and push buttons, a filled one for the
// page's primary action. Every colour comes from the palette of the control being drawn, so a page that
// keeps a palette of its own (the event log viewer stays light) draws in it.
class AppStyle : public QProxyStyle
{
public:
    // QProxyStyle takes ownership of the base style passed here.
    explicit AppStyle(QStyle *fusion) : QProxyStyle(fusion) {}

    // Check boxes inside any item view get 20 px and elsewhere 18 px. Radio buttons are always 18
    // px.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            // A table's row boxes are hit far more often than a form's: a little larger.
            if (qobject_cast<const QAbstractItemView *>(widget))
                return kItemIndicatorSize;
            return kIndicatorSize;
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight:
            return kIndicatorSize;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    // Starts from Fusion's size and only grows it. A header section gains 16 px of width and 12 of
    // height. Line edits, combo boxes and push buttons are raised to at least kControlHeight, and
    // push buttons also gain 8 px of width.
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                           const QWidget *widget) const override
    {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        switch (type) {
        case CT_HeaderSection:
            // Headers breathe: room around the title, as in the rows below.
            size += QSize(2 * kHeaderPadding, 12);
            break;
        case CT_LineEdit:
        case CT_ComboBox:
        case CT_PushButton:
            size.setHeight(std::max(size.height(), kControlHeight));
            if (type == CT_PushButton)
                size.setWidth(size.width() + 8);
            break;
        default:
            break;
        }
        return size;
    }

    // Insets a table cell's text by 8 px on each side, the same kHeaderPadding that drawControl
    // takes off a header label.
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override
    {
        QRect rect = QProxyStyle::subElementRect(element, option, widget);
        // A table's text stands as far in from its cell's edge as the header's title from the section's,
        // so that a column reads as one.
        if (element == SE_ItemViewItemText && qobject_cast<const QTableView *>(widget))
            rect.adjust(kHeaderPadding, 0, -kHeaderPadding, 0);
        return rect;
    }

    // Each case returns after drawing, so Fusion never paints the same primitive a second time
    // underneath.
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        switch (element) {
        case PE_FrameLineEdit:
            drawFieldFrame(option, painter);
            return;
        case PE_IndicatorCheckBox:
            drawCheckBox(option, painter);
            return;
        case PE_IndicatorRadioButton:
            drawRadioButton(option, painter);
            return;
        case PE_FrameFocusRect:
            drawFocusRect(option, painter);
            return;
        case PE_PanelButtonCommand:
            // A combo box's panel is drawn as a field, and any other command panel as a button.
            if (qobject_cast<const QComboBox *>(widget))
                drawListPanel(option, painter);
            else
                drawButtonPanel(option, painter, widget);
            return;
        // Other frames fall through to Fusion unchanged.
        case PE_Frame:
            // A text area (the ping tool's output) is outlined like a field.
            if (widget && (widget->inherits("QPlainTextEdit") || widget->inherits("QTextEdit"))) {
                drawFieldFrame(option, painter);
                return;
            }
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    // Both special cases draw a modified copy of the option, so the caller's option stays as it
    // was.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_HeaderLabel) {
            if (const auto *header = qstyleoption_cast<const QStyleOptionHeader *>(option)) {
                QStyleOptionHeader inset = *header;
                inset.rect.adjust(kHeaderPadding, 0, -kHeaderPadding, 0);
                QProxyStyle::drawControl(element, &inset, painter, widget);
                return;
            }
        }
        // The label of a primary button takes HighlightedText, the same text colour the palette
        // pairs with its Highlight fill. A disabled button uses the Disabled group's colour.
        if (element == CE_PushButtonLabel && isPrimary(widget)) {
            if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
                QStyleOptionButton onAccent = *button;
                const QPalette::ColorGroup group =
                    option->state & State_Enabled ? QPalette::Active : QPalette::Disabled;
                onAccent.palette.setColor(QPalette::ButtonText,
                                          option->palette.color(group, QPalette::HighlightedText));
                QProxyStyle::drawControl(element, &onAccent, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

private:
    static bool enabled(const QStyleOption *option) { return option->state & State_Enabled; }

    // A disabled control's border gets alpha 0.45.
    static QColor border(const QStyleOption *option)
    {
        const QColor color = controlBorder(option->palette);
        return enabled(option) ? color : withAlpha(color, 0.45);
    }

    // A focused, enabled field gets a 2 px accent outline, otherwise 1 px of border colour.
    // Insetting by half the pen width keeps the stroke inside option->rect; the radius is one less
    // than kRadius, so 4.
    static void drawFieldFrame(const QStyleOption *option, QPainter *painter)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::NoBrush);
        const bool focused = (option->state & State_HasFocus) && enabled(option);
        const qreal width = focused ? 2.0 : 1.0;
        const qreal inset = width / 2;
        painter->setPen(QPen(focused ? focusRing(option->palette) : border(option), width));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), kRadius - 1,
                                 kRadius - 1);
        painter->restore();
    }

    // Checked and mixed share the filled box, and the mixed test comes first, so a mixed state
    // shows the bar. When disabled, the fill is the border colour with alpha set to 0.6, which
    // replaces border's 0.45.
    static void drawCheckBox(const QStyleOption *option, QPainter *painter)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        const QPalette &pal = option->palette;
        const QPalette::ColorGroup group = enabled(option) ? QPalette::Active : QPalette::Disabled;
        const bool on = option->state & State_On;
        const bool mixed = option->state & State_NoChange;
        if (on || mixed) {
            // Filled with the accent, the mark in the accent's own text colour.
            const QColor fill = enabled(option) ? accent(pal) : withAlpha(border(option), 0.6);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(box, 3, 3);
            // The mark's pen scales with the box but never drops under 2 px: an 18 px indicator
            // gives a 16 px box, 16/8 = 2, and a table's 20 px gives 2.25.
            QPen mark(pal.color(group, QPalette::HighlightedText), std::max(2.0, box.width() / 8));
            mark.setCapStyle(Qt::RoundCap);
            mark.setJoinStyle(Qt::RoundJoin);
            painter->setPen(mark);
            painter->setBrush(Qt::NoBrush);
            if (mixed) {
                // The mixed state has a mark of its own, a bar, not a faded box.
                const qreal y = box.center().y();
                painter->drawLine(QPointF(box.left() + box.width() * 0.25, y),
                                  QPointF(box.right() - box.width() * 0.25, y));
            } else {
                // The tick's points are fractions of the box, so it scales with both indicator
                // sizes.
                QPainterPath tick;
                tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
                tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
                tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
                painter->drawPath(tick);
            }
        } else {
            // An unchecked box is outlined at 1.5 px over the Base colour, pulled in a further
            // 0.25 px.
            painter->setPen(QPen(border(option), 1.5));
            painter->setBrush(pal.color(group, QPalette::Base));
            painter->drawRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), 3, 3);
        }
        painter->restore();
    }

    static void drawRadioButton(const QStyleOption *option, QPainter *painter)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // For an 18 px indicator the circle is 15.5 px across. When checked, the dot inset of 0.27
        // × 15.5 ≈ 4.2 px per side leaves a dot about 7.1 px wide, in the ring's colour.
        const QRectF circle = QRectF(option->rect).adjusted(1.25, 1.25, -1.25, -1.25);
        const QPalette &pal = option->palette;
        const QPalette::ColorGroup group = enabled(option) ? QPalette::Active : QPalette::Disabled;
        const bool on = option->state & State_On;
        // Only an enabled, selected button gets the accent ring; a disabled one keeps the faded
        // border even when selected.
        const QColor ring = on && enabled(option) ? accent(pal) : border(option);
        painter->setPen(QPen(ring, 1.5));
        painter->setBrush(pal.color(group, QPalette::Base));
        painter->drawEllipse(circle);
        if (on) {
            const qreal inset = circle.width() * 0.27;
            painter->setPen(Qt::NoPen);
            painter->setBrush(ring);
            painter->drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
        }
        painter->restore();
    }

    static void drawFocusRect(const QStyleOption *option, QPainter *painter)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The 0.75 inset is half of the 1.5 px pen, keeping the ring inside option->rect.
        painter->setPen(QPen(focusRing(option->palette), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
        painter->restore();
    }

    // A drop-down list reads as a field: the field's base and outline, the accent ring while focused.
    static void drawListPanel(const QStyleOption *option, QPainter *painter)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = option->palette;
        QColor fill = pal.color(enabled(option) ? QPalette::Active : QPalette::Disabled, QPalette::Base);
        // On hover, dark palettes lighten the field's base by 15% and light ones darken it by 3%.
        if ((option->state & State_MouseOver) && enabled(option))
            fill = isDarkPalette(pal) ? fill.lighter(115) : fill.darker(103);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(option->rect), kRadius - 1, kRadius - 1);
        painter->restore();
        // The frame is drawn after the fill and after restore, because drawFieldFrame saves and
        // restores painter state on its own.
        drawFieldFrame(option, painter);
    }

    static void drawButtonPanel(const QStyleOption *option, QPainter *painter, const QWidget *widget)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = option->palette;
        const bool primary = isPrimary(widget);
        // A checked toggle button counts as pressed. Pressed takes precedence over hover, so the
        // two shades never stack.
        const bool down = option->state & (State_Sunken | State_On);
        const bool hovered = (option->state & State_MouseOver) && enabled(option);
        const bool dark = isDarkPalette(pal);
        QColor fill;
        if (primary) {
            // A disabled primary button takes the Disabled group's Highlight, which the palette
            // sets to a muted tone.
            fill = enabled(option) ? accent(pal) : pal.color(QPalette::Disabled, QPalette::Highlight);
        } else {
            fill = pal.color(enabled(option) ? QPalette::Active : QPalette::Disabled, QPalette::Button);
        }
        if (down)
            fill = dark ? fill.lighter(125) : fill.darker(112);
        else if (hovered)
            fill = dark ? fill.lighter(112) : fill.darker(105);
        const QRectF area = QRectF(option->rect).adjusted(1, 1, -1, -1);
        painter->setBrush(fill);
        // A quiet button is outlined like a field; the primary one is the accent alone.
        painter->setPen(primary ? QPen(Qt::NoPen) : QPen(border(option), 1.0));
        painter->drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        // The ring appears only when focus came from the keyboard, so a mouse click does not leave
        // one. On a primary button it is drawn 3 px inside the edge in the text colour, so it
        // shows against the accent fill.
        const bool keyboardFocus = (option->state & State_HasFocus) &&
                                   (option->state & State_KeyboardFocusChange) && enabled(option);
        if (keyboardFocus) {
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(primary ? pal.color(QPalette::HighlightedText) : focusRing(pal), 2.0));
            const qreal inset = primary ? 3.0 : 1.0;
            painter->drawRoundedRect(area.adjusted(inset, inset, -inset, -inset), kRadius - 1, kRadius - 1);
        }
        painter->restore();
    }
};

} // namespace

// Every role is set through setColor, so Inactive always matches Active and only Disabled differs.
QPalette palette(bool dark)
{
    QPalette p;
    if (!dark) {
        setColor(p, QPalette::Window, QColor(0xf4, 0xf5, 0xf7), QColor(0xf4, 0xf5, 0xf7));
        setColor(p, QPalette::WindowText, QColor(0x1d, 0x20, 0x25), QColor(0x9a, 0x9f, 0xa6));
        setColor(p, QPalette::Base, QColor(0xff, 0xff, 0xff), QColor(0xf0, 0xf1, 0xf3));
        setColor(p, QPalette::AlternateBase, QColor(0xee, 0xf2, 0xf8), QColor(0xee, 0xf2, 0xf8));
        setColor(p, QPalette::Text, QColor(0x1d, 0x20, 0x25), QColor(0x9a, 0x9f, 0xa6));
        setColor(p, QPalette::PlaceholderText, QColor(0x80, 0x86, 0x8e), QColor(0xb0, 0xb4, 0xba));
        setColor(p, QPalette::Button, QColor(0xea, 0xec, 0xf0), QColor(0xee, 0xef, 0xf2));
        setColor(p, QPalette::ButtonText, QColor(0x1d, 0x20, 0x25), QColor(0x9a, 0x9f, 0xa6));
        setColor(p, QPalette::BrightText, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff));
        setColor(p, QPalette::Highlight, kAccentLight, QColor(0xc8, 0xcd, 0xd4));
        setColor(p, QPalette::HighlightedText, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff));
        setColor(p, QPalette::Link, kAccentLight, QColor(0x9a, 0x9f, 0xa6));
        setColor(p, QPalette::LinkVisited, QColor(0x5b, 0x3f, 0xa8), QColor(0x9a, 0x9f, 0xa6));
        setColor(p, QPalette::ToolTipBase, QColor(0x2b, 0x2f, 0x36), QColor(0x2b, 0x2f, 0x36));
        setColor(p, QPalette::ToolTipText, QColor(0xf2, 0xf3, 0xf5), QColor(0xf2, 0xf3, 0xf5));
        setColor(p, QPalette::Light, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff));
        setColor(p, QPalette::Midlight, QColor(0xe2, 0xe5, 0xea), QColor(0xe2, 0xe5, 0xea));
        setColor(p, QPalette::Mid, QColor(0xc4, 0xc9, 0xd0), QColor(0xc4, 0xc9, 0xd0));
        setColor(p, QPalette::Dark, QColor(0x9a, 0xa0, 0xa8), QColor(0x9a, 0xa0, 0xa8));
        setColor(p, QPalette::Shadow, QColor(0x50, 0x55, 0x5c), QColor(0x50, 0x55, 0x5c));
    } else {
        setColor(p, QPalette::Window, QColor(0x1b, 0x1d, 0x21), QColor(0x1b, 0x1d, 0x21));
        setColor(p, QPalette::WindowText, QColor(0xe4, 0xe6, 0xea), QColor(0x6c, 0x71, 0x78));
        setColor(p, QPalette::Base, QColor(0x22, 0x25, 0x2a), QColor(0x1e, 0x20, 0x24));
        setColor(p, QPalette::AlternateBase, QColor(0x2a, 0x2e, 0x35), QColor(0x2a, 0x2e, 0x35));
        setColor(p, QPalette::Text, QColor(0xe4, 0xe6, 0xea), QColor(0x6c, 0x71, 0x78));
        setColor(p, QPalette::PlaceholderText, QColor(0x8a, 0x90, 0x98), QColor(0x5c, 0x61, 0x68));
        setColor(p, QPalette::Button, QColor(0x2c, 0x30, 0x36), QColor(0x25, 0x28, 0x2d));
        setColor(p, QPalette::ButtonText, QColor(0xe4, 0xe6, 0xea), QColor(0x6c, 0x71, 0x78));
        setColor(p, QPalette::BrightText, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff));
        setColor(p, QPalette::Highlight, kAccentDark, QColor(0x3a, 0x3e, 0x45));
        setColor(p, QPalette::HighlightedText, QColor(0x10, 0x12, 0x15), QColor(0x9a, 0x9f, 0xa6));
        setColor(p, QPalette::Link, kAccentDark, QColor(0x6c, 0x71, 0x78));
        setColor(p, QPalette::LinkVisited, QColor(0xb3, 0x9d, 0xf0), QColor(0x6c, 0x71, 0x78));
        setColor(p, QPalette::ToolTipBase, QColor(0xe4, 0xe6, 0xea), QColor(0xe4, 0xe6, 0xea));
        setColor(p, QPalette::ToolTipText, QColor(0x1b, 0x1d, 0x21), QColor(0x1b, 0x1d, 0x21));
        setColor(p, QPalette::Light, QColor(0x3c, 0x41, 0x48), QColor(0x3c, 0x41, 0x48));
        setColor(p, QPalette::Midlight, QColor(0x33, 0x37, 0x3e), QColor(0x33, 0x37, 0x3e));
        setColor(p, QPalette::Mid, QColor(0x46, 0x4b, 0x53), QColor(0x46, 0x4b, 0x53));
        setColor(p, QPalette::Dark, QColor(0x12, 0x14, 0x17), QColor(0x12, 0x14, 0x17));
        setColor(p, QPalette::Shadow, QColor(0x00, 0x00, 0x00), QColor(0x00, 0x00, 0x00));
    }
    return p;
}

void apply(bool dark)
{
    // The static initialiser runs only on the first call; later calls only record the flag and
    // swap the palette. If Fusion cannot be created, the style is left unchanged but the font is
    // still adjusted.
    static const bool styled = [] {
        if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(new AppStyle(fusion));
        // Readable on a workstation: 10 pt unless the platform asks for more.
        QFont font = QApplication::font();
        // Raises the font to 10 pt: 9 pt becomes 10, 11 pt stays. A font sized in pixels reports
        // -1 here and so is also set to 10 pt.
        if (font.pointSizeF() < 10)
            font.setPointSizeF(10);
        QApplication::setFont(font);
        return true;
    }();
    Q_UNUSED(styled);
    g_dark = dark;
    QApplication::setPalette(palette(dark));
}

bool isDark()
{
    return g_dark;
}

QColor accent(const QPalette &palette)
{
    // Reads the Active group, so the result does not change when the palette's current group is
    // Disabled.
    return palette.color(QPalette::Active, QPalette::Highlight);
}

bool isDarkPalette(const QPalette &palette)
{
    // Compares the palette's own window and text lightness, so a widget that keeps a light palette
    // reads as light even after apply(true).
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor errorColor(const QPalette &palette)
{
    return isDarkPalette(palette) ? QColor(0xef, 0x6b, 0x6b) : QColor(0xc6, 0x28, 0x28);
}

QColor successColor(const QPalette &palette)
{
    return isDarkPalette(palette) ? QColor(0x5c, 0xc9, 0x7b) : QColor(0x2e, 0x7d, 0x32);
}

QColor titleBarColor(const QPalette &palette)
{
    // A dark palette gets a fixed title bar, while a light one uses its accent with white text in
    // titleBarTextColor.
    return isDarkPalette(palette) ? QColor(0x24, 0x28, 0x2e) : accent(palette);
}

QColor titleBarTextColor(const QPalette &palette)
{
    return isDarkPalette(palette) ? palette.color(QPalette::WindowText) : QColor(0xff, 0xff, 0xff);
}

QColor controlBorder(const QPalette &palette)
{
    return isDarkPalette(palette) ? kBorderDark : kBorderLight;
}

QColor focusRing(const QPalette &palette)
{
    return accent(palette);
}

// Converts each channel from sRGB gamma to linear, weights them into a relative luminance, and
// returns (lighter + 0.05) / (darker + 0.05). Black against white gives 1.05 / 0.05 = 21, and any
// colour against itself gives 1.
double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &color) {
        const auto channel = [](double value) {
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        const QColor rgb = color.toRgb();
        return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

void setPrimary(QAbstractButton *button, bool primary)
{
    // update() repaints the button at once, because the style reads this property only while
    // painting.
    button->setProperty(kPrimaryProperty, primary);
    button->update();
}

bool isPrimary(const QWidget *widget)
{
    // Returns true only for buttons whose property converts to true; other widgets, and null, are
    // never primary.
    return qobject_cast<const QAbstractButton *>(widget) && widget->property(kPrimaryProperty).toBool();
}

// Keeps the label's vertical alignment, or centres it vertically when none is set. AlignAbsolute
// makes Right mean the physical right, so in a right-to-left label AlignTop becomes AlignAbsolute
// | AlignRight | AlignTop.
void alignLeading(QLabel *label)
{
    const Qt::Alignment vertical = label->alignment() & Qt::AlignVertical_Mask;
    label->setAlignment(Qt::AlignAbsolute | (label->isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) |
                        (vertical ? vertical : Qt::AlignVCenter));
}

} // namespace Theme
