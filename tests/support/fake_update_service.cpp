/*
 * Serves update catalogues and firmware downloads over HTTPS on localhost through HttpServerCore.
 * Each request, including one with a protocol error, is recorded and counted. onRequest sends it
 * to a registered file, to the catalogue or version list, to the app version, to the hub, or to a
 * 404. Per-route overrides can change the status or body, add a delay, or drop the connection.
 * Firmware bytes are generated from a seed taken from the file's path, so fileContent and
 * fileSha256 give tests the exact served bytes and hash without storing them. Every answer is
 * queued with respondLater against m_gate, which stop() clears.
 */
#include "fake_update_service.h"

#include "test_ca.h"

#include "sha256.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslServer>

namespace {

// These are matched exactly against the request path, without the query.
const QString cataloguePath = QStringLiteral("/updater/updater.php");
const QString versionPath = QStringLiteral("/updater/version.php");
const QString hubPath = QStringLiteral("/updater/hub.php");
// Hashing generates the content in slices of this size, so a large file is never held whole in
// memory.
const qint64 contentChunk = 1024 * 1024;

quint64 splitMix64(quint64 x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// The seed is the first 8 bytes of the path's SHA-256, read as a big-endian integer, so a path
// gives the same content in every run.
quint64 seedOf(const QString &path)
{
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    quint64 seed = 0;
    for (int i = 0; i < 8; ++i)
        seed = (seed << 8) | quint8(digest.at(i));
    return seed;
}

// Bytes [offset, offset + length) of the stream whose 8-byte block i is splitMix64(seed + i).
QByteArray generate(quint64 seed, qint64 offset, qint64 length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    char *out = bytes.data();
    qint64 position = offset;
    const qint64 end = offset + length;
    while (position < end) {
        // The block index is position / 8 and byte i of a block is bits 8i..8i+7. Offset 10 with
        // length 4 yields bytes 2 to 5 of splitMix64(seed + 1). Any range therefore equals the
        // same slice of the whole stream, so ranged, chunked and hashed generation agree.
        const quint64 block = splitMix64(seed + quint64(position / 8));
        for (qint64 i = position % 8; i < 8 && position < end; ++i, ++position)
            *out++ = char((block >> (8 * i)) & 0xff);
    }
    return bytes;
}

HttpAnswer jsonAnswer(int status, const QJsonValue &value)
{
    // Arrays stay arrays; any other value goes through toObject(), and a non-object becomes an
    // empty object.
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return HttpAnswer::json(status, document);
}

} // namespace

FakeUpdateService::FakeUpdateService(QObject *parent) : QObject(parent)
{
    m_core = new HttpServerCore(this);
    m_core->onRequest = [this](HttpExchange &exchange) { onRequest(exchange); };
    // Requests that fail to parse skip onRequest but are still recorded and counted.
    m_core->onProtocolError = [this](const HttpRequest &request) {
        record(std::make_shared<HttpRequest>(request));
    };
    m_defaultReleases = {
        {QStringLiteral("2.0.1"), QStringLiteral("stable"), QStringLiteral("/firmware/quarnos-2.0.1.bin")},
        {QStringLiteral("2.1.0-beta"), QStringLiteral("beta"),
         QStringLiteral("/firmware/quarnos-2.1.0-beta.bin")},
    };
    // Each default release URL is registered with a default FakeFirmwareFile, so the default
    // catalogue downloads without any setup.
    for (const FakeRelease &release : std::as_const(m_defaultReleases))
        addFile(release.url);
}

FakeUpdateService::~FakeUpdateService()
{
    stop();
}

bool FakeUpdateService::start()
{
    return start(TestCa::instance());
}

bool FakeUpdateService::start(const TestCa &ca)
{
    if (!ca.isValid()) {
        m_error = QStringLiteral("no test CA: ") + ca.errorString();
        return false;
    }
    if (!m_server) {
        m_server = new QSslServer(this);
        m_server->setHandshakeTimeout(10000);
        // The core is attached to the server once, when it is created.
        m_core->serve(m_server);
    }
    m_server->setSslConfiguration(ca.serverConfiguration());
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        m_error = QStringLiteral("Cannot listen on 127.0.0.1: ") + m_server->errorString();
        return false;
    }
    return true;
}

