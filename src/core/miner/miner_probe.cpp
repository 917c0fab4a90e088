#include "miner/miner_probe.h"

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

// Built from its parts, so that a host text cannot add a path, a query or credentials.
QUrl pageUrl(const QString &host)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPath(QStringLiteral("/"));
    return url;
}

} // namespace

QCoro::Task<MinerPtr> MinerProbe::overConnection(TcpSocketPtr connection, QString host)
{
    const QUrl url = pageUrl(host);
    if (!url.isValid() || url.host().isEmpty())
        co_return MinerPtr();
    const qint64 sentAt = EventLog::nowMicros();
    HttpResponse response;
    // A miner's page leaves the connection open for its first information read.
    TcpSocketPtr kept;
    try {
        response =
            co_await PlainHttp::get(url, MinerProbe::kTimeout, kPageBytes, std::move(connection), &kept);
    } catch (...) {
        // Refused, unreachable, too slow, unreadable: not a miner, and no trace in the log.
        co_return MinerPtr();
    }

    // The status is not examined: some firmware builds serve their page with an error status.
    const bool isMiner = response.body.contains(kFirmwareMarker);
    EventLog &log = EventLog::instance();
    log.recordRequest(Http::requestRecord(QNetworkRequest(url), QByteArrayLiteral("GET"), sentAt));
    NetworkResponseRecord record = Http::responseRecord(response, sentAt);
    if (!isMiner) {
        // Whatever else answers on a farm's network (printers, cameras, routers) leaves only its status and
        // size: a scan of thousands of addresses must not fill the log with their pages.
        record.headers.clear();
        record.body = MinerProbe::otherPageText(response.body.size());
    }
    log.recordResponse(std::move(record));
    if (!isMiner)
        co_return MinerPtr();
    co_return MinerPtr(MinerQuarnOS::create(url, std::move(kept)));
}

QString MinerProbe::otherPageText(qint64 bytes)
{
    return QStringLiteral("(not a miner's page, %1 bytes, not kept)").arg(bytes);
}

QCoro::Task<std::shared_ptr<Miner>> Miner::fromService(QString host)
{
    co_return co_await MinerProbe::overConnection(TcpSocketPtr(), std::move(host));
}
