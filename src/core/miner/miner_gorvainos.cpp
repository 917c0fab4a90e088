#include "miner/miner_gorvainos.h"

#include "common/detached.h"
#include "common/failure.h"
#include "common/http.h"
#include "common/multipart_file_body.h"
#include "common/plain_http.h"
#include "event_log/event_log.h"
#include "quarn/quarn_update_api.h"
#include "settings/preference_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>

#include <cmath>

namespace {

const QString kRefreshSource = QStringLiteral("MinerQuarnOS.refresh");
// The whole exchange of an information read or a login: a hung miner must not hold the fleet for ever.
constexpr std::chrono::milliseconds kCallTimeout{15000};
// A firmware upload takes the time its size needs, but fails when its body stops moving, or when the
// miner does not begin its answer after the last byte (it may be flashing a broken image, or hung).
constexpr std::chrono::milliseconds kUploadStallTimeout{60000};
constexpr std::chrono::milliseconds kUploadAnswerTimeout{120000};
const QString kUpdateSource = QStringLiteral("MinerQuarnOS.update");
const QString kWrongPassword = QStringLiteral("Wrong Miner Password");

// What a JSON value is, for messages: "a text", "an object", "null", ...
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("missing");
}

// The text form of a decoded answer in messages: {key: value, ...}, [a, b], texts unquoted.
QString textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList members;
        for (auto it = object.begin(); it != object.end(); ++it)
            members.append(it.key() + QStringLiteral(": ") + textForm(it.value()));
        return QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case QJsonValue::Array: {
        QStringList elements;
        for (const QJsonValue &element : value.toArray())
            elements.append(textForm(element));
        return QLatin1Char('[') + elements.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (std::trunc(number) == number && std::abs(number) < 1e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

// Decodes any JSON value (an object, an array, a text, a number, ...). The body itself is not quoted in
// the failure: a login answer may carry the token.
QJsonValue decodeJson(const QByteArray &body)
{
    // QJsonDocument reads only objects and arrays at the top; a one-element array reads any value.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArrayLiteral("[") + body + QByteArrayLiteral("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        const QString reason = error.error != QJsonParseError::NoError
                                   ? error.errorString() + QStringLiteral(" at offset ") +
                                         QString::number(std::max(0, error.offset - 1))
                                   : QStringLiteral("not a single JSON value");
        throw Failure::general(QStringLiteral("Invalid JSON answer: ") + reason);
    }
    return document.array().at(0);
}

QJsonObject expectObject(const QJsonValue &value, const QString &what)
{
    if (!value.isObject())
        throw Failure::general(QStringLiteral("%1 is %2, not a JSON object").arg(what, typeName(value)));
    return value.toObject();
}

// A text member: missing or null gives none; any other type than a text fails.
std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw Failure::general(
            QStringLiteral("The value of \"%1\" is %2, not a text").arg(key, typeName(value)));
    return value.toString();
}

QString textOr(const QJsonObject &object, const QString &key, const QString &fallback)
{
    return optionalText(object, key).value_or(fallback);
}

// A member that must hold an object: missing or null fails as well as another type.
QJsonObject requiredObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        throw Failure::general(QStringLiteral("The information has no \"%1\"").arg(key));
    return expectObject(value, QStringLiteral("The value of \"%1\"").arg(key));
}

} // namespace

MinerQuarnOS::MinerQuarnOS(QUrl baseUri) : Miner(std::move(baseUri)) {}

std::shared_ptr<MinerQuarnOS> MinerQuarnOS::create(QUrl baseUri, TcpSocketPtr connection)
{
    std::shared_ptr<MinerQuarnOS> miner(new MinerQuarnOS(std::move(baseUri)));
    detached(miner->refreshOver(std::move(connection)),
             QStringLiteral("Refresh of Miner ") + miner->m_baseUri.toString());
    return miner;
}

