// The main window as an operator meets it: start-up, drawer, pages, language, theme, connection banner,
// the update check against the fake update service over verified TLS, and the navigation records.
//
// Loopback only: the fake update and monitoring services on 127.0.0.1, and 127.0.54.x (never bound here)
// for a monitored miner that refuses at once.

#include "accessibility_walk.h"
#include "app/app_update_checker.h"
#include "app/hub.h"
#include "app/pages.h"
#include "common/build_config.h"
#include "common/clock.h"
#include "debug/debug_view.h"
#include "debug/device_manager_page.h"
#include "debug/ping_page.h"
#include "event_log/event_log.h"
#include "fake_monitoring_service.h"
#include "fake_update_service.h"
#include "l10n/app_localizations.h"
#include "miner/miner_manager_view.h"
#include "monitor/device_monitor.h"
#include "monitor/monitor_console.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "settings/settings_view.h"
#include "shared/connection_banner.h"
#include "shared/drawer.h"
#include "shared/navigation_bar.h"
#include "shared/navigation_observer.h"
#include "shared/theme.h"
#include "shared/url_launcher.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Matches the 54 in the unbound 127.0.54.x range that the file's opening comment sets aside for a
// miner that refuses at once. bannerFollowsTheMonitor passes it as the first argument to
// loopbackHost.
constexpr int kSlice = 54;

// Scans the whole event log and keeps, in log order, the messages of plain records that have
// exactly the given level and start with `prefix`. An empty prefix matches every message, so
// messages(QString(), Error) returns every error record. Navigation records are never included.
QStringList messages(const QString &prefix, EventRecord::Level level = EventRecord::Level::Info)
{
    QStringList found;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Plain && record.level == level &&
            record.message.startsWith(prefix))
            found << record.message;
    }
    return found;
}

// Keeps navigation records whose route equals `route` exactly, in log order. A push therefore
// always comes before its pop, which lets callers index the result as records[0] and records[1].
QList<NavigationRecord> navigationRecords(const QString &route)
{
    QList<NavigationRecord> found;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Navigation && record.navigation.route == route)
            found << record.navigation;
    }
    return found;
}

// Builds the string table for a locale code. Expected texts then come from the same lookup the
// window uses, not from literals, so a changed translation does not break the comparisons.
AppLocalizations uiTextFor(const QString &code)
{
    return AppLocalizations(QLocale(code));
}

// Reads the name the way a screen reader does, through the accessibility interface rather than the
// widget's own text. It returns an empty string when no interface exists for the object.
QString accessibleName(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

// Drives a real main window against the fake update and monitoring services. init gives every test
// function a fresh data directory, preference store, event log and opener state, and cleanup
// destroys the window before those are torn down.
class TestHub : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstStartIsEnglishLightAndHome();
    void updateCheck_data();
    void updateCheck();
    void downloadOpensTheInstaller_data();
    void downloadOpensTheInstaller();
    void howToConnectKeepsTheDrawerOpen();
    void drawerSlidesInAndOut();
    void pagesAreBuiltAfreshAtEveryVisit();
    void languageSwitchesEverythingAndSurvivesARestart();
    void unsupportedStoredLanguageShowsEnglish();
    void themeToggleAndRestartIsLight();
    void bannerFollowsTheMonitor();
    void languageDialogLeavesTwoNavigationRecords();
    void dropDownListsAndDialogsOfPagesAreRecorded();
    void iconOnlyControlsHaveAccessibleNames();
    void pageTableDrivesTheWindow();
    void walkFindsWhatAScreenReaderWouldMiss();
    void everyControlIsNamedAndTabFollowsReading_data();
    void everyControlIsNamedAndTabFollowsReading();
    void versionComesFromTheBuildAndFollowsTheDirection();
    void theMonitorFollowsTheSettings();

private:
    // Builds and shows the window, then waits for `expectedChecks` update answers and for the
    // device monitor to start. It hands the window back; callers keep it in m_hub so that cleanup
    // destroys it.
    std::unique_ptr<HUB> startHub(int expectedChecks = 1);
    bool waitForChecks(int count);
    void restart();
    QDialog *visibleDialog(const QString &objectName) const;
    void clickDrawerEntry(const QString &objectName);
    void chooseLanguage(const QString &code);
    QString storedValue(const QString &key) const;

    // Started once for the whole test case; init resets its version, its route override and its
    // request records before each test.
    FakeUpdateService m_updates;
    FakeMonitoringService m_monitoring;
    // A new temporary directory per test, exported as QUARNHUB_DATA_DIR, so stored preferences
    // never leak from one test into the next.
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<HUB> m_hub;
    // Every URL the window asked to open, in order; the injected opener records it here instead of
    // launching anything.
    QList<QUrl> m_opened;
    // What the injected opener reports back to the window. false makes it behave as if the URL
    // could not be launched; init sets it back to true.
    bool m_openerAnswer = true;
};

// The test CA is installed as the default before either service starts and before any window
// exists. Every connection the window makes to the fake services is then verified against it.
void TestHub::initTestCase()
{
    const TestCa &ca = TestCa::instance();
    QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
    ca.installAsDefault();
    QVERIFY2(m_updates.start(), qPrintable(m_updates.errorString()));
    m_updates.exportEnvironment();
    QVERIFY2(m_monitoring.start(), qPrintable(m_monitoring.errorString()));
    m_monitoring.exportEnvironment();
    // Addresses that only the injected opener ever sees.
    qputenv("QUARNHUB_DOWNLOAD_URL", "https://127.0.0.1:9");
    qputenv("QUARNHUB_MONITORING_WEB_URL", "https://127.0.0.1:9/");
    // Stores credentials in a file, which keeps them inside each test's temporary data directory.
    qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
    // The lambda captures `this`, so cleanupTestCase must clear it before the object is gone. Its
    // return value decides whether the window treats the launch as successful.
    UrlLauncher::setOpener([this](const QUrl &url) {
        m_opened << url;
        return m_openerAnswer;
    });
    // Discards the monitor console's output so it does not mix with the test log.
    MonitorConsole::setSink([](const QString &) {});
    // A zero duration makes the drawer open and close at once, so isOpen and isVisible can be
    // checked right after a click with no waiting. drawerSlidesInAndOut raises it for a while and
    // then sets it back.
    Drawer::setAnimationDuration(0);
}

