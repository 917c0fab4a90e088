// The settings page as an operator uses it: offscreen, against a real preference store in a temporary
// folder, the fake update catalogue over verified TLS on 127.0.0.1, and a real DeviceMonitor (no monitored
// miners, so it opens no link; its timers run on the virtual clock).

#include "common/clock.h"
#include "event_log/event_log.h"
#include "fake_update_service.h"
#include "l10n/app_localizations.h"
#include "monitor/device_monitor.h"
#include "monitor/monitor_console.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "settings/settings_view.h"
#include "shared/switch.h"
#include "shared/theme.h"
#include "test_ca.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Each test slot gets a fresh setup from init(): an empty data folder named through
// QUARNHUB_DATA_DIR, a virtual clock, a fake catalogue serving kVersions, an empty event log and
// US English; cleanup() tears it down in the reverse order. A test usually starts the monitor,
// opens the page, types into fields found by object name, clicks save, and then judges the outcome
// three ways: the error labels on the page, the raw JSON files read back by stored() and
// storedSecrets(), and the page's own event-log records picked out by messages(). SaveWatcher adds
// an application-wide event filter that orders the monitor's reload against the saved dialog's
// appearance. The helpers depend on object names such as <field>_error and <field>_label, so a
// renamed widget makes field() return null. The first entry of kVersions is the one a fresh page
// is expected to select.
const QStringList kVersions{QStringLiteral("3.1.0"), QStringLiteral("3.0.2"), QStringLiteral("2.9.9")};

// Records, in order, the moments that matter to a save: the monitor's reload and the saved dialog appearing.
class SaveWatcher : public QObject
{
public:
    // Entries in arrival order: "reloaded" is appended by a connection made in the test, and
    // "dialog" by the filter below, so the list shows which came first.
    QStringList events;
    // Snapshot of the monitor's server taken at the moment the dialog is shown, proving the reload
    // had already applied the new value by then.
    QString serverWhenDialogShown;
    // Becomes true if the "Settings saved." record was already in the event log when the dialog
    // appeared; the |= keeps it true once any record matches.
    bool savedRecordWhenDialogShown = false;
    // Must be set before the filter is installed, because the Show branch dereferences it without
    // a null check.
    DeviceMonitor *monitor = nullptr;

protected:
    // Installed on qApp, so it sees events for every object, and the dialog is recognised by
    // object name rather than by pointer. The test therefore does not need to know the dialog
    // before it exists.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Show fires when the dialog becomes visible, which is the moment the operator would see
        // it; earlier construction of the dialog is not counted.
        if (event->type() == QEvent::Show &&
            watched->objectName() == QLatin1String("settings_saved_dialog")) {
            events << QStringLiteral("dialog");
            serverWhenDialogShown = monitor->monitoringServer();
            for (const EventRecord &record : EventLog::instance().records())
                savedRecordWhenDialogShown |= record.message == QLatin1String("Settings saved.");
        }
        // Returning false lets the Show event go on, so the dialog still appears normally while it
        // is being watched.
        return false;
    }
};

// The page's own records (the store writes its own, about where the credentials are kept).
QStringList messages(EventRecord::Level level)
{
    // Keeps the log's order, so tests can compare whole lists such as "Settings loaded." followed
    // by "Settings saved.".
    QStringList found;
    for (const EventRecord &record : EventLog::instance().records()) {
        // Only plain records from the page's two sources count. This keeps the store's own records
        // about credential storage out of the comparisons, which would otherwise break the
        // exact-list checks.
        if (record.kind == EventRecord::Kind::Plain && record.level == level &&
            (record.source == QLatin1String("loadSettings") ||
             record.source == QLatin1String("saveSettings")))
            found << record.message;
    }
    // An empty list means the page logged nothing at that level, which the refused-save checks
    // rely on.
    return found;
}

// Returns the visible saved dialog, or null. Because it scans top-level widgets, it finds the
// dialog even after the view itself is destroyed.
QDialog *savedDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // The visibility test matters: a dialog that was hidden but not yet deleted does not count
        // as shown.
        if (widget->objectName() == QLatin1String("settings_saved_dialog") && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    // Null also results when a widget with that name is not a QDialog, because qobject_cast fails.
    return nullptr;
}

// Imitates a language change in the running application: new default locale, matching layout
// direction, and a LanguageChange event for each window.
void switchLanguage(const QLocale &locale)
{
    QLocale::setDefault(locale);
    // Persian gives RightToLeft here, which the RTL alignment checks in the tests depend on.
    QApplication::setLayoutDirection(locale.textDirection());
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        QEvent change(QEvent::LanguageChange);
        // sendEvent delivers synchronously, so the redraw has been handled by the time this
        // function returns and the tests can inspect texts at once.
        QCoreApplication::sendEvent(widget, &change);
    }
}

} // namespace

// Each private slot is a test. init() and cleanup() run around every one, so no test sees
// another's files, clock, log or windows.
class TestUiSettings : public QObject
{
    Q_OBJECT

private:
    // Owns the per-test data folder. Deleting it removes the folder, which is why cleanup resets
    // it last.
    std::unique_ptr<QTemporaryDir> m_data;
    // Installed as the global clock in init(), so the monitor's timers advance only on this clock
    // and not on wall time.
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<FakeUpdateService> m_catalogue;
    // Null in tests that never call startMonitor(); cleanup's reset is harmless then.
    std::unique_ptr<DeviceMonitor> m_monitor;
    // Destroyed before m_monitor in cleanup, and reset inside some tests to model the operator
    // leaving the page.
    std::unique_ptr<SettingsView> m_view;
    // Receives every monitor console line through the sink installed in init().
    QStringList m_console;

    QString dataFile(const QString &name) const { return QDir(m_data->path()).filePath(name); }