QUrl MinerQuarnOS::apiUri(const QString &path) const
{
    QUrl uri = m_baseUri;
    uri.setPath(m_baseUri.path() + path);
    return uri;
}

void MinerQuarnOS::setStatus(bool hasProgress, std::optional<double> progress, std::optional<bool> hasSuccess,
                             std::optional<bool> hasError)
{
    m_status.set(hasProgress, progress, hasSuccess, hasError);
    Q_EMIT changed();
}

QCoro::Task<> MinerQuarnOS::refresh()
{
    return refreshOver(TcpSocketPtr());
}

QCoro::Task<> MinerQuarnOS::refreshOver(TcpSocketPtr connection)
{
    const auto self = shared_from_this(); // the fleet may drop this miner while the answers are awaited
    EventLog &log = EventLog::instance();
    const QUrl infoUri = apiUri(QStringLiteral("api/v1/info"));
    try {
        const QNetworkRequest request(infoUri);
        const qint64 sentAt = EventLog::nowMicros();
        // Read on a plain connection of its own: on a farm of thousands of miners, the network manager's
        // per-host connection state and its byte-by-byte header reads cost tens of MB and most of a pass.
        const HttpResponse response =
            co_await PlainHttp::get(infoUri, kCallTimeout, HttpOptions().maxBodyBytes, std::move(connection));
        log.recordRequest(Http::requestRecord(request, QByteArrayLiteral("GET"), sentAt));
        log.recordResponse(Http::responseRecord(response, sentAt));
        if (response.statusCode != 200)
            throw Failure::bare(
                QStringLiteral("[%1] server returned %2").arg(infoUri.toString()).arg(response.statusCode));

        const QJsonObject info = expectObject(decodeJson(response.body), QStringLiteral("The information"));
        const QString model = textOr(info, QStringLiteral("model"), QStringLiteral("unknown"));
        const QString platform = textOr(info, QStringLiteral("platform"), QStringLiteral("unknown"));
        const QString installType = textOr(info, QStringLiteral("install_type"), QStringLiteral("unknown"));
        const QString buildName = textOr(info, QStringLiteral("build_name"), QStringLiteral("quarn"));
        const QJsonObject system = requiredObject(info, QStringLiteral("system"));
        const QJsonObject networkStatus = requiredObject(system, QStringLiteral("network_status"));
        const QString hostName = textOr(networkStatus, QStringLiteral("hostname"), QStringLiteral("unknown"));

        // Emptied and refilled without a wait in between: no reader sees a partial list.
        m_infos = QStringList{model, platform, installType, buildName, hostName};
        // Read last: a version of another type fails the refresh with the information already taken.
        m_fwVersion = optionalText(info, QStringLiteral("fw_version"));
        Q_EMIT changed();

        QList<QuarnUpdate> updates =
            co_await QuarnUpdateAPI::getAvailableUpdates(model, platform, installType);
        m_updates = std::move(updates);
        Q_EMIT changed();
    } catch (const std::exception &failure) {
        log.error(QStringLiteral("Failed to refresh Miner ") + m_baseUri.toString() + QStringLiteral(": ") +
                      failureText(failure),
                  kRefreshSource);
    }
    finishRefresh();
}

