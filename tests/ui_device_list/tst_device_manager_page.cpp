// The device list page against a real DeviceMonitor: the fake monitoring service on 127.0.0.1 over verified
// TLS and fake miners on 127.0.53.x, every monitor timer on the virtual clock.

#include "common/clock.h"
#include "debug/device_manager_page.h"
#include "event_log/event_log.h"
#include "fake_farm.h"
#include "fake_monitoring_service.h"
#include "l10n/app_localizations.h"
#include "monitor/device_monitor.h"
#include "monitor/monitor_console.h"
#include "monitor/monitored_device.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "shared/snack_bar.h"
#include "shared/theme.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The third octet shared by the farm's miners and the monitored hosts. addMiners and
// loopbackAddress take it as their first argument, so a miner added at n and host(n) name the same
// address.
constexpr int kSlice = 53;

// The address string of host n in the slice. The tests hand it to the monitor with addDevice and
// also expect it, unchanged, as the first line of the address cell.
QString host(int n)
{
    return loopbackHost(kSlice, n);
}

} // namespace

// Each test gets a fresh data folder, virtual clock and farm from init(). The monitor and the page
// are only built by startMonitor(), so a test can add its miners first and decide when monitoring
// begins.
class TestDeviceManagerPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void noMonitoredMinerShowsOnlyTheText();
    void addedDevicesShowNotAvailableUntilLearned();
    void informationWithoutMacOrHostnameStaysNotAvailable();
    void removeAndAddNumbersFromOneAgain();
    void removeFromItsRow_data();
    void removeFromItsRow();
    void removeFollowsTheLanguage();
    void lookInBothThemes_data();
    void lookInBothThemes();

private:
    // Builds the monitor and waits up to 5 s for it to report started, then builds the page on it
    // and shows it. The wait's result is ignored, so a monitor that never starts only shows up in
    // the checks that follow.
    DeviceMonitor &startMonitor();
    // The texts a user reads in one row, the address cell's two lines included.
    QStringList rowTexts(int row) const;
    // True once exactly count monitored miners have a model, advancing the virtual clock in 500 ms
    // steps for at most 60 s. That is at most 120 steps and covers three of the 20 s login rounds.
    bool learned(int count);

    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<VirtualClock> m_clock;
    // Started once in initTestCase() and stopped in cleanupTestCase(), so every test's monitor
    // talks to the same service.
    FakeMonitoringService m_service;
    std::unique_ptr<FakeFarm> m_farm;
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::unique_ptr<DeviceManagerPage> m_page;
};

void TestDeviceManagerPage::initTestCase()
{
    const TestCa &ca = TestCa::instance();
    QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
    // The test CA becomes the default before the service starts, so each monitor made later can
    // verify the service's certificate over TLS.
    ca.installAsDefault();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    m_service.exportEnvironment();
    qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
    // Monitor console output is dropped for the whole run; cleanupTestCase() hands back an empty
    // sink.
    MonitorConsole::setSink([](const QString &) {});
    // The light theme is the starting point for each test; lookInBothThemes switches the theme and
    // then sets it back to light.
    Theme::apply(false);
}

void TestDeviceManagerPage::init()
{
    // A new temporary folder for each test. The variable is set before the preference store is
    // reset, so the preferences.json that removeFromItsRow reads is written inside this folder.
    m_dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dataDir->isValid());
    qputenv("QUARNHUB_DATA_DIR", m_dataDir->path().toLocal8Bit());
    PreferenceStore::resetForTests();
    m_clock = std::make_unique<VirtualClock>();
    // Installed before any monitor exists, so the monitor's timers run on this clock and only move
    // when learned() advances it.
    Clock::setInstance(m_clock.get());
    m_farm = std::make_unique<FakeFarm>();
    // The password and API key are stored again for every test, because each test starts from an
    // empty data folder.
    const std::shared_ptr<Settings> settings = QCoro::waitFor(Settings::getInstance());
    QVERIFY(QCoro::waitFor(settings->setMinerPassword(QStringLiteral("admin"))));
    QVERIFY(QCoro::waitFor(settings->setApiKey(QStringLiteral("KEY-device-list"))));
}

void TestDeviceManagerPage::cleanup()
{
    // The page is destroyed first because it was built on a reference to the monitor. The short
    // wait then lets queued events run before the farm and the clock go away.
    m_page.reset();
    m_monitor.reset();
    QTest::qWait(20);
    m_farm.reset();
    // The global clock pointer is cleared before the clock is destroyed, so it never points at a
    // deleted clock.
    Clock::setInstance(nullptr);
    m_clock.reset();
    PreferenceStore::resetForTests();
    m_dataDir.reset();
}

