#include "quarn/quarn_update_cache.h"

#include "common/clock.h"
#include "common/detached.h"
#include "common/endpoints.h"
#include "common/failure.h"
#include "common/file_replace.h"
#include "common/json.h"
#include "common/next_turn.h"
#include "common/shared_lock_file.h"
#include "common/url.h"
#include "quarn/release_download.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLockFile>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <coroutine>
#include <deque>
#include <map>
#include <utility>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#endif

namespace {

const QString kSourceCache = QStringLiteral("Cache");
const QString kSourceOnline = QStringLiteral("Online");
const QString kPartSuffix = QStringLiteral(".part");
const QString kLockSuffix = QStringLiteral(".lock");

// Bounds of the numbers the index holds. Anything outside is a damaged entry, dropped before any
// arithmetic; all of them are exact in the double that JSON carries.
constexpr qint64 kMaxTimeMs = 253402300799999;   // 9999-12-31, in milliseconds since the epoch
constexpr qint64 kMaxFileSize = qint64(1) << 50; // far beyond any release
// The longest freshness a server can grant; a larger max-age (even one beyond 64 bits) is clamped to it.
constexpr qint64 kMaxFreshSeconds = 365LL * 24 * 3600;
// A stored file is checked in slices of this size, one slice per turn of the event loop, so that a
// release of hundreds of MB never sits whole in memory nor freezes the window.
constexpr qint64 kVerifyChunkBytes = 1024 * 1024;
// The window and quarnhub-cli share the index. Its lock is held for a read and a write of a small file;
// one left behind by a process that died is taken over (Qt checks the holder's pid), and one older than
// this is taken over as well.
constexpr int kIndexLockStaleMs = 30000;
constexpr int kIndexLockWaitMs = 10000;

bool isLowerHex(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// A whole number in [0, max], checked before it becomes an integer; nothing else.
std::optional<qint64> wholeNumber(const QJsonValue &value, qint64 max)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= 0.0 && number <= double(max)) || std::floor(number) != number)
        return std::nullopt; // NaN fails the first test
    return qint64(number);
}

// Writes the file's data through to the disk, so that a stored release survives a power cut whole.
bool syncToDisk(QFile &file)
{
    if (!file.flush())
        return false;
#if defined(Q_OS_UNIX)
    return ::fsync(file.handle()) == 0;
#elif defined(Q_OS_WIN)
    return ::_commit(file.handle()) == 0;
#else
    return true;
#endif
}

// Whether the folder is one that no other local user can change: made here with mode 0700 if missing,
// owned by this user, not a symbolic link, writable by nobody else. A folder that only this user can
// write but others can read is narrowed to 0700. Where the platform keeps a temporary folder per user
// (Windows), there is nothing to check.
bool isPrivateFolder(const QString &path)
{
#if defined(Q_OS_UNIX)
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false; // someone else may already have put files in it
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
#else
    return QDir().mkpath(path);
#endif
}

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
    std::shared_ptr<ReleaseDownload::Control> control; // while running

Q_SIGNALS:
    void progress(qint64 received, qint64 total); // total < 0 when not announced
    void finished();
};

struct IndexEntry
{
    qint64 validTillMs = 0; // fresh before this moment
    qint64 touchedMs = 0;   // last delivered or stored
    qint64 size = 0;        // of the complete file
    QString sha256;         // of the complete file, lower-case hex
};

// A stored file as it stood when it was read: any write, replacement or change of its times changes this.
struct FileStamp
{
    qint64 size = -1;
    qint64 modifiedMs = 0;
    qint64 changedMs = 0; // the status change time, which no one can set back

    static FileStamp of(const QString &path)
    {
        const QFileInfo info(path);
        if (!info.exists())
            return {};
        return {info.size(), info.lastModified().toMSecsSinceEpoch(),
                info.metadataChangeTime().toMSecsSinceEpoch()};
    }
    bool operator==(const FileStamp &) const = default;
};

// A file is trusted by its stamp only once both its times lie this far behind the check that read it,
// so that a write within the file system's time granularity cannot hide behind an unchanged stamp.
constexpr qint64 kStampMarginMs = 2000;

// A check of a stored file against its entry, shared by every fetch that asked for it while it ran.
class Verification : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    bool intact = false;

