#include "common/clock.h"
#include "common/failure.h"
#include "fake_update_service.h"
#include "quarn/quarn_update_cache.h"
#include "test_ca.h"
#include "test_environment.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kDayMs = 24 * 3600 * 1000;
constexpr qint64 kFileSize = 64 * 1024;

// What one fetch delivered, in order, and how it ended.
struct FetchRun
{
    QList<CacheEvent> events;
    bool done = false;
    std::optional<Failure> failure;

    QList<DownloadProgress> progress() const
    {
        QList<DownloadProgress> list;
        for (const CacheEvent &event : events) {
            if (const auto *p = std::get_if<DownloadProgress>(&event))
                list << *p;
        }
        return list;
    }
    QList<CachedFile> files() const
    {
        QList<CachedFile> list;
        for (const CacheEvent &event : events) {
            if (const auto *f = std::get_if<CachedFile>(&event))
                list << *f;
        }
        return list;
    }
    // The sources of the file events, in order: "Cache", "Online", ...
    QStringList sources() const
    {
        QStringList list;
        for (const CachedFile &file : files())
            list << file.source;
        return list;
    }
    bool progressAfterFile() const
    {
        bool fileSeen = false;
        for (const CacheEvent &event : events) {
            if (std::holds_alternative<CachedFile>(event))
                fileSeen = true;
            else if (fileSeen)
                return true;
        }
        return false;
    }
};

QCoro::Task<> runFetch(QuarnUpdateCache *cache, QString url, std::shared_ptr<FetchRun> run)
{
    // Named, not a temporary in the co_await: GCC 12 destroys such a temporary twice.
    std::function<void(const CacheEvent &)> record = [run](const CacheEvent &event) { run->events << event; };
    try {
        co_await cache->fetch(url, std::move(record));
    } catch (const Failure &failure) {
        run->failure = failure;
    }
    run->done = true;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

#if defined(Q_OS_UNIX)
uint modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? uint(info.st_mode & 07777) : 0;
}
#endif

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

} // namespace

class TestQuarnUpdateCache : public QObject
{
    Q_OBJECT

private:
    FakeUpdateService m_service;
    QTemporaryDir m_root; // the process's temporary and data folders
    std::unique_ptr<QTemporaryDir> m_dir;
    qint64 m_nowMs = 0;
    int m_nextFile = 0;
    std::vector<QCoro::Task<>> m_tasks;
    std::vector<std::shared_ptr<FetchRun>> m_runs;

    QuarnUpdateCache &cache() { return QuarnUpdateCache::instance(); }
    QString filesDir() const { return m_dir->path() + QStringLiteral("/files"); }
    QString indexPath() const { return m_dir->path() + QStringLiteral("/data/quarnupdatecache.json"); }

    // A new firmware file on the service; returns its path there.
    QString addFile(const FakeFirmwareFile &file = {})
    {
        const QString path = QStringLiteral("/firmware/release-%1.bin").arg(++m_nextFile);
        m_service.addFile(path, file);
        return path;
    }
    QString urlOf(const QString &path) const { return m_service.fileUrl(path).toString(); }

    std::shared_ptr<FetchRun> start(const QString &url, QuarnUpdateCache *on = nullptr)
    {
        auto run = std::make_shared<FetchRun>();
        m_tasks.push_back(runFetch(on ? on : &cache(), url, run));
        m_runs.push_back(run);
        return run;
    }
    // Fetches and waits for the end of the fetch.
    std::shared_ptr<FetchRun> fetch(const QString &url, QuarnUpdateCache *on = nullptr)
    {
        auto run = start(url, on);
        (void)QTest::qWaitFor([&] { return run->done; }, 20000); // the caller checks the outcome
        return run;
    }
    QStringList storedNames() const { return QDir(filesDir()).entryList(QDir::Files); }

private Q_SLOTS:
    void initTestCase()
    {
        const TestCa &ca = TestCa::instance();
        QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
        ca.installAsDefault();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        QVERIFY(m_root.isValid());
        // The one cache takes its folders from the process: the temporary and the data folder.
        QDir().mkpath(m_root.path() + QStringLiteral("/tmp"));
        setTemporaryFolder(m_root.path() + QStringLiteral("/tmp"));
        qputenv("QUARNHUB_DATA_DIR", (m_root.path() + QStringLiteral("/data")).toLocal8Bit());
        qputenv("QUARNHUB_UPDATE_URL", m_service.baseUrl().toString().toUtf8());
        QCOMPARE(cache().filesDir(), m_root.path() + QStringLiteral("/tmp/quarnupdatecache"));
        QCOMPARE(cache().indexPath(), m_root.path() + QStringLiteral("/data/quarnupdatecache.json"));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_nowMs = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
        cache().resetForTests(filesDir(), indexPath());
        cache().setWallClockForTests([this] { return m_nowMs; });
        m_service.releaseHeld();
        m_service.resetCounters();
        m_service.clearRecords();
    }

    void cleanup()
    {
        m_service.releaseHeld();
        // Every fetch a test started ends before the next one begins.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(m_runs.begin(), m_runs.end(), [](const auto &r) { return r->done; }), 20000);
        m_tasks.clear();
        m_runs.clear();
    }

    // A release is stored whole however its end is framed: by its length, by its last chunk, or, with
    // neither, by the server's TLS close_notify.
    void firstFetchDownloads_data()
    {
        QTest::addColumn<QString>("framing");
        QTest::newRow("length announced") << "length";
        QTest::newRow("no length, ended with the TLS close") << "none";
        QTest::newRow("chunked") << "chunked";
    }
    void firstFetchDownloads()
    {
        QFETCH(QString, framing);
        const bool announceLength = framing == QLatin1String("length");
        FakeFirmwareFile file;
        file.size = 3 * 1024 * 1024 + 17;
        file.sendContentLength = announceLength;
        file.chunked = framing == QLatin1String("chunked");
        const QString path = addFile(file);
        const QString url = urlOf(path);

        const auto run = fetch(url);
        QVERIFY2(!run->failure, run->failure ? qPrintable(run->failure->text()) : "");
        QCOMPARE(run->sources(), QStringList{"Online"});
        QVERIFY(!run->progressAfterFile());
        const QList<DownloadProgress> progress = run->progress();
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().received, file.size);
        for (const DownloadProgress &p : progress)
            QCOMPARE(p.total, announceLength ? std::optional<qint64>(file.size) : std::nullopt);

