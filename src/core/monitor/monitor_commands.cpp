/*
 * Turns the monitoring service's text frames into miner calls and sends the miners' answers back
 * as frames. handleFrame parses a frame and starts one detached task per command. Each task awaits
 * the device's client, then checks, through a QPointer on the monitor and isCurrent, that neither
 * the monitor nor the device went away during the wait before it touches device state or prints.
 * sendCommand stores info and summary answers on the device and forwards them as data frames, and
 * a login chains an info request. fetchLogs gathers three logs into one frame, and the settings
 * commands all go through postSettings.
 */
#include "monitor/device_monitor.h"

#include "common/detached.h"
#include "common/failure.h"
#include "common/json.h"
#include "miner/miner_client.h"
#include "monitor/monitor_console.h"
#include "monitor/monitor_frames.h"
#include "monitor/monitor_link.h"

#include <QJsonArray>
#include <QPointer>

// The service's commands and the miner side of the bridge: every miner call goes through the device's
// MinerClient, every frame is parsed or built by MonitorFrames.

namespace {

using MonitorConsole::Level;
using MonitorConsole::print;
using MonitorConsole::printable;

// Prefix of the line printed when a frame from the service cannot be parsed.
const QString kFrameFailure = QStringLiteral("Failed to handle WebSocket message: ");

// One log's outcome. error is set only when the exchange threw; a non-200 answer or a removed
// device leaves text empty and error unset.
struct LogAnswer
{
    QString text;
    std::optional<QString> error; // the request got no answer
};

// `exchange` is the log's request, already under way.
QCoro::Task<LogAnswer> fetchLog(std::shared_ptr<MonitoredDevice> device, QString name,
                                QCoro::Task<HttpResponse> exchange)
{
    LogAnswer answer;
    HttpResponse response;
    try {
        // Awaiting here rather than in the caller turns each log's exception into an error text,
        // so one throw does not end fetchLogs before the other answers are collected.
        response = co_await std::move(exchange);
    } catch (const std::exception &error) {
        answer.error = failureText(error);
        co_return answer;
    }
    // A device removed during the wait gets an empty answer and nothing is printed; fetchLogs
    // checks the device again itself.
    if (device->removed)
        co_return answer;
    print(Level::Routine, QStringLiteral("Response status for %1: %2").arg(name).arg(response.statusCode));
    if (response.statusCode == 200) {
        answer.text = QString::fromUtf8(response.body);
    } else {
        print(QStringLiteral("Failed to fetch %1 logs: %2, response: %3")
                  .arg(name)
                  .arg(response.statusCode)
                  .arg(printable(response.body)));
    }
    co_return answer;
}

} // namespace

// ---- frames from the service ----

void DeviceMonitor::handleFrame(const Device &device, const QString &text)
{
    // Masked once up front, so the same text with its secrets hidden serves both the parse-failure
    // lines and the normal log line.
    const QString shown = QStringLiteral("Received WebSocket message: ") + MonitorConsole::maskSecrets(text);
    MonitorFrames::Command command;
    try {
        // A frame that fails to parse is printed at notable level together with the reason, and no
        // command is dispatched.
        command = MonitorFrames::parse(text);
    } catch (const Failure &failure) {
        print(shown);
        print(kFrameFailure + failure.text());
        return;
    }
    using Kind = MonitorFrames::Command::Kind;
    // The answers to our heartbeats are routine; every other frame is a command worth seeing.
    print(command.kind == Kind::HeartbeatResponse ? Level::Routine : Level::Notable, shown);
    // Each command runs as a detached task, so this returns at once and several commands for one
    // device may be in flight together.
    switch (command.kind) {
    case Kind::Plain:
        detached(sendCommand(device, command.path, QStringLiteral("POST")),
                 QStringLiteral("Monitor command"));
        break;
    case Kind::ChangePreset:
        detached(sendChangePresetCommand(device, command.preset, command.presetSwitcher),
                 QStringLiteral("Monitor preset change"));
        break;
    case Kind::ChangePools:
        detached(sendChangePoolsCommand(device, command.pools), QStringLiteral("Monitor pools change"));
        break;
    case Kind::UpdateFirmware:
        detached(updateFirmware(device, command.version, command.keepSettings),
                 QStringLiteral("Monitor firmware update"));
        break;
    case Kind::ChangeDns:
        detached(sendChangeDNSCommand(device, command.dns), QStringLiteral("Monitor DNS change"));
        break;
    case Kind::ChangePassword:
        detached(sendChangePasswordCommand(device, command.currentPassword, command.newPassword),
                 QStringLiteral("Monitor password change"));
        break;
    case Kind::HeartbeatResponse:
        print(Level::Routine, QStringLiteral("Heartbeat response received from server"));
        // A heartbeat answer is what clears the connecting state.
        setConnecting(false);
        break;
    case Kind::Other: // any other command does nothing
        break;
    }
}

