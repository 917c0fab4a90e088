#include "quarn/quarn_update_cache.h"

#include "common/clock.h"
#include "common/detached.h"
#include "common/endpoints.h"
#include "common/failure.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <QSet>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <utility>

namespace {

const QString kSourceCache = QStringLiteral("Cache");
const QString kSourceOnline = QStringLiteral("Online");
const QString kPartSuffix = QStringLiteral(".part");

// One download of one URL, shared by every fetch that asked for that URL while it ran.
class Download : public QObject
{
    Q_OBJECT
public:
    explicit Download(QString url) : url(std::move(url)) {}

    QString url;
    QString path;                   // the stored file, once complete
    std::optional<Failure> failure; // how it ended, when it failed
    int httpStatus = 0;             // the server's status, when it answered
    bool done = false;
    QPointer<QNetworkReply> reply; // while running

Q_SIGNALS:
    void progress(qint64 received, qint64 total); // total < 0 when not announced
    void finished();
};

struct IndexEntry
{
    qint64 validTillMs = 0; // fresh before this moment
    qint64 touchedMs = 0;   // last delivered or stored
};

bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Seconds of freshness announced by "cache-control": no-cache is stale at once; none means the default.
std::optional<qint64> announcedFreshSeconds(const QByteArray &cacheControl)
{
    bool noCache = false;
    std::optional<qint64> maxAge;
    for (const QByteArray &directive : cacheControl.split(',')) {
        const QByteArray token = directive.trimmed().toLower();
        if (token == "no-cache") {
            noCache = true;
        } else if (token.startsWith("max-age=")) {
            QByteArray value = token.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            bool ok = false;
            const qint64 seconds = value.toLongLong(&ok);
            if (ok && seconds >= 0)
                maxAge = seconds;
        }
    }
    if (noCache)
        return 0;
    return maxAge;
}

// Deletes a reply that may still be emitting: its handlers are cut first, the object goes later.
struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
};

// Removes the part file on every way out of a download that did not store it.
struct PartFileGuard
{
    QFile &file;
    bool keep = false;
    ~PartFileGuard()
    {
        if (keep)
            return;
        file.close();
        file.remove();
    }
};

// A release of any size takes the time it takes while bytes arrive; a server that stops sending
// (a dropped route, a hung mirror) fails the download after this long without a byte, so that the miners
// waiting for the file are freed.
constexpr std::chrono::seconds kDownloadStallTimeout{60};

// Aborts a download that received nothing for kDownloadStallTimeout, measured on the application clock.
// Built outside the coroutine: its handlers capture.
class StallWatch
{
public:
    explicit StallWatch(QNetworkReply *reply) : m_reply(reply)
    {
        arm();
        m_connections.append(
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { arm(); }));
        m_connections.append(
            QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [this] { arm(); }));
    }
    ~StallWatch()
    {
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
    }
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    bool expired() const { return m_expired; }

private:
    void arm()
    {
        m_timer = Clock::instance().singleShot(kDownloadStallTimeout, [this] {
            m_expired = true;
            // From the event loop, not from inside the clock's callback: the abort ends the download.
            if (m_reply)
                QMetaObject::invokeMethod(m_reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
        });
    }

    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<TimerHandle> m_timer;
    QList<QMetaObject::Connection> m_connections;
    bool m_expired = false;
};

// The server as an operator knows it: its host, with a port of its own.
QString serverName(const QUrl &url)
{
    return url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

} // namespace

struct QuarnUpdateCacheState
{
    QString filesDir;
    QString indexPath;
    QuarnUpdateCache::WallClock now;
    bool closed = false;

    std::map<QString, IndexEntry> index;                 // by URL
    std::map<QString, std::shared_ptr<Download>> active; // queued or running, by URL
    std::deque<std::shared_ptr<Download>> queue;         // waiting for a slot, in arrival order
    // One manager per download slot: a manager opens at most six connections to one host, and ten
    // downloads of one maker's host must all run.
    std::array<std::unique_ptr<QNetworkAccessManager>, QuarnUpdateCache::kMaxConcurrentDownloads> managers;
    std::array<bool, QuarnUpdateCache::kMaxConcurrentDownloads> busy{};
    int running = 0;
    // Files an upload is reading, by path, and those to remove once the last upload of them ends.
    std::map<QString, int> pins;
    QSet<QString> removeWhenUnpinned;

