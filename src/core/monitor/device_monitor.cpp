#include "monitor/device_monitor.h"

#include "common/clock.h"
#include "common/detached.h"
#include "common/endpoints.h"
#include "common/failure.h"
#include "common/http.h"
#include "common/multipart_file_body.h"
#include "locking/lock.h"
#include "monitor/monitor_console.h"
#include "monitor/monitor_link.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "settings/settings_validators.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>

#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr auto kHeartbeatPeriod = 10s;
constexpr auto kUnlockPeriod = 20s;
constexpr auto kSummaryPeriod = 25s;
constexpr auto kInfoPeriod = 30s;
constexpr auto kLogsPeriod = 1800s;
constexpr int kFirstReconnectDelay = 8;     // seconds
constexpr int kLongestReconnectDelay = 512; // seconds; after a wait this long the next one is 8 again
// Deadlines, so that a hung miner or service never holds a device's work or an update's place for ever:
// a miner call as a whole (login, information, summary, settings, commands) ...
constexpr auto kMinerCallTimeout = 15s;
// ... the logs, which can be long ...
constexpr auto kLogsTimeout = 30s;
// ... the hub's answer (the firmware cache bounds the download itself) ...
constexpr auto kHubTimeout = 30s;
// ... and an upload, which goes on as long as its body moves, and then waits for the miner's answer.
constexpr auto kUploadStallTimeout = 60s;
constexpr auto kUploadAnswerTimeout = 120s;

HttpOptions withTimeout(std::chrono::milliseconds timeout)
{
    HttpOptions options;
    options.timeout = timeout;
    return options;
}

const QString kNotAvailable = QStringLiteral("N/A");
const QString kFrameFailure = QStringLiteral("Failed to handle WebSocket message: ");

void print(const QString &line)
{
    MonitorConsole::print(line);
}

// An outside text (an answer's body) as it may be printed.
QString printable(const QByteArray &body)
{
    return MonitorConsole::maskSecrets(QString::fromUtf8(body));
}