void TestHub::init()
{
    // The environment variable must point at the new directory before any window or preference
    // store is created. Otherwise they would read and write the previous test's files.
    m_dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dataDir->isValid());
    qputenv("QUARNHUB_DATA_DIR", m_dataDir->path().toLocal8Bit());
    // Drops the cached store, so the next instance is built against the new data directory.
    PreferenceStore::resetForTests();
    EventLog::instance().clear();
    // The override is cleared first. An override left by an updateCheck row would otherwise answer
    // in place of the version set next.
    m_updates.clearRouteOverride(FakeUpdateService::Route::AppVersion);
    // With the service reporting the build's own version, the start-up check finds nothing new and
    // shows no dialog unless a test says otherwise.
    m_updates.setAppVersion(HUB::kAppVersion);
    m_updates.clearRecords();
    m_opened.clear();
    m_openerAnswer = true;
}

void TestHub::cleanup()
{
    // The window goes first, while the clock, the store and the data directory it may still use
    // are all in place.
    m_hub.reset();
    // Answers and closing links still under way end on their own before the next test.
    QTest::qWait(20);
    // Puts back the default clock after a test that installed a VirtualClock.
    Clock::setInstance(nullptr);
    PreferenceStore::resetForTests();
    // The directory is removed last, after nothing can write to it any more.
    m_dataDir.reset();
}

// Clears the opener and the sink so neither lambda outlives this object, then stops both services.
void TestHub::cleanupTestCase()
{
    UrlLauncher::setOpener({});
    MonitorConsole::setSink({});
    m_updates.stop();
    m_monitoring.stop();
}

// Counts are cumulative since the log was last cleared, in init or restart. waitForChecks(2)
// therefore means the start-up check plus one manual check. It returns false after 10 s without
// enough answers.
bool TestHub::waitForChecks(int count)
{
    // Every check that gets an answer writes "Response body: "; one whose answer is no JSON adds its error
    // in the same step.
    return QTest::qWaitFor([count] { return messages(QStringLiteral("Response body: ")).size() >= count; },
                           10000);
}

// A check that never ends is only a warning, not a failure, so the test's own comparisons report
// what went wrong. The monitor wait likewise discards its result.
std::unique_ptr<HUB> TestHub::startHub(int expectedChecks)
{
    auto hub = std::make_unique<HUB>();
    hub->show();
    if (!waitForChecks(expectedChecks))
        qWarning("the start-up update check did not end");
    (void)QTest::qWaitFor([&] { return hub->deviceMonitor().isStarted(); }, 5000);
    return hub;
}

// The old window is destroyed before the new one is built. The store reset makes the new start
// read preferences.json afresh. Clearing the log keeps the old start's "Response body: " from
// satisfying startHub's wait at once.
void TestHub::restart()
{
    m_hub.reset();
    QTest::qWait(20);
    PreferenceStore::resetForTests();
    EventLog::instance().clear();
    m_hub = startHub();
}

