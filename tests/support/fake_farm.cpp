/*
 * Runs a farm of fake miner HTTP servers on IPv4 loopback addresses, on the caller's event loop.
 * FakeFarm creates, owns and deletes its FakeMiners. Each miner attaches an HttpServerCore to its
 * own QTcpServer and gets three callbacks: one for a request head, one for a complete request and
 * one for a malformed request. A complete request is recorded, answered from its path and method,
 * changed by any per-(method, path) override, and passed to the exchange with a delay and both the
 * miner's and the farm's gates. Upload concurrency is counted per miner and across the farm, from
 * each upload's head until the exchange's end callback. The configuration is read on every
 * request, so a test can change it between requests.
 */
#include "fake_farm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

namespace {

const QString pagePath = QStringLiteral("/");
const QString infoPath = QStringLiteral("/api/v1/info");
const QString unlockPath = QStringLiteral("/api/v1/unlock");
const QString uploadPath = QStringLiteral("/api/v1/firmware/update");
const QString summaryPath = QStringLiteral("/api/v1/summary");
const QString settingsPath = QStringLiteral("/api/v1/settings");
// Log paths are this prefix followed by one of logNames. Every path is compared exactly with
// HttpRequest::path.
const QString logsPrefix = QStringLiteral("/api/v1/logs/");

const QByteArray defaultPage = "<!DOCTYPE html>\n"
                               "<html><head><meta charset=\"utf-8\"><title>GorvainOS</title></head>\n"
                               "<body><div id=\"app\">GorvainOS web interface</div>"
                               "<script src=\"/assets/index.js\"></script></body></html>\n";

// The POST commands of the monitoring bridge, answered 200 with an empty object.
const QStringList commandPaths = {
    QStringLiteral("/api/v1/mining/restart"), QStringLiteral("/api/v1/mining/pause"),
    QStringLiteral("/api/v1/mining/start"),   QStringLiteral("/api/v1/mining/resume"),
    QStringLiteral("/api/v1/system/reboot"),  QStringLiteral("/api/v1/find-miner"),
};
// Only these names after logsPrefix count as bridge calls. Any other path under the logs prefix is
// answered with 404.
const QStringList logNames = {QStringLiteral("status"), QStringLiteral("miner"), QStringLiteral("autotune")};

// Every refusal in this file goes through here, so each error body is {"error": message} with the
// given status.
HttpAnswer jsonError(int status, const QString &message)
{
    return HttpAnswer::json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}));
}

// The page, padded with spaces to `size` bytes: a body that a trickled answer never finishes.
QByteArray paddedPage(const QByteArray &page, qint64 offset, qint64 length)
{
    // Returns the window [offset, offset + length) of the page, with spaces after the page's end.
    // For example, a 100-byte page read at offset 96 with length 8 gives the last 4 page bytes and
    // then 4 spaces.
    QByteArray bytes(length, ' ');
    for (qint64 i = 0; i < length && offset + i < page.size(); ++i)
        bytes[i] = page.at(offset + i);
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------------------------------

FakeMiner::FakeMiner(FakeFarm *farm, const QHostAddress &address, quint16 port, const FakeMinerConfig &config)
    : QObject(farm), m_farm(farm), m_address(address), m_port(port), m_config(config)
{
    m_core = new HttpServerCore(this);
    m_core->onRequestHead = [this](HttpExchange &exchange) { onRequestHead(exchange); };
    m_core->onRequest = [this](HttpExchange &exchange) { onRequest(exchange); };
    // A malformed request is copied into the records so tests can see it with its protocol error.
    // It never reaches answer().
    m_core->onProtocolError = [this](const HttpRequest &request) {
        record(std::make_shared<HttpRequest>(request));
    };
}

FakeMiner::~FakeMiner()
{
    stop();
}

bool FakeMiner::listen(QString *error)
{
    // The core is attached to the server before listening starts.
    m_server = new QTcpServer(this);
    m_core->serve(m_server);
    // On failure, *error is filled, so it must not be null. Hints are added for the two bind
    // errors that tests most often hit.
    if (m_server->listen(m_address, m_port))
        return true;
    *error =
        QStringLiteral("Cannot listen on %1:%2: %3").arg(host()).arg(m_port).arg(m_server->errorString());
    if (m_server->serverError() == QAbstractSocket::SocketAccessError)
        *error += QStringLiteral(" (ports below 1024 need root or CAP_NET_BIND_SERVICE)");
    else if (m_server->serverError() == QAbstractSocket::AddressInUseError)
        *error += QStringLiteral(" (another test executable uses this loopback slice?)");
    return false;
}

bool FakeMiner::isListening() const
{
    // False before listen() succeeds, and after stop() has closed the server.
    return m_server && m_server->isListening();
}

void FakeMiner::stop()
{
    if (m_server)
        m_server->close();
    // Answers held by this miner's gate are dropped before the connections they would go to are
    // closed.
    m_gate.clear();
    m_core->closeAll();
}

QUrl FakeMiner::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host());
    if (m_port != 80)
        url.setPort(m_port);
    url.setPath(QStringLiteral("/"));
    return url;
}

