/*
 * Checks the table of user-facing texts: each key's position and English wording, a non-empty text
 * for every key in every offered language, accessors that read their own key, arguments filled in
 * once and literally, locale-to-language selection, and where invisible characters may appear. The
 * tests are data-driven QtTest slots: each X_data slot builds rows and the matching X slot fetches
 * one row's columns and checks it. accessors() and fillers() map every key to its member function,
 * so the same rows can cover both text(key) and the named accessor. Together the two maps must
 * cover each key exactly once, which keysAreInTableOrderAndUnique enforces.
 */
#include "l10n/app_localizations.h"

#include <QtTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

using Accessor = QString (AppLocalizations::*)() const;

// Every text accessor by its key, so that a test can check each one reads its own key.
const QList<QPair<QString, Accessor>> &accessors()
{
    // Function-local static, built on the first call and reused by every test after that. The
    // calls go through member pointers, as (texts.*accessor)(). The list has 67 entries, and
    // fillers() has 29; a new key without arguments belongs here.
    static const QList<QPair<QString, Accessor>> list = {
        {u"appTitle"_s, &AppLocalizations::appTitle},
        {u"ipRangeFirstAddress"_s, &AppLocalizations::ipRangeFirstAddress},
        {u"ipRangeLastAddress"_s, &AppLocalizations::ipRangeLastAddress},
        {u"home"_s, &AppLocalizations::home},
        {u"networkSettings"_s, &AppLocalizations::networkSettings},
        {u"pingTool"_s, &AppLocalizations::pingTool},
        {u"eventLog"_s, &AppLocalizations::eventLog},
        {u"checkForUpdates"_s, &AppLocalizations::checkForUpdates},
        {u"changeLanguage"_s, &AppLocalizations::changeLanguage},
        {u"selectLanguage"_s, &AppLocalizations::selectLanguage},
        {u"updateAvailable"_s, &AppLocalizations::updateAvailable},
        {u"download"_s, &AppLocalizations::download},
        {u"cancel"_s, &AppLocalizations::cancel},
        {u"noUpdateAvailable"_s, &AppLocalizations::noUpdateAvailable},
        {u"usingLatestVersion"_s, &AppLocalizations::usingLatestVersion},
        {u"ok"_s, &AppLocalizations::ok},
        {u"minerPassword"_s, &AppLocalizations::minerPassword},
        {u"selectServer"_s, &AppLocalizations::selectServer},
        {u"selectFirmwareVersion"_s, &AppLocalizations::selectFirmwareVersion},
        {u"keepSettings"_s, &AppLocalizations::keepSettings},
        {u"selfRefreshInterval"_s, &AppLocalizations::selfRefreshInterval},
        {u"maxParallelUpdates"_s, &AppLocalizations::maxParallelUpdates},
        {u"settingsSaved"_s, &AppLocalizations::settingsSaved},
        {u"settingsSavedMessage"_s, &AppLocalizations::settingsSavedMessage},
        {u"settingsSavedMessagepop"_s, &AppLocalizations::settingsSavedMessagepop},
        {u"selectedVersionButton"_s, &AppLocalizations::selectedVersionButton},
        {u"wrongMinerPassword"_s, &AppLocalizations::wrongMinerPassword},
        {u"progress"_s, &AppLocalizations::progress},
        {u"selectedMiners"_s, &AppLocalizations::selectedMiners},
        {u"buildName"_s, &AppLocalizations::buildName},
        {u"CurrentVersion"_s, &AppLocalizations::CurrentVersion},
        {u"hostName"_s, &AppLocalizations::hostName},
        {u"ipAddress"_s, &AppLocalizations::ipAddress},
        {u"minerModel"_s, &AppLocalizations::minerModel},
        {u"platForm"_s, &AppLocalizations::platForm},
        {u"installationType"_s, &AppLocalizations::installationType},
        {u"scanNetwork"_s, &AppLocalizations::scanNetwork},
        {u"updateSelectedMiners"_s, &AppLocalizations::updateSelectedMiners},
        {u"selectAll"_s, &AppLocalizations::selectAll},
        {u"manageDevice"_s, &AppLocalizations::manageDevice},
        {u"addToMonitor"_s, &AppLocalizations::addToMonitor},
        {u"ConnectingToServer"_s, &AppLocalizations::ConnectingToServer},
        {u"HowToConnect"_s, &AppLocalizations::HowToConnect},
        {u"addToMonitoringTitle"_s, &AppLocalizations::addToMonitoringTitle},
        {u"addToMonitoringContent"_s, &AppLocalizations::addToMonitoringContent},
        {u"addAndKeep"_s, &AppLocalizations::addAndKeep},
        {u"addAndRemove"_s, &AppLocalizations::addAndRemove},
        {u"cancelButton"_s, &AppLocalizations::cancelButton},
        {u"snackbarAdded"_s, &AppLocalizations::snackbarAdded},
        {u"snackbarRemovedAndAdded"_s, &AppLocalizations::snackbarRemovedAndAdded},
        {u"snackbarSaveFailed"_s, &AppLocalizations::snackbarSaveFailed},
        {u"settingsScanning"_s, &AppLocalizations::settingsScanning},
        {u"settingsMiners"_s, &AppLocalizations::settingsMiners},
        {u"settingsMonitoring"_s, &AppLocalizations::settingsMonitoring},
        {u"settingsUpdates"_s, &AppLocalizations::settingsUpdates},
        {u"scanBatchSize"_s, &AppLocalizations::scanBatchSize},
        {u"bulkUpdateAll"_s, &AppLocalizations::bulkUpdateAll},
        {u"stopUpdate"_s, &AppLocalizations::stopUpdate},
        {u"stopUpdateName"_s, &AppLocalizations::stopUpdateName},
        {u"stopUpdateHint"_s, &AppLocalizations::stopUpdateHint},
        {u"chooseVersionFirst"_s, &AppLocalizations::chooseVersionFirst},
        {u"selectMinersFirst"_s, &AppLocalizations::selectMinersFirst},
        {u"removeDevice"_s, &AppLocalizations::removeDevice},
        {u"removeDeviceTitle"_s, &AppLocalizations::removeDeviceTitle},
        {u"filterMiners"_s, &AppLocalizations::filterMiners},
        {u"exportCsv"_s, &AppLocalizations::exportCsv},
        {u"emptyFleetHint"_s, &AppLocalizations::emptyFleetHint},
    };
    // A reference to the static is returned, so every caller iterates the same list without
    // copying it.
    return list;
}

using Filler = std::function<QString(const AppLocalizations &, const QStringList &)>;

