#pragma once

#include "common/http.h"
#include "monitor/monitored_device.h"
#include "quarn/quarn_update_cache.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class Semaphore;
class Settings;
class TimerHandle;

// The bridge between the miners under cloud monitoring and the monitoring service. For every monitored
// miner it keeps one secure WebSocket link, says hello on it with the operator's API key and the miner's
// MAC address, sends heartbeats, reopens a lost link with a growing delay, logs in to the miner every
// 20 seconds, pushes the miner's information, summary and logs, and carries out the service's commands
// against the miner's HTTP API, firmware updates included.
//
// One monitor runs for the whole application. It reports to the console only (MonitorConsole), and never
// prints a password, token or API key. Every timer runs on Clock::instance().
class DeviceMonitor : public QObject
{
    Q_OBJECT

public:
    // Loads the settings, then restores the monitored miners from the preference store, and starts the
    // heartbeat; returns at once.
    explicit DeviceMonitor(QObject *parent = nullptr);
    ~DeviceMonitor() override;

    // The monitored devices, in the order in which they were added.
    QList<std::shared_ptr<const MonitoredDevice>> monitoredMiners() const;
    // True while a link has been lost and no heartbeat answer has arrived since.
    bool isConnecting() const { return m_isConnecting; }

    // Puts one miner under monitoring; does nothing (and notifies nothing) if it is monitored already.
    void addDevice(const QString &ip);
    // Stops and drops every monitored device; with none left, the monitor is no longer reconnecting. Notifies
    // nothing by itself.
    void removeAllDevices();
    // Stores the monitored addresses as "monitored_miners". Completes with the store's success flag once
    // it has taken the value; a failing store's failure reaches the caller.
    QCoro::Task<bool> saveMonitoredMiners();
    // The same, never failing: nothing when the list was stored, else why it was not.
    QCoro::Task<std::optional<QString>> storeMonitoredMiners();
    // Reloads the settings, then replaces every link by a new one to the current endpoint; notifies.
    QCoro::Task<> reloadSettings();
    // From now on reloads the settings by itself whenever one that it uses (miner password, API key,
    // monitoring server, parallel updates) changes, in this process or in another. The settings a save
    // writes together come as one reload. The shell turns this on; tests of the monitor alone leave it off.
    void followSettings();
    // Stops every timer and closes every link; nothing is notified afterwards.
    void dispose();
    // Tells the listeners that the monitor's state changed (the home page does after its additions).
    void notifyChanged();

    // The settings as last loaded (before the first load: server "de", 2 parallel updates).
    QString monitoringServer() const { return m_monitoringServer; }
    qint64 maxParallelUpdates() const { return m_maxParallelUpdates; }
    // Whether the start-up (settings load and restore) has ended.
    bool isStarted() const { return m_started; }
    // The semaphore that bounds the firmware updates started from now on.
    std::shared_ptr<Semaphore> updateSemaphore() const { return m_updateSemaphore; }

Q_SIGNALS:
    void changed();

private:
    void watchSettings();
    void onSettingsChanged(const QStringList &keys);
    // Whether a miner's address can be monitored: an IPv4 address written as the application writes it.
    // Anything else is refused with a console line.
    bool isUsableAddress(const QString &ip);
    using Device = std::shared_ptr<MonitoredDevice>;

    QCoro::Task<> start();
    QCoro::Task<> loadSettings();
    QCoro::Task<> loadMonitoredMiners();
    void startHeartbeat();
    Device createDevice(const QString &ip);
    void startUnlockTimer(const Device &device);
    void connectToWebSocket(const Device &device);
    void startReconnect(const Device &device);
    void onLinkLost(const Device &device, const QString &line);
    void handleFrame(const Device &device, const QString &text);
    void stopDevice(MonitoredDevice &device);
    void setConnecting(bool connecting);
    // Hands a data or logs frame to the device's link; a refusal is reported with `failureLine` + the error,
    // sets the connecting flag and schedules a reconnect.
    void sendToService(const Device &device, const QString &frame, const QString &failureLine);
    // A device that was removed (or whose monitor was disposed) is no longer served: whatever was still in
    // flight for it ends quietly, sending nothing and scheduling nothing.
    static bool isCurrent(const Device &device) { return !device->removed; }

    // The miner side: every call is a task of its own, started and not awaited, through the device's
    // MinerClient (which renews a token that the miner dropped, with the password of the settings).
    QCoro::Task<> sendCommand(Device device, QString path, QString method = QStringLiteral("GET"),
                              std::optional<QJsonValue> body = std::nullopt);
    void sendUnlockCommand(const Device &device);
    QCoro::Task<> fetchLogs(Device device);
    QCoro::Task<> sendChangePresetCommand(Device device, QString preset,
                                          std::optional<QJsonObject> presetSwitcher);
    QCoro::Task<> sendChangePoolsCommand(Device device, QJsonObject pools);
    QCoro::Task<> sendChangeDNSCommand(Device device, QStringList servers);
    QCoro::Task<std::optional<QJsonObject>> getCurrentNetworkSettings(Device device);
    QCoro::Task<> sendChangePasswordCommand(Device device, QString currentPassword, QString newPassword);
    // POSTs a JSON body to the miner's "settings" and prints `success` on 200, `failure` + status and body
    // otherwise.
    QCoro::Task<> postSettings(Device device, QByteArray body, QString success, QString failure);

    // Server-driven firmware update.
    QCoro::Task<> updateFirmware(Device device, QString version, bool keepSettings);
    // The steps between taking and giving back the permit; never fails.
    QCoro::Task<> runFirmwareUpdate(Device device, QString version, bool keepSettings);
    QCoro::Task<QString> getFirmwareUrl(QString model, QString platform, QString installationType,
                                        QString version);
    // The release file from the application's firmware cache, downloaded once per address.
    QCoro::Task<CachedFile> fetchFirmware(QString url);
    QCoro::Task<> sendFirmwareToDevice(Device device, QString filePath, bool keepSettings, QString fileName);

    std::shared_ptr<Settings> m_settings;
    // Reload on a change of the settings (followSettings), and whether one is due already.
    bool m_followSettings = false;
    bool m_settingsReloadDue = false;
    std::optional<QString> m_minerPassword;
    std::optional<QString> m_apiKey;
    QString m_monitoringServer = QStringLiteral("de");
    qint64 m_maxParallelUpdates = 2;
    std::vector<Device> m_monitoredMiners;
    std::shared_ptr<Semaphore> m_updateSemaphore;
    std::unique_ptr<TimerHandle> m_heartbeatTimer;
    std::map<QString, std::unique_ptr<TimerHandle>> m_reconnectTimers;
    QHash<QString, int> m_reconnectDelays;
    bool m_isConnecting = false;
    bool m_started = false;
    bool m_disposed = false;
};