bool FakeUpdateService::isListening() const
{
    return m_server && m_server->isListening();
}

void FakeUpdateService::stop()
{
    if (m_server)
        m_server->close();
    m_gate.clear();
    m_core->closeAll();
}

quint16 FakeUpdateService::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QUrl FakeUpdateService::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

QUrl FakeUpdateService::fileUrl(const QString &path) const
{
    // The path is appended as text, so it needs a leading '/'.
    return QUrl(baseUrl().toString() + path);
}

void FakeUpdateService::exportEnvironment() const
{
    qputenv("QUARNHUB_UPDATE_URL", baseUrl().toString().toUtf8());
    qputenv("QUARNHUB_CA_FILE", TestCa::instance().caPemPath().toLocal8Bit());
}

QString FakeUpdateService::key(const QStringList &parts)
{
    // A separator no query value holds once decoded from text fields.
    return parts.join(QChar(0x1f));
}

void FakeUpdateService::setReleases(const QString &minerName, const QString &platform,
                                    const QString &installationType, const QList<FakeRelease> &releases)
{
    m_releases.insert(key({minerName, platform, installationType}), releases);
}

QList<FakeRelease> FakeUpdateService::releases(const QString &minerName, const QString &platform,
                                               const QString &installationType) const
{
    // Falls back to the defaults only when no list was set for the triple; an empty list set on
    // purpose is returned as empty.
    return m_releases.value(key({minerName, platform, installationType}), m_defaultReleases);
}

QStringList FakeUpdateService::versions() const
{
    // An explicit version list wins. Otherwise versions are collected in first-seen order without
    // duplicates, defaults first: defaults 2.0.1 and 2.1.0-beta plus a configured 2.0.1 and 3.0
    // give 2.0.1, 2.1.0-beta, 3.0.
    if (m_versions)
        return *m_versions;
    QStringList all;
    auto collect = [&all](const QList<FakeRelease> &releases) {
        for (const FakeRelease &release : releases) {
            if (!all.contains(release.version))
                all.append(release.version);
        }
    };
    collect(m_defaultReleases);
    for (const auto &releases : m_releases)
        collect(releases);
    return all;
}

void FakeUpdateService::setHubAnswer(const QString &minerName, const QString &platform,
                                     const QString &installationType, const QString &version,
                                     const QJsonArray &answer)
{
    // A set answer replaces the generated hub answer for exactly this miner, platform,
    // installation type and version.
    m_hubAnswers.insert(key({minerName, platform, installationType, version}), answer);
}

void FakeUpdateService::addFile(const QString &path, const FakeFirmwareFile &file)
{
    // Inserting replaces any file already registered at the path.
    m_files.insert(path, file);
}

FakeFirmwareFile *FakeUpdateService::file(const QString &path)
{
    const auto it = m_files.find(path);
    // Gives null for an unregistered path. Edits through the pointer change how later requests are
    // served.
    return it == m_files.end() ? nullptr : &it.value();
}

QByteArray FakeUpdateService::fileContent(const QString &path, qint64 offset, qint64 length)
{
    return generate(seedOf(path), offset, length);
}

QByteArray FakeUpdateService::fileSha256(const QString &path, qint64 size)
{
    const quint64 seed = seedOf(path);
    Sha256 hash;
    // A 2.5 MiB file is hashed as slices of 1 MiB, 1 MiB and 0.5 MiB. The size must equal the
    // served file.size for the hash to match.
    for (qint64 offset = 0; offset < size; offset += contentChunk)
        hash.addData(generate(seed, offset, std::min(contentChunk, size - offset)));
    return hash.result();
}