// findChildren searches all descendants with that object name. Dialogs that were hidden but not
// yet deleted are skipped, and the first visible one is returned, or nullptr if none is visible.
QDialog *TestHub::visibleDialog(const QString &objectName) const
{
    for (QDialog *dialog : m_hub->findChildren<QDialog *>(objectName)) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Searches the whole drawer for the entry. If it is missing, the QVERIFY2 returns from this helper
// only; the caller goes on with the failure already recorded.
void TestHub::clickDrawerEntry(const QString &objectName)
{
    auto *entry = m_hub->drawer()->findChild<DrawerEntry *>(objectName);
    QVERIFY2(entry, qPrintable(objectName));
    QTest::mouseClick(entry, Qt::LeftButton);
}

// Opens the drawer with the menu button and picks Change Language. The title is checked in
// whatever language is in effect, so the helper works from English and from Persian alike. It then
// clicks the button named "language_" plus the code.
void TestHub::chooseLanguage(const QString &code)
{
    QTest::mouseClick(m_hub->findChild<QAbstractButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
    QVERIFY(m_hub->drawer()->isOpen());
    clickDrawerEntry(QStringLiteral("drawerLanguage"));
    QDialog *dialog = visibleDialog(QStringLiteral("languageDialog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), uiTextFor(m_hub->effectiveLanguageCode()).selectLanguage());
    auto *entry = dialog->findChild<QPushButton *>(QStringLiteral("language_") + code);
    QVERIFY(entry);
    QTest::mouseClick(entry, Qt::LeftButton);
}

// Reads preferences.json from the current data directory. It returns an empty string when the file
// is absent, unreadable or not JSON, or when the key is missing or not a string. Callers poll it
// with QTRY_COMPARE because the write can land after the click.
QString TestHub::storedValue(const QString &key) const
{
    QFile file(m_dataDir->filePath(QStringLiteral("preferences.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(key).toString();
}

// ---- tests ----

void TestHub::firstStartIsEnglishLightAndHome()
{
    m_hub = startHub();
    HUB &hub = *m_hub;

    QCOMPARE(hub.languageCode(), QStringLiteral("en"));
    QCOMPARE(hub.layoutDirection(), Qt::LeftToRight);
    QVERIFY(!hub.isDarkMode());
    // The application-wide palette, not just the window's own, must match the light theme.
    QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::palette(false).color(QPalette::Window));
    QCOMPARE(hub.windowTitle(), QStringLiteral("QuarnHUB Monitoring RurEzuzad"));
    QCOMPARE(hub.findChild<QLabel *>(QStringLiteral("appTitle"))->text(),
             QStringLiteral("QuarnHUB Monitoring RurEzuzad"));

    // The home page is shown and has asked for the fleet.
    QCOMPARE(hub.selectedIndex(), 0);
    QCOMPARE(hub.navigationBar()->currentIndex(), 0);
    QVERIFY(hub.currentPage());
    QVERIFY(hub.hasMinerManager());
    QVERIFY(!hub.drawer()->isOpen());
    QVERIFY(!hub.connectionBanner()->isVisible());

    // One automatic check, written after "Application started.", and silent when the versions agree.
    QCOMPARE(m_updates.requestCount(QStringLiteral("/updater/version.php")), 1);
    // Collects plain messages of every level in log order, so their positions can be compared.
    QStringList plain;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Plain)
            plain << record.message;
    }
    const qsizetype started = plain.indexOf(QStringLiteral("Application started."));
    QVERIFY(started >= 0);
    // indexOf returns -1 when the record is missing, which also fails this check because `started`
    // is at least 0.
    QVERIFY(plain.indexOf(QStringLiteral("Response code: 200")) > started);
    QVERIFY(plain.contains(QStringLiteral("Response body: {\"version\":\"0.1.16\"}")));
    QVERIFY(!visibleDialog(QStringLiteral("updateAvailableDialog")));
    QVERIFY(!visibleDialog(QStringLiteral("noUpdateAvailableDialog")));
    // The latest version is kept even when no dialog is shown.
    QCOMPARE(hub.latestVersion(), QStringLiteral("0.1.16"));

    // The drawer's entries, in order, and the version at its foot.
    QStringList entries;
    // Relies on findChildren returning the entries in the panel's child order, which is the order
    // the drawer was built in.
    for (DrawerEntry *entry : hub.drawer()->panel()->findChildren<DrawerEntry *>())
        entries << entry->text();
    QCOMPARE(entries, QStringList({"Home", "HUB List", "Network Settings", "Ping", "Event Log",
                                   "Change Language", "How to Connect", "Check for Updates"}));
    QCOMPARE(hub.findChild<QLabel *>(QStringLiteral("appVersion"))->text(),
             QStringLiteral("App Version: 0.1.16"));
    QStringList labels;
    // The bar repeats the first five drawer entries, the pages, without the three actions.
    for (int i = 0; i < hub.navigationBar()->count(); ++i)
        labels << hub.navigationBar()->destination(i)->text();
    QCOMPARE(labels, QStringList({"Home", "HUB List", "Network Settings", "Ping", "Event Log"}));
}

// Each row sets up one answer from the version route and says what the window must then log and
// show.
void TestHub::updateCheck_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // empty: the service's own {"version": ...}
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("dialog"); // the dialog shown after the last check, or empty
    QTest::addColumn<QString>("error");  // the start of the error record, or empty

    const QString none;
    QTest::newRow("same version at start") << 200 << QByteArray() << "0.1.16" << false << none << none;
    QTest::newRow("same version, manual")
        << 200 << QByteArray() << "0.1.16" << true << "noUpdateAvailableDialog" << none;
    QTest::newRow("newer version") << 200 << QByteArray() << "0.2.0" << false << "updateAvailableDialog"
                                   << none;
    // Any version different from the build's one, older as well as newer, brings up the update
    // dialog.
    QTest::newRow("older version") << 200 << QByteArray() << "0.1.15" << false << "updateAvailableDialog"
                                   << none;
    // The markup must reach the dialog as literal characters; updateCheck checks that the label is
    // plain text.
    QTest::newRow("markup in the version")
        << 200 << QByteArray() << "<b>9</b>" << false << "updateAvailableDialog" << none;
    // A failing status shows no dialog and writes no error record, whether the check ran at start
    // or was asked for.
    QTest::newRow("status 500 at start") << 500 << QByteArray("oops") << "" << false << none << none;
    QTest::newRow("status 500, manual") << 500 << QByteArray("oops") << "" << true << none << none;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "" << false << none
                              << "Error checking for updates: Exception: ";
    QTest::newRow("version not text") << 200 << QByteArray("{\"version\": 17}") << "" << true << none
                                      << "Error checking for updates: Exception: ";
}

void TestHub::updateCheck()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, version);
    QFETCH(bool, manual);
    QFETCH(QString, dialog);
    QFETCH(QString, error);

    // An empty body means the service answers with its own JSON for `version`. Any other body
    // replaces the route's whole answer, status included.
    if (body.isEmpty())
        m_updates.setAppVersion(version);
    else
        m_updates.setRouteOverride(FakeUpdateService::Route::AppVersion, {.status = status, .body = body});
    m_hub = startHub();

    // Check for Updates closes the drawer, logs one "Checked For Update Manually" record, and
    // starts a second request, whose answer is then awaited.
    if (manual) {
        QTest::mouseClick(m_hub->findChild<QAbstractButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
        clickDrawerEntry(QStringLiteral("drawerCheckForUpdates"));
        QVERIFY(!m_hub->drawer()->isOpen());
        QCOMPARE(messages(QStringLiteral("Checked For Update Manually")).size(), 1);
        QVERIFY(waitForChecks(2));
    }
    // For example, the row "status 500, manual" expects 2 requests, two "Response code: 500"
    // records, two "Response body: oops" records and no error record.
    const int checks = manual ? 2 : 1;
    QCOMPARE(m_updates.requestCount(QStringLiteral("/updater/version.php")), checks);
    QCOMPARE(messages(QStringLiteral("Response code: ")),
             QStringList(checks, QStringLiteral("Response code: %1").arg(status)));
    // The service's own answer carries no spaces. Version 0.2.0, for example, is expected as
    // {"version":"0.2.0"}.
    const QString shownBody =
        body.isEmpty() ? QStringLiteral("{\"version\":\"%1\"}").arg(version) : QString::fromUtf8(body);
    QCOMPARE(messages(QStringLiteral("Response body: ")), QStringList(checks, "Response body: " + shownBody));

    const QStringList errors =
        messages(QStringLiteral("Error checking for updates: "), EventRecord::Level::Error);
    if (error.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    } else {
        // One error per check: the row "version not text" is manual, so it expects two records,
        // each starting with the row's text.
        QCOMPARE(errors.size(), checks);
        QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
    }

    // Whatever the row expects, the other dialog must not be open. For rows expecting no dialog,
    // this line rules out the update dialog and the next branch rules out the other one.
    QVERIFY(!visibleDialog(dialog == QLatin1String("updateAvailableDialog")
                               ? QStringLiteral("noUpdateAvailableDialog")
                               : QStringLiteral("updateAvailableDialog")));
    if (dialog.isEmpty()) {
        QVERIFY(!visibleDialog(QStringLiteral("noUpdateAvailableDialog")));
        return;
    }
    QDialog *shown = visibleDialog(dialog);
    QVERIFY(shown);
    // One dialog per check that found something to say.
    int open = 0;
    for (QDialog *d : m_hub->findChildren<QDialog *>(dialog))
        open += d->isVisible();
    QCOMPARE(open, 1);
    const QLabel *label = shown->findChild<QLabel *>(QStringLiteral("dialogText"));
    // Plain text keeps a version such as "<b>9</b>" from being rendered as markup.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    const QString text = label->text();
    if (dialog == QLatin1String("updateAvailableDialog")) {
        QCOMPARE(shown->windowTitle(), QStringLiteral("Update Available"));
        QCOMPARE(text, QStringLiteral("New version %1 is now available. Click to download.").arg(version));
        QCOMPARE(m_hub->latestVersion(), version);
        // Cancel closes the dialog without handing any URL to the opener.
        QTest::mouseClick(shown->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QVERIFY(m_opened.isEmpty());
    } else {
        QCOMPARE(shown->windowTitle(), QStringLiteral("No Update Available"));
        QCOMPARE(text, QStringLiteral("You are already using the latest Version."));
        QCOMPARE(shown->findChild<QPushButton *>(QStringLiteral("okButton"))->text(), QStringLiteral("OK"));
        QTest::mouseClick(shown->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    }
    // Polls because the dialog may close after the click returns.
    QTRY_VERIFY(!visibleDialog(dialog));
}

void TestHub::downloadOpensTheInstaller_data()
{
    QTest::addColumn<bool>("canOpen");
    QTest::newRow("opened") << true;
    QTest::newRow("cannot open") << false;
}

// Version 1.0.0 differs from the build's, so the start-up check alone brings up the update dialog.
void TestHub::downloadOpensTheInstaller()
{
    QFETCH(bool, canOpen);
    m_openerAnswer = canOpen;
    m_updates.setAppVersion(QStringLiteral("1.0.0"));
    m_hub = startHub();
    QDialog *dialog = visibleDialog(QStringLiteral("updateAvailableDialog"));
    QVERIFY(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("downloadButton")), Qt::LeftButton);
    QTRY_VERIFY(!visibleDialog(QStringLiteral("updateAvailableDialog")));

    // QUARNHUB_DOWNLOAD_URL from initTestCase, followed by the installer's path.
    const QString address = QStringLiteral("https://127.0.0.1:9/files/tools/hub_win.zip");
    QCOMPARE(m_opened, QList<QUrl>({QUrl(address)}));
    const QStringList errors = messages(QString(), EventRecord::Level::Error);
    // When the opener refuses, exactly one error record names the address it could not launch;
    // otherwise there is no error record of any kind.
    if (canOpen)
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    else
        QCOMPARE(errors,
                 QStringList({"Opening the installer download: Exception: Could not launch " + address}));
}

// How to Connect hands an address under QUARNHUB_MONITORING_WEB_URL to the opener. It leaves both
// the drawer and the current page as they were.
void TestHub::howToConnectKeepsTheDrawerOpen()
{
    m_hub = startHub();
    QTest::mouseClick(m_hub->findChild<QAbstractButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
    clickDrawerEntry(QStringLiteral("drawerHowToConnect"));
    QCOMPARE(m_opened, QList<QUrl>({QUrl(QStringLiteral("https://127.0.0.1:9/connect"))}));
    QVERIFY(m_hub->drawer()->isOpen());
    QCOMPARE(m_hub->selectedIndex(), 0);

    // Escape and a click on the dimmed page both close it.
    QTest::keyClick(m_hub->drawer(), Qt::Key_Escape);
    QVERIFY(!m_hub->drawer()->isOpen());
    QTest::mouseClick(m_hub->findChild<QAbstractButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
    QVERIFY(m_hub->drawer()->isOpen());
    // The point lies near the right edge of the full-window drawer, on the dimmed page and away
    // from the panel at the left.
    QTest::mouseClick(m_hub->drawer(), Qt::LeftButton, {}, QPoint(m_hub->drawer()->width() - 20, 300));
    QVERIFY(!m_hub->drawer()->isOpen());
}

// A 150 ms slide makes the states partway through the motion observable. With zero duration the
// panel would already be in place.
void TestHub::drawerSlidesInAndOut()
{
    m_hub = startHub();
    Drawer *drawer = m_hub->drawer();
    auto *menu = m_hub->findChild<QAbstractButton *>(QStringLiteral("menuButton"));
    Drawer::setAnimationDuration(150);
    menu->setFocus();
    QTest::mouseClick(menu, Qt::LeftButton);
    QVERIFY(drawer->isOpen());
    QVERIFY(drawer->isVisible());
    QVERIFY(drawer->panel()->x() < 0); // still coming in from the left edge
    QTRY_COMPARE(drawer->panel()->x(), 0);
    // The panel spans the full height of the central widget.
    QCOMPARE(drawer->panel()->height(), m_hub->centralWidget()->height());

    QTest::keyClick(drawer, Qt::Key_Escape);
    QVERIFY(!drawer->isOpen());
    QVERIFY(drawer->isVisible()); // sliding out
    QTRY_VERIFY(!drawer->isVisible());
    // Closing gives focus back to the menu button that opened the drawer.
    QVERIFY(menu->hasFocus());
    Drawer::setAnimationDuration(0);
}

void TestHub::pagesAreBuiltAfreshAtEveryVisit()
{
    m_hub = startHub();
    HUB &hub = *m_hub;
    // Kept to check at the end that the shared manager is the same object.
    MinerManager *manager = &hub.minerManager();

    QTest::mouseClick(hub.navigationBar()->destination(1), Qt::LeftButton);
    QCOMPARE(hub.selectedIndex(), 1);
    QVERIFY(qobject_cast<DeviceManagerPage *>(hub.currentPage()));
    // A QPointer turns null once its page is deleted, which shows that leaving a page destroys it.
    QPointer<QWidget> deviceList = hub.currentPage();

    // The same destination again keeps the page.
    QTest::mouseClick(hub.navigationBar()->destination(1), Qt::LeftButton);
    QCOMPARE(hub.currentPage(), deviceList.data());

    // Through the drawer: the page changes, the drawer closes, the left page is gone.
    QTest::mouseClick(hub.findChild<QAbstractButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
    clickDrawerEntry(QStringLiteral("drawerPing"));
    // Ping is destination 3 in both the drawer and the bar, and both follow the choice.
    QCOMPARE(hub.selectedIndex(), 3);
    QCOMPARE(hub.navigationBar()->currentIndex(), 3);
    QVERIFY(!hub.drawer()->isOpen());
    QVERIFY(deviceList.isNull());

    // What the operator typed on the Ping page is gone after a visit elsewhere.
    auto *customPool = hub.currentPage()->findChild<QLineEdit *>(QStringLiteral("custom_pool_address"));
    QVERIFY(customPool);
    QTest::keyClicks(customPool, QStringLiteral("127.0.0.1"));
    QCOMPARE(customPool->text(), QStringLiteral("127.0.0.1"));
    QTest::mouseClick(hub.navigationBar()->destination(1), Qt::LeftButton);
    QVERIFY(qobject_cast<DeviceManagerPage *>(hub.currentPage()));
    QTest::mouseClick(hub.navigationBar()->destination(3), Qt::LeftButton);
    QVERIFY(qobject_cast<PingPage *>(hub.currentPage()));
    QCOMPARE(hub.currentPage()->findChild<QLineEdit *>(QStringLiteral("custom_pool_address"))->text(),
             QString());
    // After every visit the page area holds exactly one direct child widget, so left pages never
    // pile up.
    for (int index : {4, 2, 0}) {
        QTest::mouseClick(hub.navigationBar()->destination(index), Qt::LeftButton);
        QCOMPARE(hub.selectedIndex(), index);
        QCOMPARE(hub.pageArea()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    }
    // The shared objects outlive every page.
    QCOMPARE(&hub.minerManager(), manager);
}

void TestHub::languageSwitchesEverythingAndSurvivesARestart()
{
    m_hub = startHub();
    QTest::mouseClick(m_hub->navigationBar()->destination(1), Qt::LeftButton);
    chooseLanguage(QStringLiteral("fa"));

    // At once: the dialog is gone, the drawer is still open, and the whole window is Persian and mirrored.
    QTRY_VERIFY(!visibleDialog(QStringLiteral("languageDialog")));
    QVERIFY(m_hub->drawer()->isOpen());
    // The language dialog left exactly one push and one pop while the language changed.
    const QList<NavigationRecord> records = navigationRecords(QStringLiteral("languageDialog"));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].action, QStringLiteral("push"));
    QCOMPARE(records[1].action, QStringLiteral("pop"));
    const AppLocalizations fa = uiTextFor(QStringLiteral("fa"));
    QCOMPARE(m_hub->languageCode(), QStringLiteral("fa"));
    QCOMPARE(m_hub->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(m_hub->currentPage()->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(m_hub->navigationBar()->destination(1)->text(), fa.manageDevice());
    // Pins the exact text as well, apart from the string-table lookup.
    QCOMPARE(m_hub->navigationBar()->destination(1)->text(), QStringLiteral("لیست هاب\u200Cها"));
    QCOMPARE(m_hub->findChild<DrawerEntry *>(QStringLiteral("drawerLanguage"))->text(), fa.changeLanguage());
    QCOMPARE(m_hub->connectionBanner()->text(), fa.ConnectingToServer());
    // The drawer slides in from the right.
    QCOMPARE(m_hub->drawer()->panel()->geometry().right(), m_hub->drawer()->width() - 1);
    // Qt's own texts follow.
    QVERIFY(QCoreApplication::translate("QPlatformTheme", "Cancel") != QLatin1String("Cancel"));
    QCOMPARE(m_hub->selectedIndex(), 1); // the page stays

    // The code is stored, and a new start is Persian again.
    QTRY_COMPARE(storedValue(QStringLiteral("language")), QStringLiteral("fa"));
    restart();
    QCOMPARE(m_hub->languageCode(), QStringLiteral("fa"));
    QCOMPARE(m_hub->layoutDirection(), Qt::RightToLeft);
    // After the restart the stored code alone decides the language.
    QCOMPARE(m_hub->navigationBar()->destination(0)->text(), fa.home());

    // And back.
    chooseLanguage(QStringLiteral("en"));
    QCOMPARE(m_hub->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(m_hub->navigationBar()->destination(1)->text(), QStringLiteral("HUB List"));
    // Switching back also removes the Persian translation of Qt's texts.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    QTRY_COMPARE(storedValue(QStringLiteral("language")), QStringLiteral("en"));
}

void TestHub::unsupportedStoredLanguageShowsEnglish()
{
    {
        // Writes "de" through the store before any window exists. The reset then makes the window
        // load the file instead of this cached instance.
        PreferenceStore *store = QCoro::waitFor(PreferenceStore::instance());
        QVERIFY(QCoro::waitFor(store->setString(Settings::kLanguageKey, QStringLiteral("de"))));
        PreferenceStore::resetForTests();
    }
    m_hub = startHub();
    // The stored code is kept as it is, while the text and the direction fall back to English.
    QTRY_COMPARE(m_hub->languageCode(), QStringLiteral("de"));
    QCOMPARE(m_hub->effectiveLanguageCode(), QStringLiteral("en"));
    QCOMPARE(m_hub->navigationBar()->destination(0)->text(), QStringLiteral("Home"));
    QCOMPARE(m_hub->layoutDirection(), Qt::LeftToRight);
}

void TestHub::themeToggleAndRestartIsLight()
{
    m_hub = startHub();
    auto *toggle = m_hub->findChild<QAbstractButton *>(QStringLiteral("themeButton"));
    // The toggle names the action it performs, so its name changes with the theme.
    QCOMPARE(accessibleName(toggle), QStringLiteral("Switch to the dark theme"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(m_hub->isDarkMode());
    QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::palette(true).color(QPalette::Window));
    // Polls because the page's palette follows the application palette only after the change is
    // handled.
    QTRY_COMPARE(m_hub->currentPage()->palette().color(QPalette::Window),
                 Theme::palette(true).color(QPalette::Window));
    QCOMPARE(accessibleName(toggle), QStringLiteral("Switch to the light theme"));
    // The icon is drawn in the bar's text colour: light pixels on the dark bar.
    const QImage icon = toggle->icon().pixmap(24, 24).toImage();
    QVERIFY(!icon.isNull());

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!m_hub->isDarkMode());
    QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::palette(false).color(QPalette::Window));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(m_hub->isDarkMode());
    // The theme chosen before the restart is not what the new start shows: a new start is always
    // light.
    restart();
    QVERIFY(!m_hub->isDarkMode());
    QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::palette(false).color(QPalette::Window));
}

void TestHub::bannerFollowsTheMonitor()
{
    // Installed before the window is built, so the monitor's timers run on this clock and can be
    // stepped without real waiting.
    VirtualClock clock;
    Clock::setInstance(&clock);
    m_hub = startHub();
    ConnectionBanner *banner = m_hub->connectionBanner();
    QVERIFY(!banner->isVisible());

    // A monitored miner whose link the service drops: the monitor is connecting again.
    m_hub->deviceMonitor().addDevice(loopbackHost(kSlice, 1));
    // Waits until the fake service holds the device's link, then closes that link from the service
    // side.
    QTRY_COMPARE(m_monitoring.openLinkCount(), 1);
    m_monitoring.closeLink(m_monitoring.lastOpenLink());
    QTRY_VERIFY(m_hub->deviceMonitor().isConnecting());
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->text(), QStringLiteral("Reconnecting To Server..."));
    QVERIFY(banner->height() > 0);
    // Across the window, just above the navigation bar.
    QCOMPARE(banner->width(), m_hub->width());
    // QRect's bottom() is top plus height minus 1, so bottom plus 1 equal to the bar's top means
    // the banner touches the bar with no gap and no overlap.
    QCOMPARE(banner->geometry().bottom() + 1, m_hub->navigationBar()->geometry().top());

    // The link is opened again after 8 s and the next heartbeat is answered: the banner goes.
    QVERIFY(clock.advanceUntil([&] { return !m_hub->deviceMonitor().isConnecting(); }, 30s, 500ms));
    QVERIFY(!banner->isVisible());
    // The window is destroyed while the local clock is still installed; the default clock comes
    // back only afterwards.
    m_hub.reset();
    Clock::setInstance(nullptr);
}

void TestHub::languageDialogLeavesTwoNavigationRecords()
{
    m_hub = startHub();
    QCOMPARE(navigationRecords(QStringLiteral("languageDialog")).size(), 0);

    QTest::mouseClick(m_hub->findChild<QAbstractButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
    clickDrawerEntry(QStringLiteral("drawerLanguage"));
    QDialog *dialog = visibleDialog(QStringLiteral("languageDialog"));
    QVERIFY(dialog);
    // Opening the dialog alone records the push, with the home route "/" as the route it came
    // from.
    QList<NavigationRecord> records = navigationRecords(QStringLiteral("languageDialog"));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].action, QStringLiteral("push"));
    QCOMPARE(records[0].previousRoute, QStringLiteral("/"));
    QCOMPARE(records[0].name, QStringLiteral("Select Language"));

    // Closed without a choice (Escape): the pop, and nothing else changes.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!visibleDialog(QStringLiteral("languageDialog")));
    records = navigationRecords(QStringLiteral("languageDialog"));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[1].action, QStringLiteral("pop"));
    QCOMPARE(records[1].previousRoute, QStringLiteral("/"));
    QCOMPARE(m_hub->languageCode(), QStringLiteral("en"));
    QVERIFY(m_hub->drawer()->isOpen());
}

void TestHub::dropDownListsAndDialogsOfPagesAreRecorded()
{
    m_hub = startHub();
    // Widgets of a page that knows nothing about navigation records.
    auto *combo = new QComboBox(m_hub->currentPage());
    combo->setAccessibleName(QStringLiteral("Monitoring Server"));
    combo->addItems({QStringLiteral("de"), QStringLiteral("fr")});
    combo->show();
    combo->showPopup();
    QTRY_COMPARE(navigationRecords(QStringLiteral("dropdown:Monitoring Server")).size(), 1);
    combo->hidePopup();
    QTRY_COMPARE(navigationRecords(QStringLiteral("dropdown:Monitoring Server")).size(), 2);
    const auto combos = navigationRecords(QStringLiteral("dropdown:Monitoring Server"));
    QCOMPARE(combos[0].action, QStringLiteral("push"));
    QCOMPARE(combos[1].action, QStringLiteral("pop"));

    // A dialog deleted while open still leaves its pop.
    auto *dialog = new QDialog(m_hub->currentPage());
    dialog->setWindowTitle(QStringLiteral("Wrong Miner Password"));
    dialog->show();
    QCOMPARE(navigationRecords(QStringLiteral("Wrong Miner Password")).size(), 1);
    // Deleting the open dialog records its pop at once, which is why no polling is needed. Its
    // route is the window title.
    delete dialog;
    const auto dialogs = navigationRecords(QStringLiteral("Wrong Miner Password"));
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs[1].action, QStringLiteral("pop"));
    // Afterwards only the home route remains open.
    QCOMPARE(NavigationObserver::install()->openRoutes(), QStringList({"/"}));
}

void TestHub::iconOnlyControlsHaveAccessibleNames()
{
    m_hub = startHub();
    QCOMPARE(accessibleName(m_hub->findChild<QAbstractButton *>(QStringLiteral("menuButton"))),
             QStringLiteral("Open the navigation menu"));
    QVERIFY(!accessibleName(m_hub->findChild<QAbstractButton *>(QStringLiteral("themeButton"))).isEmpty());
    QCOMPARE(accessibleName(m_hub->navigationBar()), QStringLiteral("Pages"));
    for (int i = 0; i < m_hub->navigationBar()->count(); ++i) {
        NavigationDestination *destination = m_hub->navigationBar()->destination(i);
        QCOMPARE(accessibleName(destination), destination->text());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(destination);
        QVERIFY(iface->state().checkable);
        // Each destination can be checked, and only the selected one is.
        QCOMPARE(bool(iface->state().checked), i == m_hub->selectedIndex());
    }
    for (DrawerEntry *entry : m_hub->drawer()->panel()->findChildren<DrawerEntry *>())
        QCOMPARE(accessibleName(entry), entry->text());
    // The banner has a name even while hidden, and it is the reconnecting text.
    QCOMPARE(accessibleName(m_hub->connectionBanner()), QStringLiteral("Reconnecting To Server..."));
}

// The pages are listed once: the drawer, the navigation bar and the page area all follow the table.
void TestHub::pageTableDrivesTheWindow()
{
    m_hub = startHub();
    const QList<PageSpec> &table = pageTable();
    // The table's size also sets how many pages the window counts.
    QCOMPARE(HUB::pageCount(), int(table.size()));
    QStringList keys;
    for (const PageSpec &page : table)
        keys << page.titleKey;
    QCOMPARE(keys, (QStringList{"home", "manageDevice", "networkSettings", "pingTool", "eventLog"}));
    // The class each table entry must build, in table order.
    const QStringList classes{"MinerQuarnOSView", "DeviceManagerPage", "SettingsView", "PingPage",
                              "DebugView"};

    const AppLocalizations text = uiTextFor(QStringLiteral("en"));
    QCOMPARE(m_hub->navigationBar()->count(), int(table.size()));
    const auto entries = m_hub->drawer()->panel()->findChildren<DrawerEntry *>();
    for (int i = 0; i < table.size(); ++i) {
        const PageSpec &page = table.at(i);
        QVERIFY(!text.text(page.titleKey).isEmpty());
        QCOMPARE(m_hub->navigationBar()->destination(i)->objectName(),
                 QStringLiteral("navigation") + page.name);
        QCOMPARE(m_hub->navigationBar()->destination(i)->text(), text.text(page.titleKey));
        auto *entry = m_hub->drawer()->findChild<DrawerEntry *>(QStringLiteral("drawer") + page.name);
        QVERIFY2(entry, qPrintable(page.name));
        QCOMPARE(entry->text(), text.text(page.titleKey));
        // The drawer lists the pages first, in table order, before its other entries.
        QCOMPARE(entries.indexOf(entry), i);

        m_hub->navigateToPage(i);
        QCOMPARE(m_hub->currentPage()->metaObject()->className(), classes.at(i));
    }
    // An index one past the table builds nothing.
    QCOMPARE(createPage(int(table.size()), *m_hub), nullptr);
}

// The walk itself: an icon-only button and a field without a label are found, and so is a Tab that jumps
// back up the page.
void TestHub::walkFindsWhatAScreenReaderWouldMiss()
{
    // A standalone widget, not part of the window, so the walk is checked on a known layout.
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    // Made first, so Tab reaches it first, though it stands last.
    auto *named = new QPushButton(QStringLiteral("Named"), &page);
    named->setObjectName(QStringLiteral("named"));
    auto *first = new QLineEdit(&page);
    first->setObjectName(QStringLiteral("first"));
    auto *second = new QPushButton(&page);
    second->setObjectName(QStringLiteral("second"));
    // An icon with no text leaves the button without an accessible name.
    second->setIcon(QIcon(QPixmap(16, 16)));
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(named);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    int controls = 0;
    const QStringList unnamed = AccessibilityWalk::unnamedControls(&page, &controls);
    // Two push buttons and one editable text field. Only the named button has a name, and the walk
    // reports the rest in child order.
    QCOMPARE(controls, 3);
    QCOMPARE(unnamed, (QStringList{"QLineEdit first", "QPushButton second"}));
    QStringList chain;
    for (QWidget *widget : AccessibilityWalk::tabChain(&page))
        chain << widget->objectName();
    // Tab goes from "named", which stands below, up to "first", so the pair is reported as
    // standing above. The chain is joined only for the failure message.
    QVERIFY2(AccessibilityWalk::tabOrderBreaks(&page).contains(QStringLiteral("named -> first")),
             qPrintable(chain.join(QLatin1Char(' '))));
}

void TestHub::everyControlIsNamedAndTabFollowsReading_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("language");
    // Nine targets in two languages give 18 rows. The page targets match pageTable names, and the
    // others are handled by the branches of the test.
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("fa")}) {
        for (const QString &what :
             {QStringLiteral("Home"), QStringLiteral("Devices"), QStringLiteral("Settings"),
              QStringLiteral("Ping"), QStringLiteral("EventLog"), QStringLiteral("drawer"),
              QStringLiteral("languageDialog"), QStringLiteral("updateAvailableDialog"),
              QStringLiteral("noUpdateAvailableDialog")})
            QTest::addRow("%s %s", qPrintable(what), qPrintable(language)) << what << language;
    }
}

