#pragma once

#include "monitor/monitored_device.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The monitoring protocol's frames and the bodies the bridge sends to miners, without sockets: incoming
// frames parsed into commands, outgoing frames and bodies built as compact JSON with their keys in the
// protocol's order.
namespace MonitorFrames {

// A command of the service, checked: its required keys are present with their types.
struct Command
{
    enum class Kind {
        Plain,          // a miner call without arguments: `path` (restart, pause, reboot, ...)
        ChangePreset,   // preset, presetSwitcher
        ChangePools,    // pools, with "pool1", "pool2" and "pool3" objects
        UpdateFirmware, // version, keepSettings
        ChangeDns,      // dns, each element in its text form
        ChangePassword, // currentPassword, newPassword
        HeartbeatResponse,
        Other // any other "command": nothing is done
    };
    Kind kind = Kind::Other;
    QString name; // the frame's "command"
    QString path;
    QString preset;
    std::optional<QJsonObject> presetSwitcher;
    QJsonObject pools;
    QString version;
    bool keepSettings = true;
    QStringList dns;
    QString currentPassword;
    QString newPassword;
};

// Parses a text frame of the service. A frame that is no JSON object, has no "command" text, or lacks a
// required key or has it with another type fails with a bare Failure saying why.
Command parse(const QString &text);

// Frames to the service.
QByteArray hello(const std::optional<QString> &apiKey, const std::optional<QString> &macAddress);
QByteArray heartbeat();
// `data` is the miner's answer as it came: its key order and number forms go on unchanged.
QByteArray data(const std::optional<QString> &apiKey, const std::optional<QString> &macAddress,
                const QByteArray &data);
QByteArray logs(const std::optional<QString> &apiKey, const std::optional<QString> &macAddress,
                const MonitoredDeviceLogs &logs);

// Bodies of the miner's "settings".
QByteArray defaultPresetSwitcher();
QByteArray presetBody(const QString &preset, const std::optional<QJsonObject> &presetSwitcher);
QByteArray poolsBody(const QJsonObject &pools);
// A fixed address from now on, keeping the present address, mask, gateway and host name of `network`.
QByteArray dnsBody(const QJsonObject &network, const QStringList &servers);
QByteArray passwordBody(const QString &currentPassword, const QString &newPassword);

} // namespace MonitorFrames
