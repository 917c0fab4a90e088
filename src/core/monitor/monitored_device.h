#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

class MinerClient;
class MonitorLink;
class TimerHandle;

// The last fetched logs of a monitored miner.
struct MonitoredDeviceLogs
{
    QString status;
    QString miner;
    QString autotune;
};

// The record of one miner under cloud monitoring. The monitor owns it and writes it; pages only read
// the learned values (a value the miner has not told yet is none).
struct MonitoredDevice
{
    explicit MonitoredDevice(const QString &address);
    ~MonitoredDevice();
    MonitoredDevice(const MonitoredDevice &) = delete;
    MonitoredDevice &operator=(const MonitoredDevice &) = delete;

    QString ip;      // dotted IPv4 address; no two monitored devices share it
    QString baseUrl; // "http://" + ip; every miner API address is baseUrl + "/api/v1/" + path
    // The miner API token of the last login (kept by the device's miner client).
    const std::optional<QString> &token() const;
    std::optional<QString> macAddress;
    QJsonObject infoResponse;
    QJsonObject summaryResponse;
    // The same answers as the miner sent them: the data frames carry them unchanged, with their key
    // order and number forms.
    QByteArray infoBody;
    QByteArray summaryBody;
    MonitoredDeviceLogs logs;
    std::optional<QString> hostname;
    std::optional<QString> model;
    std::optional<QString> build_name;

    // The rest belongs to the monitor.
    std::shared_ptr<MinerClient> client;           // every call of the miner's API
    std::unique_ptr<MonitorLink> webSocketChannel; // the current link to the monitoring service
    std::unique_ptr<TimerHandle> unlockTimer;      // login, every 20 s
    std::unique_ptr<TimerHandle> summaryTimer;     // every 25 s
    std::unique_ptr<TimerHandle> infoTimer;        // every 30 s
    std::unique_ptr<TimerHandle> logsTimer;        // every 1800 s
    // Set once the device is dropped: whatever was still in flight for it ends quietly.
    bool removed = false;
};