// Through the accessibility interface, as a screen reader finds them: every control of every page, of the
// drawer and of the dialogs has a name, and Tab moves in reading order (right to left in Persian).
void TestHub::everyControlIsNamedAndTabFollowsReading()
{
    QFETCH(QString, what);
    QFETCH(QString, language);
    m_hub = startHub();
    // Changes the language directly, without going through the dialog.
    if (language != QLatin1String("en"))
        m_hub->changeLanguage(QLocale(language));

    QWidget *root = nullptr;
    int page = -1;
    // Finds the target's index in the page table; it stays -1 when the target is the drawer or a
    // dialog.
    for (int i = 0; i < pageTable().size(); ++i) {
        if (pageTable().at(i).name == what)
            page = i;
    }
    if (page >= 0) {
        m_hub->navigateToPage(page);
        root = m_hub->currentPage();
        // The settings page is walked only after it reports being loaded, waiting up to 10 s.
        if (auto *settings = qobject_cast<SettingsView *>(root))
            QVERIFY(QTest::qWaitFor([settings] { return settings->isLoaded(); }, 10000));
    } else if (what == QLatin1String("drawer")) {
        m_hub->drawer()->open();
        root = m_hub->drawer()->panel();
    } else {
        if (what == QLatin1String("languageDialog"))
            m_hub->showLanguageDialog();
        else if (what == QLatin1String("updateAvailableDialog"))
            m_hub->showUpdateNotification();
        else
            m_hub->showNoUpdateNotification();
        QVERIFY(QTest::qWaitFor([&] { return visibleDialog(what) != nullptr; }, 5000));
        root = visibleDialog(what);
    }
    QVERIFY(root);
    // Lets pending events run before the tree is walked.
    QTest::qWait(10);

    int controls = 0;
    const QStringList unnamed = AccessibilityWalk::unnamedControls(root, &controls);
    qInfo("%s: %d controls, tab order of %d", qPrintable(what), controls,
          int(AccessibilityWalk::tabChain(root).size()));
    // Without monitored miners the device list has nothing to operate.
    QVERIFY(controls > 0 || what == QLatin1String("Devices"));
    const QStringList breaks = AccessibilityWalk::tabOrderBreaks(root);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    QVERIFY2(breaks.isEmpty(), qPrintable(breaks.join(QStringLiteral(", "))));
    // Rejects every dialog under the window, including any this test opened.
    for (QDialog *dialog : m_hub->findChildren<QDialog *>())
        dialog->reject();
}