void TestDeviceManagerPage::cleanupTestCase()
{
    MonitorConsole::setSink({});
    m_service.stop();
}

DeviceMonitor &TestDeviceManagerPage::startMonitor()
{
    m_monitor = std::make_unique<DeviceMonitor>();
    (void)QTest::qWaitFor([this] { return m_monitor->isStarted(); }, 5000);
    m_page = std::make_unique<DeviceManagerPage>(*m_monitor);
    m_page->resize(1100, 600);
    m_page->show();
    return *m_monitor;
}

QStringList TestDeviceManagerPage::rowTexts(int row) const
{
    // Only the columns before RemoveColumn are read. Each text is split on newlines, so five
    // columns give six texts. A row not yet learned reads {"1", host, "N/A", "N/A", "N/A", "N/A"},
    // where the third entry is the address cell's MAC line.
    const QAbstractItemModel *model = m_page->table()->model();
    QStringList texts;
    // The remove button's column holds a button, no text.
    for (int column = 0; column < MonitoredDeviceModel::RemoveColumn; ++column)
        texts << model->index(row, column).data().toString().split(QLatin1Char('\n'));
    return texts;
}

bool TestDeviceManagerPage::learned(int count)
{
    // The monitor logs in every 20 s and reads the information right after.
    return m_clock->advanceUntil(
        [&] {
            const auto devices = m_monitor->monitoredMiners();
            int known = 0;
            // Counts only the devices whose model is known; devices without a model add nothing to
            // the count.
            for (const auto &device : devices)
                known += device->model.has_value();
            // Equality, not "at least": the wait goes on if more devices than expected have a
            // model.
            return known == count;
        },
        60s, 500ms);
}

void TestDeviceManagerPage::noMonitoredMinerShowsOnlyTheText()
{
    // With no device added, the page shows the empty text and hides the table entirely rather than
    // showing an empty table.
    startMonitor();
    QCOMPARE(m_page->findChild<QLabel *>(QStringLiteral("pageTitle"))->text(),
             QStringLiteral("Device Monitoring"));
    QVERIFY(m_page->isShowingEmptyText());
    auto *empty = m_page->findChild<QLabel *>(QStringLiteral("emptyText"));
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("No miners added yet"));
    QVERIFY(!m_page->table()->isVisible());
}

void TestDeviceManagerPage::addedDevicesShowNotAvailableUntilLearned()
{
    // addMiners(kSlice, 1, 2) serves hosts 1 and 2, the two addresses added below; a size other
    // than 2 means the farm could not serve them.
    QVERIFY2(m_farm->addMiners(kSlice, 1, 2).size() == 2, qPrintable(m_farm->errorString()));
    DeviceMonitor &monitor = startMonitor();
    QVERIFY(m_page->isShowingEmptyText());

    // Listed as soon as added, before any answer.
    monitor.addDevice(host(1));
    // Checked straight after addDevice with no wait, so the row must appear without a turn of the
    // event loop.
    QVERIFY(!m_page->isShowingEmptyText());
    QVERIFY(m_page->table()->isVisible());
    QCOMPARE(m_page->table()->model()->rowCount(), 1);
    monitor.addDevice(host(2));
    QCOMPARE(m_page->table()->model()->rowCount(), 2);
    const QString na = QStringLiteral("N/A");
    // The first "N/A" after the address is the MAC line of the address cell, followed by the
    // hostname, model and build columns.
    QCOMPARE(rowTexts(0), QStringList({"1", host(1), na, na, na, na}));
    QCOMPARE(rowTexts(1), QStringList({"2", host(2), na, na, na, na}));
    QStringList headings;
    for (int column = 0; column < m_page->table()->model()->columnCount(); ++column)
        headings << m_page->table()->model()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headings,
             QStringList({"Number", "IP & MAC", "Hostname", "Miner Model", "Build Name", "Remove"}));

    // Filled in place once the information is read.
    QVERIFY(learned(2));
    for (int row = 0; row < 2; ++row) {
        // The farm's miners are taken to be in the same order as the rows, so miner 0 describes
        // host(1).
        const QJsonObject info = m_farm->miners().at(row)->infoObject();
        const QJsonObject network = info[u"system"].toObject()[u"network_status"].toObject();
        // Makes sure the fake reports a MAC, so the comparison below checks a real MAC rather than
        // an empty field.
        QVERIFY(!network[u"mac"].toString().isEmpty());
        QCOMPARE(rowTexts(row), QStringList({QString::number(row + 1), host(row + 1),
                                             network[u"mac"].toString(), network[u"hostname"].toString(),
                                             info[u"model"].toString(), info[u"build_name"].toString()}));
    }

    // What a screen reader reads for the two-line cell.
    const QModelIndex address = m_page->table()->model()->index(0, MonitoredDeviceModel::AddressColumn);
    // The two lines are joined for screen readers as "<address>, MAC <mac>". rowTexts(0).at(2) is
    // the MAC line of the first row.
    QCOMPARE(address.data(Qt::AccessibleTextRole).toString(), host(1) + ", MAC " + rowTexts(0).at(2));
    QCOMPARE(QAccessible::queryAccessibleInterface(m_page->table())->text(QAccessible::Name),
             QStringLiteral("Monitored devices"));
}

