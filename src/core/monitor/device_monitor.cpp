#include "monitor/device_monitor.h"

#include "common/clock.h"
#include "common/detached.h"
#include "common/failure.h"
#include "locking/lock.h"
#include "miner/miner_client.h"
#include "monitor/monitor_console.h"
#include "monitor/monitor_link.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "settings/settings_validators.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaObject>
#include <QUrl>

#include <algorithm>

// The monitor's devices and their timers, its settings and the stored list. The link with its back-off is
// in device_monitor_link.cpp, the service's commands and the miner calls in monitor_commands.cpp, and the
// server-driven update in monitor_firmware_update.cpp.

using namespace std::chrono_literals;

namespace {

constexpr auto kUnlockPeriod = 20s;
constexpr auto kSummaryPeriod = 25s;
constexpr auto kInfoPeriod = 30s;
constexpr auto kLogsPeriod = 1800s;

using MonitorConsole::print;

} // namespace

// ---- the record ----

MonitoredDevice::MonitoredDevice(const QString &address)
    : ip(address), baseUrl(QStringLiteral("http://") + address),
      // The bridge reports to its console only: its miner calls leave no event-log records.
      client(MinerClient::create(QUrl(baseUrl + QLatin1Char('/')), MinerClient::Records::None))
{}

MonitoredDevice::~MonitoredDevice() = default;

const std::optional<QString> &MonitoredDevice::token() const
{
    return client->token();
}

// ---- start-up and settings ----

DeviceMonitor::DeviceMonitor(QObject *parent)
    : QObject(parent),
      // Stands in until the first settings load makes the one with the configured limit.
      m_updateSemaphore(std::make_shared<Semaphore>(m_maxParallelUpdates))
{
    // The start runs from the event loop, so that whoever listens from construction on hears the
    // notification of the restore, even when the settings are in memory already.
    QMetaObject::invokeMethod(
        this, [this] { detached(start(), QStringLiteral("Monitor start")); }, Qt::QueuedConnection);
    startHeartbeat();
}

DeviceMonitor::~DeviceMonitor()
{
    dispose();
}

QCoro::Task<> DeviceMonitor::start()
{
    QPointer<DeviceMonitor> self(this);
    co_await loadSettings();
    if (!self || m_disposed)
        co_return;
    // Restored devices connect with the loaded server code and API key.
    co_await loadMonitoredMiners();
    if (self)
        m_started = true;
}

QCoro::Task<> DeviceMonitor::loadSettings()
{
    QPointer<DeviceMonitor> self(this);
    std::shared_ptr<Settings> settings;
    try {
        settings = co_await Settings::getInstance();
    } catch (const std::exception &error) {
        if (self)
            print(QStringLiteral("Failed to load settings: ") + failureText(error));
        co_return;
    }
    if (!self)
        co_return;
    m_settings = settings;
    watchSettings();
    m_minerPassword = settings->minerPassword();
    m_apiKey = settings->apiKey();
    m_monitoringServer = settings->monitoringServer();
    m_maxParallelUpdates = settings->maxParallelUpdates();
    // Updates in flight keep the semaphore they started with and give their permit back to it.
    m_updateSemaphore = std::make_shared<Semaphore>(m_maxParallelUpdates);
    print(QStringLiteral("Loaded miner password (not shown)"));
    print(QStringLiteral("Loaded monitoring server: ") + m_monitoringServer);
    print(QStringLiteral("Loaded max parallel updates: ") + QString::number(m_maxParallelUpdates));
}

QCoro::Task<> DeviceMonitor::loadMonitoredMiners()
{
    QPointer<DeviceMonitor> self(this);
    std::optional<QString> stored;
    try {
        PreferenceStore *store = co_await PreferenceStore::instance();
        stored = store->getString(Settings::kMonitoredMinersKey);
    } catch (const std::exception &error) {
        if (self)
            print(QStringLiteral("Failed to load monitored miners: ") + failureText(error));
        co_return;
    }
    if (!self || m_disposed || !stored)
        co_return;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
    bool usable = error.error == QJsonParseError::NoError && document.isArray();
    const QJsonArray addresses = document.array();
    for (const QJsonValue &address : addresses)
        usable = usable && address.isString();
    if (!usable) {
        // The stored value stays as it is until the next save replaces it.
        print(QStringLiteral("Failed to load monitored miners: \"monitored_miners\" is not a JSON array of "
                             "strings"));
        co_return;
    }
    for (const QJsonValue &address : addresses) {
        const QString ip = address.toString();
        // A stored address is outside input like a typed one: it becomes a URL of the miner's API.
        if (!isUsableAddress(ip))
            continue;
        const bool known = std::any_of(m_monitoredMiners.begin(), m_monitoredMiners.end(),
                                       [&](const Device &device) { return device->ip == ip; });
        if (!known)
            createDevice(ip);
    }
    notifyChanged();
}

QCoro::Task<> DeviceMonitor::reloadSettings()
{
    QPointer<DeviceMonitor> self(this);
    co_await loadSettings();
    if (!self || m_disposed)
        co_return;
    const std::vector<Device> devices = m_monitoredMiners;
    for (const Device &device : devices)
        connectToWebSocket(device);
    notifyChanged();
}

void DeviceMonitor::followSettings()
{
    m_followSettings = true;
    watchSettings();
}

void DeviceMonitor::watchSettings()
{
    // Each load brings a new settings object; the one it replaces goes with its connection.
    if (m_followSettings && m_settings)
        connect(m_settings.get(), &Settings::changed, this, &DeviceMonitor::onSettingsChanged,
                Qt::UniqueConnection);
}

