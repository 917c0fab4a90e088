#include "shared/theme.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

namespace Theme {

namespace {

bool g_dark = false;

// One accent hue; the dark palette takes a lighter tone of it so that it reads on a dark window.
const QColor kAccentLight(0x1f, 0x5f, 0xae);
const QColor kAccentDark(0x5c, 0x9c, 0xe6);

void setColor(QPalette &palette, QPalette::ColorRole role, const QColor &active, const QColor &disabled)
{
    palette.setColor(QPalette::Active, role, active);
    palette.setColor(QPalette::Inactive, role, active);
    palette.setColor(QPalette::Disabled, role, disabled);
}

} // namespace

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
    static const bool styled = [] {
        if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(fusion);
        // Readable on a workstation: 10 pt unless the platform asks for more.
        QFont font = QApplication::font();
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
    return palette.color(QPalette::Active, QPalette::Highlight);
}

bool isDarkPalette(const QPalette &palette)
{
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
    return isDarkPalette(palette) ? QColor(0x24, 0x28, 0x2e) : accent(palette);
}

QColor titleBarTextColor(const QPalette &palette)
{
    return isDarkPalette(palette) ? palette.color(QPalette::WindowText) : QColor(0xff, 0xff, 0xff);
}

} // namespace Theme