// ---- the miner side ----

QCoro::Task<> DeviceMonitor::sendCommand(Device device, QString path, QString method,
                                         std::optional<QJsonValue> body)
{
    // Guards against the monitor being destroyed while a call is awaited: after each co_await,
    // self is null if it was, and nothing on this is touched then.
    QPointer<DeviceMonitor> self(this);
    // The path "unlock" is a login rather than a miner endpoint: it sends the settings' password,
    // and its answer supplies the token for later calls.
    const bool isLogin = path == QLatin1String("unlock");
    HttpResponse response;
    try {
        // A call keeps the token that the device held when it started.
        if (isLogin)
            response = co_await device->client->unlock(m_minerPassword, true);
        else if (method == QLatin1String("GET"))
            response = co_await device->client->get(path);
        else
            response = co_await device->client->post(path, Json::text(body.value_or(QJsonValue())));
    } catch (const std::exception &error) {
        // Errors are printed only while the monitor lives and the device is still the current one,
        // so a removed device's failures stay silent.
        if (self && isCurrent(device))
            print(QStringLiteral("Error sending %1 to %2: %3").arg(path, device->ip, failureText(error)));
        co_return;
    }
    // A removed device's late answer is dropped.
    if (!self || !isCurrent(device))
        co_return;
    // A non-200 answer stops here, so no data frame is sent and the device's stored answers keep
    // their previous values.
    if (response.statusCode != 200) {
        print(QStringLiteral("Failed to execute command: %1, status: %2, response: %3")
                  .arg(path)
                  .arg(response.statusCode)
                  .arg(printable(response.body)));
        co_return;
    }

    try {
        if (isLogin) {
            const QJsonValue answer = Json::decode(response.body);
            // The token is set from whatever stringAt returns, even when the answer has no
            // "token", and the line below reports which case it was. Info is requested in both
            // cases.
            device->client->setToken(Json::stringAt(answer.toObject(), QStringLiteral("token")));
            print(Level::Routine, device->token()
                                      ? QStringLiteral("Token received for ") + device->ip
                                      : QStringLiteral("Login answer without a token for ") + device->ip);
            detached(sendCommand(device, QStringLiteral("info")), QStringLiteral("Monitor information"));
        } else if (path == QLatin1String("info")) {
            // Kept as the miner sent it, for the data frame; checked to be one JSON object first.
            QByteArray raw = Json::rawObject(response.body);
            const QJsonObject info = Json::decodeObject(raw);
            print(Level::Routine, QStringLiteral("Info response: ") + printable(raw));
            // The MAC address learned here is the one that later data and log frames for this
            // device carry.
            const MinerClient::Learned learned = MinerClient::learned(info);
            device->infoResponse = info;
            device->infoBody = std::move(raw);
            device->macAddress = learned.macAddress;
            device->hostname = learned.hostname;
            device->model = learned.model;
            device->build_name = learned.buildName;
            // notifyChanged runs only after every field is set, so listeners never see a device
            // that is partly updated.
            notifyChanged();
        } else if (path == QLatin1String("summary")) {
            QByteArray raw = Json::rawObject(response.body);
            device->summaryResponse = Json::decodeObject(raw);
            device->summaryBody = std::move(raw);
            notifyChanged();
        } else {
            // Decoded only as a check: a body that is not JSON throws Failure and is reported
            // below, and the decoded value is discarded.
            Json::decode(response.body); // a command's answer is JSON too
        }
    } catch (const Failure &failure) {
        print(QStringLiteral("Error handling the answer to %1 from %2: %3")
                  .arg(path, device->ip, failure.text()));
        co_return;
    }

    // Every successful answer reaches this point. The frame carries infoBody for the "info" path
    // and the stored summaryBody for every other path.
    const QByteArray &data = path == QLatin1String("info") ? device->infoBody : device->summaryBody;
    const QByteArray frame = MonitorFrames::data(m_apiKey, device->macAddress, data);
    sendToService(device, QString::fromUtf8(frame), QStringLiteral("Failed to send data to WebSocket: "));
}

