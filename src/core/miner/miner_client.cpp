#include "miner/miner_client.h"

#include "common/failure.h"
#include "common/json.h"
#include "common/multipart_file_body.h"
#include "common/plain_http.h"
#include "common/url.h"
#include "event_log/event_log.h"

#include <QJsonObject>
#include <QNetworkRequest>

const QString MinerClient::kWrongPassword = QStringLiteral("Wrong Miner Password");

// One call of the API, as it is sent (and sent again after a renewed login).
struct MinerClient::Call
{
    QString path;
    QByteArray verb;
    QByteArray body;
    Accept accept = Accept::Json;
    HttpOptions options;
    bool bearer = true;
    // An upload: the body streamed from the firmware file, copied afresh for every sending.
    std::unique_ptr<MultipartFileBody> fileBody;
    QByteArray contentType;
};

namespace {

HttpOptions within(std::chrono::milliseconds timeout)
{
    HttpOptions options;
    options.timeout = timeout;
    return options;
}

// A text member: missing or null gives none; any other type than a text fails.
std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw Failure::general(
            QStringLiteral("The value of \"%1\" is %2, not a text").arg(key, Json::typeName(value)));
    return value.toString();
}

// A member that must hold an object: missing or null fails as well as another type.
QJsonObject requiredObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        throw Failure::general(QStringLiteral("The information has no \"%1\"").arg(key));
    if (!value.isObject())
        throw Failure::general(
            QStringLiteral("The value of \"%1\" is %2, not a JSON object").arg(key, Json::typeName(value)));
    return value.toObject();
}

} // namespace

MinerClient::MinerClient(QUrl baseUri, Records records) : m_baseUri(std::move(baseUri)), m_records(records) {}

std::shared_ptr<MinerClient> MinerClient::create(QUrl baseUri, Records records)
{
    return std::shared_ptr<MinerClient>(new MinerClient(std::move(baseUri), records));
}

QUrl MinerClient::apiUri(const QString &path) const
{
    return Url::join(m_baseUri, QStringLiteral("api/v1/") + path);
}

void MinerClient::note(const QString &line) const
{
    if (m_notes)
        m_notes(line);
}