void TestDeviceManagerPage::removeFromItsRow_data()
{
    // confirm chooses Remove or Cancel in the dialog; storeFails blocks the preferences file
    // before the removal.
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("storeFails");
    QTest::newRow("removed and stored") << true << false;
    QTest::newRow("cancelled") << false << false;
    QTest::newRow("removed, the store fails") << true << true;
}

// Each device has a button in its row; after the confirmation the device goes, the others are numbered
// again, and the list is stored as the home page stores it.
void TestDeviceManagerPage::removeFromItsRow()
{
    QFETCH(bool, confirm);
    QFETCH(bool, storeFails);
    DeviceMonitor &monitor = startMonitor();
    for (int n : {1, 2, 3})
        monitor.addDevice(host(n));
    monitor.notifyChanged();
    // An empty optional means the store succeeded. Storing here gives preferences.json the three
    // addresses that the results are compared against.
    QVERIFY(!QCoro::waitFor(monitor.storeMonitoredMiners()).has_value());
    QCOMPARE(m_page->table()->model()->rowCount(), 3);
    const QString preferences = m_dataDir->filePath(QStringLiteral("preferences.json"));
    const auto stored = [&preferences] {
        QFile file(preferences);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList{QStringLiteral("<none>")};
        const QString list =
            QJsonDocument::fromJson(file.readAll()).object().value(u"monitored_miners").toString();
        QStringList addresses;
        for (const QJsonValue &value : QJsonDocument::fromJson(list.toUtf8()).array())
            addresses << value.toString();
        return addresses;
    };
    QCOMPARE(stored(), QStringList({host(1), host(2), host(3)}));
    if (storeFails) {
        // The store replaces preferences.json; a folder in its place makes that fail.
        QVERIFY(QFile::remove(preferences));
        QVERIFY(QDir().mkpath(preferences));
    }
    // Removes the folder on every exit from this function, including the early return of a failed
    // check.
    const auto unblock = qScopeGuard([&] {
        if (storeFails)
            QDir(preferences).removeRecursively();
    });
    // Cleared so that the messages collected below come only from the removal.
    EventLog::instance().clear();

    // Row 1 holds host(2); the button's accessible name must name that address.
    QPushButton *remove = m_page->removeButton(1);
    QVERIFY(remove && remove->isVisible());
    QCOMPARE(remove->accessibleName(), QStringLiteral("Remove %1 from monitoring").arg(host(2)));
    QTest::mouseClick(remove, Qt::LeftButton);
    QMessageBox *box = nullptr;
    // Polled because the dialog may only open once events have been processed after the click.
    QTRY_VERIFY((box = m_page->findChild<QMessageBox *>(QStringLiteral("removeDeviceDialog"))) &&
                box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("Stop monitoring the miner at %1?").arg(host(2)));
    QPushButton *answer = nullptr;
    // Buttons are found by their text, so their order in the box does not matter.
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == (confirm ? QStringLiteral("Remove") : QStringLiteral("Cancel")))
            answer = qobject_cast<QPushButton *>(button);
    }
    QVERIFY(answer);
    QTest::mouseClick(answer, Qt::LeftButton);

    if (!confirm) {
        // Nothing is waited for on cancel, so a short wait gives a wrongful removal time to show
        // before the device list, the rows and the stored file are checked.
        QTest::qWait(50);
        QCOMPARE(monitor.monitoredMiners().size(), 3);
        QCOMPARE(m_page->table()->model()->rowCount(), 3);
        QCOMPARE(stored(), QStringList({host(1), host(2), host(3)}));
        return;
    }
    QTRY_COMPARE(m_page->table()->model()->rowCount(), 2);
    // host(3) moves up to row 1 and is numbered 2, and its button's accessible name follows it.
    QCOMPARE(rowTexts(0).mid(0, 2), QStringList({"1", host(1)}));
    QCOMPARE(rowTexts(1).mid(0, 2), QStringList({"2", host(3)}));
    QCOMPARE(m_page->removeButton(1)->accessibleName(),
             QStringLiteral("Remove %1 from monitoring").arg(host(3)));
    // A snack bar appears both when the store succeeds and when it fails.
    QTRY_VERIFY(m_page->findChild<SnackBar *>());
    QStringList messages;
    for (const EventRecord &record : EventLog::instance().records())
        messages << record.message;
    if (storeFails) {
        QCOMPARE(m_page->findChild<SnackBar *>()->text(),
                 QStringLiteral("The monitoring list could not be saved"));
        // filter() matches substrings, so the logged message may carry the error text after this
        // prefix. The function returns before reading the store, because the file is now a folder.
        QVERIFY2(!messages.filter(QStringLiteral("Failed to store the monitored miners: ")).isEmpty(),
                 qPrintable(messages.join(u'|')));
        return;
    }
    QCOMPARE(stored(), QStringList({host(1), host(3)}));
    QVERIFY(messages.contains(QStringLiteral("Removed miner %1 from the monitoring list.").arg(host(2))));
}

