#include "quarn/quarn_update_api.h"

#include "common/endpoints.h"
#include "common/failure.h"
#include "common/http.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

namespace {

const char kCataloguePath[] = "/updater/updater.php";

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
QCoro::Task<QJsonArray> fetchArray(QUrl url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("QuarnHUB/1.0"));

    const HttpResponse response = co_await Http::get(request);
    if (response.statusCode != 200) {
        throw Failure::general(QStringLiteral("[%1] server returned %2")
                                   .arg(QString::fromUtf8(url.toEncoded()))
                                   .arg(response.statusCode));
    }

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure::general(
            QStringLiteral("The update catalogue did not answer with JSON: %1 at offset %2")
                .arg(error.errorString())
                .arg(error.offset));
    if (!document.isArray())
        throw Failure::general(QStringLiteral("The update catalogue did not answer with a JSON array"));
    co_return document.array();
}

// A catalogue question in flight. A refresh pass asks the same question for every miner of a model at
// once; on a farm of hundreds of miners of one model they all share the one answer.
struct Flight
{
    bool done = false;
    QJsonArray array;
    std::exception_ptr failure;
    std::vector<std::coroutine_handle<>> waiters;
};

QHash<QUrl, std::shared_ptr<Flight>> &flights()
{
    static QHash<QUrl, std::shared_ptr<Flight>> inFlight;
    return inFlight;
}

// Awaits a flight's answer; only points at the flight, which the awaiting task keeps alive.
struct Landed
{
    Flight *flight;
    bool await_ready() const noexcept { return flight->done; }
    void await_suspend(std::coroutine_handle<> handle) const { flight->waiters.push_back(handle); }
    QJsonArray await_resume() const
    {
        if (flight->failure)
            std::rethrow_exception(flight->failure);
        return flight->array;
    }
};

// The decoded answer to the question, asked once however many ask it at the same time.
QCoro::Task<QJsonArray> requestArray(QUrl url)
{
    if (const std::shared_ptr<Flight> joined = flights().value(url))
        co_return co_await Landed{joined.get()};

    const auto flight = std::make_shared<Flight>();
    flights().insert(url, flight);
    try {
        flight->array = co_await fetchArray(url);
    } catch (...) {
        flight->failure = std::current_exception();
    }
    flight->done = true;
    flights().remove(url);
    for (const std::coroutine_handle<> waiter : std::exchange(flight->waiters, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    co_return co_await Landed{flight.get()};
}

} // namespace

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
    QUrl url = Endpoints::updateBaseUrl();
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String(kCataloguePath));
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
    const QJsonArray array = co_await requestArray(url);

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
