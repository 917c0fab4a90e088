// bench_home_page: the home page with a farm of 5,000 miners. Not a test: it prints figures.
//
// A child process (this program with --farm) serves the fake farm on port 80 of 127.0.200.1 to 127.0.219.250
// and the fake update service on 127.0.0.1, so that their work does not count against the page's event loop.
// The page then scans the range, waits for every miner's information, and lets the periodic refresh run a few
// passes over the whole fleet; it also selects and clears all, and sweeps the table from top to bottom.
// Throughout, a 1 ms timer measures how long the event loop goes without turning (the longest stall);
// at the end the peak memory (VmHWM) of both processes is printed.
//
//     bench_home_page [--miners N] [--passes N] [--refresh SECONDS] [--without-page] [--breakdown]
//                     [--soak MINUTES] [--arranged]
//
// --arranged sorts the table by the current version and sets a filter that every row passes before the
// refresh passes, for the cost of sorting and filtering a changing fleet.
// --without-page runs the same scan and passes on the manager alone, for the page's share of the figures.
// --breakdown prints the memory after each phase, then takes the parts away one by one (the event log, the
// network manager's idle connections, the ring pixmaps, the page, the miners) and prints what each held.
// --soak keeps the periodic refresh running for that many minutes after the first information, and prints
// once a minute the resident memory, the refresh passes so far and what the event log holds: a farm's
// window stays open for days, so its memory must level off rather than climb pass after pass.
//
// Every address is on loopback; the farm stops by itself when this process goes, or after 30 minutes (the
// soak's length plus 10 minutes when longer).

#include "common/detached.h"
#include "common/endpoints.h"
#include "common/http.h"
#include "event_log/event_log.h"
#include "fake_farm.h"
#include "fake_update_service.h"
#include "miner/miner_manager.h"
#include "miner/miner_manager_view.h"
#include "miner/miner_scan_range.h"
#include "miner/miner_table_model.h"
#include "miner/miner_table_view.h"
#include "monitor/device_monitor.h"
#include "monitor/monitor_console.h"
#include "process_figures.h"
#include "settings/settings.h"
#include "shared/theme.h"
#include "test_ca.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPixmapCache>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr int kFirstSlice = 200;
constexpr int kMinersPerSlice = 250;
constexpr int kFarmLifetimeMinutes = 30;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// A memory figure of a process's /proc status ("VmHWM:", "VmRSS:"), in MiB (Linux).
double statusMiB(const QString &path, const QByteArray &field)
{
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Peak resident memory of a process (0: this one), in MiB. Another process's figure needs Linux's /proc.
double peakMemoryMiB(qint64 pid)
{
    if (pid == 0)
        return peakRssMiB();
    return statusMiB(u"/proc/%1/status"_s.arg(pid), "VmHWM:");
}

// Resident memory of this process now, in MiB, after the allocator has given its free pages back.
double residentMiB()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    return statusMiB(u"/proc/self/status"_s, "VmRSS:");
}

// What the event log holds: records, and the bytes of the response bodies it keeps.
QString eventLogFigures()
{
    qint64 bodies = 0;
    qint64 network = 0;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind != EventRecord::Kind::Network)
            continue;
        ++network;
        if (record.response)
            bodies += record.response->body.size() * qint64(sizeof(QChar));
    }
    return u"%1 records, %2 network, bodies %3 MiB"_s.arg(EventLog::instance().records().size())
        .arg(network)
        .arg(double(bodies) / 1048576.0, 0, 'f', 1);
}

// ---- the farm process

int runFarm(int miners, int lifetimeMinutes)
{
    // On a farm each miner answers on its own hardware; here 5,000 of them share the page's two cores.
    // The farm yields the processor to the page, so that its work does not show as the page's stalls.
#if defined(Q_OS_UNIX)
    if (setpriority(PRIO_PROCESS, 0, 19) != 0)
        QTextStream(stderr) << "farm: could not lower its priority" << Qt::endl;
#elif defined(Q_OS_WIN)
    SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
#endif
    const TestCa &ca = TestCa::instance();
    if (!ca.isValid()) {
        QTextStream(stderr) << "farm: " << ca.errorString() << Qt::endl;
        return 1;
    }
    FakeUpdateService updates;
    updates.setRecordLimit(1);
    if (!updates.start()) {
        QTextStream(stderr) << "farm: " << updates.errorString() << Qt::endl;
        return 1;
    }
    FakeFarm farm;
    farm.setRecordLimit(1);
    for (int added = 0, slice = kFirstSlice; added < miners; ++slice) {
        const int count = std::min(kMinersPerSlice, miners - added);
        if (farm.addMiners(slice, 1, count).size() != count) {
            QTextStream(stderr) << "farm: " << farm.errorString() << Qt::endl;
            return 1;
        }
        added += count;
    }
    out() << "READY " << updates.baseUrl().toString() << ' ' << ca.caPemPath() << Qt::endl;

    // Stops by itself: when the benchmark has gone, or after its lifetime at the latest.
    parentHasGone(); // remembers the parent now
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
        if (parentHasGone())
            QCoreApplication::quit();
    });
    watch.start(500);
    QTimer::singleShot(std::chrono::minutes(lifetimeMinutes), qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// ---- the page

// Measures the longest time the event loop goes without turning, per phase.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { onTick(); });
        m_timer.start(1);
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
    }

    void startPhase()
    {
        m_phaseMax = 0;
        m_phaseOver50 = 0;
        m_last = m_clock.nsecsElapsed();
    }
    double phaseMaxMs() const { return double(m_phaseMax) / 1e6; }
    int phaseOver50() const { return m_phaseOver50; }
    double overallMaxMs() const { return double(m_overallMax) / 1e6; }