QUrl FakeMiner::url(const QString &path) const
{
    QUrl url = baseUrl();
    // The given path replaces the base path "/" entirely.
    url.setPath(path);
    return url;
}

QString FakeMiner::token() const
{
    return m_config.token.isEmpty() ? QStringLiteral("token-") + host() : m_config.token;
}

QJsonObject FakeMiner::infoObject() const
{
    // A configured object replaces the generated one entirely. It also feeds summaryObject's
    // miner_type and settingsObject's hostname.
    if (m_config.info)
        return *m_config.info;
    const quint32 ip = m_address.toIPv4Address();
    const int slice = (ip >> 8) & 0xff;
    const int hostPart = ip & 0xff;
    const QString mac = QStringLiteral("02:00:7f:%1:%2:%3")
                            .arg((ip >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                            .arg(slice, 2, 16, QLatin1Char('0'))
                            .arg(hostPart, 2, 16, QLatin1Char('0'));
    const QJsonObject networkStatus{
        {QStringLiteral("hostname"), QStringLiteral("miner-%1-%2").arg(slice).arg(hostPart)},
        {QStringLiteral("mac"), mac},
        {QStringLiteral("ip"), host()},
        {QStringLiteral("netmask"), QStringLiteral("255.255.255.0")},
        {QStringLiteral("gateway"), QStringLiteral("127.0.%1.254").arg(slice)},
        {QStringLiteral("dhcp"), true},
        {QStringLiteral("dns"), QJsonArray{QStringLiteral("127.0.0.53")}},
    };
    return QJsonObject{
        {QStringLiteral("model"), QStringLiteral("Quarn Q19 Pro")},
        {QStringLiteral("platform"), QStringLiteral("xil")},
        {QStringLiteral("install_type"), QStringLiteral("nand")},
        {QStringLiteral("build_name"), QStringLiteral("quarn")},
        {QStringLiteral("fw_version"), QStringLiteral("2024.05.1")},
        {QStringLiteral("fw_name"), QStringLiteral("GorvainOS")},
        {QStringLiteral("serial"), QStringLiteral("QRN%1%2")
                                       .arg(slice, 3, 10, QLatin1Char('0'))
                                       .arg(hostPart, 3, 10, QLatin1Char('0'))},
        {QStringLiteral("system"),
         QJsonObject{
             {QStringLiteral("os"), QStringLiteral("GorvainOS")},
             {QStringLiteral("uptime"), 86400},
             {QStringLiteral("network_status"), networkStatus},
         }},
    };
}

QJsonObject FakeMiner::summaryObject() const
{
    if (m_config.summary)
        return *m_config.summary;
    QJsonArray chains;
    // Three chains with ids 1 to 3. Their hashrate_rt values are 34901, 34902 and 34903.
    for (int i = 1; i <= 3; ++i) {
        chains.append(QJsonObject{
            {QStringLiteral("id"), i},
            {QStringLiteral("status"), QJsonObject{{QStringLiteral("state"), QStringLiteral("mining")}}},
            {QStringLiteral("hashrate_rt"), 34900.0 + i},
            {QStringLiteral("pcb_temp"),
             QJsonObject{{QStringLiteral("min"), 41}, {QStringLiteral("max"), 58}}},
            {QStringLiteral("chip_temp"),
             QJsonObject{{QStringLiteral("min"), 55}, {QStringLiteral("max"), 74}}},
        });
    }
    // miner_type copies the info object's model, so a configured info also changes the summary.
    return QJsonObject{{QStringLiteral("miner"),
                        QJsonObject{
                            {QStringLiteral("miner_status"),
                             QJsonObject{{QStringLiteral("miner_state"), QStringLiteral("mining")},
                                         {QStringLiteral("miner_state_time"), 3600}}},
                            {QStringLiteral("miner_type"), infoObject().value(QStringLiteral("model"))},
                            {QStringLiteral("hr_realtime"), 104702.0},
                            {QStringLiteral("hr_average"), 104650.5},
                            {QStringLiteral("hw_errors"), 0},
                            {QStringLiteral("power_usage"), 3250},
                            {QStringLiteral("chains"), chains},
                        }}};
}

QJsonObject FakeMiner::settingsObject() const
{
    if (m_config.settings)
        return *m_config.settings;
    // The hostname is taken from the info object, configured or generated, so GET settings agrees
    // with GET info. A configured info without this path gives an empty hostname.
    const QJsonObject networkStatus = infoObject()
                                          .value(QStringLiteral("system"))
                                          .toObject()
                                          .value(QStringLiteral("network_status"))
                                          .toObject();
    const quint32 ip = m_address.toIPv4Address();
    // The gateway uses the same third address byte as infoObject, so both answers name the same
    // gateway.
    return QJsonObject{
        {QStringLiteral("miner"),
         QJsonObject{
             {QStringLiteral("overclock"),
              QJsonObject{{QStringLiteral("preset"), QStringLiteral("default")}}},
             {QStringLiteral("pools"),
              QJsonArray{QJsonObject{{QStringLiteral("url"), QStringLiteral("stratum+tcp://127.0.0.1:3333")},
                                     {QStringLiteral("user"), QStringLiteral("farm.worker1")},
                                     {QStringLiteral("pass"), QStringLiteral("x")}}}},
         }},
        {QStringLiteral("network"),
         QJsonObject{
             {QStringLiteral("dhcp"), true},
             {QStringLiteral("ipaddress"), host()},
             {QStringLiteral("netmask"), QStringLiteral("255.255.255.0")},
             {QStringLiteral("gateway"), QStringLiteral("127.0.%1.254").arg((ip >> 8) & 0xff)},
             {QStringLiteral("hostname"), networkStatus.value(QStringLiteral("hostname")).toString()},
             {QStringLiteral("dnsservers"), QJsonArray{QStringLiteral("127.0.0.53")}},
         }},
    };
}

QByteArray FakeMiner::logText(const QString &name) const
{
    // A configured log is used even when it is empty, because the check is for presence, not
    // content.
    if (m_config.logs.contains(name))
        return m_config.logs.value(name);
    return QStringLiteral(
               "[2024-05-01 12:00:00] %1: %2 log of %3\n[2024-05-01 12:00:30] %1: all chains mining\n")
        .arg(name, name, host())
        .toUtf8();
}

QList<HttpRequest> FakeMiner::requests() const
{
    // Returns copies, so a test can keep or edit them without touching the stored records.
    QList<HttpRequest> list;
    list.reserve(m_records.size());
    for (const auto &record : m_records)
        list.append(*record);
    return list;
}

QList<HttpRequest> FakeMiner::requests(const QString &path) const
{
    QList<HttpRequest> list;
    for (const auto &record : m_records) {
        if (record->path == path)
            list.append(*record);
    }
    return list;
}

HttpRequest FakeMiner::lastRequest(const QString &path) const
{
    // Searches from the newest record. With a record limit, older requests may already be gone
    // even though requestCount still counts them.
    for (auto it = m_records.crbegin(); it != m_records.crend(); ++it) {
        if ((*it)->path == path)
            return **it;
    }
    return {};
}

int FakeMiner::requestCount(const QString &path) const
{
    // An empty path sums the count of every path. Counts outlive records dropped by the limit, so
    // this total can exceed requests().size().
    if (path.isEmpty()) {
        int total = 0;
        for (int count : m_counts)
            total += count;
        return total;
    }
    return m_counts.value(path);
}

void FakeMiner::clearRecords()
{
    // Upload counters are left alone here; only resetCounters() touches them.
    m_records.clear();
    m_counts.clear();
}

void FakeMiner::resetCounters()
{
    m_counts.clear();
    // The maximum restarts from the uploads now in flight, not from 0. The in-flight count itself
    // is kept, because the end callbacks of those uploads will still decrement it.
    m_maxUploadsInFlight = m_uploadsInFlight;
    m_uploadsReceived = 0;
}

void FakeMiner::record(const std::shared_ptr<HttpRequest> &request)
{
    m_records.append(request);
    // With a limit of 3, a fourth record removes the oldest one. The count below still includes
    // it.
    if (m_farm->m_recordLimit > 0 && m_records.size() > m_farm->m_recordLimit)
        m_records.remove(0, m_records.size() - m_farm->m_recordLimit);
    ++m_counts[request->path];
    // The miner's signal is emitted before the farm's, and both carry the stored request.
    Q_EMIT requestRecorded(*request);
    Q_EMIT m_farm->requestRecorded(this, *request);
}

void FakeMiner::onRequestHead(HttpExchange &exchange)
{
    const HttpRequest &request = exchange.request();
    // Only POST uploads are tracked from their head, before the body arrives. Every other request
    // waits for onRequest.
    if (request.method != "POST" || request.path != uploadPath)
        return;
    // In flight from its head until its answer has been sent (or its connection is gone).
    ++m_uploadsInFlight;
    m_maxUploadsInFlight = std::max(m_maxUploadsInFlight, m_uploadsInFlight);
    ++m_farm->m_uploadsInFlight;
    // The farm keeps its own maximum. Two miners with one upload each give the farm an in-flight
    // count and maximum of 2, while each miner's maximum is 1.
    m_farm->m_maxUploadsInFlight = std::max(m_farm->m_maxUploadsInFlight, m_farm->m_uploadsInFlight);
    if (m_config.uploadStallAfterBytes >= 0)
        exchange.stallBody(m_config.uploadStallAfterBytes, m_config.silentLimitMs);
    // The end callback may run after the miner or the farm is gone, so both are guarded and a gone
    // object is skipped.
    QPointer<FakeFarm> farm = m_farm;
    QPointer<FakeMiner> self = this;
    exchange.setEndCallback([farm, self](bool) {
        if (self)
            --self->m_uploadsInFlight;
        if (farm)
            --farm->m_uploadsInFlight;
    });
}

void FakeMiner::onRequest(HttpExchange &exchange)
{
    // Recording happens first, so silent and overridden requests are counted too.
    record(exchange.requestPointer());
    const auto override = m_config.overrides.constFind({exchange.request().method, exchange.request().path});
    const bool hasOverride = override != m_config.overrides.cend();
    if (m_config.silent || (hasOverride && override->silent)) {
        exchange.neverRespond(m_config.silentLimitMs);
        return;
    }
    // The delay starts from the configuration; answer() may add uploadDelayMs and an override adds
    // its own. For example, 100 + 50 + 20 gives 170 ms.
    int delayMs = m_config.delayMs;
    HttpAnswer response = answer(exchange, &delayMs);
    if (hasOverride) {
        if (override->status)
            response.status = *override->status;
        if (override->body) {
            // A fixed body cancels a generated or trickled body, so an override on a trickled page
            // sends this body instead.
            response.body = *override->body;
            response.generatedSize = -1;
            response.trickleBytes = 0;
        }
        if (override->contentType) {
            // Every Content-Type header is removed, whatever its case, so the answer carries only
            // the override's.
            response.headers.removeIf([](const auto &header) {
                return QByteArrayView(header.first).compare("Content-Type", Qt::CaseInsensitive) == 0;
            });
            response.headers.append({"Content-Type", *override->contentType});
        }
        // Extra headers are appended, not replaced, so a name that is already present appears
        // twice.
        response.headers += override->extraHeaders;
        delayMs += override->delayMs;
    }
    // Both the miner's gate and the farm's gate are passed, so a hold set on either one applies to
    // this answer.
    exchange.respondLater(std::move(response), delayMs, {&m_gate, &m_farm->m_gate});
}

bool FakeMiner::authorized(const HttpRequest &request) const
{
    // Requires an exact byte match with "Bearer " followed by the UTF-8 token. A missing header
    // fails.
    return request.header("Authorization") == "Bearer " + token().toUtf8();
}

HttpAnswer FakeMiner::answer(HttpExchange &exchange, int *delayMs)
{
    HttpRequest &request = exchange.request();
    const QString &path = request.path;
    // HEAD takes the same branches as GET.
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";

    // Order matters: the page, info, unlock and upload paths are answered before the bridge
    // checks, so apiRequiresToken never applies to them.
    if (path == pagePath) {
        if (!get)
            return jsonError(405, QStringLiteral("method not allowed"));
        const QByteArray page = m_config.page.isEmpty() ? defaultPage : m_config.page;
        HttpAnswer response = HttpAnswer::text(m_config.pageStatus, page, "text/html; charset=utf-8");
        if (m_config.pageTrickle) {
            // A body far longer than the trickle can deliver before its limit, so it never completes, yet
            // announced below the probe's 1 MB bound, which a client may enforce from the head alone.
            response.body.clear();
            // A 300-byte page is announced as 524288 bytes. At the defaults of 4 bytes per 100 ms,
            // 30 s delivers only 1200 bytes.
            response.generatedSize = std::max<qint64>(page.size(), 512 * 1024);
            response.generator = [page](qint64 offset, qint64 length) {
                return paddedPage(page, offset, length);
            };
            // At least one byte goes out per interval, so a zero or negative trickleBytes still
            // trickles.
            response.trickleBytes = std::max(1, m_config.trickleBytes);
            response.trickleIntervalMs = m_config.trickleIntervalMs;
            response.trickleLimitMs = m_config.trickleLimitMs;
        }
        return response;
    }
    if (path == infoPath) {
        if (!get)
            return jsonError(405, QStringLiteral("method not allowed"));
        return HttpAnswer::json(m_config.infoStatus, QJsonDocument(infoObject()));
    }
    if (path == unlockPath) {
        if (!post)
            return jsonError(405, QStringLiteral("method not allowed"));
        return answerUnlock(request);
    }
    if (path == uploadPath) {
        if (!post)
            return jsonError(405, QStringLiteral("method not allowed"));
        // Counted once the whole body has arrived, whatever the answer. The upload delay adds to
        // the delay the caller passed in.
        ++m_uploadsReceived;
        *delayMs += m_config.uploadDelayMs;
        return answerUpload(request);
    }

    const bool bridgeCall = path == summaryPath || path == settingsPath || commandPaths.contains(path) ||
                            (path.startsWith(logsPrefix) && logNames.contains(path.mid(logsPrefix.size())));
    if (!bridgeCall)
        return jsonError(404, QStringLiteral("not found"));
    // The token is checked before the method, so a wrong method without a token gets 401, not 405.
    if (m_config.apiRequiresToken && !authorized(request)) {
        request.handlerError = QStringLiteral("missing or wrong bearer token");
        return jsonError(401, QStringLiteral("unauthorized"));
    }
    if (path == summaryPath) {
        if (!get)
            return jsonError(405, QStringLiteral("method not allowed"));
        return HttpAnswer::json(200, QJsonDocument(summaryObject()));
    }
    if (commandPaths.contains(path)) {
        if (!post)
            return jsonError(405, QStringLiteral("method not allowed"));
        return HttpAnswer::json(200, QByteArray("{}"));
    }
    if (path == settingsPath) {
        if (get)
            return HttpAnswer::json(200, QJsonDocument(settingsObject()));
        if (!post)
            return jsonError(405, QStringLiteral("method not allowed"));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        // A body that was not kept is refused just like invalid JSON.
        if (!request.bodyKept || error.error != QJsonParseError::NoError || !document.isObject()) {
            request.handlerError = QStringLiteral("settings body is not a JSON object");
            return jsonError(400, request.handlerError);
        }
        return HttpAnswer::json(200, QByteArray("{}"));
    }
    // Only the log paths reach this point.
    if (!get)
        return jsonError(405, QStringLiteral("method not allowed"));
    return HttpAnswer::text(200, logText(path.mid(logsPrefix.size())), "text/plain; charset=utf-8");
}

HttpAnswer FakeMiner::answerUnlock(HttpRequest &request) const
{
    HttpAnswer response;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    // Reading pw before the checks is harmless, because a non-object document gives an empty
    // object and an undefined value.
    const QJsonValue pw = document.object().value(QStringLiteral("pw"));
    if (!request.bodyKept || error.error != QJsonParseError::NoError || !document.isObject() ||
        !pw.isString()) {
        request.handlerError = QStringLiteral("login body is not a JSON object with a text \"pw\"");
        response = jsonError(400, request.handlerError);
    } else if (pw.toString() != m_config.password) {
        request.handlerError = QStringLiteral("wrong password");
        response = jsonError(403, QStringLiteral("wrong password"));
    } else {
        response = HttpAnswer::json(200, QJsonDocument(QJsonObject{{QStringLiteral("token"), token()}}));
    }
    // The forced status and body are applied after the password check. handlerError still reports
    // the real outcome while the client sees the forced answer.
    if (m_config.unlockStatus)
        response.status = *m_config.unlockStatus;
    if (m_config.unlockBody)
        response.body = *m_config.unlockBody;
    return response;
}

HttpAnswer FakeMiner::answerUpload(HttpRequest &request) const
{
    auto refuse = [&request](int status, const QString &reason) {
        request.handlerError = reason;
        return jsonError(status, reason);
    };
    // The checks run in this order, and the first failure decides both the status and
    // handlerError.
    if (!authorized(request))
        return refuse(401, QStringLiteral("missing or wrong bearer token"));
    if (!request.isMultipart)
        return refuse(400, QStringLiteral("body is not multipart/form-data"));
    if (!request.multipartError.isEmpty())
        return refuse(400, QStringLiteral("malformed multipart body: ") + request.multipartError);
    const MultipartPart *keepSettings = request.part("keep_settings");
    if (!keepSettings)
        return refuse(400, QStringLiteral("no \"keep_settings\" field"));
    if (keepSettings->hasFilename)
        return refuse(400, QStringLiteral("\"keep_settings\" is not a text field"));
    if (!request.part("file"))
        return refuse(400, QStringLiteral("no \"file\" part"));
    // The firmware's parser reads the text field first, then streams the file: no other order.
    QStringList names;
    for (const MultipartPart &part : std::as_const(request.parts))
        names.append(QString::fromUtf8(part.name));
    // The part names must be exactly this list. A third part, a repeated part or the reverse order
    // is refused, with the order that was actually received in the reason.
    if (names != QStringList{QStringLiteral("keep_settings"), QStringLiteral("file")})
        return refuse(400, QStringLiteral("parts in the order ") + names.join(QStringLiteral(", ")) +
                               QStringLiteral(", not keep_settings, file"));
    // uploadBody is sent as given.
    HttpAnswer response = HttpAnswer::json(m_config.uploadStatus, m_config.uploadBody);
    return response;
}

// ---------------------------------------------------------------------------------------------------

FakeFarm::FakeFarm(QObject *parent) : QObject(parent) {}

FakeFarm::~FakeFarm()
{
    stop();
    // stop() has already closed every connection before the miners are emptied out of the list and
    // deleted.
    qDeleteAll(std::exchange(m_miners, {}));
}

FakeMiner *FakeFarm::addMiner(const QHostAddress &address, const FakeMinerConfig &config, quint16 port)
{
    // Network safety: a fake miner is reachable from this machine only.
    if (!address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol) {
        // Any non-loopback address or IPv6 address is refused before anything is bound.
        m_error = QStringLiteral("Refusing to listen on %1: fake miners use IPv4 loopback addresses only")
                      .arg(address.toString());
        return nullptr;
    }
    // The same address on another port is allowed. Only the first miner found at the address is
    // compared.
    if (FakeMiner *existing = miner(address); existing && existing->port() == port) {
        m_error = QStringLiteral("%1 is already a miner of this farm").arg(address.toString());
        return nullptr;
    }
    auto *fake = new FakeMiner(this, address, port, config);
    // listen() writes its reason straight into m_error. A miner that fails to listen is deleted
    // and never added.
    if (!fake->listen(&m_error)) {
        delete fake;
        return nullptr;
    }
    m_miners.append(fake);
    return fake;
}

QList<FakeMiner *> FakeFarm::addMiners(int slice, int firstHost, int count, const FakeMinerConfig &config)
{
    QList<FakeMiner *> added;
    // All or none: on the first failure, every miner this call added is removed and deleted, and
    // m_error keeps the reason.
    for (int host = firstHost; host < firstHost + count; ++host) {
        if (host < 1 || host > 254) {
            m_error = QStringLiteral("host %1 is outside 1 to 254").arg(host);
        } else {
            // Slice 20 and host 1 give 127.0.20.1. Only the low byte of the slice is used, so
            // slice 276 also gives 127.0.20.x.
            const quint32 ip = (127u << 24) | (quint32(slice & 0xff) << 8) | quint32(host);
            if (FakeMiner *fake = addMiner(QHostAddress(ip), config)) {
                added.append(fake);
                continue;
            }
        }
        for (FakeMiner *fake : std::as_const(added)) {
            m_miners.removeOne(fake);
            delete fake;
        }
        return {};
    }
    return added;
}

FakeMiner *FakeFarm::miner(const QHostAddress &address) const
{
    for (FakeMiner *fake : m_miners) {
        // Compares addresses only, not ports, so the first matching miner in the list is returned.
        if (fake->address().isEqual(address))
            return fake;
    }
    return nullptr;
}

int FakeFarm::requestCount(const QString &path) const
{
    int total = 0;
    for (const FakeMiner *fake : m_miners)
        total += fake->requestCount(path);
    return total;
}

void FakeFarm::resetCounters()
{
    // The farm's maximum restarts from the uploads the farm has in flight, and then each miner
    // resets its own counters.
    m_maxUploadsInFlight = m_uploadsInFlight;
    for (FakeMiner *fake : std::as_const(m_miners))
        fake->resetCounters();
}

void FakeFarm::clearRecords()
{
    // Records and request counts are cleared; upload counters are untouched.
    for (FakeMiner *fake : std::as_const(m_miners))
        fake->clearRecords();
}

void FakeFarm::stop()
{
    // The farm's held answers are dropped first, then each miner closes its listener and
    // connections.
    m_gate.clear();
    for (FakeMiner *fake : std::as_const(m_miners))
        fake->stop();
}
