// Writes a PNG of every page and of the open drawer in English light, English dark and Persian (and the
// language dialog, a Chinese variant for its glyphs, the connection banner and a sheet of the icons), with a
// loopback farm behind them so that the pages show miners and monitored devices. A bulk update is shown in
// English light, English dark and Persian: its confirmation, its progress line while it runs, and the tool
// tip of a row that failed.
//
//     scripts/screenshots.sh [output folder]
//
// Everything runs on loopback: the fake farm on 127.0.56.x, the fake update and monitoring services on
// 127.0.0.1 with a test CA, a data folder of its own. The monitor's timers run on a virtual clock, so the
// monitored miners report their details without waiting out real seconds.

#include "app/hub.h"
#include "common/clock.h"
#include "fake_farm.h"
#include "fake_monitoring_service.h"
#include "fake_update_service.h"
#include "miner/bulk_update_dialog.h"
#include "miner/miner_manager.h"
#include "miner/miner_manager_view.h"
#include "miner/miner_table_model.h"
#include "miner/miner_table_view.h"
#include "monitor/device_monitor.h"
#include "monitor/monitor_console.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "shared/drawer.h"
#include "shared/icons.h"
#include "shared/theme.h"
#include "shared/url_launcher.h"
#include "shell_shots.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QToolTip>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr int kSlice = 56;
constexpr int kMiners = 6;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

[[noreturn]] void fail(const QString &why)
{
    QTextStream(stderr) << "screenshots: " << why << Qt::endl;
    std::exit(1);
}

// Lets pending work (network answers, layouts, a page loading its data) run in real time.
void settle(int ms = 300)
{
    QTest::qWait(ms);
}

void save(QWidget *widget, const QDir &dir, const QString &name)
{
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path))
        fail(QStringLiteral("cannot write ") + path);
    out() << path << Qt::endl;
}

// Every drawn icon at three sizes, on the light and on the dark window colour.
void saveIconSheet(const QDir &dir)
{
    const int count = int(Icons::Name::Error) + 1;
    const QList<int> sizes = {16, 24, 48};
    const int cell = 64;
    QImage sheet(count * cell, 2 * int(sizes.size()) * cell, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&sheet);
    for (int theme = 0; theme < 2; ++theme) {
        const QPalette palette = Theme::palette(theme == 1);
        const QColor ink = palette.color(QPalette::WindowText);
        for (int row = 0; row < sizes.size(); ++row) {
            const int y = (theme * int(sizes.size()) + row) * cell;
            painter.fillRect(0, y, sheet.width(), cell, palette.color(QPalette::Window));
            for (int i = 0; i < count; ++i) {
                const int side = sizes[row];
                const QRect target(i * cell + (cell - side) / 2, y + (cell - side) / 2, side, side);
                Icons::icon(Icons::Name(i), ink).paint(&painter, target);
            }
        }
    }
    painter.end();
    const QString path = dir.filePath(QStringLiteral("icons.png"));
    if (!sheet.save(path))
        fail(QStringLiteral("cannot write ") + path);
    out() << path << Qt::endl;
}

// A top-level window (a dialog, a tool tip) drawn over the window it belongs to, where it stands on screen.
void saveComposite(QWidget *window, const QList<QWidget *> &overlays, const QDir &dir, const QString &name)
{
    QPixmap picture = window->grab();
    QPainter painter(&picture);
    for (QWidget *overlay : overlays) {
        if (!overlay || !overlay->isVisible())
            continue;
        const QPoint at = overlay->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
        // A dialog the offscreen platform left without a place of its own sits in the middle.
        const bool placed = overlay->inherits("QTipLabel") || (at.x() > 0 && at.y() > 0);
        const QPoint where = placed ? at
                                    : QPoint((window->width() - overlay->width()) / 2,
                                             (window->height() - overlay->height()) / 2);
        painter.drawPixmap(where, overlay->grab());
    }
    painter.end();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    if (!picture.save(path))
        fail(QStringLiteral("cannot write ") + path);
    out() << path << Qt::endl;
}

