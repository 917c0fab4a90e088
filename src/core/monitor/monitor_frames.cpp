/*
 * Turns the monitoring service's text frames into checked Command values, and builds the frames
 * sent back to the service and the settings bodies sent to miners. parse() validates the JSON,
 * picks the command kind from "command", and requires that kind's keys with their types; a failure
 * leaves through refuse() as a bare Failure. The builders stack members with Json::orderedObject,
 * and each value is given as JSON text. So a miner's raw answer in data(), or a literal such as
 * "false", goes in unchanged, and nested objects are built inside out. No state is shared between
 * the functions; the only static is parse()'s table of plain calls.
 */
#include "monitor/monitor_frames.h"

#include "common/failure.h"
#include "common/json.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace MonitorFrames {

namespace {

using Json::Members;

// Every validation failure in this file leaves through here, so callers only ever see a bare
// Failure carrying the reason text.
[[noreturn]] void refuse(const QString &reason)
{
    throw Failure::bare(reason);
}

QString requireString(const QJsonObject &frame, const QString &key)
{
    // A missing key gives an undefined value, which fails isString() just as a wrong type does, so
    // both get the same message.
    const QJsonValue value = frame.value(key);
    if (!value.isString())
        refuse(QStringLiteral("\"%1\" is required and must be a string").arg(key));
    return value.toString();
}

QJsonObject requireObject(const QJsonObject &frame, const QString &key)
{
    const QJsonValue value = frame.value(key);
    if (!value.isObject())
        refuse(QStringLiteral("\"%1\" is required and must be an object").arg(key));
    return value.toObject();
}

QByteArray text(const QString &value)
{
    // Wraps the text as a JSON string value, so quotes and escapes come from Json::text and not
    // from this file.
    return Json::text(QJsonValue(value));
}

} // namespace

Command parse(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Syntax errors are reported first, with Qt's own description; valid JSON that is an array or
    // a scalar is refused separately just below.
    if (error.error != QJsonParseError::NoError)
        refuse(QStringLiteral("the frame is not JSON: ") + error.errorString());
    if (!document.isObject())
        refuse(QStringLiteral("the frame is not a JSON object"));
    const QJsonObject frame = document.object();

    Command command;
    command.name = requireString(frame, QStringLiteral("command"));
    // Commands that need no arguments map straight to a miner API path. Most paths carry a
    // "mining/" or "system/" prefix, but "find-miner" maps to itself.
    static const QHash<QString, QString> plainCalls = {
        {QStringLiteral("restart"), QStringLiteral("mining/restart")},
        {QStringLiteral("pause"), QStringLiteral("mining/pause")},
        {QStringLiteral("reboot"), QStringLiteral("system/reboot")},
        {QStringLiteral("start"), QStringLiteral("mining/start")},
        {QStringLiteral("resume"), QStringLiteral("mining/resume")},
        {QStringLiteral("find-miner"), QStringLiteral("find-miner")},
    };
    const QString &name = command.name;
    // A name that matches no branch keeps the default kind Other and is still returned, not
    // refused. "heartbeat_response" only sets its kind.
    if (const auto call = plainCalls.constFind(name); call != plainCalls.cend()) {
        command.kind = Command::Kind::Plain;
        command.path = *call;
    } else if (name == QLatin1String("change_preset")) {
        command.kind = Command::Kind::ChangePreset;
        command.preset = requireString(frame, QStringLiteral("preset"));
        const QJsonValue switcher = frame.value(QLatin1String("preset_switcher"));
        // Absent and null are both accepted and leave presetSwitcher empty, so presetBody() later
        // sends defaultPresetSwitcher(). Any other non-object type is refused.
        if (!switcher.isUndefined() && !switcher.isNull() && !switcher.isObject())
            refuse(QStringLiteral("\"preset_switcher\" must be an object"));
        if (switcher.isObject())
            command.presetSwitcher = switcher.toObject();
    } else if (name == QLatin1String("change_pools")) {
        command.kind = Command::Kind::ChangePools;
        command.pools = requireObject(frame, QStringLiteral("pools"));
        // Only the three named slots are checked. Extra keys in "pools" pass through untouched,
        // and poolsBody() ignores them.
        for (const char *pool : {"pool1", "pool2", "pool3"}) {
            if (!command.pools.value(QLatin1String(pool)).isObject())
                refuse(QStringLiteral("\"pools\" must hold \"%1\" as an object").arg(QLatin1String(pool)));
        }
    } else if (name == QLatin1String("update_firmware")) {
        command.kind = Command::Kind::UpdateFirmware;
        command.version = requireString(frame, QStringLiteral("firmware_version"));
        const QJsonValue keep = frame.value(QLatin1String("keep_settings"));
        if (!keep.isUndefined() && !keep.isNull() && !keep.isBool())
            refuse(QStringLiteral("\"keep_settings\" must be a boolean"));
        // Absent or null means keep the settings: {"firmware_version":"x"} gives keepSettings
        // true, and only an explicit false clears it.
        command.keepSettings = keep.isBool() ? keep.toBool() : true;
    } else if (name == QLatin1String("change_dns")) {
        command.kind = Command::Kind::ChangeDns;
        const QJsonValue dns = frame.value(QLatin1String("dns"));
        if (!dns.isArray())
            refuse(QStringLiteral("\"dns\" is required and must be an array"));
        const QJsonArray entries = dns.toArray();
        // Entries are not type-checked. A string is kept as is, and any other value is stored as
        // its JSON text from Json::text, so a number or an object still becomes one list element.
        for (const QJsonValue &entry : entries)
            command.dns << (entry.isString() ? entry.toString() : QString::fromUtf8(Json::text(entry)));
    } else if (name == QLatin1String("change_password")) {
        command.kind = Command::Kind::ChangePassword;
        command.currentPassword = requireString(frame, QStringLiteral("current_password"));
        command.newPassword = requireString(frame, QStringLiteral("new_password"));
    } else if (name == QLatin1String("heartbeat_response")) {
        command.kind = Command::Kind::HeartbeatResponse;
    }
    return command;
}