    bool pinned(const QString &path) const { return pins.count(path) > 0; }
    void unpin(const QString &path);

    qint64 nowMs() const { return now ? now() : QDateTime::currentMSecsSinceEpoch(); }

    // The stored name is a hash of the URL, so no URL can steer a path.
    QString filePath(const QString &url) const
    {
        const QByteArray hash = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
        return filesDir + QLatin1Char('/') + QString::fromLatin1(hash);
    }

    QNetworkAccessManager &manager(int slot)
    {
        auto &manager = managers[size_t(slot)];
        if (!manager) {
            manager = std::make_unique<QNetworkAccessManager>();
            manager->setTransferTimeout(0); // a release of any size takes the time it takes
        }
        return *manager;
    }

    void load();
    void save() const;
    void cleanUp();
    void removeEntry(const QString &url);
    std::shared_ptr<Download> join(const QString &url, const std::shared_ptr<QuarnUpdateCacheState> &self);
    void pump(const std::shared_ptr<QuarnUpdateCacheState> &self);
};

namespace {

QCoro::Task<> transfer(std::shared_ptr<QuarnUpdateCacheState> state, std::shared_ptr<Download> download,
                       int slot)
{
    const QString finalPath = state->filePath(download->url);
    QDir().mkpath(state->filesDir);
    QFile part(finalPath + kPartSuffix);
    PartFileGuard guard{part};
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Failure::general(QStringLiteral("Could not write the firmware file %1: %2")
                                   .arg(part.fileName(), part.errorString()));

    QNetworkRequest request{QUrl(download->url)};
    // The stored file is the release itself; with no transfer encoding the announced length is checkable.
    request.setRawHeader("Accept-Encoding", "identity");
    // Qt's default redirect policy never follows https to http, so the file stays on verified TLS.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(state->manager(slot).get(request));
    download->reply = reply.get();
    // Qt reads no further ahead than this, so a release of any size costs a bounded amount of memory.
    reply->setReadBufferSize(QuarnUpdateCache::kReadBufferBytes);

    QNetworkReply *r = reply.get();
    const StallWatch stall(r);
    const auto accepted = [r] {
        return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    };
    QString writeError;
    QObject::connect(r, &QIODevice::readyRead, r, [&, r] {
        const QByteArray chunk = r->readAll();
        if (!writeError.isEmpty() || !accepted())
            return; // the body of an error answer is of no use
        if (part.write(chunk) != chunk.size()) {
            writeError = part.errorString();
            QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    });
    // The total is what the server announced; Qt reports one at the end even when none was announced.
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [&, r](qint64 received, qint64) {
        if (!writeError.isEmpty() || !accepted())
            return;
        const QVariant announced = r->header(QNetworkRequest::ContentLengthHeader);
        Q_EMIT download->progress(received, announced.isValid() ? announced.toLongLong() : -1);
    });

    if (!r->isFinished())
        co_await qCoro(r, &QNetworkReply::finished);
    r->disconnect();
    download->reply = nullptr;

    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    download->httpStatus = status.toInt();
    if (writeError.isEmpty() && accepted()) {
        const QByteArray rest = r->readAll();
        if (part.write(rest) != rest.size() || !part.flush())
            writeError = part.errorString();
    }
    if (!writeError.isEmpty())
        throw Failure::general(
            QStringLiteral("Could not write the firmware file %1: %2").arg(part.fileName(), writeError));
    if (stall.expired() && r->error() == QNetworkReply::OperationCanceledError)
        throw Failure::bare(QStringLiteral("No data from %1 for %2 s")
                                .arg(serverName(QUrl(download->url)))
                                .arg(kDownloadStallTimeout.count()));
    // Refused, unreachable, TLS, a connection that broke off: the client's own text.
    if (!status.isValid() || (r->error() != QNetworkReply::NoError && !isHttpStatusError(r->error())))
        throw Failure::bare(r->errorString());
    if (download->httpStatus != 200)
        throw Failure::general(
            QStringLiteral("[%1] server returned %2").arg(download->url).arg(download->httpStatus));
    const QVariant announced = r->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() != part.size())
        throw Failure::bare(QStringLiteral("The download of %1 ended after %2 of %3 bytes")
                                .arg(download->url)
                                .arg(part.size())
                                .arg(announced.toLongLong()));
    part.close();

