// The home page as an operator uses it: scanning a loopback range, selecting miners, a bulk update with its
// progress and the wrong-password dialog, and putting miners under monitoring. Real sockets against the fake
// farm on 127.0.50.x, the fake update service and the fake monitoring service; timers on the virtual clock.

#include "../ui_shell/accessibility_walk.h"
#include "common/clock.h"
#include "event_log/event_log.h"
#include "fake_farm.h"
#include "fake_monitoring_service.h"
#include "fake_update_service.h"
#include "l10n/app_localizations.h"
#include "miner/add_to_monitoring_dialog.h"
#include "miner/bulk_update_dialog.h"
#include "miner/miner_manager.h"
#include "miner/miner_manager_view.h"
#include "miner/miner_table_model.h"
#include "miner/miner_table_proxy.h"
#include "miner/miner_table_view.h"
#include "miner/status_ring.h"
#include "monitor/device_monitor.h"
#include "monitor/monitor_console.h"
#include "quarn/quarn_update_cache.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "shared/snack_bar.h"
#include "shared/spinner.h"
#include "shared/theme.h"
#include "shared/url_launcher.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Dotted text form of address n in the test slice. Fake miners are looked up by this text,
// expected IP cells are built from it, and shownHosts and fleetHosts turn such text back into n by
// reading its fourth dotted section.
QString host(int n)
{
    return loopbackHost(TestSlice::Ui, n);
}

// Values that storeSettings writes before a page opens. The defaults give a scan of hosts 1 to 30
// in batches of 10, which is why the scan tests expect three batches and 30 addresses. Tests copy
// it and change single fields: the arranged fleet uses lastHost 110 with batchSize 50, which gives
// batches of 1–50, 51–100 and 101–110.
struct HomeSettings
{
    int firstHost = 1;
    int lastHost = 30;
    int batchSize = 10;
    QString password = u"admin"_s;
    // The release the page offers. Rows show it as Selected Version and the confirmation asks
    // about it. An empty value makes the update button refuse, and 9.9.9 makes the catalogue
    // lookup fail.
    QString version = u"2.0.1"_s;
    // With three selected miners and a limit of 2, two unlock requests are held at once and the
    // third waits for a free place. The bulk update tests count held requests against this number.
    int maxParallel = 2;
    // Interval of the periodic refresh. Advancing the virtual clock by this much starts one
    // refresh pass, which reads each miner's information once.
    std::chrono::seconds refresh = 30s;
};

// Records the paint regions of a widget.
class PaintRecorder : public QObject
{
public:
    // The recorder has no parent and lives on a test's stack. When it is destroyed, Qt drops it
    // from the widget's event filters, so no cleanup is needed.
    explicit PaintRecorder(QWidget *widget) { widget->installEventFilter(this); }
    // Union of every region painted since the last reset. Tests empty it after a short real wait
    // so that paints queued before the action under test are not counted.
    QRegion painted;
    int paints = 0;

protected:
    // Only watches paint events. Returning false lets every event, paint included, reach the
    // widget unchanged, so the widget still draws as usual.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
            ++paints;
        }
        return false;
    }
};

// Counts only Plain records whose text matches exactly, so records of other kinds and longer
// messages with the same start are ignored. Tests use it to prove that a message appeared exactly
// once, or not at all.
int countRecords(const QString &message)
{
    int count = 0;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Plain && record.message == message)
            ++count;
    }
    return count;
}

// Used for messages whose tail varies, such as a failure reason, a file path or a batch number.
// The result keeps log order, so the scan test can compare the batch lines as an ordered list.
QStringList recordsStartingWith(const QString &prefix)
{
    QStringList found;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Plain && record.message.startsWith(prefix))
            found << record.message;
    }
    return found;
}

// Dialogs open as separate top-level windows, so the page's children do not include them. A closed
// and hidden dialog that has not yet been deleted is left out because of the visibility check. The
// qobject_cast needs T to carry Q_OBJECT.
template <typename T> QList<T *> visibleTopLevels()
{
    QList<T *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *typed = qobject_cast<T *>(widget); typed && typed->isVisible())
            found << typed;
    }
    return found;
}

// How many pixels of an image are close to a colour.
int pixelsNear(const QImage &image, const QColor &colour, int tolerance = 40)
{
    // A pixel counts when the sum of its absolute red, green and blue differences is below the
    // tolerance; alpha is ignored. For example, pixel (200,30,30) against colour (210,20,40) gives
    // 10+10+10 = 30, which is under the default 40, so it counts.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) <
                tolerance)
                ++count;
        }
    }
    return count;
}

// A path handed back at once, as a save dialog would after the operator chose it.
QCoro::Task<QString> chosenPath(QString path)
{
    co_return path;
}

// Reads RFC 4180 text: quoted fields may hold commas, quotes (doubled) and line breaks; records end in CRLF.
QList<QStringList> readCsv(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Inside quotes, a doubled quote stands for one literal quote, and the second
            // character is skipped. For example, "say ""hi""" reads as: say "hi".
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            record << field;
            field.clear();
            records << record;
            record.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return records;
}

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around every test function and every data
// row. Each test therefore gets a new farm, manager, monitor and page, while the fake services,
// the virtual clock and the data folder last for the whole run.
class TestHomePage : public QObject
{
    Q_OBJECT

private:
    // Exported as QUARNHUB_DATA_DIR. preferences.json inside it is read straight from disk by
    // storedMonitoredMiners and removed by init before each test.
    QTemporaryDir m_dataDir;
    // Installed as the application's Clock in initTestCase. Refresh, spinner, snack bar and
    // update-polling timers only move when a test advances it, so waits of tens of seconds cost no
    // real time.
    VirtualClock m_clock;
    FakeUpdateService m_updates;
    FakeMonitoringService m_monitoring;
    // Created fresh by init. cleanup resets it only after the monitor and the manager, so their
    // last requests still meet a live fake.
    std::unique_ptr<FakeFarm> m_farm;
    std::unique_ptr<MinerManager> m_manager;
    std::unique_ptr<DeviceMonitor> m_monitor;
    // A QPointer because several tests delete the page and open a new one; it turns null on
    // deletion, and deleting a null pointer in cleanup does nothing.
    QPointer<MinerQuarnOSView> m_page;
    // URLs the page asked to open, collected by the opener that initTestCase installs in place of
    // a browser. init clears it.
    QList<QUrl> m_opened;

    // ---- set-up

    void storeSettings(const HomeSettings &values, const std::optional<QStringList> &monitored = {})
    {
        const std::shared_ptr<Settings> settings = QCoro::waitFor(Settings::getInstance());
        bool ok = QCoro::waitFor(settings->setScanIntervalFirst(QHostAddress(host(values.firstHost))));
        ok = QCoro::waitFor(settings->setScanIntervalLast(QHostAddress(host(values.lastHost)))) && ok;
        ok = QCoro::waitFor(settings->setScanBatchSize(values.batchSize)) && ok;
        ok = QCoro::waitFor(settings->setMinerPassword(values.password)) && ok;
        ok = QCoro::waitFor(settings->setSoftwareVersion(values.version)) && ok;
        ok = QCoro::waitFor(settings->setMaxParallelUpdates(values.maxParallel)) && ok;
        ok = QCoro::waitFor(settings->setSelfRefreshInterval(values.refresh)) && ok;
        ok = QCoro::waitFor(settings->setApiKey(u"KEY-home-page"_s)) && ok;
        // The monitored list is written only when one is given. It is stored as a compact JSON
        // array inside a string value, which is the form storedMonitoredMiners parses back.
        if (monitored) {
            const QString list = QString::fromUtf8(
                QJsonDocument(QJsonArray::fromStringList(*monitored)).toJson(QJsonDocument::Compact));
            ok = QCoro::waitFor(settings->store()->setString(Settings::kMonitoredMinersKey, list)) && ok;
        }
        // A failed QVERIFY returns only from this helper; Qt Test records the failure and the
        // calling test goes on.
        QVERIFY(ok);
    }

    // The shared objects of the shell, then the page, shown and loaded.
    void startPage(const std::optional<QStringList> &monitored = {}, const HomeSettings &values = {})
    {
        storeSettings(values, monitored);
        m_manager = std::make_unique<MinerManager>();
        m_monitor = std::make_unique<DeviceMonitor>();
        QVERIFY(QTest::qWaitFor([this] { return m_monitor->isStarted(); }, 5000));
        openPage();
    }

