// The miner manager against a fake farm on 127.0.30.x and the fake update service: windowed scans, the
// fleet's order and identity, the selection, the periodic refresh on the virtual clock, and bulk updates
// checked on the wire (uploads in flight, one upload per miner) and in the event log.

#include "common/clock.h"
#include "common/failure.h"
#include "event_log/event_log.h"
#include "miner/miner_gorvainos.h"
#include "miner/miner_manager.h"
#include "miner/miner_scan_range.h"
#include "quarn/quarn_update_cache.h"

#include "fake_farm.h"
#include "fake_update_service.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QCoro/QCoroTask>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

const QString kPagePath = QStringLiteral("/");
const QString kInfoPath = QStringLiteral("/api/v1/info");
const QString kUploadPath = QStringLiteral("/api/v1/firmware/update");
const QString kUnlockPath = QStringLiteral("/api/v1/unlock");
const QString kPassword = QStringLiteral("admin");
const QString kVersion = QStringLiteral("2.0.1");

const QString kRefreshStarted = QStringLiteral("Started periodic network scan.");
const QString kWrongPasswordPrefix = QStringLiteral("Wrong Miner Password detected for miner: ");
const QString kUpdateErrorPrefix = QStringLiteral("Error updating miner ");

QString host(int n)
{
    return loopbackHost(TestSlice::Manager, n);
}

std::shared_ptr<MinerScanRange> range(int firstHost, int lastHost)
{
    return MinerScanRange::fromInterval(loopbackAddress(TestSlice::Manager, firstHost),
                                        loopbackAddress(TestSlice::Manager, lastHost));
}

// A web page that is not the firmware's: the address answers, but no miner is there.
FakeMinerConfig notAMiner()
{
    FakeMinerConfig config;
    config.page = QByteArrayLiteral("<html><body>Router login</body></html>");
    return config;
}

// Plain records written since a serial, as "info: text" / "error: text", for the texts of interest.
QStringList plainSince(quint64 serial, const std::function<bool(const QString &)> &wanted)
{
    QStringList texts;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.serial <= serial || record.kind != EventRecord::Kind::Plain || !wanted(record.message))
            continue;
        texts << (record.level == EventRecord::Level::Info ? QStringLiteral("info: ")
                                                           : QStringLiteral("error: ")) +
                     record.message;
    }
    return texts;
}

quint64 lastSerial()
{
    const auto &records = EventLog::instance().records();
    return records.empty() ? 0 : records.back().serial;
}

int countSince(quint64 serial, const QString &message)
{
    return int(plainSince(serial, [&](const QString &text) { return text == message; }).size());
}

QStringList hostsOf(const QList<MinerPtr> &miners)
{
    QStringList hosts;
    for (const MinerPtr &miner : miners)
        hosts << miner->name();
    return hosts;
}

QStringList hostsOf(const QList<int> &numbers)
{
    QStringList hosts;
    for (int n : numbers)
        hosts << host(n);
    return hosts;
}

// A found miner reads its information and asks the catalogue at once; the test waits for the end of
// that first refresh (the fake catalogue offers releases to every miner) so that nothing is left running.
bool waitForFirstRefreshes(const MinerManager &manager)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        bool done = true;
        for (const MinerPtr &miner : manager)
            done = done && !miner->updates().isEmpty();
        if (done)
            return true;
        QTest::qWait(5);
    }
    return false;
}

// Runs a task to its end on the virtual clock, moving time on so that lock polls happen.
template <typename T> class Run
{
public:
    explicit Run(QCoro::Task<T> task) : m_runner(capture(std::move(task), m_result)) {}
    bool finish(VirtualClock &clock, Clock::Duration limit = 120s, Clock::Duration step = 20ms)
    {
        return clock.advanceUntil([this] { return m_result.has_value(); }, limit, step);
    }
    const T &result() const { return *m_result; }

private:
    static QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> &out)
    {
        out = co_await std::move(task);
    }

    std::optional<T> m_result;
    QCoro::Task<> m_runner;
};

using UpdateResult = std::pair<bool, std::optional<QString>>;

// The text of the failure a task ends with, or none. (QCoro::waitFor never returns from a task that fails.)
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const Failure &failure) {
        co_return failure.text();
    }
    co_return std::nullopt;
}

// Whether the miner's own lock is free: a free lock is taken within the call to acquire.
bool minerLockFree(const MinerPtr &miner)
{
    QCoro::Task<> acquiring = miner->acquire();
    if (!acquiring.isReady())
        return false;
    miner->release();
    return true;
}

} // namespace

class TestMinerManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dataDir;
    FakeUpdateService m_service;
    VirtualClock m_clock;

    // A manager whose fleet is what a scan of the hosts found, with every first refresh done.
    std::unique_ptr<MinerManager> scannedManager(int firstHost, int lastHost)
    {
        auto manager = std::make_unique<MinerManager>();
        QCoro::waitFor(manager->findMiners(range(firstHost, lastHost)));
        if (!waitForFirstRefreshes(*manager))
            return nullptr;
        return manager;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dataDir.isValid());
        qputenv("QUARNHUB_DATA_DIR", m_dataDir.path().toLocal8Bit());
        qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
        const TestCa &ca = TestCa::instance();
        QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
        ca.installAsDefault();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        m_service.exportEnvironment();
        QuarnUpdateCache::instance().resetForTests(
            m_dataDir.filePath(QStringLiteral("files")),
            m_dataDir.filePath(QStringLiteral("quarnupdatecache.json")));
        Clock::setInstance(&m_clock);
    }

    void cleanupTestCase()
    {
        Clock::setInstance(nullptr);
        m_service.stop();
    }

    // ---- scan ----

    void effectiveBatchSize_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("default") << qint64(50) << 50;
        QTest::newRow("smallest") << qint64(1) << 1;
        QTest::newRow("largest") << qint64(200) << 200;
        QTest::newRow("zero") << qint64(0) << 50;
        QTest::newRow("negative") << qint64(-3) << 50;
        QTest::newRow("above the largest") << qint64(201) << 50;
        QTest::newRow("far beyond an int") << qint64(1) + std::numeric_limits<int>::max() << 50;
    }

    void effectiveBatchSize()
    {
        QFETCH(qint64, stored);
        QFETCH(int, expected);
        QCOMPARE(MinerManager::effectiveBatchSize(stored), expected);
    }

    void scanKeepsAWindowOfProbes_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<qint64>("batchSize");
        QTest::addColumn<QList<int>>("batches");
        QTest::newRow("120 in batches of 50") << 120 << qint64(50) << QList<int>{50, 50, 20};
        QTest::newRow("exactly one batch") << 50 << qint64(50) << QList<int>{50};
        QTest::newRow("batch size 200") << 120 << qint64(200) << QList<int>{120};
        QTest::newRow("small batches") << 20 << qint64(7) << QList<int>{7, 7, 6};
        QTest::newRow("size 0 falls back to 50") << 120 << qint64(0) << QList<int>{50, 50, 20};
        QTest::newRow("size -3 falls back to 50") << 60 << qint64(-3) << QList<int>{50, 10};
        QTest::newRow("size 201 falls back to 50") << 120 << qint64(201) << QList<int>{50, 50, 20};
        // Cut to an int it would read 7.
        QTest::newRow("a size beyond an int falls back to 50")
            << 60 << (qint64(1) << 32) + 7 << QList<int>{50, 10};
    }

    // Every address answers (with a page that is not a miner's) and every answer is held, so the test
    // sees the probes in flight: never more than the batch size, and a freed place is taken at once by
    // the next address, before the block of the freed one has ended. Each block is logged and notified
    // once, when all its addresses have settled.
    void scanKeepsAWindowOfProbes()
    {
        QFETCH(int, addresses);
        QFETCH(qint64, batchSize);
        QFETCH(QList<int>, batches);
        const int window = batches.first();

        FakeFarm farm;
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, addresses, notAMiner()).isEmpty(),
                 qPrintable(farm.errorString()));
        farm.hold(kPagePath);
        MinerManager manager;
        int notifications = 0;
        connect(&manager, &MinerManager::changed, this, [&] { ++notifications; });
        const quint64 start = lastSerial();

        QCoro::Task<> scan = manager.findMiners(range(1, addresses), batchSize);
        QTRY_COMPARE(farm.heldCount(kPagePath), window);
        QTest::qWait(20);
        QCOMPARE(farm.requestCount(kPagePath), window);
        if (addresses > window) {
            QVERIFY(farm.releaseOne(kPagePath));
            QTRY_COMPARE(farm.requestCount(kPagePath), window + 1);
            QCOMPARE(farm.heldCount(kPagePath), window);
            QCOMPARE(notifications, 0);
        }
        for (int round = 0; round < 10 * addresses && !scan.isReady(); ++round) {
            QVERIFY(farm.heldCount(kPagePath) <= window);
            farm.releaseOne(kPagePath);
            QTest::qWait(2);
        }
        QVERIFY(scan.isReady());
        QCOMPARE(farm.requestCount(kPagePath), addresses);
        QCOMPARE(notifications, batches.size());
        QCOMPARE(manager.size(), 0);

        QStringList expected{QStringLiteral("info: Starting optimized network scan.")};
        for (int i = 1; i <= batches.size(); ++i)
            expected << QStringLiteral("info: Processed batch %1 of %2").arg(i).arg(batches.size());
        expected << QStringLiteral("info: Optimized network scan completed.");
        QCOMPARE(plainSince(start,
                            [](const QString &text) {
                                return text.contains(QLatin1String("scan")) ||
                                       text.startsWith(QLatin1String("Processed batch"));
                            }),
                 expected);
    }

    // A slow page early in the range holds back only the joining of its own block: the probes behind it
    // go on, and the later blocks join the fleet in address order, each with its own notification, once
    // it has answered.
    void aSlowProbeHoldsBackOnlyTheJoining()
    {
        FakeFarm farm;
        for (const int n : {3, 12, 18})
            QVERIFY2(farm.addMiner(loopbackAddress(TestSlice::Manager, n)), qPrintable(farm.errorString()));
        farm.miner(host(3))->hold(kPagePath);
        MinerManager manager;
        QList<QStringList> inserted;
        int notifications = 0;
        connect(&manager, &MinerManager::minersInserted, this,
                [&](const QList<MinerPtr> &added) { inserted << hostsOf(added); });
        connect(&manager, &MinerManager::changed, this, [&] { ++notifications; });
        // A joined miner's own changes are relayed too; they are not the scan's notifications.
        connect(&manager, &MinerManager::minerChanged, this, [&] { --notifications; });

        QCoro::Task<> scan = manager.findMiners(range(1, 20), 5);
        QTRY_COMPARE(farm.miner(host(18))->requestCount(kPagePath), 1);
        QTRY_COMPARE(manager.scanProgress().settled, 19);
        QCOMPARE(manager.scanProgress().found, 2);
        QCOMPARE(notifications, 0);
        QVERIFY(manager.isEmpty());

        farm.miner(host(3))->releaseHeld();
        QCoro::waitFor(scan);
        QCOMPARE(inserted, (QList<QStringList>{hostsOf(QList<int>{3}), hostsOf(QList<int>{12}),
                                               hostsOf(QList<int>{18})}));
        QCOMPARE(notifications, 4);
        QCOMPARE(hostsOf(manager.miners()), hostsOf({3, 12, 18}));
        QVERIFY(waitForFirstRefreshes(manager));
    }

    // An address whose port 80 never completes a connection (its listener's queue is full, so the kernel
    // drops the attempt, as with an empty address on a farm) settles as empty at the connect deadline,
    // measured on the clock; the miners around it are found meanwhile.
    void aSilentAddressSettlesAtTheConnectDeadline()
    {
        FakeFarm farm;
        QVERIFY2(farm.addMiner(loopbackAddress(TestSlice::Manager, 42)), qPrintable(farm.errorString()));
        QTcpServer silent;
        silent.setListenBacklogSize(0);
        QVERIFY2(silent.listen(loopbackAddress(TestSlice::Manager, 41), 80),
                 qPrintable(silent.errorString()));
        silent.pauseAccepting();
        QTcpSocket filler; // fills the one place of the listener's queue
        filler.connectToHost(silent.serverAddress(), 80);
        QVERIFY(filler.waitForConnected(2000));

        MinerManager manager;
        QCoro::Task<> scan = manager.findMiners(range(40, 42), 50, 1500ms);
        QTRY_COMPARE(manager.scanProgress().settled, 2);
        QTest::qWait(20);
        QVERIFY(!scan.isReady());
        m_clock.advance(1499ms);
        QTest::qWait(20);
        QVERIFY(!scan.isReady());
        QCOMPARE(manager.scanProgress().settled, 2);
        m_clock.advance(1ms);
        QTRY_VERIFY(scan.isReady());
        QCOMPARE(manager.scanProgress(), (MinerManager::ScanProgress{3, 3, 1}));
        QCOMPARE(hostsOf(manager.miners()), hostsOf(QList<int>{42}));
        QVERIFY(waitForFirstRefreshes(manager));
    }

    // A miner whose page answers but whose information never does is listed at once, and its first read
    // ends at the 15 s deadline with its version unknown; the miner beside it is read as usual.
    void aSilentMinerIsListedWithItsVersionUnknown()
    {
        FakeFarm farm;
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, 2).isEmpty(), qPrintable(farm.errorString()));
        farm.miner(host(1))->config().setOverride("GET", kInfoPath, FakeOverride{.silent = true});
        const quint64 start = lastSerial();
        MinerManager manager;
        QCoro::waitFor(manager.findMiners(range(1, 2)));
        QCOMPARE(hostsOf(manager.miners()), hostsOf(QList<int>{1, 2}));
        const MinerPtr silent = manager.at(0);
        QTRY_VERIFY(manager.at(1)->hasRefreshed());
        QTRY_COMPARE(farm.miner(host(1))->requestCount(kInfoPath), 1);

        m_clock.advance(14999ms);
        QTest::qWait(20);
        QVERIFY(!silent->hasRefreshed());
        m_clock.advance(1ms);
        QTRY_VERIFY(silent->hasRefreshed());
        QCOMPARE(silent->fwVersion(), std::nullopt);
        QVERIFY(silent->infos().isEmpty());
        QCOMPARE(manager.at(1)->fwVersion(), std::optional<QString>(QStringLiteral("2024.05.1")));
        QCOMPARE(plainSince(
                     start,
                     [](const QString &text) { return text.startsWith(QLatin1String("Failed to refresh")); }),
                 QStringList{QStringLiteral(
                                 "error: Failed to refresh Miner http://%1/: No answer from %1 within 15 s")
                                 .arg(host(1))});
    }

    // The progress moves forward only, its figures stay within the total, and at the end every address
    // has settled and every miner found is in the fleet.
    void progressFiguresAddUp()
    {
        FakeFarm farm;
        for (const int n : {2, 9, 10, 31, 55})
            QVERIFY2(farm.addMiner(loopbackAddress(TestSlice::Manager, n)), qPrintable(farm.errorString()));
        QVERIFY(farm.addMiner(loopbackAddress(TestSlice::Manager, 7), notAMiner()));
        MinerManager manager;
        QList<MinerManager::ScanProgress> reports;
        QList<bool> scanning;
        connect(&manager, &MinerManager::scanProgressChanged, this,
                [&](const MinerManager::ScanProgress &progress) { reports << progress; });
        connect(&manager, &MinerManager::scanningChanged, this, [&](bool on) { scanning << on; });

        QCoro::waitFor(manager.findMiners(range(1, 60), 8));
        QCOMPARE(scanning, (QList<bool>{true, false}));
        QVERIFY(!manager.isScanning());
        QVERIFY(reports.size() >= 2);
        QCOMPARE(reports.first(), (MinerManager::ScanProgress{0, 60, 0}));
        QCOMPARE(reports.last(), (MinerManager::ScanProgress{60, 60, 5}));
        for (qsizetype i = 1; i < reports.size(); ++i) {
            QVERIFY(reports[i].settled >= reports[i - 1].settled);
            QVERIFY(reports[i].found >= reports[i - 1].found);
            QVERIFY(reports[i].found <= reports[i].settled);
            QCOMPARE(reports[i].total, 60);
        }
        QCOMPARE(manager.scanProgress(), reports.last());
        QCOMPARE(manager.size(), 5);
        QVERIFY(waitForFirstRefreshes(manager));
    }

    // A range beyond the bound is refused before any probe, with its size in the message.
    void aRangeBeyondTheBoundIsRefused()
    {
        FakeFarm farm;
        QVERIFY2(farm.addMiner(loopbackAddress(TestSlice::Manager, 1)), qPrintable(farm.errorString()));
        MinerManager manager;
        // 127.0.30.1 up to 127.1.30.1: 65,537 addresses.
        const auto tooLarge = MinerScanRange::fromInterval(
            loopbackAddress(TestSlice::Manager, 1),
            QHostAddress(loopbackAddress(TestSlice::Manager, 1).toIPv4Address() + 65536));
        const std::optional<QString> failure = QCoro::waitFor(failureOf(manager.findMiners(tooLarge)));
        QCOMPARE(
            failure,
            QStringLiteral("Exception: A scan range holds at most 65,536 addresses; this one holds 65,537."));
        QCOMPARE(farm.requestCount(), 0);
        QVERIFY(!manager.isScanning());
    }

    // Probes finish in another order than they started (the fakes answer after different delays), and
    // miners of a later batch fall between those of earlier ones: the fleet is in address order after
    // every batch, numerically (.9 before .10).
    void scanKeepsAddressOrder()
    {
        FakeFarm farm;
        const QList<QPair<int, int>> miners{{100, 0}, {9, 300}, {52, 150}, {10, 200},
                                            {3, 250}, {48, 0},  {51, 100}};
        for (const auto &[n, delay] : miners) {
            FakeMinerConfig config;
            config.delayMs = delay;
            QVERIFY2(farm.addMiner(loopbackAddress(TestSlice::Manager, n), config),
                     qPrintable(farm.errorString()));
        }
        MinerManager manager;
        QList<QStringList> inserted;
        QList<QStringList> fleetAfterBatch;
        connect(&manager, &MinerManager::minersInserted, this,
                [&](const QList<MinerPtr> &added) { inserted << hostsOf(added); });
        connect(&EventLog::instance(), &EventLog::recordAdded, this, [&](quint64 serial) {
            if (EventLog::instance().findBySerial(serial)->message.startsWith(
                    QLatin1String("Processed batch")))
                fleetAfterBatch << hostsOf(manager.miners());
        });

        QCoro::waitFor(manager.findMiners(range(1, 110)));
        QVERIFY(waitForFirstRefreshes(manager));
        disconnect(&EventLog::instance(), nullptr, this, nullptr);

        QCOMPARE(fleetAfterBatch,
                 (QList<QStringList>{hostsOf({3, 9, 10, 48}), hostsOf({3, 9, 10, 48, 51, 52, 100}),
                                     hostsOf({3, 9, 10, 48, 51, 52, 100})}));
        QCOMPARE(inserted, (QList<QStringList>{hostsOf({3, 9, 10, 48}), hostsOf({51, 52, 100})}));
        QStringList iterated;
        for (const MinerPtr &miner : manager)
            iterated << miner->name();
        QCOMPARE(iterated, hostsOf({3, 9, 10, 48, 51, 52, 100}));
    }

    // A second scan finds the same miners: the fleet keeps its objects (with their state and locks) and
    // does not grow. After clearMiners a scan makes new objects, and those at selected addresses count
    // as selected.
    void rescanKeepsFleetObjectsAndSelection()
    {
        FakeFarm farm;
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, 4).isEmpty(), qPrintable(farm.errorString()));
        auto manager = scannedManager(1, 6);
        QVERIFY(manager);
        QCOMPARE(manager->size(), 4);
        const QList<MinerPtr> first = manager->miners();
        manager->select(first.at(1));
        manager->select(first.at(3));

        QCoro::waitFor(manager->findMiners(range(1, 6)));
        QVERIFY(waitForFirstRefreshes(*manager));
        QCOMPARE(manager->size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(manager->at(i).get(), first.at(i).get());

        const quint64 beforeClear = lastSerial();
        manager->clearMiners();
        QCOMPARE(manager->size(), 0);
        QCOMPARE(countSince(beforeClear, QStringLiteral("Cleared all miners from the list.")), 1);
        QCOMPARE(manager->selectionSize(), 2);
        QVERIFY(!manager->isSelectionFull());

        QCoro::waitFor(manager->findMiners(range(1, 6)));
        QVERIFY(waitForFirstRefreshes(*manager));
        QCOMPARE(manager->size(), 4);
        QStringList selected;
        for (const MinerPtr &miner : *manager) {
            QVERIFY(miner.get() != first.at(manager->indexOf(*miner)).get());
            if (manager->isSelected(*miner))
                selected << miner->name();
        }
        QCOMPARE(selected, hostsOf({2, 4}));
        QCOMPARE(manager->selectionSize(), 2);
    }

    // The manager relays the notifications of its fleet's miners, and stops once they leave the fleet.
    void relaysMinerChanges()
    {
        FakeFarm farm;
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, 2).isEmpty(), qPrintable(farm.errorString()));
        auto manager = scannedManager(1, 2);
        QVERIFY(manager);
        QList<Miner *> relayed;
        int notifications = 0;
        connect(manager.get(), &MinerManager::minerChanged, this,
                [&](const MinerPtr &miner) { relayed << miner.get(); });
        connect(manager.get(), &MinerManager::changed, this, [&] { ++notifications; });
        const MinerPtr second = manager->at(1);

        Q_EMIT second->changed();
        QCOMPARE(relayed, QList<Miner *>{second.get()});
        QCOMPARE(notifications, 1);

        manager->clearMiners();
        QCOMPARE(notifications, 2);
        Q_EMIT second->changed();
        QCOMPARE(relayed.size(), 1);
        QCOMPARE(notifications, 2);
    }

    // Walking a range that cannot be walked fails the scan; the fleet keeps what it had.
    void scanOfUnwalkableRangeFails()
    {
        FakeFarm farm;
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, 2).isEmpty(), qPrintable(farm.errorString()));
        auto manager = scannedManager(1, 2);
        QVERIFY(manager);
        const quint64 start = lastSerial();
        auto ipv6 = MinerScanRange::fromInterval(QHostAddress(QStringLiteral("::1")),
                                                 QHostAddress(QStringLiteral("::2")));
        const std::optional<QString> failure = QCoro::waitFor(failureOf(manager->findMiners(ipv6)));
        QVERIFY(failure.has_value());
        QCOMPARE(manager->size(), 2);
        QCOMPARE(farm.requestCount(kPagePath), 2); // the first scan's, and no probe of this one
        QCOMPARE(countSince(start, QStringLiteral("Starting optimized network scan.")), 1);
        QCOMPARE(countSince(start, QStringLiteral("Optimized network scan completed.")), 0);
    }

    // ---- selection ----

    void selection_data()
    {
        // Operations on a fleet of the miners at hosts 1, 2 and 3: "select N", "deselect N", "selectAll",
        // "deselectAll", "clear", and "selectCopy N" (selects another object for the address of miner N).
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QList<int>>("selection");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("full");

        const QString added = QStringLiteral("Added Miner to selection.");
        const QString removed = QStringLiteral("Removed Miner to selection.");
        const QString addedAll = QStringLiteral("Added All Miners to selection.");
        const QString removedAll = QStringLiteral("Removed all Miners from selection.");
        const QString cleared = QStringLiteral("Cleared all miners from the list.");

        QTest::newRow("select twice logs twice, holds once")
            << QStringList{"select 1", "select 1"} << QList<int>{1} << QStringList{added, added} << false
            << false;
        QTest::newRow("selection keeps the order of selecting")
            << QStringList{"select 3", "select 1"} << QList<int>{3, 1} << QStringList{added, added} << false
            << false;
        QTest::newRow("deselect one of all") << QStringList{"selectAll", "deselect 2"} << QList<int>{1, 3}
                                             << QStringList{addedAll, removed} << false << false;
        QTest::newRow("deselect an unselected miner")
            << QStringList{"deselect 2"} << QList<int>{} << QStringList{removed} << true << false;
        QTest::newRow("select all") << QStringList{"selectAll"} << QList<int>{1, 2, 3}
                                    << QStringList{addedAll} << false << true;
        QTest::newRow("select all after one keeps that one first")
            << QStringList{"select 3", "selectAll"} << QList<int>{3, 1, 2} << QStringList{added, addedAll}
            << false << true;
        QTest::newRow("deselect all") << QStringList{"select 1", "select 2", "deselectAll"} << QList<int>{}
                                      << QStringList{added, added, removedAll} << true << false;
        QTest::newRow("clearing the fleet keeps the selection")
            << QStringList{"select 2", "clear"} << QList<int>{2} << QStringList{added, cleared} << false
            << false;
        QTest::newRow("an equal miner object is the same member")
            << QStringList{"selectCopy 1", "select 1", "deselect 2"} << QList<int>{1}
            << QStringList{added, added, removed} << false << false;
    }

    void selection()
    {
        QFETCH(QStringList, operations);
        QFETCH(QList<int>, selection);
        QFETCH(QStringList, messages);
        QFETCH(bool, empty);
        QFETCH(bool, full);

        FakeFarm farm;
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, 3).isEmpty(), qPrintable(farm.errorString()));
        auto manager = scannedManager(1, 3);
        QVERIFY(manager);
        const QList<MinerPtr> fleet = manager->miners();
        QCOMPARE(fleet.size(), 3);
        int notifications = 0;
        connect(manager.get(), &MinerManager::changed, this, [&] { ++notifications; });
        const quint64 start = lastSerial();

        MinerPtr copy;
        for (const QString &operation : std::as_const(operations)) {
            const QStringList words = operation.split(u' ');
            const MinerPtr miner = words.size() > 1 ? fleet.at(words.at(1).toInt() - 1) : nullptr;
            if (words.first() == QLatin1String("select"))
                manager->select(miner);
            else if (words.first() == QLatin1String("deselect"))
                manager->deselect(miner);
            else if (words.first() == QLatin1String("selectAll"))
                manager->selectAll();
            else if (words.first() == QLatin1String("deselectAll"))
                manager->deselectAll();
            else if (words.first() == QLatin1String("clear"))
                manager->clearMiners();
            else if (words.first() == QLatin1String("selectCopy")) {
                copy = MinerQuarnOS::create(miner->baseUri());
                QVERIFY(copy.get() != miner.get());
                manager->select(copy);
            }
        }

        QCOMPARE(notifications, operations.size());
        QCOMPARE(plainSince(start,
                            [](const QString &text) {
                                return text.contains(QLatin1String("selection")) ||
                                       text.startsWith(QLatin1String("Cleared"));
                            }),
                 [&] {
                     QStringList texts;
                     for (const QString &message : messages)
                         texts << QStringLiteral("info: ") + message;
                     return texts;
                 }());
        QCOMPARE(hostsOf(manager->selection()), hostsOf(selection));
        for (const MinerPtr &miner : fleet)
            QCOMPARE(manager->isSelected(*miner), selection.contains(miner->name().section(u'.', 3).toInt()));
        QCOMPARE(manager->isSelectionEmpty(), empty);
        QCOMPARE(manager->isSelectionFull(), full);

        if (copy) // its own first refresh
            QTRY_VERIFY(!copy->updates().isEmpty());
    }

    void selectionOfEmptyFleet()
    {
        MinerManager manager;
        QCOMPARE(manager.size(), 0);
        QVERIFY(manager.isSelectionEmpty());
        QVERIFY(manager.isSelectionFull());
        manager.selectAll();
        QVERIFY(manager.isSelectionEmpty());
        QVERIFY(manager.isSelectionFull());
    }

    // ---- periodic refresh, in virtual time ----

    void refreshTimerRules()
    {
        MinerManager manager;
        const quint64 start = lastSerial();
        auto passes = [&] { return countSince(start, kRefreshStarted); };
        QVERIFY(!manager.refreshTimerPending());
        m_clock.advance(10min);
        QCOMPARE(passes(), 0);

        manager.setRefreshDelay(30s);
        QVERIFY(manager.refreshTimerPending());
        m_clock.advance(29s);
        QCOMPARE(passes(), 0);
        // The same interval again changes nothing: the pass stays due at 30 s, not 30 s from now.
        const int timers = m_clock.pendingTimers();
        manager.setRefreshDelay(30s);
        QCOMPARE(m_clock.pendingTimers(), timers);
        m_clock.advance(1s);
        QCOMPARE(passes(), 1);
        // Re-armed once the pass ended.
        QVERIFY(manager.refreshTimerPending());
        m_clock.advance(30s);
        QCOMPARE(passes(), 2);

        // A new interval takes effect at once; the old timer goes.
        m_clock.advance(5s);
        manager.setRefreshDelay(10s);
        QCOMPARE(m_clock.pendingTimers(), timers);
        m_clock.advance(9s);
        QCOMPARE(passes(), 2);
        m_clock.advance(1s);
        QCOMPARE(passes(), 3);
        m_clock.advance(30s);
        QCOMPARE(passes(), 6);

        // Zero stops the refresh until an interval is set again.
        manager.setRefreshDelay(0s);
        QVERIFY(!manager.refreshTimerPending());
        m_clock.advance(10min);
        QCOMPARE(passes(), 6);
        manager.setRefreshDelay(30s);
        QVERIFY(manager.refreshTimerPending());
        m_clock.advance(30s);
        QCOMPARE(passes(), 7);
        manager.setRefreshDelay(0s);
    }

    // A pass rereads every fleet miner; the next one is due one interval after the pass ENDED, and an
    // interval set during a pass arms the only pending timer.
    void refreshPassOnTheFleet()
    {
        FakeFarm farm;
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, 3).isEmpty(), qPrintable(farm.errorString()));
        auto manager = scannedManager(1, 3);
        QVERIFY(manager);
        const quint64 start = lastSerial();
        auto passes = [&] { return countSince(start, kRefreshStarted); };
        farm.resetCounters();
        farm.clearRecords();
        farm.hold(kInfoPath);
        int catalogueAnswersSeen = 0;
        connect(manager.get(), &MinerManager::minerChanged, this, [&](const MinerPtr &miner) {
            if (!miner->updates().isEmpty())
                ++catalogueAnswersSeen;
        });

        manager->setRefreshDelay(30s);
        m_clock.advance(30s);
        QCOMPARE(passes(), 1);
        QTRY_COMPARE(farm.heldCount(kInfoPath), 3);
        QVERIFY(!manager->refreshTimerPending());

        // The pass is still running 14 s later (within the refreshes' deadline): no second pass meanwhile.
        m_clock.advance(14s);
        QCOMPARE(passes(), 1);
        QVERIFY(!manager->refreshTimerPending());

        // Set during the pass: that timer is the one that runs, and the end of the pass adds none.
        manager->setRefreshDelay(20s);
        QVERIFY(manager->refreshTimerPending());
        // Less the deadlines of the three held refreshes, which go when they end.
        const int timers = m_clock.pendingTimers() - 3;
        farm.releaseHeld();
        // Each miner notifies twice (information, then releases); wait for the end of each refresh.
        QTRY_VERIFY(catalogueAnswersSeen >= 6);
        QCOMPARE(m_clock.pendingTimers(), timers);
        for (FakeMiner *miner : farm.miners())
            QCOMPARE(miner->requestCount(kInfoPath), 1);
        m_clock.advance(19s);
        QCOMPARE(passes(), 1);
        m_clock.advance(1s);
        QCOMPARE(passes(), 2);
        manager->setRefreshDelay(0s);
        QTRY_VERIFY(catalogueAnswersSeen >= 12);
        for (FakeMiner *miner : farm.miners())
            QCOMPARE(miner->requestCount(kInfoPath), 2);
    }

    // A miner that accepts the information request and never answers holds its refresh for 15 s at most:
    // the refresh fails with a record, the pass ends, and the next one is armed.
    void aSilentMinerDoesNotStopTheRefresh()
    {
        FakeFarm farm;
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, 2).isEmpty(), qPrintable(farm.errorString()));
        auto manager = scannedManager(1, 2);
        QVERIFY(manager);
        const quint64 start = lastSerial();
        auto passes = [&] { return countSince(start, kRefreshStarted); };
        int refreshesEnded = 0;
        for (const MinerPtr &miner : *manager)
            connect(miner.get(), &Miner::refreshEnded, this, [&] { ++refreshesEnded; });
        farm.miner(host(1))->hold(kInfoPath);
        manager->setRefreshDelay(30s);
        m_clock.advance(30s);
        QTRY_COMPARE(farm.miner(host(1))->heldCount(kInfoPath), 1);
        QTRY_COMPARE(farm.miner(host(2))->requestCount(kInfoPath), 2);
        m_clock.advance(14999ms);
        QTest::qWait(20);
        QVERIFY(!manager->refreshTimerPending());
        m_clock.advance(1ms);
        QTRY_VERIFY(manager->refreshTimerPending());
        const QStringList failures = plainSince(start, [](const QString &text) {
            return text.startsWith(QLatin1String("Failed to refresh Miner"));
        });
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first(),
                 QStringLiteral("error: Failed to refresh Miner http://%1/: No answer from %1 within 15 s")
                     .arg(host(1)));
        m_clock.advance(30s);
        QCOMPARE(passes(), 2);
        manager->setRefreshDelay(0s);
        farm.miner(host(1))->releaseHeld();
        // Both passes end before the test does, so that no request of theirs reaches a later test's farm.
        QTRY_COMPARE(refreshesEnded, 4);
    }

    // The next pass is due one interval after the previous pass ended, however long that pass took.
    void refreshRearmsAfterPassEnds()
    {
        FakeFarm farm;
        QVERIFY2(farm.addMiner(loopbackAddress(TestSlice::Manager, 1)), qPrintable(farm.errorString()));
        auto manager = scannedManager(1, 1);
        QVERIFY(manager);
        const quint64 start = lastSerial();
        auto passes = [&] { return countSince(start, kRefreshStarted); };
        // A refresh notifies twice: with the information, then with the releases.
        int notifications = 0;
        connect(manager.get(), &MinerManager::minerChanged, this, [&] { ++notifications; });
        farm.hold(kInfoPath);
        manager->setRefreshDelay(30s);
        m_clock.advance(30s);
        QTRY_COMPARE(farm.heldCount(kInfoPath), 1);
        m_clock.advance(14s); // the pass lasts 14 s
        QCOMPARE(passes(), 1);
        farm.releaseHeld();
        QTRY_COMPARE(notifications, 2);
        QTRY_VERIFY(manager->refreshTimerPending());
        m_clock.advance(29s);
        QCOMPARE(passes(), 1);
        m_clock.advance(1s);
        QCOMPARE(passes(), 2);
        manager->setRefreshDelay(0s);
        QTRY_COMPARE(notifications, 4);
        QCOMPARE(farm.miners().first()->requestCount(kInfoPath), 3);
    }

    // ---- bulk update ----

    void updateBoundsParallelInstallations_data()
    {
        QTest::addColumn<int>("miners");
        QTest::addColumn<qint64>("maxParallel");
        QTest::addColumn<int>("expectedMax");
        QTest::newRow("5 miners, 2 at once") << 5 << qint64(2) << 2;
        QTest::newRow("3 miners, one at a time") << 3 << qint64(1) << 1;
        QTest::newRow("4 miners, limit above the selection") << 4 << qint64(10) << 4;
        QTest::newRow("limit 0 runs one at a time") << 3 << qint64(0) << 1;
    }

    void updateBoundsParallelInstallations()
    {
        QFETCH(int, miners);
        QFETCH(qint64, maxParallel);
        QFETCH(int, expectedMax);

        FakeFarm farm;
        FakeMinerConfig config;
        config.uploadDelayMs = 150; // keeps uploads in flight long enough to overlap
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, miners, config).isEmpty(),
                 qPrintable(farm.errorString()));
        auto manager = scannedManager(1, miners);
        QVERIFY(manager);
        manager->selectAll();
        farm.resetCounters();
        farm.clearRecords();
        qint64 mostHolding = 0;
        connect(&farm, &FakeFarm::requestRecorded, this,
                [&] { mostHolding = std::max(mostHolding, manager->updatesInProgress()); });
        const quint64 start = lastSerial();

        Run<UpdateResult> update(manager->updateSelection(kPassword, kVersion, maxParallel));
        // Every task exists before the first one takes a place.
        QCOMPARE(manager->updatesInProgress(), 0);
        QVERIFY(update.finish(m_clock));

        QCOMPARE(update.result(), UpdateResult(true, std::nullopt));
        QCOMPARE(farm.maxUploadsInFlight(), expectedMax);
        QVERIFY(mostHolding <= std::max<qint64>(1, maxParallel));
        for (FakeMiner *fake : farm.miners())
            QCOMPARE(fake->uploadsReceived(), 1);
        for (const MinerPtr &miner : *manager) {
            QVERIFY(miner->status().hasSuccess);
            QVERIFY(minerLockFree(miner));
        }
        QCOMPARE(manager->updatesInProgress(), 0);
        QCOMPARE(plainSince(start, [](const QString &text) { return text.startsWith(kUpdateErrorPrefix); }),
                 QStringList());
    }

    void updateOutcomes_data()
    {
        // Five miners at hosts 1..5, two at once.
        QTest::addColumn<QList<int>>("refusing");      // miners whose password is another
        QTest::addColumn<QList<int>>("failingUpload"); // miners that answer the upload with 500
        QTest::addColumn<bool>("allSucceeded");
        QTest::addColumn<int>("updateErrors"); // "Error updating miner ..." records

        QTest::newRow("all succeed") << QList<int>{} << QList<int>{} << true << 0;
        QTest::newRow("one refused password") << QList<int>{2} << QList<int>{} << false << 0;
        QTest::newRow("two refused passwords") << QList<int>{2, 4} << QList<int>{} << false << 1;
        QTest::newRow("a failed upload") << QList<int>{} << QList<int>{3} << false << 0;
        QTest::newRow("refused and failed") << QList<int>{1} << QList<int>{5} << false << 0;
    }

    void updateOutcomes()
    {
        QFETCH(QList<int>, refusing);
        QFETCH(QList<int>, failingUpload);
        QFETCH(bool, allSucceeded);
        QFETCH(int, updateErrors);

        FakeFarm farm;
        const QList<FakeMiner *> fakes = farm.addMiners(TestSlice::Manager, 1, 5);
        QVERIFY2(!fakes.isEmpty(), qPrintable(farm.errorString()));
        for (int n : refusing)
            fakes.at(n - 1)->config().password = QStringLiteral("another password");
        for (int n : failingUpload)
            fakes.at(n - 1)->config().uploadStatus = 500;
        auto manager = scannedManager(1, 5);
        QVERIFY(manager);
        manager->selectAll();
        const quint64 start = lastSerial();

        Run<UpdateResult> update(manager->updateSelection(kPassword, kVersion, 2));
        QVERIFY(update.finish(m_clock));

        QCOMPARE(update.result().first, allSucceeded);
        const QStringList wrongPassword =
            plainSince(start, [](const QString &text) { return text.startsWith(kWrongPasswordPrefix); });
        const QStringList errors =
            plainSince(start, [](const QString &text) { return text.startsWith(kUpdateErrorPrefix); });
        if (refusing.isEmpty()) {
            QCOMPARE(update.result().second, std::nullopt);
            QCOMPARE(wrongPassword, QStringList());
        } else {
            // One message, about one of the refusing miners; every other refusal is an error record.
            QVERIFY(update.result().second.has_value());
            const QString message = *update.result().second;
            QVERIFY2(hostsOf(refusing).contains(message.mid(kWrongPasswordPrefix.size())),
                     qPrintable(message));
            QCOMPARE(wrongPassword, QStringList{QStringLiteral("info: ") + message});
        }
        QCOMPARE(errors.size(), updateErrors);
        for (const QString &error : errors) {
            QVERIFY2(error.startsWith(QStringLiteral("error: ") + kUpdateErrorPrefix), qPrintable(error));
            QVERIFY2(error.contains(QLatin1String("Wrong Miner Password")), qPrintable(error));
            const QString name = error.mid(QStringLiteral("error: ").size() + kUpdateErrorPrefix.size())
                                     .section(QStringLiteral(": "), 0, 0);
            QVERIFY(hostsOf(refusing).contains(name));
            QVERIFY(!update.result().second->endsWith(name));
        }

        for (int n = 1; n <= 5; ++n) {
            const MinerPtr miner = manager->at(n - 1);
            const bool fails = refusing.contains(n) || failingUpload.contains(n);
            QCOMPARE(miner->status().hasError, fails);
            QCOMPARE(miner->status().hasSuccess, !fails);
            QCOMPARE(fakes.at(n - 1)->uploadsReceived(), refusing.contains(n) ? 0 : 1);
            QVERIFY(minerLockFree(miner));
        }
        QCOMPARE(manager->updatesInProgress(), 0);
    }

    // One at a time, two miners that hang come first: each fails at its deadline, frees its place, and
    // counts as not updated; the miner behind them is updated.
    void silentMinersFirstDoNotStopTheUpdate_data()
    {
        QTest::addColumn<QString>("silentPath");
        QTest::addColumn<QString>("failure");
        QTest::newRow("silent at the login")
            << kUnlockPath << QStringLiteral("No answer from %1 within 15 s");
        QTest::newRow("silent after the upload")
            << kUploadPath << QStringLiteral("No answer from %1 within 120 s after the upload");
    }

    void silentMinersFirstDoNotStopTheUpdate()
    {
        QFETCH(QString, silentPath);
        QFETCH(QString, failure);
        FakeFarm farm;
        const QList<FakeMiner *> fakes = farm.addMiners(TestSlice::Manager, 1, 3);
        QVERIFY2(!fakes.isEmpty(), qPrintable(farm.errorString()));
        auto manager = scannedManager(1, 3);
        QVERIFY(manager);
        for (int n : {1, 2})
            fakes.at(n - 1)->config().setOverride("POST", silentPath, FakeOverride{.silent = true});
        manager->selectAll();
        const quint64 start = lastSerial();

        Run<UpdateResult> update(manager->updateSelection(kPassword, kVersion, 1));
        QVERIFY(update.finish(m_clock, 400s, 500ms));

        QCOMPARE(update.result(), UpdateResult(false, std::nullopt));
        QCOMPARE(fakes.at(2)->uploadsReceived(), 1);
        QVERIFY(manager->at(2)->status().hasSuccess);
        QStringList expected;
        for (int n : {1, 2}) {
            QVERIFY(manager->at(n - 1)->status().hasError);
            expected
                << QStringLiteral("error: Update installation failed on Miner http://%1/: ").arg(host(n)) +
                       failure.arg(host(n));
        }
        expected << QStringLiteral("info: Update installation succeeded on Miner http://%1/.").arg(host(3));
        // The free place goes to whichever waiting miner polls first, so the order of the outcomes varies.
        QStringList outcomes = plainSince(
            start, [](const QString &text) { return text.startsWith(QLatin1String("Update installation")); });
        outcomes.sort();
        expected.sort();
        QCOMPARE(outcomes, expected);
        for (const MinerPtr &miner : *manager)
            QVERIFY(minerLockFree(miner));
        QCOMPARE(manager->updatesInProgress(), 0);
    }

    // Stop while two installations are in flight: those two end, none other starts, the waiting miners
    // keep their state and count as not started, and the selection keeps exactly what failed or never
    // started.
    void stopStartsNoNewInstallation()
    {
        FakeFarm farm;
        const QList<FakeMiner *> fakes = farm.addMiners(TestSlice::Manager, 1, 5);
        QVERIFY2(!fakes.isEmpty(), qPrintable(farm.errorString()));
        fakes.at(0)->config().uploadStatus = 500;
        auto manager = scannedManager(1, 5);
        QVERIFY(manager);
        manager->selectAll();
        farm.hold(kUploadPath);
        QList<MinerManager::UpdateProgress> seen;
        connect(manager.get(), &MinerManager::updateProgressChanged, this,
                [&seen](const MinerManager::UpdateProgress &progress) { seen << progress; });
        QStringList ended;
        connect(manager.get(), &MinerManager::minerUpdateEnded, this,
                [&ended](const MinerPtr &miner, MinerManager::UpdateOutcome outcome) {
                    ended << miner->name() + QLatin1Char('=') + QString::number(int(outcome));
                });

        Run<UpdateResult> update(manager->updateSelection(kPassword, kVersion, 2));
        QVERIFY(manager->isUpdating());
        QVERIFY(m_clock.advanceUntil([&farm] { return farm.heldCount(kUploadPath) == 2; }, 30s));
        MinerManager::UpdateProgress during = manager->updateProgress();
        QCOMPARE(during.inProgress, 2);
        QCOMPARE(during.waiting, 3);
        manager->stopUpdate();
        during = manager->updateProgress();
        QVERIFY(during.stopping);
        QCOMPARE(during.notStarted, 3);
        QCOMPARE(during.waiting, 0);
        QCOMPARE(during.inProgress, 2);
        farm.releaseHeld();
        QVERIFY(update.finish(m_clock));

        QCOMPARE(update.result().first, false);
        QVERIFY(!manager->isUpdating());
        QCOMPARE(fakes.at(0)->uploadsReceived(), 1);
        QCOMPARE(fakes.at(1)->uploadsReceived(), 1);
        for (int n = 3; n <= 5; ++n) {
            QCOMPARE(fakes.at(n - 1)->requestCount(kUnlockPath), 0);
            QCOMPARE(fakes.at(n - 1)->uploadsReceived(), 0);
            QCOMPARE(manager->at(n - 1)->status(), MinerStatus{});
            QVERIFY(manager->at(n - 1)->lastFailure().isEmpty());
        }
        const MinerManager::UpdateProgress last = manager->lastUpdateReport().progress;
        QCOMPARE(last.total, 5);
        QCOMPARE(last.updated, 1);
        QCOMPARE(last.failed, 1);
        QCOMPARE(last.notStarted, 3);
        for (const MinerManager::UpdateProgress &progress : std::as_const(seen)) {
            QCOMPARE(progress.updated + progress.failed + progress.inProgress + progress.waiting +
                         progress.skipped + progress.notStarted,
                     progress.total);
        }
        // Each miner's end is told once.
        QCOMPARE(ended.size(), 5);
        QCOMPARE(QSet<QString>(ended.cbegin(), ended.cend()).size(), 5);
        QCOMPARE(hostsOf(manager->selection()), hostsOf(QList<int>{1, 3, 4, 5}));
        QCOMPARE(manager->at(0)->lastFailure(), QStringLiteral("Update failed, server responded with: 500"));
        QCOMPARE(manager->updatesInProgress(), 0);
    }

    void theSelectionAfterARunHoldsTheFailed()
    {
        FakeFarm farm;
        const QList<FakeMiner *> fakes = farm.addMiners(TestSlice::Manager, 1, 4);
        QVERIFY2(!fakes.isEmpty(), qPrintable(farm.errorString()));
        fakes.at(1)->config().password = QStringLiteral("another password");
        fakes.at(3)->config().uploadStatus = 503;
        auto manager = scannedManager(1, 4);
        QVERIFY(manager);
        manager->selectAll();
        Run<UpdateResult> first(manager->updateSelection(kPassword, kVersion, 2));
        QVERIFY(first.finish(m_clock));
        QCOMPARE(hostsOf(manager->selection()), hostsOf(QList<int>{2, 4}));
        QCOMPARE(manager->lastUpdateReport().refusedPassword, hostsOf(QList<int>{2}));

        // The retry goes to exactly those; fixed now, both leave the selection.
        fakes.at(1)->config().password = kPassword;
        fakes.at(3)->config().uploadStatus = 200;
        Run<UpdateResult> retry(manager->updateSelection(kPassword, kVersion, 2));
        QVERIFY(retry.finish(m_clock));
        QCOMPARE(retry.result(), UpdateResult(true, std::nullopt));
        QCOMPARE(fakes.at(0)->uploadsReceived(), 1);
        QCOMPARE(fakes.at(1)->uploadsReceived(), 1);
        QCOMPARE(fakes.at(3)->uploadsReceived(), 2);
        QVERIFY(manager->isSelectionEmpty());
        QVERIFY(manager->at(3)->lastFailure().isEmpty());
    }

    // Miners that run the version already: passed over when asked to, installed on otherwise.
    void skipCurrent_data()
    {
        QTest::addColumn<bool>("skipCurrent");
        QTest::newRow("skip those on the version") << true;
        QTest::newRow("update all") << false;
    }

    void skipCurrent()
    {
        QFETCH(bool, skipCurrent);
        FakeFarm farm;
        const QList<FakeMiner *> fakes = farm.addMiners(TestSlice::Manager, 1, 3);
        QVERIFY2(!fakes.isEmpty(), qPrintable(farm.errorString()));
        for (int n : {1, 3}) {
            QJsonObject info = fakes.at(n - 1)->infoObject();
            info.insert(QStringLiteral("fw_version"), kVersion);
            fakes.at(n - 1)->config().info = info;
        }
        auto manager = scannedManager(1, 3);
        QVERIFY(manager);
        manager->selectAll();
        QCOMPARE(manager->selectedRunning(kVersion), 2);
        QCOMPARE(manager->selectedRunning(QStringLiteral("1.0.0")), 0);

        Run<UpdateResult> update(manager->updateSelection(kPassword, kVersion, 2, skipCurrent));
        QVERIFY(update.finish(m_clock));
        QCOMPARE(update.result(), UpdateResult(true, std::nullopt));
        QCOMPARE(fakes.at(0)->uploadsReceived(), skipCurrent ? 0 : 1);
        QCOMPARE(fakes.at(1)->uploadsReceived(), 1);
        QCOMPARE(fakes.at(2)->uploadsReceived(), skipCurrent ? 0 : 1);
        const MinerManager::UpdateProgress last = manager->lastUpdateReport().progress;
        QCOMPARE(last.skipped, skipCurrent ? 2 : 0);
        QCOMPARE(last.updated, skipCurrent ? 1 : 3);
        QVERIFY(manager->isSelectionEmpty());
    }

    // Every kind of failure leaves its reason with the miner, in the operator's words.
    void failureReasons_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // %1: the miner's address; a trailing "*" matches a prefix
        QTest::newRow("wrong password")
            << QStringLiteral("password") << QStringLiteral("Wrong Miner Password");
        QTest::newRow("no answer within the deadline")
            << QStringLiteral("silent") << QStringLiteral("No answer from %1 within 15 s");
        QTest::newRow("upload refused with a status")
            << QStringLiteral("upload") << QStringLiteral("Update failed, server responded with: 500");
        QTest::newRow("no release for the model")
            << QStringLiteral("release")
            << QStringLiteral("No release 9.9.9 for this miner's model (Quarn Q19 Pro)");
        QTest::newRow("update service unreachable")
            << QStringLiteral("service")
            << QStringLiteral("Could not reach the update service at https://127.0.0.1:*");
    }

    void failureReasons()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        FakeFarm farm;
        const QList<FakeMiner *> fakes = farm.addMiners(TestSlice::Manager, 1, 1);
        QVERIFY2(!fakes.isEmpty(), qPrintable(farm.errorString()));
        FakeMinerConfig &config = fakes.at(0)->config();
        if (kind == QLatin1String("password"))
            config.password = QStringLiteral("another password");
        else if (kind == QLatin1String("silent"))
            config.setOverride("POST", kUnlockPath, FakeOverride{.silent = true});
        else if (kind == QLatin1String("upload"))
            config.uploadStatus = 500;
        const QString version = kind == QLatin1String("release") ? QStringLiteral("9.9.9") : kVersion;
        const auto restore =
            qScopeGuard([this] { m_service.clearRouteOverride(FakeUpdateService::Route::Catalogue); });
        if (kind == QLatin1String("service"))
            m_service.setRouteOverride(FakeUpdateService::Route::Catalogue,
                                       FakeRouteOverride{.dropConnection = true});

        MinerManager manager;
        QCoro::waitFor(manager.findMiners(range(1, 1)));
        QCOMPARE(manager.size(), 1);
        QTRY_VERIFY(manager.at(0)->hasRefreshed());
        manager.selectAll();
        Run<UpdateResult> update(manager.updateSelection(kPassword, version, 1));
        QVERIFY(update.finish(m_clock, 60s, 500ms));

        QCOMPARE(update.result().first, false);
        const MinerPtr miner = manager.at(0);
        QVERIFY(miner->status().hasError);
        const QString expected = reason.arg(miner->name());
        if (expected.endsWith(QLatin1Char('*')))
            QVERIFY2(miner->lastFailure().startsWith(expected.chopped(1)), qPrintable(miner->lastFailure()));
        else
            QCOMPARE(miner->lastFailure(), expected);
        QCOMPARE(manager.lastUpdateReport().progress.failed, 1);
    }

    void updateOfEmptySelection()
    {
        MinerManager manager;
        Run<UpdateResult> update(manager.updateSelection(kPassword, kVersion, 3));
        QVERIFY(update.finish(m_clock));
        QCOMPARE(update.result(), UpdateResult(true, std::nullopt));
    }

    // The miners are taken when the update starts: emptying the fleet and the selection, and dropping
    // every other reference, changes nothing for the update under way.
    void updateHoldsItsMiners()
    {
        FakeFarm farm;
        FakeMinerConfig config;
        config.uploadDelayMs = 50;
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, 3, config).isEmpty(), qPrintable(farm.errorString()));
        auto manager = scannedManager(1, 3);
        QVERIFY(manager);
        manager->selectAll();
        std::weak_ptr<Miner> watched = manager->at(0);

        Run<UpdateResult> update(manager->updateSelection(kPassword, kVersion, 1));
        manager->clearMiners();
        manager->deselectAll();
        QVERIFY(!watched.expired());
        QVERIFY(update.finish(m_clock));

        QCOMPARE(update.result(), UpdateResult(true, std::nullopt));
        for (FakeMiner *fake : farm.miners())
            QCOMPARE(fake->uploadsReceived(), 1);
        QCOMPARE(farm.maxUploadsInFlight(), 1);
    }

    // After a new scan the selection holds the objects of the earlier scan; the update runs on the
    // fleet's objects for those addresses, so the rows on screen show its progress and outcome.
    void updateRunsOnTheFleetsMiners()
    {
        FakeFarm farm;
        QVERIFY2(!farm.addMiners(TestSlice::Manager, 1, 2).isEmpty(), qPrintable(farm.errorString()));
        auto manager = scannedManager(1, 2);
        QVERIFY(manager);
        const MinerPtr earlier = manager->at(1);
        manager->select(earlier);
        manager->clearMiners();
        QCoro::waitFor(manager->findMiners(range(1, 2)));
        QVERIFY(waitForFirstRefreshes(*manager));
        const MinerPtr current = manager->at(1);
        QVERIFY(current.get() != earlier.get());
        int rowNotifications = 0;
        connect(manager.get(), &MinerManager::minerChanged, this, [&](const MinerPtr &miner) {
            if (miner == current)
                ++rowNotifications;
        });

        Run<UpdateResult> update(manager->updateSelection(kPassword, kVersion, 2));
        QVERIFY(update.finish(m_clock));

        QCOMPARE(update.result(), UpdateResult(true, std::nullopt));
        QVERIFY(current->status().hasSuccess);
        QVERIFY(rowNotifications > 0);
        QCOMPARE(earlier->status(), MinerStatus{});
        QCOMPARE(farm.miners().at(1)->uploadsReceived(), 1);
        QCOMPARE(farm.miners().at(0)->uploadsReceived(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMinerManager)
#include "tst_miner_manager.moc"