// The compact JSON text of any value (a bare string, number or null as well as an object or array).
QByteArray jsonText(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    QJsonArray wrapper;
    wrapper.append(value.isUndefined() ? QJsonValue() : value);
    const QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

QByteArray jsonText(const std::optional<QString> &text)
{
    return text ? jsonText(QJsonValue(*text)) : QByteArrayLiteral("null");
}

// A JSON object with its keys in the given order (QJsonObject sorts them); values are JSON texts.
using Members = std::vector<std::pair<QLatin1String, QByteArray>>;
QByteArray orderedObject(const Members &members)
{
    QByteArray text = "{";
    for (const auto &[key, value] : members) {
        if (text.size() > 1)
            text += ',';
        text += jsonText(QJsonValue(key)) + ':' + value;
    }
    return text + '}';
}

// Decodes an answer's body as one JSON value of any kind; throws when it is no JSON.
QJsonValue decodeJson(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw Failure::general(QStringLiteral("The answer is not JSON: ") +
                               (error.error != QJsonParseError::NoError
                                    ? error.errorString()
                                    : QStringLiteral("more than one value")));
    return document.array().at(0);
}

QJsonObject decodeObject(const QByteArray &body)
{
    const QJsonValue value = decodeJson(body);
    if (!value.isObject())
        throw Failure::general(QStringLiteral("The answer is not a JSON object"));
    return value.toObject();
}

std::optional<QString> stringAt(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// What the service's frame handler refuses: a missing key or one of the wrong type.
[[noreturn]] void refuseFrame(const QString &reason)
{
    throw Failure::bare(reason);
}

QString requireString(const QJsonObject &frame, const QString &key)
{
    const QJsonValue value = frame.value(key);
    if (!value.isString())
        refuseFrame(QStringLiteral("\"%1\" is required and must be a string").arg(key));
    return value.toString();
}

QJsonObject requireObject(const QJsonObject &frame, const QString &key)
{
    const QJsonValue value = frame.value(key);
    if (!value.isObject())
        refuseFrame(QStringLiteral("\"%1\" is required and must be an object").arg(key));
    return value.toObject();
}

// Every miner call but the logs and the GET of "settings" sends these; the client adds the character set
// to a text body only.
void setJsonHeaders(QNetworkRequest &request, const std::optional<QString> &token, bool hasBody)
{
    request.setRawHeader("accept", "application/json");
    request.setRawHeader("Content-Type", hasBody ? "application/json; charset=utf-8" : "application/json");
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
}

QNetworkRequest minerRequest(const MonitoredDevice &device, const QString &path)
{
    return QNetworkRequest(QUrl(device.baseUrl + QStringLiteral("/api/v1/") + path));
}

// One sending of a miner call: a small body from memory, or a firmware image streamed from its file,
// read afresh each time, so that a repeat after a renewed login sends the whole file again.
QCoro::Task<HttpResponse> sendOnce(QNetworkRequest request, QByteArray verb, QByteArray body,
                                   const MultipartFileBody *fileBody, HttpOptions options)
{
    if (!fileBody) {
        HttpResponse response = co_await Http::send(request, verb, body, options);
        co_return response;
    }
    const std::unique_ptr<MultipartFileBody> stream = fileBody->copy();
    if (!stream->open(QIODevice::ReadOnly))
        throw Failure::general(QStringLiteral("Cannot read the firmware file: ") + stream->errorString());
    HttpResponse response = co_await Http::upload(request, verb, stream.get(), options);
    co_return response;
}

// What a server-driven update saw of its firmware fetch.
struct FirmwareFetch
{
    std::optional<CachedFile> file;
    bool downloadAnnounced = false;
};

// Prints the fetch's steps as the cache delivers them. Made in a plain function: GCC 12 releases the
// captures of a lambda written inside a coroutine twice.
std::function<void(const CacheEvent &)> firmwareFetchPrinter(std::shared_ptr<FirmwareFetch> fetch,
                                                             QString url)
{
    return [fetch, url](const CacheEvent &event) {
        const auto announceDownload = [&] {
            if (!fetch->downloadAnnounced)
                print(QStringLiteral("Downloading firmware from ") + url);
            fetch->downloadAnnounced = true;
        };
        if (std::holds_alternative<DownloadProgress>(event)) {
            announceDownload();
            return;
        }
        const CachedFile &file = std::get<CachedFile>(event);
        if (file.source == QLatin1String("Cache")) {
            print(QStringLiteral("Using cached firmware for ") + url);
        } else {
            announceDownload();
            const qint64 size = QFileInfo(file.path).size();
            print(QStringLiteral("Firmware download response status: 200, size: %1 bytes").arg(size));
            print(QStringLiteral("Firmware downloaded and cached, size: %1 bytes").arg(size));
        }
        fetch->file = file; // a fresh download replaces a stale copy delivered before it
    };
}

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
        response = co_await std::move(exchange);
    } catch (const std::exception &error) {
        answer.error = failureText(error);
        co_return answer;
    }
    if (device->removed)
        co_return answer;
    print(QStringLiteral("Response status for %1: %2").arg(name).arg(response.statusCode));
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

bool isHttpsAddress(const QString &address)
{
    const QUrl url(address);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

// ---- the record ----

MonitoredDevice::MonitoredDevice(const QString &address)
    : ip(address), baseUrl(QStringLiteral("http://") + address)
{}

MonitoredDevice::~MonitoredDevice() = default;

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

// ---- the link ----

void DeviceMonitor::connectToWebSocket(const Device &device)
{
    // The replaced link is closed on our side: its end is no loss. A reconnect still pending for the
    // device would replace this fresh link with yet another.
    device->webSocketChannel.reset();
    m_reconnectTimers.erase(device->ip);

    QUrl endpoint;
    try {
        endpoint = Endpoints::monitoringUrl(m_monitoringServer);
    } catch (const Failure &failure) {
        onLinkLost(device, QStringLiteral("WebSocket error for %1: %2").arg(device->ip, failure.text()));
        return;
    }
    const std::weak_ptr<MonitoredDevice> weak = device;
    // A link that never finishes opening is lost like any other, with the normal back-off. The link has
    // cut its socket's handlers by then, so this is its one report.
    QPointer<DeviceMonitor> self(this);
    auto openTimedOut = [self, weak] {
        const Device device = weak.lock();
        if (!self || !device || device->removed)
            return;
        self->onLinkLost(device, QStringLiteral("WebSocket error for %1: the link did not open within %2 s")
                                     .arg(device->ip)
                                     .arg(MonitorLink::kOpenTimeout.count()));
    };
    device->webSocketChannel = std::make_unique<MonitorLink>(endpoint, std::move(openTimedOut));
    m_reconnectDelays[device->ip] = kFirstReconnectDelay;

    QWebSocket *socket = device->webSocketChannel->socket();
    // The handlers act for the device's current link only.
    const auto current = [weak, socket]() -> Device {
        Device device = weak.lock();
        if (!device || device->removed || !device->webSocketChannel ||
            device->webSocketChannel->socket() != socket)
            return nullptr;
        return device;
    };
    connect(socket, &QWebSocket::textMessageReceived, this, [this, current](const QString &text) {
        if (const Device device = current())
            handleFrame(device, text);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [current](const QByteArray &bytes) {
        if (current()) {
            print(QStringLiteral("Received WebSocket message: <binary frame of %1 bytes>").arg(bytes.size()));
            print(kFrameFailure + QStringLiteral("the frame is not text"));
        }
    });
    // A link fails once: a refused opening is reported more than once by the socket, and then closes.
    const auto errorReported = std::make_shared<bool>(false);
    // Once open, a link that the service hangs up may report the hang-up as an error just before it closes;
    // that is the service closing the link, which the closing handler reports.
    const auto opened = std::make_shared<bool>(false);
    connect(socket, &QWebSocket::connected, this, [opened] { *opened = true; });
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, current, socket, errorReported, opened](QAbstractSocket::SocketError error) {
                if (*opened && error == QAbstractSocket::RemoteHostClosedError)
                    return;
                const Device device = current();
                if (!device || std::exchange(*errorReported, true))
                    return;
                onLinkLost(
                    device,
                    QStringLiteral("WebSocket error for %1: %2").arg(device->ip, socket->errorString()));
            });
    connect(socket, &QWebSocket::disconnected, this, [this, current] {
        if (const Device device = current())
            onLinkLost(device, QStringLiteral("WebSocket connection closed for ") + device->ip);
    });

    const QByteArray hello =
        orderedObject(Members{{QLatin1String("api_key"), jsonText(m_apiKey)},
                              {QLatin1String("mac_address"), jsonText(device->macAddress)}});
    device->webSocketChannel->send(QString::fromUtf8(hello));
    // Opened last: a failure inside the opening reaches the handlers above.
    device->webSocketChannel->open();
}

void DeviceMonitor::onLinkLost(const Device &device, const QString &line)
{
    print(line);
    setConnecting(true);
    startReconnect(device);
}

void DeviceMonitor::startReconnect(const Device &device)
{
    if (!isCurrent(device))
        return;
    const QString ip = device->ip;
    m_reconnectTimers.erase(ip);
    const int delay = m_reconnectDelays.value(ip, kFirstReconnectDelay);
    print(QStringLiteral("Attempting to reconnect to WebSocket for %1 in %2 seconds").arg(ip).arg(delay));
    const std::weak_ptr<MonitoredDevice> weak = device;
    m_reconnectTimers[ip] =
        Clock::instance().singleShot(std::chrono::seconds(delay), [this, weak, ip, delay] {
            // This timer is spent; a reconnect scheduled from here on is a new one.
            const auto spent = m_reconnectTimers.extract(ip);
            const Device device = weak.lock();
            if (!device || !isCurrent(device))
                return;
            print(QStringLiteral("Reconnecting WebSocket for ") + ip);
            connectToWebSocket(device);
            // The doubled delay outlives a successful reconnect: the next loss of this link waits longer.
            m_reconnectDelays[ip] = delay >= kLongestReconnectDelay ? kFirstReconnectDelay : 2 * delay;
        });
}

void DeviceMonitor::startHeartbeat()
{
    m_heartbeatTimer.reset();
    m_heartbeatTimer = Clock::instance().periodic(kHeartbeatPeriod, [this] {
        static const QString heartbeat = QStringLiteral("{\"command\":\"heartbeat\"}");
        const std::vector<Device> devices = m_monitoredMiners;
        for (const Device &device : devices) {
            if (!isCurrent(device))
                continue;
            std::optional<QString> error;
            if (device->webSocketChannel)
                error = device->webSocketChannel->send(heartbeat);
            if (!error) {
                print(QStringLiteral("Heartbeat sent to server for ") + device->ip);
                continue;
            }
            print(QStringLiteral("Failed to send heartbeat for %1: %2").arg(device->ip, *error));
            setConnecting(true);
            startReconnect(device);
        }
    });
}

void DeviceMonitor::sendToService(const Device &device, const QString &frame, const QString &failureLine)
{
    if (!isCurrent(device) || !device->webSocketChannel)
        return;
    if (const std::optional<QString> error = device->webSocketChannel->send(frame)) {
        print(failureLine + *error);
        setConnecting(true);
        startReconnect(device);
    }
}

// ---- frames from the service ----

void DeviceMonitor::handleFrame(const Device &device, const QString &text)
{
    print(QStringLiteral("Received WebSocket message: ") + MonitorConsole::maskSecrets(text));
    try {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            refuseFrame(QStringLiteral("the frame is not JSON: ") + error.errorString());
        if (!document.isObject())
            refuseFrame(QStringLiteral("the frame is not a JSON object"));
        handleCommand(device, document.object());
    } catch (const Failure &failure) {
        print(kFrameFailure + failure.text());
    }
}

void DeviceMonitor::handleCommand(const Device &device, const QJsonObject &frame)
{
    const QJsonValue commandValue = frame.value(QLatin1String("command"));
    if (!commandValue.isString())
        refuseFrame(QStringLiteral("\"command\" is required and must be a string"));
    const QString command = commandValue.toString();

    static const QHash<QString, QString> plainCalls = {
        {QStringLiteral("restart"), QStringLiteral("mining/restart")},
        {QStringLiteral("pause"), QStringLiteral("mining/pause")},
        {QStringLiteral("reboot"), QStringLiteral("system/reboot")},
        {QStringLiteral("start"), QStringLiteral("mining/start")},
        {QStringLiteral("resume"), QStringLiteral("mining/resume")},
        {QStringLiteral("find-miner"), QStringLiteral("find-miner")},
    };
    if (const auto call = plainCalls.constFind(command); call != plainCalls.cend()) {
        detached(sendCommand(device, *call, QStringLiteral("POST")), QStringLiteral("Monitor command"));
    } else if (command == QLatin1String("change_preset")) {
        const QString preset = requireString(frame, QStringLiteral("preset"));
        const QJsonValue switcher = frame.value(QLatin1String("preset_switcher"));
        if (!switcher.isUndefined() && !switcher.isNull() && !switcher.isObject())
            refuseFrame(QStringLiteral("\"preset_switcher\" must be an object"));
        std::optional<QJsonObject> presetSwitcher;
        if (switcher.isObject())
            presetSwitcher = switcher.toObject();
        detached(sendChangePresetCommand(device, preset, presetSwitcher),
                 QStringLiteral("Monitor preset change"));
    } else if (command == QLatin1String("change_pools")) {
        const QJsonObject pools = requireObject(frame, QStringLiteral("pools"));
        for (const char *name : {"pool1", "pool2", "pool3"}) {
            if (!pools.value(QLatin1String(name)).isObject())
                refuseFrame(
                    QStringLiteral("\"pools\" must hold \"%1\" as an object").arg(QLatin1String(name)));
        }
        detached(sendChangePoolsCommand(device, pools), QStringLiteral("Monitor pools change"));
    } else if (command == QLatin1String("update_firmware")) {
        const QString version = requireString(frame, QStringLiteral("firmware_version"));
        const QJsonValue keep = frame.value(QLatin1String("keep_settings"));
        if (!keep.isUndefined() && !keep.isNull() && !keep.isBool())
            refuseFrame(QStringLiteral("\"keep_settings\" must be a boolean"));
        detached(updateFirmware(device, version, keep.isBool() ? keep.toBool() : true),
                 QStringLiteral("Monitor firmware update"));
    } else if (command == QLatin1String("change_dns")) {
        const QJsonValue dns = frame.value(QLatin1String("dns"));
        if (!dns.isArray())
            refuseFrame(QStringLiteral("\"dns\" is required and must be an array"));
        QStringList servers;
        const QJsonArray entries = dns.toArray();
        for (const QJsonValue &entry : entries)
            servers << (entry.isString() ? entry.toString() : QString::fromUtf8(jsonText(entry)));
        detached(sendChangeDNSCommand(device, servers), QStringLiteral("Monitor DNS change"));
    } else if (command == QLatin1String("change_password")) {
        const QString current = requireString(frame, QStringLiteral("current_password"));
        const QString next = requireString(frame, QStringLiteral("new_password"));
        detached(sendChangePasswordCommand(device, current, next), QStringLiteral("Monitor password change"));
    } else if (command == QLatin1String("heartbeat_response")) {
        print(QStringLiteral("Heartbeat response received from server"));
        setConnecting(false);
    }
    // Any other command does nothing.
}

// ---- the miner side ----

QCoro::Task<> DeviceMonitor::sendCommand(Device device, QString path, QString method,
                                         std::optional<QJsonValue> body)
{
    const bool isGet = method == QLatin1String("GET");
    QNetworkRequest request = minerRequest(*device, path);
    // A call keeps the token that the device held when it started.
    setJsonHeaders(request, device->token, !isGet);

    HttpResponse response;
    try {
        const QByteArray verb = isGet ? QByteArrayLiteral("GET") : QByteArrayLiteral("POST");
        const QByteArray content = isGet ? QByteArray() : jsonText(body.value_or(QJsonValue()));
        // A login is never repeated on its own 401: that is a refusal, not a dropped token.
        if (path == QLatin1String("unlock"))
            response = co_await Http::send(request, verb, content, withTimeout(kMinerCallTimeout));
        else
            response =
                co_await sendAuthorized(device, request, verb, content, withTimeout(kMinerCallTimeout));
    } catch (const std::exception &error) {
        if (isCurrent(device))
            print(QStringLiteral("Error sending %1 to %2: %3").arg(path, device->ip, failureText(error)));
        co_return;
    }
    // A removed device's late answer is dropped.
    if (!isCurrent(device))
        co_return;
    if (response.statusCode != 200) {
        print(QStringLiteral("Failed to execute command: %1, status: %2, response: %3")
                  .arg(path)
                  .arg(response.statusCode)
                  .arg(printable(response.body)));
        co_return;
    }

    try {
        const QJsonValue answer = decodeJson(response.body);
        if (path == QLatin1String("unlock")) {
            device->token = stringAt(answer.toObject(), QStringLiteral("token"));
            print(device->token ? QStringLiteral("Token received for ") + device->ip
                                : QStringLiteral("Login answer without a token for ") + device->ip);
            detached(sendCommand(device, QStringLiteral("info")), QStringLiteral("Monitor information"));
        }
        if (path == QLatin1String("info")) {
            if (!answer.isObject())
                throw Failure::general(QStringLiteral("The answer is not a JSON object"));
            const QJsonObject info = answer.toObject();
            print(QStringLiteral("Info response: ") + printable(jsonText(info)));
            const QJsonObject network = info.value(QLatin1String("system"))
                                            .toObject()
                                            .value(QLatin1String("network_status"))
                                            .toObject();
            device->infoResponse = info;
            device->macAddress = stringAt(network, QStringLiteral("mac")).value_or(kNotAvailable);
            device->hostname = stringAt(network, QStringLiteral("hostname")).value_or(kNotAvailable);
            device->model = stringAt(info, QStringLiteral("model")).value_or(kNotAvailable);
            device->build_name = stringAt(info, QStringLiteral("build_name")).value_or(kNotAvailable);
            notifyChanged();
        } else if (path == QLatin1String("summary")) {
            if (!answer.isObject())
                throw Failure::general(QStringLiteral("The answer is not a JSON object"));
            device->summaryResponse = answer.toObject();
            notifyChanged();
        }
    } catch (const Failure &failure) {
        print(QStringLiteral("Error handling the answer to %1 from %2: %3")
                  .arg(path, device->ip, failure.text()));
        co_return;
    }

    const QJsonObject &data = path == QLatin1String("info") ? device->infoResponse : device->summaryResponse;
    const QByteArray frame =
        orderedObject(Members{{QLatin1String("api_key"), jsonText(m_apiKey)},
                              {QLatin1String("mac_address"), jsonText(device->macAddress)},
                              {QLatin1String("data"), jsonText(data)}});
    sendToService(device, QString::fromUtf8(frame), QStringLiteral("Failed to send data to WebSocket: "));
}

QCoro::Task<HttpResponse> DeviceMonitor::sendAuthorized(Device device, QNetworkRequest request,
                                                        QByteArray verb, QByteArray body, HttpOptions options,
                                                        const MultipartFileBody *fileBody)
{
    QPointer<DeviceMonitor> self(this);
    const bool carriedToken = request.hasRawHeader("Authorization") && device->token;
    HttpResponse response = co_await sendOnce(request, verb, body, fileBody, options);
    // Only a token the miner no longer knows is renewed; a call before the first login waits for it.
    if (response.statusCode != 401 || !carriedToken || !self || !isCurrent(device))
        co_return response;
    const bool renewed = co_await renewToken(device);
    if (!renewed || !self || !isCurrent(device))
        co_return response;
    request.setRawHeader("Authorization", "Bearer " + device->token->toUtf8());
    HttpResponse repeated = co_await sendOnce(request, verb, body, fileBody, options);
    co_return repeated;
}

QCoro::Task<bool> DeviceMonitor::renewToken(Device device)
{
    QPointer<DeviceMonitor> self(this);
    print(QStringLiteral("Token of %1 refused, logging in again (password not shown)").arg(device->ip));
    QNetworkRequest request = minerRequest(*device, QStringLiteral("unlock"));
    setJsonHeaders(request, std::nullopt, true);
    QJsonObject login;
    login.insert(QStringLiteral("pw"), m_minerPassword ? QJsonValue(*m_minerPassword) : QJsonValue());
    HttpResponse response;
    try {
        response = co_await Http::send(request, QByteArrayLiteral("POST"), jsonText(QJsonValue(login)),
                                       withTimeout(kMinerCallTimeout));
    } catch (const std::exception &error) {
        if (self && isCurrent(device))
            print(QStringLiteral("Error logging in again to %1: %2").arg(device->ip, failureText(error)));
        co_return false;
    }
    if (!self || !isCurrent(device))
        co_return false;
    std::optional<QString> token;
    if (response.statusCode == 200) {
        try {
            token = stringAt(decodeObject(response.body), QStringLiteral("token"));
        } catch (const Failure &) {
        }
    }
    if (!token) {
        print(QStringLiteral("Failed to log in again to %1, status: %2")
                  .arg(device->ip)
                  .arg(response.statusCode));
        co_return false;
    }
    device->token = token;
    print(QStringLiteral("Token received for ") + device->ip);
    co_return true;
}

void DeviceMonitor::sendUnlockCommand(const Device &device)
{
    print(QStringLiteral("Sending unlock command to %1 (password not shown)").arg(device->ip));
    // Always the password of the settings as they are now: a password changed on the miner by the service
    // does not change ours.
    QJsonObject login;
    login.insert(QStringLiteral("pw"), m_minerPassword ? QJsonValue(*m_minerPassword) : QJsonValue());
    detached(sendCommand(device, QStringLiteral("unlock"), QStringLiteral("POST"), QJsonValue(login)),
             QStringLiteral("Monitor login"));
}

QCoro::Task<> DeviceMonitor::fetchLogs(Device device)
{
    static const QStringList names = {QStringLiteral("status"), QStringLiteral("miner"),
                                      QStringLiteral("autotune")};
    std::vector<QCoro::Task<LogAnswer>> requests;
    for (const QString &name : names) {
        QNetworkRequest request = minerRequest(*device, QStringLiteral("logs/") + name);
        request.setRawHeader("accept", "text/plain");
        if (device->token)
            request.setRawHeader("Authorization", "Bearer " + device->token->toUtf8());
        print(QStringLiteral("Fetching %1 logs from %2").arg(name, request.url().toString()));
        requests.push_back(fetchLog(device, name,
                                    sendAuthorized(device, request, QByteArrayLiteral("GET"), QByteArray(),
                                                   withTimeout(kLogsTimeout))));
    }
    std::vector<LogAnswer> answers;
    for (auto &request : requests)
        answers.push_back(co_await std::move(request));
    if (!isCurrent(device))
        co_return;
    for (const LogAnswer &answer : answers) {
        if (answer.error) {
            print(QStringLiteral("Error fetching logs: ") + *answer.error);
            co_return;
        }
    }

    device->logs = MonitoredDeviceLogs{answers[0].text, answers[1].text, answers[2].text};
    const QByteArray logs =
        orderedObject(Members{{QLatin1String("status"), jsonText(QJsonValue(answers[0].text))},
                              {QLatin1String("miner"), jsonText(QJsonValue(answers[1].text))},
                              {QLatin1String("autotune"), jsonText(QJsonValue(answers[2].text))}});
    const QByteArray frame =
        orderedObject(Members{{QLatin1String("api_key"), jsonText(m_apiKey)},
                              {QLatin1String("mac_address"), jsonText(device->macAddress)},
                              {QLatin1String("logs"), logs}});
    if (!device->webSocketChannel)
        co_return;
    if (const std::optional<QString> error = device->webSocketChannel->send(QString::fromUtf8(frame))) {
        print(QStringLiteral("Failed to send logs to WebSocket: ") + *error);
        setConnecting(true);
        startReconnect(device);
        co_return;
    }
    print(QStringLiteral("Fetched all logs for ") + device->ip);
}

QCoro::Task<> DeviceMonitor::postSettings(Device device, QByteArray body, QString success, QString failure)
{
    QNetworkRequest request = minerRequest(*device, QStringLiteral("settings"));
    setJsonHeaders(request, device->token, true);
    HttpResponse response;
    try {
        response = co_await sendAuthorized(device, request, QByteArrayLiteral("POST"), body,
                                           withTimeout(kMinerCallTimeout));
    } catch (const std::exception &error) {
        if (isCurrent(device))
            print(QStringLiteral("Error sending settings to %1: %2").arg(device->ip, failureText(error)));
        co_return;
    }
    if (!isCurrent(device))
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
    static const QByteArray defaultSwitcher = orderedObject(Members{
        {QLatin1String("enabled"), "false"},
        {QLatin1String("top_preset"), "null"},
        {QLatin1String("decrease_temp"), "75"},
        {QLatin1String("rise_temp"), "55"},
        {QLatin1String("check_time"), "300"},
        {QLatin1String("autochange_top_preset"), "false"},
        {QLatin1String("ignore_fan_speed"), "false"},
        {QLatin1String("min_preset"), "null"},
    });
    const QByteArray switcher = presetSwitcher ? jsonText(*presetSwitcher) : defaultSwitcher;
    const QByteArray overclock =
        orderedObject(Members{{QLatin1String("preset"), jsonText(QJsonValue(preset))},
                              {QLatin1String("preset_switcher"), switcher}});
    const QByteArray body = orderedObject(
        Members{{QLatin1String("miner"), orderedObject(Members{{QLatin1String("overclock"), overclock}})}});
    const QString shown = presetSwitcher ? printable(jsonText(*presetSwitcher)) : QStringLiteral("default");
    co_await postSettings(
        device, body,
        QStringLiteral("Preset changed to %1 for %2 with preset_switcher: %3").arg(preset, device->ip, shown),
        QStringLiteral("Failed to change preset: "));
}

QCoro::Task<> DeviceMonitor::sendChangePoolsCommand(Device device, QJsonObject pools)
{
    QByteArray list = "[";
    for (const char *name : {"pool1", "pool2", "pool3"}) {
        const QJsonObject pool = pools.value(QLatin1String(name)).toObject();
        if (list.size() > 1)
            list += ',';
        // A key that the service's pool lacks is sent as null.
        list += orderedObject(Members{{QLatin1String("url"), jsonText(pool.value(QLatin1String("url")))},
                                      {QLatin1String("user"), jsonText(pool.value(QLatin1String("user")))},
                                      {QLatin1String("pass"), jsonText(pool.value(QLatin1String("pass")))}});
    }
    list += ']';
    const QByteArray body = orderedObject(
        Members{{QLatin1String("miner"), orderedObject(Members{{QLatin1String("pools"), list}})}});
    co_await postSettings(device, body, QStringLiteral("Pools changed for ") + device->ip,
                          QStringLiteral("Failed to change pools: "));
}

QCoro::Task<std::optional<QJsonObject>> DeviceMonitor::getCurrentNetworkSettings(Device device)
{
    QNetworkRequest request = minerRequest(*device, QStringLiteral("settings"));
    request.setRawHeader("accept", "application/json");
    if (device->token)
        request.setRawHeader("Authorization", "Bearer " + device->token->toUtf8());
    const HttpResponse response = co_await sendAuthorized(device, request, QByteArrayLiteral("GET"),
                                                          QByteArray(), withTimeout(kMinerCallTimeout));
    if (!isCurrent(device))
        co_return std::nullopt;
    if (response.statusCode != 200) {
        print(QStringLiteral("Failed to get current settings: ") + QString::number(response.statusCode));
        co_return std::nullopt;
    }
    const QJsonValue network = decodeObject(response.body).value(QLatin1String("network"));
    if (!network.isObject())
        co_return std::nullopt;
    co_return network.toObject();
}

QCoro::Task<> DeviceMonitor::sendChangeDNSCommand(Device device, QStringList servers)
{
    std::optional<QJsonObject> network;
    try {
        network = co_await getCurrentNetworkSettings(device);
    } catch (const std::exception &error) {
        if (isCurrent(device))
            print(QStringLiteral("Error changing DNS for %1: %2").arg(device->ip, failureText(error)));
        co_return;
    }
    if (!isCurrent(device))
        co_return;
    if (!network) {
        print(QStringLiteral("Cannot proceed with DNS change due to missing network info."));
        co_return;
    }
    QJsonArray serverList;
    for (const QString &server : servers)
        serverList.append(server);
    // A fixed address from now on, keeping the present address, mask, gateway and host name.
    const QByteArray settings = orderedObject(
        Members{{QLatin1String("dhcp"), "false"},
                {QLatin1String("ipaddress"), jsonText(network->value(QLatin1String("ipaddress")))},
                {QLatin1String("netmask"), jsonText(network->value(QLatin1String("netmask")))},
                {QLatin1String("gateway"), jsonText(network->value(QLatin1String("gateway")))},
                {QLatin1String("hostname"), jsonText(network->value(QLatin1String("hostname")))},
                {QLatin1String("dnsservers"), jsonText(serverList)}});
    const QByteArray body = orderedObject(Members{{QLatin1String("network"), settings}});
    co_await postSettings(
        device, body,
        QStringLiteral("DNS changed to %1 for %2").arg(servers.join(QStringLiteral(", ")), device->ip),
        QStringLiteral("Failed to change DNS: "));
}

QCoro::Task<> DeviceMonitor::sendChangePasswordCommand(Device device, QString currentPassword,
                                                       QString newPassword)
{
    // The monitor's own password stays the one of the settings.
    const QByteArray body = orderedObject(
        Members{{QLatin1String("password"),
                 orderedObject(Members{{QLatin1String("current"), jsonText(QJsonValue(currentPassword))},
                                       {QLatin1String("pw"), jsonText(QJsonValue(newPassword))}})}});
    co_await postSettings(device, body, QStringLiteral("Password changed for ") + device->ip,
                          QStringLiteral("Failed to change password: "));
}

// ---- server-driven firmware update ----

QCoro::Task<> DeviceMonitor::updateFirmware(Device device, QString version, bool keepSettings)
{
    // The permit goes back to this semaphore even if the settings are reloaded meanwhile.
    const std::shared_ptr<Semaphore> semaphore = m_updateSemaphore;
    co_await semaphore->acquire();
    if (isCurrent(device))
        co_await runFirmwareUpdate(device, version, keepSettings);
    semaphore->release();
}

QCoro::Task<> DeviceMonitor::runFirmwareUpdate(Device device, QString version, bool keepSettings)
{
    QPointer<DeviceMonitor> self(this);
    const QString ip = device->ip;
    try {
        if (!device->model)
            throw Failure::general(
                QStringLiteral("The miner's model is not known yet (no information answer so far)"));
        const QString model = *device->model;
        const QString platform =
            stringAt(device->infoResponse, QStringLiteral("platform")).value_or(QStringLiteral("xil"));
        const QString installType =
            stringAt(device->infoResponse, QStringLiteral("install_type")).value_or(QStringLiteral("nand"));
        print(QStringLiteral("Starting firmware update for ") + ip);
        print(QStringLiteral("Model: %1, Platform: %2, InstallType: %3, Version: %4, KeepSettings: %5")
                  .arg(model, platform, installType, version, boolText(keepSettings)));
        print(QStringLiteral("Using the current token of %1 for the upload (token not shown)").arg(ip));

        const QString url = co_await getFirmwareUrl(model, platform, installType, version);
        if (!isCurrent(device))
            co_return;
        print(QStringLiteral("Firmware URL received: ") + url);
        if (url.isEmpty()) {
            print(QStringLiteral("Failed to retrieve firmware URL for ") + ip);
            co_return;
        }
        // The file is code that the miner will run: it comes over a verified secure link or not at all.
        if (!isHttpsAddress(url)) {
            print(QStringLiteral("Refused firmware URL for %1: not an https address, nothing is downloaded")
                      .arg(ip));
            co_return;
        }

        // The application's firmware cache: one download per address for the fleet and the monitor alike,
        // kept on disk rather than in memory.
        const CachedFile file = co_await fetchFirmware(url);
        // The cache keeps the file in place while the upload reads it.
        const QuarnUpdateCache::Pin pin = QuarnUpdateCache::instance().pin(file.path);
        if (!self || m_disposed || !isCurrent(device))
            co_return;

        const QString fileName = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
        co_await sendFirmwareToDevice(device, file.path, keepSettings, fileName);
        if (!isCurrent(device))
            co_return;
        print(QStringLiteral("Firmware update process completed for ") + ip);
    } catch (const std::exception &error) {
        if (isCurrent(device))
            print(QStringLiteral("Error updating firmware for %1: %2").arg(ip, failureText(error)));
    }
}

QCoro::Task<QString> DeviceMonitor::getFirmwareUrl(QString model, QString platform, QString installationType,
                                                   QString version)
{
    QUrl url = Endpoints::updateBaseUrl();
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/updater/hub.php"));
    const auto component = [](const QString &value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    url.setQuery(
        QStringLiteral("minerName=%1&platform=%2&installationType=%3&version=%4")
            .arg(component(model), component(platform), component(installationType), component(version)),
        QUrl::StrictMode);

    const HttpResponse response = co_await Http::get(QNetworkRequest(url), withTimeout(kHubTimeout));
    print(QStringLiteral("Firmware URL response status: %1, body: %2")
              .arg(response.statusCode)
              .arg(printable(response.body)));
    if (response.statusCode != 200)
        co_return QString();
    const QJsonValue answer = decodeJson(response.body);
    if (!answer.isArray())
        throw Failure::general(QStringLiteral("The hub's answer is not a JSON array"));
    const QJsonArray releases = answer.toArray();
    if (releases.isEmpty())
        co_return QString();
    const QJsonValue address = releases.at(0).toObject().value(QLatin1String("url"));
    if (!address.isString())
        throw Failure::general(QStringLiteral("The hub's answer has no \"url\" text in its first element"));
    co_return address.toString();
}

QCoro::Task<CachedFile> DeviceMonitor::fetchFirmware(QString url)
{
    const auto fetch = std::make_shared<FirmwareFetch>();
    const std::function<void(const CacheEvent &)> onEvent = firmwareFetchPrinter(fetch, url);
    // The hub may name the file with characters that an address carries only percent-encoded (a quote,
    // a line break); the cache takes addresses in their strict form.
    const QString address = QUrl(url).toString(QUrl::FullyEncoded);
    try {
        co_await QuarnUpdateCache::instance().fetch(address, onEvent);
    } catch (const Failure &failure) {
        // No progress came before a refusal (a 404): the download still was tried.
        if (!fetch->file && !fetch->downloadAnnounced)
            print(QStringLiteral("Downloading firmware from ") + url);
        throw Failure::general(QStringLiteral("Failed to download firmware: ") + failure.message());
    }
    if (!fetch->file)
        throw Failure::general(QStringLiteral("Failed to download firmware: the cache returned no file"));
    co_return *fetch->file;
}

QCoro::Task<> DeviceMonitor::sendFirmwareToDevice(Device device, QString filePath, bool keepSettings,
                                                  QString fileName)
{
    Http::MultipartBody multipart;
    // The same order as the fleet's update: the miner's parser wants the text field first. The file name
    // comes from the hub's address; the body escapes what would break the part's header.
    multipart.addField("keep_settings", boolText(keepSettings).toLatin1());
    // The image is read from the cached file as it goes out, never held whole in memory.
    const std::unique_ptr<MultipartFileBody> fileBody =
        multipart.finishWithFile("file", fileName, "application/octet-stream", filePath);
    QNetworkRequest request = minerRequest(*device, QStringLiteral("firmware/update"));
    // A device that never logged in sends the text null in place of the token, and the miner refuses it.
    request.setRawHeader("Authorization",
                         "Bearer " + device->token.value_or(QStringLiteral("null")).toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, multipart.contentType());
    print(QStringLiteral(
              "Sending firmware to device %1 with keep_settings: %2, file size: %3 bytes, filename: %4")
              .arg(device->ip, boolText(keepSettings))
              .arg(QFileInfo(filePath).size())
              .arg(fileName));
    HttpOptions options;
    options.sendStallTimeout = kUploadStallTimeout;
    options.answerTimeout = kUploadAnswerTimeout;
    // Named: GCC 12 destroys a temporary inside a co_await expression twice.
    const QByteArray verb = QByteArrayLiteral("POST");
    const QByteArray noBody;
    const HttpResponse response =
        co_await sendAuthorized(device, request, verb, noBody, options, fileBody.get());
    if (!isCurrent(device))
        co_return;
    const QString body = printable(response.body);
    print(QStringLiteral("Firmware send response status: %1, body: %2").arg(response.statusCode).arg(body));
    if (response.statusCode != 200)
        throw Failure::general(
            QStringLiteral("Failed to send firmware to device: %1, %2").arg(response.statusCode).arg(body));
}