QCoro::Task<QString> MinerQuarnOS::requestToken(QString password)
{
    const auto self = shared_from_this();
    const QUrl unlockUri = apiUri(QStringLiteral("api/v1/unlock"));
    QNetworkRequest request(unlockUri);
    // Qt sends the content type exactly as given; the firmware expects the charset with it.
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    // The password goes to this miner only, never on to wherever a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("pw"), password}}).toJson(QJsonDocument::Compact);

    HttpOptions options;
    options.timeout = kCallTimeout;
    const qint64 sentAt = EventLog::nowMicros();
    const HttpResponse response = co_await Http::send(request, QByteArrayLiteral("POST"), body, options);
    // The request body (the password) is not recorded; the log masks the token of the answer.
    EventLog &log = EventLog::instance();
    log.recordRequest(Http::requestRecord(request, QByteArrayLiteral("POST"), sentAt));
    log.recordResponse(Http::responseRecord(response, sentAt));

    if (response.statusCode == 403)
        throw Failure::general(kWrongPassword);
    if (response.statusCode != 200)
        throw Failure::general(QStringLiteral("Login failed - Wrong Password : server responded with: ") +
                               QString::number(response.statusCode));

    const QJsonValue answer = decodeJson(response.body);
    const QJsonValue token =
        answer.isObject() ? answer.toObject().value(QStringLiteral("token")) : QJsonValue();
    if (token.isUndefined() || token.isNull())
        throw Failure::general(QStringLiteral("Login succeeded, but server returned invalid data: ") +
                               textForm(answer));
    if (!token.isString()) // its value stays out of the message
        throw Failure::general(
            QStringLiteral("Login succeeded, but the token is %1, not a text").arg(typeName(token)));
    co_return token.toString();
}

QCoro::Task<> MinerQuarnOS::acquire()
{
    const auto self = shared_from_this();
    co_await m_lock.acquire();
}

void MinerQuarnOS::release()
{
    m_lock.release();
}

QCoro::Task<bool> MinerQuarnOS::update(QString password, QString version)
{
    const auto self = shared_from_this();
    EventLog &log = EventLog::instance();

    // The release chosen now is kept, even if a refresh replaces the list meanwhile.
    std::optional<QuarnUpdate> release;
    for (const QuarnUpdate &candidate : m_updates) {
        if (candidate.version() == version) {
            release = candidate;
            break;
        }
    }
    if (!release) {
        log.info(QStringLiteral("No update available for version ") + version + QLatin1Char('.'),
                 kUpdateSource);
        co_return false;
    }

    bool loggingIn = false;
    try {
        setStatus(false, 0.0, false, false);
        if (!m_token) {
            loggingIn = true;
            m_token = co_await requestToken(password);
            loggingIn = false;
        }
        const CachedFile file = co_await getUpdateAsFileInfo(*release);
        // The cache keeps the file in place while the upload reads it.
        const QuarnUpdateCache::Pin pin = QuarnUpdateCache::instance().pin(file.path);
        log.info(QStringLiteral("Update ") + release->toString() + QStringLiteral(" fetched from ") +
                     file.source + QLatin1Char('.'),
                 kUpdateSource);
        setStatus(true, 0.5);
        const bool sent = co_await sendUpdate(file.path);
        if (!sent) {
            // A miner that rebooted since our login has dropped its token: log in once more with the
            // password of this update and send once more. A second refusal fails as any other status.
            loggingIn = true;
            m_token = co_await requestToken(password);
            loggingIn = false;
            const bool sentAgain = co_await sendUpdate(file.path);
            if (!sentAgain)
                throw Failure::general(QStringLiteral("Update failed, server responded with: 401"));
        }
    } catch (const std::exception &error) {
        log.error(QStringLiteral("Update installation failed on Miner ") + m_baseUri.toString() +
                      QStringLiteral(": ") + failureText(error),
                  kUpdateSource);
        m_lastFailure = reasonText(error); // shown on the miner's row with the failed status below
        setStatus(true, std::nullopt, std::nullopt, true);
        // A refused password is the caller's to report; every other failure ends here.
        const auto *failure = dynamic_cast<const Failure *>(&error);
        if (loggingIn && failure && !failure->isBare() && failure->message() == kWrongPassword)
            throw;
        co_return false;
    }
    log.info(QStringLiteral("Update installation succeeded on Miner ") + m_baseUri.toString() +
                 QLatin1Char('.'),
             kUpdateSource);
    co_return true;
}