QNetworkRequest MinerClient::request(const Call &call, const std::optional<QString> &token) const
{
    QNetworkRequest request(apiUri(call.path));
    switch (call.accept) {
    case Accept::Json:
        request.setRawHeader("accept", "application/json");
        // Qt sends the content type exactly as given; the firmware expects the charset with a text body.
        request.setRawHeader("Content-Type",
                             call.body.isEmpty() ? "application/json" : "application/json; charset=utf-8");
        break;
    case Accept::JsonOnly:
        request.setRawHeader("accept", "application/json");
        break;
    case Accept::Text:
        request.setRawHeader("accept", "text/plain");
        break;
    case Accept::Nothing:
        break;
    }
    if (!call.contentType.isEmpty())
        request.setRawHeader("Content-Type", call.contentType);
    if (call.fileBody)
        request.setRawHeader("Authorization", "Bearer " + token.value_or(QStringLiteral("null")).toUtf8());
    else if (call.bearer && token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    // The password, the token and the image go to this miner only, never on to wherever a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QCoro::Task<HttpResponse> MinerClient::sendOnce(std::shared_ptr<const Call> call, QNetworkRequest built)
{
    const auto self = shared_from_this();
    const bool records = m_records == Records::EventLog;
    const qint64 sentAt = EventLog::nowMicros();
    if (!call->fileBody) {
        const HttpResponse response = co_await Http::send(built, call->verb, call->body, call->options);
        if (records) {
            EventLog &log = EventLog::instance();
            log.recordRequest(Http::requestRecord(built, call->verb, sentAt));
            log.recordResponse(Http::responseRecord(response, sentAt));
        }
        co_return response;
    }

    // An upload is recorded as it leaves (Authorization masked), its answer only when it is accepted.
    const std::unique_ptr<MultipartFileBody> stream = call->fileBody->copy();
    if (!stream->open(QIODevice::ReadOnly))
        throw Failure::general(QStringLiteral("Cannot read the firmware file: ") + stream->errorString());
    if (records)
        EventLog::instance().recordRequest(Http::requestRecord(built, call->verb, sentAt));
    const HttpResponse response = co_await Http::upload(built, call->verb, stream.get(), call->options);
    if (records && response.statusCode == 200)
        EventLog::instance().recordResponse(Http::responseRecord(response, sentAt));
    co_return response;
}

QCoro::Task<HttpResponse> MinerClient::authorized(std::shared_ptr<const Call> call)
{
    const auto self = shared_from_this();
    // The call keeps the token held when it started; a login meanwhile serves the calls after it.
    const bool carriedToken = m_token.has_value();
    const QNetworkRequest first = request(*call, m_token);
    HttpResponse response = co_await sendOnce(call, first);
    if (response.statusCode != 401 || !carriedToken || !m_renewalPassword)
        co_return response;
    // The miner no longer knows the token: it rebooted since the login. One fresh login, one repeat.
    const QString host = m_baseUri.host();
    note(QStringLiteral("Token of %1 refused, logging in again (password not shown)").arg(host));
    const std::optional<QString> password = m_renewalPassword();
    co_await login(password);
    note(QStringLiteral("Token received for ") + host);
    const QNetworkRequest again = request(*call, m_token);
    HttpResponse repeated = co_await sendOnce(call, again);
    co_return repeated;
}

QCoro::Task<HttpResponse> MinerClient::unlock(std::optional<QString> password, bool withToken)
{
    auto call = std::make_shared<Call>();
    call->path = QStringLiteral("unlock");
    call->verb = QByteArrayLiteral("POST");
    call->bearer = withToken;
    call->body = Json::orderedObject(Json::Members{{QLatin1String("pw"), Json::text(password)}});
    call->options = within(kCallTimeout);
    // A login is never repeated on its own 401: that is a refusal, not a dropped token.
    const QNetworkRequest built = request(*call, m_token);
    return sendOnce(std::move(call), built);
}

QCoro::Task<HttpResponse> MinerClient::information(TcpSocketPtr connection)
{
    const auto self = shared_from_this();
    const QUrl infoUri = apiUri(QStringLiteral("info"));
    const qint64 sentAt = EventLog::nowMicros();
    // Read on a plain connection of its own: on a farm of thousands of miners, the network manager's
    // per-host connection state and its byte-by-byte header reads cost tens of MB and most of a pass.
    const HttpResponse response =
        co_await PlainHttp::get(infoUri, kCallTimeout, HttpOptions().maxBodyBytes, std::move(connection));
    if (m_records == Records::EventLog) {
        EventLog &log = EventLog::instance();
        log.recordRequest(Http::requestRecord(QNetworkRequest(infoUri), QByteArrayLiteral("GET"), sentAt));
        log.recordResponse(Http::responseRecord(response, sentAt));
    }
    co_return response;
}

QCoro::Task<HttpResponse> MinerClient::get(QString path)
{
    auto call = std::make_shared<Call>();
    call->path = std::move(path);
    call->verb = QByteArrayLiteral("GET");
    call->options = within(kCallTimeout);
    return authorized(std::move(call));
}

QCoro::Task<HttpResponse> MinerClient::post(QString path, QByteArray jsonBody)
{
    auto call = std::make_shared<Call>();
    call->path = std::move(path);
    call->verb = QByteArrayLiteral("POST");
    call->body = std::move(jsonBody);
    call->options = within(kCallTimeout);
    return authorized(std::move(call));
}

QCoro::Task<HttpResponse> MinerClient::logs(QString name)
{
    auto call = std::make_shared<Call>();
    call->path = QStringLiteral("logs/") + name;
    call->verb = QByteArrayLiteral("GET");
    call->accept = Accept::Text;
    call->options = within(kLogsTimeout);
    return authorized(std::move(call));
}

QCoro::Task<HttpResponse> MinerClient::readSettings()
{
    auto call = std::make_shared<Call>();
    call->path = QStringLiteral("settings");
    call->verb = QByteArrayLiteral("GET");
    call->accept = Accept::JsonOnly;
    call->options = within(kCallTimeout);
    return authorized(std::move(call));
}

QCoro::Task<HttpResponse> MinerClient::writeSettings(QByteArray jsonBody)
{
    return post(QStringLiteral("settings"), std::move(jsonBody));
}

QCoro::Task<HttpResponse> MinerClient::uploadFirmware(QString filePath, bool keepSettings, QString fileName)
{
    auto call = std::make_shared<Call>();
    call->path = QStringLiteral("firmware/update");
    call->verb = QByteArrayLiteral("POST");
    call->accept = Accept::Nothing;
    // The miner's parser wants the text field first, then the file part. A file name from outside is
    // escaped by the body so that it cannot break the part's header.
    Http::MultipartBody multipart;
    multipart.addField("keep_settings", keepSettings ? "true" : "false");
    call->fileBody = multipart.finishWithFile("file", fileName, "application/octet-stream", filePath);
    call->contentType = multipart.contentType();
    call->options.sendStallTimeout = kUploadStallTimeout;
    call->options.answerTimeout = kUploadAnswerTimeout;
    return authorized(std::move(call));
}

QCoro::Task<QString> MinerClient::login(std::optional<QString> password)
{
    // The password goes into the request body here, before any coroutine frame holds it.
    return takeToken(unlock(std::move(password)));
}

QCoro::Task<QString> MinerClient::takeToken(QCoro::Task<HttpResponse> exchange)
{
    const auto self = shared_from_this();
    const HttpResponse response = co_await std::move(exchange);
    if (response.statusCode == 403)
        throw Failure::general(kWrongPassword);
    if (response.statusCode != 200)
        throw Failure::general(QStringLiteral("Login failed - Wrong Password : server responded with: ") +
                               QString::number(response.statusCode));

    const QJsonValue answer = Json::decode(response.body);
    const QJsonValue token =
        answer.isObject() ? answer.toObject().value(QStringLiteral("token")) : QJsonValue();
    if (token.isUndefined() || token.isNull())
        throw Failure::general(QStringLiteral("Login succeeded, but server returned invalid data: ") +
                               quotedAnswer(Json::textForm(answer)));
    if (!token.isString()) // its value stays out of the message
        throw Failure::general(
            QStringLiteral("Login succeeded, but the token is %1, not a text").arg(Json::typeName(token)));
    // A copy goes back: QCoro's co_return moves from what it is given, and the kept token must stay.
    QString kept = token.toString();
    m_token = kept;
    co_return kept;
}

QJsonObject MinerClient::informationObject(const HttpResponse &response) const
{
    if (response.statusCode != 200)
        throw Failure::bare(QStringLiteral("[%1] server returned %2")
                                .arg(apiUri(QStringLiteral("info")).toString())
                                .arg(response.statusCode));
    return Json::decodeObject(response.body, QStringLiteral("The information"));
}

QStringList MinerClient::informationTexts(const QJsonObject &info)
{
    const auto textOr = [](const QJsonObject &object, const QString &key,
                           const QString &fallback) -> QString {
        return optionalText(object, key).value_or(fallback);
    };
    const QString unknown = QStringLiteral("unknown");
    const QString model = textOr(info, QStringLiteral("model"), unknown);
    const QString platform = textOr(info, QStringLiteral("platform"), unknown);
    const QString installType = textOr(info, QStringLiteral("install_type"), unknown);
    const QString buildName = textOr(info, QStringLiteral("build_name"), QStringLiteral("quarn"));
    const QJsonObject system = requiredObject(info, QStringLiteral("system"));
    const QJsonObject networkStatus = requiredObject(system, QStringLiteral("network_status"));
    const QString hostName = textOr(networkStatus, QStringLiteral("hostname"), unknown);
    return {model, platform, installType, buildName, hostName};
}

std::optional<QString> MinerClient::firmwareVersion(const QJsonObject &info)
{
    return optionalText(info, QStringLiteral("fw_version"));
}

MinerClient::Learned MinerClient::learned(const QJsonObject &info)
{
    const QString notAvailable = QStringLiteral("N/A");
    const QJsonObject network =
        info.value(QLatin1String("system")).toObject().value(QLatin1String("network_status")).toObject();
    return Learned{Json::stringAt(network, QStringLiteral("mac")).value_or(notAvailable),
                   Json::stringAt(network, QStringLiteral("hostname")).value_or(notAvailable),
                   Json::stringAt(info, QStringLiteral("model")).value_or(notAvailable),
                   Json::stringAt(info, QStringLiteral("build_name")).value_or(notAvailable)};
}

void MinerClient::checkInstalled(const HttpResponse &response)
{
    if (response.statusCode != 200)
        throw Failure::general(QStringLiteral("Update failed, server responded with: ") +
                               QString::number(response.statusCode));
    const QJsonObject answer = Json::decodeObject(response.body, QStringLiteral("The upload's answer"));
    const QJsonValue after = answer.value(QStringLiteral("after"));
    if (after.isDouble() && after.toDouble() == 3.0)
        return;
    throw Failure::general(QStringLiteral("Update failed: Expected \"after: 3\", Server responded: \"") +
                           quotedAnswer(Json::textForm(answer)) + QStringLiteral("\"."));
}