void DeviceMonitor::onSettingsChanged(const QStringList &keys)
{
    static const QStringList used{Settings::kMinerPasswordKey, Settings::kApiKeyKey,
                                  Settings::kMonitoringServerKey, Settings::kMaxParallelUpdatesKey};
    const bool concernsUs =
        std::any_of(keys.cbegin(), keys.cend(), [](const QString &key) { return used.contains(key); });
    if (!concernsUs || m_disposed || m_settingsReloadDue)
        return;
    // A save sets its values one after the other without a wait in between: the reload waits for the
    // next turn of the event loop, so that it reads them all, once.
    m_settingsReloadDue = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_settingsReloadDue = false;
            if (!m_disposed)
                detached(reloadSettings(), QStringLiteral("Reloading the monitor's settings"));
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> DeviceMonitor::saveMonitoredMiners()
{
    QJsonArray addresses;
    for (const Device &device : m_monitoredMiners)
        addresses.append(device->ip);
    const QString value = QString::fromUtf8(QJsonDocument(addresses).toJson(QJsonDocument::Compact));
    PreferenceStore *store = co_await PreferenceStore::instance();
    co_return co_await store->setString(Settings::kMonitoredMinersKey, value);
}

QCoro::Task<std::optional<QString>> DeviceMonitor::storeMonitoredMiners()
{
    try {
        if (co_await saveMonitoredMiners())
            co_return std::nullopt;
        co_return (co_await PreferenceStore::instance())->lastError();
    } catch (const std::exception &error) {
        co_return failureText(error);
    }
}

// ---- devices ----

bool DeviceMonitor::isUsableAddress(const QString &ip)
{
    using namespace SettingsValidators;
    const std::optional<QString> failure = ipv4(ip);
    const Address address = toIpv4Address(ip);
    if (!failure && address.value && address.value->toString() == ip)
        return true;
    print(QStringLiteral("Skipping monitored miner \"%1\": not an IPv4 address such as 10.0.0.7")
              .arg(MonitorConsole::maskSecrets(ip)));
    return false;
}

QList<std::shared_ptr<const MonitoredDevice>> DeviceMonitor::monitoredMiners() const
{
    QList<std::shared_ptr<const MonitoredDevice>> devices;
    devices.reserve(qsizetype(m_monitoredMiners.size()));
    for (const Device &device : m_monitoredMiners)
        devices.append(device);
    return devices;
}

void DeviceMonitor::addDevice(const QString &ip)
{
    if (m_disposed || !isUsableAddress(ip))
        return;
    for (const Device &device : m_monitoredMiners) {
        if (device->ip == ip)
            return;
    }
    createDevice(ip);
    notifyChanged();
}

DeviceMonitor::Device DeviceMonitor::createDevice(const QString &ip)
{
    const auto device = std::make_shared<MonitoredDevice>(ip);
    // A token the miner dropped (it rebooted) is renewed with the password of the settings as they are at
    // that moment, and the renewal is told on the console.
    QPointer<DeviceMonitor> self(this);
    device->client->setRenewalPassword(
        [self]() -> std::optional<QString> { return self ? self->m_minerPassword : std::nullopt; });
    device->client->setNotes([](const QString &line) { print(line); });
    m_monitoredMiners.push_back(device);
    connectToWebSocket(device);

    const std::weak_ptr<MonitoredDevice> weak = device;
    Clock &clock = Clock::instance();
    device->summaryTimer = clock.periodic(kSummaryPeriod, [this, weak] {
        if (const Device device = weak.lock())
            detached(sendCommand(device, QStringLiteral("summary")), QStringLiteral("Monitor summary"));
    });
    device->infoTimer = clock.periodic(kInfoPeriod, [this, weak] {
        if (const Device device = weak.lock())
            detached(sendCommand(device, QStringLiteral("info")), QStringLiteral("Monitor information"));
    });
    device->logsTimer = clock.periodic(kLogsPeriod, [this, weak] {
        if (const Device device = weak.lock())
            detached(fetchLogs(device), QStringLiteral("Monitor logs"));
    });
    detached(fetchLogs(device), QStringLiteral("Monitor logs"));
    startUnlockTimer(device);
    return device;
}

void DeviceMonitor::startUnlockTimer(const Device &device)
{
    device->unlockTimer.reset();
    const std::weak_ptr<MonitoredDevice> weak = device;
    device->unlockTimer = Clock::instance().periodic(kUnlockPeriod, [this, weak] {
        if (const Device device = weak.lock())
            sendUnlockCommand(device);
    });
}

void DeviceMonitor::stopDevice(MonitoredDevice &device)
{
    device.removed = true;
    device.unlockTimer.reset();
    device.summaryTimer.reset();
    device.infoTimer.reset();
    device.logsTimer.reset();
    m_reconnectTimers.erase(device.ip);
    // Closed on our side: no loss, no reconnect.
    device.webSocketChannel.reset();
}

void DeviceMonitor::removeAllDevices()
{
    for (const Device &device : m_monitoredMiners)
        stopDevice(*device);
    m_monitoredMiners.clear();
    // No link is left to reconnect. The caller notifies once its additions are made.
    m_isConnecting = false;
}

void DeviceMonitor::dispose()
{
    if (m_disposed)
        return;
    m_heartbeatTimer.reset();
    for (const Device &device : m_monitoredMiners)
        stopDevice(*device);
    m_reconnectTimers.clear();
    m_reconnectDelays.clear();
    m_disposed = true;
}

void DeviceMonitor::notifyChanged()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void DeviceMonitor::setConnecting(bool connecting)
{
    m_isConnecting = connecting;
    notifyChanged();
}