void DeviceMonitor::sendUnlockCommand(const Device &device)
{
    print(Level::Routine,
          QStringLiteral("Sending unlock command to %1 (password not shown)").arg(device->ip));
    // Always the password of the settings as they are now: a password changed on the miner by the service
    // does not change ours.
    detached(sendCommand(device, QStringLiteral("unlock"), QStringLiteral("POST")),
             QStringLiteral("Monitor login"));
}

QCoro::Task<> DeviceMonitor::fetchLogs(Device device)
{
    QPointer<DeviceMonitor> self(this);
    // The order of these names fixes the order of the answers, which are read below by index as
    // status, miner, autotune.
    static const QStringList names = {QStringLiteral("status"), QStringLiteral("miner"),
                                      QStringLiteral("autotune")};
    std::vector<QCoro::Task<LogAnswer>> requests;
    for (const QString &name : names) {
        print(Level::Routine,
              QStringLiteral("Fetching %1 logs from %2")
                  .arg(name, device->client->apiUri(QStringLiteral("logs/") + name).toString()));
        // All three requests are started in this loop before any of them is awaited, so they
        // overlap; the awaits below only collect them in order.
        requests.push_back(fetchLog(device, name, device->client->logs(name)));
    }
    std::vector<LogAnswer> answers;
    for (auto &request : requests)
        answers.push_back(co_await std::move(request));
    // Checked once after all three answers, since any of the awaits could have outlived the
    // monitor or the device.
    if (!self || !isCurrent(device))
        co_return;
    for (const LogAnswer &answer : answers) {
        // One failed request drops the whole set: no frame is sent and device->logs keeps its
        // earlier value.
        if (answer.error) {
            print(QStringLiteral("Error fetching logs: ") + *answer.error);
            co_return;
        }
    }

    device->logs = MonitoredDeviceLogs{answers[0].text, answers[1].text, answers[2].text};
    const QByteArray frame = MonitorFrames::logs(m_apiKey, device->macAddress, device->logs);
    // Without a channel the logs are still stored on the device, only not sent.
    if (!device->webSocketChannel)
        co_return;
    // send returns an error text rather than throwing. A failed send marks the link as connecting
    // again and starts a reconnect for this device.
    if (const std::optional<QString> error = device->webSocketChannel->send(QString::fromUtf8(frame))) {
        print(QStringLiteral("Failed to send logs to WebSocket: ") + *error);
        setConnecting(true);
        startReconnect(device);
        co_return;
    }
    print(Level::Routine, QStringLiteral("Fetched all logs for ") + device->ip);
}