Q_SIGNALS:
    void finished();
};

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
            if (value.isEmpty() ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            // Checked before any arithmetic: up to 18 digits fit 64 bits; a longer number, even one
            // beyond 64 bits, is the longest freshness and no reason to download again every time.
            const qint64 seconds = value.size() <= 18 ? value.toLongLong() : kMaxFreshSeconds;
            maxAge = std::min(seconds, kMaxFreshSeconds);
        }
    }
    if (noCache)
        return 0;
    return maxAge;
}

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

constexpr qint64 kProgressIntervalMs = 100;

// Writes a release into its part file as it arrives, hashing it on the way and reporting progress.
struct PartWriter
{
    QFile &part;
    Download *download;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 written = 0;
    qint64 total = -1; // as the server announced it
    QString error;
    qint64 reported = -1; // the bytes of the last progress event
    qint64 reportedAtMs = 0;

    // Progress goes out at most every kProgressIntervalMs and once at the end, as Qt's own downloads
    // report it: every fetch that joined the download redraws its miner for each event.
    void report(bool last)
    {
        const qint64 now = Clock::instance().elapsedMs();
        if (written == reported || (!last && reported >= 0 && now - reportedAtMs < kProgressIntervalMs))
            return;
        reported = written;
        reportedAtMs = now;
        Q_EMIT download->progress(written, total);
    }
};

// Built outside the coroutine: its handlers capture.
ReleaseDownload::Sink sinkInto(PartWriter *writer)
{
    ReleaseDownload::Sink sink;
    sink.head = [writer](const HttpResponse &head) {
        if (head.statusCode != 200)
            return false; // the body of an error answer is of no use
        bool announced = false;
        const qint64 length = head.header("Content-Length").trimmed().toLongLong(&announced);
        const bool chunked = head.header("Transfer-Encoding").toLower().contains("chunked");
        writer->total = announced && !chunked ? length : -1;
        return true;
    };
    sink.body = [writer](QByteArrayView bytes) {
        if (writer->part.write(bytes.data(), bytes.size()) != bytes.size()) {
            writer->error = writer->part.errorString();
            return false;
        }
        writer->hash.addData(bytes);
        writer->written += bytes.size();
        writer->report(false);
        return true;
    };
    return sink;
}

} // namespace

struct QuarnUpdateCacheState
{
    QString filesDir;           // where the files live: the preferred folder, or the private fallback
    QString preferredFilesDir;  // as asked for
    bool folderRefused = false; // neither folder was private: nothing is stored or delivered
    QString indexPath;
    QuarnUpdateCache::WallClock now;
    bool closed = false;

    // By URL, as of the last read of the index file; every change is made to a fresh read under the
    // index lock, so that another process's entries are kept.
    std::map<QString, IndexEntry> index;
    bool dirty = false;                                         // the index differs from the file
    std::map<QString, std::shared_ptr<Verification>> verifying; // by URL and hash
    // Files read whole and found intact, by URL and hash, with their stamp then: a bulk update fetches one
    // release for every miner, and rereading hundreds of MB each time would cost minutes.
    std::map<QString, FileStamp> confirmed;
    std::map<QString, std::shared_ptr<Download>> active; // queued or running, by URL
    std::deque<std::shared_ptr<Download>> queue;         // waiting for a slot, in arrival order
    int running = 0;
    // Files an upload is reading, by path, and those to remove once the last upload of them ends.
    std::map<QString, int> pins;
    QSet<QString> removeWhenUnpinned;

    bool pinned(const QString &path) const { return pins.count(path) > 0; }
    void unpin(const QString &path);

    // Within the range the index accepts, so that no time arithmetic can overflow.
    qint64 nowMs() const
    {
        return std::clamp<qint64>(now ? now() : QDateTime::currentMSecsSinceEpoch(), 0, kMaxTimeMs);
    }

    // The stored name is a hash of the URL, so no URL can steer a path.
    QString filePath(const QString &url) const
    {
        const QByteArray hash = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
        return filesDir + QLatin1Char('/') + QString::fromLatin1(hash);
    }

