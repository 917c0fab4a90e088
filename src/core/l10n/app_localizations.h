#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <initializer_list>

// The interface texts in the five interface languages (en, ru, fa, zh, es), read by key.
//
// The table is built once, on first use, and shared; an instance only carries its locale, so a new one
// is made whenever the interface language changes. Only the language of the locale counts: es_MX reads
// the Spanish texts. A language outside the five reads the English texts.
class AppLocalizations
{
public:
    explicit AppLocalizations(const QLocale &locale) : m_locale(locale) {}

    // The interface language this instance was made for.
    QLocale locale() const { return m_locale; }

    // True when the locale's language is one of the five; the country is ignored.
    static bool isSupported(const QLocale &locale);
    // The locale's language code in its canonical form ("es" for es_MX, "he" for the old "iw").
    static QString languageCode(const QLocale &locale);
    // The texts for a locale, at once: nothing to wait for, the table is built in.
    static AppLocalizations load(const QLocale &locale) { return AppLocalizations(locale); }
    // "en", "ru", "fa", "zh", "es", in the order the language dialog offers them.
    static QStringList supportedLanguageCodes();
    // A language's name in its own script, as the language dialog shows it; empty for any other code.
    static QString nativeLanguageName(const QString &code);
    // A left-to-right text that stays in its order inside right-to-left text ("1 - Germany" would read
    // "Germany - 1" in a Persian window): wrapped in a left-to-right isolate.
    static QString isolateLeftToRight(const QString &text);
    // The keys in table order.
    static QStringList keys();
    // The keys held by one language's map, sorted; empty for a language outside the five.
    static QStringList languageKeys(const QString &code);

    // The key's text in this instance's language; empty for an unknown key.
    QString text(const QString &key) const;

