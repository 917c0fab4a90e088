// Benchmarks of the miner manager on loopback fakes; they print figures and judge nothing.
//
//   bench_miner_manager scan [BATCH]   scan 127.0.1.1 - 127.0.4.250 with 250 fake miners at 127.0.2.1-250
//   bench_miner_manager update         install a 20 MB release on 200 fake miners, 10 at once
//   bench_miner_manager upload-large   install a 200 MB release on one fake miner: the growth of peak
//                                      memory while the cache downloads it, then while it is uploaded
//
// The fakes run in the same process and on the same event loop as the manager, so every figure includes
// the fakes' own work. Run one benchmark per process: the peak resident size (VmHWM) is the process's.
// For a scan shaped like a farm's LAN, where an absent address fails only after about 3 s, run
// benchmarks/lan_shaped.sh, which runs the scan inside a private network namespace.

#include "event_log/event_log.h"
#include "miner/miner_manager.h"
#include "miner/miner_scan_range.h"
#include "process_figures.h"
#include "quarn/quarn_update_cache.h"

#include "fake_farm.h"
#include "fake_update_service.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace {

constexpr int kFarmSlice = TestSlice::Simulator;

// A kibibyte figure of /proc/self/status ("VmHWM", "VmRSS").
qint64 procStatusKiB(const char *field)
{
    // Returns -1 where /proc/self/status cannot be opened, so every figure that depends on it
    // prints as a negative size rather than failing the run.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon belongs to the prefix so that a field cannot match another field whose name merely
    // starts with the same letters.
    const QByteArray prefix = QByteArray(field) + ':';
    // A line reads like "VmHWM:   123456 kB". After the prefix, the text is trimmed and split on
    // spaces, and its first word is the number. toLongLong gives 0 if that word is not a number.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    // The field was not found in the file.
    return -1;
}