    // A part file of this process, never the name of another process's download of the same URL.
    QString partPath(const QString &url) const
    {
        static int serial = 0;
        return filePath(url) +
               QStringLiteral(".%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial) + kPartSuffix;
    }

    void chooseFilesDir();
    void load();
    // Runs `change` on a fresh read of the index under the index lock, then writes the index if it
    // changed. Every change of the index goes through here.
    void transact(const std::function<void()> &change);
    void readIndex();
    void save();
    void cleanUp();
    void sweep();
    void removeEntry(const QString &url);

    // Moves a complete part file into place and indexes it; the failure in words, or empty.
    QString store(const QString &url, const QString &partPath, const IndexEntry &entry);
    std::optional<IndexEntry> lookUp(const QString &url);
    void touch(const QString &url, const QString &sha256, qint64 now);
    void dropIfUnchanged(const QString &url, const QString &sha256);
    void forget(const QString &url);
    std::shared_ptr<Download> join(const QString &url, const std::shared_ptr<QuarnUpdateCacheState> &self);
    void pump(const std::shared_ptr<QuarnUpdateCacheState> &self);
};

namespace {

QCoro::Task<> transfer(std::shared_ptr<QuarnUpdateCacheState> state, std::shared_ptr<Download> download)
{
    const QString finalPath = state->filePath(download->url);
    // Made again, privately, if the system cleared the temporary folder since the cache chose it.
    if (!isPrivateFolder(state->filesDir))
        throw Failure::general(
            QStringLiteral("The firmware cache folder %1 is not private").arg(state->filesDir));
    // Held while the download runs: it tells the other process (window or command line) that this part
    // file is a download in progress and not a leftover to sweep away.
    const QString partPath = state->partPath(download->url);
    QLockFile partLock(partPath + kLockSuffix);
    partLock.setStaleLockTime(0); // taken over only when the process that held it is gone
    if (!partLock.tryLock(0))
        throw Failure::general(QStringLiteral("Could not write the firmware file %1").arg(partPath));
    QFile part(partPath);
    PartFileGuard guard{part};
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Failure::general(QStringLiteral("Could not write the firmware file %1: %2")
                                   .arg(part.fileName(), part.errorString()));

    PartWriter writer{part, download.get(), QCryptographicHash(QCryptographicHash::Sha256), 0, -1, {}, -1, 0};
    const ReleaseDownload::Sink sink = sinkInto(&writer);
    download->control = std::make_shared<ReleaseDownload::Control>();
    HttpResponse head;
    try {
        head = co_await ReleaseDownload::get(QUrl(download->url), sink, download->control);
    } catch (const Failure &) {
        download->control.reset();
        if (!writer.error.isEmpty())
            throw Failure::general(QStringLiteral("Could not write the firmware file %1: %2")
                                       .arg(part.fileName(), writer.error));
        throw; // refused, unreachable, TLS, stalled, broken off, too many redirects: the download's own text
    }
    download->control.reset();
    download->httpStatus = head.statusCode;
    if (download->httpStatus != 200)
        throw Failure::general(
            QStringLiteral("[%1] server returned %2").arg(download->url).arg(download->httpStatus));
    // The download ends only once the whole body arrived: an announced length met exactly, the last chunk,
    // or the server's announced close of a body without either.
    const qint64 written = writer.written;
    writer.report(true);
    if (!syncToDisk(part))
        throw Failure::general(QStringLiteral("Could not write the firmware file %1: %2")
                                   .arg(part.fileName(), part.errorString()));
    part.close();

    const qint64 now = state->nowMs();
    const qint64 freshSeconds =
        announcedFreshSeconds(head.header("cache-control")).value_or(QuarnUpdateCache::kDefaultFreshSeconds);
    // A copy an upload is reading stays: on Windows it could be neither removed nor replaced.
    if (state->pinned(finalPath))
        throw Failure::general(
            QStringLiteral("The firmware file %1 is being uploaded and cannot be replaced now")
                .arg(finalPath));
    // The copy in hand, if any, is replaced by the new one.
    state->removeWhenUnpinned.remove(finalPath);
    const IndexEntry entry{std::min(now + freshSeconds * 1000, kMaxTimeMs), now, written,
                           QString::fromLatin1(writer.hash.result().toHex())};
    const QString storeError = state->store(download->url, part.fileName(), entry);
    if (!storeError.isEmpty())
        throw Failure::general(
            QStringLiteral("Could not store the firmware file %1: %2").arg(finalPath, storeError));
    guard.keep = true;
    download->path = finalPath;
}

QCoro::Task<> runDownload(std::shared_ptr<QuarnUpdateCacheState> state, std::shared_ptr<Download> download)
{
    try {
        co_await transfer(state, download);
    } catch (const Failure &failure) {
        download->failure = failure;
    } catch (const std::exception &error) {
        download->failure = Failure::bare(failureText(error));
    }
    --state->running;
    state->active.erase(download->url);
    state->pump(state);
    download->done = true;
    Q_EMIT download->finished();
}

// Reads the stored file once, slice by slice with a turn of the event loop between slices, and compares
// its size and SHA-256 with its entry.
QCoro::Task<> runVerification(std::shared_ptr<QuarnUpdateCacheState> state,
                              std::shared_ptr<Verification> check, QString key, QString path,
                              IndexEntry entry)
{
    bool intact = false;
    const FileStamp before = FileStamp::of(path);
    const qint64 startedMs = state->nowMs();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() == entry.size) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 read = 0;
        while (read < entry.size) {
            const QByteArray chunk = file.read(std::min(kVerifyChunkBytes, entry.size - read));
            if (chunk.isEmpty())
                break;
            hash.addData(chunk);
            read += chunk.size();
            co_await NextTurn{};
        }
        intact = read == entry.size && file.read(1).isEmpty() &&
                 QString::fromLatin1(hash.result().toHex()) == entry.sha256;
    }
    const bool settled = startedMs - std::max(before.modifiedMs, before.changedMs) >= kStampMarginMs;
    if (intact && settled && FileStamp::of(path) == before)
        state->confirmed[key] = before;
    else
        state->confirmed.erase(key);
    state->verifying.erase(key);
    check->intact = intact;
    check->done = true;
    Q_EMIT check->finished();
}