QByteArray hello(const std::optional<QString> &apiKey, const std::optional<QString> &macAddress)
{
    // Key order is fixed here: api_key, then mac_address. Each optional goes through Json::text,
    // so an empty optional is encoded by that function.
    return Json::orderedObject(Members{{QLatin1String("api_key"), Json::text(apiKey)},
                                       {QLatin1String("mac_address"), Json::text(macAddress)}});
}

QByteArray heartbeat()
{
    // The heartbeat has no variable parts, so it is a fixed literal rather than a built object.
    return QByteArrayLiteral("{\"command\":\"heartbeat\"}");
}

QByteArray data(const std::optional<QString> &apiKey, const std::optional<QString> &macAddress,
                const QByteArray &data)
{
    // An empty miner answer becomes {} so that the frame stays valid JSON. Any other answer is
    // inserted unchanged, byte for byte.
    return Json::orderedObject(
        Members{{QLatin1String("api_key"), Json::text(apiKey)},
                {QLatin1String("mac_address"), Json::text(macAddress)},
                {QLatin1String("data"), data.isEmpty() ? QByteArrayLiteral("{}") : data}});
}

QByteArray logs(const std::optional<QString> &apiKey, const std::optional<QString> &macAddress,
                const MonitoredDeviceLogs &logs)
{
    // The three log texts are first wrapped in their own object in the order status, miner,
    // autotune, which then becomes the "logs" member.
    const QByteArray texts = Json::orderedObject(Members{{QLatin1String("status"), text(logs.status)},
                                                         {QLatin1String("miner"), text(logs.miner)},
                                                         {QLatin1String("autotune"), text(logs.autotune)}});
    return Json::orderedObject(Members{{QLatin1String("api_key"), Json::text(apiKey)},
                                       {QLatin1String("mac_address"), Json::text(macAddress)},
                                       {QLatin1String("logs"), texts}});
}

