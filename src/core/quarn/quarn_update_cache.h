#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// A download of a release file is under way.
struct DownloadProgress
{
    qint64 received = 0;
    std::optional<qint64> total; // when the server announced the size
};

// A release file available on disk.
struct CachedFile
{
    QString path;   // the local file
    QString source; // "Cache" (already held) or "Online" (just downloaded)
    QString url;
};

using CacheEvent = std::variant<DownloadProgress, CachedFile>;

struct QuarnUpdateCacheState;

// The application-wide firmware file cache ("quarnupdatecache"): release files are downloaded once and
// kept on disk between installations and runs. Files live under the temporary folder, named by a hash
// of their URL; the index "quarnupdatecache.json" lives in the data folder.
//
// What goes to the fleet must be what the maker published:
// - the files folder is private to the user (on Linux and macOS: owned by this user, mode 0700, no
//   symbolic link). One that another user owns or can write is refused, and the files live in
//   "quarnupdatecache" beside the index, in the user's own data folder, instead;
// - a download streams into a part file, hashed as it arrives, and is flushed to disk and renamed into
//   place only when complete: an announced length must be met exactly, and a body without one must end
//   cleanly. Anything else is not stored;
// - the index records each file's size and SHA-256. Entries out of range, damaged or of the older form
//   without them are dropped at every read of the index, as are those whose file is missing or of
//   another size; before a file is delivered from the cache it is read once, slice by slice, and its
//   hash compared. A file that fails is dropped and downloaded again.
// The window and quarnhub-cli share the folder and the index: every change is made to a fresh read of
// the index under a lock file ("quarnupdatecache.json.lock") and written atomically, so neither loses
// the other's entries; a part file carries its process's id and a lock of its own, so neither sweeps
// away the other's download in progress.
//
// Rules of a fetch:
// - a file held in the index is delivered at once as "Cache", fresh or not;
// - if none is held, or it is stale, the URL is downloaded; whoever asks for a URL that is already
//   being downloaded joins that download and receives its events. Progress goes only to fetches that
//   delivered nothing from the cache; the finished file is indexed and delivered as "Online";
// - a failed download ends the fetch with its failure when nothing was delivered; after a stale copy
//   the failure is swallowed, unless the server answered 404: then the copy is removed and the fetch
//   ends with the failure;
// - only https addresses are downloaded, with the TLS peer verified.
// Freshness follows the server's "cache-control" (max-age, no-cache), else 7 days. At most 10 downloads
// run at once, the rest wait in arrival order. Cleaning up (at load and after each completed download)
// removes files unused for 7 days and then the least recently used beyond 20. Files stream to a part
// file and are indexed only once complete and checked; the index is written atomically.
class QuarnUpdateCache : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxFiles = 20;
    static constexpr int kMaxConcurrentDownloads = 10;
    static constexpr qint64 kStalePeriodSeconds = 7 * 24 * 3600;
    static constexpr qint64 kDefaultFreshSeconds = 7 * 24 * 3600;

    // Milliseconds since the epoch; the cache's notion of "now" for freshness and use times.
    using WallClock = std::function<qint64()>;

    // A cache whose files live in filesDir (or in the private folder beside the index when filesDir is
    // refused) and whose index is the file indexPath. Loads the index and cleans up. `now` replaces the
    // wall clock (tests); empty: the real one.
    QuarnUpdateCache(QString filesDir, QString indexPath, WallClock now = {}, QObject *parent = nullptr);
    // Running downloads are aborted (their part files removed); fetches waiting on them fail.
    ~QuarnUpdateCache() override;

    // The one cache (quarnUpdateCache), made on first use: files under QDir::tempPath() +
    // "/quarnupdatecache" (or Endpoints::dataDir() + "/quarnupdatecache" when that is not private),
    // index in Endpoints::dataDir() + "/quarnupdatecache.json".
    static QuarnUpdateCache &instance();

    // Delivers the events of fetching `url` to onEvent, in order, and completes when the fetch ended;
    // throws a Failure when it ended with one.
    // GCC 12: put the callback in a named variable before the co_await. A lambda written inside the
    // co_await expression is destroyed twice when its captures have destructors (shared_ptr, QString).
    QCoro::Task<> fetch(QString url, std::function<void(const CacheEvent &)> onEvent);

    // Holds a delivered file in place while an upload reads it (Windows cannot remove or replace a file
    // that is open). While a file is pinned, cleaning up keeps it; a stale copy is delivered without a
    // new download, which waits for a fetch after the last upload of it; a copy that a 404 dropped from
    // the index is removed when its last pin goes. Move-only; unpins when destroyed.
    class Pin
    {
    public:
        Pin() = default;
        Pin(Pin &&other) noexcept;
        Pin &operator=(Pin &&other) noexcept;
        Pin(const Pin &) = delete;
        Pin &operator=(const Pin &) = delete;
        ~Pin();

    private:
        friend class QuarnUpdateCache;
        void release();
        std::shared_ptr<QuarnUpdateCacheState> m_state;
        QString m_path;
    };
    // Pins the file at `path` (a CachedFile's path) until the handle goes.
    Pin pin(const QString &path);
    // How many pins hold `path` now.
    int pinCount(const QString &path) const;

    // ---- for tests ----
    // Points the cache at other folders and reloads, as after a restart. No download may be running.
    void resetForTests(const QString &filesDir, const QString &indexPath);
    // Forgets everything held in memory and reads the index from disk again (a restart), then cleans up.
    void reloadIndex();
    // Replaces the wall clock (nullptr restores the real one).
    void setWallClockForTests(WallClock now);
    // The URLs in the index, least recently used first.
    QStringList indexedUrls() const;
    // Where the file of `url` is (or would be) stored.
    QString filePathFor(const QString &url) const;
    // The folder in use: the one asked for, or the private one beside the index.
    QString filesDir() const;
    QString indexPath() const;

private:
    std::shared_ptr<QuarnUpdateCacheState> m_state;
};