// Every accessor with arguments by its key; each is handed as many arguments as its text has places.
const QHash<QString, Filler> &fillers()
{
    // Each lambda indexes its argument list without a bounds check, so a caller must pass at least
    // as many arguments as the text has places. accessorsWithArguments always passes three.
    // Because this is a QHash, the order of the rows built from it is unspecified.
    static const QHash<QString, Filler> map = {
        {u"newVersionAvailable"_s, [](const auto &t, const auto &a) { return t.newVersionAvailable(a[0]); }},
        {u"bulkUpdateQuestion"_s,
         [](const auto &t, const auto &a) { return t.bulkUpdateQuestion(a[0], a[1]); }},
        {u"bulkUpdateQuestionOne"_s,
         [](const auto &t, const auto &a) { return t.bulkUpdateQuestionOne(a[0], a[1]); }},
        {u"bulkUpdateNoneRunning"_s,
         [](const auto &t, const auto &a) { return t.bulkUpdateNoneRunning(a[0]); }},
        {u"bulkUpdateOneRunning"_s,
         [](const auto &t, const auto &a) { return t.bulkUpdateOneRunning(a[0], a[1]); }},
        {u"bulkUpdateSomeRunning"_s,
         [](const auto &t, const auto &a) { return t.bulkUpdateSomeRunning(a[0], a[1]); }},
        {u"bulkUpdateSkip"_s, [](const auto &t, const auto &a) { return t.bulkUpdateSkip(a[0]); }},
        {u"bulkUpdateUpdating"_s, [](const auto &t, const auto &a) { return t.bulkUpdateUpdating(a[0]); }},
        {u"bulkUpdateStopping"_s, [](const auto &t, const auto &a) { return t.bulkUpdateStopping(a[0]); }},
        {u"bulkUpdateEnded"_s, [](const auto &t, const auto &a) { return t.bulkUpdateEnded(a[0]); }},
        {u"bulkUpdateUpdated"_s, [](const auto &t, const auto &a) { return t.bulkUpdateUpdated(a[0]); }},
        {u"bulkUpdateFailed"_s, [](const auto &t, const auto &a) { return t.bulkUpdateFailed(a[0]); }},
        {u"bulkUpdateInProgress"_s,
         [](const auto &t, const auto &a) { return t.bulkUpdateInProgress(a[0]); }},
        {u"bulkUpdateWaiting"_s, [](const auto &t, const auto &a) { return t.bulkUpdateWaiting(a[0]); }},
        {u"bulkUpdateSkipped"_s, [](const auto &t, const auto &a) { return t.bulkUpdateSkipped(a[0]); }},
        {u"bulkUpdateNotStarted"_s,
         [](const auto &t, const auto &a) { return t.bulkUpdateNotStarted(a[0]); }},
        {u"bulkUpdateOfTotal"_s, [](const auto &t, const auto &a) { return t.bulkUpdateOfTotal(a[0]); }},
        {u"bulkUpdateTimeLeft"_s, [](const auto &t, const auto &a) { return t.bulkUpdateTimeLeft(a[0]); }},
        {u"refusedByMiner"_s, [](const auto &t, const auto &a) { return t.refusedByMiner(a[0]); }},
        {u"refusedByMiners"_s, [](const auto &t, const auto &a) { return t.refusedByMiners(a[0]); }},
        {u"refusedAndMore"_s, [](const auto &t, const auto &a) { return t.refusedAndMore(a[0], a[1]); }},
        {u"scanProgress"_s, [](const auto &t, const auto &a) { return t.scanProgress(a[0], a[1], a[2]); }},
        {u"scanProgressOne"_s,
         [](const auto &t, const auto &a) { return t.scanProgressOne(a[0], a[1], a[2]); }},
        {u"removeDeviceNamed"_s, [](const auto &t, const auto &a) { return t.removeDeviceNamed(a[0]); }},
        {u"removeDeviceQuestion"_s,
         [](const auto &t, const auto &a) { return t.removeDeviceQuestion(a[0]); }},
        {u"deviceRemoved"_s, [](const auto &t, const auto &a) { return t.deviceRemoved(a[0]); }},
        {u"shownCount"_s, [](const auto &t, const auto &a) { return t.shownCount(a[0], a[1]); }},
        {u"exportDone"_s, [](const auto &t, const auto &a) { return t.exportDone(a[0]); }},
        {u"exportFailed"_s, [](const auto &t, const auto &a) { return t.exportFailed(a[0]); }},
    };
    // Like accessors(), this returns the one static map, built once.
    return map;
}

// The numbered places ("%1", "%2", ...) of a text, sorted, each once.
QStringList numberedPlaces(const QString &text)
{
    // Sorted and without duplicates, so two texts count as matching when they use the same set of
    // places, in any order and any number of times.
    QStringList places;
    // One percent sign plus one digit: "%10" would read as "%1", and "%s" is not a numbered place.
    // The expression is static, so it is compiled once for all calls.
    static const QRegularExpression place(u"%[0-9]"_s);
    for (const QRegularExpressionMatch &match : place.globalMatch(text))
        places.append(match.captured());
    // For example "%2 of %1, %1" yields ["%1", "%1", "%2"] after the sort and ["%1", "%2"] after
    // the duplicate removal.
    places.sort();
    places.removeDuplicates();
    return places;
}

// Texts that are the same in a translation as in English.
bool staysAsInEnglish(const QString &language, const QString &key)
{
    // The language argument is the short code that the tests pass, such as "ru", not a full
    // locale. "ok" is allowed to stay English only in Russian, which matches the "ru ok" row of
    // storedTexts.
    return key == u"appTitle"_s || key == u"pingTool"_s || (language == u"ru"_s && key == u"ok"_s);
}

// Persian letters belong to the Arabic script, so this accepts them. isLetter rejects digits,
// punctuation and marks of that script, so a zero-width non-joiner next to a Persian digit fails
// the check.
bool isArabicLetter(QChar c)
{
    return c.isLetter() && c.script() == QChar::Script_Arabic;
}

} // namespace

