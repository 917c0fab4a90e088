#pragma once

#include "l10n/app_localizations.h"

#include <QLocale>

// The string table of the interface language in effect. The shell makes the chosen language the
// default QLocale and sends every widget a QEvent::LanguageChange, on which pages read their texts again.
inline AppLocalizations uiText()
{
    return AppLocalizations(QLocale());
}