QString mib(qint64 kib)
{
    // Converts kibibytes to mebibytes with one decimal, for example 524288 KiB becomes "512.0
    // MiB".
    return QString::number(double(kib) / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

// Hundreds of fakes and their clients each hold a few sockets. (Windows has no such per-process limit.)
void raiseFileLimit()
{
#if defined(Q_OS_UNIX)
    rlimit limit{};
    // Only the soft limit is raised, and only up to the hard limit. If getrlimit or setrlimit
    // fails, the limit is simply left as it was.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

// Starts a new peak: VmHWM becomes the present resident size (Linux: "5" to /proc/self/clear_refs).
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Succeeds only if the file opens and the single byte is written. Elsewhere, or on a kernel
    // without this file, it returns false and benchUploadLarge says so in its output.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The URL and the shared string are taken by value, so the coroutine holds its own copies while it
// is suspended. A failure thrown by fetch is caught here and handed back through the shared
// string, which stays empty on success.
QCoro::Task<> fetchIntoCache(QString url, std::shared_ptr<QString> failure)
{
    // The progress events of the fetch are not measured, so they are dropped.
    const std::function<void(const CacheEvent &)> ignore = [](const CacheEvent &) {};
    try {
        co_await QuarnUpdateCache::instance().fetch(url, ignore);
    } catch (const std::exception &error) {
        *failure = QString::fromUtf8(error.what());
    }
}

bool allRefreshed(const MinerManager &manager)
{
    // A miner counts as refreshed once it holds a non-empty list of updates. The fake update
    // service offers a release to every miner, so every first refresh ends with a non-empty list.
    // An empty manager counts as refreshed.
    for (const MinerPtr &miner : manager) {
        if (miner->updates().isEmpty())
            return false;
    }
    return true;
}

// Members are destroyed in reverse order: the farm first, then the service, then the data
// directory that the cache was pointed at.
struct Environment
{
    QTemporaryDir dataDir;
    FakeUpdateService service;
    FakeFarm farm;

    bool start()
    {
        if (!dataDir.isValid())
            return false;
        // The data directory and the file credential store are set through the environment before
        // the cache or any manager is used.
        qputenv("QUARNHUB_DATA_DIR", dataDir.path().toLocal8Bit());
        qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
        const TestCa &ca = TestCa::instance();
        if (!ca.isValid()) {
            std::fprintf(stderr, "test CA: %s\n", qPrintable(ca.errorString()));
            return false;
        }
        ca.installAsDefault();
        if (!service.start()) {
            std::fprintf(stderr, "update service: %s\n", qPrintable(service.errorString()));
            return false;
        }
        service.exportEnvironment();
        // The cache keeps its files and index in a fresh temporary directory, so each run starts
        // with nothing cached. The benchmarks rely on this when they expect exactly one download
        // of the release.
        QuarnUpdateCache::instance().resetForTests(dataDir.filePath(QStringLiteral("files")),
                                                   dataDir.filePath(QStringLiteral("quarnupdatecache.json")));
        // The fakes' records are not what is measured.
        farm.setRecordLimit(2);
        // Sets the event log capacity to 2000 records.
        EventLog::instance().setCapacity(2000);
        return true;
    }

    bool addMiners(int count)
    {
        // The farm returns the fakes it started, from host 1 upward. Fewer than requested means
        // some fake failed to start, and the farm's errorString says why.
        if (farm.addMiners(kFarmSlice, 1, count).size() == count)
            return true;
        std::fprintf(stderr, "fake farm: %s\n", qPrintable(farm.errorString()));
        return false;
    }
};

// The same work done by `curl --parallel`: every page of the range, then every miner's information, as
// many transfers at once as the scan runs page probes. Returns the wall time in seconds, or a negative
// value when curl could not be run. The fakes answer on this process's event loop meanwhile.
double curlSeconds(const QList<QHostAddress> &addresses, const QList<MinerPtr> &miners, int parallel)
{
    // Holds the two curl config files and removes them when the function returns.
    QTemporaryDir dir;
    // Writes a curl config file with one url/output pair per URL, then runs curl with at most
    // `parallel` transfers at once. It returns false only if the file cannot be written, curl does
    // not start within 5 s, or the 120000 ms wait is not satisfied. The exit status of curl is not
    // read.
    const auto fetchAll = [&](const QStringList &urls, const QString &name) -> bool {
        QFile config(dir.filePath(name));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        for (const QString &url : urls)
            config.write(QStringLiteral("url = \"%1\"\noutput = \"/dev/null\"\n").arg(url).toUtf8());
        config.close();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("--silent"), QStringLiteral("--parallel"),
                    QStringLiteral("--parallel-immediate"), QStringLiteral("--parallel-max"),
                    QString::number(parallel), QStringLiteral("--max-time"), QStringLiteral("5"),
                    QStringLiteral("--config"), config.fileName()});
        if (!curl.waitForStarted(5000))
            return false;
        // This waits on real time rather than blocking, so the event loop keeps running and the
        // fakes in this process can answer curl.
        return waitForRealTime([&] { return curl.state() == QProcess::NotRunning; }, 120000);
    };
    QStringList pages;
    for (const QHostAddress &address : addresses)
        pages << QStringLiteral("http://%1/").arg(address.toString());
    QStringList infos;
    for (const MinerPtr &miner : miners)
        infos << QStringLiteral("http://%1/api/v1/info").arg(miner->name());
    QElapsedTimer timer;
    timer.start();
    // The pages are fetched first and the information pages after, one after the other, as the
    // scan and the first refreshes happen. Both are inside one timing. If the pages fail, the
    // information pages are not fetched.
    if (!fetchAll(pages, QStringLiteral("pages")) || !fetchAll(infos, QStringLiteral("infos")))
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

int benchScan(int batchSize, bool againstCurl)
{
    Environment env;
    if (!env.start() || !env.addMiners(250))
        return 1;
    MinerManager manager;
    const auto range = MinerScanRange::fromInterval(loopbackAddress(1, 1), loopbackAddress(4, 250));
    // The address list is built before the timer starts, so building it is not counted in the scan
    // time.
    const qsizetype addresses = range->toList().size();
    const qint64 rssBefore = procStatusKiB("VmRSS");

    QElapsedTimer timer;
    timer.start();
    // findMiners ends once every address has settled. The first refreshes of the miners it found
    // may still be running at that point, which is why a second time is taken afterwards.
    QCoro::waitFor(manager.findMiners(range, batchSize));
    const double scanSeconds = double(timer.nsecsElapsed()) / 1e9;
    const bool refreshed = waitForRealTime([&] { return allRefreshed(manager); }, 120000);
    const double refreshedSeconds = double(timer.nsecsElapsed()) / 1e9;

    std::printf("scan 127.0.1.1-127.0.4.250, batch size %d (effective %d)\n", batchSize,
                MinerManager::effectiveBatchSize(batchSize));
    std::printf("  addresses probed        %lld\n", static_cast<long long>(addresses));
    std::printf("  miners found            %lld of 250\n", static_cast<long long>(manager.size()));
    std::printf("  scan wall time          %.3f s\n", scanSeconds);
    std::printf("  addresses per second    %.1f\n", double(addresses) / scanSeconds);
    std::printf("  every first refresh done%s at %.3f s\n", refreshed ? "" : " NOT", refreshedSeconds);
    std::printf("  RSS before scan         %s\n", qPrintable(mib(rssBefore)));
    // The peak is not reset in this benchmark, so it also covers starting the fakes.
    std::printf("  peak RSS (VmHWM)        %s\n", qPrintable(mib(procStatusKiB("VmHWM"))));
    if (againstCurl) {
        // Uses the same addresses and the same parallelism as the scan, but fetches information
        // pages only for the miners the scan found.
        const double curl =
            curlSeconds(range->toList(), manager.miners(), MinerManager::effectiveBatchSize(batchSize));
        if (curl < 0) {
            std::printf("  curl --parallel         could not be run\n");
        } else {
            std::printf("  curl --parallel         %.3f s (pages, then every miner's information)\n", curl);
            // A value above 1 means the manager was slower than curl, for example 6.0 s against
            // 3.0 s gives 2.00x.
            std::printf("  scan and first reads    %.2fx curl\n", refreshedSeconds / curl);
        }
    }
    // Returns 1 if setup failed, 2 if fewer than 250 miners were found or the first refreshes did
    // not all finish, and 0 otherwise.
    return manager.size() == 250 && refreshed ? 0 : 2;
}

// Starts the fakes with `miners` miners and one release of `bytes`, scans them into the manager, waits for
// every first refresh and selects them all.
bool fleetWithRelease(Environment &env, MinerManager &manager, int miners, const QString &path,
                      const QString &version, qint64 bytes)
{
    if (!env.start() || !env.addMiners(miners))
        return false;
    FakeFirmwareFile file;
    file.size = bytes;
    env.service.addFile(path, file);
    // Offers one release on the stable channel, with exactly the version that the benchmarks then
    // ask updateSelection for.
    env.service.setDefaultReleases({FakeRelease{version, QStringLiteral("stable"), path}});

    // Scans exactly hosts 1 to `miners` on the farm slice. The batch is capped at 200, the largest
    // size accepted without being replaced.
    QCoro::waitFor(manager.findMiners(
        MinerScanRange::fromInterval(loopbackAddress(kFarmSlice, 1), loopbackAddress(kFarmSlice, miners)),
        std::min(miners, 200)));
    // Unless every fake has joined the fleet and finished its first refresh, the update would be
    // measured on only part of the fleet.
    if (manager.size() != miners || !waitForRealTime([&] { return allRefreshed(manager); }, 120000)) {
        std::fprintf(stderr, "the fleet is not complete: %lld of %d miners\n",
                     static_cast<long long>(manager.size()), miners);
        return false;
    }
    // updateSelection installs only on selected miners, so all of them are selected here.
    manager.selectAll();
    return true;
}

int benchUpdate()
{
    constexpr int kMiners = 200;
    constexpr qint64 kReleaseBytes = 20 * 1024 * 1024;
    constexpr qint64 kParallel = 10;
    const QString path = QStringLiteral("/firmware/quarnos-bench-3.0.0.bin");
    const QString version = QStringLiteral("3.0.0");

    Environment env;
    MinerManager manager;
    if (!fleetWithRelease(env, manager, kMiners, path, version, kReleaseBytes))
        return 1;
    // The counters are reset so that the upload counts and the most uploads in flight cover only
    // the update, not the scan before it.
    env.farm.resetCounters();
    const qint64 rssBefore = procStatusKiB("VmRSS");
    // The peak is not reset before the update, so the final VmHWM is the larger of this earlier
    // peak and the peak during the update.
    const qint64 hwmBefore = procStatusKiB("VmHWM");

    QElapsedTimer timer;
    timer.start();
    // The result is a pair: whether every installation succeeded, and an optional message about a
    // wrong password, tested here as a bool.
    const auto [allSucceeded, wrongPassword] =
        QCoro::waitFor(manager.updateSelection(QStringLiteral("admin"), version, kParallel));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    int uploads = 0;
    int succeeded = 0;
    // Uploads are counted as the fakes received them; successes are counted from each miner's
    // status in the manager.
    for (FakeMiner *fake : env.farm.miners())
        uploads += fake->uploadsReceived();
    for (const MinerPtr &miner : manager)
        succeeded += miner->status().hasSuccess ? 1 : 0;

    std::printf("bulk update of %d miners with a %lld MiB release, %lld at once\n", kMiners,
                static_cast<long long>(kReleaseBytes / (1024 * 1024)), static_cast<long long>(kParallel));
    std::printf("  result                  %s%s\n", allSucceeded ? "all succeeded" : "with errors",
                wrongPassword ? " (wrong password)" : "");
    std::printf("  miners updated          %d, uploads received %d\n", succeeded, uploads);
    std::printf("  most uploads in flight  %d\n", env.farm.maxUploadsInFlight());
    std::printf("  downloads of the release %d (completed %d)\n", env.service.downloadsStarted(path),
                env.service.downloadsCompleted(path));
    // Throughput example: 200 uploads × 20 MiB = 4000 MiB over 40 s gives 100.0 MiB/s.
    std::printf("  wall time               %.3f s (%.1f MiB/s uploaded)\n", seconds,
                double(uploads) * double(kReleaseBytes) / (1024.0 * 1024.0) / seconds);
    std::printf("  RSS before update       %s (peak so far %s)\n", qPrintable(mib(rssBefore)),
                qPrintable(mib(hwmBefore)));
    std::printf("  peak RSS (VmHWM)        %s\n", qPrintable(mib(procStatusKiB("VmHWM"))));
    // The check that the release was downloaded once shows that the cache served all 200 miners
    // from a single fetch.
    return allSucceeded && env.service.downloadsStarted(path) == 1 ? 0 : 2;
}

int benchUploadLarge()
{
    // The size is in decimal megabytes and is printed as MB; the throughput is printed in MiB/s.
    constexpr qint64 kReleaseBytes = 200 * 1000 * 1000;
    const QString path = QStringLiteral("/firmware/quarnos-bench-large-4.0.0.bin");
    const QString version = QStringLiteral("4.0.0");

    Environment env;
    MinerManager manager;
    if (!fleetWithRelease(env, manager, 1, path, version, kReleaseBytes))
        return 1;

    // The download into the cache, on its own.
    const qint64 rssBeforeDownload = procStatusKiB("VmRSS");
    // The peak is reset here so that VmHWM after the fetch reflects only the download. Growth is
    // that peak minus the resident size measured just before.
    const bool peakReset = resetPeak();
    QElapsedTimer timer;
    timer.start();
    const auto failure = std::make_shared<QString>();
    // Fetching into the cache first means the installation below finds the file already cached,
    // and the final check expects exactly one download.
    QCoro::waitFor(fetchIntoCache(env.service.fileUrl(path).toString(), failure));
    const double downloadSeconds = double(timer.nsecsElapsed()) / 1e9;
    // The peak is read before the failure check so that the read happens right after the download.
    const qint64 peakDownload = procStatusKiB("VmHWM");
    if (!failure->isEmpty()) {
        std::fprintf(stderr, "download: %s\n", qPrintable(*failure));
        return 1;
    }

    // The installation, which takes the file from the cache and uploads it.
    env.farm.resetCounters();
    const qint64 rssBeforeUpload = procStatusKiB("VmRSS");
    // The result of this second reset is ignored; only the first reset's outcome is reported.
    resetPeak();
    timer.restart();
    const auto [allSucceeded, wrongPassword] =
        QCoro::waitFor(manager.updateSelection(QStringLiteral("admin"), version, 1));
    const double uploadSeconds = double(timer.nsecsElapsed()) / 1e9;
    const qint64 peakUpload = procStatusKiB("VmHWM");

    // value(0) gives a null pointer if the farm has no miner, and the request then stays
    // default-constructed.
    FakeMiner *fake = env.farm.miners().value(0);
    const HttpRequest upload =
        fake ? fake->lastRequest(QStringLiteral("/api/v1/firmware/update")) : HttpRequest();
    const MultipartPart *part = upload.part("file");
    // The upload counts as intact when the file part has the full size and the same SHA-256 that
    // the service computes for this path and size.
    const bool intact = part && part->size == kReleaseBytes &&
                        part->sha256 == FakeUpdateService::fileSha256(path, kReleaseBytes);

    std::printf("one %lld MB release to one miner\n", static_cast<long long>(kReleaseBytes / 1000000));
    std::printf("  result                  %s%s, file part %s\n", allSucceeded ? "succeeded" : "failed",
                wrongPassword ? " (wrong password)" : "", intact ? "intact" : "NOT intact");
    std::printf("  downloads of the release %d\n", env.service.downloadsStarted(path));
    if (!peakReset)
        std::printf("  (the peak could not be reset: growth figures are against the earlier peak)\n");
    std::printf("  download into the cache %.3f s, RSS before %s, peak growth %s\n", downloadSeconds,
                qPrintable(mib(rssBeforeDownload)), qPrintable(mib(peakDownload - rssBeforeDownload)));
    std::printf("  upload to the miner     %.3f s (%.1f MiB/s), RSS before %s, peak growth %s\n",
                uploadSeconds, double(kReleaseBytes) / (1024.0 * 1024.0) / uploadSeconds,
                qPrintable(mib(rssBeforeUpload)), qPrintable(mib(peakUpload - rssBeforeUpload)));
    std::printf("  peak RSS (VmHWM)        %s\n", qPrintable(mib(peakUpload)));
    return allSucceeded && intact && env.service.downloadsStarted(path) == 1 ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    // The application object provides the event loop that the manager, the fakes and curlSeconds
    // all rely on.
    QCoreApplication app(argc, argv);
    // The limit is raised before any fake or client opens a socket.
    raiseFileLimit();
    // The program name is dropped from the arguments.
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("scan"))
        return benchScan(args.size() > 1 ? args.at(1).toInt() : MinerManager::kDefaultBatchSize,
                         args.contains(QLatin1String("--curl")));
    if (args.value(0) == QLatin1String("update"))
        return benchUpdate();
    if (args.value(0) == QLatin1String("upload-large"))
        return benchUploadLarge();
    std::fprintf(stderr, "usage: %s scan [BATCH] [--curl] | update | upload-large\n", argv[0]);
    return 64;
}
