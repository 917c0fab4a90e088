#pragma once

#include <QString>

#include <functional>

class HUB;
class QWidget;

// The window's own moments beside its pages, for one language and theme: the two update dialogs, the
// settings page with a refused save and the dialog of a successful one, and a snack bar over a page.
// `save` writes a widget's picture under a name (the variant's prefix is added here); `settle` lets pending
// work run for that many milliseconds.
void captureShellShots(HUB &hub, const QString &variant,
                       const std::function<void(QWidget *, const QString &)> &save,
                       const std::function<void(int)> &settle);