    const qint64 now = state->nowMs();
    const qint64 freshSeconds =
        announcedFreshSeconds(r->rawHeader("cache-control")).value_or(QuarnUpdateCache::kDefaultFreshSeconds);
    // A copy an upload is reading stays: on Windows it could be neither removed nor replaced.
    if (state->pinned(finalPath))
        throw Failure::general(
            QStringLiteral("The firmware file %1 is being uploaded and cannot be replaced now")
                .arg(finalPath));
    // The copy in hand, if any, is replaced by the new one.
    state->removeWhenUnpinned.remove(finalPath);
    QFile::remove(finalPath);
    if (!part.rename(finalPath))
        throw Failure::general(
            QStringLiteral("Could not store the firmware file %1: %2").arg(finalPath, part.errorString()));
    guard.keep = true;
    download->path = finalPath;
    state->index[download->url] = IndexEntry{now + freshSeconds * 1000, now};
    state->save();
}

QCoro::Task<> runDownload(std::shared_ptr<QuarnUpdateCacheState> state, std::shared_ptr<Download> download,
                          int slot)
{
    try {
        co_await transfer(state, download, slot);
    } catch (const Failure &failure) {
        download->failure = failure;
    } catch (const std::exception &error) {
        download->failure = Failure::bare(failureText(error));
    }
    state->busy[size_t(slot)] = false;
    --state->running;
    state->active.erase(download->url);
    if (!download->failure)
        state->cleanUp();
    state->pump(state);
    download->done = true;
    Q_EMIT download->finished();
}

// Fails the fetch at once unless the address is https: firmware comes only over verified TLS.
void requireSecure(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        throw Failure::general(QStringLiteral("Invalid firmware address: %1").arg(url));
    if (parsed.scheme() != QLatin1String("https"))
        throw Failure::general(
            QStringLiteral("Refusing to download firmware over an insecure connection: %1").arg(url));
}

} // namespace

void QuarnUpdateCacheState::load()
{
    index.clear();
    QFile file(indexPath);
    if (file.open(QIODevice::ReadOnly)) {
        // A damaged index is dropped: the files it named are swept below and downloaded again when needed.
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        const QJsonArray files = document.object().value(QStringLiteral("files")).toArray();
        for (const QJsonValue &value : files) {
            const QJsonObject object = value.toObject();
            const QString url = object.value(QStringLiteral("url")).toString();
            if (url.isEmpty() || !QFileInfo::exists(filePath(url)))
                continue;
            index[url] = IndexEntry{qint64(object.value(QStringLiteral("validTill")).toDouble()),
                                    qint64(object.value(QStringLiteral("touched")).toDouble())};
        }
    }

    // Files no entry names (a part file left by a run that ended mid-download, a file whose entry was
    // lost) would otherwise stay in the folder for good. Only names of this cache's own form are touched.
    QSet<QString> known;
    for (const auto &[url, entry] : index)
        known.insert(QFileInfo(filePath(url)).fileName());
    const QDir dir(filesDir);
    for (const QString &name : dir.entryList(QDir::Files)) {
        const QString stem = name.endsWith(kPartSuffix) ? name.chopped(kPartSuffix.size()) : name;
        const bool ours = stem.size() == 64 && std::all_of(stem.begin(), stem.end(), [](QChar c) {
                              return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
                          });
        if (ours && !known.contains(name) && !pinned(dir.filePath(name)))
            QFile::remove(dir.filePath(name));
    }
    cleanUp();
    save();
}

void QuarnUpdateCacheState::save() const
{
    QJsonArray files;
    for (const auto &[url, entry] : index) {
        files.append(QJsonObject{{QStringLiteral("url"), url},
                                 {QStringLiteral("validTill"), double(entry.validTillMs)},
                                 {QStringLiteral("touched"), double(entry.touchedMs)}});
    }
    QDir().mkpath(QFileInfo(indexPath).absolutePath());
    QSaveFile file(indexPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("Firmware cache: cannot write the index %s: %s", qPrintable(indexPath),
                 qPrintable(file.errorString()));
        return;
    }
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Compact));
    if (!file.commit())
        qWarning("Firmware cache: cannot write the index %s: %s", qPrintable(indexPath),
                 qPrintable(file.errorString()));
}

