// Figures for the monitoring bridge (run by hand, not by CTest): many monitored miners against the loopback
// fakes for a simulated stretch of timers on the virtual clock, then the peak resident size (VmHWM) and the
// CPU time of the process. The fakes run in the same process, so the figures include their share.
//
//     bench_device_monitor [devices=500] [minutes=60]
//
// Miners on 127.0.8.x and 127.0.9.x onwards (the benchmark slices), services on 127.0.0.1. Loopback only.

#include "common/clock.h"
#include "fake_farm.h"
#include "fake_monitoring_service.h"
#include "fake_update_service.h"
#include "monitor/device_monitor.h"
#include "monitor/monitor_console.h"
#include "process_figures.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

using namespace std::chrono_literals;

namespace {

constexpr int kFirstSlice = 8;
constexpr int kHostsPerSlice = 250;

// Lets the loopback exchanges run (real time, the virtual clock standing still) until nothing has moved
// for two windows of a few milliseconds, at most `limitMs`. The loop sleeps between events rather than
// spinning, so that the CPU time is the work's own.
void settle(const std::function<qint64()> &progress, int limitMs = 10000)
{
    QElapsedTimer waited;
    waited.start();
    qint64 last = progress();
    int quietWindows = 0;
    while (quietWindows < 2 && waited.elapsed() < limitMs) {
        QEventLoop window;
        QTimer::singleShot(3, &window, &QEventLoop::quit);
        window.exec();
        const qint64 now = progress();
        quietWindows = now == last ? quietWindows + 1 : 0;
        last = now;
    }
}

void say(const QString &line)
{
    QTextStream(stdout) << line << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int devices = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 500;
    const int minutes = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 60;
    if (devices < 1 || devices > kHostsPerSlice * 2 * 4 || minutes < 1) {
        std::fprintf(stderr, "usage: bench_device_monitor [devices 1..2000] [minutes]\n");
        return 2;
    }
    // Two sockets per link and a few per miner: more than the usual 1024 descriptors (a Unix limit).
#if defined(Q_OS_UNIX)
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif

    QTemporaryDir dataDir;
    qputenv("QUARNHUB_DATA_DIR", dataDir.path().toLocal8Bit());
    qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
    const TestCa &ca = TestCa::instance();
    if (!ca.isValid()) {
        std::fprintf(stderr, "no test CA: %s\n", qPrintable(ca.errorString()));
        return 1;
    }
    ca.installAsDefault();

    FakeMonitoringService service;
    FakeUpdateService updates;
    if (!service.start() || !updates.start()) {
        std::fprintf(stderr, "the fake services did not start\n");
        return 1;
    }
    service.setFrameLimit(1000);
    service.exportEnvironment();
    updates.exportEnvironment();
    FakeFarm farm;
    farm.setRecordLimit(4);
    QStringList ips;
    for (int slice = kFirstSlice; ips.size() < devices; ++slice) {
        const int count = std::min<int>(kHostsPerSlice, devices - int(ips.size()));
        const QList<FakeMiner *> added = farm.addMiners(slice, 1, count);
        if (added.size() != count) {
            std::fprintf(stderr, "the farm did not start: %s\n", qPrintable(farm.errorString()));
            return 1;
        }
        for (FakeMiner *miner : added)
            ips << miner->host();
    }

    VirtualClock clock;
    Clock::setInstance(&clock);
    qint64 lines = 0;
    MonitorConsole::setSink([&lines](const QString &) { ++lines; });
    {
        const std::shared_ptr<Settings> settings = QCoro::waitFor(Settings::getInstance());
        QCoro::waitFor(settings->setMinerPassword(QStringLiteral("admin")));
        QCoro::waitFor(settings->setApiKey(QStringLiteral("KEY-bench")));
        QCoro::waitFor(settings->setMaxParallelUpdates(2));
    }

    const auto progress = [&] { return qint64(farm.requestCount()) + service.framesReceived() + lines; };
    QElapsedTimer wall;
    wall.start();
    const double cpuAtStart = cpuSeconds();

    auto monitor = std::make_unique<DeviceMonitor>();
    while (!monitor->isStarted())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (const QString &ip : std::as_const(ips))
        monitor->addDevice(ip);
    QElapsedTimer opening;
    opening.start();
    while (service.openLinkCount() < devices && opening.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    settle(progress);
    const qint64 openMs = wall.elapsed();
    say(QStringLiteral("%1 links open after %2 ms").arg(service.openLinkCount()).arg(openMs));

    // A simulated stretch of timers, a second at a time. At minute 2 the service orders a firmware update
    // of one device in ten (two at once, one download for all).
    const QList<int> links = service.openLinks();
    for (int second = 1; second <= minutes * 60; ++second) {
        clock.advance(1s);
        if (second == 120) {
            for (int i = 0; i < links.size(); i += 10)
                service.sendText(
                    links[i], QStringLiteral(R"({"command":"update_firmware","firmware_version":"2.0.1"})"));
        }
        settle(progress);
        if (second % 600 == 0)
            say(QStringLiteral("simulated %1 min: %2 ms wall, %3 s CPU, peak %4 MiB")
                    .arg(second / 60)
                    .arg(wall.elapsed())
                    .arg(cpuSeconds() - cpuAtStart, 0, 'f', 1)
                    .arg(peakRssMiB(), 0, 'f', 1));
    }
    settle(progress);

    const double cpu = cpuSeconds() - cpuAtStart;
    say(QStringLiteral("devices: %1, simulated minutes: %2").arg(devices).arg(minutes));
    say(QStringLiteral("miner requests served: %1, frames received by the service: %2, console lines: %3")
            .arg(farm.requestCount())
            .arg(service.framesReceived())
            .arg(lines));
    say(QStringLiteral("firmware downloads: %1, uploads: %2")
            .arg(updates.downloadsStarted(QStringLiteral("/firmware/quarnos-2.0.1.bin")))
            .arg(farm.requestCount(QStringLiteral("/api/v1/firmware/update"))));
    say(QStringLiteral("links open at the end: %1 of %2; connecting flag: %3")
            .arg(service.openLinkCount())
            .arg(devices)
            .arg(monitor->isConnecting() ? QStringLiteral("set") : QStringLiteral("clear")));
    say(QStringLiteral("wall time: %1 s, CPU time (user + system): %2 s, peak resident size (VmHWM): %3 MiB")
            .arg(double(wall.elapsed()) / 1000.0, 0, 'f', 1)
            .arg(cpu, 0, 'f', 1)
            .arg(peakRssMiB(), 0, 'f', 1));

    monitor.reset();
    settle(progress, 2000);
    farm.stop();
    service.stop();
    updates.stop();
    MonitorConsole::setSink({});
    Clock::setInstance(nullptr);
    PreferenceStore::resetForTests();
    return 0;
}