QCoro::Task<CachedFile> MinerQuarnOS::getUpdateAsFileInfo(QuarnUpdate release)
{
    const auto self = shared_from_this();
    // Shared with the event handler, which must not point into this frame.
    const auto file = std::make_shared<std::optional<CachedFile>>();
    const std::weak_ptr<Miner> weakSelf = self;
    // A named handler: GCC 12 loses the captures of a lambda made inside a co_await expression when the
    // awaited task completes without suspending (a fresh file from the cache).
    const std::function<void(const CacheEvent &)> onEvent = [file, weakSelf](const CacheEvent &event) {
        if (const auto *cached = std::get_if<CachedFile>(&event)) {
            *file = *cached; // a fresh download replaces a stale copy delivered before it
            return;
        }
        const auto &progress = std::get<DownloadProgress>(event);
        // Only a known, consistent total gives a percentage (and never a division by zero).
        if (!progress.total || *progress.total <= 0 || progress.received > *progress.total)
            return;
        if (const auto miner = std::static_pointer_cast<MinerQuarnOS>(weakSelf.lock()))
            miner->setStatus(true, double(progress.received) / double(*progress.total) / 2.0);
    };
    co_await QuarnUpdateCache::instance().fetch(release.url(), onEvent);
    if (!*file)
        throw Failure::bare(QStringLiteral("cache returned no result"));
    co_return **file;
}

QCoro::Task<bool> MinerQuarnOS::sendUpdate(QString filePath)
{
    const auto self = shared_from_this();
    if (!m_token)
        throw Failure::general(QStringLiteral("Not logged in"));

    // Read at upload time, so that a change in the settings applies to the next miner at once.
    PreferenceStore *store = co_await PreferenceStore::instance();
    const bool keepSettings = store->getBool(QStringLiteral("keep_settings")).value_or(true);

    // The miner's parser wants the text field first, then the file part without a file name.
    Http::MultipartBody multipart;
    multipart.addField("keep_settings", keepSettings ? "true" : "false");
    // The release is read from the cached file as it goes out, never held whole in memory.
    const std::unique_ptr<MultipartFileBody> body =
        multipart.finishWithFile("file", QString(), "application/octet-stream", filePath);
    if (!body->open(QIODevice::ReadOnly))
        throw Failure::general(QStringLiteral("Cannot read the release file: ") + body->errorString());

    const QUrl updateUri = apiUri(QStringLiteral("api/v1/firmware/update"));
    QNetworkRequest request(updateUri);
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + m_token->toUtf8());
    request.setRawHeader("Content-Type", multipart.contentType());
    // The token and the image go to this miner only, never on to wherever a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    setStatus(false, 0.75);
    EventLog &log = EventLog::instance();
    const qint64 sentAt = EventLog::nowMicros();
    log.recordRequest(
        Http::requestRecord(request, QByteArrayLiteral("POST"), sentAt)); // Authorization masked
    HttpOptions options;
    options.sendStallTimeout = kUploadStallTimeout;
    options.answerTimeout = kUploadAnswerTimeout;
    const HttpResponse response =
        co_await Http::upload(request, QByteArrayLiteral("POST"), body.get(), options);

    if (response.statusCode == 401)
        co_return false; // the token is no longer valid on the miner
    if (response.statusCode != 200)
        throw Failure::general(QStringLiteral("Update failed, server responded with: ") +
                               QString::number(response.statusCode));
    log.recordResponse(Http::responseRecord(response, sentAt));

    const QJsonObject answer = expectObject(decodeJson(response.body), QStringLiteral("The upload's answer"));
    const QJsonValue after = answer.value(QStringLiteral("after"));
    if (after.isDouble() && after.toDouble() == 3.0) {
        setStatus(true, 1.0, true);
        co_return true;
    }
    setStatus(true, std::nullopt, std::nullopt, true);
    throw Failure::general(QStringLiteral("Update failed: Expected \"after: 3\", Server responded: \"") +
                           textForm(answer) + QStringLiteral("\"."));
}
