#pragma once

#include <QUrl>

#include <functional>

// Opening an address in the system's web browser. Tests replace the opener so that no browser ever
// starts; the application uses QDesktopServices.
namespace UrlLauncher {

using Opener = std::function<bool(const QUrl &)>;

// Opens the address; false when the system has nothing that can open it.
bool open(const QUrl &url);
// Replaces the opener for the whole process; an empty one restores the system's.
void setOpener(Opener opener);

} // namespace UrlLauncher
