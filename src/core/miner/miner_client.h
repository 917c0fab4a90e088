#pragma once

#include "common/http.h"
#include "common/tcp_check.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The one client of a miner's firmware API: login, information, summary, logs, settings, the mining and
// system commands and the firmware upload. The fleet's miner objects and the monitoring bridge both talk
// to their miners through it, so that both send the same headers and the same upload body, end every
// exchange within its deadline, renew a dropped token the same way and decode the answers with the same
// failure texts.
//
// Every call keeps the token the client held when it started. A call that carried a token and is answered
// 401 (the miner rebooted and forgot it) logs in once more with the renewal password and is repeated once;
// a failed renewal login fails the call with the login's failure, and a second 401 is the call's answer.
//
// A client of the fleet writes the request and response records of its exchanges to the event log, which
// masks the Authorization header and the login's token; request bodies are never recorded. The bridge's
// clients record nothing: the bridge reports to its console only.
class MinerClient : public std::enable_shared_from_this<MinerClient>
{
public:
    enum class Records { EventLog, None };

    // Deadlines of the exchanges, on the application clock: a miner that hangs after a bad flash or behind
    // a congested switch must not hold the fleet or a monitored device for ever.
    static constexpr std::chrono::milliseconds kCallTimeout{15000}; // login, information, summary, ...
    static constexpr std::chrono::milliseconds kLogsTimeout{30000};
    // An upload fails when no byte of its body went out for this long ...
    static constexpr std::chrono::milliseconds kUploadStallTimeout{60000};
    // ... or when no answer begins this long after its last byte.
    static constexpr std::chrono::milliseconds kUploadAnswerTimeout{120000};

    // `baseUri` is the miner's base address ("http://10.0.0.7/"); every API path goes below "api/v1/".
    static std::shared_ptr<MinerClient> create(QUrl baseUri, Records records);

    const QUrl &baseUri() const { return m_baseUri; }
    // The address of an API call: "http://10.0.0.7/api/v1/" + path.
    QUrl apiUri(const QString &path) const;

    const std::optional<QString> &token() const { return m_token; }
    void setToken(std::optional<QString> token) { m_token = std::move(token); }

    // The password of a renewal login, asked at the moment of the renewal; without a source a 401 is
    // simply the call's answer.
    using PasswordSource = std::function<std::optional<QString>()>;
    void setRenewalPassword(PasswordSource source) { m_renewalPassword = std::move(source); }
    // Where the client tells of its renewals (the bridge's console); nowhere by default.
    using Notes = std::function<void(const QString &line)>;
    void setNotes(Notes notes) { m_notes = std::move(notes); }

    // ---- exchanges: any status is an answer; no answer, a deadline or a transport error throws ----

    // POST "unlock" with {"pw": password} and the JSON headers; never renewed. The bridge's periodic login
    // carries the token it holds (`withToken`), as all its calls do; the fleet's login carries none.
    QCoro::Task<HttpResponse> unlock(std::optional<QString> password, bool withToken = false);
    // GET "info" for the fleet: no headers of the client's own, on `connection` when the probe left one
    // open, within kCallTimeout.
    QCoro::Task<HttpResponse> information(TcpSocketPtr connection = {});
    // GET of an API path with the JSON headers and the bearer token (the bridge's information and summary).
    QCoro::Task<HttpResponse> get(QString path);
    // POST of a JSON body with the JSON headers and the bearer token. The mining and system commands
    // ("mining/restart", "system/reboot", "find-miner", ...) send the JSON text null.
    QCoro::Task<HttpResponse> post(QString path, QByteArray jsonBody = QByteArrayLiteral("null"));
    // GET "logs/" + name, accepting plain text, within kLogsTimeout.
    QCoro::Task<HttpResponse> logs(QString name);
    // GET "settings", accepting JSON.
    QCoro::Task<HttpResponse> readSettings();
    // POST "settings" with a JSON body.
    QCoro::Task<HttpResponse> writeSettings(QByteArray jsonBody);
    // POST "firmware/update": a multipart form with the text field "keep_settings" first and the file part
    // "file" second (with `fileName` when one is given), streamed from the file as it goes out, never held
    // whole in memory. A device that never logged in sends the text null in place of the token.
    QCoro::Task<HttpResponse> uploadFirmware(QString filePath, bool keepSettings, QString fileName = {});

    // ---- decoded calls, with the failure texts of the miner's login and installation ----

    // Logs in and keeps the token. Fails with "Wrong Miner Password" on 403, "Login failed - Wrong Password
    // : server responded with: " + status on another status, and "Login succeeded, but server returned
    // invalid data: " + the decoded answer when it holds no token (all general failures).
    QCoro::Task<QString> login(std::optional<QString> password);

    // The information object of a fleet's read: status 200 and a JSON object, else the bare failure
    // "[" + the information address + "] server returned " + status, or a decoding failure.
    QJsonObject informationObject(const HttpResponse &response) const;
    // The five information texts of the fleet: model, platform, installation type, build name, host name,
    // with their defaults; a value that is not a text, or a missing "system" or "network_status", fails.
    static QStringList informationTexts(const QJsonObject &info);
    // "fw_version": none when missing or null; another type than a text fails.
    static std::optional<QString> firmwareVersion(const QJsonObject &info);

    // What the bridge learns from an information answer; "N/A" for every value the answer lacks.
    struct Learned
    {
        QString macAddress;
        QString hostname;
        QString model;
        QString buildName;
    };
    static Learned learned(const QJsonObject &info);

    // Checks an upload's answer for the fleet: status 200 and a JSON object whose "after" is 3. Fails with
    // "Update failed, server responded with: " + status, or "Update failed: Expected "after: 3", Server
    // responded: "..."." (general failures).
    static void checkInstalled(const HttpResponse &response);

    static const QString kWrongPassword;

private:
    enum class Accept { Json, JsonOnly, Text, Nothing };
    struct Call;

    explicit MinerClient(QUrl baseUri, Records records);

    // The token of a login answer, kept; `exchange` is the login, already under way.
    QCoro::Task<QString> takeToken(QCoro::Task<HttpResponse> exchange);
    QCoro::Task<HttpResponse> authorized(std::shared_ptr<const Call> call);
    QCoro::Task<HttpResponse> sendOnce(std::shared_ptr<const Call> call, QNetworkRequest built);
    QNetworkRequest request(const Call &call, const std::optional<QString> &token) const;
    void note(const QString &line) const;

    QUrl m_baseUri;
    Records m_records;
    std::optional<QString> m_token;
    PasswordSource m_renewalPassword;
    Notes m_notes;
};
