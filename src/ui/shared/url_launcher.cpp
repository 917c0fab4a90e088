#include "shared/url_launcher.h"

#include <QDesktopServices>

namespace UrlLauncher {

namespace {

Opener &currentOpener()
{
    static Opener opener;
    return opener;
}

} // namespace

bool open(const QUrl &url)
{
    if (const Opener &opener = currentOpener())
        return opener(url);
    // openUrl answers false when no handler for the scheme exists, which is the "cannot open" case.
    return url.isValid() && QDesktopServices::openUrl(url);
}

void setOpener(Opener opener)
{
    currentOpener() = std::move(opener);
}

} // namespace UrlLauncher
