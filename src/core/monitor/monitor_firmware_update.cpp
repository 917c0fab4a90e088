#include "monitor/device_monitor.h"

#include "common/endpoints.h"
#include "common/failure.h"
#include "common/json.h"
#include "common/url.h"
#include "locking/lock.h"
#include "miner/miner_client.h"
#include "monitor/monitor_console.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

// The firmware updates that the monitoring service orders: the hub names the release, the application's
// firmware cache downloads it once, and the device's miner client uploads it.

using namespace std::chrono_literals;

namespace {

// The hub's answer (the firmware cache bounds the download itself, the miner client the upload).
constexpr auto kHubTimeout = 30s;

using MonitorConsole::print;
using MonitorConsole::printable;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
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

} // namespace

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
            Json::stringAt(device->infoResponse, QStringLiteral("platform")).value_or(QStringLiteral("xil"));
        const QString installType = Json::stringAt(device->infoResponse, QStringLiteral("install_type"))
                                        .value_or(QStringLiteral("nand"));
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
        if (!Url::isHttps(url)) {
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
    QUrl url = Url::join(Endpoints::updateBaseUrl(), QStringLiteral("updater/hub.php"));
    const auto component = [](const QString &value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    url.setQuery(
        QStringLiteral("minerName=%1&platform=%2&installationType=%3&version=%4")
            .arg(component(model), component(platform), component(installationType), component(version)),
        QUrl::StrictMode);

    HttpOptions options;
    options.timeout = kHubTimeout;
    const HttpResponse response = co_await Http::get(QNetworkRequest(url), options);
    print(QStringLiteral("Firmware URL response status: %1, body: %2")
              .arg(response.statusCode)
              .arg(printable(response.body)));
    if (response.statusCode != 200)
        co_return QString();
    const QJsonValue answer = Json::decode(response.body);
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
    print(QStringLiteral(
              "Sending firmware to device %1 with keep_settings: %2, file size: %3 bytes, filename: %4")
              .arg(device->ip, boolText(keepSettings))
              .arg(QFileInfo(filePath).size())
              .arg(fileName));
    // The same body as the fleet's update ("keep_settings" first, then the file), streamed from the cached
    // file. A device that never logged in sends the text null in place of the token, and the miner refuses
    // it.
    const HttpResponse response = co_await device->client->uploadFirmware(filePath, keepSettings, fileName);
    if (!isCurrent(device))
        co_return;
    const QString body = printable(response.body);
    print(QStringLiteral("Firmware send response status: %1, body: %2").arg(response.statusCode).arg(body));
    if (response.statusCode != 200)
        throw Failure::general(QStringLiteral("Failed to send firmware to device: %1, %2")
                                   .arg(response.statusCode)
                                   .arg(quotedAnswer(body)));
}