        const CachedFile stored = run->files().first();
        QCOMPARE(stored.url, url);
        QCOMPARE(sha256Of(stored.path), FakeUpdateService::fileSha256(path, file.size));
        // Named by the SHA-256 of the URL, never by URL text; nothing else in the folder.
        const QString hash =
            QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
        QCOMPARE(stored.path, filesDir() + QLatin1Char('/') + hash);
        QCOMPARE(storedNames(), QStringList{hash});
        QCOMPARE(cache().indexedUrls(), QStringList{url});
        QCOMPARE(m_service.downloadsStarted(path), 1);
        // The release itself, with no content coding, so that its length and hash are checkable.
        const HttpRequest request = m_service.requests(path).first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
        QCOMPARE(request.header("Host"), QStringLiteral("127.0.0.1:%1").arg(m_service.port()).toLatin1());

        // The index holds what was received: its size and SHA-256.
        const QJsonArray entries = readJson(indexPath()).value(u"files").toArray();
        QCOMPARE(entries.size(), 1);
        const QJsonObject entry = entries.first().toObject();
        QCOMPARE(entry.value(u"url").toString(), url);
        QCOMPARE(entry.value(u"size").toInteger(), file.size);
        QCOMPARE(entry.value(u"sha256").toString(),
                 QString::fromLatin1(FakeUpdateService::fileSha256(path, file.size).toHex()));
#if defined(Q_OS_UNIX)
        QCOMPARE(modeOf(filesDir()), 0700u);
#endif
    }

    void concurrentFetchesShareOneDownload()
    {
        const QString path = addFile();
        const QString url = urlOf(path);
        m_service.hold(path);
        const auto a = start(url);
        const auto b = start(url);
        QTRY_COMPARE(m_service.heldCount(path), 1);
        const auto c = start(url); // joins while the answer is under way
        m_service.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(a->done && b->done && c->done, 20000);

        QCOMPARE(m_service.downloadsStarted(path), 1);
        for (const auto &run : {a, b, c}) {
            QVERIFY(!run->failure);
            QCOMPARE(run->sources(), QStringList{"Online"});
            QVERIFY(!run->progress().isEmpty());
            QCOMPARE(run->progress().last().received, kFileSize);
            QVERIFY(!run->progressAfterFile());
            QCOMPARE(run->files().first().path, a->files().first().path);
        }
    }

    void freshness_data()
    {
        QTest::addColumn<QByteArray>("cacheControl");
        QTest::addColumn<qint64>("laterMs");
        QTest::addColumn<bool>("downloadsAgain");

        QTest::newRow("no header, at once") << QByteArray() << qint64(0) << false;
        QTest::newRow("no header, within 7 days") << QByteArray() << 7 * kDayMs - 1000 << false;
        QTest::newRow("no header, after 7 days") << QByteArray() << 7 * kDayMs << true;
        QTest::newRow("max-age, within") << QByteArray("max-age=60") << qint64(59000) << false;
        QTest::newRow("max-age, after") << QByteArray("max-age=60") << qint64(60000) << true;
        QTest::newRow("max-age among others") << QByteArray("public, Max-Age=3600") << qint64(1000) << false;
        QTest::newRow("max-age=0") << QByteArray("max-age=0") << qint64(0) << true;
        QTest::newRow("no-cache") << QByteArray("no-cache") << qint64(0) << true;
        QTest::newRow("no-cache wins over max-age")
            << QByteArray("max-age=3600, no-cache") << qint64(0) << true;
        // Numbers too large for arithmetic are the longest freshness, not none.
        QTest::newRow("max-age of 2^63 - 1")
            << QByteArray("max-age=9223372036854775807") << 6 * kDayMs << false;
        QTest::newRow("max-age beyond 64 bits")
            << QByteArray("max-age=99999999999999999999999") << 6 * kDayMs << false;
        QTest::newRow("max-age not a number") << QByteArray("max-age=-5") << 6 * kDayMs << false;
    }
    void freshness()
    {
        QFETCH(QByteArray, cacheControl);
        QFETCH(qint64, laterMs);
        QFETCH(bool, downloadsAgain);
        FakeFirmwareFile file;
        file.cacheControl = cacheControl;
        const QString path = addFile(file);
        const QString url = urlOf(path);
        QCOMPARE(fetch(url)->sources(), QStringList{"Online"});

        m_nowMs += laterMs;
        const auto second = fetch(url);
        QVERIFY(!second->failure);
        if (downloadsAgain) {
            // The stale copy at once, then a new download; progress only goes to those who had nothing.
            QCOMPARE(second->sources(), (QStringList{"Cache", "Online"}));
            QVERIFY(second->progress().isEmpty());
            QCOMPARE(m_service.downloadsStarted(path), 2);
        } else {
            QCOMPARE(second->events.size(), 1);
            QCOMPARE(second->sources(), QStringList{"Cache"});
            QCOMPARE(m_service.downloadsStarted(path), 1);
        }
        QCOMPARE(sha256Of(second->files().last().path), FakeUpdateService::fileSha256(path, kFileSize));
    }

    // A download that fails: with nothing in hand the fetch fails; with a stale copy in hand the failure is
    // swallowed, except a 404, which also removes the copy.
    void failedDownloads_data()
    {
        QTest::addColumn<bool>("staleCopy");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("failHalfway");
        QTest::addColumn<QString>("expectedFailure"); // empty: none; %1 the URL; "*" any transport text
        QTest::addColumn<bool>("copyKept");

        QTest::newRow("nothing held, 500")
            << false << 500 << false << "Exception: [%1] server returned 500" << false;
        QTest::newRow("nothing held, 404")
            << false << 404 << false << "Exception: [%1] server returned 404" << false;
        QTest::newRow("nothing held, broken off") << false << 200 << true << "*" << false;
        QTest::newRow("stale copy, 500") << true << 500 << false << QString() << true;
        QTest::newRow("stale copy, broken off") << true << 200 << true << QString() << true;
        QTest::newRow("stale copy, 404")
            << true << 404 << false << "Exception: [%1] server returned 404" << false;
    }
    void failedDownloads()
    {
        QFETCH(bool, staleCopy);
        QFETCH(int, status);
        QFETCH(bool, failHalfway);
        QFETCH(QString, expectedFailure);
        QFETCH(bool, copyKept);

        FakeFirmwareFile file;
        file.size = 2 * 1024 * 1024;
        file.cacheControl = "no-cache";
        const QString path = addFile(file);
        const QString url = urlOf(path);
        if (staleCopy)
            QCOMPARE(fetch(url)->sources(), QStringList{"Online"});
        m_service.file(path)->status = status;
        m_service.file(path)->failHalfway = failHalfway;

        const auto run = fetch(url);
        QCOMPARE(m_service.downloadsStarted(path), staleCopy ? 2 : 1);
        QCOMPARE(run->sources(), staleCopy ? QStringList{"Cache"} : QStringList{});
        if (expectedFailure.isEmpty()) {
            QVERIFY2(!run->failure, run->failure ? qPrintable(run->failure->text()) : "");
        } else {
            QVERIFY(run->failure);
            if (expectedFailure == QLatin1String("*"))
                QVERIFY(run->failure->isBare() && !run->failure->text().isEmpty());
            else
                QCOMPARE(run->failure->text(), expectedFailure.arg(url));
        }
        const QString stored = cache().filePathFor(url);
        QCOMPARE(cache().indexedUrls(), copyKept ? QStringList{url} : QStringList{});
        QCOMPARE(QFile::exists(stored), copyKept);
        // No part file and no stray file behind.
        QCOMPARE(storedNames(), copyKept ? QStringList{QFileInfo(stored).fileName()} : QStringList{});
        if (copyKept)
            QCOMPARE(sha256Of(stored), FakeUpdateService::fileSha256(path, file.size));
    }

    void atMostTenDownloadsAtOnce()
    {
        QStringList paths;
        for (int i = 0; i < 12; ++i) {
            paths << addFile();
            m_service.hold(paths.last());
        }
        std::vector<std::shared_ptr<FetchRun>> runs;
        for (const QString &path : std::as_const(paths))
            runs.push_back(start(urlOf(path)));

        QTRY_COMPARE_WITH_TIMEOUT(m_service.heldCount(), 10, 20000);
        QCOMPARE(m_service.concurrentDownloads(), 10);
        // The first ten in arrival order run; the last two wait in the cache, not in the network stack.
        for (int i = 0; i < 12; ++i)
            QCOMPARE(m_service.downloadsStarted(paths[i]), i < 10 ? 1 : 0);

        m_service.releaseOne(paths[3]);
        QTRY_COMPARE(m_service.downloadsStarted(paths[10]), 1);
        QCOMPARE(m_service.downloadsStarted(paths[11]), 0);
        QCOMPARE(m_service.maxConcurrentDownloads(), 10);

        m_service.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(runs.begin(), runs.end(), [](const auto &r) { return r->done; }),
                                 20000);
        QCOMPARE(m_service.maxConcurrentDownloads(), 10);
        for (const auto &run : runs) {
            QVERIFY(!run->failure);
            QCOMPARE(run->sources(), QStringList{"Online"});
        }
        QCOMPARE(cache().indexedUrls().size(), 12);
    }

    // At most 20 files: beyond that the least recently used goes.
    void leastRecentlyUsedBeyondTwenty()
    {
        QStringList urls;
        for (int i = 0; i < 20; ++i) {
            urls << urlOf(addFile());
            QCOMPARE(fetch(urls.last())->sources(), QStringList{"Online"});
            m_nowMs += 1000;
        }
        QCOMPARE(fetch(urls[0])->sources(), QStringList{"Cache"}); // now the most recently used
        m_nowMs += 1000;
        const QString newest = urlOf(addFile());
        QCOMPARE(fetch(newest)->sources(), QStringList{"Online"});

        const QStringList indexed = cache().indexedUrls();
        QCOMPARE(indexed.size(), 20);
        QVERIFY(!indexed.contains(urls[1]));
        QCOMPARE(indexed.first(), urls[2]);
        QCOMPARE(indexed.last(), newest);
        QVERIFY(!QFile::exists(cache().filePathFor(urls[1])));
        QCOMPARE(storedNames().size(), 20);
        // The removed one is downloaded again.
        QCOMPARE(fetch(urls[1])->sources(), QStringList{"Online"});
    }

    // Time is the cache's own wall clock, set by the test: use times are stored in the index as wall
    // times, so that they survive a restart, which the application clock's elapsed time cannot.
    void filesUnusedForSevenDaysGo()
    {
        const QString a = urlOf(addFile());
        const QString b = urlOf(addFile());
        QCOMPARE(fetch(a)->sources(), QStringList{"Online"});
        m_nowMs += 3 * kDayMs;
        QCOMPARE(fetch(b)->sources(), QStringList{"Online"});

        // Seven days and a moment after a's last use, a download cleans up: a goes, b stays.
        m_nowMs += 4 * kDayMs + 1;
        QCOMPARE(fetch(urlOf(addFile()))->sources(), QStringList{"Online"});
        QVERIFY(!cache().indexedUrls().contains(a));
        QVERIFY(!QFile::exists(cache().filePathFor(a)));
        QVERIFY(cache().indexedUrls().contains(b));

        // Loading cleans up too.
        m_nowMs += 3 * kDayMs + 1;
        cache().reloadIndex();
        QVERIFY(!cache().indexedUrls().contains(b));
        QVERIFY(!QFile::exists(cache().filePathFor(b)));
        QCOMPARE(cache().indexedUrls().size(), 1);
    }

    // A file that an upload is reading stays in place (Windows can neither remove nor replace an open
    // file): cleaning up passes it over while it is pinned and takes it once the upload let it go.
    void pinnedFileSurvivesCleanUp_data()
    {
        QTest::addColumn<bool>("byAge");
        QTest::newRow("unused for seven days") << true;
        QTest::newRow("least recently used beyond twenty") << false;
    }
    void pinnedFileSurvivesCleanUp()
    {
        QFETCH(bool, byAge);
        const QString pinnedUrl = urlOf(addFile());
        const auto first = fetch(pinnedUrl);
        QCOMPARE(first->sources(), QStringList{"Online"});
        const QString pinnedPath = first->files().last().path;
        std::optional<QuarnUpdateCache::Pin> pin = cache().pin(pinnedPath);
        QCOMPARE(cache().pinCount(pinnedPath), 1);
        QFile reading(pinnedPath);
        QVERIFY(reading.open(QIODevice::ReadOnly));

        if (byAge) {
            m_nowMs += 7 * kDayMs + 1;
            QCOMPARE(fetch(urlOf(addFile()))->sources(), QStringList{"Online"});
        } else {
            QStringList others;
            for (int i = 0; i < 20; ++i) {
                m_nowMs += 1000;
                others << urlOf(addFile());
                QCOMPARE(fetch(others.last())->sources(), QStringList{"Online"});
            }
            // The least recently used file that no upload reads went instead.
            QCOMPARE(cache().indexedUrls().size(), 20);
            QVERIFY(!cache().indexedUrls().contains(others.first()));
        }
        QVERIFY(cache().indexedUrls().contains(pinnedUrl));
        QVERIFY(QFile::exists(pinnedPath));
        QCOMPARE(reading.readAll().size(), kFileSize);

        reading.close();
        pin.reset();
        QCOMPARE(cache().pinCount(pinnedPath), 0);
        if (!byAge) {
            // Within the limit once more, it is now the least recently used and goes at the next download.
            QVERIFY(cache().indexedUrls().contains(pinnedUrl));
            m_nowMs += 1000;
            QCOMPARE(fetch(urlOf(addFile()))->sources(), QStringList{"Online"});
        }
        QVERIFY(!cache().indexedUrls().contains(pinnedUrl));
        QVERIFY(!QFile::exists(pinnedPath));
        QCOMPARE(cache().indexedUrls().size(), byAge ? 1 : 20);
    }

    // A stale copy that an upload is reading is not replaced by a new download; it serves the fetch, and
    // the next fetch after the upload downloads again.
    void stalePinnedCopyIsNotReplaced()
    {
        FakeFirmwareFile file;
        file.cacheControl = "no-cache";
        const QString path = addFile(file);
        const QString url = urlOf(path);
        const auto first = fetch(url);
        QCOMPARE(first->sources(), QStringList{"Online"});
        std::optional<QuarnUpdateCache::Pin> pin = cache().pin(first->files().last().path);
        // A second pin of the same file (two miners uploading it) keeps it as long as either reads.
        std::optional<QuarnUpdateCache::Pin> other = cache().pin(first->files().last().path);

        const auto second = fetch(url);
        QVERIFY(!second->failure);
        QCOMPARE(second->sources(), QStringList{"Cache"});
        QCOMPARE(second->events.size(), 1);
        QCOMPARE(m_service.downloadsStarted(path), 1);

        pin.reset();
        QCOMPARE(fetch(url)->sources(), QStringList{"Cache"});
        QCOMPARE(m_service.downloadsStarted(path), 1);
        other.reset();
        QCOMPARE(fetch(url)->sources(), (QStringList{"Cache", "Online"}));
        QCOMPARE(m_service.downloadsStarted(path), 2);
        QCOMPARE(sha256Of(cache().filePathFor(url)), FakeUpdateService::fileSha256(path, kFileSize));
    }

    // A download that ends while an upload reads the copy it would replace (the upload took the copy
    // before the download began): a release gone from the server (404) leaves the index at once and its
    // copy goes when the upload lets it go; a new release does not replace the copy under the upload.
    void downloadEndingUnderAnUpload_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("gone from the server") << 404;
        QTest::newRow("a new copy") << 200;
    }
    void downloadEndingUnderAnUpload()
    {
        QFETCH(int, status);
        FakeFirmwareFile file;
        file.cacheControl = "no-cache";
        const QString path = addFile(file);
        const QString url = urlOf(path);
        QCOMPARE(fetch(url)->sources(), QStringList{"Online"});
        const QString stored = cache().filePathFor(url);
        const QByteArray storedSha = sha256Of(stored);

        m_service.file(path)->status = status;
        m_service.hold(path);
        const auto run = start(url);
        QTRY_COMPARE_WITH_TIMEOUT(m_service.heldCount(), 1, 20000);
        // The pin follows its handle when moved.
        QuarnUpdateCache::Pin taken = cache().pin(stored);
        std::optional<QuarnUpdateCache::Pin> pin = std::move(taken);
        QCOMPARE(cache().pinCount(stored), 1);
        QFile reading(stored);
        QVERIFY(reading.open(QIODevice::ReadOnly));
        m_service.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(run->done, 20000);

        QCOMPARE(run->sources(), QStringList{"Cache"});
        QVERIFY(QFile::exists(stored));
        QCOMPARE(reading.readAll().size(), kFileSize);
        QCOMPARE(sha256Of(stored), storedSha);
        if (status == 404) {
            QVERIFY(run->failure);
            QCOMPARE(run->failure->text(), QStringLiteral("Exception: [%1] server returned 404").arg(url));
            QVERIFY(!cache().indexedUrls().contains(url));
        } else {
            // The stale copy served this fetch; the new one was not stored over the copy being read.
            QVERIFY(!run->failure);
            QVERIFY(cache().indexedUrls().contains(url));
        }
        QCOMPARE(storedNames(), QStringList{QFileInfo(stored).fileName()}); // no part file left

        reading.close();
        pin.reset();
        QCOMPARE(cache().pinCount(stored), 0);
        QCOMPARE(QFile::exists(stored), status != 404);
        if (status != 404) {
            // Once the upload has ended, the next fetch downloads the new copy.
            QCOMPARE(fetch(url)->sources(), (QStringList{"Cache", "Online"}));
            QCOMPARE(m_service.downloadsStarted(path), 3);
        }
    }

    void indexSurvivesARestart()
    {
        const QString path = addFile();
        const QString url = urlOf(path);
        QCOMPARE(fetch(url)->sources(), QStringList{"Online"});
        QVERIFY(QFile::exists(indexPath()));
        // The atomic write left no temporary file beside the index.
        QCOMPARE(QDir(QFileInfo(indexPath()).path()).entryList(QDir::Files),
                 QStringList{"quarnupdatecache.json"});

        // Another cache object on the same folders: the next run of the application.
        m_nowMs += kDayMs;
        QuarnUpdateCache restarted(filesDir(), indexPath(), [this] { return m_nowMs; });
        QCOMPARE(restarted.indexedUrls(), QStringList{url});
        const auto run = fetch(url, &restarted);
        QCOMPARE(run->events.size(), 1);
        QCOMPARE(run->sources(), QStringList{"Cache"});
        QCOMPARE(m_service.downloadsStarted(path), 1);

        cache().reloadIndex();
        QCOMPARE(cache().indexedUrls(), QStringList{url});
    }

    // A damaged index, a part file and a stray file left by a run that ended abruptly are cleared at load;
    // files of other programs in the folder are left alone.
    void loadClearsLeftovers()
    {
        const QString url = urlOf(addFile());
        QCOMPARE(fetch(url)->sources(), QStringList{"Online"});
        const QString part =
            cache().filePathFor(urlOf(QStringLiteral("/gone.bin"))) + QStringLiteral(".part");
        const QString foreign = filesDir() + QStringLiteral("/notes.txt");
        for (const QString &name : {part, foreign}) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        cache().reloadIndex();
        QCOMPARE(cache().indexedUrls(), QStringList{url});
        QVERIFY(!QFile::exists(part));
        QVERIFY(QFile::exists(foreign));

        QFile index(indexPath());
        QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        index.write("{\"files\": [");
        index.close();
        cache().reloadIndex();
        QVERIFY(cache().indexedUrls().isEmpty());
        QCOMPARE(storedNames(), QStringList{"notes.txt"});
        QCOMPARE(fetch(url)->sources(), QStringList{"Online"});
    }

    // A file the system removed from the temporary folder is downloaded again, not delivered.
    void vanishedFileIsDownloadedAgain()
    {
        const QString path = addFile();
        const QString url = urlOf(path);
        QCOMPARE(fetch(url)->sources(), QStringList{"Online"});
        QVERIFY(QFile::remove(cache().filePathFor(url)));
        const auto run = fetch(url);
        QCOMPARE(run->sources(), QStringList{"Online"});
        QVERIFY(!run->progress().isEmpty());
        QCOMPARE(m_service.downloadsStarted(path), 2);
    }

    void insecureAddressesAreRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString http =
            QStringLiteral("http://127.0.0.1:%1/firmware/release-1.bin").arg(m_service.port());
        QTest::newRow("http") << http
                              << "Exception: Refusing to download firmware over an insecure connection: " +
                                     http;
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/f.bin")
                             << "Exception: Refusing to download firmware over an insecure connection: "
                                "ftp://127.0.0.1/f.bin";
        QTest::newRow("no address") << QStringLiteral("not a url")
                                    << "Exception: Invalid firmware address: not a url";
    }
    void insecureAddressesAreRefused()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const auto run = fetch(url);
        QVERIFY(run->failure);
        QCOMPARE(run->failure->text(), expected);
        QVERIFY(run->events.isEmpty());
        QCOMPARE(m_service.requestCount(), 0);
        QVERIFY(storedNames().isEmpty());
        QVERIFY(cache().indexedUrls().isEmpty());
    }

    // TLS is verified: a server whose CA is not trusted yields the client's TLS failure, nothing stored.
    void untrustedServerFails()
    {
        const QString url = urlOf(addFile());
        const QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        QSslConfiguration untrusting = trusting;
        untrusting.setCaCertificates(QSslConfiguration::systemCaCertificates());
        QSslConfiguration::setDefaultConfiguration(untrusting);
        const auto run = fetch(url);
        QSslConfiguration::setDefaultConfiguration(trusting);

        QVERIFY(run->failure);
        QVERIFY2(run->failure->text().contains(QLatin1String("SSL"), Qt::CaseInsensitive),
                 qPrintable(run->failure->text()));
        QVERIFY(run->events.isEmpty());
        QVERIFY(storedNames().isEmpty());
        QCOMPARE(m_service.requestCount(), 0);
    }

    // A download that does not deliver the whole release is never stored: one without a length whose
    // connection dropped without the TLS close_notify, a chunked one without its last chunk, or one shorter
    // than the length it announced, whether the server then drops the connection or closes it cleanly.
    void brokenOffDownloadsAreNotStored_data()
    {
        QTest::addColumn<QString>("framing");
        QTest::addColumn<bool>("cutCleanly");
        QTest::addColumn<QString>("failure"); // %1 the URL, %2 the bytes received
        const QString brokeOff =
            QStringLiteral("The download of %1 broke off after %2 bytes, before the end of "
                           "its body");
        QTest::newRow("no length, dropped without the TLS close") << "none" << false << brokeOff;
        QTest::newRow("chunked, dropped before the last chunk") << "chunked" << false << brokeOff;
        QTest::newRow("chunked, closed cleanly before the last chunk") << "chunked" << true << brokeOff;
        const QString shorter = QStringLiteral("The download of %1 ended after %2 of 2097157 bytes");
        QTest::newRow("shorter than announced, dropped") << "length" << false << shorter;
        QTest::newRow("shorter than announced, closed cleanly") << "length" << true << shorter;
    }
    void brokenOffDownloadsAreNotStored()
    {
        QFETCH(QString, framing);
        QFETCH(bool, cutCleanly);
        QFETCH(QString, failure);
        FakeFirmwareFile file;
        file.size = 2 * 1024 * 1024 + 5;
        file.sendContentLength = framing == QLatin1String("length");
        file.chunked = framing == QLatin1String("chunked");
        file.failHalfway = true;
        file.cutCleanly = cutCleanly;
        const QString path = addFile(file);
        const QString url = urlOf(path);

        const auto run = fetch(url);
        QVERIFY(run->done);
        QVERIFY2(run->failure, "a cut download must fail the fetch");
        QVERIFY(run->failure->isBare());
        QCOMPARE(run->failure->text(), failure.arg(url).arg(file.size / 2));
        QVERIFY(run->files().isEmpty());
        QVERIFY(cache().indexedUrls().isEmpty());
        QVERIFY2(storedNames().isEmpty(), qPrintable(storedNames().join(u' ')));
        cache().reloadIndex();
        QVERIFY(cache().indexedUrls().isEmpty());

        // Once the server sends it whole, it is stored.
        m_service.file(path)->failHalfway = false;
        const auto again = fetch(url);
        QCOMPARE(again->sources(), QStringList{"Online"});
        QCOMPARE(sha256Of(again->files().first().path), FakeUpdateService::fileSha256(path, file.size));
    }

    // A server that sends nothing for 60 s, before its answer or in the middle of the body, fails the
    // download at that time on the clock; nothing is stored.
    void silentServerFailsAfterSixtySeconds_data()
    {
        QTest::addColumn<bool>("midBody");
        QTest::newRow("no answer") << false;
        QTest::newRow("stops mid-body") << true;
    }
    void silentServerFailsAfterSixtySeconds()
    {
        QFETCH(bool, midBody);
        using namespace std::chrono_literals;
        FakeFirmwareFile file;
        file.size = 1024 * 1024;
        if (midBody) {
            // The head and the first bytes go at once; the next ones would go an hour later.
            file.trickleBytes = 4096;
            file.trickleIntervalMs = 3600 * 1000;
            file.trickleLimitMs = 3600 * 1000;
        }
        const QString path = addFile(file);
        const QString url = urlOf(path);
        if (!midBody)
            m_service.hold(path);
        VirtualClock clock;
        Clock::setInstance(&clock);
        const auto run = start(url);
        if (midBody) {
            QTRY_VERIFY_WITH_TIMEOUT(!run->progress().isEmpty(), 20000);
            // Bytes that arrive until the clock moves re-arm the limit at the same virtual moment.
            QVERIFY(clock.advanceUntil([&] { return run->done; }, 120s, 1s));
            QCOMPARE(clock.elapsedMs(), 60000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_service.heldCount(path), 1, 20000);
            clock.advance(59s);
            QVERIFY(!run->done);
            clock.advance(1s);
            QTRY_VERIFY(run->done);
        }
        Clock::setInstance(nullptr);
        QVERIFY(run->failure);
        QCOMPARE(run->failure->text(),
                 QStringLiteral("No data from 127.0.0.1:%1 for 60 s").arg(m_service.port()));
        QVERIFY(run->files().isEmpty());
        QVERIFY(cache().indexedUrls().isEmpty());
        QVERIFY2(storedNames().isEmpty(), qPrintable(storedNames().join(u' ')));
    }

    // Redirects are followed while they stay on https; the release is stored under the address asked for.
    void redirects_data()
    {
        QTest::addColumn<QString>("target"); // "" the address itself; "/..." a path on the service
        QTest::addColumn<QString>("failure");
        QTest::newRow("to another path") << "/firmware/moved.bin" << QString();
        QTest::newRow("to plain http") << "http://127.0.0.1:9/firmware/moved.bin"
                                       << "Insecure redirect";
        QTest::newRow("in a loop") << ""
                                   << "Too many redirects";
    }
    void redirects()
    {
        QFETCH(QString, target);
        QFETCH(QString, failure);
        const QString moved = QStringLiteral("/firmware/moved.bin");
        m_service.addFile(moved);
        FakeFirmwareFile file;
        const QString path = addFile(file);
        m_service.file(path)->redirectTo = target.isEmpty() ? path : target;
        const QString url = urlOf(path);

        const auto run = fetch(url);
        if (failure.isEmpty()) {
            QVERIFY2(!run->failure, run->failure ? qPrintable(run->failure->text()) : "");
            QCOMPARE(run->sources(), QStringList{"Online"});
            QCOMPARE(run->files().first().url, url);
            QCOMPARE(sha256Of(run->files().first().path), FakeUpdateService::fileSha256(moved, kFileSize));
            QCOMPARE(cache().indexedUrls(), QStringList{url});
            QCOMPARE(m_service.downloadsStarted(moved), 1);
        } else {
            QVERIFY(run->failure);
            QCOMPARE(run->failure->text(), failure);
            QVERIFY(run->files().isEmpty());
            QVERIFY(storedNames().isEmpty());
            QCOMPARE(m_service.downloadsStarted(moved), 0);
            // Qt's limit: the first request and 50 redirects.
            if (target.isEmpty())
                QCOMPARE(m_service.downloadsStarted(path), 51);
        }
        m_service.removeFile(moved);
    }

    // A stored file that changed on disk after it was indexed is never delivered: it is dropped and the
    // release downloaded again, whether the change shows in the size or only in the bytes.
    void changedFileIsDownloadedAgain_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("restart");
        for (const bool restart : {false, true}) {
            const char *when = restart ? ", after a restart" : "";
            QTest::addRow("same size, other bytes%s", when) << "flip" << restart;
            QTest::addRow("longer%s", when) << "append" << restart;
            QTest::addRow("shorter%s", when) << "truncate" << restart;
        }
    }
    void changedFileIsDownloadedAgain()
    {
        QFETCH(QString, change);
        QFETCH(bool, restart);
        const QString path = addFile();
        const QString url = urlOf(path);
        QCOMPARE(fetch(url)->sources(), QStringList{"Online"});
        const QString stored = cache().filePathFor(url);

        QFile file(stored);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (change == u"flip") {
            QVERIFY(file.seek(kFileSize / 2));
            char byte = 0;
            QVERIFY(file.getChar(&byte));
            QVERIFY(file.seek(kFileSize / 2));
            QVERIFY(file.putChar(char(byte ^ 0x01)));
        } else if (change == u"append") {
            QVERIFY(file.seek(kFileSize));
            QCOMPARE(file.write("x"), qint64(1));
        } else {
            QVERIFY(file.resize(kFileSize - 1));
        }
        file.close();
        if (restart)
            cache().reloadIndex();

        const auto run = fetch(url);
        QVERIFY2(!run->failure, run->failure ? qPrintable(run->failure->text()) : "");
        QCOMPARE(run->sources(), QStringList{"Online"});
        QVERIFY(!run->progress().isEmpty());
        QCOMPARE(m_service.downloadsStarted(path), 2);
        QCOMPARE(sha256Of(stored), FakeUpdateService::fileSha256(path, kFileSize));
        // And the new copy is delivered from the cache again.
        QCOMPARE(fetch(url)->sources(), QStringList{"Cache"});
        QCOMPARE(m_service.downloadsStarted(path), 2);
    }

    // A file read whole and found intact is trusted by its size and times until they change. A change in
    // place whose modification time is set back still shows in its status change time.
    void aChangeBehindAnOldTimeIsCaught()
    {
        m_nowMs = QDateTime::currentMSecsSinceEpoch() + 3600 * 1000; // the file's times lie well behind
        const QString path = addFile();
        const QString url = urlOf(path);
        QCOMPARE(fetch(url)->sources(), QStringList{"Online"});
        QCOMPARE(fetch(url)->sources(), QStringList{"Cache"}); // read whole, and trusted from now on
        const QString stored = cache().filePathFor(url);
        const QDateTime modified = QFileInfo(stored).lastModified();

        QFile file(stored);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(7));
        QVERIFY(file.putChar('!'));
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(QFileInfo(stored).lastModified(), modified);

        QCOMPARE(fetch(url)->sources(), QStringList{"Online"});
        QCOMPARE(m_service.downloadsStarted(path), 2);
        QCOMPARE(sha256Of(stored), FakeUpdateService::fileSha256(path, kFileSize));
    }

    // Entries whose numbers are out of range, damaged, or of the older form without size and hash are
    // dropped like a corrupt entry; the file is downloaded again.
    void uncheckableEntriesAreDropped_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("value"); // raw JSON text; empty: the field is left out

        QTest::newRow("sound entry (kept)") << QString() << QByteArray();
        QTest::newRow("touched negative") << "touched" << QByteArray("-1");
        QTest::newRow("touched hugely negative") << "touched" << QByteArray("-9223372036854775808");
        QTest::newRow("touched 1e300") << "touched" << QByteArray("1e300");
        QTest::newRow("touched a fraction") << "touched" << QByteArray("1709294400000.5");
        QTest::newRow("touched a text") << "touched" << QByteArray("\"1709294400000\"");
        QTest::newRow("validTill 2^63") << "validTill" << QByteArray("9223372036854775808");
        QTest::newRow("validTill -1e300") << "validTill" << QByteArray("-1e300");
        QTest::newRow("validTill missing") << "validTill" << QByteArray();
        QTest::newRow("size negative") << "size" << QByteArray("-65536");
        QTest::newRow("size 1e20") << "size" << QByteArray("1e20");
        QTest::newRow("size missing (older index)") << "size" << QByteArray();
        QTest::newRow("sha256 missing (older index)") << "sha256" << QByteArray();
        QTest::newRow("sha256 too short") << "sha256" << QByteArray("\"abcdef\"");
        QTest::newRow("sha256 not hex") << "sha256" << QByteArray("\"" + QByteArray(64, 'z') + "\"");
    }
    void uncheckableEntriesAreDropped()
    {
        QFETCH(QString, field);
        QFETCH(QByteArray, value);
        const QString path = addFile();
        const QString url = urlOf(path);
        QCOMPARE(fetch(url)->sources(), QStringList{"Online"});

        const QJsonObject sound = readJson(indexPath()).value(u"files").toArray().first().toObject();
        QByteArray entry = "{";
        const QStringList keys{"url", "validTill", "touched", "size", "sha256"};
        for (const QString &key : keys) {
            QByteArray text = QJsonDocument(QJsonArray{sound.value(key)}).toJson(QJsonDocument::Compact);
            text = text.mid(1, text.size() - 2); // the value alone
            if (key == field)
                text = value;
            if (text.isEmpty())
                continue;
            if (entry.size() > 1)
                entry += ',';
            entry += '"' + key.toUtf8() + "\":" + text;
        }
        entry += '}';
        QVERIFY(writeText(indexPath(), "{\"files\":[" + entry + "]}"));
        cache().reloadIndex();

        const bool kept = field.isEmpty();
        QCOMPARE(cache().indexedUrls(), kept ? QStringList{url} : QStringList{});
        QCOMPARE(QFile::exists(cache().filePathFor(url)), kept);
        // Gone from the file as well, so that the other process drops it too.
        QCOMPARE(readJson(indexPath()).value(u"files").toArray().size(), kept ? 1 : 0);
        QCOMPARE(fetch(url)->sources(), QStringList{kept ? "Cache" : "Online"});
        QCOMPARE(m_service.downloadsStarted(path), kept ? 1 : 2);
    }