    // A missing or unreadable file yields an empty byte array. Two "before/after" snapshots of an
    // untouched empty store therefore compare equal.
    QByteArray preferencesFile() const
    {
        QFile file(dataFile(QStringLiteral("preferences.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Values as a new process would read them: straight from the files on disk.
    QJsonObject stored() const { return QJsonDocument::fromJson(preferencesFile()).object(); }
    // Reads the file-based credential store selected in initTestCase(). A missing file gives an
    // empty object, so value() gives an empty string.
    QJsonObject storedSecrets() const
    {
        QFile file(dataFile(QStringLiteral("secrets.json")));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                              : QJsonObject();
    }

    // Blocks on the asynchronous instance getter, running Qt events until the coroutine finishes,
    // so a test can read settings in a straight line.
    std::shared_ptr<Settings> settings() const { return QCoro::waitFor(Settings::getInstance()); }

    // Must run before openView() in tests that check the monitor's reaction, since the monitor
    // only reacts to saves once it follows the settings.
    void startMonitor()
    {
        // As the shell makes it: it follows the settings by itself.
        m_monitor = std::make_unique<DeviceMonitor>();
        m_monitor->followSettings();
        // Waits up to five seconds of real time; on timeout the failure is recorded and the caller
        // goes on with a monitor that is not started.
        QVERIFY(QTest::qWaitFor([this] { return m_monitor->isStarted(); }, 5000));
    }

    SettingsView &openView()
    {
        // Any previous view is destroyed when the pointer is replaced, which is how
        // returningLoadsAfresh models leaving the page and coming back.
        m_view = std::make_unique<SettingsView>();
        // A fixed size keeps the layout and the saved screenshots the same from run to run.
        m_view->resize(720, 900);
        m_view->show();
        // QVERIFY expands to a bare return on failure, which cannot compile in a function
        // returning a reference, so it sits in a lambda. A failure is recorded, but openView still
        // returns the view.
        [this] { QVERIFY(QTest::qWaitFor([this] { return m_view->isLoaded(); }, 10000)); }();
        return *m_view;
    }

    // findChild searches the whole widget tree by object name and returns null when nothing
    // matches, so the callers dereference only names the page is expected to have.
    template <typename T> T *field(const QString &name) const { return m_view->findChild<T *>(name); }
    QLineEdit *edit(const QString &name) const { return field<QLineEdit>(name); }
    // Each field's error text lives in a sibling label named after it with an _error suffix; for
    // example, "api_key" becomes "api_key_error".
    QLabel *message(const QString &name) const { return field<QLabel>(name + QStringLiteral("_error")); }
    QPushButton *saveButton() const { return field<QPushButton>(QStringLiteral("save")); }

    // Replaces the text with real key events so the edit reacts as it would to an operator. With
    // an empty text only the delete happens, which is how the "empty" rows clear a field.
    void type(const QString &name, const QString &text)
    {
        // A null edit is reported with the field's name; QVERIFY2 then returns before the null
        // pointer is used.
        QLineEdit *line = edit(name);
        QVERIFY2(line, qPrintable(name));
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClicks(line, text);
    }

    // findText matches the whole item text exactly, trailing spaces included; "4 - France " would
    // not be found without its trailing space.
    void chooseServer(const QString &text)
    {
        auto *combo = field<QComboBox>(QStringLiteral("monitoring_server"));
        const int index = combo->findText(text);
        QVERIFY(index >= 0);
        // Setting the index programmatically emits currentIndexChanged but not activated, so the
        // page must read the combo's current value and not rely on user-activation signals.
        combo->setCurrentIndex(index);
    }

    // Clicks save and waits until the save has ended (refused, failed or saved).
    void clickSave()
    {
        // The spy is created before the click so that an emission made during the click is not
        // missed.
        QSignalSpy finished(m_view.get(), &SettingsView::saveFinished);
        // A disabled button ignores the click, and the wait would then just time out, so the
        // enabled state is asserted first.
        QVERIFY(saveButton()->isEnabled());
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        // A refused save can finish inside the click itself; in that case count is already 1, and
        // waiting would look for a second emission that never comes.
        QVERIFY(finished.count() == 1 || finished.wait(10000));
    }

    void closeSavedDialog()
    {
        if (QDialog *dialog = savedDialog()) {
            // The guard becomes null when the dialog object is deleted, which is what the wait
            // below looks for; a dialog that is only hidden would not end the wait.
            QPointer<QDialog> guard(dialog);
            // Takes the first push button found. The OK comparison that follows confirms it is the
            // dialog's button and not some other one.
            auto *ok = dialog->findChild<QPushButton *>();
            QCOMPARE(ok->text(), QStringLiteral("OK"));
            QTest::mouseClick(ok, Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 2000));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        const TestCa &ca = TestCa::instance();
        QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
        // The fake catalogue's TLS certificate then verifies against the test CA for every
        // connection the page makes to 127.0.0.1.
        ca.installAsDefault();
        // Set once for the whole run: credentials go to the file store, and storedSecrets() reads
        // them back from secrets.json in each test's folder.
        qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
        Theme::apply(false);
    }

    void init()
    {
        // A new temporary folder per test, so every test starts with no preferences.json and no
        // secrets.json.
        m_data = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid());
        qputenv("QUARNHUB_DATA_DIR", m_data->path().toLocal8Bit());
        // Called after the data folder variable is pointed at the new folder, so the store does
        // not carry state from the previous test into this one.
        PreferenceStore::resetForTests();
        m_clock = std::make_unique<VirtualClock>();
        // Installed before the monitor or view exist, so any timer they create runs on the virtual
        // clock.
        Clock::setInstance(m_clock.get());
        MonitorConsole::setSink([this](const QString &line) { m_console << line; });
        m_catalogue = std::make_unique<FakeUpdateService>();
        // On failure the service's own error text becomes the test message.
        QVERIFY2(m_catalogue->start(), qPrintable(m_catalogue->errorString()));
        m_catalogue->exportEnvironment();
        // The three versions from kVersions, in order; the page is expected to select the first,
        // "3.1.0".
        m_catalogue->setVersions(kVersions);
        // Clears the log so that messages() sees only this test's records; for example, a single
        // opening yields exactly one "Settings loaded.".
        EventLog::instance().clear();
        // Tests that switch to Persian leave the locale and the layout direction changed, so every
        // test starts again from US English and left-to-right.
        switchLanguage(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void cleanup()
    {
        // The dialog is a top-level window of its own and would outlive the view, so it is closed
        // first.
        closeSavedDialog();
        m_view.reset();
        // The view goes before the monitor, and both go before the catalogue, clock and store they
        // were built around.
        m_monitor.reset();
        // Lets queued events and deferred deletions from the view and monitor run while the
        // catalogue, clock and store still exist.
        QTest::qWait(20);
        m_catalogue.reset();
        MonitorConsole::setSink({});
        // The global clock is cleared before the virtual clock is destroyed, so the global never
        // points at a deleted object.
        Clock::setInstance(nullptr);
        m_clock.reset();
        PreferenceStore::resetForTests();
        // The folder goes last, after the store is reset, so no later write can land in a folder
        // being deleted.
        m_data.reset();
    }

    void firstOpeningWithAnEmptyStore()
    {
        startMonitor();
        SettingsView &view = openView();

        // The defaults shown when nothing is stored; the "1 - Germany" server is stored under the
        // code "de", as other tests show.
        QCOMPARE(edit(QStringLiteral("interval_first"))->text(), QStringLiteral("192.168.1.2"));
        QCOMPARE(edit(QStringLiteral("interval_last"))->text(), QStringLiteral("192.168.1.254"));
        QCOMPARE(edit(QStringLiteral("scan_batch_size"))->text(), QStringLiteral("50"));
        QCOMPARE(edit(QStringLiteral("password"))->text(), QStringLiteral("tovel"));
        // The miner password is masked while the API key, checked next, is shown as plain text.
        QCOMPARE(edit(QStringLiteral("password"))->echoMode(), QLineEdit::Password);
        QCOMPARE(edit(QStringLiteral("api_key"))->text(), QString());
        QCOMPARE(field<QComboBox>(QStringLiteral("monitoring_server"))->currentText(),
                 QStringLiteral("1 - Germany"));
        auto *versions = field<QComboBox>(QStringLiteral("software_version"));
        // Three items, one for each entry in kVersions; the empty-catalogue test expects zero.
        QCOMPARE(versions->count(), 3);
        QCOMPARE(versions->currentText(), QStringLiteral("3.1.0"));
        QVERIFY(field<QCheckBox>(QStringLiteral("keep_settings"))->isChecked());
        QCOMPARE(edit(QStringLiteral("self_refresh_interval"))->text(), QStringLiteral("30"));
        QCOMPARE(edit(QStringLiteral("max_parallel_updates"))->text(), QStringLiteral("2"));

        // The five servers in order, the labels, and the save button.
        auto *servers = field<QComboBox>(QStringLiteral("monitoring_server"));
        QStringList shown;
        for (int i = 0; i < servers->count(); ++i)
            shown << servers->itemText(i);
        // Compared as a whole list, so order, count and the trailing spaces of "4 - France " and
        // "5 - Middle East " are all part of the check.
        QCOMPARE(shown, (QStringList{"1 - Germany", "2 - Russia 1", "3 - Russia 2", "4 - France ",
                                     "5 - Middle East "}));
        QCOMPARE(field<QLabel>(QStringLiteral("interval_first_label"))->text(),
                 QStringLiteral("IP Range: First Address"));
        QCOMPARE(field<QLabel>(QStringLiteral("api_key_label"))->text(), QStringLiteral("API Key"));
        QCOMPARE(
            field<QLabel>(QStringLiteral("max_parallel_updates_label"))->text(),
            QStringLiteral("Maximum Parallel Updates ( keep low, avoid overloading upstream connection to "
                           "miners )"));
        QCOMPARE(field<QCheckBox>(QStringLiteral("keep_settings"))->text(),
                 QStringLiteral("Save current miner configuration"));
        QCOMPARE(saveButton()->text(), QStringLiteral("Save Settings"));

        // A screen reader names each field by its label: a text field takes the label's text as its name, a
        // drop-down list is labelled by it.
        for (const QString &name : {QStringLiteral("interval_first"), QStringLiteral("api_key"),
                                    QStringLiteral("max_parallel_updates")}) {
            // For text fields the accessible name itself must equal the visible label's text.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field<QWidget>(name));
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name),
                     field<QLabel>(name + QStringLiteral("_label"))->text());
        }
        for (const QString &name :
             {QStringLiteral("monitoring_server"), QStringLiteral("software_version")}) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field<QWidget>(name));
            QVERIFY(accessible);
            QStringList labels;
            // Walks the labelling relations of the drop-down list. Comparing with a one-item list
            // proves there is exactly one relation, and that it carries the label's text.
            for (const auto &[other, relation] : accessible->relations()) {
                // Either flag is accepted, so the check does not depend on which side of the pair
                // the platform reports the relation from.
                if (relation & (QAccessible::Label | QAccessible::Labelled))
                    labels << other->text(QAccessible::Name);
            }
            QCOMPARE(labels, QStringList{field<QLabel>(name + QStringLiteral("_label"))->text()});
        }

        // The catalogue's first version was stored at once, before any save.
        QCOMPARE(stored().value(Settings::kSoftwareVersionKey).toString(), QStringLiteral("3.1.0"));
        // Exactly one info record: loading logs once, and the store's own records are filtered out
        // by messages().
        QCOMPARE(messages(EventRecord::Level::Info), QStringList{QStringLiteral("Settings loaded.")});
        // One request per opening; returningLoadsAfresh expects two after opening twice.
        QCOMPARE(m_catalogue->requestCount(QStringLiteral("/updater/updater.php")), 1);
        QTest::qWait(50); // let the form's layout settle before the picture is taken
        // The picture is written to the system temp folder for people to inspect; the test only
        // asserts that saving the file worked.
        QVERIFY(
            view.grab().save(QDir::temp().filePath(QStringLiteral("quarnhub_settings_first_opening.png"))));
    }

    void storedValuesAndAnUnlistedVersion()
    {
        {
            // The braces end this reference to the settings instance before the monitor and page
            // start.
            const auto store = settings();
            QVERIFY(QCoro::waitFor(store->setSoftwareVersion(QStringLiteral("1.0.0"))));
            QVERIFY(QCoro::waitFor(store->setMonitoringServer(QStringLiteral("ru2"))));
            QVERIFY(QCoro::waitFor(store->setApiKey(QStringLiteral("KEY-stored"))));
            QVERIFY(QCoro::waitFor(store->setKeepSettings(false)));
            // Zero and false are stored on purpose, so the checks below catch a load or save that
            // treats them as "missing".
            QVERIFY(QCoro::waitFor(store->setSelfRefreshInterval(std::chrono::seconds(0))));
        }
        startMonitor();
        openView();
        // A stored version that the catalogue no longer lists shows the catalogue's first; it is not stored
        // until the operator saves.
        QCOMPARE(field<QComboBox>(QStringLiteral("software_version"))->currentText(),
                 QStringLiteral("3.1.0"));
        // Still the old value on disk. Showing a replacement in the drop-down list does not write
        // it, whereas a fresh store (in the previous test) does get the version at once.
        QCOMPARE(stored().value(Settings::kSoftwareVersionKey).toString(), QStringLiteral("1.0.0"));
        QCOMPARE(field<QComboBox>(QStringLiteral("monitoring_server"))->currentText(),
                 QStringLiteral("3 - Russia 2"));
        // The API key comes back from the credential store, not from preferences.json.
        QCOMPARE(edit(QStringLiteral("api_key"))->text(), QStringLiteral("KEY-stored"));
        QVERIFY(!field<QCheckBox>(QStringLiteral("keep_settings"))->isChecked());
        QCOMPARE(edit(QStringLiteral("self_refresh_interval"))->text(), QStringLiteral("0"));

        // Nothing is typed before saving; the stored API key already satisfies the required check.
        clickSave();
        QCOMPARE(stored().value(Settings::kSoftwareVersionKey).toString(), QStringLiteral("3.1.0"));
        // toInt(-1) returns -1 when the key is absent or not a number, so a missing value cannot
        // pass as the expected 0.
        QCOMPARE(stored().value(Settings::kSelfRefreshIntervalKey).toInt(-1), 0);
        QCOMPARE(stored().value(Settings::kKeepSettingsKey), QJsonValue(false));
    }

    void fieldMessages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // A row either names the exact message the field must show, or leaves it empty to mean the
        // save must go through and write the value.
        QTest::addColumn<QString>("expected"); // empty: accepted and saved

        const QString required = QStringLiteral("This field cannot be empty.");
        const QString ip = QStringLiteral("This field requires a valid IP.");
        const QString numeric = QStringLiteral("Value must be numeric.");
        const QString whole = QStringLiteral("Value must be a whole number.");
        const QString atLeast0 = QStringLiteral("Value must be greater than or equal to 0.");
        const QString atLeast1 = QStringLiteral("Value must be greater than or equal to 1.");

        QTest::newRow("first address empty") << "interval_first"
                                             << "" << required;
        QTest::newRow("first address 256") << "interval_first"
                                           << "192.168.1.256" << ip;
        QTest::newRow("first address three groups") << "interval_first"
                                                    << "192.168.1" << ip;
        QTest::newRow("first address a name") << "interval_first"
                                              << "miner.local" << ip;
        // A trailing space makes the address invalid, while the max_parallel_updates row " 4 " is
        // accepted, so trimming differs between the two kinds of field.
        QTest::newRow("first address with a space") << "interval_first"
                                                    << "192.168.1.2 " << ip;
        QTest::newRow("first address leading zeros") << "interval_first"
                                                     << "192.168.010.008"
                                                     << "";
        // Spaces alone count as empty and give the "required" message, not the IP message.
        QTest::newRow("last address spaces only") << "interval_last"
                                                  << "   " << required;
        QTest::newRow("last address five groups") << "interval_last"
                                                  << "1.2.3.4.5" << ip;
        // An empty batch size gives the numeric message, not the required one, unlike the text
        // fields above.
        QTest::newRow("batch empty") << "scan_batch_size"
                                     << "" << numeric;
        QTest::newRow("batch letters") << "scan_batch_size"
                                       << "fifty" << numeric;
        QTest::newRow("batch 0") << "scan_batch_size"
                                 << "0" << atLeast1;
        // The accepted range for the batch size is 1 to 200; 200 is accepted, as the next row
        // shows.
        QTest::newRow("batch 201") << "scan_batch_size"
                                   << "201"
                                   << "Value must be less than or equal to 200.";
        QTest::newRow("batch 200") << "scan_batch_size"
                                   << "200"
                                   << "";
        QTest::newRow("batch 2.5") << "scan_batch_size"
                                   << "2.5" << whole;
        QTest::newRow("password empty") << "password"
                                        << "" << required;
        QTest::newRow("api key empty") << "api_key"
                                       << "" << required;
        QTest::newRow("api key blank") << "api_key"
                                       << " \t " << required;
        QTest::newRow("refresh 0") << "self_refresh_interval"
                                   << "0"
                                   << "";
        QTest::newRow("refresh -1") << "self_refresh_interval"
                                    << "-1" << atLeast0;
        QTest::newRow("refresh 1.5") << "self_refresh_interval"
                                     << "1.5" << whole;
        const QString atMostAWeek = QStringLiteral("Value must be less than or equal to 604800.");
        // 604800 seconds is 7 × 24 × 3600, exactly a week, and is the highest accepted value.
        QTest::newRow("refresh a week") << "self_refresh_interval"
                                        << "604800"
                                        << "";
        QTest::newRow("refresh past a week") << "self_refresh_interval"
                                             << "604801" << atMostAWeek;
        // 4294968 seconds is 4,294,968,000 milliseconds, just above 2^32 = 4,294,967,296, so it
        // must be refused by the upper bound before it could reach a timer.
        QTest::newRow("refresh that wraps a timer") << "self_refresh_interval"
                                                    << "4294968" << atMostAWeek;
        QTest::newRow("refresh huge") << "self_refresh_interval"
                                      << "99999999999" << atMostAWeek;
        QTest::newRow("parallel 0") << "max_parallel_updates"
                                    << "0" << atLeast1;
        // "1e1" is refused as not a whole number, not read as 10.
        QTest::newRow("parallel 1e1") << "max_parallel_updates"
                                      << "1e1" << whole;
        QTest::newRow("parallel spaces around") << "max_parallel_updates"
                                                << " 4 "
                                                << "";
    }