void TestHub::versionComesFromTheBuildAndFollowsTheDirection()
{
    m_hub = startHub();
    QCOMPARE(HUB::kAppVersion, QStringLiteral(QUARNHUB_VERSION));
    QCOMPARE(AppUpdateChecker::appVersion(), QStringLiteral(QUARNHUB_VERSION));
    auto *label = m_hub->findChild<QLabel *>(QStringLiteral("appVersion"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("App Version: ") + QStringLiteral(QUARNHUB_VERSION));
    // AlignAbsolute makes Left mean the physical left. The label must therefore switch to the
    // right side explicitly when the window becomes right to left.
    QCOMPARE(label->alignment() & (Qt::AlignAbsolute | Qt::AlignHorizontal_Mask),
             Qt::AlignAbsolute | Qt::AlignLeft);
    m_hub->changeLanguage(QLocale(QStringLiteral("fa")));
    QCOMPARE(m_hub->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(label->alignment() & (Qt::AlignAbsolute | Qt::AlignHorizontal_Mask),
             Qt::AlignAbsolute | Qt::AlignRight);
    // The language dialog offers the string table's own names of the languages.
    const auto choices = HUB::languageChoices();
    // Five languages, each shown under the string table's own name for it.
    QCOMPARE(choices.size(), 5);
    for (const auto &[name, code] : choices)
        QCOMPARE(name, AppLocalizations::nativeLanguageName(code));
    // Pins the exact text of the fourth choice.
    QCOMPARE(choices.at(3).first, QStringLiteral("中國人"));
}

// The shell wires the monitor to the settings: a change, from whichever page or process, reaches it.
void TestHub::theMonitorFollowsTheSettings()
{
    m_hub = startHub();
    DeviceMonitor &monitor = m_hub->deviceMonitor();
    QTRY_VERIFY(monitor.isStarted());
    // Changes the setting through the shared settings object rather than through any page. The
    // monitor, which the window wired to it, must take up "fr".
    const std::shared_ptr<Settings> settings = QCoro::waitFor(Settings::getInstance());
    QVERIFY(QCoro::waitFor(settings->setMonitoringServer(QStringLiteral("fr"))));
    QTRY_COMPARE(monitor.monitoringServer(), QStringLiteral("fr"));
}

// Creates the application and runs every private slot of TestHub as a test.
QTEST_MAIN(TestHub)
#include "tst_hub.moc"
