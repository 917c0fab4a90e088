#include "app/hub.h"

#include "l10n/app_localizations.h"

HUB::HUB(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(AppLocalizations(QLocale(QLocale::English)).appTitle());
    resize(1200, 800);
}