    void fieldMessages()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, expected);

        startMonitor();
        openView();
        // A valid API key is typed first because an empty one is itself refused; every row then
        // fails, if it fails, only on its own field. The api_key rows overwrite it.
        type(QStringLiteral("api_key"), QStringLiteral("KEY-1"));
        type(name, text);
        // Taken after typing, since typing writes nothing; a refused save must leave these exact
        // bytes on disk.
        const QByteArray before = preferencesFile();
        clickSave();

        QLabel *line = message(name);
        // The message label is shown only for a refusal; on success it must be hidden and its text
        // empty.
        QCOMPARE(line->isVisible(), !expected.isEmpty());
        QCOMPARE(line->text(), expected);
        // No other field complains.
        for (QLabel *other : m_view->findChildren<QLabel *>()) {
            if (other != line && other->objectName().endsWith(QLatin1String("_error")))
                QVERIFY2(!other->isVisible(), qPrintable(other->objectName() + ": " + other->text()));
        }
        // The button is enabled again after both refusal and success, so the operator can retry.
        QVERIFY(saveButton()->isEnabled());
        if (!expected.isEmpty()) {
            // Refused: nothing written, nothing logged, no dialog.
            QCOMPARE(preferencesFile(), before);
            // Checked both in memory and on disk: a refused save must not even put the typed key
            // into the live settings.
            QCOMPARE(settings()->apiKey(), QString());
            QCOMPARE(storedSecrets().value(Settings::kApiKeyKey).toString(), QString());
            QCOMPARE(messages(EventRecord::Level::Error), QStringList());
            QCOMPARE(messages(EventRecord::Level::Info), QStringList{QStringLiteral("Settings loaded.")});
            QVERIFY(!savedDialog());
            return;
        }
        // Success is shown only by the dialog; the disk and memory checks follow once it appears.
        QVERIFY(QTest::qWaitFor([] { return savedDialog() != nullptr; }, 5000));
        QCOMPARE(storedSecrets().value(Settings::kApiKeyKey).toString(), QStringLiteral("KEY-1"));
        const auto current = settings();
        if (name == QLatin1String("interval_first"))
            QCOMPARE(current->scanIntervalFirst().toString(), QStringLiteral("192.168.10.8"));
        else if (name == QLatin1String("scan_batch_size"))
            QCOMPARE(current->scanBatchSize(), 200);
        else if (name == QLatin1String("self_refresh_interval"))
            QCOMPARE(current->selfRefreshInterval().count(), text.toLongLong());
        else if (name == QLatin1String("max_parallel_updates"))
            QCOMPARE(current->maxParallelUpdates(), 4);
    }

    // The range's size is checked at the last address; the two ends are compared for nothing else. The
    // addresses are only stored here, never contacted.
    void scanRangeBound_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("firstMessage");
        QTest::addColumn<QString>("lastMessage"); // both empty: accepted and saved

        const QString tooLarge =
            QStringLiteral("A scan range holds at most 65,536 addresses; this one holds %1.");
        QTest::newRow("a /8") << "127.0.0.1"
                              << "127.255.255.254"
                              << "" << tooLarge.arg(QStringLiteral("16,777,214"));
        QTest::newRow("one past a /16") << "127.0.0.0"
                                        << "127.1.0.0"
                                        << "" << tooLarge.arg(QStringLiteral("65,537"));
        // The whole IPv4 space is 2^32 = 4,294,967,296 addresses; the count is shown with
        // thousands separators.
        QTest::newRow("every address") << "0.0.0.0"
                                       << "255.255.255.255"
                                       << "" << tooLarge.arg(QStringLiteral("4,294,967,296"));
        // Exactly 65,536 addresses, the largest range accepted.
        QTest::newRow("a /16") << "127.0.0.0"
                               << "127.0.255.255"
                               << ""
                               << "";
        // Reversed ends are not refused, and a reversed range spanning a /8 does not get the size
        // message.
        QTest::newRow("first after last") << "127.255.255.254"
                                          << "127.0.0.1"
                                          << ""
                                          << "";
        // With no valid first address, the last address gets no size message; only the first field
        // complains.
        QTest::newRow("a first that is no address") << "127.0.0"
                                                    << "127.255.255.254"
                                                    << "This field requires a valid IP."
                                                    << "";
    }

    void scanRangeBound()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, firstMessage);
        QFETCH(QString, lastMessage);

        startMonitor();
        openView();
        type(QStringLiteral("api_key"), QStringLiteral("KEY-1"));
        type(QStringLiteral("interval_first"), first);
        type(QStringLiteral("interval_last"), last);
        const QByteArray before = preferencesFile();
        clickSave();

        // Both labels are checked for text and visibility, so a message placed on the wrong field
        // fails.
        QCOMPARE(message(QStringLiteral("interval_first"))->text(), firstMessage);
        QCOMPARE(message(QStringLiteral("interval_first"))->isVisible(), !firstMessage.isEmpty());
        QCOMPARE(message(QStringLiteral("interval_last"))->text(), lastMessage);
        QCOMPARE(message(QStringLiteral("interval_last"))->isVisible(), !lastMessage.isEmpty());
        QVERIFY(saveButton()->isEnabled());
        if (!firstMessage.isEmpty() || !lastMessage.isEmpty()) {
            QCOMPARE(preferencesFile(), before);
            QVERIFY(!savedDialog());
            return;
        }
        QVERIFY(QTest::qWaitFor([] { return savedDialog() != nullptr; }, 5000));
        // The addresses are stored as typed text.
        QCOMPARE(stored().value(Settings::kScanIntervalFirstKey).toString(), first);
        QCOMPARE(stored().value(Settings::kScanIntervalLastKey).toString(), last);
    }

    void refusedSaveKeepsEveryEditAndSurvivesARedraw()
    {
        startMonitor();
        SettingsView &view = openView();
        type(QStringLiteral("api_key"), QStringLiteral("KEY-edit"));
        // Several valid edits come before the invalid last field, to prove that none of them is
        // written when a later field is refused.
        type(QStringLiteral("interval_first"), QStringLiteral("127.0.53.1"));
        type(QStringLiteral("interval_last"), QStringLiteral("127.0.53.9"));
        // The server is chosen in English; after the language switch below, the same choice must
        // still be selected, with the code "fr".
        chooseServer(QStringLiteral("4 - France "));
        type(QStringLiteral("scan_batch_size"), QStringLiteral("80"));
        type(QStringLiteral("max_parallel_updates"), QStringLiteral("2.5"));
        const QByteArray before = preferencesFile();
        clickSave();

        // Refused at the one field that cannot be stored; the earlier fields were not written either.
        QCOMPARE(message(QStringLiteral("max_parallel_updates"))->text(),
                 QStringLiteral("Value must be a whole number."));
        // Disk, live settings and the running monitor all keep their earlier values: the check
        // comes before any write or reload.
        QCOMPARE(preferencesFile(), before);
        const auto current = settings();
        QCOMPARE(current->apiKey(), QString());
        QCOMPARE(current->scanIntervalFirst().toString(), QStringLiteral("192.168.1.2"));
        QCOMPARE(current->monitoringServer(), QStringLiteral("de"));
        QCOMPARE(current->scanBatchSize(), 50);
        QCOMPARE(m_monitor->monitoringServer(), QStringLiteral("de"));
        QVERIFY(saveButton()->isEnabled());

        // A change of language redraws the page: the message, the edits and the button stay.
        switchLanguage(QLocale(QLocale::Persian, QLocale::Iran));
        QCOMPARE(saveButton()->text(), AppLocalizations(QLocale(QLocale::Persian)).settingsSaved());
        // Differs from the English text, proving that the button was retranslated and not just
        // left as it was.
        QVERIFY(saveButton()->text() != QStringLiteral("Save Settings"));
        // This label stays in English under Persian; the alignment check below covers such English
        // texts on a right-to-left page.
        QCOMPARE(field<QLabel>(QStringLiteral("api_key_label"))->text(), QStringLiteral("API Key"));
        QVERIFY(message(QStringLiteral("max_parallel_updates"))->isVisible());
        QCOMPARE(message(QStringLiteral("max_parallel_updates"))->text(),
                 QStringLiteral("Value must be a whole number."));
        // The redraw keeps unsaved edits instead of reloading them from the store.
        QCOMPARE(edit(QStringLiteral("api_key"))->text(), QStringLiteral("KEY-edit"));
        QCOMPARE(field<QComboBox>(QStringLiteral("monitoring_server"))->currentData().toString(),
                 QStringLiteral("fr"));
        // Same item, now wrapped as a left-to-right run so its digits and dash keep their order in
        // right-to-left text.
        QCOMPARE(field<QComboBox>(QStringLiteral("monitoring_server"))->currentText(),
                 AppLocalizations::isolateLeftToRight(QStringLiteral("4 - France ")));
        QVERIFY(saveButton()->isEnabled());
        QCOMPARE(view.layoutDirection(), Qt::RightToLeft);
        // Every label and message stands at the leading (right) edge, English texts included.
        const QLabel *apiKeyLabel = field<QLabel>(QStringLiteral("api_key_label"));
        // visualAlignment flips a logical left to right under RightToLeft unless AlignAbsolute is
        // set. Masking to the horizontal bits, a label aligned to the leading edge ends up
        // AlignRight; one fixed with AlignAbsolute|AlignLeft would stay left and fail.
        QCOMPARE(QStyle::visualAlignment(Qt::RightToLeft, apiKeyLabel->alignment()) &
                     (Qt::AlignLeft | Qt::AlignRight),
                 Qt::AlignRight);
        QCOMPARE(QStyle::visualAlignment(Qt::RightToLeft,
                                         message(QStringLiteral("max_parallel_updates"))->alignment()) &
                     (Qt::AlignLeft | Qt::AlignRight),
                 Qt::AlignRight);
        QVERIFY(view.grab().save(QDir::temp().filePath(QStringLiteral("quarnhub_settings_refused_fa.png"))));

        // Mended, the same edits are all saved.
        type(QStringLiteral("max_parallel_updates"), QStringLiteral("3"));
        // The save runs with the page still in Persian, so the values written do not depend on the
        // language shown.
        clickSave();
        QVERIFY(!message(QStringLiteral("max_parallel_updates"))->isVisible());
        QVERIFY(QTest::qWaitFor([] { return savedDialog() != nullptr; }, 5000));
        QCOMPARE(stored().value(Settings::kScanIntervalFirstKey).toString(), QStringLiteral("127.0.53.1"));
        QCOMPARE(stored().value(Settings::kScanIntervalLastKey).toString(), QStringLiteral("127.0.53.9"));
        QCOMPARE(stored().value(Settings::kMonitoringServerKey).toString(), QStringLiteral("fr"));
        QCOMPARE(stored().value(Settings::kScanBatchSizeKey).toInt(), 80);
        QCOMPARE(stored().value(Settings::kMaxParallelUpdatesKey).toInt(), 3);
        // The API key reaches the credential file, not preferences.json.
        QCOMPARE(storedSecrets().value(Settings::kApiKeyKey).toString(), QStringLiteral("KEY-edit"));
    }

    void successfulSaveReloadsTheMonitorBeforeTheDialog()
    {
        startMonitor();
        openView();
        // Lives on the stack, so the connection below, made with the watcher as receiver, ends
        // when the test returns.
        SaveWatcher watcher;
        watcher.monitor = m_monitor.get();
        // Installed before any edits, and removed once the dialog is seen, so only this save's
        // events are recorded.
        qApp->installEventFilter(&watcher);
        connect(m_monitor.get(), &DeviceMonitor::changed, &watcher,
                [&watcher] { watcher.events << QStringLiteral("reloaded"); });

        type(QStringLiteral("api_key"), QStringLiteral("KEY-save"));
        type(QStringLiteral("password"), QStringLiteral("farm-pass"));
        chooseServer(QStringLiteral("5 - Middle East "));
        // Index 1 is "3.0.2", the catalogue's second version.
        field<QComboBox>(QStringLiteral("software_version"))->setCurrentIndex(1);
        auto *keep = field<QCheckBox>(QStringLiteral("keep_settings"));
        // Clicked with the mouse like an operator would; keep_settings starts checked, so one
        // click must uncheck it.
        QTest::mouseClick(keep, Qt::LeftButton, {}, QPoint(8, keep->height() / 2));
        QVERIFY(!keep->isChecked());
        type(QStringLiteral("self_refresh_interval"), QStringLiteral("45"));

        // A separate spy is used instead of clickSave() so that the button state can be checked
        // between the click and the end of the save.
        QSignalSpy finished(m_view.get(), &SettingsView::saveFinished);
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        // Checked straight after the click, before any events run, so the page disables the button
        // while still inside the click.
        QVERIFY(!saveButton()->isEnabled()); // disabled while the writes run
        QVERIFY(finished.wait(10000));
        QVERIFY(QTest::qWaitFor([] { return savedDialog() != nullptr; }, 5000));
        qApp->removeEventFilter(&watcher);

        // The reload comes before the dialog, and there is exactly one of each.
        QCOMPARE(watcher.events, (QStringList{QStringLiteral("reloaded"), QStringLiteral("dialog")}));
        // "me" is the code behind "5 - Middle East ", and it was already in force in the monitor
        // when the dialog appeared.
        QCOMPARE(watcher.serverWhenDialogShown, QStringLiteral("me"));
        QVERIFY(watcher.savedRecordWhenDialogShown);
        QCOMPARE(messages(EventRecord::Level::Info),
                 (QStringList{QStringLiteral("Settings loaded."), QStringLiteral("Settings saved.")}));
        QCOMPARE(messages(EventRecord::Level::Error), QStringList());
        QVERIFY(saveButton()->isEnabled());

        QDialog *dialog = savedDialog();
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("settings_saved_title"))->text(),
                 QStringLiteral("Settings Saved"));
        QVERIFY(
            dialog->grab().save(QDir::temp().filePath(QStringLiteral("quarnhub_settings_saved_dialog.png"))));
        // Closed here so that cleanup finds no dialog left over from this test.
        closeSavedDialog();

        // Every value on disk, as the next start reads it; the credentials are not in preferences.json.
        const QJsonObject values = stored();
        QCOMPARE(values.value(Settings::kMonitoringServerKey).toString(), QStringLiteral("me"));
        QCOMPARE(values.value(Settings::kSoftwareVersionKey).toString(), QStringLiteral("3.0.2"));
        QCOMPARE(values.value(Settings::kKeepSettingsKey), QJsonValue(false));
        QCOMPARE(values.value(Settings::kSelfRefreshIntervalKey).toInt(), 45);
        QCOMPARE(values.value(Settings::kScanIntervalFirstKey).toString(), QStringLiteral("192.168.1.2"));
        QCOMPARE(values.value(Settings::kScanBatchSizeKey).toInt(), 50);
        // Fields left untouched are written too, with their defaults, so the whole form is saved
        // and not just the edits.
        QCOMPARE(values.value(Settings::kMaxParallelUpdatesKey).toInt(), 2);
        QVERIFY(!values.contains(Settings::kApiKeyKey));
        // The password string must not appear anywhere in the preferences file's bytes, not just
        // under a known key.
        QVERIFY(!preferencesFile().contains("farm-pass"));
        QCOMPARE(storedSecrets().value(Settings::kMinerPasswordKey).toString(), QStringLiteral("farm-pass"));
        QCOMPARE(storedSecrets().value(Settings::kApiKeyKey).toString(), QStringLiteral("KEY-save"));
    }

    void unreachableCatalogueLeavesTheFormUnsavable()
    {
        // The versions route answers 503 with no body and no delay, so the page's catalogue
        // request fails.
        m_catalogue->setRouteOverride(FakeUpdateService::Route::Versions,
                                      FakeRouteOverride{.status = 503, .body = std::nullopt, .delayMs = 0});
        startMonitor();
        openView();
        const QStringList errors = messages(EventRecord::Level::Error);
        // Exactly one error record; the failure reason follows the fixed prefix and is not
        // compared.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Failed to load versions: ")),
                 qPrintable(errors.first()));
        auto *versions = field<QComboBox>(QStringLiteral("software_version"));
        QCOMPARE(versions->count(), 0);
        QCOMPARE(versions->currentText(), QString());
        // With no catalogue answer, no version is written on opening, unlike the first-opening
        // test.
        QVERIFY(!stored().contains(Settings::kSoftwareVersionKey));

        type(QStringLiteral("api_key"), QStringLiteral("KEY-3"));
        const QByteArray before = preferencesFile();
        clickSave();
        // The empty version list turns into a "required" refusal at save time, so the page stays
        // unsavable until the catalogue answers on a later opening.
        QCOMPARE(message(QStringLiteral("software_version"))->text(),
                 QStringLiteral("This field cannot be empty."));
        QCOMPARE(preferencesFile(), before);
        QCOMPARE(settings()->apiKey(), QString());
        QVERIFY(saveButton()->isEnabled());
    }

    void unknownStoredServerMustBeChosen()
    {
        // A code that matches no item in the drop-down list.
        QVERIFY(QCoro::waitFor(settings()->setMonitoringServer(QStringLiteral("xx"))));
        startMonitor();
        openView();
        // With no matching item, nothing is selected; the page does not fall back to the first
        // server.
        QCOMPARE(field<QComboBox>(QStringLiteral("monitoring_server"))->currentIndex(), -1);
        type(QStringLiteral("api_key"), QStringLiteral("KEY-4"));
        clickSave();
        QCOMPARE(message(QStringLiteral("monitoring_server"))->text(),
                 QStringLiteral("This field cannot be empty."));
        // The refused save leaves the unknown code in place.
        QCOMPARE(settings()->monitoringServer(), QStringLiteral("xx"));
        chooseServer(QStringLiteral("2 - Russia 1"));
        clickSave();
        QVERIFY(QTest::qWaitFor([] { return savedDialog() != nullptr; }, 5000));
        // Choosing "2 - Russia 1" stores its code, "ru1".
        QCOMPARE(stored().value(Settings::kMonitoringServerKey).toString(), QStringLiteral("ru1"));
    }

    void writeThatCannotPersistIsReported()
    {
        startMonitor();
        openView();
        int reloads = 0;
        // Counts the monitor's reloads to show the in-memory change is applied even though the
        // disk write fails.
        connect(m_monitor.get(), &DeviceMonitor::changed, this, [&reloads] { ++reloads; });
        type(QStringLiteral("api_key"), QStringLiteral("KEY-5"));

        // The data folder goes away under the running application: no write can persist.
        const QString moved = m_data->path() + QStringLiteral("-moved");
        // The real folder is moved aside and a plain file takes its path, so anything written
        // under that path fails, since a file stands where a folder is expected.
        QVERIFY(QDir().rename(m_data->path(), moved));
        {
            QFile blocker(m_data->path());
            // The braces close the file before the save, leaving an empty file in the folder's
            // place.
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        clickSave();
        // The folder is put back right after the save, so the later reads and cleanup see the real
        // temporary folder again.
        QVERIFY(QFile::remove(m_data->path()));
        QVERIFY(QDir().rename(moved, m_data->path()));

        QCOMPARE(messages(EventRecord::Level::Error),
                 QStringList{QStringLiteral("Failed to save settings.")});
        // Failure and success are not both reported.
        QVERIFY(!messages(EventRecord::Level::Info).contains(QStringLiteral("Settings saved.")));
        // The new key is in force for this run, for the monitor as for every other reader of the settings:
        // it reloaded once, with the key in memory.
        QTest::qWait(50);
        QCOMPARE(reloads, 1);
        // Unchanged because no server was chosen; only the API key changed.
        QCOMPARE(m_monitor->monitoringServer(), QStringLiteral("de"));
        // A failed write shows no saved dialog, while the button is enabled again for another try.
        QVERIFY(!savedDialog());
        QVERIFY(saveButton()->isEnabled());
    }

    // The page needs no monitor: it saves, and the monitor, if there is one, follows by itself.
    void savesWithoutAMonitor()
    {
        // No startMonitor(): m_monitor stays null and the page must still save.
        openView();
        type(QStringLiteral("api_key"), QStringLiteral("KEY-alone"));
        chooseServer(QStringLiteral("2 - Russia 1"));
        clickSave();
        QVERIFY(QTest::qWaitFor([] { return savedDialog() != nullptr; }, 5000));
        QCOMPARE(stored().value(Settings::kMonitoringServerKey).toString(), QStringLiteral("ru1"));
        QCOMPARE(messages(EventRecord::Level::Error), QStringList());
    }

    void pageLeftDuringASaveShowsNoDialog()
    {
        startMonitor();
        openView();
        type(QStringLiteral("api_key"), QStringLiteral("KEY-6"));
        chooseServer(QStringLiteral("2 - Russia 1"));
        // A direct click instead of clickSave(): the view is destroyed before saveFinished could
        // be awaited.
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        // Destroys the page while its writes are running.
        m_view.reset(); // the operator goes to another page while the writes run

        // The save carries on without the page and still logs success, and the monitor follows the
        // new server.
        QVERIFY(QTest::qWaitFor([] { return messages(EventRecord::Level::Info).contains("Settings saved."); },
                                5000));
        QCOMPARE(m_monitor->monitoringServer(), QStringLiteral("ru1"));
        QCOMPARE(stored().value(Settings::kMonitoringServerKey).toString(), QStringLiteral("ru1"));
        // Gives a late dialog time to appear, so its absence means none is shown, not merely that
        // it came late.
        QTest::qWait(50);
        QVERIFY(!savedDialog());
    }

    // The operator leaves before the catalogue answers: the late answer touches neither the page nor the
    // settings (the shell's restart in a test drops the store behind them, which crashed here).
    void pageLeftWhileTheCatalogueAnswersDoesNothingMore()
    {
        const QString catalogue = QStringLiteral("/updater/updater.php");
        // The fake catalogue holds the versions request unanswered until releaseHeld().
        m_catalogue->hold(catalogue);
        // Built by hand and not through openView(), which would wait for a load that cannot finish
        // while the request is held.
        m_view = std::make_unique<SettingsView>();
        m_view->show();
        // QTRY_COMPARE polls while processing events, so the page has time to send its request.
        QTRY_COMPARE(m_catalogue->heldCount(catalogue), 1);
        m_view.reset();
        m_catalogue->releaseHeld();
        // Zero held means the answer has been released to the client.
        QTRY_COMPARE(m_catalogue->heldCount(catalogue), 0);
        QTest::qWait(50); // the answer arrives and the load would go on
        // The late answer did not write a version into the store.
        QVERIFY(!stored().contains(Settings::kSoftwareVersionKey));
        // Nor was it logged as a failure; the page's destruction ended the load quietly.
        QCOMPARE(messages(EventRecord::Level::Error), QStringList());
    }

    // A form an operator can follow: a readable width on a wide window, four sections in the order of
    // setting a farm up, fields of one height, a switch for "keep settings", the save button as the page's
    // primary action, and every control named for a screen reader (the address icons too).
    void formLayoutAndNames()
    {
        startMonitor();
        SettingsView &view = openView();
        // A wide window, to check that the form column does not stretch past its maximum width.
        view.resize(1280, 900);
        // Lets the resize reach the layout before widths are measured.
        QTest::qWait(10);
        // The form column is capped at Theme::kFormMaxWidth.
        QVERIFY(field<QWidget>(QStringLiteral("form_column"))->width() <= Theme::kFormMaxWidth);

        QStringList order;
        for (const QString &name : {QStringLiteral("section_scanning"), QStringLiteral("interval_first"),
                                    QStringLiteral("interval_last"), QStringLiteral("scan_batch_size"),
                                    QStringLiteral("section_miners"), QStringLiteral("password"),
                                    QStringLiteral("self_refresh_interval"),
                                    QStringLiteral("section_monitoring"), QStringLiteral("api_key"),
                                    QStringLiteral("monitoring_server"), QStringLiteral("section_updates"),
                                    QStringLiteral("software_version"), QStringLiteral("keep_settings"),
                                    QStringLiteral("max_parallel_updates"), QStringLiteral("save")}) {
            // A missing widget fails with its name before any position is compared.
            QWidget *widget = field<QWidget>(name);
            QVERIFY2(widget, qPrintable(name));
            order << name;
            if (order.size() > 1) {
                QWidget *previous = field<QWidget>(order.at(order.size() - 2));
                // Tops are compared in the view's coordinates and each must be strictly lower than
                // the one before, so two widgets on one row, or a widget placed above its
                // predecessor, fail the order.
                QVERIFY2(widget->mapTo(&view, QPoint()).y() > previous->mapTo(&view, QPoint()).y(),
                         qPrintable(name));
            }
        }
        const AppLocalizations english{QLocale(QLocale::English)};
        QCOMPARE(field<QLabel>(QStringLiteral("section_scanning"))->text(), english.settingsScanning());
        QCOMPARE(field<QLabel>(QStringLiteral("section_updates"))->text(), english.settingsUpdates());

        for (const QString &name :
             {QStringLiteral("interval_first"), QStringLiteral("api_key"),
              QStringLiteral("monitoring_server"), QStringLiteral("max_parallel_updates")}) {
            const int height = field<QWidget>(name)->height();
            // Heights from 32 to 36 are allowed, so the four kinds of control line up without
            // matching to the pixel.
            QVERIFY2(height >= 32 && height <= 36,
                     qPrintable(name + QLatin1Char(' ') + QString::number(height)));
        }
        // qobject_cast succeeds only if the keep_settings widget is really a Switch, not a plain
        // QCheckBox.
        QVERIFY(qobject_cast<Switch *>(field<QCheckBox>(QStringLiteral("keep_settings"))));
        QVERIFY(Theme::isPrimary(saveButton()));

        for (const QString &name : {QStringLiteral("interval_first"), QStringLiteral("interval_last")}) {
            const auto icons = edit(name)->findChildren<QToolButton *>();
            // Each address field carries exactly one tool-button icon, and the icon has its own
            // accessible name.
            QCOMPARE(icons.size(), 1);
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(icons.first());
            QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("IP address"));
            // The icon does not replace the field's own name, which still comes from its label.
            QAccessibleInterface *fieldIface = QAccessible::queryAccessibleInterface(edit(name));
            QCOMPARE(fieldIface->text(QAccessible::Name),
                     field<QLabel>(name + QStringLiteral("_label"))->text());
        }
        // A drop-down list carries its label's name (where the platform reads the entry as the name, the
        // label is its labelling relation).
        QCOMPARE(field<QComboBox>(QStringLiteral("monitoring_server"))->accessibleName(),
                 english.selectServer().trimmed());
    }

    // In Persian "1 - Germany" keeps its order: the server texts are isolated as left-to-right runs, and the
    // value chosen is still the server's code.
    void serverTextsKeepTheirOrderInPersian()
    {
        startMonitor();
        SettingsView &view = openView();
        auto *servers = field<QComboBox>(QStringLiteral("monitoring_server"));
        // In English the item text is plain, with no isolation marks.
        QCOMPARE(servers->itemText(0), QStringLiteral("1 - Germany"));
        // The locale is built from the language name; "fa" alone must still turn the page
        // right-to-left.
        switchLanguage(QLocale(QStringLiteral("fa")));
        QVERIFY(view.isRightToLeft());
        QCOMPARE(servers->itemText(0), AppLocalizations::isolateLeftToRight(QStringLiteral("1 - Germany")));
        QCOMPARE(servers->itemText(3), AppLocalizations::isolateLeftToRight(QStringLiteral("4 - France ")));
        // The item's data stays the server code, so the value saved does not depend on the
        // language shown.
        QCOMPARE(servers->itemData(0).toString(), QStringLiteral("de"));
        switchLanguage(QLocale(QLocale::English, QLocale::UnitedStates));
        // Switching back removes the isolation, so the wrapping follows the current language and
        // does not build up.
        QCOMPARE(servers->itemText(0), QStringLiteral("1 - Germany"));
    }

    void returningLoadsAfresh()
    {
        startMonitor();
        openView();
        // Typed into the field but never saved.
        type(QStringLiteral("api_key"), QStringLiteral("typed but not saved"));
        // Leaving the page discards the unsaved text; the new view has to load from the store.
        m_view.reset();
        openView();
        // Empty because no key was ever stored: the typed text did not survive leaving the page.
        QCOMPARE(edit(QStringLiteral("api_key"))->text(), QString());
        QCOMPARE(messages(EventRecord::Level::Info),
                 (QStringList{QStringLiteral("Settings loaded."), QStringLiteral("Settings loaded.")}));
        // The catalogue is asked again on each opening, so a newer version list is picked up when
        // the operator comes back.
        QCOMPARE(m_catalogue->requestCount(QStringLiteral("/updater/updater.php")), 2);
    }
};

// Creates the application object, runs each private slot with init() and cleanup() around it, and
// returns the failure count as the exit code.
QTEST_MAIN(TestUiSettings)
#include "tst_ui_settings.moc"