QWidget *visibleToolTip()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

void prepareSettings()
{
    try {
        const std::shared_ptr<Settings> settings = QCoro::waitFor(Settings::getInstance());
        bool ok = QCoro::waitFor(settings->setMinerPassword(QStringLiteral("admin")));
        ok = QCoro::waitFor(settings->setScanIntervalFirst(loopbackAddress(kSlice, 1))) && ok;
        ok = QCoro::waitFor(settings->setScanIntervalLast(loopbackAddress(kSlice, 20))) && ok;
        ok = QCoro::waitFor(settings->setApiKey(QStringLiteral("demo-api-key"))) && ok;
        ok = QCoro::waitFor(settings->setSoftwareVersion(QStringLiteral("2.0.1"))) && ok;
        if (!ok)
            fail(QStringLiteral("the settings could not be stored"));
    } catch (const std::exception &error) {
        fail(QString::fromUtf8(error.what()));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuarnHUB"));

    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir dir;
    if (!dir.mkpath(folder))
        fail(QStringLiteral("cannot make ") + folder);
    dir.setPath(folder);

    saveIconSheet(dir);

    QTemporaryDir dataDir;
    if (!dataDir.isValid())
        fail(QStringLiteral("no temporary folder"));
    qputenv("QUARNHUB_DATA_DIR", dataDir.path().toLocal8Bit());
    qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
    qputenv("QUARNHUB_DOWNLOAD_URL", "https://127.0.0.1:9");
    qputenv("QUARNHUB_MONITORING_WEB_URL", "https://127.0.0.1:9");
    UrlLauncher::setOpener([](const QUrl &) { return true; }); // no browser opens
    MonitorConsole::setSink([](const QString &) {});

    const TestCa &ca = TestCa::instance();
    if (!ca.isValid())
        fail(ca.errorString());
    ca.installAsDefault();
    FakeUpdateService updates;
    if (!updates.start())
        fail(updates.errorString());
    updates.exportEnvironment();
    FakeMonitoringService monitoring;
    if (!monitoring.start())
        fail(monitoring.errorString());
    monitoring.exportEnvironment();
    FakeFarm farm;
    if (farm.addMiners(kSlice, 1, kMiners).size() != kMiners)
        fail(farm.errorString());
    // Host names of two racks, so that a filter has something to narrow; versions that sort.
    for (int i = 0; i < kMiners; ++i) {
        QJsonObject info = farm.miners().at(i)->infoObject();
        QJsonObject system = info.value(QStringLiteral("system")).toObject();
        QJsonObject network = system.value(QStringLiteral("network_status")).toObject();
        network.insert(QStringLiteral("hostname"),
                       QStringLiteral("rack%1-s%2").arg(i % 2 + 1).arg(i + 1, 2, 10, QLatin1Char('0')));
        system.insert(QStringLiteral("network_status"), network);
        info.insert(QStringLiteral("system"), system);
        if (i == 3)
            info.insert(QStringLiteral("fw_version"), QStringLiteral("1.10.2"));
        if (i == 5)
            info.insert(QStringLiteral("fw_version"), QStringLiteral("1.9.8"));
        farm.miners().at(i)->config().info = info;
    }
    // One miner runs the version that the bulk update installs already.
    QJsonObject current = farm.miners().at(4)->infoObject();
    current.insert(QStringLiteral("fw_version"), QStringLiteral("2.0.1"));
    farm.miners().at(4)->config().info = current;

    VirtualClock clock;
    Clock::setInstance(&clock);
    prepareSettings();
    Drawer::setAnimationDuration(0);

    auto hub = std::make_unique<HUB>();
    hub->resize(1280, 800);
    hub->show();
    // The pointer rests on the title, so that no control shows its hover look.
    QCursor::setPos(hub->mapToGlobal(QPoint(hub->width() / 2, 20)));

    // The fleet: a scan of the loopback range from the home page, as the operator would start it.
    auto *home = hub->findChild<MinerQuarnOSView *>();
    if (!home || !QTest::qWaitFor([&] { return home->isLoaded(); }, 5000))
        fail(QStringLiteral("the home page did not load"));
    auto *scan = home->findChild<QPushButton *>(QStringLiteral("scanButton"));
    QTest::mouseClick(scan, Qt::LeftButton);
    MinerManager &manager = hub->minerManager();
    const bool scanned = QTest::qWaitFor(
        [&] {
            if (home->isScanning() || manager.size() != kMiners)
                return false;
            for (const MinerPtr &miner : manager)
                if (miner->infos().size() < 5 || !miner->fwVersion())
                    return false;
            return true;
        },
        15000);
    if (!scanned)
        fail(QStringLiteral("the scan did not find the farm"));
    manager.select(manager.at(1));
    manager.select(manager.at(2));

    // Two miners under monitoring; their details arrive after the first login (20 s on the monitor's clock).
    DeviceMonitor &monitor = hub->deviceMonitor();
    monitor.addDevice(manager.at(1)->baseUri().host());
    monitor.addDevice(manager.at(2)->baseUri().host());
    monitor.notifyChanged();
    const bool learned = clock.advanceUntil(
        [&] {
            const auto devices = monitor.monitoredMiners();
            return devices.size() == 2 && devices[0]->model && devices[1]->model;
        },
        60s, 500ms);
    if (!learned)
        fail(QStringLiteral("the monitored miners did not report their details"));

    struct Variant
    {
        QString name;
        QString language;
        bool dark;
    };
    const QList<Variant> variants = {{QStringLiteral("en-light"), QStringLiteral("en"), false},
                                     {QStringLiteral("en-dark"), QStringLiteral("en"), true},
                                     {QStringLiteral("fa-light"), QStringLiteral("fa"), false},
                                     {QStringLiteral("zh-light"), QStringLiteral("zh"), false}};
    const QStringList pages = {QStringLiteral("home"), QStringLiteral("devices"), QStringLiteral("settings"),
                               QStringLiteral("ping"), QStringLiteral("event-log")};
    for (const Variant &variant : variants) {
        hub->changeLanguage(QLocale(variant.language));
        if (hub->isDarkMode() != variant.dark)
            hub->toggleTheme();
        for (int index = 0; index < pages.size(); ++index) {
            hub->navigateToPage(index);
            settle(index == HUB::SettingsPage ? 800 : 300);
            save(hub.get(), dir,
                 QStringLiteral("%1-%2-%3").arg(variant.name).arg(index + 1).arg(pages[index]));
        }
        // The table narrowed to one rack and sorted by version, newest first.
        hub->navigateToPage(HUB::HomePage);
        settle();
        if (auto *page = hub->findChild<MinerQuarnOSView *>()) {
            page->filterBox()->setText(QStringLiteral("rack2"));
            page->table()->sortByColumn(MinerTableModel::CurrentVersion, Qt::DescendingOrder);
            settle();
            save(hub.get(), dir, variant.name + QStringLiteral("-home-filtered"));
            page->filterBox()->clear();
            page->table()->sortByColumn(-1, Qt::AscendingOrder);
        }
        hub->drawer()->open();
        settle();
        save(hub.get(), dir, variant.name + QStringLiteral("-drawer"));
        hub->showLanguageDialog();
        settle();
        if (auto *dialog = hub->findChild<QDialog *>(QStringLiteral("languageDialog"))) {
            save(dialog, dir, variant.name + QStringLiteral("-language-dialog"));
            dialog->reject();
        }
        hub->drawer()->close();
        settle(100);
        captureShellShots(
            *hub, variant.name, [&](QWidget *widget, const QString &name) { save(widget, dir, name); },
            [](int ms) { settle(ms); });
    }

    // A bulk update of four miners, one of which refuses the upload and one of which runs the version
    // already: the confirmation, the progress line while two are held in flight, and the failed row's tool
    // tip once it has ended.
    farm.miners().at(3)->config().uploadStatus = 500;
    const QList<Variant> updateVariants = {variants.at(0), variants.at(1), variants.at(2)};
    for (const Variant &variant : updateVariants) {
        hub->changeLanguage(QLocale(variant.language));
        if (hub->isDarkMode() != variant.dark)
            hub->toggleTheme();
        hub->navigateToPage(HUB::HomePage);
        settle();
        // The pages are built afresh at every visit.
        home = hub->findChild<MinerQuarnOSView *>();
        if (!home || !QTest::qWaitFor([&] { return home->isLoaded(); }, 5000))
            fail(QStringLiteral("the home page did not load"));
        manager.deselectAll();
        for (int index : {1, 2, 3, 4})
            manager.select(manager.at(index));
        settle(100);
        auto *update = home->findChild<QPushButton *>(QStringLiteral("updateButton"));
        QTest::mouseClick(update, Qt::LeftButton);
        BulkUpdateDialog *dialog = nullptr;
        const bool asked = QTest::qWaitFor(
            [&] { return (dialog = hub->findChild<BulkUpdateDialog *>()) && dialog->isVisible(); }, 5000);
        if (!asked)
            fail(QStringLiteral("no confirmation before the bulk update"));
        settle();
        saveComposite(hub.get(), {dialog}, dir, variant.name + QStringLiteral("-bulk-confirm"));

        farm.hold(QStringLiteral("/api/v1/firmware/update"));
        QTest::mouseClick(dialog->updateAllButton(), Qt::LeftButton);
        clock.advanceUntil([&] { return farm.heldCount(QStringLiteral("/api/v1/firmware/update")) == 2; },
                           30s, 100ms);
        farm.releaseOne(QStringLiteral("/api/v1/firmware/update"));
        clock.advanceUntil([&] { return farm.heldCount(QStringLiteral("/api/v1/firmware/update")) == 2; },
                           30s, 100ms);
        settle();
        save(hub.get(), dir, variant.name + QStringLiteral("-bulk-running"));
        farm.releaseHeld();
        clock.advanceUntil([&] { return !home->isUpdating(); }, 60s, 100ms);
        settle();

        MinerTableView *table = home->table();
        const int failedRow = 3;
        const QRect ring = table->visualRect(table->model()->index(failedRow, MinerTableModel::Progress));
        const QString reason =
            table->model()->index(failedRow, MinerTableModel::Progress).data(Qt::ToolTipRole).toString();
        if (reason.isEmpty())
            fail(QStringLiteral("the failed row has no tool tip"));
        QToolTip::showText(table->viewport()->mapToGlobal(ring.center()), reason, table->viewport(), {},
                           60000);
        settle();
        saveComposite(hub.get(), {visibleToolTip()}, dir,
                      variant.name + QStringLiteral("-bulk-failed-tooltip"));
        QToolTip::hideText();
        settle(100);
    }
    // An empty fleet: the hint in place of the table.
    manager.clearMiners();
    for (const Variant &variant : variants) {
        hub->changeLanguage(QLocale(variant.language));
        if (hub->isDarkMode() != variant.dark)
            hub->toggleTheme();
        hub->navigateToPage(HUB::HomePage);
        settle();
        save(hub.get(), dir, variant.name + QStringLiteral("-home-empty"));
    }
    if (hub->isDarkMode())
        hub->toggleTheme();

    // The connection banner, once the service drops the links.
    hub->changeLanguage(QLocale(QStringLiteral("en")));
    hub->navigateToPage(HUB::DeviceListPage);
    monitoring.closeAllLinks();
    if (QTest::qWaitFor([&] { return monitor.isConnecting(); }, 5000)) {
        settle();
        save(hub.get(), dir, QStringLiteral("en-light-banner"));
    }

    hub.reset();
    settle(50);
    Clock::setInstance(nullptr);
    farm.stop();
    monitoring.stop();
    updates.stop();
    PreferenceStore::resetForTests();
    return 0;
}