void FakeUpdateService::resetCounters()
{
    m_started.clear();
    m_completed.clear();
    m_counts.clear();
    // The peak starts again from the downloads in flight, so they still count toward the next
    // maximum. Records are kept.
    m_maxConcurrent = m_concurrent;
}

QList<HttpRequest> FakeUpdateService::requests() const
{
    QList<HttpRequest> list;
    for (const auto &record : m_records)
        list.append(*record);
    return list;
}

QList<HttpRequest> FakeUpdateService::requests(const QString &path) const
{
    QList<HttpRequest> list;
    for (const auto &record : m_records) {
        if (record->path == path)
            list.append(*record);
    }
    return list;
}

int FakeUpdateService::requestCount(const QString &path) const
{
    // An empty path gives the total over all paths. Counts are not trimmed by the record limit.
    if (!path.isEmpty())
        return m_counts.value(path);
    int total = 0;
    for (int count : m_counts)
        total += count;
    return total;
}

void FakeUpdateService::clearRecords()
{
    m_records.clear();
    m_counts.clear();
}

void FakeUpdateService::record(const std::shared_ptr<HttpRequest> &request)
{
    m_records.append(request);
    ++m_counts[request->path];
    // Trimming drops the oldest records only; m_counts keeps counting every request.
    if (m_recordLimit > 0 && m_records.size() > m_recordLimit)
        m_records.remove(0, m_records.size() - m_recordLimit);
    Q_EMIT requestRecorded(*request);
}

QString FakeUpdateService::absoluteUrl(const QString &url) const
{
    // Only URLs starting with '/' are made absolute against this service; any other URL passes
    // through unchanged.
    return url.startsWith(QLatin1Char('/')) ? baseUrl().toString() + url : url;
}

void FakeUpdateService::onRequest(HttpExchange &exchange)
{
    // Recorded before the method check, so rejected methods are counted too.
    record(exchange.requestPointer());
    const HttpRequest &request = exchange.request();
    if (request.method != "GET" && request.method != "HEAD") {
        exchange.respond(HttpAnswer::text(405, "method not allowed\n"));
        return;
    }
    // Registered files are checked before the routes, so a file at a route path is served as a
    // file.
    if (const auto it = m_files.constFind(request.path); it != m_files.cend()) {
        serveFile(exchange, it.value());
        return;
    }

    std::optional<Route> route;
    HttpAnswer response;
    if (request.path == cataloguePath) {
        Route which = Route::Catalogue;
        // answerCatalogue can change the route to Versions, so the override for get_versions is
        // looked up separately from the catalogue's.
        response = answerCatalogue(request, &which);
        route = which;
    } else if (request.path == versionPath) {
        route = Route::AppVersion;
        response = jsonAnswer(200, QJsonObject{{QStringLiteral("version"), m_appVersion}});
    } else if (request.path == hubPath) {
        route = Route::Hub;
        response = answerHub(request);
    } else {
        response = HttpAnswer::text(404, "not found\n");
    }
    // A 404 has no route, so no override applies to it; files use their own settings in serveFile.
    int delayMs = 0;
    if (route) {
        if (const auto it = m_overrides.constFind(*route); it != m_overrides.cend()) {
            if (it->dropConnection) {
                // Closes the connection without any answer.
                exchange.abortConnection();
                return;
            }
            if (it->status)
                response.status = *it->status;
            if (it->body)
                response.body = *it->body;
            delayMs = it->delayMs;
        }
    }
    exchange.respondLater(std::move(response), delayMs, {&m_gate});
}