QByteArray defaultPresetSwitcher()
{
    // The values are raw JSON texts, so "null" and "false" are JSON literals and the temperatures
    // and check time are numbers, not strings.
    return Json::orderedObject(Members{
        {QLatin1String("enabled"), "false"},
        {QLatin1String("top_preset"), "null"},
        {QLatin1String("decrease_temp"), "75"},
        {QLatin1String("rise_temp"), "55"},
        {QLatin1String("check_time"), "300"},
        {QLatin1String("autochange_top_preset"), "false"},
        {QLatin1String("ignore_fan_speed"), "false"},
        {QLatin1String("min_preset"), "null"},
    });
}

QByteArray presetBody(const QString &preset, const std::optional<QJsonObject> &presetSwitcher)
{
    // A switcher from the service is re-encoded through Json::text. Without one, the default
    // object is used, so the body always carries a complete preset_switcher.
    const QByteArray switcher = presetSwitcher ? Json::text(*presetSwitcher) : defaultPresetSwitcher();
    const QByteArray overclock = Json::orderedObject(
        Members{{QLatin1String("preset"), text(preset)}, {QLatin1String("preset_switcher"), switcher}});
    // Nests as {"miner":{"overclock":{"preset":...,"preset_switcher":...}}}, built inside out.
    return Json::orderedObject(Members{
        {QLatin1String("miner"), Json::orderedObject(Members{{QLatin1String("overclock"), overclock}})}});
}

QByteArray poolsBody(const QJsonObject &pools)
{
    // The array is assembled by hand because each element is already JSON text from orderedObject.
    QByteArray list = "[";
    for (const char *name : {"pool1", "pool2", "pool3"}) {
        // A missing or non-object slot turns into an empty object here, so all three of its fields
        // take the missing-key path.
        const QJsonObject pool = pools.value(QLatin1String(name)).toObject();
        // Once anything follows "[", the size is above 1, so commas separate the elements and none
        // comes before the first. Three pools give [p1,p2,p3].
        if (list.size() > 1)
            list += ',';
        // A key that the service's pool lacks is sent as null.
        list += Json::orderedObject(
            Members{{QLatin1String("url"), Json::text(pool.value(QLatin1String("url")))},
                    {QLatin1String("user"), Json::text(pool.value(QLatin1String("user")))},
                    {QLatin1String("pass"), Json::text(pool.value(QLatin1String("pass")))}});
    }
    list += ']';
    return Json::orderedObject(
        Members{{QLatin1String("miner"), Json::orderedObject(Members{{QLatin1String("pools"), list}})}});
}

QByteArray dnsBody(const QJsonObject &network, const QStringList &servers)
{
    // The server texts go in as JSON strings, in the order they came, through a QJsonArray.
    QJsonArray serverList;
    for (const QString &server : servers)
        serverList.append(server);
    // DHCP is turned off by the literal false, and the present address, mask, gateway and host
    // name are copied from `network` so that the miner keeps them.
    const QByteArray settings = Json::orderedObject(
        Members{{QLatin1String("dhcp"), "false"},
                {QLatin1String("ipaddress"), Json::text(network.value(QLatin1String("ipaddress")))},
                {QLatin1String("netmask"), Json::text(network.value(QLatin1String("netmask")))},
                {QLatin1String("gateway"), Json::text(network.value(QLatin1String("gateway")))},
                {QLatin1String("hostname"), Json::text(network.value(QLatin1String("hostname")))},
                {QLatin1String("dnsservers"), Json::text(serverList)}});
    return Json::orderedObject(Members{{QLatin1String("network"), settings}});
}

QByteArray passwordBody(const QString &currentPassword, const QString &newPassword)
{
    // The new password travels under the key "pw" and the current one under "current", inside a
    // "password" object.
    return Json::orderedObject(
        Members{{QLatin1String("password"),
                 Json::orderedObject(Members{{QLatin1String("current"), text(currentPassword)},
                                             {QLatin1String("pw"), text(newPassword)}})}});
}

} // namespace MonitorFrames