// QTest runs the private slots in the order they are declared, calling each *_data slot first to
// build the rows of the slot with the same name.
class TestAppLocalizations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row per key: the index that keys() must give it and its exact English text. Inserting a
    // key in the middle of the table shifts the position of every row after it, so each later
    // position here has to change too.
    void keysAndEnglishTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("english");
        QTest::newRow("appTitle") << u"appTitle"_s << 0 << u"QuarnHUB Monitoring RurEzuzad"_s;
        QTest::newRow("ipRangeFirstAddress") << u"ipRangeFirstAddress"_s << 1 << u"IP Range: First Address"_s;
        QTest::newRow("ipRangeLastAddress") << u"ipRangeLastAddress"_s << 2 << u"IP Range: Last Address"_s;
        QTest::newRow("home") << u"home"_s << 3 << u"Home"_s;
        QTest::newRow("networkSettings") << u"networkSettings"_s << 4 << u"Network Settings"_s;
        QTest::newRow("pingTool") << u"pingTool"_s << 5 << u"Ping"_s;
        QTest::newRow("eventLog") << u"eventLog"_s << 6 << u"Event Log"_s;
        QTest::newRow("checkForUpdates") << u"checkForUpdates"_s << 7 << u"Check for Updates"_s;
        QTest::newRow("changeLanguage") << u"changeLanguage"_s << 8 << u"Change Language"_s;
        QTest::newRow("selectLanguage") << u"selectLanguage"_s << 9 << u"Select Language"_s;
        QTest::newRow("updateAvailable") << u"updateAvailable"_s << 10 << u"Update Available"_s;
        // This key uses a "%s" placeholder rather than a numbered one;
        // everyTextHasTextInEveryLanguage and the fillers treat it as the only such key.
        QTest::newRow("newVersionAvailable")
            << u"newVersionAvailable"_s << 11 << u"New version %s is now available. Click to download."_s;
        QTest::newRow("download") << u"download"_s << 12 << u"Download"_s;
        QTest::newRow("cancel") << u"cancel"_s << 13 << u"Cancel"_s;
        QTest::newRow("noUpdateAvailable") << u"noUpdateAvailable"_s << 14 << u"No Update Available"_s;
        QTest::newRow("usingLatestVersion")
            << u"usingLatestVersion"_s << 15 << u"You are already using the latest Version."_s;
        QTest::newRow("ok") << u"ok"_s << 16 << u"OK"_s;
        QTest::newRow("minerPassword")
            << u"minerPassword"_s << 17 << u"Miners Password ( Default : tovel )"_s;
        QTest::newRow("selectServer")
            << u"selectServer"_s << 18 << u"Monitoring Server ( Default : Germany HTTPS )"_s;
        QTest::newRow("selectFirmwareVersion")
            << u"selectFirmwareVersion"_s << 19 << u"Select Firmware Version"_s;
        QTest::newRow("keepSettings") << u"keepSettings"_s << 20 << u"Save current miner configuration"_s;
        // The trailing blank after ")" is part of the expected English text, and the blank check
        // in everyKeyHasTextInEveryLanguage exempts it.
        QTest::newRow("selfRefreshInterval")
            << u"selfRefreshInterval"_s << 21 << u"Self Refresh Interval ( 0 : Never ) "_s;
        QTest::newRow("maxParallelUpdates")
            << u"maxParallelUpdates"_s << 22
            << u"Maximum Parallel Updates ( keep low, avoid overloading upstream connection to miners )"_s;
        QTest::newRow("settingsSaved") << u"settingsSaved"_s << 23 << u"Save Settings"_s;
        QTest::newRow("settingsSavedMessage") << u"settingsSavedMessage"_s << 24 << u"Settings Saved"_s;
        QTest::newRow("settingsSavedMessagepop")
            << u"settingsSavedMessagepop"_s << 25 << u"Settings have been saved successfully"_s;
        QTest::newRow("selectedVersionButton") << u"selectedVersionButton"_s << 26 << u"Selected Version"_s;
        QTest::newRow("wrongMinerPassword") << u"wrongMinerPassword"_s << 27 << u"Wrong Miner Password"_s;
        QTest::newRow("progress") << u"progress"_s << 28 << u"Progress"_s;
        QTest::newRow("selectedMiners") << u"selectedMiners"_s << 29 << u"Selected"_s;
        QTest::newRow("buildName") << u"buildName"_s << 30 << u"Build Name"_s;
        QTest::newRow("CurrentVersion") << u"CurrentVersion"_s << 31 << u"Current Version"_s;
        QTest::newRow("hostName") << u"hostName"_s << 32 << u"Host Name"_s;
        QTest::newRow("ipAddress") << u"ipAddress"_s << 33 << u"IP Address"_s;
        QTest::newRow("minerModel") << u"minerModel"_s << 34 << u"Miner Model"_s;
        QTest::newRow("platForm") << u"platForm"_s << 35 << u"Platform"_s;
        QTest::newRow("installationType") << u"installationType"_s << 36 << u"Installation Type"_s;
        QTest::newRow("scanNetwork") << u"scanNetwork"_s << 37 << u"Scan Network"_s;
        QTest::newRow("updateSelectedMiners") << u"updateSelectedMiners"_s << 38 << u"Update Miners"_s;
        QTest::newRow("selectAll") << u"selectAll"_s << 39 << u"Select All"_s;
        QTest::newRow("manageDevice") << u"manageDevice"_s << 40 << u"HUB List"_s;
        QTest::newRow("addToMonitor") << u"addToMonitor"_s << 41 << u"Add to Monitoring"_s;
        QTest::newRow("ConnectingToServer")
            << u"ConnectingToServer"_s << 42 << u"Reconnecting To Server..."_s;
        QTest::newRow("HowToConnect") << u"HowToConnect"_s << 43 << u"How to Connect"_s;
        QTest::newRow("addToMonitoringTitle") << u"addToMonitoringTitle"_s << 44 << u"Add to Monitoring"_s;
        QTest::newRow("addToMonitoringContent")
            << u"addToMonitoringContent"_s << 45 << u"Please select an option:"_s;
        QTest::newRow("addAndKeep") << u"addAndKeep"_s << 46 << u"Add & Keep olders"_s;
        QTest::newRow("addAndRemove") << u"addAndRemove"_s << 47 << u"Add & Remove olders"_s;
        QTest::newRow("cancelButton") << u"cancelButton"_s << 48 << u"Cancel"_s;
        QTest::newRow("snackbarAdded") << u"snackbarAdded"_s << 49 << u"New miners added to the list"_s;
        QTest::newRow("snackbarRemovedAndAdded")
            << u"snackbarRemovedAndAdded"_s << 50 << u"Old miners removed & new miners added to the list"_s;
        QTest::newRow("snackbarSaveFailed")
            << u"snackbarSaveFailed"_s << 51 << u"The monitoring list could not be saved"_s;
        QTest::newRow("settingsScanning") << u"settingsScanning"_s << 52 << u"Scanning"_s;
        QTest::newRow("settingsMiners") << u"settingsMiners"_s << 53 << u"Miners"_s;
        QTest::newRow("settingsMonitoring") << u"settingsMonitoring"_s << 54 << u"Monitoring"_s;
        QTest::newRow("settingsUpdates") << u"settingsUpdates"_s << 55 << u"Updates"_s;
        QTest::newRow("scanBatchSize") << u"scanBatchSize"_s << 56 << u"Scan Batch Size (default: 50)"_s;
        QTest::newRow("bulkUpdateQuestion")
            << u"bulkUpdateQuestion"_s << 57 << u"Install firmware %1 on %2 selected miners?"_s;
        QTest::newRow("bulkUpdateQuestionOne")
            << u"bulkUpdateQuestionOne"_s << 58 << u"Install firmware %1 on %2 selected miner?"_s;
        QTest::newRow("bulkUpdateNoneRunning")
            << u"bulkUpdateNoneRunning"_s << 59 << u"None of them runs %1 yet."_s;
        QTest::newRow("bulkUpdateOneRunning")
            << u"bulkUpdateOneRunning"_s << 60 << u"%1 of them already runs %2."_s;
        QTest::newRow("bulkUpdateSomeRunning")
            << u"bulkUpdateSomeRunning"_s << 61 << u"%1 of them already run %2."_s;
        QTest::newRow("bulkUpdateAll") << u"bulkUpdateAll"_s << 62 << u"Update all"_s;
        QTest::newRow("bulkUpdateSkip") << u"bulkUpdateSkip"_s << 63 << u"Skip those on %1"_s;
        QTest::newRow("stopUpdate") << u"stopUpdate"_s << 64 << u"Stop"_s;
        QTest::newRow("stopUpdateName") << u"stopUpdateName"_s << 65 << u"Stop the bulk update"_s;
        QTest::newRow("stopUpdateHint")
            << u"stopUpdateHint"_s << 66
            << u"The installations in flight finish; no more start. The rest stay selected."_s;
        QTest::newRow("bulkUpdateUpdating") << u"bulkUpdateUpdating"_s << 67 << u"Updating: %1"_s;
        QTest::newRow("bulkUpdateStopping")
            << u"bulkUpdateStopping"_s << 68 << u"Stopping, the installations in flight finish: %1"_s;
        QTest::newRow("bulkUpdateEnded") << u"bulkUpdateEnded"_s << 69 << u"Bulk update ended: %1"_s;
        QTest::newRow("bulkUpdateUpdated") << u"bulkUpdateUpdated"_s << 70 << u"%1 updated"_s;
        QTest::newRow("bulkUpdateFailed") << u"bulkUpdateFailed"_s << 71 << u"%1 failed"_s;
        QTest::newRow("bulkUpdateInProgress") << u"bulkUpdateInProgress"_s << 72 << u"%1 in progress"_s;
        QTest::newRow("bulkUpdateWaiting") << u"bulkUpdateWaiting"_s << 73 << u"%1 waiting"_s;
        QTest::newRow("bulkUpdateSkipped") << u"bulkUpdateSkipped"_s << 74 << u"%1 skipped"_s;
        QTest::newRow("bulkUpdateNotStarted") << u"bulkUpdateNotStarted"_s << 75 << u"%1 not started"_s;
        QTest::newRow("bulkUpdateOfTotal") << u"bulkUpdateOfTotal"_s << 76 << u"of %1"_s;
        QTest::newRow("bulkUpdateTimeLeft") << u"bulkUpdateTimeLeft"_s << 77 << u"about %1 left"_s;
        QTest::newRow("chooseVersionFirst")
            << u"chooseVersionFirst"_s << 78 << u"Choose a firmware version in Network Settings first"_s;
        QTest::newRow("selectMinersFirst")
            << u"selectMinersFirst"_s << 79 << u"Select the miners to update first"_s;
        QTest::newRow("refusedByMiner") << u"refusedByMiner"_s << 80 << u"Refused by the miner at %1."_s;
        QTest::newRow("refusedByMiners") << u"refusedByMiners"_s << 81 << u"Refused by the miners at %1."_s;
        QTest::newRow("refusedAndMore") << u"refusedAndMore"_s << 82 << u"%1 and %2 more (see the details)"_s;
        QTest::newRow("scanProgress")
            << u"scanProgress"_s << 83 << u"Scanning: %1 of %2 addresses, %3 miners found"_s;
        QTest::newRow("scanProgressOne")
            << u"scanProgressOne"_s << 84 << u"Scanning: %1 of %2 addresses, %3 miner found"_s;
        QTest::newRow("removeDevice") << u"removeDevice"_s << 85 << u"Remove"_s;
        QTest::newRow("removeDeviceNamed") << u"removeDeviceNamed"_s << 86 << u"Remove %1 from monitoring"_s;
        QTest::newRow("removeDeviceTitle") << u"removeDeviceTitle"_s << 87 << u"Remove from monitoring"_s;
        QTest::newRow("removeDeviceQuestion")
            << u"removeDeviceQuestion"_s << 88 << u"Stop monitoring the miner at %1?"_s;
        QTest::newRow("deviceRemoved") << u"deviceRemoved"_s << 89 << u"%1 removed from monitoring"_s;
        QTest::newRow("filterMiners") << u"filterMiners"_s << 90 << u"Filter miners"_s;
        QTest::newRow("shownCount") << u"shownCount"_s << 91 << u"%1 of %2 shown"_s;
        QTest::newRow("exportCsv") << u"exportCsv"_s << 92 << u"Export CSV"_s;
        QTest::newRow("exportDone") << u"exportDone"_s << 93 << u"Table exported to %1"_s;
        QTest::newRow("exportFailed") << u"exportFailed"_s << 94 << u"Could not write %1"_s;
        QTest::newRow("emptyFleetHint")
            << u"emptyFleetHint"_s << 95
            << u"No miners yet. Set the address range in Network Settings, then press Scan Network."_s;
    }

    void keysAndEnglishTexts()
    {
        QFETCH(QString, key);
        QFETCH(int, position);
        QFETCH(QString, english);
        // indexOf gives -1 for a key missing from the table, so a dropped key fails here as -1
        // against its expected position.
        QCOMPARE(AppLocalizations::keys().indexOf(key), position);
        // The English text is looked up by key through text(), independent of the named accessor.
        QCOMPARE(AppLocalizations(QLocale(QLocale::English)).text(key), english);
    }

    void keysAreInTableOrderAndUnique()
    {
        const QStringList keys = AppLocalizations::keys();
        // 96 keys in all: 67 with plain accessors plus 29 with argument fillers. Adding a key
        // means raising this count and adding the key to exactly one of the two maps.
        QCOMPARE(keys.size(), 96);
        QCOMPARE(keys.first(), u"appTitle"_s);
        // Spot checks at fixed indexes catch a reordered table even when the key count stays the
        // same.
        QCOMPARE(keys.at(11), u"newVersionAvailable"_s);
        QCOMPARE(keys.at(35), u"platForm"_s);
        QCOMPARE(keys.at(56), u"scanBatchSize"_s);
        QCOMPARE(keys.last(), u"emptyFleetHint"_s);
        // removeDuplicates on a copy: if the size drops, some key appears twice in the table.
        QStringList unique = keys;
        unique.removeDuplicates();
        QCOMPARE(unique.size(), keys.size());
        // each key has its own accessor: without arguments, or with one per place in its text
        QCOMPARE(accessors().size() + fillers().size(), keys.size());
        // Without this check, a key listed in both maps would let the sum still reach the count
        // while some other key had no accessor at all.
        for (const auto &[key, accessor] : accessors())
            QVERIFY2(!fillers().contains(key), qPrintable(key));
    }

    // One row per language and key: 5 languages times 96 keys gives 480 rows.
    void everyKeyHasTextInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        for (const QString &language : AppLocalizations::supportedLanguageCodes()) {
            for (const QString &key : AppLocalizations::keys())
                QTest::addRow("%s %s", qPrintable(language), qPrintable(key)) << language << key;
        }
    }

    void everyKeyHasTextInEveryLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        // The locale is built from the short code alone, such as QLocale("fa").
        const AppLocalizations texts{QLocale(language)};
        const QString text = texts.text(key);
        QVERIFY(!text.isEmpty());
        // no stray blanks, except the one the English refresh-interval label ends with
        if (!(language == u"en"_s && key == u"selfRefreshInterval"_s))
            QCOMPARE(text, text.trimmed());
        // A translated text equal to the English one counts as left untranslated, except for the
        // keys that staysAsInEnglish allows.
        if (language != u"en"_s && !staysAsInEnglish(language, key))
            QVERIFY2(text != AppLocalizations(QLocale(QLocale::English)).text(key), "left untranslated");
        // only the update message has a "%s" placeholder, and in every language but Russian
        const bool hasPlaceholder = key == u"newVersionAvailable"_s && language != u"ru"_s;
        // Checked both ways: a "%s" anywhere else fails, and so does a missing "%s" in the update
        // message of any language other than Russian.
        QCOMPARE(text.contains(u"%s"_s), hasPlaceholder);
        // a numbered place is in every language where English has it, so that no figure goes missing
        QCOMPARE(numberedPlaces(text), numberedPlaces(AppLocalizations(QLocale(QLocale::English)).text(key)));
        // A linear scan for the key's accessor. Keys that belong to fillers() find no match here
        // and are checked by accessorsWithArguments instead.
        for (const auto &[accessorKey, accessor] : accessors()) {
            if (accessorKey == key)
                QCOMPARE((texts.*accessor)(), text);
        }
    }

    // An accessor with arguments reads its own key and puts each argument in its place once, literally:
    // a version or an address that looks like a place is not filled again.
    void accessorsWithArguments_data()
    {
        // One row per language and argument-taking key: 5 times 29 gives 145 rows.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        for (const QString &language : AppLocalizations::supportedLanguageCodes()) {
            for (auto it = fillers().cbegin(); it != fillers().cend(); ++it)
                QTest::addRow("%s %s", qPrintable(language), qPrintable(it.key())) << language << it.key();
        }
    }

    void accessorsWithArguments()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        const AppLocalizations texts{QLocale(language)};
        // Each argument looks like a place, so filling by chained replacement would expand it
        // again. For example, "<%2>" put in for %1 would then be replaced when %2 is filled.
        const QStringList arguments{u"<%2>"_s, u"<%1>"_s, u"<%s>"_s};
        QString expected = texts.text(key);
        // The places are first swapped for control characters, so that putting in the arguments
        // cannot hit a place made by an earlier argument. English bulkUpdateQuestion traces as
        // "Install firmware %1 on %2 selected miners?", then "...\x01 on \x02...", then "Install
        // firmware <%2> on <%1> selected miners?". This only works because no stored text holds
        // these characters, which invisibleCharacters checks.
        expected.replace(u"%1"_s, u"\x01"_s).replace(u"%2"_s, u"\x02"_s).replace(u"%3"_s, u"\x03"_s);
        // For the update message the "%s" is where the first argument goes. The Russian text has
        // no "%s", so it expects the text unchanged.
        if (key == u"newVersionAvailable"_s)
            expected.replace(u"%s"_s, u"\x01"_s);
        expected.replace(u"\x01"_s, arguments[0])
            .replace(u"\x02"_s, arguments[1])
            .replace(u"\x03"_s, arguments[2]);
        // The key always exists in fillers(), since the rows were built from its keys, so value()
        // never gives an empty function here.
        QCOMPARE(fillers().value(key)(texts, arguments), expected);
    }

    void accessorsWithArgumentsInEnglish_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        const AppLocalizations en{QLocale(QLocale::English)};
        // The "1,200" stays as given: the accessor inserts the string and does no number
        // formatting of its own.
        QTest::newRow("question") << en.bulkUpdateQuestion(u"2.0.1"_s, u"1,200"_s)
                                  << u"Install firmware 2.0.1 on 1,200 selected miners?"_s;
        // A version that looks like a place is put in once: the "%2" it brings is not filled by
        // the second argument.
        QTest::newRow("question, a version that looks like a place")
            << en.bulkUpdateQuestion(u"%2"_s, u"3"_s) << u"Install firmware %2 on 3 selected miners?"_s;
        QTest::newRow("some running")
            << en.bulkUpdateSomeRunning(u"120"_s, u"2.0.1"_s) << u"120 of them already run 2.0.1."_s;
        // The result of one accessor is passed in as the argument of another; the places are
        // filled from the inside out.
        QTest::newRow("refused and more")
            << en.refusedByMiners(en.refusedAndMore(u"127.0.0.1, 127.0.0.2"_s, u"4"_s))
            << u"Refused by the miners at 127.0.0.1, 127.0.0.2 and 4 more (see the details)."_s;
        // The plural text even for a count of "0": this accessor always gives the plural wording,
        // and the singular wording has its own key, scanProgressOne.
        QTest::newRow("scan") << en.scanProgress(u"10"_s, u"256"_s, u"0"_s)
                              << u"Scanning: 10 of 256 addresses, 0 miners found"_s;
        QTest::newRow("removed") << en.deviceRemoved(u"127.0.0.7"_s)
                                 << u"127.0.0.7 removed from monitoring"_s;
    }

    void accessorsWithArgumentsInEnglish()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // One row per supported language code.
    void everyLanguageMapHoldsTheSameKeys_data()
    {
        QTest::addColumn<QString>("language");
        for (const QString &language : AppLocalizations::supportedLanguageCodes())
            QTest::newRow(qPrintable(language)) << language;
    }

    void everyLanguageMapHoldsTheSameKeys()
    {
        QFETCH(QString, language);
        // languageKeys is compared with the table's keys sorted, so a language's own order does
        // not matter, but a missing or extra key in that language does.
        QStringList expected = AppLocalizations::keys();
        expected.sort();
        QCOMPARE(AppLocalizations::languageKeys(language), expected);
    }

    void noMapForOtherLanguages()
    {
        // A code outside the table gives no keys rather than English ones.
        QVERIFY(AppLocalizations::languageKeys(u"de"_s).isEmpty());
        // Codes are compared exactly, so "EN" is not "en".
        QVERIFY(AppLocalizations::languageKeys(u"EN"_s).isEmpty());
        // An unknown key reads as an empty text, with no fallback to the key or to another
        // language.
        QVERIFY(AppLocalizations(QLocale(QLocale::English)).text(u"noSuchKey"_s).isEmpty());
        QVERIFY(AppLocalizations(QLocale(QLocale::English))
                    .text(u"apptitle"_s)
                    .isEmpty()); // keys are case-sensitive
    }

    // Exact stored strings for a few keys in all five languages, including the texts that must
    // stay as in English and the spacing quirks that storedTextDetails checks character by
    // character.
    void storedTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en appTitle") << u"en"_s << u"appTitle"_s << u"QuarnHUB Monitoring RurEzuzad"_s;
        QTest::newRow("ru appTitle") << u"ru"_s << u"appTitle"_s << u"QuarnHUB Monitoring RurEzuzad"_s;
        QTest::newRow("fa appTitle") << u"fa"_s << u"appTitle"_s << u"QuarnHUB Monitoring RurEzuzad"_s;
        QTest::newRow("zh appTitle") << u"zh"_s << u"appTitle"_s << u"QuarnHUB Monitoring RurEzuzad"_s;
        QTest::newRow("es appTitle") << u"es"_s << u"appTitle"_s << u"QuarnHUB Monitoring RurEzuzad"_s;
        QTest::newRow("en pingTool") << u"en"_s << u"pingTool"_s << u"Ping"_s;
        QTest::newRow("ru pingTool") << u"ru"_s << u"pingTool"_s << u"Ping"_s;
        QTest::newRow("fa pingTool") << u"fa"_s << u"pingTool"_s << u"Ping"_s;
        QTest::newRow("zh pingTool") << u"zh"_s << u"pingTool"_s << u"Ping"_s;
        QTest::newRow("es pingTool") << u"es"_s << u"pingTool"_s << u"Ping"_s;
        QTest::newRow("en ok") << u"en"_s << u"ok"_s << u"OK"_s;
        QTest::newRow("ru ok") << u"ru"_s << u"ok"_s << u"OK"_s;
        QTest::newRow("fa ok") << u"fa"_s << u"ok"_s << u"تایید"_s;
        QTest::newRow("zh ok") << u"zh"_s << u"ok"_s << u"确定"_s;
        QTest::newRow("es ok") << u"es"_s << u"ok"_s << u"Aceptar"_s;
        QTest::newRow("en newVersionAvailable") << u"en"_s << u"newVersionAvailable"_s
                                                << u"New version %s is now available. Click to download."_s;
        QTest::newRow("ru newVersionAvailable")
            << u"ru"_s << u"newVersionAvailable"_s << u"Доступна новая версия, Нажмите, чтобы загрузить."_s;
        QTest::newRow("fa newVersionAvailable")
            << u"fa"_s << u"newVersionAvailable"_s << u"نسخه جدید %s در دسترس است. برای دانلود کلیک کنید."_s;
        QTest::newRow("zh newVersionAvailable")
            << u"zh"_s << u"newVersionAvailable"_s << u"新版本 %s 现已可用。点击下载。"_s;
        QTest::newRow("es newVersionAvailable")
            << u"es"_s << u"newVersionAvailable"_s
            << u"Nueva versión %s disponible. Haga clic para descargar."_s;
        QTest::newRow("en minerPassword")
            << u"en"_s << u"minerPassword"_s << u"Miners Password ( Default : tovel )"_s;
        QTest::newRow("ru minerPassword")
            << u"ru"_s << u"minerPassword"_s << u"Пароль майнера ( по умолчанию: tovel )"_s;
        QTest::newRow("fa minerPassword")
            << u"fa"_s << u"minerPassword"_s << u"رمز عبور ماینر ( پیش فرض  : tovel )"_s;
        QTest::newRow("zh minerPassword") << u"zh"_s << u"minerPassword"_s << u"矿机密码 ( 默认 ：tovel )"_s;
        QTest::newRow("es minerPassword")
            << u"es"_s << u"minerPassword"_s << u"Contraseña del minero ( Predeterminado: tovel )"_s;
        QTest::newRow("en selectServer")
            << u"en"_s << u"selectServer"_s << u"Monitoring Server ( Default : Germany HTTPS )"_s;
        QTest::newRow("ru selectServer")
            << u"ru"_s << u"selectServer"_s << u"Выберите сервер мониторинга ( По умолчанию: EU Server )"_s;
        QTest::newRow("fa selectServer")
            << u"fa"_s << u"selectServer"_s << u"انتخاب سرور مانیتورینگ ( پیش فرض: EU Server )"_s;
        QTest::newRow("zh selectServer")
            << u"zh"_s << u"selectServer"_s << u"选择监控服务器 ( 默认：EU 服务器 )"_s;
        QTest::newRow("es selectServer")
            << u"es"_s << u"selectServer"_s
            << u"Seleccionar servidor de monitoreo ( Predeterminado: Servidor EU )"_s;
        QTest::newRow("en selfRefreshInterval")
            << u"en"_s << u"selfRefreshInterval"_s << u"Self Refresh Interval ( 0 : Never ) "_s;
        QTest::newRow("ru selfRefreshInterval")
            << u"ru"_s << u"selfRefreshInterval"_s << u"Интервал авто сканирования ( 0 : Никогда )"_s;
        QTest::newRow("fa selfRefreshInterval")
            << u"fa"_s << u"selfRefreshInterval"_s << u"( 0 : هرگز ) زمان بروزرسانی"_s;
        QTest::newRow("zh selfRefreshInterval")
            << u"zh"_s << u"selfRefreshInterval"_s << u"自刷新间隔 ( 0 ：从不 )"_s;
        QTest::newRow("es selfRefreshInterval")
            << u"es"_s << u"selfRefreshInterval"_s << u"Intervalo de actualización automática ( 0: Nunca )"_s;
        QTest::newRow("en ConnectingToServer")
            << u"en"_s << u"ConnectingToServer"_s << u"Reconnecting To Server..."_s;
        QTest::newRow("ru ConnectingToServer")
            << u"ru"_s << u"ConnectingToServer"_s << u"Подключение к серверу..."_s;
        QTest::newRow("fa ConnectingToServer")
            << u"fa"_s << u"ConnectingToServer"_s << u"در حال اتصال به سرور..."_s;
        QTest::newRow("zh ConnectingToServer")
            << u"zh"_s << u"ConnectingToServer"_s << u"正在连接到服务器..."_s;
        QTest::newRow("es ConnectingToServer")
            << u"es"_s << u"ConnectingToServer"_s << u"Conectando al servidor..."_s;
        QTest::newRow("en manageDevice") << u"en"_s << u"manageDevice"_s << u"HUB List"_s;
        QTest::newRow("ru manageDevice") << u"ru"_s << u"manageDevice"_s << u"Список HUB"_s;
        QTest::newRow("fa manageDevice") << u"fa"_s << u"manageDevice"_s << u"لیست هاب\u200cها"_s;
        QTest::newRow("zh manageDevice") << u"zh"_s << u"manageDevice"_s << u"HUB 列表"_s;
        QTest::newRow("es manageDevice") << u"es"_s << u"manageDevice"_s << u"Lista de HUB"_s;
        QTest::newRow("en scanBatchSize")
            << u"en"_s << u"scanBatchSize"_s << u"Scan Batch Size (default: 50)"_s;
        QTest::newRow("ru scanBatchSize")
            << u"ru"_s << u"scanBatchSize"_s << u"Размер пакета сканирования (по умолчанию: 50)"_s;
        QTest::newRow("fa scanBatchSize")
            << u"fa"_s << u"scanBatchSize"_s << u"اندازه دسته اسکن (پیش\u200cفرض: ۵۰)"_s;
        QTest::newRow("zh scanBatchSize") << u"zh"_s << u"scanBatchSize"_s << u"扫描批次大小 (默认: 50)"_s;
        QTest::newRow("es scanBatchSize")
            << u"es"_s << u"scanBatchSize"_s << u"Tamaño del lote de escaneo (predeterminado: 50)"_s;
    }

    void storedTexts()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // The locale is built from the short code, just as in everyKeyHasTextInEveryLanguage.
        QCOMPARE(AppLocalizations(QLocale(language)).text(key), expected);
    }

    void storedTextDetails()
    {
        const AppLocalizations en{QLocale(QLocale::English)};
        // The trailing blank the English label keeps; trimming the table would break this.
        QVERIFY(en.selfRefreshInterval().endsWith(u") "_s));
        const AppLocalizations fa{QLocale(QLocale::Persian)};
        QVERIFY(fa.minerPassword().contains(u"\u0641\u0631\u0636  :"_s)); // two spaces before the colon
        QVERIFY(fa.manageDevice().contains(u"\u0647\u0627\u0628\u200c\u0647\u0627"_s)); // هاب + ZWNJ + ها
        QVERIFY(fa.scanBatchSize().contains(u"\u06f5\u06f0"_s)); // ۵۰ in Persian digits
        // The Persian text uses Persian digits only, while the Chinese one keeps the ASCII "50".
        QVERIFY(!fa.scanBatchSize().contains(u"50"_s));
        QVERIFY(AppLocalizations(QLocale(QLocale::Chinese)).scanBatchSize().contains(u"50"_s));
    }

    // A zero-width non-joiner belongs only inside a Persian word, between two letters; anywhere else
    // it is an invisible stray character.
    void invisibleCharacters_data()
    {
        QTest::addColumn<QString>("language");
        for (const QString &language : AppLocalizations::supportedLanguageCodes())
            QTest::newRow(qPrintable(language)) << language;
    }

    void invisibleCharacters()
    {
        QFETCH(QString, language);
        const AppLocalizations texts{QLocale(language)};
        // Counts the non-joiners across all of one language's texts, for the check after the loop.
        int nonJoiners = 0;
        for (const QString &key : AppLocalizations::keys()) {
            const QString text = texts.text(key);
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text.at(i);
                // U+200C is the zero-width non-joiner; it is checked against the rule in the
                // comment above the data slot.
                if (c == QChar(0x200C)) {
                    ++nonJoiners;
                    // qPrintable(key) names the offending text in the failure message.
                    QVERIFY2(language == u"fa"_s, qPrintable(key));
                    // The index bounds are tested before at() is called, so a non-joiner at the
                    // very start or end of a text fails the check instead of reading out of range.
                    QVERIFY2(i > 0 && i + 1 < text.size() && isArabicLetter(text.at(i - 1)) &&
                                 isArabicLetter(text.at(i + 1)),
                             qPrintable(key));
                } else {
                    // Any other format character (such as a direction mark or a zero-width joiner)
                    // or control character fails, whatever the language.
                    QVERIFY2(c.category() != QChar::Other_Format && c.category() != QChar::Other_Control,
                             qPrintable(key));
                }
            }
        }
        // Persian must hold at least one non-joiner, so a table that lost them all fails too;
        // every other language must hold none.
        QCOMPARE(nonJoiners > 0, language == u"fa"_s);
    }

    void newVersionAvailable_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        // The version "1.2.3" is put where "%s" is.
        QTest::newRow("en") << u"en"_s << u"New version 1.2.3 is now available. Click to download."_s;
        // the Russian text has no place for the version
        QTest::newRow("ru") << u"ru"_s << u"Доступна новая версия, Нажмите, чтобы загрузить."_s;
        QTest::newRow("fa") << u"fa"_s << u"نسخه جدید 1.2.3 در دسترس است. برای دانلود کلیک کنید."_s;
        QTest::newRow("zh") << u"zh"_s << u"新版本 1.2.3 现已可用。点击下载。"_s;
        QTest::newRow("es") << u"es"_s << u"Nueva versión 1.2.3 disponible. Haga clic para descargar."_s;
    }

    void newVersionAvailable()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        const AppLocalizations texts{QLocale(language)};
        QCOMPARE(texts.newVersionAvailable(u"1.2.3"_s), expected);
        // The version shows in every language except Russian, whose text has no place for it.
        QCOMPARE(texts.newVersionAvailable(u"1.2.3"_s).contains(u"1.2.3"_s), language != u"ru"_s);
    }

    void newVersionAvailableTakesTheVersionLiterally()
    {
        const AppLocalizations en{QLocale(QLocale::English)};
        // a version that looks like a placeholder is inserted once, not expanded again
        QCOMPARE(en.newVersionAvailable(u"%s"_s), u"New version %s is now available. Click to download."_s);
        QCOMPARE(en.newVersionAvailable(u"%1"_s), u"New version %1 is now available. Click to download."_s);
        // An empty version leaves the blanks on both sides of its place, so the result has two
        // spaces in a row.
        QCOMPARE(en.newVersionAvailable(QString()), u"New version  is now available. Click to download."_s);
    }

    void localeSelection_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("code");
        // Each of the five languages has its own wording of this key, so the row shows which
        // language's table was picked.
        QTest::addColumn<QString>("selectServer"); // a text that differs in each of the five
        const QString en = u"Monitoring Server ( Default : Germany HTTPS )"_s;
        const QString ru = u"Выберите сервер мониторинга ( По умолчанию: EU Server )"_s;
        const QString fa = u"انتخاب سرور مانیتورینگ ( پیش فرض: EU Server )"_s;
        const QString zh = u"选择监控服务器 ( 默认：EU 服务器 )"_s;
        const QString es = u"Seleccionar servidor de monitoreo ( Predeterminado: Servidor EU )"_s;
        QTest::newRow("en") << QLocale(u"en"_s) << true << u"en"_s << en;
        // A region variant maps to its language's table; the code drops the region.
        QTest::newRow("en_US") << QLocale(u"en_US"_s) << true << u"en"_s << en;
        QTest::newRow("en_GB") << QLocale(u"en_GB"_s) << true << u"en"_s << en;
        QTest::newRow("ru") << QLocale(u"ru"_s) << true << u"ru"_s << ru;
        QTest::newRow("ru_UA") << QLocale(u"ru_UA"_s) << true << u"ru"_s << ru;
        QTest::newRow("fa_IR") << QLocale(u"fa_IR"_s) << true << u"fa"_s << fa;
        QTest::newRow("fa_AF") << QLocale(QLocale::Persian, QLocale::Afghanistan) << true << u"fa"_s << fa;
        QTest::newRow("zh_CN") << QLocale(u"zh_CN"_s) << true << u"zh"_s << zh;
        QTest::newRow("zh_TW") << QLocale(u"zh_TW"_s) << true << u"zh"_s << zh;
        QTest::newRow("es") << QLocale(u"es"_s) << true << u"es"_s << es;
        QTest::newRow("es_MX") << QLocale(u"es_MX"_s) << true << u"es"_s << es;
        // The same result when the locale is built from enums rather than from a name.
        QTest::newRow("es-MX") << QLocale(QLocale::Spanish, QLocale::Mexico) << true << u"es"_s << es;
        // An unsupported locale falls back to English texts, but languageCode still reports the
        // locale's own language.
        QTest::newRow("de") << QLocale(u"de"_s) << false << u"de"_s << en;
        QTest::newRow("de_DE") << QLocale(u"de_DE"_s) << false << u"de"_s << en;
        QTest::newRow("fr_CA") << QLocale(u"fr_CA"_s) << false << u"fr"_s << en;
        // Arabic shares the Persian script, but a shared script is not enough to pick the Persian
        // table.
        QTest::newRow("ar (same script as fa)") << QLocale(u"ar_EG"_s) << false << u"ar"_s << en;
        // QLocale reads the old Hebrew code "iw" as "he", so the reported code is the current one.
        QTest::newRow("old code iw") << QLocale(u"iw"_s) << false << u"he"_s << en;
        // The C locale reports "C" as its code and falls back to English texts.
        QTest::newRow("C") << QLocale::c() << false << u"C"_s << en;
    }

    void localeSelection()
    {
        QFETCH(QLocale, locale);
        QFETCH(bool, supported);
        QFETCH(QString, code);
        QFETCH(QString, selectServer);
        QCOMPARE(AppLocalizations::isSupported(locale), supported);
        QCOMPARE(AppLocalizations::languageCode(locale), code);
        const AppLocalizations texts = AppLocalizations::load(locale);
        // load keeps the locale exactly as given, region included, even when the texts come from
        // another language or from the English fallback.
        QCOMPARE(texts.locale(), locale);
        QCOMPARE(texts.selectServer(), selectServer);
        // Constructing directly and calling load pick the same table for the same locale.
        QCOMPARE(AppLocalizations(locale).selectServer(), selectServer);
    }

    void languageNames()
    {
        // The order of this list is the order in which the other data slots build their rows.
        QCOMPARE(AppLocalizations::supportedLanguageCodes(),
                 (QStringList{u"en"_s, u"ru"_s, u"fa"_s, u"zh"_s, u"es"_s}));
        QCOMPARE(AppLocalizations::nativeLanguageName(u"en"_s), u"English"_s);
        QCOMPARE(AppLocalizations::nativeLanguageName(u"ru"_s), u"Русский"_s);
        QCOMPARE(AppLocalizations::nativeLanguageName(u"fa"_s), u"فارسی"_s);
        QCOMPARE(AppLocalizations::nativeLanguageName(u"zh"_s), u"中國人"_s);
        QCOMPARE(AppLocalizations::nativeLanguageName(u"es"_s), u"Española"_s);
        // Unknown or empty codes get an empty name rather than a fallback.
        QVERIFY(AppLocalizations::nativeLanguageName(u"de"_s).isEmpty());
        QVERIFY(AppLocalizations::nativeLanguageName(QString()).isEmpty());
        // every offered language is one the table holds
        for (const QString &code : AppLocalizations::supportedLanguageCodes())
            QVERIFY(AppLocalizations::isSupported(QLocale(code)));
    }

    // A left-to-right text inside right-to-left text keeps its order: it is isolated, and nothing else
    // changes.
    void isolateLeftToRight()
    {
        // Eleven characters plus one isolate mark on each side gives a size of 13.
        const QString isolated = AppLocalizations::isolateLeftToRight(u"1 - Germany"_s);
        QCOMPARE(isolated.size(), 13);
        // U+2066 opens a left-to-right isolate and U+2069 closes it. Both are format characters,
        // which invisibleCharacters rejects inside stored texts, so they cannot be part of the
        // table itself.
        QCOMPARE(isolated.front(), QChar(0x2066));
        QCOMPARE(isolated.back(), QChar(0x2069));
        // The text between the two marks is unchanged.
        QCOMPARE(isolated.mid(1, 11), u"1 - Germany"_s);
    }

    // Instances share the one table: a text read through two instances is the same stored string.
    void instancesShareTheTable()
    {
        // es_MX and es_ES both select the Spanish table.
        const AppLocalizations a(QLocale(u"es_MX"_s));
        const AppLocalizations b(QLocale(u"es_ES"_s));
        // Equal data pointers show that both accessors return the same stored string rather than a
        // fresh copy of it.
        QCOMPARE(a.home().constData(), b.home().constData());
        // Repeated calls on one instance share that storage too, so reading a text allocates
        // nothing new.
        QCOMPARE(a.home().constData(), a.home().constData());
    }

    // What a screen pays to draw: a new instance and every text of the table.
    void benchmarkReadAllTexts()
    {
        // The keys are fetched outside the benchmark so that listing them is not measured.
        const QStringList keys = AppLocalizations::keys();
        qsizetype total = 0;
        // QBENCHMARK may run the block many times; total keeps adding up over every run.
        QBENCHMARK
        {
            const AppLocalizations texts = AppLocalizations::load(QLocale(QLocale::Persian));
            for (const QString &key : keys)
                total += texts.text(key).size();
        }
        // Uses the result so the reads count for something, and fails if every text read back
        // empty.
        QVERIFY(total > 0);
    }
};

// Provides main() with a QCoreApplication and no GUI. The moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "tst_app_localizations.moc"
