#pragma once

#include <QColor>
#include <QPalette>

// The application's two looks: Qt's Fusion style with a light and a dark palette of our own and one
// accent colour (the palette's Highlight). The shell applies one to the whole application; widgets read
// their colours from palette() so that a switch repaints them.
namespace Theme {

// Sets the Fusion style (once), the palette and the application font on QApplication.
void apply(bool dark);
// Whether the dark palette is the one applied last.
bool isDark();

QPalette palette(bool dark);

// The accent colour of a palette (its Highlight).
QColor accent(const QPalette &palette);
// The colours of an outcome: an error (red) and a success (green), readable on the palette's base.
QColor errorColor(const QPalette &palette);
QColor successColor(const QPalette &palette);
// The background and text of the window's title bar.
QColor titleBarColor(const QPalette &palette);
QColor titleBarTextColor(const QPalette &palette);
// Whether a palette is a dark one (light text on a dark window).
bool isDarkPalette(const QPalette &palette);

// Standard spacing between controls, in pixels.
constexpr int kSpacing = 16;

} // namespace Theme
