// Frames of the monitoring service as they arrive on a monitored miner's link, through the frame module
// that the monitor uses (no sockets: the link and the miner calls are covered by tst_device_monitor).
// The same text also plays a miner's answer that the bridge passes on to the service. Rules:
// - a frame is a command or a failure with a reason, and its console line is one line of bounded size;
// - a command's body for the miner is one JSON object that carries the command's values unchanged;
// - a frame to the service is one JSON object, whatever the miner's answer, the MAC address or the logs
//   hold: a miner's answer is passed on only when it is one JSON object, and then exactly as it came.
#include "common/failure.h"
#include "common/json.h"
#include "fuzz_input.h"
#include "monitor/monitor_console.h"
#include "monitor/monitor_frames.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QByteArray s_input;

[[noreturn]] void broken(const char *rule, const QByteArray &output)
{
    fuzzFailure(rule, s_input, output);
}

QJsonObject object(const QByteArray &bytes, const char *what)
{
    const std::optional<QJsonValue> value = Json::tryDecode(bytes);
    if (!value || !value->isObject())
        broken(what, bytes);
    return value->toObject();
}

QJsonValue at(const QJsonObject &object, std::initializer_list<const char *> path)
{
    QJsonValue value = object;
    for (const char *key : path)
        value = value.toObject().value(QLatin1String(key));
    return value;
}

// What a member that the service left out is sent as.
QJsonValue orNull(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

void checkCommand(const MonitorFrames::Command &command, const QByteArray &answer)
{
    using Kind = MonitorFrames::Command::Kind;
    switch (command.kind) {
    case Kind::Plain:
        if (command.path.isEmpty())
            broken("a miner call has a path", command.name.toUtf8());
        break;
    case Kind::ChangePreset: {
        const QByteArray body = MonitorFrames::presetBody(command.preset, command.presetSwitcher);
        const QJsonObject sent = object(body, "the preset body is one JSON object");
        const QJsonObject expectedSwitcher = command.presetSwitcher.value_or(
            object(MonitorFrames::defaultPresetSwitcher(), "the default switcher is one JSON object"));
        if (at(sent, {"miner", "overclock", "preset"}) != QJsonValue(command.preset) ||
            at(sent, {"miner", "overclock", "preset_switcher"}) != QJsonValue(expectedSwitcher))
            broken("the preset body carries the command's preset and switcher", body);
        break;
    }
    case Kind::ChangePools: {
        const QByteArray body = MonitorFrames::poolsBody(command.pools);
        const QJsonArray pools =
            at(object(body, "the pools body is one JSON object"), {"miner", "pools"}).toArray();
        if (pools.size() != 3)
            broken("the pools body carries three pools", body);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject given = command.pools.value(QStringLiteral("pool%1").arg(i + 1)).toObject();
            const QJsonObject sent = pools.at(i).toObject();
            for (const char *key : {"url", "user", "pass"}) {
                if (sent.value(QLatin1String(key)) != orNull(given.value(QLatin1String(key))))
                    broken("each pool goes on with its address, user and password", body);
            }
        }
        break;
    }
    case Kind::ChangeDns: {
        // The miner's network settings as its information answer gives them.
        const QJsonObject network = Json::tryDecode(answer).value_or(QJsonValue()).toObject();
        const QByteArray body = MonitorFrames::dnsBody(network, command.dns);
        const QJsonObject sent = object(body, "the DNS body is one JSON object");
        if (at(sent, {"network", "dnsservers"}) != QJsonValue(QJsonArray::fromStringList(command.dns)) ||
            at(sent, {"network", "ipaddress"}) != orNull(network.value(QLatin1String("ipaddress"))) ||
            at(sent, {"network", "dhcp"}) != QJsonValue(false))
            broken("the DNS body keeps the address and carries the servers", body);
        break;
    }
    case Kind::ChangePassword: {
        const QByteArray body = MonitorFrames::passwordBody(command.currentPassword, command.newPassword);
        const QJsonObject sent = object(body, "the password body is one JSON object");
        if (at(sent, {"password", "current"}) != QJsonValue(command.currentPassword) ||
            at(sent, {"password", "pw"}) != QJsonValue(command.newPassword))
            broken("the password body carries both passwords", body);
        break;
    }
    case Kind::UpdateFirmware:
    case Kind::HeartbeatResponse:
    case Kind::Other:
        break;
    }
}

void checkFramesToTheService(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    const QString apiKey = text.left(40);
    const QString mac = text.mid(40, 17);

    const QJsonObject hello = object(MonitorFrames::hello(apiKey, mac), "the hello frame is one JSON object");
    if (hello.value(QLatin1String("api_key")) != QJsonValue(apiKey) ||
        hello.value(QLatin1String("mac_address")) != QJsonValue(mac))
        broken("the hello frame carries the key and the MAC address", MonitorFrames::hello(apiKey, mac));

    const QByteArray logs = MonitorFrames::logs(apiKey, std::nullopt, {text, text.left(10), QString()});
    if (at(object(logs, "the logs frame is one JSON object"), {"logs", "status"}) != QJsonValue(text))
        broken("the logs frame carries the logs as texts", logs);

    // The bridge passes on an answer only once it is known to be one JSON object.
    QByteArray raw;
    try {
        raw = Json::rawObject(input);
    } catch (const Failure &) {
        return;
    }
    const QByteArray frame = MonitorFrames::data(apiKey, mac, raw);
    const QJsonObject sent = object(frame, "the data frame is one JSON object");
    if (sent.size() != 3 || sent.value(QLatin1String("api_key")) != QJsonValue(apiKey) ||
        sent.value(QLatin1String("data")) != QJsonValue(Json::decodeObject(raw)))
        broken("the data frame carries the key and the answer, and nothing else", frame);
    if (!frame.contains(raw))
        broken("the answer goes on exactly as it came", frame);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    s_input = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(s_input);

    // What the console shows of every frame: one line, cut when long.
    const QString line = MonitorConsole::line(QStringLiteral("Received WebSocket message: ") +
                                              MonitorConsole::maskSecrets(text));
    if (line.contains(u'\n') || line.contains(u'\r'))
        broken("a frame's console line is one line", line.toUtf8());
    if (line.toUtf8().size() > MonitorConsole::kMaxLineBytes + 64)
        broken("a frame's console line is cut at its limit", line.toUtf8().left(200));

    std::optional<MonitorFrames::Command> command;
    try {
        command = MonitorFrames::parse(text);
    } catch (const Failure &failure) {
        if (failure.text().isEmpty())
            broken("a refused frame says why", {});
    }
    if (command)
        checkCommand(*command, s_input);
    checkFramesToTheService(s_input);
    return 0;
}
