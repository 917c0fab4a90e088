#include "miner/miner_probe.h"

#include "common/clock.h"
#include "common/failure.h"
#include "common/http.h"
#include "common/plain_http.h"
#include "event_log/event_log.h"
#include "miner/miner_gorvainos.h"

#include <QNetworkRequest>

namespace {

// The firmware's web page carries this text; nothing else identifies a miner.
constexpr char kFirmwareMarker[] = "GorvainOS";
// A web page is small; anything larger is not a miner's page and is not read on.
constexpr qint64 kPageBytes = 1024 * 1024;
constexpr quint16 kPort = 80;

// Built from its parts, so that a host text cannot add a path, a query or credentials.
QUrl pageUrl(const QString &host)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPath(QStringLiteral("/"));
    return url;
}

std::chrono::milliseconds leftUntil(qint64 deadlineMs)
{
    return std::chrono::milliseconds(std::max<qint64>(0, deadlineMs - Clock::instance().elapsedMs()));
}

QCoro::Task<MinerPtr> probe(TcpSocketPtr connection, QUrl url, qint64 deadlineMs)
{
    const qint64 sentAt = EventLog::nowMicros();
    std::optional<HttpResponse> response;
    // A miner's page leaves the connection open for its first information read.
    TcpSocketPtr kept;
    try {
        if (connection)
            response =
                co_await PlainHttp::get(std::move(connection), url, leftUntil(deadlineMs), kPageBytes, &kept);
        if (!response) {
            // The first connection was gone before it answered, or there was none yet.
            TcpSocketPtr fresh = co_await TcpCheck::open(url.host(), kPort, leftUntil(deadlineMs));
            if (fresh)
                response =
                    co_await PlainHttp::get(std::move(fresh), url, leftUntil(deadlineMs), kPageBytes, &kept);
        }
    } catch (...) {
        // Refused, unreachable, too slow, unreadable: not a miner, and no trace in the log.
        co_return MinerPtr();
    }
    if (!response)
        co_return MinerPtr();

    EventLog &log = EventLog::instance();
    log.recordRequest(Http::requestRecord(QNetworkRequest(url), QByteArrayLiteral("GET"), sentAt));
    log.recordResponse(Http::responseRecord(*response, sentAt));

    // The status is not examined: some firmware builds serve their page with an error status.
    if (!response->body.contains(kFirmwareMarker))
        co_return MinerPtr();
    co_return MinerPtr(MinerQuarnOS::create(url, std::move(kept)));
}

} // namespace

QCoro::Task<MinerPtr> MinerProbe::overConnection(TcpSocketPtr connection, QString host)
{
    const QUrl url = pageUrl(host);
    if (!url.isValid() || url.host().isEmpty())
        co_return MinerPtr();
    co_return co_await probe(std::move(connection), url, Clock::instance().elapsedMs() + kTimeout.count());
}

QCoro::Task<std::shared_ptr<Miner>> Miner::fromService(QString host)
{
    co_return co_await MinerProbe::overConnection(TcpSocketPtr(), std::move(host));
}