    QString appTitle() const { return text(QStringLiteral("appTitle")); }
    QString ipRangeFirstAddress() const { return text(QStringLiteral("ipRangeFirstAddress")); }
    QString ipRangeLastAddress() const { return text(QStringLiteral("ipRangeLastAddress")); }
    QString home() const { return text(QStringLiteral("home")); }
    QString networkSettings() const { return text(QStringLiteral("networkSettings")); }
    QString pingTool() const { return text(QStringLiteral("pingTool")); }
    QString eventLog() const { return text(QStringLiteral("eventLog")); }
    QString checkForUpdates() const { return text(QStringLiteral("checkForUpdates")); }
    QString changeLanguage() const { return text(QStringLiteral("changeLanguage")); }
    QString selectLanguage() const { return text(QStringLiteral("selectLanguage")); }
    QString updateAvailable() const { return text(QStringLiteral("updateAvailable")); }
    // Every "%s" in the text stands for the version.
    QString newVersionAvailable(const QString &version) const;
    QString download() const { return text(QStringLiteral("download")); }
    QString cancel() const { return text(QStringLiteral("cancel")); }
    QString noUpdateAvailable() const { return text(QStringLiteral("noUpdateAvailable")); }
    QString usingLatestVersion() const { return text(QStringLiteral("usingLatestVersion")); }
    QString ok() const { return text(QStringLiteral("ok")); }
    QString minerPassword() const { return text(QStringLiteral("minerPassword")); }
    QString selectServer() const { return text(QStringLiteral("selectServer")); }
    QString selectFirmwareVersion() const { return text(QStringLiteral("selectFirmwareVersion")); }
    QString keepSettings() const { return text(QStringLiteral("keepSettings")); }
    QString selfRefreshInterval() const { return text(QStringLiteral("selfRefreshInterval")); }
    QString maxParallelUpdates() const { return text(QStringLiteral("maxParallelUpdates")); }
    QString settingsSaved() const { return text(QStringLiteral("settingsSaved")); }
    QString settingsSavedMessage() const { return text(QStringLiteral("settingsSavedMessage")); }
    QString settingsSavedMessagepop() const { return text(QStringLiteral("settingsSavedMessagepop")); }
    QString selectedVersionButton() const { return text(QStringLiteral("selectedVersionButton")); }
    QString wrongMinerPassword() const { return text(QStringLiteral("wrongMinerPassword")); }
    QString progress() const { return text(QStringLiteral("progress")); }
    QString selectedMiners() const { return text(QStringLiteral("selectedMiners")); }
    QString buildName() const { return text(QStringLiteral("buildName")); }
    QString CurrentVersion() const { return text(QStringLiteral("CurrentVersion")); }
    QString hostName() const { return text(QStringLiteral("hostName")); }
    QString ipAddress() const { return text(QStringLiteral("ipAddress")); }
    QString minerModel() const { return text(QStringLiteral("minerModel")); }
    QString platForm() const { return text(QStringLiteral("platForm")); }
    QString installationType() const { return text(QStringLiteral("installationType")); }
    QString scanNetwork() const { return text(QStringLiteral("scanNetwork")); }
    QString updateSelectedMiners() const { return text(QStringLiteral("updateSelectedMiners")); }
    QString selectAll() const { return text(QStringLiteral("selectAll")); }
    QString manageDevice() const { return text(QStringLiteral("manageDevice")); }
    QString addToMonitor() const { return text(QStringLiteral("addToMonitor")); }
    QString ConnectingToServer() const { return text(QStringLiteral("ConnectingToServer")); }
    QString HowToConnect() const { return text(QStringLiteral("HowToConnect")); }
    QString addToMonitoringTitle() const { return text(QStringLiteral("addToMonitoringTitle")); }
    QString addToMonitoringContent() const { return text(QStringLiteral("addToMonitoringContent")); }
    QString addAndKeep() const { return text(QStringLiteral("addAndKeep")); }
    QString addAndRemove() const { return text(QStringLiteral("addAndRemove")); }
    QString cancelButton() const { return text(QStringLiteral("cancelButton")); }
    QString snackbarAdded() const { return text(QStringLiteral("snackbarAdded")); }
    QString snackbarRemovedAndAdded() const { return text(QStringLiteral("snackbarRemovedAndAdded")); }
    QString snackbarSaveFailed() const { return text(QStringLiteral("snackbarSaveFailed")); }
    // The headings of the settings page's sections.
    QString settingsScanning() const { return text(QStringLiteral("settingsScanning")); }
    QString settingsMiners() const { return text(QStringLiteral("settingsMiners")); }
    QString settingsMonitoring() const { return text(QStringLiteral("settingsMonitoring")); }
    QString settingsUpdates() const { return text(QStringLiteral("settingsUpdates")); }
    QString scanBatchSize() const { return text(QStringLiteral("scanBatchSize")); }