void QuarnUpdateCacheState::removeEntry(const QString &url)
{
    const QString path = filePath(url);
    if (pinned(path))
        removeWhenUnpinned.insert(path);
    else
        QFile::remove(path);
    index.erase(url);
}

void QuarnUpdateCacheState::unpin(const QString &path)
{
    auto it = pins.find(path);
    if (it == pins.end() || --it->second > 0)
        return;
    pins.erase(it);
    if (removeWhenUnpinned.remove(path)) {
        const bool indexedAgain = std::any_of(
            index.begin(), index.end(), [&](const auto &entry) { return filePath(entry.first) == path; });
        if (!indexedAgain)
            QFile::remove(path);
    }
    // What was kept for the upload may now be over the limits.
    if (!closed)
        cleanUp();
}

void QuarnUpdateCacheState::cleanUp()
{
    const qint64 now = nowMs();
    bool changed = false;
    for (auto it = index.begin(); it != index.end();) {
        if (now - it->second.touchedMs > QuarnUpdateCache::kStalePeriodSeconds * 1000 &&
            !pinned(filePath(it->first))) {
            QFile::remove(filePath(it->first));
            it = index.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    while (index.size() > size_t(QuarnUpdateCache::kMaxFiles)) {
        // The least recently used file that no upload is reading; pinned ones wait for their unpinning.
        auto oldest = index.end();
        for (auto it = index.begin(); it != index.end(); ++it) {
            if (!pinned(filePath(it->first)) &&
                (oldest == index.end() || it->second.touchedMs < oldest->second.touchedMs))
                oldest = it;
        }
        if (oldest == index.end())
            break;
        removeEntry(oldest->first);
        changed = true;
    }
    if (changed)
        save();
}

std::shared_ptr<Download> QuarnUpdateCacheState::join(const QString &url,
                                                      const std::shared_ptr<QuarnUpdateCacheState> &self)
{
    if (auto it = active.find(url); it != active.end())
        return it->second;
    auto download = std::make_shared<Download>(url);
    if (closed) {
        download->failure = Failure::general(QStringLiteral("The firmware cache is closed"));
        download->done = true;
        return download;
    }
    active[url] = download;
    queue.push_back(download);
    pump(self);
    return download;
}

void QuarnUpdateCacheState::pump(const std::shared_ptr<QuarnUpdateCacheState> &self)
{
    while (!closed && !queue.empty() && running < QuarnUpdateCache::kMaxConcurrentDownloads) {
        auto download = queue.front();
        queue.pop_front();
        const int slot = int(std::find(busy.begin(), busy.end(), false) - busy.begin());
        busy[size_t(slot)] = true;
        ++running;
        detached(runDownload(self, download, slot), QStringLiteral("Firmware download"));
    }
}

QuarnUpdateCache::QuarnUpdateCache(QString filesDir, QString indexPath, WallClock now, QObject *parent)
    : QObject(parent), m_state(std::make_shared<QuarnUpdateCacheState>())
{
    m_state->filesDir = std::move(filesDir);
    m_state->indexPath = std::move(indexPath);
    m_state->now = std::move(now);
    m_state->load();
}

QuarnUpdateCache::~QuarnUpdateCache()
{
    m_state->closed = true;
    // Queued downloads never start; their fetches end with the failure.
    auto queued = std::move(m_state->queue);
    for (auto &download : queued) {
        m_state->active.erase(download->url);
        download->failure = Failure::general(QStringLiteral("The firmware cache is closed"));
        download->done = true;
        Q_EMIT download->finished();
    }
    // Running ones end as broken-off downloads: no file indexed, no part file left.
    std::vector<QPointer<QNetworkReply>> replies;
    for (const auto &[url, download] : m_state->active)
        replies.push_back(download->reply);
    for (auto &reply : replies) {
        if (reply)
            reply->abort();
    }
}

QuarnUpdateCache &QuarnUpdateCache::instance()
{
    static auto *cache =
        new QuarnUpdateCache(QDir::tempPath() + QStringLiteral("/quarnupdatecache"),
                             Endpoints::dataDir() + QStringLiteral("/quarnupdatecache.json"));
    return *cache;
}

QCoro::Task<> QuarnUpdateCache::fetch(QString url, std::function<void(const CacheEvent &)> onEvent)
{
    auto state = m_state; // the cache's state outlives every wait below
    requireSecure(url);

    bool delivered = false;
    if (auto it = state->index.find(url); it != state->index.end()) {
        const QString path = state->filePath(url);
        if (QFileInfo::exists(path)) {
            const qint64 now = state->nowMs();
            const bool fresh = it->second.validTillMs > now;
            it->second.touchedMs = now;
            state->save();
            onEvent(CachedFile{path, kSourceCache, url});
            delivered = true;
            // A stale copy that an upload is reading cannot be replaced now: it serves this fetch too.
            if (fresh || state->pinned(path))
                co_return;
        } else {
            // The system cleared the temporary folder under us.
            state->index.erase(it);
            state->save();
        }
    }

    std::shared_ptr<Download> download = state->join(url, state);
    QMetaObject::Connection relay;
    if (!delivered) {
        relay = QObject::connect(download.get(), &Download::progress, download.get(),
                                 [&onEvent](qint64 received, qint64 total) {
                                     DownloadProgress progress{received, std::nullopt};
                                     if (total >= 0)
                                         progress.total = total;
                                     onEvent(progress);
                                 });
    }
    struct Disconnect
    {
        QMetaObject::Connection &connection;
        ~Disconnect() { QObject::disconnect(connection); }
    } disconnectRelay{relay};

    if (!download->done)
        co_await qCoro(download.get(), &Download::finished);
    QObject::disconnect(relay);

    if (download->failure) {
        if (!delivered)
            throw *download->failure;
        if (download->httpStatus == 404) {
            // The release is gone from the server: the copy in hand must not be installed again.
            state->removeEntry(url);
            state->save();
            throw *download->failure;
        }
        co_return;
    }
    onEvent(CachedFile{download->path, kSourceOnline, url});
}

QuarnUpdateCache::Pin::Pin(Pin &&other) noexcept
    : m_state(std::move(other.m_state)), m_path(std::move(other.m_path))
{
    other.m_state.reset();
}

QuarnUpdateCache::Pin &QuarnUpdateCache::Pin::operator=(Pin &&other) noexcept
{
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
        m_path = std::move(other.m_path);
        other.m_state.reset();
    }
    return *this;
}

QuarnUpdateCache::Pin::~Pin()
{
    release();
}

void QuarnUpdateCache::Pin::release()
{
    if (const auto state = std::exchange(m_state, nullptr))
        state->unpin(m_path);
}

QuarnUpdateCache::Pin QuarnUpdateCache::pin(const QString &path)
{
    ++m_state->pins[path];
    Pin handle;
    handle.m_state = m_state;
    handle.m_path = path;
    return handle;
}

int QuarnUpdateCache::pinCount(const QString &path) const
{
    const auto it = m_state->pins.find(path);
    return it == m_state->pins.end() ? 0 : it->second;
}

void QuarnUpdateCache::resetForTests(const QString &filesDir, const QString &indexPath)
{
    Q_ASSERT(m_state->active.empty());
    // New managers: no connection of an earlier test carries the next one.
    for (auto &manager : m_state->managers)
        manager.reset();
    m_state->filesDir = filesDir;
    m_state->indexPath = indexPath;
    m_state->load();
}

void QuarnUpdateCache::reloadIndex()
{
    Q_ASSERT(m_state->active.empty());
    m_state->load();
}

void QuarnUpdateCache::setWallClockForTests(WallClock now)
{
    m_state->now = std::move(now);
}

QStringList QuarnUpdateCache::indexedUrls() const
{
    std::vector<std::pair<qint64, QString>> byUse;
    for (const auto &[url, entry] : m_state->index)
        byUse.emplace_back(entry.touchedMs, url);
    std::stable_sort(byUse.begin(), byUse.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList urls;
    for (const auto &[touched, url] : byUse)
        urls << url;
    return urls;
}

QString QuarnUpdateCache::filePathFor(const QString &url) const
{
    return m_state->filePath(url);
}

QString QuarnUpdateCache::filesDir() const
{
    return m_state->filesDir;
}

QString QuarnUpdateCache::indexPath() const
{
    return m_state->indexPath;
}

#include "quarn_update_cache.moc"