    void openPage()
    {
        // The page is built over the existing manager and monitor. A page reopened after a
        // deletion therefore shows what they already hold: a scan still running, a fleet already
        // found, or a monitored list.
        m_page = new MinerQuarnOSView(*m_manager, *m_monitor);
        m_page->resize(1280, 640);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page));
        // QTRY_VERIFY polls, by default for up to 5 s, while events run, so the page's
        // asynchronous loading can finish.
        QTRY_VERIFY(m_page->isLoaded());
    }

    // The returned list follows the order of the hosts argument, not address order. An entry is
    // null when the farm cannot serve that address; its reason is logged, and callers that need
    // every miner verify each entry.
    QList<FakeMiner *> addMiners(const QList<int> &hosts, const FakeMinerConfig &config = {})
    {
        QList<FakeMiner *> miners;
        for (int n : hosts) {
            FakeMiner *miner = m_farm->addMiner(loopbackAddress(TestSlice::Ui, n), config);
            if (!miner)
                qWarning() << m_farm->errorString();
            miners << miner;
        }
        return miners;
    }

    // Every fleet miner has its information and its releases.
    bool fleetSettled() const
    {
        for (const MinerPtr &miner : m_manager->miners()) {
            if (miner->infos().isEmpty() || miner->updates().isEmpty())
                return false;
        }
        return true;
    }

    // Waits for the scan to end and then for every found miner's information and releases.
    // Afterwards the rows are complete and no refresh traffic changes them under the test.
    void scan()
    {
        QVERIFY(scanButton()->isEnabled());
        QTest::mouseClick(scanButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_page->isScanning());
        QTRY_VERIFY(fleetSettled());
    }

    // ---- what the operator sees

    QPushButton *scanButton() const { return m_page->findChild<QPushButton *>(u"scanButton"_s); }
    QPushButton *updateButton() const { return m_page->findChild<QPushButton *>(u"updateButton"_s); }
    QPushButton *addButton() const { return m_page->findChild<QPushButton *>(u"addToMonitoringButton"_s); }
    QCheckBox *selectAllBox() const { return m_page->findChild<QCheckBox *>(u"selectAllBox"_s); }
    QWidget *scanProgress() const { return m_page->findChild<QWidget *>(u"scanProgress"_s); }
    QProgressBar *scanProgressBar() const { return m_page->findChild<QProgressBar *>(u"scanProgressBar"_s); }
    QLabel *scanProgressLabel() const { return m_page->findChild<QLabel *>(u"scanProgressLabel"_s); }
    MinerTableView *table() const { return m_page->table(); }
    QAbstractItemModel *model() const { return table()->model(); }

    // For example, (2, 3) gives "( 2 / 3 ) Select All". The text is English only; the language
    // test builds the Persian label from AppLocalizations.
    QString boxLabel(int selected, int total) const
    {
        return u"( %1 / %2 ) Select All"_s.arg(selected).arg(total);
    }

    // Reads the display text through the view's model, so row means the shown row after sorting
    // and filtering, not the miner's place in the fleet.
    QString cell(int row, int column) const { return model()->index(row, column).data().toString(); }

    QLineEdit *filterBox() const { return m_page->findChild<QLineEdit *>(u"filterBox"_s); }
    QLabel *shownCount() const { return m_page->findChild<QLabel *>(u"shownCount"_s); }
    QPushButton *exportButton() const { return m_page->findChild<QPushButton *>(u"exportButton"_s); }
    QLabel *emptyHint() const { return m_page->findChild<QLabel *>(u"emptyFleetHint"_s); }

    // The host numbers of the rows shown, in the order shown.
    QList<int> shownHosts() const
    {
        QList<int> hosts;
        for (const QString &address : addresses())
            hosts << address.section(u'.', 3).toInt();
        return hosts;
    }

    // Clicks the middle of the section in header viewport coordinates. sectionViewportPosition
    // accounts for scrolling, so the click lands on the right column.
    void clickHeader(int column)
    {
        QHeaderView *header = table()->horizontalHeader();
        const QPoint point(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                           header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, point);
    }

    // A fleet to arrange: three miners with their information and one whose information never arrives.
    //   host 2:   "rack-b",           model "S19", version "2.10.0"
    //   host 10:  "Rack-a",           model "s9",  version "2.9.1"
    //   host 50:  (no answer yet),                  version "unknown"
    //   host 100: "rack-c, \"hot\"",  model "S21", version "12.0"
    void startArrangedFleet()
    {
        struct Info
        {
            int host;
            QString name;
            QString model;
            QString version;
        };
        const QList<Info> infos{{2, u"rack-b"_s, u"S19"_s, u"2.10.0"_s},
                                {10, u"Rack-a"_s, u"s9"_s, u"2.9.1"_s},
                                {100, u"rack-c, \"hot\""_s, u"S21"_s, u"12.0"_s}};
        for (const Info &entry : infos) {
            FakeMiner *miner = addMiners({entry.host}).first();
            QJsonObject info = miner->infoObject();
            info[u"model"_s] = entry.model;
            info[u"fw_version"_s] = entry.version;
            QJsonObject system = info[u"system"_s].toObject();
            QJsonObject network = system[u"network_status"_s].toObject();
            network[u"hostname"_s] = entry.name;
            system[u"network_status"_s] = network;
            info[u"system"_s] = system;
            // Writes the changed copy back into the fake's config so that its next information
            // answer carries the new model, version and host name.
            miner->config().info = info;
        }
        // The hold lasts until the test or cleanup releases it.
        addMiners({50}).first()->hold(u"/api/v1/info"_s);
        HomeSettings settings;
        settings.lastHost = 110;
        settings.batchSize = 50;
        startPage({}, settings);
        QTest::mouseClick(scanButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_page->isScanning());
        // Four rows in address order: hosts 2, 10, 50 and 100. The waits that follow are for the
        // host names of rows 0, 1 and 3; row 2 is host 50, which has none.
        QTRY_COMPARE(model()->rowCount(), 4);
        QTRY_VERIFY(!cell(3, MinerTableModel::HostName).isEmpty());
        QTRY_VERIFY(!cell(0, MinerTableModel::HostName).isEmpty());
        QTRY_VERIFY(!cell(1, MinerTableModel::HostName).isEmpty());
    }

    // Host numbers in the manager's own order. Tests compare this with address order to show that
    // a sort changes only the rows shown, not the fleet.
    QList<int> fleetHosts() const
    {
        QList<int> hosts;
        for (const MinerPtr &miner : m_manager->miners())
            hosts << miner->name().section(u'.', 3).toInt();
        return hosts;
    }

    // What a screen reader reads for a cell.
    QString accessibleCell(int row, int column) const
    {
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(table());
        if (!view || !view->tableInterface())
            return u"<no table interface>"_s;
        QAccessibleInterface *item = view->tableInterface()->cellAt(row, column);
        return item ? item->text(QAccessible::Name) : u"<no cell>"_s;
    }

    QStringList addresses() const
    {
        QStringList found;
        for (int row = 0; row < model()->rowCount(); ++row)
            found << cell(row, MinerTableModel::IpAddress);
        return found;
    }

    // The check state of column 0 carries the row's selection.
    bool rowChecked(int row) const
    {
        return model()->index(row, 0).data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    }

    // Defaults to the host name column, because a click on the address text in the IP column
    // follows the link instead of toggling the row.
    QPoint rowPoint(int row, int column = MinerTableModel::HostName) const
    {
        return table()->visualRect(model()->index(row, column)).center();
    }

    void clickRow(int row, int column = MinerTableModel::HostName)
    {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, rowPoint(row, column));
    }

    // x = 8 hits the check indicator at the left end, which is where it sits in the left-to-right
    // layout used by the tests that call this.
    void clickBox()
    {
        QTest::mouseClick(selectAllBox(), Qt::LeftButton, {}, QPoint(8, selectAllBox()->height() / 2));
    }

    // Clicks "Update Miners" and answers its confirmation with the button of that object name.
    void startUpdate(const QString &answer = u"bulkUpdateAll"_s)
    {
        QVERIFY(updateButton()->isEnabled());
        QTest::mouseClick(updateButton(), Qt::LeftButton);
        QTRY_COMPARE(visibleTopLevels<BulkUpdateDialog>().size(), 1);
        BulkUpdateDialog *dialog = visibleTopLevels<BulkUpdateDialog>().first();
        auto *button = dialog->findChild<QPushButton *>(answer);
        QVERIFY(button);
        const QPointer<BulkUpdateDialog> closing(dialog);
        QTest::mouseClick(button, Qt::LeftButton);
        // The page goes on once the dialog is gone, on a later turn of the event loop.
        QTRY_VERIFY(closing.isNull());
        if (answer != u"bulkUpdateCancel"_s)
            QTRY_COMPARE(countRecords(u"Bulk Update started for selected miners."_s), 1);
    }

    QLabel *updateProgressLabel() const { return m_page->findChild<QLabel *>(u"updateProgressLabel"_s); }
    QPushButton *stopButton() const { return m_page->findChild<QPushButton *>(u"stopUpdateButton"_s); }

    // What the shell does on a change of the interface language.
    static void switchLanguage(const QLocale &locale, Qt::LayoutDirection direction)
    {
        QLocale::setDefault(locale);
        QApplication::setLayoutDirection(direction);
        const auto widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(widget, &change);
        }
    }

    // The miner of a fake runs the version (its information says so from the next read on).
    static void runsVersion(FakeMiner *fake, const QString &version)
    {
        QJsonObject info = fake->infoObject();
        info.insert(u"fw_version"_s, version);
        fake->config().info = info;
    }

    // Reads the file from disk, bypassing the application, to prove the list was saved. The list
    // is a JSON string inside the preferences object, so it is parsed twice. A missing file gives
    // a single marker entry, so any comparison fails visibly.
    QStringList storedMonitoredMiners() const
    {
        QFile file(m_dataDir.filePath(u"preferences.json"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {u"<no preferences.json>"_s};
        const QJsonObject preferences = QJsonDocument::fromJson(file.readAll()).object();
        QStringList list;
        const QJsonArray stored =
            QJsonDocument::fromJson(preferences.value(u"monitored_miners"_s).toString().toUtf8()).array();
        for (const QJsonValue &value : stored)
            list << value.toString();
        return list;
    }

    // The monitor's in-memory list, in its own order, compared against the stored list to show
    // that both agree.
    QStringList monitoredAddresses() const
    {
        QStringList list;
        for (const auto &device : m_monitor->monitoredMiners())
            list << device->ip;
        return list;
    }

    // Saves a picture only when QUARNHUB_TEST_SHOTS names a folder; otherwise it does nothing.
    void saveShot(const QString &name)
    {
        const QByteArray dir = qgetenv("QUARNHUB_TEST_SHOTS");
        if (!dir.isEmpty())
            m_page->grab().save(QString::fromLocal8Bit(dir) + u'/' + name + u".png"_s);
    }

private Q_SLOTS:
    // The environment must be set before any settings or store is created, because they read it on
    // first use. The test CA is installed before the services start, and each service exports its
    // address for the application to find.
    void initTestCase()
    {
        QVERIFY(m_dataDir.isValid());
        qputenv("QUARNHUB_DATA_DIR", m_dataDir.path().toLocal8Bit());
        // "file" keeps secrets in secrets.json inside the data folder, which init deletes before
        // each test.
        qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
        const TestCa &ca = TestCa::instance();
        QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
        ca.installAsDefault();
        QVERIFY2(m_updates.start(), qPrintable(m_updates.errorString()));
        m_updates.exportEnvironment();
        QVERIFY2(m_monitoring.start(), qPrintable(m_monitoring.errorString()));
        m_monitoring.exportEnvironment();
        Clock::setInstance(&m_clock);
        // The monitor's console lines are not what these tests look at.
        MonitorConsole::setSink([](const QString &) {});
        // Records the URL instead of opening it and reports success, so the page acts as though a
        // browser opened.
        UrlLauncher::setOpener([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
        // The tests compare English texts and light-theme colours, so both are set once here and
        // restored by the tests that change them.
        Theme::apply(false);
        QLocale::setDefault(QLocale(QLocale::English));
    }

    // Undoes initTestCase's hooks before the services stop, so nothing left in the application
    // calls into a fake that has gone.
    void cleanupTestCase()
    {
        UrlLauncher::setOpener({});
        MonitorConsole::setSink({});
        Clock::setInstance(nullptr);
        m_monitoring.stop();
        m_updates.stop();
    }

    // Each test starts with no stored settings or secrets, an empty update cache inside the data
    // folder and an empty event log, so record counts cover only that test.
    void init()
    {
        PreferenceStore::resetForTests();
        QFile::remove(m_dataDir.filePath(u"preferences.json"_s));
        QFile::remove(m_dataDir.filePath(u"secrets.json"_s));
        QuarnUpdateCache::instance().resetForTests(m_dataDir.filePath(u"files"_s),
                                                   m_dataDir.filePath(u"quarnupdatecache.json"_s));
        EventLog::instance().clear();
        m_farm = std::make_unique<FakeFarm>();
        m_opened.clear();
    }

    // Held requests are released first so that their answers can finish. The page is deleted only
    // after the fleet has settled, then the monitor is disposed, and the manager goes before the
    // farm it still talks to.
    void cleanup()
    {
        if (m_farm) {
            m_farm->releaseHeld();
            for (FakeMiner *miner : m_farm->miners())
                miner->releaseHeld();
        }
        if (m_manager)
            QTRY_VERIFY(fleetSettled());
        delete m_page;
        // Let the last answers and closing sockets finish before the fakes and the shared objects go.
        QTest::qWait(20);
        if (m_monitor)
            m_monitor->dispose();
        m_monitor.reset();
        m_manager.reset();
        m_farm.reset();
        QTest::qWait(20);
    }

    // ---- start state

    void startsLoadingThenShowsAnEmptyFleet()
    {
        storeSettings({});
        // The store loads afresh, as at start-up, and asks a credential store that is not there (no
        // session bus), which answers on a later turn: the page waits for the settings meanwhile.
        PreferenceStore::resetForTests();
        // Saves both variables so that they can be restored once the page has loaded.
        const QByteArray credentialStore = qgetenv("QUARNHUB_CREDENTIAL_STORE");
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
#if defined(Q_OS_UNIX)
        // Only where the store is reached over a session bus, which leads nowhere here: on Windows the
        // platform store is the operator's own Credential Manager.
        qputenv("QUARNHUB_CREDENTIAL_STORE", "platform");
#endif
        // Points the session bus at a path that does not exist, so the platform credential store
        // cannot answer at once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarnhub-test-bus");
        m_manager = std::make_unique<MinerManager>();
        m_monitor = std::make_unique<DeviceMonitor>();
        m_page = new MinerQuarnOSView(*m_manager, *m_monitor);
        m_page->resize(1280, 640);
        m_page->show();
        // A single stacked widget switches between the loading view and the content view.
        auto *stack = m_page->findChild<QStackedWidget *>();
        QVERIFY(stack);
        QVERIFY(!m_page->isLoaded());
        QCOMPARE(stack->currentWidget()->objectName(), u"loadingView"_s);
        const auto labels = stack->currentWidget()->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->text(), u"Loading..."_s);
        auto *spinner = stack->currentWidget()->findChild<Spinner *>(u"loadingSpinner"_s);
        QVERIFY(spinner && spinner->isVisible());
        // The spinner ticker runs only while something spins. After loading it has stopped.
        QVERIFY(m_page->spinnerTicker()->isRunning());
        saveShot(u"home-loading"_s);

        QTRY_VERIFY(m_page->isLoaded());
        qputenv("QUARNHUB_CREDENTIAL_STORE", credentialStore);
        // isNull tells an unset variable apart from one set to an empty value, so the restore
        // returns exactly the state found before.
        if (bus.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        // No startPage was used here, so the monitor's start is awaited explicitly.
        QVERIFY(QTest::qWaitFor([this] { return m_monitor->isStarted(); }, 5000));
        QVERIFY(!spinner->isVisible());
        QCOMPARE(stack->currentWidget()->objectName(), u"contentView"_s);

        QCOMPARE(model()->rowCount(), 0);
        QCOMPARE(model()->columnCount(), 9);
        const QStringList headers = {u"Progress"_s,    u"IP Address"_s,      u"Host Name"_s,
                                     u"Miner Model"_s, u"Platform"_s,        u"Installation Type"_s,
                                     u"Build Name"_s,  u"Current Version"_s, u"Selected Version"_s};
        for (int column = 0; column < headers.size(); ++column)
            QCOMPARE(model()->headerData(column, Qt::Horizontal).toString(), headers.at(column));
        QCOMPARE(selectAllBox()->text(), boxLabel(0, 0));
        QCOMPARE(selectAllBox()->checkState(), Qt::Unchecked);
        QVERIFY(scanButton()->isEnabled());
        QVERIFY(!updateButton()->isEnabled());
        QVERIFY(!addButton()->isEnabled());
        QCOMPARE(scanButton()->text(), u"Scan Network"_s);
        QCOMPARE(updateButton()->text(), u"Update Miners"_s);
        QCOMPARE(addButton()->text(), u"Add to Monitoring"_s);
        // The first redraw starts the periodic refresh with the interval of the settings.
        QVERIFY(m_manager->refreshTimerPending());
        QVERIFY(!m_page->spinnerTicker()->isRunning());
        saveShot(u"home-empty"_s);
    }

    // Shows that the page, not the write to the settings, applies the interval. A new value takes
    // effect at the next redraw, which here is a row click. The first click selects the row and
    // the second clears it, and each click counts as a redraw.
    void everyRedrawHandsTheRefreshIntervalToTheManager()
    {
        addMiners({1});
        startPage();
        scan();
        QVERIFY(m_manager->refreshTimerPending());

        // Zero stops the periodic refresh at the next redraw (here: the operator selects a miner) ...
        const auto settings = QCoro::waitFor(Settings::getInstance());
        QVERIFY(QCoro::waitFor(settings->setSelfRefreshInterval(0s)));
        clickRow(0);
        QVERIFY(!m_manager->refreshTimerPending());
        // ... and an interval starts it again at the next one.
        QVERIFY(QCoro::waitFor(settings->setSelfRefreshInterval(45s)));
        clickRow(0);
        QVERIFY(m_manager->refreshTimerPending());
        // The timer restarted at 45 s and the clock has not moved yet, so no periodic scan has
        // been logged.
        QCOMPARE(countRecords(u"Started periodic network scan."_s), 0);
        m_clock.advance(45s);
        QTRY_COMPARE(countRecords(u"Started periodic network scan."_s), 1);
    }

    // ---- the scan

    void scanFillsTheTableBatchByBatchInAddressOrder()
    {
        // Batches of 10: [1..10] holds 3 and 7, [11..20] holds 12, 15 and 18, [21..30] holds 25. Within a
        // batch the lower addresses answer last, so the order comes from the fleet, not from the answers.
        const QList<FakeMiner *> miners = addMiners({25, 18, 15, 12, 7, 3});
        for (FakeMiner *miner : miners)
            QVERIFY(miner);
        m_farm->miner(host(3))->config().delayMs = 150;
        m_farm->miner(host(12))->config().delayMs = 150;
        m_farm->miner(host(15))->config().delayMs = 80;
        m_farm->miner(host(25))->hold(u"/"_s); // the last batch waits until the test lets it go
        startPage();

        // The lambda records the addresses of every insertion, so each batch shows up as one list.
        QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
        QList<QStringList> batches;
        connect(model(), &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex &, int first, int last) {
                    QStringList rows;
                    for (int row = first; row <= last; ++row)
                        rows << cell(row, MinerTableModel::IpAddress);
                    batches << rows;
                });

        QTest::mouseClick(scanButton(), Qt::LeftButton);
        QVERIFY(m_page->isScanning());
        QVERIFY(!scanButton()->isEnabled());
        // The button shows a spinner in place of its icon, turning on the page's clock.
        QVERIFY(m_page->spinnerTicker()->isRunning());
        // The pixmap's cache key changes when the icon is drawn anew, which shows that one ticker
        // interval turned the spinner.
        const qint64 before = scanButton()->icon().pixmap(scanButton()->iconSize()).cacheKey();
        m_clock.advance(SpinnerTicker::kInterval);
        QVERIFY(scanButton()->icon().pixmap(scanButton()->iconSize()).cacheKey() != before);
        QCOMPARE(countRecords(u"Network scan started."_s), 1);
        // The fleet is emptied with one reset before any row arrives.
        QCOMPARE(reset.size(), 1); // the page empties the fleet first

        // Five rows are batches one and two (3, 7 and 12, 15, 18). The real 50 ms wait shows that
        // the third batch does not arrive by itself while host 25 is held.
        QTRY_COMPARE(model()->rowCount(), 5);
        QTest::qWait(50);
        QCOMPARE(model()->rowCount(), 5); // the third batch is still out
        QVERIFY(m_page->isScanning());
        saveShot(u"home-scanning"_s);
        QCOMPARE(batches, (QList<QStringList>{{host(3), host(7)}, {host(12), host(15), host(18)}}));

        m_farm->miner(host(25))->releaseHeld();
        QTRY_VERIFY(!m_page->isScanning());
        QVERIFY(scanButton()->isEnabled());
        QVERIFY(!m_page->spinnerTicker()->isRunning());
        QCOMPARE(batches.size(), 3);
        QCOMPARE(batches.last(), QStringList{host(25)});
        QCOMPARE(addresses(), (QStringList{host(3), host(7), host(12), host(15), host(18), host(25)}));
        // Three insertions, one per batch, each in address order.
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(countRecords(u"Network scan ended successfully."_s), 1);
        // The batch size of the settings reached the manager.
        QCOMPARE(recordsStartingWith(u"Processed batch"_s),
                 (QStringList{u"Processed batch 1 of 3"_s, u"Processed batch 2 of 3"_s,
                              u"Processed batch 3 of 3"_s}));
        QTRY_COMPARE(selectAllBox()->text(), boxLabel(0, 6));
        QTRY_VERIFY(fleetSettled());
    }

    // Host 4 answers with full information. Host 9's information request is held, so its row keeps
    // only what the scan found.
    void rowsShowTheMinersInformation()
    {
        QList<FakeMiner *> miners = addMiners({4, 9});
        QJsonObject info = miners.at(0)->infoObject();
        info[u"model"_s] = u"Antminer S19"_s;
        info[u"platform"_s] = u"aml"_s;
        info[u"install_type"_s] = u"nand"_s;
        info[u"build_name"_s] = u"quarn-main"_s;
        info[u"fw_version"_s] = u"1.9.4"_s;
        QJsonObject system = info[u"system"_s].toObject();
        QJsonObject network = system[u"network_status"_s].toObject();
        network[u"hostname"_s] = u"rack7-s19"_s;
        system[u"network_status"_s] = network;
        info[u"system"_s] = system;
        miners.at(0)->config().info = info;
        miners.at(1)->hold(u"/api/v1/info"_s); // its first information read has not completed
        startPage();

        QTest::mouseClick(scanButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_page->isScanning());
        QTRY_COMPARE(cell(0, MinerTableModel::HostName), u"rack7-s19"_s);
        QCOMPARE(cell(0, MinerTableModel::IpAddress), host(4));
        QCOMPARE(cell(0, MinerTableModel::MinerModel), u"Antminer S19"_s);
        QCOMPARE(cell(0, MinerTableModel::Platform), u"aml"_s);
        QCOMPARE(cell(0, MinerTableModel::InstallationType), u"nand"_s);
        QCOMPARE(cell(0, MinerTableModel::BuildName), u"quarn-main"_s);
        QCOMPARE(cell(0, MinerTableModel::CurrentVersion), u"1.9.4"_s);
        QCOMPARE(cell(0, MinerTableModel::SelectedVersion), u"2.0.1"_s);
        QCOMPARE(accessibleCell(0, MinerTableModel::Progress), u"0%"_s);
        QCOMPARE(accessibleCell(0, MinerTableModel::HostName), u"rack7-s19"_s);

        // Host name to build name stay empty until the information arrives, Current Version reads
        // "unknown", and Selected Version comes from the settings.
        for (int column = MinerTableModel::HostName; column <= MinerTableModel::BuildName; ++column)
            QCOMPARE(cell(1, column), QString());
        QCOMPARE(cell(1, MinerTableModel::CurrentVersion), u"unknown"_s);
        QCOMPARE(cell(1, MinerTableModel::SelectedVersion), u"2.0.1"_s);
        // The first miner's refresh goes on after its information, with the catalogue's releases; its row
        // changes again when they arrive. Only the second miner may change from here on.
        QTRY_VERIFY(m_manager->miners().at(0)->hasRefreshed());
        QVERIFY(!m_manager->miners().at(1)->hasRefreshed());

        // The answer arrives: that row changes, and only that row is repainted.
        PaintRecorder paints(table()->viewport());
        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
        QSignalSpy layout(model(), &QAbstractItemModel::layoutChanged);
        // A real 30 ms wait lets queued paints run before the record is emptied.
        QTest::qWait(30);
        paints.painted = {};
        miners.at(1)->releaseHeld();
        QTRY_VERIFY(!cell(1, MinerTableModel::HostName).isEmpty());
        QTRY_VERIFY(fleetSettled());
        QTest::qWait(30);
        // At least one change, and every change covers row 1 alone.
        QVERIFY(changed.size() >= 1);
        for (const QList<QVariant> &signal : changed) {
            QCOMPARE(signal.at(0).toModelIndex().row(), 1);
            QCOMPARE(signal.at(1).toModelIndex().row(), 1);
        }
        QCOMPARE(reset.size(), 0);
        QCOMPARE(layout.size(), 0);
        const QRect cell1 = table()->visualRect(model()->index(1, 0));
        // Row 1 spans the whole viewport width; every painted area must fit inside it.
        const QRect row1(0, cell1.top(), table()->viewport()->width(), cell1.height());
        QVERIFY2(!paints.painted.isEmpty(), "the changed row was not repainted");
        QVERIFY2(row1.contains(paints.painted.boundingRect()), "more than the changed row was repainted");
        QCOMPARE(cell(1, MinerTableModel::CurrentVersion),
                 miners.at(1)->infoObject()[u"fw_version"_s].toString());
        saveShot(u"home-information"_s);
    }

    // The last address is written as raw text, bypassing the setter, so the range runs from an
    // IPv4 address to an IPv6 one. The farm sees zero requests and no rows appear.
    void aFailedScanLeavesTheButtonsUsable()
    {
        addMiners({1});
        startPage();
        // An address range that cannot be walked (an IPv6 end) fails before any probe is sent.
        const auto settings = QCoro::waitFor(Settings::getInstance());
        QVERIFY(QCoro::waitFor(settings->store()->setString(Settings::kScanIntervalLastKey, u"::1"_s)));
        QTest::mouseClick(scanButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_page->isScanning());
        QVERIFY(scanButton()->isEnabled());
        const QStringList failures = recordsStartingWith(u"Network scan failed: "_s);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(countRecords(u"Network scan ended successfully."_s), 0);
        QCOMPARE(m_farm->requestCount(), 0);
        QCOMPARE(model()->rowCount(), 0);
    }

    // Host 25 is held, so 29 of the 30 addresses settle and 25 is not yet counted as found. For
    // example, six hosts give 5 miners found, and two hosts give 1.
    void scanProgressFollowsTheScan_data()
    {
        QTest::addColumn<QList<int>>("hosts");
        QTest::addColumn<bool>("reopen"); // the operator comes back to the page while the scan runs
        QTest::addColumn<QString>("whileHeld");

        // 1..30; host 25's page is held, so every other address settles and the scan waits on that one.
        QTest::newRow("six miners") << QList<int>{3, 7, 12, 15, 18, 25} << false
                                    << u"Scanning: 29 of 30 addresses, 5 miners found"_s;
        QTest::newRow("one miner found so far")
            << QList<int>{5, 25} << false << u"Scanning: 29 of 30 addresses, 1 miner found"_s;
        QTest::newRow("none found so far, page opened anew")
            << QList<int>{25} << true << u"Scanning: 29 of 30 addresses, 0 miners found"_s;
    }

    // While a scan runs a thin bar and a line of figures stand under the table; they add up at the end and
    // go.
    void scanProgressFollowsTheScan()
    {
        QFETCH(QList<int>, hosts);
        QFETCH(bool, reopen);
        QFETCH(QString, whileHeld);
        for (FakeMiner *miner : addMiners(hosts))
            QVERIFY(miner);
        m_farm->miner(host(25))->hold(u"/"_s);
        startPage();
        QVERIFY(!scanProgress()->isVisible());
        QCOMPARE(scanProgressBar()->accessibleName(), u"Scan progress"_s);

        QTest::mouseClick(scanButton(), Qt::LeftButton);
        QVERIFY(scanProgress()->isVisible());
        QTRY_COMPARE(scanProgressLabel()->text(), whileHeld);
        // The maximum equals the size of the range, 1 to 30.
        QCOMPARE(scanProgressBar()->maximum(), 30);
        QCOMPARE(scanProgressBar()->value(), 29);
        QCOMPARE(scanProgressBar()->accessibleDescription(), whileHeld);
        if (reopen) {
            delete m_page; // the operator goes to another page and comes back
            openPage();
            QVERIFY(scanProgress()->isVisible());
            QCOMPARE(scanProgressLabel()->text(), whileHeld);
            QCOMPARE(scanProgressBar()->value(), 29);
        }

        m_farm->miner(host(25))->releaseHeld();
        QTRY_VERIFY(!m_manager->isScanning());
        QVERIFY(!scanProgress()->isVisible());
        // The last figures shown: every address settled, and as many miners found as rows.
        const MinerManager::ScanProgress last = m_manager->scanProgress();
        QCOMPARE(last.settled, last.total);
        QCOMPARE(last.total, qint64(30));
        QCOMPARE(last.found, qint64(model()->rowCount()));
        QCOMPARE(last.found, qint64(hosts.size()));
        QCOMPARE(scanProgressLabel()->text(), MinerQuarnOSView::scanProgressText(last));
        QCOMPARE(scanProgressBar()->value(), scanProgressBar()->maximum());
    }

    // English group separators ("1,018", "65,536") and the singular "miner" for a count of one.
    void scanProgressText_data()
    {
        QTest::addColumn<qint64>("settled");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("found");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a farm") << qint64(312) << qint64(1018) << qint64(41)
                                << u"Scanning: 312 of 1,018 addresses, 41 miners found"_s;
        QTest::newRow("the largest range") << qint64(65536) << qint64(65536) << qint64(1)
                                           << u"Scanning: 65,536 of 65,536 addresses, 1 miner found"_s;
        QTest::newRow("the start") << qint64(0) << qint64(254) << qint64(0)
                                   << u"Scanning: 0 of 254 addresses, 0 miners found"_s;
    }

    void scanProgressText()
    {
        QFETCH(qint64, settled);
        QFETCH(qint64, total);
        QFETCH(qint64, found);
        QFETCH(QString, expected);
        // The braces fill settled, total and found in that order.
        QCOMPARE(MinerQuarnOSView::scanProgressText({settled, total, found}), expected);
    }

    // Waits until host 5's request is actually held, so the scan is still in flight when the page
    // is deleted; the scan is the manager's and finishes without a page.
    void aPageLeftDuringAScanLetsTheScanFinish()
    {
        addMiners({2, 5});
        m_farm->miner(host(5))->hold(u"/"_s);
        startPage();
        QTest::mouseClick(scanButton(), Qt::LeftButton);
        QTRY_COMPARE(m_farm->miner(host(5))->heldCount(), 1);
        delete m_page; // the operator goes to another page
        m_farm->miner(host(5))->releaseHeld();
        QTRY_COMPARE(countRecords(u"Network scan ended successfully."_s), 1);
        QCOMPARE(m_manager->size(), 2);

        // The next visit shows the fleet the scan found.
        openPage();
        QCOMPARE(addresses(), (QStringList{host(2), host(5)}));
        QCOMPARE(selectAllBox()->text(), boxLabel(0, 2));
        QVERIFY(scanButton()->isEnabled());
    }

    // ---- selection

    void selectAllBoxFollowsTheSelection_data()
    {
        QTest::addColumn<QList<int>>("selectedRows");
        QTest::addColumn<Qt::CheckState>("boxBefore");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<Qt::CheckState>("boxAfter");

        QTest::newRow("none selected: activating selects all")
            << QList<int>{} << Qt::Unchecked << 3 << Qt::Checked;
        QTest::newRow("one of three: mixed, activating clears")
            << QList<int>{1} << Qt::PartiallyChecked << 0 << Qt::Unchecked;
        QTest::newRow("all selected: activating clears")
            << QList<int>{0, 1, 2} << Qt::Checked << 0 << Qt::Unchecked;
    }

    void selectAllBoxFollowsTheSelection()
    {
        QFETCH(QList<int>, selectedRows);
        QFETCH(Qt::CheckState, boxBefore);
        QFETCH(int, selectedAfter);
        QFETCH(Qt::CheckState, boxAfter);

        addMiners({1, 2, 3});
        startPage();
        scan();

        // Each click toggles one row and logs one addition, so the record count matches the number
        // of rows clicked.
        for (int row : selectedRows)
            clickRow(row);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(rowChecked(row), selectedRows.contains(row));
        QCOMPARE(selectAllBox()->checkState(), boxBefore);
        QCOMPARE(selectAllBox()->text(), boxLabel(int(selectedRows.size()), 3));
        QCOMPARE(updateButton()->isEnabled(), !selectedRows.isEmpty());
        QCOMPARE(addButton()->isEnabled(), !selectedRows.isEmpty());
        QCOMPARE(countRecords(u"Added Miner to selection."_s), selectedRows.size());

        clickBox();
        QCOMPARE(selectAllBox()->checkState(), boxAfter);
        QCOMPARE(selectAllBox()->text(), boxLabel(selectedAfter, 3));
        QCOMPARE(m_page->selectedCount(), selectedAfter);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(rowChecked(row), selectedAfter == 3);
        QCOMPARE(updateButton()->isEnabled(), selectedAfter > 0);
        QCOMPARE(addButton()->isEnabled(), selectedAfter > 0);
        QCOMPARE(countRecords(u"Added All Miners to selection."_s), selectedAfter == 3 ? 1 : 0);
        QCOMPARE(countRecords(u"Removed all Miners from selection."_s), selectedAfter == 0 ? 1 : 0);
    }

    // Clicks in the Progress and Build Name columns both toggle the row, and Space toggles the
    // current row. The spy starts after the scan has settled, so it sees only the toggle.
    void rowsToggleByClickAndSpace()
    {
        addMiners({1, 2, 3});
        startPage();
        scan();
        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);

        clickRow(2, MinerTableModel::Progress);
        QVERIFY(rowChecked(2));
        QCOMPARE(selectAllBox()->text(), boxLabel(1, 3));
        // Only the toggled row changes.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);

        clickRow(2, MinerTableModel::BuildName);
        QVERIFY(!rowChecked(2));
        QCOMPARE(countRecords(u"Removed Miner to selection."_s), 1);
        QCOMPARE(selectAllBox()->text(), boxLabel(0, 3));

        table()->setFocus();
        table()->setCurrentIndex(model()->index(0, MinerTableModel::HostName));
        QTest::keyClick(table(), Qt::Key_Space);
        QVERIFY(rowChecked(0));
        QCOMPARE(selectAllBox()->text(), boxLabel(1, 3));
        QCOMPARE(selectAllBox()->checkState(), Qt::PartiallyChecked);
        saveShot(u"home-selection"_s);
    }

    // The second scan resets the model, but the selection follows the addresses, so rows 0 and 2
    // come back checked.
    void selectedAddressesStaySelectedAfterANewScan()
    {
        addMiners({1, 2, 3});
        startPage();
        scan();
        clickRow(0);
        clickRow(2);
        QCOMPARE(selectAllBox()->text(), boxLabel(2, 3));

        scan();
        QCOMPARE(model()->rowCount(), 3);
        QVERIFY(rowChecked(0));
        QVERIFY(!rowChecked(1));
        QVERIFY(rowChecked(2));
        QCOMPARE(selectAllBox()->text(), boxLabel(2, 3));
        QVERIFY(updateButton()->isEnabled());
    }

    // ---- sorting, filtering and export

    void headerClicksSortAndComeBackToAddressOrder_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("ascending");
        QTest::addColumn<QList<int>>("descending");
        // Unknown values (the miner that has not answered) stay together at one end.
        QTest::newRow("address, by number not text")
            << int(MinerTableModel::IpAddress) << QList<int>{2, 10, 50, 100} << QList<int>{100, 50, 10, 2};
        QTest::newRow("host name, ignoring case")
            << int(MinerTableModel::HostName) << QList<int>{10, 2, 100, 50} << QList<int>{50, 100, 2, 10};
        QTest::newRow("model, digits by value")
            << int(MinerTableModel::MinerModel) << QList<int>{10, 2, 100, 50} << QList<int>{50, 100, 2, 10};
        QTest::newRow("version, numerically") << int(MinerTableModel::CurrentVersion)
                                              << QList<int>{10, 2, 100, 50} << QList<int>{50, 100, 2, 10};
        QTest::newRow("version to install: the same everywhere, address order")
            << int(MinerTableModel::SelectedVersion) << QList<int>{2, 10, 50, 100}
            << QList<int>{100, 50, 10, 2};
    }

    // A header click sorts the rows shown, never the fleet; the third click goes back to address order.
    // The selection and the current row follow their miners through a sort and a refresh.
    void headerClicksSortAndComeBackToAddressOrder()
    {
        QFETCH(int, column);
        QFETCH(QList<int>, ascending);
        QFETCH(QList<int>, descending);
        startArrangedFleet();
        const QList<int> addressOrder{2, 10, 50, 100};
        QCOMPARE(shownHosts(), addressOrder);
        clickRow(1); // host 10
        table()->setCurrentIndex(model()->index(1, MinerTableModel::HostName));

        clickHeader(column);
        QCOMPARE(shownHosts(), ascending);
        QCOMPARE(table()->horizontalHeader()->sortIndicatorSection(), column);
        QCOMPARE(fleetHosts(), addressOrder);
        for (int row = 0; row < 4; ++row)
            QCOMPARE(rowChecked(row), ascending.at(row) == 10);
        // NameRole gives the miner's address, which identifies the current row whatever its place.
        QCOMPARE(table()->currentIndex().data(MinerTableModel::NameRole).toString(), host(10));

        clickHeader(column);
        QCOMPARE(shownHosts(), descending);
        QCOMPARE(fleetHosts(), addressOrder);

        // The last miner answers, its row takes its place; then a refresh pass with nothing new keeps the
        // rows, the selection and the current row where they are.
        m_farm->miner(loopbackAddress(TestSlice::Ui, 50))->releaseHeld();
        QTRY_VERIFY(fleetSettled());
        const QList<int> before = shownHosts();
        QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
        QSignalSpy layout(model(), &QAbstractItemModel::layoutChanged);
        const int infoReads = m_farm->requestCount(u"/api/v1/info"_s);
        m_clock.advance(30s);
        // One information read per miner: four in a single refresh pass.
        QTRY_COMPARE(m_farm->requestCount(u"/api/v1/info"_s), infoReads + 4);
        QTRY_VERIFY(fleetSettled());
        QTest::qWait(30);
        QCOMPARE(shownHosts(), before);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(layout.size(), 0);
        QCOMPARE(table()->currentIndex().data(MinerTableModel::NameRole).toString(), host(10));
        QCOMPARE(m_page->selectedCount(), 1);
        const int row10 = shownHosts().indexOf(10);
        QVERIFY(rowChecked(row10));

        clickHeader(column);
        QCOMPARE(shownHosts(), addressOrder);
        // -1 means no sort indicator: the third click returns to address order.
        QCOMPARE(table()->horizontalHeader()->sortIndicatorSection(), -1);
        QVERIFY(rowChecked(1));
    }

    // The address row is a prefix of the slice, so it matches hosts 10 and 100 but not 2 or 50.
    // "s2" matches only S21, "unknown" matches host 50's version cell, and the blanks around
    // "rack-b" are trimmed.
    void filterMatchesAnyColumn_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("host name, any case") << u"RACK-"_s << QList<int>{2, 10, 100};
        QTest::newRow("part of an address") << (u"127.0.50.1"_s) << QList<int>{10, 100};
        QTest::newRow("version") << u"2.9"_s << QList<int>{10};
        QTest::newRow("model") << u"s2"_s << QList<int>{100};
        QTest::newRow("an unknown version") << u"unknown"_s << QList<int>{50};
        QTest::newRow("blanks around it") << u"  rack-b "_s << QList<int>{2};
        QTest::newRow("nothing") << u"no such miner"_s << QList<int>{};
    }

    void filterMatchesAnyColumn()
    {
        QFETCH(QString, filter);
        QFETCH(QList<int>, shown);
        startArrangedFleet();
        QCOMPARE(shownCount()->text(), u"4 of 4 shown"_s);

        // Ctrl+F puts the cursor in the filter box.
        m_page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_page));
        table()->setFocus();
        QTest::keyClick(table(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(filterBox()->hasFocus());

        // Changes the fetched copy in place: the row's first three sections become this slice's
        // prefix. Rows without that text are typed unchanged.
        QTest::keyClicks(filterBox(), filter.replace(u"127.0.50"_s, host(1).section(u'.', 0, 2)));
        QCOMPARE(shownHosts(), shown);
        QCOMPARE(shownCount()->text(), u"%1 of 4 shown"_s.arg(shown.size()));
        QCOMPARE(fleetHosts(), (QList<int>{2, 10, 50, 100}));
        // The filter acts on the proxy; the fleet's own model keeps all four rows.
        QCOMPARE(m_page->tableModel()->rowCount(), 4);
        QCOMPARE(QAccessible::queryAccessibleInterface(shownCount())->text(QAccessible::Name),
                 shownCount()->text());
        // Nothing shown means nothing to export, so the button is disabled.
        QCOMPARE(exportButton()->isEnabled(), !shown.isEmpty());
        if (filter == u"RACK-"_s)
            saveShot(u"home-filtered"_s);

        // Escape clears it.
        QTest::keyClick(filterBox(), Qt::Key_Escape);
        QCOMPARE(filterBox()->text(), QString());
        QCOMPARE(shownHosts(), (QList<int>{2, 10, 50, 100}));
        QCOMPARE(shownCount()->text(), u"4 of 4 shown"_s);
    }

    // The "rack" filter shows 2, 10 and 100. The box reads and acts on the shown rows only, and
    // reads all four again once the filter is cleared. For example, selecting 2 and 50 gives
    // partial (1 of 3 shown), the click clears the shown rows to leave {50}, and unfiltered that
    // is 1 of 4, partial again.
    void selectAllActsOnTheRowsShown_data()
    {
        QTest::addColumn<QList<int>>("selectedBefore");
        QTest::addColumn<Qt::CheckState>("boxBefore");
        QTest::addColumn<QList<int>>("selectedAfter");
        QTest::addColumn<Qt::CheckState>("boxAfter");
        QTest::addColumn<Qt::CheckState>("boxUnfiltered");
        // The filter shows hosts 2, 10 and 100; host 50 is hidden.
        QTest::newRow("none shown selected: selects the shown, not the hidden")
            << QList<int>{} << Qt::Unchecked << QList<int>{2, 10, 100} << Qt::Checked << Qt::PartiallyChecked;
        QTest::newRow("a hidden one selected: the box still reads the shown")
            << QList<int>{50} << Qt::Unchecked << QList<int>{2, 10, 50, 100} << Qt::Checked << Qt::Checked;
        QTest::newRow("some shown selected: clears the shown")
            << QList<int>{2, 50} << Qt::PartiallyChecked << QList<int>{50} << Qt::Unchecked
            << Qt::PartiallyChecked;
        QTest::newRow("all shown selected: clears the shown")
            << QList<int>{2, 10, 100} << Qt::Checked << QList<int>{} << Qt::Unchecked << Qt::Unchecked;
    }

    void selectAllActsOnTheRowsShown()
    {
        QFETCH(QList<int>, selectedBefore);
        QFETCH(Qt::CheckState, boxBefore);
        QFETCH(QList<int>, selectedAfter);
        QFETCH(Qt::CheckState, boxAfter);
        QFETCH(Qt::CheckState, boxUnfiltered);
        startArrangedFleet();
        for (int hostNumber : selectedBefore)
            clickRow(shownHosts().indexOf(hostNumber));

        filterBox()->setText(u"rack"_s);
        QCOMPARE(shownHosts(), (QList<int>{2, 10, 100}));
        QCOMPARE(selectAllBox()->checkState(), boxBefore);
        clickBox();
        QList<int> selected;
        // Reads the selection from the manager in fleet order, so the expected lists are in
        // ascending host order.
        for (const MinerPtr &miner : m_manager->miners()) {
            if (m_manager->isSelected(*miner))
                selected << miner->name().section(u'.', 3).toInt();
        }
        QCOMPARE(selected, selectedAfter);
        QCOMPARE(selectAllBox()->checkState(), boxAfter);
        // The label's total counts the whole fleet, 4, even while the filter hides one row.
        QCOMPARE(selectAllBox()->text(), boxLabel(int(selectedAfter.size()), 4));
        QCOMPARE(updateButton()->isEnabled(), !selectedAfter.isEmpty());

        filterBox()->clear();
        QCOMPARE(selectAllBox()->checkState(), boxUnfiltered);
    }

    // The rows shown, in the order shown, as a spreadsheet reads them.
    void exportWritesTheRowsShownAsCsv()
    {
        startArrangedFleet();
        QTemporaryDir folder;
        QString suggested;
        MinerQuarnOSView::setSaveFileChooser([&](QWidget *, QString offered) {
            suggested = offered;
            return chosenPath(folder.filePath(u"fleet.csv"_s));
        });
        const auto restore = qScopeGuard([] { MinerQuarnOSView::setSaveFileChooser({}); });

        filterBox()->setText(u"rack"_s);
        clickHeader(MinerTableModel::HostName);
        clickHeader(MinerTableModel::HostName); // descending: rack-c, rack-b, Rack-a
        QTest::mouseClick(exportButton(), Qt::LeftButton);
        QTRY_VERIFY(QFileInfo::exists(folder.filePath(u"fleet.csv"_s)));
        QCOMPARE(QFileInfo(suggested).fileName(), u"miners.csv"_s);

        QFile file(folder.filePath(u"fleet.csv"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QString expected = u"Progress,IP Address,Host Name,Miner Model,Platform,Installation Type,Build "
                           u"Name,Current Version,Selected Version\r\n"_s;
        // Expected rows in shown order. The name with a comma and quotes is quoted with its quotes
        // doubled. Platform, installation type and build name come from each fake's own
        // information, the progress reads "0%", and lines end in CRLF.
        for (const auto &[hostNumber, name, minerModel, version] :
             {std::tuple{100, u"\"rack-c, \"\"hot\"\"\""_s, u"S21"_s, u"12.0"_s},
              std::tuple{2, u"rack-b"_s, u"S19"_s, u"2.10.0"_s},
              std::tuple{10, u"Rack-a"_s, u"s9"_s, u"2.9.1"_s}}) {
            const QJsonObject info = m_farm->miner(loopbackAddress(TestSlice::Ui, hostNumber))->infoObject();
            expected += u"0%,"_s + host(hostNumber) + u',' + name + u',' + minerModel + u',' +
                        info[u"platform"_s].toString() + u',' + info[u"install_type"_s].toString() + u',' +
                        info[u"build_name"_s].toString() + u',' + version + u",2.0.1\r\n"_s;
        }
        QCOMPARE(bytes, expected.toUtf8());

        // Reading the bytes back gives the header and three records of nine fields, and the quoted
        // name comes back whole.
        const QList<QStringList> records = readCsv(QString::fromUtf8(bytes));
        QCOMPARE(records.size(), 4);
        QCOMPARE(records.at(1).size(), 9);
        QCOMPARE(records.at(1).at(MinerTableModel::HostName), u"rack-c, \"hot\""_s);
        QCOMPARE(records.at(3).at(MinerTableModel::IpAddress), host(10));
        // The snack bar names only the file, while the log record carries the full path.
        QCOMPARE(m_page->findChild<SnackBar *>()->text(), u"Table exported to fleet.csv"_s);
        QCOMPARE(recordsStartingWith(u"Exported 3 miners to "_s).size(), 1);
    }

    // The path lies in a folder that does not exist, so writing fails. The failure shows in the
    // snack bar and in the log with the path, and no file is created.
    void aFailedExportSaysSo()
    {
        startArrangedFleet();
        QTemporaryDir folder;
        const QString path = folder.filePath(u"missing/fleet.csv"_s);
        MinerQuarnOSView::setSaveFileChooser([&](QWidget *, QString) { return chosenPath(path); });
        const auto restore = qScopeGuard([] { MinerQuarnOSView::setSaveFileChooser({}); });

        QTest::mouseClick(exportButton(), Qt::LeftButton);
        QTRY_VERIFY(m_page->findChild<SnackBar *>());
        QVERIFY(m_page->findChild<SnackBar *>()->text().startsWith(u"Could not write fleet.csv: "_s));
        QCOMPARE(recordsStartingWith(u"Failed to export the miner table to "_s + path).size(), 1);
        QVERIFY(!QFileInfo::exists(path));
        saveShot(u"home-export-failed"_s);
    }

    // What a screen reader and a keyboard user meet on a filled, filtered page, in both directions.
    void everyControlIsNamedAndTabFollowsReading_data()
    {
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("English") << false;
        QTest::newRow("Persian") << true;
    }

    // The scope guard restores English even when a check fails. At least 7 controls must be named,
    // which matches the 7 in the tab chain, and the chain is the same in both directions.
    void everyControlIsNamedAndTabFollowsReading()
    {
        QFETCH(bool, rightToLeft);
        startArrangedFleet();
        clickRow(0);
        filterBox()->setText(u"rack"_s);
        const auto restore = qScopeGuard([] { switchLanguage(QLocale(QLocale::English), Qt::LeftToRight); });
        if (rightToLeft)
            switchLanguage(QLocale(QLocale::Persian, QLocale::Iran), Qt::RightToLeft);
        // A real 20 ms wait lets the relayout after the direction change run.
        QTest::qWait(20);

        int controls = 0;
        const QStringList unnamed = AccessibilityWalk::unnamedControls(m_page, &controls);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));
        QVERIFY(controls >= 7);
        const QStringList breaks = AccessibilityWalk::tabOrderBreaks(m_page);
        QVERIFY2(breaks.isEmpty(), qPrintable(breaks.join(u", "_s)));
        QStringList chain;
        for (QWidget *widget : AccessibilityWalk::tabChain(m_page))
            chain << widget->objectName();
        QCOMPARE(chain, (QStringList{u"filterBox"_s, u"exportButton"_s, u"minerTable"_s, u"scanButton"_s,
                                     u"updateButton"_s, u"addToMonitoringButton"_s, u"selectAllBox"_s}));
    }

    // A field is quoted when it holds a comma, a quote, a line break or a leading blank, with
    // inner quotes doubled. Text starting with "=" or "@" gets an apostrophe in front and is
    // quoted too when it also holds a comma. Empty stays empty.
    void csvFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << u"S19 Pro"_s << u"S19 Pro"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("comma") << u"a,b"_s << u"\"a,b\""_s;
        QTest::newRow("quote") << u"say \"hi\""_s << u"\"say \"\"hi\"\"\""_s;
        QTest::newRow("line break") << u"a\nb"_s << u"\"a\nb\""_s;
        QTest::newRow("blank around") << u" a"_s << u"\" a\""_s;
        QTest::newRow("formula") << u"=HYPERLINK(1)"_s << u"'=HYPERLINK(1)"_s;
        QTest::newRow("formula with a comma") << u"@SUM(1,2)"_s << u"\"'@SUM(1,2)\""_s;
    }

    void csvFields()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(MinerTableProxy::csvField(text), field);
    }

    // Digits compare by value (9 before 10, so 009 before 10), case is ignored, and a prefix comes
    // first.
    void naturalOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("digits by value") << u"2.9.1"_s << u"2.10.0"_s << -1;
        QTest::newRow("leading zeros") << u"s009"_s << u"S10"_s << -1;
        QTest::newRow("case aside") << u"rack-A"_s << u"Rack-b"_s << -1;
        QTest::newRow("prefix first") << u"S19"_s << u"S19 Pro"_s << -1;
        QTest::newRow("equal") << u"1.0"_s << u"1.0"_s << 0;
    }

    void naturalOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(MinerTableProxy::naturalCompare(a, b), order);
        // Swapping the arguments must negate the result, so each row checks both directions.
        QCOMPARE(MinerTableProxy::naturalCompare(b, a), -order);
    }

    // The miner is on the farm but not yet scanned, so the fleet is empty: the hint shows, and the
    // table, filter and export are hidden. clearMiners brings the hint back with "0 of 0 shown".
    void anEmptyFleetShowsHowToFillIt()
    {
        addMiners({3});
        startPage();
        QVERIFY(emptyHint()->isVisible());
        QVERIFY(!table()->isVisible());
        QCOMPARE(emptyHint()->text(),
                 u"No miners yet. Set the address range in Network Settings, then press Scan Network."_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(emptyHint())->text(QAccessible::Name),
                 emptyHint()->text());
        // Nothing to filter or export yet.
        QVERIFY(!filterBox()->isVisible());
        QVERIFY(!exportButton()->isVisible());
        saveShot(u"home-empty"_s);

        scan();
        QVERIFY(!emptyHint()->isVisible());
        QVERIFY(table()->isVisible());
        QVERIFY(filterBox()->isVisible());
        QVERIFY(exportButton()->isEnabled());
        QCOMPARE(shownCount()->text(), u"1 of 1 shown"_s);

        m_manager->clearMiners();
        QVERIFY(emptyHint()->isVisible());
        QCOMPARE(shownCount()->text(), u"0 of 0 shown"_s);
    }

    // ---- the address link

    void theAddressOpensTheMinersWebPage()
    {
        addMiners({6, 8});
        startPage();
        scan();

        const QRect link = table()->linkRectAt(1);
        QVERIFY(link.isValid());
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, link.center());
        QCOMPARE(m_opened, QList<QUrl>{QUrl(u"http://"_s + host(8))});
        QVERIFY(!rowChecked(1)); // following the link does not toggle the row

        // Beside the text the cell is part of the row.
        const QRect cellRect = table()->visualRect(model()->index(1, MinerTableModel::IpAddress));
        // The cell must be more than 10 px wider than the text, so the next click lands beside the
        // link and toggles the row instead of opening anything.
        QVERIFY(cellRect.right() - link.right() > 10);
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {},
                          QPoint(cellRect.right() - 4, cellRect.center().y()));
        QVERIFY(rowChecked(1));
        QCOMPARE(m_opened.size(), 1);

        table()->setFocus();
        table()->setCurrentIndex(model()->index(0, MinerTableModel::IpAddress));
        // Return on a focused address cell opens that row's address, here row 0.
        QTest::keyClick(table(), Qt::Key_Return);
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(m_opened.last(), QUrl(u"http://"_s + host(6)));
    }

    void onlyPlainMinerAddressesOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("an address") << u"http://127.0.50.3"_s << true;
        QTest::newRow("no host") << u"http://"_s << false;
        QTest::newRow("another scheme") << u"file:///etc/passwd"_s << false;
    }

    void onlyPlainMinerAddressesOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        QCOMPARE(MinerQuarnOSView::canOpenUrl(QUrl(url)), opens);
    }

    // ---- the bulk update

    void bulkUpdate_data()
    {
        QTest::addColumn<QList<int>>("refusing"); // rows whose miner refuses the password
        QTest::addColumn<QList<int>>("uploadFails");
        QTest::addColumn<bool>("dialog");

        QTest::newRow("all succeed") << QList<int>{} << QList<int>{} << false;
        QTest::newRow("one refuses the password") << QList<int>{1} << QList<int>{} << true;
        QTest::newRow("two refuse: the dialog once") << QList<int>{0, 2} << QList<int>{} << true;
        QTest::newRow("an upload fails: no dialog") << QList<int>{} << QList<int>{2} << false;
    }

    void bulkUpdate()
    {
        QFETCH(QList<int>, refusing);
        QFETCH(QList<int>, uploadFails);
        QFETCH(bool, dialog);

        const QList<FakeMiner *> miners = addMiners({11, 12, 13});
        for (int row : refusing)
            miners.at(row)->config().password = u"another"_s;
        for (int row : uploadFails)
            miners.at(row)->config().uploadStatus = 500;
        startPage();
        scan();
        clickBox();
        QCOMPARE(selectAllBox()->text(), boxLabel(3, 3));

        // What a screen reader says for each ring, change by change.
        QHash<int, QStringList> seen;
        connect(model(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &to) {
                    for (int row = from.row(); row <= to.row(); ++row) {
                        const QString text = accessibleCell(row, MinerTableModel::Progress);
                        if (seen[row].isEmpty() || seen[row].last() != text)
                            seen[row] << text;
                    }
                });

        // Holds unlock requests on every fake, so each installation stops at its first step until
        // released.
        m_farm->hold(u"/api/v1/unlock"_s);
        startUpdate();
        QVERIFY(m_page->isUpdating());
        QCOMPARE(countRecords(u"Bulk Update started for selected miners."_s), 1);
        QVERIFY(!updateButton()->isEnabled());
        QVERIFY(scanButton()->isEnabled());
        // Two held requests match the parallel limit of 2; the third row still reads 0%.
        QTRY_COMPARE(m_farm->heldCount(u"/api/v1/unlock"_s), 2); // two at once: the parallel limit
        QCOMPARE(accessibleCell(0, MinerTableModel::Progress), u"in progress"_s);
        QCOMPARE(accessibleCell(1, MinerTableModel::Progress), u"in progress"_s);
        QCOMPARE(accessibleCell(2, MinerTableModel::Progress), u"0%"_s);
        QVERIFY(m_page->spinnerTicker()->isRunning());
        saveShot(u"home-updating"_s);

        // The rows are locked: neither a click nor the box of a row changes the selection.
        QVERIFY(!(model()->flags(model()->index(0, 0)) & Qt::ItemIsUserCheckable));
        clickRow(1);
        QVERIFY(rowChecked(1));
        QCOMPARE(selectAllBox()->text(), boxLabel(3, 3));

        m_farm->releaseHeld();
        // The third miner waits for a place, polling the update lock on the clock.
        QVERIFY(m_clock.advanceUntil([this] { return !m_page->isUpdating(); }, 20s));
        QVERIFY(model()->flags(model()->index(0, 0)) & Qt::ItemIsUserCheckable);

        const bool allSucceed = refusing.isEmpty() && uploadFails.isEmpty();
        // The updated miners left the selection; what failed stays selected, ready for a retry.
        QCOMPARE(updateButton()->isEnabled(), !allSucceed);
        const int failures = int(refusing.size() + uploadFails.size());
        QCOMPARE(selectAllBox()->text(), boxLabel(failures, 3));
        for (int row = 0; row < 3; ++row)
            QCOMPARE(rowChecked(row), refusing.contains(row) || uploadFails.contains(row));
        QCOMPARE(countRecords(u"Bulk Update ended without errors."_s), allSucceed ? 1 : 0);
        QCOMPARE(countRecords(u"Bulk Update ended with errors."_s), allSucceed ? 0 : 1);
        for (int row = 0; row < 3; ++row) {
            const QStringList &texts = seen[row];
            // A refused password stops the installation before any upload, so the ring never reads
            // 50%.
            if (refusing.contains(row)) {
                QVERIFY2(texts.contains(u"in progress"_s), qPrintable(texts.join(u" | "_s)));
                QVERIFY2(texts.last().endsWith(u", failed"_s), qPrintable(texts.join(u" | "_s)));
                QVERIFY2(!texts.contains(u"50%"_s), qPrintable(texts.join(u" | "_s)));
                continue;
            }
            // Spinner, 50 %, spinner, then 100 % or the error.
            const qsizetype spinner = texts.indexOf(u"in progress"_s);
            const qsizetype half = texts.indexOf(u"50%"_s);
            QVERIFY2(spinner >= 0 && half > spinner, qPrintable(texts.join(u" | "_s)));
            QVERIFY2(texts.indexOf(u"in progress"_s, half) > half, qPrintable(texts.join(u" | "_s)));
            // A failed upload keeps the progress it had reached (75 %) and turns red.
            QCOMPARE(texts.last(), uploadFails.contains(row) ? u"75%, failed"_s : u"100%, succeeded"_s);
        }

        // The rings wear the outcome's colour.
        const QImage image = table()->viewport()->grab().toImage();
        const QPalette palette = table()->palette();
        for (int row = 0; row < 3; ++row) {
            const QRect ring = table()->minerDelegate()->ringRect(
                [&] {
                    QStyleOptionViewItem option;
                    option.rect = table()->visualRect(model()->index(row, 0));
                    option.widget = table();
                    option.direction = table()->layoutDirection();
                    return option;
                }(),
                model()->index(row, 0));
            const QImage ringImage = image.copy(
                QRect(ring.topLeft() * image.devicePixelRatio(), ring.size() * image.devicePixelRatio()));
            const bool failed = refusing.contains(row) || uploadFails.contains(row);
            const QColor expected = failed ? Theme::errorColor(palette) : Theme::successColor(palette);
            QVERIFY2(pixelsNear(ringImage, expected, 60) > 10, qPrintable(u"row %1"_s.arg(row)));
        }
        saveShot(u"home-updated"_s);

        // Without refusals, a real 50 ms wait shows that no dialog appears late.
        if (!dialog) {
            QTest::qWait(50);
            QCOMPARE(visibleTopLevels<QMessageBox>().size(), 0);
            return;
        }
        QTRY_COMPARE(visibleTopLevels<QMessageBox>().size(), 1);
        QMessageBox *box = visibleTopLevels<QMessageBox>().first();
        QCOMPARE(box->windowTitle(), u"Wrong Miner Password"_s);
        QCOMPARE(box->text(), u"Wrong Miner Password"_s);
        // Which miners refused, after the fixed text.
        QStringList refusedHosts;
        // Row r holds host 11 + r.
        for (int row : refusing)
            refusedHosts << host(11 + row);
        for (const QString &refusedHost : std::as_const(refusedHosts))
            QVERIFY2(box->informativeText().contains(refusedHost), qPrintable(box->informativeText()));
        QVERIFY(box->informativeText().startsWith(u"Refused by the miner"_s));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), u"OK"_s);
        // One log record even when two miners refused.
        QCOMPARE(recordsStartingWith(u"Wrong Miner Password detected for miner: "_s).size(), 1);
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
        QTRY_COMPARE(visibleTopLevels<QMessageBox>().size(), 0);
        // After OK, the wait shows that the dialog does not open a second time.
        QTest::qWait(50);
        QCOMPARE(visibleTopLevels<QMessageBox>().size(), 0);
    }

    // ---- the bulk update's confirmation, progress and reasons

    void confirmation_data()
    {
        QTest::addColumn<QString>("answer");     // object name of the button, or "" for Escape
        QTest::addColumn<QList<int>>("uploads"); // rows that get the release
        QTest::newRow("Update all") << u"bulkUpdateAll"_s << QList<int>{0, 1, 2};
        QTest::newRow("Skip those on the version") << u"bulkUpdateSkip"_s << QList<int>{0, 2};
        QTest::newRow("Cancel") << u"bulkUpdateCancel"_s << QList<int>{};
        QTest::newRow("Escape") << QString() << QList<int>{};
    }

    void confirmation()
    {
        QFETCH(QString, answer);
        QFETCH(QList<int>, uploads);
        const QList<FakeMiner *> miners = addMiners({11, 12, 13});
        runsVersion(miners.at(1), u"2.0.1"_s);
        startPage();
        scan();
        clickBox();
        // Serial of the last record before the dialog, or 0 when the log is empty, so that later
        // records can be told apart.
        const quint64 before =
            EventLog::instance().records().empty() ? 0 : EventLog::instance().records().back().serial;

        QTest::mouseClick(updateButton(), Qt::LeftButton);
        QTRY_COMPARE(visibleTopLevels<BulkUpdateDialog>().size(), 1);
        BulkUpdateDialog *dialog = visibleTopLevels<BulkUpdateDialog>().first();
        QCOMPARE(dialog->questionLabel()->text(), u"Install firmware 2.0.1 on 3 selected miners?"_s);
        QCOMPARE(dialog->runningLabel()->text(), u"1 of them already runs 2.0.1."_s);
        QCOMPARE(dialog->updateAllButton()->text(), u"Update all"_s);
        QCOMPARE(dialog->skipButton()->text(), u"Skip those on 2.0.1"_s);
        QCOMPARE(dialog->cancelButton()->text(), u"Cancel"_s);
        QVERIFY(dialog->skipButton()->isEnabled());
        // While the question is open the selection stays as counted.
        QVERIFY(!(model()->flags(model()->index(0, 0)) & Qt::ItemIsUserCheckable));
        saveShot(u"home-confirm"_s);
        // The open question follows a change of the interface language, figures and all.
        switchLanguage(QLocale(QLocale::Persian, QLocale::Iran), Qt::RightToLeft);
        const AppLocalizations persian(QLocale(QLocale::Persian, QLocale::Iran));
        QCOMPARE(dialog->questionLabel()->text(), persian.bulkUpdateQuestion(u"2.0.1"_s, u"3"_s));
        QCOMPARE(dialog->runningLabel()->text(), persian.bulkUpdateOneRunning(u"1"_s, u"2.0.1"_s));
        QCOMPARE(dialog->updateAllButton()->text(), persian.bulkUpdateAll());
        QCOMPARE(dialog->skipButton()->text(), persian.bulkUpdateSkip(u"2.0.1"_s));
        QCOMPARE(dialog->cancelButton()->text(), persian.cancelButton());
        switchLanguage(QLocale(QLocale::English), Qt::LeftToRight);
        QCOMPARE(dialog->questionLabel()->text(), u"Install firmware 2.0.1 on 3 selected miners?"_s);
        QCOMPARE(dialog->skipButton()->text(), u"Skip those on 2.0.1"_s);
        const QPointer<BulkUpdateDialog> closing(dialog);
        if (answer.isEmpty())
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->findChild<QPushButton *>(answer), Qt::LeftButton);
        QTRY_VERIFY(closing.isNull());

        // Cancel or Escape: no update runs, no fake sees an unlock, no record mentions an update,
        // and all three stay selected.
        if (uploads.isEmpty()) {
            // Nothing changed, nothing flashed, nothing logged as if an update had run.
            QTRY_VERIFY(!m_page->isUpdating());
            QTest::qWait(50);
            QVERIFY(updateButton()->isEnabled());
            QCOMPARE(selectAllBox()->text(), boxLabel(3, 3));
            for (FakeMiner *miner : miners)
                QCOMPARE(miner->requestCount(u"/api/v1/unlock"_s), 0);
            for (const EventRecord &record : EventLog::instance().records()) {
                if (record.serial > before && record.kind == EventRecord::Kind::Plain)
                    QVERIFY2(!record.message.contains(u"Bulk Update"_s) &&
                                 !record.message.contains(u"update"_s),
                             qPrintable(record.message));
            }
            return;
        }
        QTRY_COMPARE(countRecords(u"Bulk Update started for selected miners."_s), 1);
        QVERIFY(m_clock.advanceUntil([this] { return !m_page->isUpdating(); }, 20s));
        for (int row = 0; row < 3; ++row)
            QCOMPARE(miners.at(row)->uploadsReceived(), uploads.contains(row) ? 1 : 0);
        QCOMPARE(countRecords(u"Bulk Update ended without errors."_s), 1);
        // Updated and skipped miners leave the selection.
        QCOMPARE(selectAllBox()->text(), boxLabel(0, 3));
    }

    // With no version and no selection, the tooltip names the missing version, which comes before
    // the missing selection. With a selection the button enables but only shows the reason in a
    // snack bar: no dialog opens and nothing is logged.
    void refusedWithoutAVersionOrASelection()
    {
        addMiners({11, 12});
        HomeSettings values;
        values.version = QString();
        startPage({}, values);
        scan();
        const QString noSelection = u"Select the miners to update first"_s;
        const QString noVersion = u"Choose a firmware version in Network Settings first"_s;
        QVERIFY(!updateButton()->isEnabled());
        QCOMPARE(updateButton()->toolTip(), noVersion);

        clickBox();
        QVERIFY(updateButton()->isEnabled());
        QCOMPARE(updateButton()->accessibleDescription(), noVersion);
        QTest::mouseClick(updateButton(), Qt::LeftButton);
        QTRY_VERIFY(m_page->findChild<SnackBar *>());
        QCOMPARE(m_page->findChild<SnackBar *>()->text(), noVersion);
        QTest::qWait(50);
        QCOMPARE(visibleTopLevels<BulkUpdateDialog>().size(), 0);
        QVERIFY(!m_page->isUpdating());
        QCOMPARE(countRecords(u"Bulk Update started for selected miners."_s), 0);
        QCOMPARE(recordsStartingWith(u"No update available"_s), QStringList());
        QCOMPARE(recordsStartingWith(u"Bulk Update ended"_s), QStringList());
        // Lets the snack bar's time run out before the second part.
        m_clock.advance(SnackBar::kShowFor);

        // With a version but no selection, the button says what it lacks.
        QVERIFY(QCoro::waitFor(QCoro::waitFor(Settings::getInstance())->setSoftwareVersion(u"2.0.1"_s)));
        // Everything is selected, so the box clears the selection, leaving 0 of 2 and a tooltip
        // asking for a selection.
        clickBox();
        QTRY_COMPARE(selectAllBox()->text(), boxLabel(0, 2));
        QVERIFY(!updateButton()->isEnabled());
        QCOMPARE(updateButton()->toolTip(), noSelection);
    }

    // Stop while two installations run: they finish, none other starts, the line counts the rest as not
    // started, and those stay selected for the next run.
    void progressLineAndStop()
    {
        const QList<FakeMiner *> miners = addMiners({11, 12, 13, 14, 15});
        miners.at(0)->config().uploadStatus = 500;
        startPage();
        scan();
        clickBox();
        QVERIFY(!updateProgressLabel()->isVisible());

        m_farm->hold(u"/api/v1/unlock"_s);
        startUpdate();
        QTRY_COMPARE(m_farm->heldCount(u"/api/v1/unlock"_s), 2);
        QVERIFY(updateProgressLabel()->isVisible());
        QCOMPARE(updateProgressLabel()->text(),
                 u"Updating: 0 updated, 0 failed, 2 in progress, 3 waiting, of 5"_s);
        QVERIFY(stopButton()->isVisible() && stopButton()->isEnabled());
        QCOMPARE(stopButton()->text(), u"Stop"_s);
        QCOMPARE(stopButton()->accessibleName(), u"Stop the bulk update"_s);
        saveShot(u"home-update-progress"_s);

        QTest::mouseClick(stopButton(), Qt::LeftButton);
        QCOMPARE(
            updateProgressLabel()->text(),
            u"Stopping, the installations in flight finish: 0 updated, 0 failed, 2 in progress, 0 waiting, "
            "3 not started, of 5"_s);
        QVERIFY(!stopButton()->isEnabled());
        m_farm->releaseHeld();
        QVERIFY(m_clock.advanceUntil([this] { return !m_page->isUpdating(); }, 20s));

        QCOMPARE(updateProgressLabel()->text(),
                 u"Bulk update ended: 1 updated, 1 failed, 3 not started, of 5"_s);
        QVERIFY(!stopButton()->isVisible());
        int unlocks = 0;
        for (FakeMiner *miner : miners)
            unlocks += miner->requestCount(u"/api/v1/unlock"_s);
        QCOMPARE(unlocks, 2);
        // Exactly the failed and the not-started miners stay selected.
        QList<int> selectedRows;
        for (int row = 0; row < 5; ++row) {
            if (rowChecked(row))
                selectedRows << row;
        }
        // Row 0 failed and rows 2 to 4 never started; row 1 updated and left the selection.
        QCOMPARE(selectedRows, (QList<int>{0, 2, 3, 4}));
        QCOMPARE(selectAllBox()->text(), boxLabel(4, 5));
        QCOMPARE(countRecords(u"Bulk Update ended with errors."_s), 1);
        // The rows not started keep their state.
        for (int row = 2; row < 5; ++row)
            QCOMPARE(accessibleCell(row, MinerTableModel::Progress), u"0%"_s);
    }

    // -1 leaves secondsLeft unset. 185 s reads "3m 05s", and the ended form drops the in-progress
    // and waiting figures.
    void updateProgressText_data()
    {
        QTest::addColumn<qint64>("secondsLeft"); // -1: not known yet
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("text");
        QTest::newRow("early")
            << qint64(-1) << true
            << u"Updating: 1,200 updated, 3 failed, 20 in progress, 777 waiting, of 2,000"_s;
        QTest::newRow("time left")
            << qint64(185) << true
            << u"Updating: 1,200 updated, 3 failed, 20 in progress, 777 waiting, of 2,000, about 3m 05s left"_s;
        QTest::newRow("ended") << qint64(-1) << false
                               << u"Bulk update ended: 1,200 updated, 3 failed, of 2,000"_s;
    }

    void updateProgressText()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(bool, running);
        QFETCH(QString, text);
        MinerManager::UpdateProgress progress;
        progress.total = 2000;
        progress.updated = 1200;
        progress.failed = 3;
        progress.inProgress = 20;
        progress.waiting = 777;
        if (secondsLeft >= 0)
            progress.secondsLeft = secondsLeft;
        QCOMPARE(MinerQuarnOSView::updateProgressText(progress, running), text);

        // In Persian the words change and the figures stay.
        QLocale::setDefault(QLocale(QLocale::Persian, QLocale::Iran));
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale(QLocale::English)); });
        const AppLocalizations persian(QLocale(QLocale::Persian, QLocale::Iran));
        QStringList parts{persian.bulkUpdateUpdated(u"1,200"_s), persian.bulkUpdateFailed(u"3"_s)};
        if (running)
            parts << persian.bulkUpdateInProgress(u"20"_s) << persian.bulkUpdateWaiting(u"777"_s);
        parts << persian.bulkUpdateOfTotal(u"2,000"_s);
        if (secondsLeft >= 0)
            parts << persian.bulkUpdateTimeLeft(u"3m 05s"_s);
        const QString figures = parts.join(u", "_s);
        QCOMPARE(MinerQuarnOSView::updateProgressText(progress, running),
                 running ? persian.bulkUpdateUpdating(figures) : persian.bulkUpdateEnded(figures));
    }

    // A failed row says why, as its ring's tool tip and to a screen reader.
    void failedRowSaysWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // a trailing "*" matches a prefix; %1: the miner's address
        QTest::newRow("wrong password") << u"password"_s << u"Wrong Miner Password"_s;
        QTest::newRow("no answer within the deadline") << u"silent"_s << u"No answer from %1 within 15 s"_s;
        QTest::newRow("upload refused") << u"upload"_s << u"Update failed, server responded with: 500"_s;
        QTest::newRow("no release for the model")
            << u"release"_s << u"No release 9.9.9 for this miner's model (Quarn Q19 Pro)"_s;
        QTest::newRow("update service unreachable")
            << u"service"_s << u"Could not reach the update service at https://127.0.0.1:*"_s;
    }

    void failedRowSaysWhy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QList<FakeMiner *> miners = addMiners({11, 12});
        FakeMinerConfig &config = miners.at(0)->config();
        if (kind == u"password"_s)
            config.password = u"another"_s;
        else if (kind == u"silent"_s)
            config.setOverride("POST", u"/api/v1/unlock"_s, FakeOverride{.silent = true});
        else if (kind == u"upload"_s)
            config.uploadStatus = 500;
        // The catalogue override is cleared even when a check fails, so later tests reach the
        // update service.
        const auto restore =
            qScopeGuard([this] { m_updates.clearRouteOverride(FakeUpdateService::Route::Catalogue); });
        if (kind == u"service"_s)
            m_updates.setRouteOverride(FakeUpdateService::Route::Catalogue,
                                       FakeRouteOverride{.dropConnection = true});
        HomeSettings values;
        if (kind == u"release"_s)
            values.version = u"9.9.9"_s;
        startPage({}, values);
        QTest::mouseClick(scanButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_page->isScanning());
        QTRY_VERIFY(m_manager->at(0)->hasRefreshed() && m_manager->at(1)->hasRefreshed());
        clickRow(0);
        QVERIFY(rowChecked(0));
        QVERIFY(model()->index(0, MinerTableModel::Progress).data(Qt::ToolTipRole).toString().isEmpty());

        startUpdate();
        // A longer limit than the other tests, 60 s, leaves room for the 15 s answer deadline of
        // the silent case.
        QVERIFY(m_clock.advanceUntil([this] { return !m_page->isUpdating(); }, 60s, 500ms));
        const QString expected = reason.arg(host(11));
        const QString toolTip = model()->index(0, MinerTableModel::Progress).data(Qt::ToolTipRole).toString();
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(table());
        QVERIFY(view && view->tableInterface());
        const QString description =
            view->tableInterface()->cellAt(0, MinerTableModel::Progress)->text(QAccessible::Description);
        // Prefix match for the service row; every other row must match exactly.
        if (expected.endsWith(u'*')) {
            QVERIFY2(toolTip.startsWith(expected.chopped(1)), qPrintable(toolTip));
        } else {
            QCOMPARE(toolTip, expected);
        }
        QCOMPARE(description, toolTip);
        QVERIFY(accessibleCell(0, MinerTableModel::Progress).endsWith(u", failed"_s));
        // The healthy row says nothing of a failure.
        QVERIFY(model()->index(1, MinerTableModel::Progress).data(Qt::ToolTipRole).toString().isEmpty());
        // After the service failure the miners never learned their releases, so fleetSettled in
        // cleanup would wait in vain; an empty fleet counts as settled.
        if (kind == u"service"_s)
            m_manager->clearMiners(); // its miners never learned their releases
        // The refusal raises the dialog; accepting it here keeps it from outliving the test.
        if (kind == u"password"_s) {
            QTRY_COMPARE(visibleTopLevels<QMessageBox>().size(), 1);
            visibleTopLevels<QMessageBox>().first()->accept();
        }
    }

    // Forty rows on a 640 px page, so scrolling to the bottom hides row 0. timersIdle is the
    // number of pending virtual timers before the update, used as a baseline.
    void spinnersTurnOnlyWhileOnScreen()
    {
        QList<int> hosts;
        for (int n = 1; n <= 40; ++n)
            hosts << n;
        addMiners(hosts);
        HomeSettings values;
        values.lastHost = 40;
        startPage({}, values);
        scan();
        QCOMPARE(model()->rowCount(), 40);
        QVERIFY(!m_page->spinnerTicker()->isRunning());
        const int timersIdle = m_clock.pendingTimers();

        clickRow(0);
        m_farm->hold(u"/api/v1/unlock"_s);
        startUpdate();
        QTRY_COMPARE(m_farm->heldCount(u"/api/v1/unlock"_s), 1);
        QVERIFY(m_page->spinnerTicker()->isRunning());
        QCOMPARE(table()->visibleSpinningRows(), QList<int>{0});

        // A tick repaints the spinning cell and nothing else.
        PaintRecorder paints(table()->viewport());
        QTest::qWait(30);
        paints.painted = {};
        // One ticker interval must repaint only row 0's ring cell.
        m_clock.advance(SpinnerTicker::kInterval);
        QTest::qWait(30);
        const QRect spinning = table()->visualRect(model()->index(0, 0));
        QVERIFY2(!paints.painted.isEmpty(), "the spinner did not turn");
        QVERIFY2(QRegion(spinning).contains(paints.painted.boundingRect()),
                 "a tick repainted more than the spinner");

        // Scrolled out of sight, the spinner costs nothing: the clock stops.
        table()->scrollToBottom();
        QVERIFY(table()->visibleSpinningRows().isEmpty());
        QVERIFY(!m_page->spinnerTicker()->isRunning());
        // What is left is the deadline of the login on its way.
        QCOMPARE(m_clock.pendingTimers(), timersIdle + 1);
        table()->scrollToTop();
        QVERIFY(m_page->spinnerTicker()->isRunning());

        m_farm->releaseHeld();
        QTRY_VERIFY(!m_page->isUpdating());
        QCOMPARE(accessibleCell(0, 0), u"100%, succeeded"_s);
        QVERIFY(!m_page->spinnerTicker()->isRunning());
    }

    // ---- adding to monitoring

    void addToMonitoring_data()
    {
        QTest::addColumn<QString>("answer"); // the button pressed, or "escape"
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("snackBar");
        QTest::addColumn<QString>("record");

        const QString earlier = host(200);
        QTest::newRow("keep")
            << u"keep"_s << QStringList{earlier, host(3), host(12)} << u"New miners added to the list"_s
            << u"Added new miners to the monitoring list without removing current miners."_s;
        QTest::newRow("remove")
            << u"remove"_s << QStringList{host(3), host(12)}
            << u"Old miners removed & new miners added to the list"_s
            << u"Removed all current miners and added new miners to the monitoring list."_s;
        QTest::newRow("cancel") << u"cancel"_s << QStringList{earlier, host(3)} << QString() << QString();
        QTest::newRow("closed") << u"escape"_s << QStringList{earlier, host(3)} << QString() << QString();
    }

    // A list that cannot be stored is not reported as added: the next start would not monitor the miners.
    void aFailedSaveOfTheMonitoredListIsShown()
    {
        addMiners({3});
        startPage(QStringList{host(200)});
        scan();
        clickRow(0);
        // The store writes preferences.json by replacing it; a folder in its place makes that fail.
        const QString preferences = m_dataDir.filePath(u"preferences.json"_s);
        QVERIFY(QFile::remove(preferences));
        QVERIFY(QDir().mkpath(preferences));
        const auto removeBlocker = qScopeGuard([&] { QDir(preferences).removeRecursively(); });

        QTest::mouseClick(addButton(), Qt::LeftButton);
        QTRY_COMPARE(visibleTopLevels<AddToMonitoringDialog>().size(), 1);
        QTest::mouseClick(visibleTopLevels<AddToMonitoringDialog>().first()->keepButton(), Qt::LeftButton);

        QTRY_VERIFY(m_page->findChild<SnackBar *>());
        QCOMPARE(m_page->findChild<SnackBar *>()->text(), u"The monitoring list could not be saved"_s);
        QCOMPARE(recordsStartingWith(u"Failed to store the monitored miners: "_s).size(), 1);
        QCOMPARE(recordsStartingWith(u"Added new miners"_s).size(), 0);
        m_clock.advance(SnackBar::kShowFor);
        QTRY_VERIFY(!m_page->findChild<SnackBar *>());
    }

    // Rows are selected 12 first, then 3, yet the stored list comes out in fleet order.
    void addToMonitoring()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, stored);
        QFETCH(QString, snackBar);
        QFETCH(QString, record);

        addMiners({3, 7, 12});
        // Monitored from an earlier run: a miner of another range and one of this fleet.
        startPage(QStringList{host(200), host(3)});
        QCOMPARE(monitoredAddresses(), (QStringList{host(200), host(3)}));
        scan();
        clickRow(2); // selected out of address order; the list is still in fleet order
        clickRow(0);
        QVERIFY(addButton()->isEnabled());

        QTest::mouseClick(addButton(), Qt::LeftButton);
        QTRY_COMPARE(visibleTopLevels<AddToMonitoringDialog>().size(), 1);
        AddToMonitoringDialog *dialog = visibleTopLevels<AddToMonitoringDialog>().first();
        QCOMPARE(dialog->windowTitle(), QString());
        // "&&" is the escaped ampersand of a button text; the accessible name reads a single "&".
        QCOMPARE(dialog->keepButton()->text(), u"Add && Keep olders"_s); // shown as "Add & Keep olders"
        QCOMPARE(dialog->removeButton()->text(), u"Add && Remove olders"_s);
        QCOMPARE(dialog->cancelButton()->text(), u"Cancel"_s);
        QAccessibleInterface *keep = QAccessible::queryAccessibleInterface(dialog->keepButton());
        QCOMPARE(keep->text(QAccessible::Name), u"Add & Keep olders"_s);
        if (const QString shots = qEnvironmentVariable("QUARNHUB_TEST_SHOTS"); !shots.isEmpty())
            dialog->grab().save(shots + u"/home-add-dialog.png"_s);

        if (answer == "keep"_L1)
            QTest::mouseClick(dialog->keepButton(), Qt::LeftButton);
        else if (answer == "remove"_L1)
            QTest::mouseClick(dialog->removeButton(), Qt::LeftButton);
        else if (answer == "cancel"_L1)
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_COMPARE(visibleTopLevels<AddToMonitoringDialog>().size(), 0);

        if (snackBar.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(monitoredAddresses(), stored);
            QCOMPARE(storedMonitoredMiners(), stored);
            QVERIFY(!m_page->findChild<SnackBar *>());
            QCOMPARE(recordsStartingWith(u"Added new miners"_s).size(), 0);
            QCOMPARE(recordsStartingWith(u"Removed all current miners"_s).size(), 0);
            return;
        }
        // Saving is asynchronous, so the stored file is polled until it holds the new list.
        QTRY_COMPARE(storedMonitoredMiners(), stored);
        QCOMPARE(monitoredAddresses(), stored);
        QCOMPARE(countRecords(record), 1);
        SnackBar *bar = m_page->findChild<SnackBar *>();
        QVERIFY(bar);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->text(), snackBar);
        // The snack bar slides in from outside the page; the check waits until it sits fully
        // inside.
        QTRY_VERIFY(m_page->rect().contains(bar->geometry())); // once it has risen
        saveShot(u"home-snackbar-"_s + answer);
        // The snack bar goes by itself.
        m_clock.advance(SnackBar::kShowFor);
        QTRY_VERIFY(!m_page->findChild<SnackBar *>());
    }

    // ---- language and theme

    void theLanguageSwitchKeepsTheState()
    {
        addMiners({1, 2, 3});
        startPage();
        scan();
        clickRow(1);
        QCOMPARE(selectAllBox()->text(), boxLabel(1, 3));
        const int scanLeftToRight = scanButton()->mapTo(m_page, QPoint()).x();

        // A pointer to the static helper, called like a plain function.
        const auto switchTo = &TestHomePage::switchLanguage;
        switchTo(QLocale(QLocale::Persian, QLocale::Iran), Qt::RightToLeft);
        const AppLocalizations persian(QLocale(QLocale::Persian, QLocale::Iran));
        QCOMPARE(scanButton()->text(), persian.scanNetwork());
        QCOMPARE(updateButton()->text(), persian.updateSelectedMiners());
        QCOMPARE(addButton()->text(), persian.addToMonitor());
        QCOMPARE(model()->headerData(MinerTableModel::IpAddress, Qt::Horizontal).toString(),
                 persian.ipAddress());
        QCOMPARE(table()->horizontalHeader()->model()->headerData(0, Qt::Horizontal).toString(),
                 persian.progress());
        // The count keeps Latin digits; only the label's words change.
        QCOMPARE(selectAllBox()->text(), u"( 1 / 3 ) "_s + persian.selectAll());
        // The stop button is checked even though it is hidden while no update runs.
        QCOMPARE(stopButton()->text(), persian.stopUpdate());
        QCOMPARE(stopButton()->toolTip(), persian.stopUpdateHint());
        QVERIFY(rowChecked(1));
        QCOMPARE(m_page->layoutDirection(), Qt::RightToLeft);
        QTest::qWait(20);
        // Mirrored: the scan button now stands at the right-hand end.
        QVERIFY(scanButton()->mapTo(m_page, QPoint()).x() > scanLeftToRight + m_page->width() / 2);
        saveShot(u"home-persian"_s);

        switchTo(QLocale(QLocale::English), Qt::LeftToRight);
        QCOMPARE(scanButton()->text(), u"Scan Network"_s);
        QCOMPARE(selectAllBox()->text(), boxLabel(1, 3));
        QCOMPARE(model()->headerData(MinerTableModel::CurrentVersion, Qt::Horizontal).toString(),
                 u"Current Version"_s);
    }

    void theThemeSwitchRepaintsFromThePalette()
    {
        addMiners({1});
        startPage();
        scan();
        const QImage lightIcon = scanButton()->icon().pixmap(16, 16).toImage();
        // A pixel 5 px from the viewport's bottom-right corner lies below the only row, so it
        // shows the base colour.
        const QColor lightBase = table()->viewport()->grab().toImage().pixelColor(
            table()->viewport()->width() - 5, table()->viewport()->height() - 5);

        Theme::apply(true);
        QTest::qWait(20);
        const QPalette dark = Theme::palette(true);
        const QImage darkIcon = scanButton()->icon().pixmap(16, 16).toImage();
        QVERIFY(darkIcon != lightIcon);
        // The local image hides the table() accessor, so the accessor is reached through this.
        const QImage table = this->table()->viewport()->grab().toImage();
        const QColor darkBase =
            table.pixelColor(this->table()->viewport()->width() - 5, this->table()->viewport()->height() - 5);
        QVERIFY(darkBase != lightBase);
        QCOMPARE(darkBase, dark.color(QPalette::Base));
        // The ring and its "0%" are drawn in the dark palette's text colour.
        const QRect ring = this->table()->visualRect(model()->index(0, 0));
        saveShot(u"home-dark"_s);
        QVERIFY(pixelsNear(table.copy(ring), dark.color(QPalette::Text), 60) > 10);

        Theme::apply(false);
        QTest::qWait(20);
        // Back on the light theme the icon is the same image as before.
        QCOMPARE(scanButton()->icon().pixmap(16, 16).toImage(), lightIcon);
    }
};

// Creates the application object and runs every private slot as a test, with the _data slots
// feeding their rows.
QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
