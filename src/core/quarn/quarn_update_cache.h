#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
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

// The application-wide firmware file cache ("quarnupdatecache"): release files are downloaded once and
// kept on disk between installations and runs. Files live under the temporary folder, named by a hash
// of their URL; the index "quarnupdatecache.json" lives in the data folder.
class QuarnUpdateCache : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxFiles = 20;
    static constexpr int kMaxConcurrentDownloads = 10;
    static constexpr qint64 kStalePeriodSeconds = 7 * 24 * 3600;

    // The one cache (quarnUpdateCache), made on first use.
    static QuarnUpdateCache &instance();

    // Delivers the events of fetching `url` to onEvent, in order, and completes when the fetch ended;
    // throws a Failure when it ended with one. See the cache's rules in the implementation.
    QCoro::Task<> fetch(QString url, std::function<void(const CacheEvent &)> onEvent);
};
