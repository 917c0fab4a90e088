// Downloads a 100 MB release through the firmware cache from the loopback update service and prints the
// process's peak resident memory (VmHWM) before and after: the file must stream to disk, not to memory.
// The fake service runs in this same process and its memory is part of the figure.
#include "common/failure.h"
#include "fake_update_service.h"
#include "quarn/quarn_update_cache.h"
#include "test_ca.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray statusField(const char *name)
{
    // Returns the rest of the first /proc/self/status line that starts with name, with whitespace
    // collapsed, so "VmHWM:   2048 kB" gives "2048 kB". It returns "?" when the file can't be
    // opened or no line matches.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).simplified();
    }
    return "?";
}

// Shared between the download coroutine and main's polling loop: the coroutine fills it in and
// main reads it only once done is true.
struct Result
{
    CachedFile file;
    qint64 progressEvents = 0;
    std::optional<Failure> failure;
    bool done = false;
};

// Caught inside: QCoro::waitFor never returns when the task throws.
QCoro::Task<> download(QuarnUpdateCache *cache, QString url, Result *result)
{
    // The CachedFile event carries the stored file's path and source, and every other event counts
    // as progress.
    std::function<void(const CacheEvent &)> record = [result](const CacheEvent &event) {
        if (const auto *stored = std::get_if<CachedFile>(&event))
            result->file = *stored;
        else
            ++result->progressEvents;
    };
    try {
        co_await cache->fetch(url, std::move(record));
    } catch (const Failure &failure) {
        result->failure = failure;
    }
    // Set after success and after a caught Failure alike, so the polling loop in main ends either
    // way.
    result->done = true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // 100 MiB, passed both as the fake release's size and as the size used for the throughput
    // figure.
    const qint64 size = 100LL * 1024 * 1024;
    const QString path = QStringLiteral("/firmware/quarnos-bench-100mb.bin");

    const TestCa &ca = TestCa::instance();
    if (!ca.isValid()) {
        std::fprintf(stderr, "test CA: %s\n", qPrintable(ca.errorString()));
        return 1;
    }
    ca.installAsDefault();
    FakeUpdateService service;
    if (!service.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(service.errorString()));
        return 1;
    }
    FakeFirmwareFile release;
    release.size = size;
    service.addFile(path, release);

    QTemporaryDir dir;
    QuarnUpdateCache cache(dir.path() + QStringLiteral("/files"),
                           dir.path() + QStringLiteral("/quarnupdatecache.json"));

    std::printf("peak RSS before: %s (RSS %s)\n", statusField("VmHWM:").constData(),
                statusField("VmRSS:").constData());
    Result result;
    QElapsedTimer timer;
    timer.start();
    auto task = download(&cache, service.fileUrl(path).toString(), &result);
    // Pumps events in waits of at most 100 ms until the coroutine finishes or 600000 ms (10
    // minutes) pass.
    while (!result.done && timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const qint64 elapsed = timer.elapsed();
    if (!result.done || result.failure) {
        std::fprintf(stderr, "download failed: %s\n",
                     result.failure ? qPrintable(result.failure->text()) : "no end within 10 minutes");
        return 1;
    }
    const CachedFile &file = result.file;
    const qint64 progressEvents = result.progressEvents;
    std::printf("peak RSS after:  %s (RSS %s)\n", statusField("VmHWM:").constData(),
                statusField("VmRSS:").constData());
    // Throughput uses the requested size, not the size on disk: 100 MiB in 2000 ms gives 100 / 2.0
    // = 50.0 MB/s.
    std::printf("downloaded %lld bytes in %lld ms (%.1f MB/s), %lld progress events, source %s\n",
                QFileInfo(file.path).size(), elapsed, size / 1048576.0 / (elapsed / 1000.0), progressEvents,
                qPrintable(file.source));

    QFile stored(file.path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes the stored file by reading it from the QFile and compares the digest with the
    // service's SHA-256 for this path and size. A failed open or a failed read is reported as a
    // mismatch too.
    if (!stored.open(QIODevice::ReadOnly) || !hash.addData(&stored) ||
        hash.result() != FakeUpdateService::fileSha256(path, size)) {
        std::fprintf(stderr, "the stored file does not match the release\n");
        return 1;
    }
    std::printf("content verified (SHA-256)\n");
    return 0;
}
