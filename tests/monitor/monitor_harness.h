#pragma once

// What every monitor test sets up: a data folder of its own, the virtual clock, the fake monitoring service
// and the fake update service on 127.0.0.1, a fake farm in the executable's slice, the console captured,
// and the settings the monitor will load. Each test function makes a new harness and drops it at its end.

#include "common/clock.h"
#include "fake_farm.h"
#include "fake_monitoring_service.h"
#include "fake_update_service.h"
#include "locking/lock.h"
#include "monitor/device_monitor.h"
#include "monitor/monitor_console.h"
#include "monitor/monitor_link.h"
#include "quarn/quarn_update_cache.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// The settings that tests give the monitor; the fake miners' password is "admin".
struct MonitorTestSettings
{
    QString minerPassword = QStringLiteral("admin");
    QString apiKey = QStringLiteral("KEY-4f9c2a71d3");
    QString monitoringServer = QStringLiteral("de");
    int maxParallelUpdates = 2;
};

class MonitorHarness
{
public:
    QTemporaryDir dataDir;
    VirtualClock clock;
    FakeMonitoringService service;
    FakeUpdateService updates;
    FakeFarm farm;
    QStringList console;
    std::unique_ptr<DeviceMonitor> monitor;
    int notifications = 0;
    int slice;

    explicit MonitorHarness(int testSlice) : slice(testSlice) {}

    ~MonitorHarness()
    {
        monitor.reset();
        // Let closing sockets and answers in flight finish on their own before the fakes go.
        QTest::qWait(20);
        farm.stop();
        service.stop();
        updates.stop();
        MonitorConsole::setSink({});
        Clock::setInstance(nullptr);
        PreferenceStore::resetForTests();
    }

    // Everything but the monitor; returns an error text, empty when all is ready.
    QString prepare(const MonitorTestSettings &settings = {}, const std::optional<QString> &storedMiners = {})
    {
        if (!dataDir.isValid())
            return QStringLiteral("no temporary folder");
        qputenv("QUARNHUB_DATA_DIR", dataDir.path().toLocal8Bit());
        qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
        const TestCa &ca = TestCa::instance();
        if (!ca.isValid())
            return ca.errorString();
        ca.installAsDefault();
        if (!service.start())
            return service.errorString();
        service.exportEnvironment();
        if (!updates.start())
            return updates.errorString();
        updates.exportEnvironment();
        Clock::setInstance(&clock);
        MonitorConsole::setSink([this](const QString &line) { console.append(line); });
        PreferenceStore::resetForTests();
        // A firmware cache of this test's own: no file of an earlier test is found in it.
        QuarnUpdateCache::instance().resetForTests(dataDir.filePath(QStringLiteral("files")),
                                                   dataDir.filePath(QStringLiteral("quarnupdatecache.json")));
        return writeSettings(settings, storedMiners);
    }

    QString writeSettings(const MonitorTestSettings &values, const std::optional<QString> &storedMiners = {})
    {
        try {
            const std::shared_ptr<Settings> settings = QCoro::waitFor(Settings::getInstance());
            bool ok = QCoro::waitFor(settings->setMinerPassword(values.minerPassword));
            ok = QCoro::waitFor(settings->setApiKey(values.apiKey)) && ok;
            ok = QCoro::waitFor(settings->setMonitoringServer(values.monitoringServer)) && ok;
            ok = QCoro::waitFor(settings->setMaxParallelUpdates(values.maxParallelUpdates)) && ok;
            if (storedMiners)
                ok = QCoro::waitFor(
                         settings->store()->setString(Settings::kMonitoredMinersKey, *storedMiners)) &&
                     ok;
            if (!ok)
                return QStringLiteral("the settings were not stored");
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

    FakeMiner *addMiner(int host, const FakeMinerConfig &config = {})
    {
        return farm.addMiner(loopbackAddress(slice, host), config);
    }

    // Makes the monitor and waits (real time, no virtual time passes) until it has loaded its settings and
    // restored the stored miners.
    DeviceMonitor &startMonitor()
    {
        monitor = std::make_unique<DeviceMonitor>();
        QObject::connect(monitor.get(), &DeviceMonitor::changed, [this] { ++notifications; });
        (void)QTest::qWaitFor([this] { return monitor->isStarted(); }, 5000);
        return *monitor;
    }

    // Processes network events in real time, without moving the virtual clock, until the predicate holds.
    static bool waitFor(const std::function<bool()> &predicate, int ms = 5000)
    {
        return QTest::qWaitFor(predicate, ms);
    }

    // Waits until the service holds `count` open links, the monitor's side of each has seen it open (so
    // that no link is still within its opening deadline when a test moves the clock), and every frame sent
    // so far has arrived.
    bool waitForOpenLinks(int count) const
    {
        return waitFor([&] { return service.openLinkCount() == count && monitorOpenLinks() == count; });
    }

    // Links of the monitor's devices that are open on the monitor's side.
    int monitorOpenLinks() const
    {
        if (!monitor)
            return service.openLinkCount();
        int open = 0;
        for (const auto &device : monitor->monitoredMiners())
            open += device->webSocketChannel && device->webSocketChannel->isOpen() ? 1 : 0;
        return open;
    }

    // Lines printed so far that start with the prefix.
    QStringList lines(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : console) {
            if (line.startsWith(prefix))
                found << line;
        }
        return found;
    }
    int lineCount(const QString &prefix) const { return int(lines(prefix).size()); }
    bool waitForLine(const QString &prefix, int count = 1) const
    {
        return waitFor([&] { return lineCount(prefix) >= count; });
    }
};

inline QJsonObject jsonObject(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// A text as a JSON string literal, quotes included.
inline QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A JSON object as compact text (keys in Qt's order, which is sorted).
inline QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
