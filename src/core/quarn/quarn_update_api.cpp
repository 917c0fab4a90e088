#include "quarn/quarn_update_api.h"

#include "common/endpoints.h"
#include "common/failure.h"
#include "common/http.h"
#include "common/json.h"
#include "common/url.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>

namespace {

const char kCataloguePath[] = "/updater/updater.php";
// The whole exchange of a catalogue question (the releases of a miner, or the list of versions).
constexpr std::chrono::milliseconds kCatalogueTimeout{30000};

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void appendFormComponent(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        if (isUnreserved(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
}

// Sends the catalogue request and returns the decoded JSON array of a 200 answer.
QCoro::Task<QJsonArray> requestArray(QUrl url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("QuarnHUB/1.0"));

    // A service that accepts the question and never answers must not hold every refresh.
    HttpOptions options;
    options.timeout = kCatalogueTimeout;
    HttpResponse response;
    try {
        response = co_await Http::get(request, options);
    } catch (const Failure &failure) {
        // Said as what it is: a miner with no release listed because the service was down would send the
        // operator looking at a healthy miner.
        throw Failure::bare(QuarnUpdateAPI::unreachableText(failure.message()));
    }
    if (response.statusCode != 200) {
        throw Failure::general(QStringLiteral("[%1] server returned %2")
                                   .arg(QString::fromUtf8(url.toEncoded()))
                                   .arg(response.statusCode));
    }

    QString reason;
    const std::optional<QJsonValue> answer = Json::tryDecode(response.body, &reason);
    if (!answer)
        throw Failure::general(QStringLiteral("The update catalogue did not answer with JSON: ") + reason);
    if (!answer->isArray())
        throw Failure::general(QStringLiteral("The update catalogue did not answer with a JSON array"));
    co_return answer->toArray();
}

// One catalogue request, shared by every caller that asks the same question while it runs. A refresh pass
// of a farm of thousands of miners of a few kinds would otherwise send the maker's service thousands of
// identical requests at once, and hold as many replies and half-finished refreshes in memory.
struct SharedRequest
{
    bool done = false;
    QJsonArray answer;
    std::exception_ptr failure;
    std::deque<std::coroutine_handle<>> waiters;
};

QHash<QString, std::shared_ptr<SharedRequest>> &requestsInFlight()
{
    static QHash<QString, std::shared_ptr<SharedRequest>> requests;
    return requests;
}

// Callers resumed per turn of the event loop once the answer is in: each goes on to redraw its miner's
// row, and thousands in one turn would freeze the window.
constexpr int kResumeSlice = 50;

void resumeWaiters(const std::shared_ptr<SharedRequest> &request)
{
    for (int i = 0; i < kResumeSlice && !request->waiters.empty(); ++i) {
        const std::coroutine_handle<> waiter = request->waiters.front();
        request->waiters.pop_front();
        waiter.resume();
    }
    if (!request->waiters.empty()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [request] { resumeWaiters(request); }, Qt::QueuedConnection);
    }
}

struct AnswerOf
{
    std::shared_ptr<SharedRequest> request;
    bool await_ready() const noexcept { return request->done; }
    void await_suspend(std::coroutine_handle<> waiter) const { request->waiters.push_back(waiter); }
    QJsonArray await_resume() const
    {
        if (request->failure)
            std::rethrow_exception(request->failure);
        return request->answer;
    }
};

QCoro::Task<QJsonArray> sharedRequestArray(QUrl url)
{
    const QString key = url.toString(QUrl::FullyEncoded);
    auto &inFlight = requestsInFlight();
    // The awaiters are named: GCC 12 may end a temporary's life inside a co_await before it resumes.
    if (const auto running = inFlight.constFind(key); running != inFlight.cend()) {
        const AnswerOf shared{*running};
        co_return co_await shared;
    }

    const auto request = std::make_shared<SharedRequest>();
    inFlight.insert(key, request);
    try {
        request->answer = co_await requestArray(url);
    } catch (...) {
        request->failure = std::current_exception();
    }
    inFlight.remove(key);
    request->done = true;
    resumeWaiters(request);
    const AnswerOf own{request};
    co_return co_await own;
}

QString kindKey(const QString &model, const QString &platform, const QString &installationType)
{
    return model + QLatin1Char('\n') + platform + QLatin1Char('\n') + installationType;
}

QHash<QString, QString> &lastFailures()
{
    static QHash<QString, QString> failures;
    return failures;
}

} // namespace

QString QuarnUpdateAPI::unreachableText(const QString &reason)
{
    const QUrl base = Endpoints::updateBaseUrl();
    return QStringLiteral("Could not reach the update service at %1: %2")
        .arg(base.toString(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash), reason);
}

std::optional<QString> QuarnUpdateAPI::lastFailureFor(const QString &minerName, const QString &platform,
                                                      const QString &installationType)
{
    const auto &failures = lastFailures();
    const auto it = failures.constFind(kindKey(minerName, platform, installationType));
    if (it == failures.cend())
        return std::nullopt;
    return *it;
}

QByteArray QuarnUpdateAPI::formEncode(const QList<QPair<QString, QString>> &query)
{
    QByteArray out;
    for (const auto &[key, value] : query) {
        if (!out.isEmpty())
            out += '&';
        appendFormComponent(out, key);
        if (!value.isEmpty()) {
            out += '=';
            appendFormComponent(out, value);
        }
    }
    return out;
}

QUrl QuarnUpdateAPI::catalogueUrl(const QList<QPair<QString, QString>> &query)
{
    QUrl url = Url::join(Endpoints::updateBaseUrl(), QLatin1String(kCataloguePath));
    // Already fully encoded: tolerant mode keeps every %XX and "+" exactly as written.
    url.setQuery(QString::fromLatin1(formEncode(query)), QUrl::TolerantMode);
    return url;
}

QCoro::Task<QList<QuarnUpdate>> QuarnUpdateAPI::getAvailableUpdates(QString minerName, QString platform,
                                                                    QString installationType)
{
    const QList<QPair<QString, QString>> query{{QStringLiteral("minerName"), minerName},
                                               {QStringLiteral("platform"), platform},
                                               {QStringLiteral("installationType"), installationType}};
    const QUrl url = catalogueUrl(query);
    const QString key = kindKey(minerName, platform, installationType);
    QJsonArray array;
    try {
        array = co_await sharedRequestArray(url);
    } catch (const std::exception &error) {
        lastFailures().insert(key, failureText(error));
        throw;
    }
    lastFailures().remove(key);

    QList<QuarnUpdate> updates;
    updates.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            throw Failure::general(
                QStringLiteral("Invalid release in the update catalogue: not a JSON object"));
        updates.append(QuarnUpdate::parse(element.toObject()));
    }
    co_return updates;
}

QCoro::Task<QStringList> QuarnUpdateAPI::getAvailableVersions()
{
    const QList<QPair<QString, QString>> query{{QStringLiteral("action"), QStringLiteral("get_versions")}};
    const QUrl url = catalogueUrl(query);
    const QJsonArray array = co_await requestArray(url);

    QStringList versions;
    versions.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isString())
            throw Failure::general(QStringLiteral("Invalid version in the update catalogue: not a string"));
        versions.append(element.toString());
    }
    co_return versions;
}