#if defined(Q_OS_UNIX)
    // A files folder that another local user could change is refused: the files live in the private
    // folder beside the index instead, and nothing planted in the refused folder reaches a miner.
    void unsafeFolderIsRefused_data()
    {
        QTest::addColumn<uint>("mode");
        QTest::addColumn<int>("owner"); // -1: this user
        QTest::addColumn<bool>("link");
        QTest::newRow("owned by another user") << 0700u << 65534 << false;
        QTest::newRow("writable by others") << 0777u << -1 << false;
        QTest::newRow("writable by the group") << 0770u << -1 << false;
        QTest::newRow("a symbolic link") << 0700u << -1 << true;
    }
    void unsafeFolderIsRefused()
    {
        QFETCH(uint, mode);
        QFETCH(int, owner);
        QFETCH(bool, link);
        const QString path = addFile();
        const QString url = urlOf(path);
        const QString planted = QStringLiteral("planted");

        const QString target = link ? m_dir->path() + QStringLiteral("/elsewhere") : filesDir();
        QVERIFY(QDir().mkpath(target));
        QVERIFY(writeText(target + QLatin1Char('/') + QFileInfo(cache().filePathFor(url)).fileName(),
                          planted.toUtf8()));
        if (link) {
            QVERIFY(QDir(filesDir()).removeRecursively());
            QVERIFY(QFile::link(target, filesDir()));
        }
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode), 0);
        if (owner >= 0 && ::chown(QFile::encodeName(target).constData(), uid_t(owner), gid_t(-1)) != 0)
            QSKIP("Giving a folder to another user needs root");

        cache().resetForTests(filesDir(), indexPath());
        const QString privateDir = m_dir->path() + QStringLiteral("/data/quarnupdatecache");
        QCOMPARE(cache().filesDir(), privateDir);
        QCOMPARE(modeOf(privateDir), 0700u);

        const auto run = fetch(url);
        QVERIFY2(!run->failure, run->failure ? qPrintable(run->failure->text()) : "");
        QCOMPARE(run->sources(), QStringList{"Online"});
        const QString stored = run->files().first().path;
        QVERIFY(stored.startsWith(privateDir + QLatin1Char('/')));
        QCOMPARE(sha256Of(stored), FakeUpdateService::fileSha256(path, kFileSize));
        QCOMPARE(fetch(url)->sources(), QStringList{"Cache"});
        // The refused folder is left as it was.
        QFile left(target + QLatin1Char('/') + QFileInfo(stored).fileName());
        QVERIFY(left.open(QIODevice::ReadOnly));
        QCOMPARE(left.readAll(), planted.toUtf8());
    }

    // A folder of this user that others can only read is narrowed to 0700 and kept.
    void readableFolderIsNarrowed()
    {
        QVERIFY(QDir().mkpath(filesDir()));
        QCOMPARE(::chmod(QFile::encodeName(filesDir()).constData(), 0755), 0);
        cache().resetForTests(filesDir(), indexPath());
        QCOMPARE(cache().filesDir(), filesDir());
        QCOMPARE(modeOf(filesDir()), 0700u);
    }