private:
    void onTick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 gap = now - m_last;
        m_last = now;
        m_phaseMax = std::max(m_phaseMax, gap);
        m_overallMax = std::max(m_overallMax, gap);
        if (gap > 50'000'000)
            ++m_phaseOver50;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_phaseMax = 0;
    qint64 m_overallMax = 0;
    int m_phaseOver50 = 0;
};

// Counts the refresh passes as they start, without walking the event log.
class PassCounter : public QObject
{
public:
    PassCounter()
    {
        connect(&EventLog::instance(), &EventLog::recordAdded, this, [this](quint64 serial) {
            const EventRecord *record = EventLog::instance().findBySerial(serial);
            if (record && record->kind == EventRecord::Kind::Plain &&
                record->message == "Started periodic network scan."_L1)
                ++started;
        });
    }
    int started = 0;
};

struct Phase
{
    QString name;
    double seconds;
    double maxStallMs;
    int stallsOver50;
};

int runBenchmark(int miners, int passes, int refreshSeconds, bool withPage, bool breakdown, int soakMinutes,
                 bool arranged)
{
    QTemporaryDir dataDir;
    qputenv("QUARNHUB_DATA_DIR", dataDir.path().toLocal8Bit());
    qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
    qputenv("QUARNHUB_MONITORING_URL", "wss://127.0.0.1:9/ws/"); // no device is monitored here

    QProcess farm;
    farm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    farm.start(QCoreApplication::applicationFilePath(),
               {u"--farm"_s, u"--miners"_s, QString::number(miners), u"--farm-lifetime"_s,
                QString::number(std::max(kFarmLifetimeMinutes, soakMinutes + 10))});
    if (!farm.waitForStarted(10000) || !farm.waitForReadyRead(120000)) {
        QTextStream(stderr) << "the farm did not start" << Qt::endl;
        return 1;
    }
    const QStringList ready = QString::fromUtf8(farm.readLine()).trimmed().split(u' ');
    if (ready.size() != 3 || ready.first() != "READY"_L1) {
        QTextStream(stderr) << "the farm did not start: " << ready.join(u' ') << Qt::endl;
        return 1;
    }
    qputenv("QUARNHUB_UPDATE_URL", ready.at(1).toUtf8());
    qputenv("QUARNHUB_CA_FILE", ready.at(2).toUtf8());
    if (const QString error = Endpoints::installExtraCaCertificates(); !error.isEmpty()) {
        QTextStream(stderr) << error << Qt::endl;
        return 1;
    }
    MonitorConsole::setSink([](const QString &) {});

    const int slices = (miners + kMinersPerSlice - 1) / kMinersPerSlice;
    const int lastHost = miners - (slices - 1) * kMinersPerSlice;
    {
        const auto settings = QCoro::waitFor(Settings::getInstance());
        bool ok =
            QCoro::waitFor(settings->setScanIntervalFirst(QHostAddress(u"127.0.%1.1"_s.arg(kFirstSlice))));
        ok = QCoro::waitFor(settings->setScanIntervalLast(
                 QHostAddress(u"127.0.%1.%2"_s.arg(kFirstSlice + slices - 1).arg(lastHost)))) &&
             ok;
        ok = QCoro::waitFor(settings->setScanBatchSize(50)) && ok;
        ok = QCoro::waitFor(settings->setSelfRefreshInterval(std::chrono::seconds(refreshSeconds))) && ok;
        ok = QCoro::waitFor(settings->setSoftwareVersion(u"2.0.1"_s)) && ok;
        if (!ok) {
            QTextStream(stderr) << "the settings were not stored" << Qt::endl;
            return 1;
        }
    }

    Theme::apply(false);
    MinerManager manager;
    DeviceMonitor monitor;
    // Without the page, the same work runs on the manager alone: the difference is the page's share.
    QPointer<MinerQuarnOSView> page;
    if (withPage) {
        page = new MinerQuarnOSView(manager, monitor);
        page->resize(1400, 900);
        page->show();
        if (!QTest::qWaitFor([&page] { return page->isLoaded(); }, 10000)) {
            QTextStream(stderr) << "the page did not load its settings" << Qt::endl;
            return 1;
        }
    } else {
        manager.setRefreshDelay(std::chrono::seconds(refreshSeconds));
    }
    bool scanning = false;
    const auto startScan = [&] {
        if (page) {
            page->findChild<QPushButton *>(u"scanButton"_s)->click();
            return;
        }
        scanning = true;
        manager.clearMiners();
        const auto range = MinerScanRange::fromInterval(
            QHostAddress(u"127.0.%1.1"_s.arg(kFirstSlice)),
            QHostAddress(u"127.0.%1.%2"_s.arg(kFirstSlice + slices - 1).arg(lastHost)));
        detached(
            [](MinerManager &manager, std::shared_ptr<MinerScanRange> range,
               bool &scanning) -> QCoro::Task<> {
                co_await manager.findMiners(range, 50);
                scanning = false;
            }(manager, range, scanning),
            u"scan"_s);
    };

    StallMeter meter;
    PassCounter passCounter;
    QList<Phase> phases;
    QElapsedTimer clock;
    const auto measure = [&](const QString &name, const std::function<void()> &start,
                             const std::function<bool()> &done, int timeoutMs) {
        meter.startPhase();
        clock.start();
        start();
        if (!QTest::qWaitFor(done, timeoutMs))
            QTextStream(stderr) << name << ": did not end within " << timeoutMs / 1000 << " s" << Qt::endl;
        QTest::qWait(20); // lets the meter see the turn that did the work
        phases.append({name, double(clock.elapsed()) / 1000.0, meter.phaseMaxMs(), meter.phaseOver50()});
        if (breakdown)
            out() << "  [" << name << "] resident " << QString::number(residentMiB(), 'f', 1) << " MiB, peak "
                  << QString::number(peakMemoryMiB(0), 'f', 1) << " MiB; event log: " << eventLogFigures()
                  << Qt::endl;
    };
    const auto settled = [&manager] {
        for (const MinerPtr &miner : manager.miners()) {
            if (miner->infos().isEmpty() || miner->updates().isEmpty())
                return false;
        }
        return true;
    };

    measure(
        u"scan of %1 addresses"_s.arg(slices * 256), startScan,
        [&] { return page ? !page->isScanning() : !scanning; }, 600000);
    const qsizetype found = manager.size();
    measure(
        u"first information of every miner"_s, [] {}, settled, 600000);

    if (page && arranged) {
        page->filterBox()->setText(u"127."_s);
        page->table()->sortByColumn(MinerTableModel::CurrentVersion, Qt::DescendingOrder);
    }

    if (soakMinutes > 0) {
        out() << "soak: " << found << " miners, refresh every " << refreshSeconds << " s, " << soakMinutes
              << " minutes" << Qt::endl;
        out() << "  minute 0: resident " << QString::number(residentMiB(), 'f', 1)
              << " MiB; event log: " << eventLogFigures() << Qt::endl;
        for (int minute = 1; minute <= soakMinutes; ++minute) {
            QTest::qWait(60000);
            out() << "  minute " << minute << ": resident " << QString::number(residentMiB(), 'f', 1)
                  << " MiB, peak " << QString::number(peakMemoryMiB(0), 'f', 1) << " MiB, "
                  << passCounter.started << " passes, farm resident "
                  << QString::number(statusMiB(u"/proc/%1/status"_s.arg(farm.processId()), "VmRSS:"), 'f', 1)
                  << " MiB; event log: " << eventLogFigures() << Qt::endl;
        }
    }

    for (int pass = 1; pass <= passes; ++pass) {
        const int started = passCounter.started;
        // The pass starts on the refresh timer; it has ended once the timer is armed again.
        measure(
            u"refresh pass %1"_s.arg(pass), [] {},
            [&] { return passCounter.started > started && manager.refreshTimerPending(); }, 600000);
    }

    if (page) {
        // The operator's actions are measured on their own: no refresh pass from here on (the page hands
        // the new interval to the manager at its next redraw, the first click below).
        const auto settings = QCoro::waitFor(Settings::getInstance());
        if (!QCoro::waitFor(settings->setSelfRefreshInterval(0s)))
            QTextStream(stderr) << "the refresh interval was not stored" << Qt::endl;
        auto *box = page->findChild<QCheckBox *>(u"selectAllBox"_s);
        measure(
            u"select all"_s, [&] { box->click(); }, [&] { return box->checkState() == Qt::Checked; }, 10000);
        measure(
            u"clear the selection"_s, [&] { box->click(); },
            [&] { return box->checkState() == Qt::Unchecked; }, 10000);
        measure(
            u"sweep the table top to bottom"_s,
            [&] {
                QScrollBar *bar = page->table()->verticalScrollBar();
                for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
                    bar->setValue(value);
                    QCoreApplication::processEvents();
                }
            },
            [] { return true; }, 1000);
    }

    out() << (page ? "home page benchmark: " : "manager alone, no page: ") << found << " miners found of "
          << miners << ", " << (page ? page->table()->model()->rowCount() : 0) << " rows" << Qt::endl;
    for (const Phase &phase : std::as_const(phases)) {
        out() << QString(u"  %1: %2 s, longest stall %3 ms, stalls over 50 ms: %4"_s)
                     .arg(phase.name, -36)
                     .arg(phase.seconds, 0, 'f', 2)
                     .arg(phase.maxStallMs, 0, 'f', 1)
                     .arg(phase.stallsOver50)
              << Qt::endl;
    }
    out() << "  longest stall overall: " << QString::number(meter.overallMaxMs(), 'f', 1)
          << " ms (target: 50 ms)" << Qt::endl;
    out() << "  peak memory: page " << QString::number(peakMemoryMiB(0), 'f', 1) << " MiB, farm "
          << QString::number(peakMemoryMiB(farm.processId()), 'f', 1) << " MiB" << Qt::endl;

    if (breakdown) {
        // Takes the parts away one by one; each drop of resident memory is that part's share.
        double before = residentMiB();
        const auto drop = [&before](const QString &part) {
            const double now = residentMiB();
            out() << QString(u"  %1 %2 MiB"_s).arg(part + u':', -44).arg(before - now, 7, 'f', 1) << Qt::endl;
            before = now;
        };
        out() << "memory breakdown, resident " << QString::number(before, 'f', 1) << " MiB:" << Qt::endl;
        out() << "  event log: " << eventLogFigures() << Qt::endl;
        EventLog::instance().clear();
        drop(u"event log records"_s);
        Http::manager().clearConnectionCache();
        QTest::qWait(200);
        drop(u"network manager's idle connections"_s);
        QPixmapCache::clear();
        drop(u"pixmap cache (rings)"_s);
        delete page;
        QTest::qWait(50);
        drop(u"the page (table, model)"_s);
        manager.clearMiners();
        QTest::qWait(200);
        drop(u"the fleet's miner objects"_s);
        out() << "  left: " << QString::number(before, 'f', 1) << " MiB" << Qt::endl;
    }

    delete page;
    monitor.dispose();
    farm.terminate();
    if (!farm.waitForFinished(5000))
        farm.kill();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCommandLineParser parser;
    const QCommandLineOption farmOption(u"farm"_s);
    const QCommandLineOption minersOption(u"miners"_s, u"miners"_s, u"count"_s, u"5000"_s);
    const QCommandLineOption passesOption(u"passes"_s, u"refresh passes"_s, u"count"_s, u"3"_s);
    const QCommandLineOption refreshOption(u"refresh"_s, u"refresh interval"_s, u"seconds"_s, u"2"_s);
    const QCommandLineOption withoutPageOption(u"without-page"_s);
    const QCommandLineOption breakdownOption(u"breakdown"_s);
    const QCommandLineOption soakOption(u"soak"_s, u"minutes of refresh before the passes"_s, u"minutes"_s,
                                        u"0"_s);
    const QCommandLineOption farmLifetimeOption(u"farm-lifetime"_s, u"farm's lifetime"_s, u"minutes"_s,
                                                QString::number(kFarmLifetimeMinutes));
    const QCommandLineOption arrangedOption(u"arranged"_s);
    parser.addOptions({farmOption, minersOption, passesOption, refreshOption, withoutPageOption,
                       breakdownOption, soakOption, farmLifetimeOption, arrangedOption});

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments)) {
        QTextStream(stderr) << parser.errorText() << Qt::endl;
        return 2;
    }
    const int miners = std::clamp(parser.value(minersOption).toInt(), 1, 20 * kMinersPerSlice);

    if (parser.isSet(farmOption)) {
        QCoreApplication app(argc, argv);
        return runFarm(miners, std::clamp(parser.value(farmLifetimeOption).toInt(), 1, 24 * 60));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmark(miners, std::max(1, parser.value(passesOption).toInt()),
                        std::max(1, parser.value(refreshOption).toInt()), !parser.isSet(withoutPageOption),
                        parser.isSet(breakdownOption),
                        std::clamp(parser.value(soakOption).toInt(), 0, 24 * 60),
                        parser.isSet(arrangedOption));
}