    // The bulk update and the device list's remove action. An accessor with arguments puts them in
    // place of "%1", "%2", ... in one pass: a version or address that looks like a placeholder is taken
    // literally. Figures come formatted by the caller; the "One" keys are the singular forms.
    QString bulkUpdateQuestion(const QString &version, const QString &count) const
    {
        return filled(QStringLiteral("bulkUpdateQuestion"), {version, count});
    }
    QString bulkUpdateQuestionOne(const QString &version, const QString &count) const
    {
        return filled(QStringLiteral("bulkUpdateQuestionOne"), {version, count});
    }
    QString bulkUpdateNoneRunning(const QString &version) const
    {
        return filled(QStringLiteral("bulkUpdateNoneRunning"), {version});
    }
    QString bulkUpdateOneRunning(const QString &count, const QString &version) const
    {
        return filled(QStringLiteral("bulkUpdateOneRunning"), {count, version});
    }
    QString bulkUpdateSomeRunning(const QString &count, const QString &version) const
    {
        return filled(QStringLiteral("bulkUpdateSomeRunning"), {count, version});
    }
    QString bulkUpdateAll() const { return text(QStringLiteral("bulkUpdateAll")); }
    QString bulkUpdateSkip(const QString &version) const
    {
        return filled(QStringLiteral("bulkUpdateSkip"), {version});
    }
    QString stopUpdate() const { return text(QStringLiteral("stopUpdate")); }
    QString stopUpdateName() const { return text(QStringLiteral("stopUpdateName")); }
    QString stopUpdateHint() const { return text(QStringLiteral("stopUpdateHint")); }
    QString bulkUpdateUpdating(const QString &figures) const
    {
        return filled(QStringLiteral("bulkUpdateUpdating"), {figures});
    }
    QString bulkUpdateStopping(const QString &figures) const
    {
        return filled(QStringLiteral("bulkUpdateStopping"), {figures});
    }
    QString bulkUpdateEnded(const QString &figures) const
    {
        return filled(QStringLiteral("bulkUpdateEnded"), {figures});
    }
    QString bulkUpdateUpdated(const QString &count) const
    {
        return filled(QStringLiteral("bulkUpdateUpdated"), {count});
    }
    QString bulkUpdateFailed(const QString &count) const
    {
        return filled(QStringLiteral("bulkUpdateFailed"), {count});
    }
    QString bulkUpdateInProgress(const QString &count) const
    {
        return filled(QStringLiteral("bulkUpdateInProgress"), {count});
    }
    QString bulkUpdateWaiting(const QString &count) const
    {
        return filled(QStringLiteral("bulkUpdateWaiting"), {count});
    }
    QString bulkUpdateSkipped(const QString &count) const
    {
        return filled(QStringLiteral("bulkUpdateSkipped"), {count});
    }
    QString bulkUpdateNotStarted(const QString &count) const
    {
        return filled(QStringLiteral("bulkUpdateNotStarted"), {count});
    }
    QString bulkUpdateOfTotal(const QString &count) const
    {
        return filled(QStringLiteral("bulkUpdateOfTotal"), {count});
    }
    QString bulkUpdateTimeLeft(const QString &duration) const
    {
        return filled(QStringLiteral("bulkUpdateTimeLeft"), {duration});
    }
    QString chooseVersionFirst() const { return text(QStringLiteral("chooseVersionFirst")); }
    QString selectMinersFirst() const { return text(QStringLiteral("selectMinersFirst")); }
    QString refusedByMiner(const QString &address) const
    {
        return filled(QStringLiteral("refusedByMiner"), {address});
    }
    QString refusedByMiners(const QString &addresses) const
    {
        return filled(QStringLiteral("refusedByMiners"), {addresses});
    }
    QString refusedAndMore(const QString &addresses, const QString &more) const
    {
        return filled(QStringLiteral("refusedAndMore"), {addresses, more});
    }
    QString scanProgress(const QString &settled, const QString &total, const QString &found) const
    {
        return filled(QStringLiteral("scanProgress"), {settled, total, found});
    }
    QString scanProgressOne(const QString &settled, const QString &total, const QString &found) const
    {
        return filled(QStringLiteral("scanProgressOne"), {settled, total, found});
    }
    QString removeDevice() const { return text(QStringLiteral("removeDevice")); }
    QString removeDeviceNamed(const QString &address) const
    {
        return filled(QStringLiteral("removeDeviceNamed"), {address});
    }
    QString removeDeviceTitle() const { return text(QStringLiteral("removeDeviceTitle")); }
    QString removeDeviceQuestion(const QString &address) const
    {
        return filled(QStringLiteral("removeDeviceQuestion"), {address});
    }
    QString deviceRemoved(const QString &address) const
    {
        return filled(QStringLiteral("deviceRemoved"), {address});
    }
    QString filterMiners() const { return text(QStringLiteral("filterMiners")); }
    QString shownCount(const QString &shown, const QString &total) const
    {
        return filled(QStringLiteral("shownCount"), {shown, total});
    }
    QString exportCsv() const { return text(QStringLiteral("exportCsv")); }
    QString exportDone(const QString &file) const { return filled(QStringLiteral("exportDone"), {file}); }
    QString exportFailed(const QString &file) const { return filled(QStringLiteral("exportFailed"), {file}); }
    QString emptyFleetHint() const { return text(QStringLiteral("emptyFleetHint")); }

private:
    // The key's text with "%1", "%2", ... replaced by the arguments in one pass.
    QString filled(const QString &key, std::initializer_list<QString> arguments) const;

    QLocale m_locale;
};