#endif

    // A cache that goes while it downloads ends its fetches with the failure and leaves no part file.
    void closingCacheEndsItsDownload()
    {
        const QString path = addFile();
        m_service.hold(path);
        auto other = std::make_unique<QuarnUpdateCache>(filesDir(), indexPath(), [this] { return m_nowMs; });
        const auto run = start(urlOf(path), other.get());
        QTRY_COMPARE(m_service.heldCount(path), 1);
        other.reset();
        QTRY_VERIFY(run->done);
        QVERIFY(run->failure);
        QCOMPARE(run->failure->text(), QStringLiteral("Operation canceled"));
        QVERIFY(run->files().isEmpty());
        QVERIFY2(storedNames().isEmpty(), qPrintable(storedNames().join(u' ')));
    }

    // The window and quarnhub-cli: two caches on one folder and one index keep each other's entries,
    // whichever order their downloads end in, and see each other's files.
    void twoProcessesKeepEachOthersEntries()
    {
        QuarnUpdateCache other(filesDir(), indexPath(), [this] { return m_nowMs; });
        const QString pathA = addFile();
        const QString pathB = addFile();
        const QString pathC = addFile();
        m_service.hold(pathA);
        m_service.hold(pathB);
        const auto a = start(urlOf(pathA));
        const auto b = start(urlOf(pathB), &other);
        QTRY_COMPARE(m_service.heldCount(), 2);
        m_service.releaseOne(pathB);
        QTRY_VERIFY(b->done);
        m_service.releaseOne(pathA);
        QTRY_VERIFY(a->done);
        QCOMPARE(a->sources(), QStringList{"Online"});
        QCOMPARE(b->sources(), QStringList{"Online"});
        QCOMPARE(fetch(urlOf(pathC))->sources(), QStringList{"Online"});

        QStringList expected{urlOf(pathA), urlOf(pathB), urlOf(pathC)};
        expected.sort();
        QStringList indexed = cache().indexedUrls();
        indexed.sort();
        QCOMPARE(indexed, expected);
        other.reloadIndex();
        indexed = other.indexedUrls();
        indexed.sort();
        QCOMPARE(indexed, expected);
        // Each delivers what the other downloaded, without a download of its own.
        QCOMPARE(fetch(urlOf(pathA), &other)->sources(), QStringList{"Cache"});
        QCOMPARE(fetch(urlOf(pathB))->sources(), QStringList{"Cache"});
        QCOMPARE(m_service.downloadsStarted(pathA), 1);
        QCOMPARE(m_service.downloadsStarted(pathB), 1);
        QCOMPARE(storedNames().size(), 3);
    }

    // A cache that starts (and sweeps its folder) while the other one downloads leaves that download's
    // part file alone; both may even download the same release at once.
    void partFilesOfTheOtherProcessAreKept()
    {
        const QString path = addFile();
        const QString url = urlOf(path);
        m_service.hold(path);
        const auto first = start(url);
        QTRY_COMPARE(m_service.heldCount(path), 1);
        const auto parts = [this] {
            QStringList names;
            for (const QString &name : storedNames()) {
                if (name.endsWith(QLatin1String(".part")))
                    names << name;
            }
            return names;
        };
        QCOMPARE(parts().size(), 1);

        QuarnUpdateCache other(filesDir(), indexPath(), [this] { return m_nowMs; });
        other.reloadIndex();
        QCOMPARE(parts().size(), 1);
        const auto second = start(url, &other);
        QTRY_COMPARE(m_service.heldCount(path), 2);
        QCOMPARE(parts().size(), 2);

        m_service.releaseOne(path);
        QTRY_VERIFY(first->done || second->done);
        QCOMPARE(parts().size(), 1); // the one still running is kept
        m_service.releaseHeld();
        QTRY_VERIFY(first->done && second->done);
        for (const auto &run : {first, second}) {
            QVERIFY2(!run->failure, run->failure ? qPrintable(run->failure->text()) : "");
            QCOMPARE(run->sources(), QStringList{"Online"});
        }
        QCOMPARE(storedNames(), QStringList{QFileInfo(cache().filePathFor(url)).fileName()});
        QCOMPARE(sha256Of(cache().filePathFor(url)), FakeUpdateService::fileSha256(path, kFileSize));
        cache().reloadIndex();
        QCOMPARE(cache().indexedUrls(), QStringList{url});
    }
};

QTEST_GUILESS_MAIN(TestQuarnUpdateCache)
#include "tst_quarn_update_cache.moc"