// Whether the stored file of `url` is still the one its entry describes. Fetches that ask at the same
// time share one reading of the file.
QCoro::Task<bool> verifyStored(std::shared_ptr<QuarnUpdateCacheState> state, QString url, IndexEntry entry)
{
    const QString key = url + QLatin1Char('\n') + entry.sha256;
    if (auto it = state->confirmed.find(key);
        it != state->confirmed.end() && it->second == FileStamp::of(state->filePath(url)))
        co_return true;
    std::shared_ptr<Verification> check;
    if (auto it = state->verifying.find(key); it != state->verifying.end()) {
        check = it->second;
    } else {
        check = std::make_shared<Verification>();
        state->verifying[key] = check;
        QCoro::Task<> run = runVerification(state, check, key, state->filePath(url), entry);
        detached(std::move(run), QStringLiteral("Firmware check"));
    }
    if (!check->done)
        co_await qCoro(check.get(), &Verification::finished);
    co_return check->intact;
}

// Fails the fetch at once unless the address is https: firmware comes only over verified TLS.
void requireSecure(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        throw Failure::general(QStringLiteral("Invalid firmware address: %1").arg(url));
    if (!Url::isHttps(parsed))
        throw Failure::general(
            QStringLiteral("Refusing to download firmware over an insecure connection: %1").arg(url));
}

} // namespace

void QuarnUpdateCacheState::chooseFilesDir()
{
    // Firmware from this folder goes to the whole fleet, so no other local user may be able to put a
    // file there. When the preferred folder (under the shared temporary folder) is not private, say
    // another user made it first, the files live in "quarnupdatecache" beside the index, in this user's
    // own data folder.
    folderRefused = false;
    filesDir = preferredFilesDir;
    if (isPrivateFolder(filesDir))
        return;
    const QString fallback = QFileInfo(indexPath).absolutePath() + QStringLiteral("/quarnupdatecache");
    qWarning("Firmware cache: %s is not private to this user; using %s", qPrintable(filesDir),
             qPrintable(fallback));
    filesDir = fallback;
    if (isPrivateFolder(filesDir))
        return;
    qWarning("Firmware cache: %s is not private to this user either; nothing is cached",
             qPrintable(filesDir));
    folderRefused = true;
}

void QuarnUpdateCacheState::load()
{
    chooseFilesDir();
    transact([this] {
        sweep();
        cleanUp();
    });
}