// The remove action speaks the interface language, also while its confirmation is open; the other
// headings stay the fixed English ones.
void TestDeviceManagerPage::removeFollowsTheLanguage()
{
    // Sets the default locale, then sends LanguageChange to every widget, including the open
    // confirmation dialog, so each one retranslates itself.
    const auto switchTo = [](const QLocale &locale) {
        QLocale::setDefault(locale);
        const auto widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(widget, &change);
        }
    };
    // Switches back to English on every exit, so later tests do not see Persian texts.
    const auto restore = qScopeGuard([&switchTo] { switchTo(QLocale(QLocale::English)); });
    DeviceMonitor &monitor = startMonitor();
    for (int n : {1, 2})
        monitor.addDevice(host(n));
    monitor.notifyChanged();
    QCOMPARE(m_page->table()->model()->rowCount(), 2);

    switchTo(QLocale(QLocale::Persian, QLocale::Iran));
    // The expected Persian texts come from the same localizations the page uses; only the remove
    // column and its dialog change language.
    const AppLocalizations persian(QLocale(QLocale::Persian, QLocale::Iran));
    const QAbstractItemModel *model = m_page->table()->model();
    QCOMPARE(model->headerData(MonitoredDeviceModel::RemoveColumn, Qt::Horizontal).toString(),
             persian.removeDevice());
    QCOMPARE(model->headerData(MonitoredDeviceModel::NumberColumn, Qt::Horizontal).toString(),
             QStringLiteral("Number"));
    QPushButton *remove = m_page->removeButton(1);
    QVERIFY(remove);
    QCOMPARE(remove->text(), persian.removeDevice());
    QCOMPARE(remove->accessibleName(), persian.removeDeviceNamed(host(2)));
    QVERIFY(remove->accessibleName().contains(host(2)));

    QTest::mouseClick(remove, Qt::LeftButton);
    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = m_page->findChild<QMessageBox *>(QStringLiteral("removeDeviceDialog"))) &&
                box->isVisible());
    QCOMPARE(box->windowTitle(), persian.removeDeviceTitle());
    QCOMPARE(box->text(), persian.removeDeviceQuestion(host(2)));
    QStringList buttons;
    for (QAbstractButton *button : box->buttons())
        buttons << button->text();
    // Both lists are sorted, so the order of the buttons in the box does not matter.
    buttons.sort();
    QStringList expected{persian.removeDevice(), persian.cancelButton()};
    expected.sort();
    QCOMPARE(buttons, expected);

    // Back to English while the question is open.
    switchTo(QLocale(QLocale::English));
    QCOMPARE(box->text(), QStringLiteral("Stop monitoring the miner at %1?").arg(host(2)));
    QCOMPARE(box->windowTitle(), QStringLiteral("Remove from monitoring"));
    QCOMPARE(m_page->removeButton(0)->text(), QStringLiteral("Remove"));
    // Rejecting the dialog acts as Cancel, so both devices are still monitored.
    box->reject();
    QTest::qWait(20);
    QCOMPARE(monitor.monitoredMiners().size(), 2);
}

