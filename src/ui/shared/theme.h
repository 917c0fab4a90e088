#pragma once

#include <QColor>
#include <QPalette>

class QAbstractButton;
class QLabel;

// The application's two looks: Qt's Fusion style with a light and a dark palette of our own and one
// accent colour (the palette's Highlight). The shell applies one to the whole application; widgets read
// their colours from palette() so that a switch repaints them.
//
// On top of Fusion the application's style draws the field borders, check boxes, radio buttons, focus
// rings and push buttons from the palette, so that each of them stands out from its background by at least
// kMinimumControlContrast in both looks.
namespace Theme {

// Sets the application's style (once), the palette and the application font on QApplication.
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

// The outline of a text field, drop-down list, check box and radio button.
QColor controlBorder(const QPalette &palette);
// The ring around the control that has the keyboard focus.
QColor focusRing(const QPalette &palette);

// The contrast ratio of two colours as the accessibility guidelines define it: (L1 + 0.05) / (L2 + 0.05)
// of their relative luminances, from 1 (same) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);
// What a control's outline needs against what surrounds it.
constexpr double kMinimumControlContrast = 3.0;

// Standard spacing between controls, in pixels.
constexpr int kSpacing = 16;
// The height of text fields, drop-down lists and push buttons.
constexpr int kControlHeight = 34;
// The widest a form of fields grows: wider lines are hard to follow from label to field.
constexpr int kFormMaxWidth = 640;

// The main action of a page (Scan Network, Save Settings, Ping) is filled with the accent; every other
// push button stays quiet. The style reads this dynamic property of a QAbstractButton.
inline constexpr char kPrimaryProperty[] = "primary";
void setPrimary(QAbstractButton *button, bool primary = true);
bool isPrimary(const QWidget *widget);

// Aligns a label to the leading edge of the layout direction (the right in Persian) whatever its own text
// reads as: a Latin text alone would stand at the left of a right-to-left window. Call again on
// QEvent::LayoutDirectionChange.
void alignLeading(QLabel *label);

} // namespace Theme