void QuarnUpdateCacheState::transact(const std::function<void()> &change)
{
    QDir().mkpath(QFileInfo(indexPath).absolutePath());
    QLockFile lock(indexPath + kLockSuffix);
    lock.setStaleLockTime(kIndexLockStaleMs);
    if (!lockSharedFile(lock, kIndexLockWaitMs)) {
        // Only a cache: at worst an entry of the other process is lost and its file downloaded again.
        qWarning("Firmware cache: the index %s stays locked; going on without the lock",
                 qPrintable(indexPath));
    }
    readIndex();
    change();
    if (dirty)
        save();
}

void QuarnUpdateCacheState::readIndex()
{
    index.clear();
    dirty = false;
    QFile file(indexPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A damaged index is dropped: the files it named are swept and downloaded again when needed.
    const QJsonArray files = Json::tryDecode(file.readAll())
                                 .value_or(QJsonValue())
                                 .toObject()
                                 .value(QStringLiteral("files"))
                                 .toArray();
    for (const QJsonValue &value : files) {
        const QJsonObject object = value.toObject();
        const QString url = object.value(QStringLiteral("url")).toString();
        const auto validTill = wholeNumber(object.value(QStringLiteral("validTill")), kMaxTimeMs);
        const auto touched = wholeNumber(object.value(QStringLiteral("touched")), kMaxTimeMs);
        const auto size = wholeNumber(object.value(QStringLiteral("size")), kMaxFileSize);
        const QString sha256 = object.value(QStringLiteral("sha256")).toString();
        // An entry out of range, damaged, of the older form without size and hash, or whose file is
        // missing or of another size, cannot be trusted: it goes, with its file. The hash itself is
        // checked before the file is delivered, as reading every release at each start would cost
        // minutes.
        const bool sound =
            !url.isEmpty() && validTill && touched && size && sha256.size() == 64 && isLowerHex(sha256);
        const QFileInfo stored(filePath(url));
        if (!sound || !stored.isFile() || stored.size() != *size) {
            dirty = true;
            if (!url.isEmpty() && !folderRefused) {
                // A file an upload is reading goes once its last pin does.
                if (pinned(filePath(url)))
                    removeWhenUnpinned.insert(filePath(url));
                else
                    QFile::remove(filePath(url));
            }
            continue;
        }
        index[url] = IndexEntry{*validTill, *touched, *size, sha256};
    }
}

// Files no entry names (a part file left by a run that ended mid-download, a file whose entry was lost)
// would otherwise stay in the folder for good. Only names of this cache's own form are touched, and a
// part file only when no running process holds its lock: the window and quarnhub-cli share the folder.
void QuarnUpdateCacheState::sweep()
{
    if (folderRefused)
        return;
    QSet<QString> known;
    for (const auto &[url, entry] : index)
        known.insert(QFileInfo(filePath(url)).fileName());
    const QDir dir(filesDir);
    for (const QString &name : dir.entryList(QDir::Files)) {
        if (name.size() < 64 || !isLowerHex(QStringView(name).left(64)))
            continue;
        if (name.size() == 64) {
            // A file an upload is reading goes once its last pin does.
            if (!known.contains(name) && !pinned(dir.filePath(name)))
                QFile::remove(dir.filePath(name));
            continue;
        }
        // "<hash>[.<pid>-<n>].part" and its ".lock"
        QString part = name;
        if (part.endsWith(kLockSuffix))
            part.chop(kLockSuffix.size());
        if (!part.endsWith(kPartSuffix))
            continue;
        QLockFile partLock(dir.filePath(part) + kLockSuffix);
        partLock.setStaleLockTime(0);
        if (partLock.tryLock(0)) {
            QFile::remove(dir.filePath(part));
            partLock.unlock();
            continue;
        }
        // A lock that names no one was left by a process killed while writing it. A download writes its
        // name before it creates its part file, so such a part file is nobody's download: a sweeper that
        // was taking over a dead process's lock was killed in the middle of it.
        qint64 pid = 0;
        QString hostName;
        QString appName;
        if (partLock.error() != QLockFile::LockFailedError)
            continue;
        if (!partLock.getLockInfo(&pid, &hostName, &appName)) {
            QFile::remove(dir.filePath(part));
            partLock.removeStaleLockFile();
        } else if (removeBlankRemoverLock(partLock.fileName()) && partLock.tryLock(0)) {
            // A dead downloader's lock, whose removal a sweeper killed midway had blocked.
            QFile::remove(dir.filePath(part));
            partLock.unlock();
        }
    }
}

void QuarnUpdateCacheState::save()
{
    QJsonArray files;
    for (const auto &[url, entry] : index) {
        files.append(QJsonObject{{QStringLiteral("url"), url},
                                 {QStringLiteral("validTill"), entry.validTillMs},
                                 {QStringLiteral("touched"), entry.touchedMs},
                                 {QStringLiteral("size"), entry.size},
                                 {QStringLiteral("sha256"), entry.sha256}});
    }
    dirty = false;
    QSaveFile file(indexPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("Firmware cache: cannot write the index %s: %s", qPrintable(indexPath),
                 qPrintable(file.errorString()));
        return;
    }
    file.write(Json::text(QJsonObject{{QStringLiteral("files"), files}}));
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
    dirty = true;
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
    for (auto it = index.begin(); it != index.end();) {
        if (now - it->second.touchedMs > QuarnUpdateCache::kStalePeriodSeconds * 1000 &&
            !pinned(filePath(it->first))) {
            QFile::remove(filePath(it->first));
            it = index.erase(it);
            dirty = true;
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
    }
}

QString QuarnUpdateCacheState::store(const QString &url, const QString &partPath, const IndexEntry &entry)
{
    QString failure;
    // Renamed and indexed under the index lock, so that no process sees the one without the other. The
    // rename replaces the copy in hand, if any, in one step.
    transact([&] {
        // Retried briefly on Windows, where another process's upload reading the old copy holds it.
        if (!FileReplace::rename(partPath, filePath(url), &failure))
            return;
        index[url] = entry;
        dirty = true;
        cleanUp();
        sweep();
    });
    return failure;
}

std::optional<IndexEntry> QuarnUpdateCacheState::lookUp(const QString &url)
{
    std::optional<IndexEntry> held;
    transact([&] {
        if (auto it = index.find(url); it != index.end())
            held = it->second;
    });
    return held;
}

void QuarnUpdateCacheState::touch(const QString &url, const QString &sha256, qint64 now)
{
    transact([&] {
        // Another process may have replaced the file meanwhile; only the copy just checked is touched.
        if (auto it = index.find(url); it != index.end() && it->second.sha256 == sha256) {
            it->second.touchedMs = now;
            dirty = true;
        }
    });
}

void QuarnUpdateCacheState::dropIfUnchanged(const QString &url, const QString &sha256)
{
    transact([&] {
        if (auto it = index.find(url); it != index.end() && it->second.sha256 == sha256)
            removeEntry(url);
    });
}

void QuarnUpdateCacheState::forget(const QString &url)
{
    transact([&] {
        if (index.count(url))
            removeEntry(url);
    });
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
        ++running;
        detached(runDownload(self, download), QStringLiteral("Firmware download"));
    }
}

QuarnUpdateCache::QuarnUpdateCache(QString filesDir, QString indexPath, WallClock now, QObject *parent)
    : QObject(parent), m_state(std::make_shared<QuarnUpdateCacheState>())
{
    m_state->preferredFilesDir = std::move(filesDir);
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
    std::vector<std::shared_ptr<ReleaseDownload::Control>> running;
    for (const auto &[url, download] : m_state->active) {
        if (download->control)
            running.push_back(download->control);
    }
    for (const auto &control : running)
        control->cancel();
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
    if (state->folderRefused)
        throw Failure::general(
            QStringLiteral("No private folder for the firmware cache: %1").arg(state->filesDir));

    bool delivered = false;
    // A fresh read: the other process (window or command line) may have stored the file meanwhile.
    const std::optional<IndexEntry> held = state->lookUp(url);
    if (held) {
        QCoro::Task<bool> verification = verifyStored(state, url, *held);
        const bool intact = co_await std::move(verification);
        if (intact) {
            const qint64 now = state->nowMs();
            state->touch(url, held->sha256, now);
            onEvent(CachedFile{state->filePath(url), kSourceCache, url});
            delivered = true;
            // A stale copy that an upload is reading cannot be replaced now: it serves this fetch too.
            if (held->validTillMs > now || state->pinned(state->filePath(url)))
                co_return;
        } else {
            // Changed, cut or gone since it was stored: never sent to a miner, downloaded again.
            state->dropIfUnchanged(url, held->sha256);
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
            state->forget(url);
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
    m_state->preferredFilesDir = filesDir;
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
