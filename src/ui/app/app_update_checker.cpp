/*
 * Fetches the latest release version over HTTP and compares it with the build's own. check builds
 * the address from the update base URL, waits for the GET with a timeout and logs the status and
 * body. Only on status 200 does it parse the JSON answer, record it and emit one of the two
 * signals. Every throw inside the try, from the request, the parse or a destroyed checker, ends in
 * one logged error.
 */
#include "app/app_update_checker.h"

#include "common/build_config.h"
#include "common/endpoints.h"
#include "common/failure.h"
#include "common/http.h"
#include "event_log/event_log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QPointer>

namespace {

const QString kSource = QStringLiteral("HUB");
// The whole exchange of the question for the latest release of the application.
constexpr std::chrono::milliseconds kVersionCheckTimeout{30000};

// "https://host[:port]" + "/path", whatever trailing slashes the base carries.
QString joinAddress(const QUrl &base, const QString &path)
{
    QString text = base.toString();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text + path;
}

// The latest version from the version endpoint's answer: a JSON object whose "version" is text.
QString versionFromAnswer(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure::general(QStringLiteral("The version answer is not JSON: ") + error.errorString());
    if (!document.isObject())
        throw Failure::general(QStringLiteral("The version answer is not a JSON object"));
    const QJsonValue version = document.object().value(QLatin1String("version"));
    if (!version.isString())
        throw Failure::general(QStringLiteral("The version answer has no text \"version\""));
    return version.toString();
}

} // namespace

QString AppUpdateChecker::appVersion()
{
    return QStringLiteral(QUARNHUB_VERSION);
}

AppUpdateChecker::AppUpdateChecker(QObject *parent) : QObject(parent) {}

QCoro::Task<> AppUpdateChecker::check(bool showNoUpdateNotification)
{
    // The guard is read after the suspension, so if the checker was destroyed while the request
    // waited, no member is touched.
    QPointer<AppUpdateChecker> self(this);
    EventLog &log = EventLog::instance();
    try {
        QNetworkRequest request(
            QUrl(joinAddress(Endpoints::updateBaseUrl(), QStringLiteral("/updater/version.php"))));
        // A service that accepts the question and never answers must not leave the check pending.
        HttpOptions options;
        options.timeout = kVersionCheckTimeout;
        const HttpResponse response = co_await Http::get(request, options);
        log.info(QStringLiteral("Response code: ") + QString::number(response.statusCode), kSource);
        log.info(QStringLiteral("Response body: ") + QString::fromUtf8(response.body), kSource);
        // A non-200 status has already been logged above and leaves latestVersion unchanged.
        if (response.statusCode != 200)
            co_return;
        const QString latest = versionFromAnswer(response.body);
        if (!self)
            throw Failure::general(QStringLiteral("No window to show the update dialog on"));
        // Stored before the signal, so a slot that calls latestVersion() sees the new value.
        m_latestVersion = latest;
        if (latest != appVersion())
            Q_EMIT updateAvailable(latest);
        else if (showNoUpdateNotification)
            Q_EMIT noUpdateAvailable();
    } catch (const std::exception &error) {
        log.error(QStringLiteral("Error checking for updates: ") + failureText(error), kSource);
    }
}