HttpAnswer FakeUpdateService::answerCatalogue(const HttpRequest &request, Route *route) const
{
    const QString action = request.queryValue(QStringLiteral("action"));
    if (action == QStringLiteral("get_versions")) {
        *route = Route::Versions;
        return jsonAnswer(200, QJsonArray::fromStringList(versions()));
    }
    // Any other action gets a 400, with the route left at the Catalogue value the caller set.
    if (!action.isEmpty())
        return HttpAnswer::text(400, "unknown action\n");
    *route = Route::Catalogue;
    QJsonArray answer;
    const auto list = releases(request.queryValue(QStringLiteral("minerName")),
                               request.queryValue(QStringLiteral("platform")),
                               request.queryValue(QStringLiteral("installationType")));
    for (const FakeRelease &release : list) {
        answer.append(QJsonObject{{QStringLiteral("version"), release.version},
                                  {QStringLiteral("label"), release.label},
                                  {QStringLiteral("url"), absoluteUrl(release.url)}});
    }
    return jsonAnswer(200, answer);
}

HttpAnswer FakeUpdateService::answerHub(const HttpRequest &request) const
{
    const QString minerName = request.queryValue(QStringLiteral("minerName"));
    const QString platform = request.queryValue(QStringLiteral("platform"));
    const QString installationType = request.queryValue(QStringLiteral("installationType"));
    const QString version = request.queryValue(QStringLiteral("version"));
    const QString answerKey = key({minerName, platform, installationType, version});
    // Otherwise the answer is a one-element array with the matching release's URL, or an empty
    // array when no release matches; the status is always 200.
    if (m_hubAnswers.contains(answerKey))
        return jsonAnswer(200, m_hubAnswers.value(answerKey));
    QJsonArray answer;
    for (const FakeRelease &release : releases(minerName, platform, installationType)) {
        if (release.version == version) {
            answer.append(QJsonObject{{QStringLiteral("url"), absoluteUrl(release.url)}});
            break;
        }
    }
    return jsonAnswer(200, answer);
}

void FakeUpdateService::serveFile(HttpExchange &exchange, const FakeFirmwareFile &file)
{
    const QString path = exchange.request().path;
    if (exchange.request().method == "GET") { // a HEAD downloads nothing
        // Only GETs count as downloads.
        ++m_started[path];
        ++m_concurrent;
        m_maxConcurrent = std::max(m_maxConcurrent, m_concurrent);
        // The end callback may run after the service is gone; the QPointer turns it into a no-op
        // then.
        QPointer<FakeUpdateService> self = this;
        exchange.setEndCallback([self, path](bool answered) {
            if (!self)
                return;
            --self->m_concurrent;
            // An exchange that ends without a full answer counts as started but not completed.
            if (answered)
                ++self->m_completed[path];
        });
    }

    HttpAnswer response;
    // A redirect wins over the status. Location is made absolute when the target starts with '/'.
    if (!file.redirectTo.isEmpty()) {
        response = HttpAnswer::text(302, "moved\n");
        response.headers.append({"Location", absoluteUrl(file.redirectTo).toUtf8()});
    } else if (file.status != 200) {
        response = HttpAnswer::text(file.status, HttpAnswer::reasonPhrase(file.status) + '\n');
    } else {
        response.headers.append({QByteArray("Content-Type"), QByteArray("application/octet-stream")});
        if (!file.cacheControl.isEmpty())
            response.headers.append({"Cache-Control", file.cacheControl});
        const quint64 seed = seedOf(path);
        response.generatedSize = file.size;
        // Bytes are generated per range on demand, matching fileContent for the same path.
        response.generator = [seed](qint64 offset, qint64 length) { return generate(seed, offset, length); };
        response.sendContentLength = file.sendContentLength;
        response.chunked = file.chunked;
        if (file.failHalfway)
            response.closeAfterBodyBytes = file.size / 2;
        response.cutCleanly = file.cutCleanly;
        response.trickleBytes = file.trickleBytes;
        response.trickleIntervalMs = file.trickleIntervalMs;
        response.trickleLimitMs = file.trickleLimitMs;
    }
    exchange.respondLater(std::move(response), file.delayMs, {&m_gate});
}