void TestDeviceManagerPage::informationWithoutMacOrHostnameStaysNotAvailable()
{
    FakeMinerConfig config;
    // The information has no system.network_status, so the MAC and hostname have nothing to be
    // read from, while the model and build name do.
    config.info = QJsonObject{{"model", "Quarn Q21"}, {"build_name", "quarn-b"}};
    // loopbackAddress(kSlice, 3) is the address that host(3) names.
    QVERIFY2(m_farm->addMiner(loopbackAddress(kSlice, 3), config), qPrintable(m_farm->errorString()));
    DeviceMonitor &monitor = startMonitor();
    monitor.addDevice(host(3));
    QVERIFY(learned(1));
    QCOMPARE(rowTexts(0), QStringList({"1", host(3), "N/A", "N/A", "Quarn Q21", "quarn-b"}));
}

void TestDeviceManagerPage::removeAndAddNumbersFromOneAgain()
{
    DeviceMonitor &monitor = startMonitor();
    // The two devices are numbered 1 and 2 before the list is replaced.
    monitor.addDevice(host(4));
    monitor.addDevice(host(5));
    QCOMPARE(m_page->table()->model()->rowCount(), 2);

    // What "Add & Remove olders" on the home page does.
    monitor.removeAllDevices();
    // After removeAllDevices, numbering starts again at 1 rather than going on from the devices
    // that were removed.
    monitor.addDevice(host(6));
    monitor.addDevice(host(7));
    monitor.notifyChanged();
    QCOMPARE(m_page->table()->model()->rowCount(), 2);
    QCOMPARE(rowTexts(0).mid(0, 2), QStringList({"1", host(6)}));
    QCOMPARE(rowTexts(1).mid(0, 2), QStringList({"2", host(7)}));

    monitor.removeAllDevices();
    monitor.notifyChanged();
    // Once the list is emptied and the change is announced, the page goes back to the empty text.
    QVERIFY(m_page->isShowingEmptyText());
}

void TestDeviceManagerPage::lookInBothThemes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestDeviceManagerPage::lookInBothThemes()
{
    QFETCH(bool, dark);
    // Applied before the page is built, so the page takes this theme's palette.
    Theme::apply(dark);
    // Serves hosts 8 to 10, the three addresses added below.
    QVERIFY2(m_farm->addMiners(kSlice, 8, 3).size() == 3, qPrintable(m_farm->errorString()));
    DeviceMonitor &monitor = startMonitor();
    for (int n = 8; n <= 10; ++n)
        monitor.addDevice(host(n));
    QVERIFY(learned(3));

    QTableView *table = m_page->table();
    QCOMPARE(table->horizontalHeader()->height(), DeviceManagerPage::kHeaderHeight);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(table->rowHeight(row), DeviceManagerPage::kRowHeight);
    // Odd and even rows in two shades of the theme.
    QVERIFY(table->alternatingRowColors());
    const QPalette palette = table->palette();
    QCOMPARE(palette.color(QPalette::Base), Theme::palette(dark).color(QPalette::Base));
    // The two row shades must differ, or the pixel checks below could not tell the rows apart.
    QVERIFY(palette.color(QPalette::Base) != palette.color(QPalette::AlternateBase));
    const QImage image = m_page->grab().toImage();
    // Points are sampled 4 px below each row's top and 10 px in from the viewport's right edge, in
    // the row's background. They are mapped from viewport to page coordinates because the image is
    // a grab of the whole page.
    const int y0 = table->viewport()->mapTo(m_page.get(), QPoint(0, table->rowViewportPosition(0) + 4)).y();
    const int y1 = table->viewport()->mapTo(m_page.get(), QPoint(0, table->rowViewportPosition(1) + 4)).y();
    const int x = table->viewport()->mapTo(m_page.get(), QPoint(table->viewport()->width() - 10, 0)).x();
    QCOMPARE(image.pixelColor(x, y0), palette.color(QPalette::Base));
    QCOMPARE(image.pixelColor(x, y1), palette.color(QPalette::AlternateBase));

    // The address cell's two lines fit its row; the grab is kept when asked for, to look at.
    const QRect cell = table->visualRect(table->model()->index(0, MonitoredDeviceModel::AddressColumn));
    // The address cell must fit two lines of text, the address and the MAC.
    QVERIFY(cell.height() >= 2 * QFontMetrics(table->font()).height());
    if (const QString shots = qEnvironmentVariable("QUARNHUB_TEST_SHOTS"); !shots.isEmpty())
        image.save(QDir(shots).filePath(QStringLiteral("device-list-%1.png").arg(dark ? "dark" : "light")));
    // Returns to the light theme so the next data row starts from it.
    Theme::apply(false);
}

QTEST_MAIN(TestDeviceManagerPage)
#include "tst_device_manager_page.moc"