// Shared by every settings-writing command. On 200 it prints success as given; otherwise it prints
// failure followed by the status and the masked body. A thrown error is printed only for a device
// that is still current.
QCoro::Task<> DeviceMonitor::postSettings(Device device, QByteArray body, QString success, QString failure)
{
    QPointer<DeviceMonitor> self(this);
    HttpResponse response;
    try {
        response = co_await device->client->writeSettings(body);
    } catch (const std::exception &error) {
        if (self && isCurrent(device))
            print(QStringLiteral("Error sending settings to %1: %2").arg(device->ip, failureText(error)));
        co_return;
    }
    if (!self || !isCurrent(device))
        co_return;
    if (response.statusCode == 200)
        print(success);
    else
        print(failure +
              QStringLiteral("%1, response: %2").arg(response.statusCode).arg(printable(response.body)));
}

QCoro::Task<> DeviceMonitor::sendChangePresetCommand(Device device, QString preset,
                                                     std::optional<QJsonObject> presetSwitcher)
{
    // Only the switcher object is masked and printed; without one the line says "default".
    const QString shown = presetSwitcher ? printable(Json::text(*presetSwitcher)) : QStringLiteral("default");
    co_await postSettings(
        device, MonitorFrames::presetBody(preset, presetSwitcher),
        QStringLiteral("Preset changed to %1 for %2 with preset_switcher: %3").arg(preset, device->ip, shown),
        QStringLiteral("Failed to change preset: "));
}

QCoro::Task<> DeviceMonitor::sendChangePoolsCommand(Device device, QJsonObject pools)
{
    co_await postSettings(device, MonitorFrames::poolsBody(pools),
                          QStringLiteral("Pools changed for ") + device->ip,
                          QStringLiteral("Failed to change pools: "));
}

// Exceptions from the read or from decoding are not caught here and reach the caller. Returns
// nullopt when the monitor or device went away, on a non-200 status, or when "network" is missing
// or not an object; for example, an answer {"network": []} yields nullopt.
QCoro::Task<std::optional<QJsonObject>> DeviceMonitor::getCurrentNetworkSettings(Device device)
{
    QPointer<DeviceMonitor> self(this);
    const HttpResponse response = co_await device->client->readSettings();
    if (!self || !isCurrent(device))
        co_return std::nullopt;
    if (response.statusCode != 200) {
        print(QStringLiteral("Failed to get current settings: ") + QString::number(response.statusCode));
        co_return std::nullopt;
    }
    const QJsonValue network = Json::decodeObject(response.body).value(QLatin1String("network"));
    if (!network.isObject())
        co_return std::nullopt;
    co_return network.toObject();
}

QCoro::Task<> DeviceMonitor::sendChangeDNSCommand(Device device, QStringList servers)
{
    QPointer<DeviceMonitor> self(this);
    std::optional<QJsonObject> network;
    try {
        // dnsBody gets the miner's current network object together with the new servers, so the
        // body is built from what the miner reports now.
        network = co_await getCurrentNetworkSettings(device);
    } catch (const std::exception &error) {
        if (self && isCurrent(device))
            print(QStringLiteral("Error changing DNS for %1: %2").arg(device->ip, failureText(error)));
        co_return;
    }
    if (!self || !isCurrent(device))
        co_return;
    // A non-200 read and a missing network object both end here with this message; the non-200
    // case has already printed its status.
    if (!network) {
        print(QStringLiteral("Cannot proceed with DNS change due to missing network info."));
        co_return;
    }
    co_await postSettings(
        device, MonitorFrames::dnsBody(*network, servers),
        QStringLiteral("DNS changed to %1 for %2").arg(servers.join(QStringLiteral(", ")), device->ip),
        QStringLiteral("Failed to change DNS: "));
}

// Both passwords come from the frame and go only into passwordBody; neither printed line includes
// them.
QCoro::Task<> DeviceMonitor::sendChangePasswordCommand(Device device, QString currentPassword,
                                                       QString newPassword)
{
    // The monitor's own password stays the one of the settings.
    co_await postSettings(device, MonitorFrames::passwordBody(currentPassword, newPassword),
                          QStringLiteral("Password changed for ") + device->ip,
                          QStringLiteral("Failed to change password: "));
}
