#include "miner/miner_manager.h"

#include "common/clock.h"
#include "common/detached.h"
#include "common/failure.h"
#include "common/next_turn.h"
#include "common/tcp_check.h"
#include "event_log/event_log.h"
#include "locking/lock.h"
#include "miner/miner_probe.h"
#include "miner/miner_scan_range.h"
#include "quarn/quarn_update_api.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

void logInfo(const QString &message, const QString &source)
{
    EventLog::instance().info(message, source);
}

// Refreshes a pass starts in one turn of the event loop.
constexpr qsizetype kRefreshSlice = 50;
// Refreshes of a pass in flight at once. Each ends within its deadline, so a hung miner holds one place
// for that long at most.
constexpr qint64 kRefreshWindow = 200;

// Gives a lock back when the holding task leaves its scope, whichever way it leaves.
template <typename L> class Held
{
public:
    explicit Held(L &lock) : m_lock(lock) {}
    ~Held() { m_lock.release(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    L &m_lock;
};

// One refresh of a pass, holding its place until it ends.
QCoro::Task<> refreshInPlace(MinerPtr miner, std::shared_ptr<Semaphore> places)
{
    Held<Semaphore> place(*places);
    co_await miner->refresh();
}

// Why a miner could not be given the release: the catalogue listed none for its kind, or the catalogue
// could not be asked at all (then its failure, which names the service), or the miner never told its kind.
QString noReleaseReason(const Miner &miner, const QString &version)
{
    const QStringList &infos = miner.infos();
    if (infos.size() < 3)
        return u"No release %1 known for this miner: its information could not be read"_s.arg(version);
    if (const std::optional<QString> failure =
            QuarnUpdateAPI::lastFailureFor(infos.at(0), infos.at(1), infos.at(2)))
        return *failure;
    return u"No release %1 for this miner's model (%2)"_s.arg(version, infos.at(0));
}

// A failure as the operator reads it on the miner's row: without the "Exception: " of general failures.
QString reasonText(const QString &failure)
{
    static const QString general = u"Exception: "_s;
    return failure.startsWith(general) ? failure.mid(general.size()) : failure;
}

} // namespace

// One bulk update: the stage of each of its miners, counted, and what its tasks share.
struct BulkUpdateRun
{
    using Outcome = MinerManager::UpdateOutcome;
    static constexpr int kOutcomes = 6;

    QPointer<MinerManager> manager;
    std::optional<QString> wrongPasswordMessage;
    QStringList refused;
    bool stopping = false;
    qint64 startedMs = 0;
    std::unordered_map<const Miner *, Outcome> outcomes;
    // The miners, in selection order, for stopUpdate and the selection at the end.
    std::vector<MinerPtr> miners;
    qint64 counts[kOutcomes] = {};

    void add(const MinerPtr &miner, Outcome outcome)
    {
        miners.push_back(miner);
        outcomes[miner.get()] = outcome;
        ++counts[int(outcome)];
    }

    Outcome outcomeOf(const Miner *miner) const
    {
        const auto it = outcomes.find(miner);
        return it == outcomes.end() ? Outcome::Waiting : it->second;
    }

    // Moves a miner to a new stage and tells the manager's listeners; an ending is told once.
    void setOutcome(const MinerPtr &miner, Outcome outcome)
    {
        Outcome &known = outcomes[miner.get()];
        if (known == outcome)
            return;
        --counts[int(known)];
        ++counts[int(outcome)];
        known = outcome;
        if (!manager)
            return;
        if (outcome != Outcome::Waiting && outcome != Outcome::InProgress)
            Q_EMIT manager->minerUpdateEnded(miner, outcome);
        Q_EMIT manager->updateProgressChanged(progress());
    }

    MinerManager::UpdateProgress progress() const
    {
        MinerManager::UpdateProgress figures;
        figures.total = qint64(miners.size());
        figures.waiting = counts[int(Outcome::Waiting)];
        figures.inProgress = counts[int(Outcome::InProgress)];
        figures.updated = counts[int(Outcome::Updated)];
        figures.failed = counts[int(Outcome::Failed)];
        figures.skipped = counts[int(Outcome::Skipped)];
        figures.notStarted = counts[int(Outcome::NotStarted)];
        figures.stopping = stopping;
        // The pace of the installations that ended so far, over what is left of them.
        const qint64 installsEnded = figures.updated + figures.failed;
        const qint64 remaining = figures.waiting + figures.inProgress;
        if (installsEnded >= MinerManager::kTimeLeftAfter && remaining > 0) {
            const qint64 elapsedMs = std::max<qint64>(0, Clock::instance().elapsedMs() - startedMs);
            figures.secondsLeft = (elapsedMs * remaining / installsEnded + 999) / 1000;
        } else if (installsEnded >= MinerManager::kTimeLeftAfter) {
            figures.secondsLeft = 0;
        }
        return figures;
    }
};

namespace {

// One miner of a bulk update: the update lock first, then the miner's own lock, released in the opposite
// order on every path. Holds its own references to the miner and the lock across every wait. A stop that
// comes before the miner holds both locks leaves it untouched, as not started.
QCoro::Task<bool> updateOneMiner(MinerPtr miner, std::shared_ptr<LockReentrantWithLimit> updateLock,
                                 std::shared_ptr<BulkUpdateRun> run, QString password, QString version)
{
    using Outcome = MinerManager::UpdateOutcome;
    // Every task of the bulk update exists before the first one takes a place.
    co_await NextTurn{};
    if (run->stopping) {
        run->setOutcome(miner, Outcome::NotStarted);
        co_return false;
    }

    co_await updateLock->acquire();
    Held<LockReentrantWithLimit> updatePlace(*updateLock);
    bool updated = false;
    try {
        co_await miner->acquire();
        Held<Miner> minerPlace(*miner); // released before the update lock, whichever way this block ends
        if (run->stopping) {
            run->setOutcome(miner, Outcome::NotStarted);
            co_return false;
        }
        miner->clearFailure();
        run->setOutcome(miner, Outcome::InProgress);
        updated = co_await miner->update(password, version);
        // The miner tells why an installation failed; a release it does not have is found here.
        if (!updated && miner->lastFailure().isEmpty())
            miner->recordFailure(noReleaseReason(*miner, version));
    } catch (const std::exception &error) {
        const QString text = failureText(error);
        if (text.contains("Wrong Miner Password"_L1)) {
            run->refused.append(miner->name());
            miner->recordFailure(u"Wrong Miner Password"_s);
        } else {
            miner->recordFailure(reasonText(text));
        }
        if (text.contains("Wrong Miner Password"_L1) && !run->wrongPasswordMessage) {
            run->wrongPasswordMessage = "Wrong Miner Password detected for miner: "_L1 + miner->name();
            logInfo(*run->wrongPasswordMessage, u"updateSelection"_s);
        } else {
            EventLog::instance().error("Error updating miner "_L1 + miner->name() + ": "_L1 + text,
                                       u"updateSelection"_s);
        }
    } catch (...) {
        miner->recordFailure(u"unknown failure"_s);
        EventLog::instance().error("Error updating miner "_L1 + miner->name() + ": unknown failure"_L1,
                                   u"updateSelection"_s);
    }
    run->setOutcome(miner, updated ? Outcome::Updated : Outcome::Failed);
    co_return updated;
}

// The most addresses a scan keeps in flight, in either stage. On a farm an empty address holds its place for
// the kernel's ARP time-out (about 3 s), so the scan rate is this window over 3 s: 512 settles a /22 of
// mostly empty addresses in about six seconds, while the sockets stay far below a desktop's descriptor
// limit. The page probes, which load the network far more, stay limited to the batch size.
constexpr qint64 kScanWindow = 512;
constexpr quint16 kMinerPort = 80;

// One scan in flight. Addresses are taken from the walk as places free up. Each one first has its port 80
// tried (the connect stage); only an address that accepts gets the page probe, at most the batch size at
// once. The results are gathered per block of batch-size addresses, and a block joins the fleet once all
// its addresses have settled, in address order, whatever order the probes finished in.
} // namespace

struct ScanRun
{
    struct Block
    {
        qsizetype settled = 0;
        std::vector<MinerPtr> found;
    };

    ScanRun(const MinerScanRange &range, qsizetype blockSize, std::chrono::milliseconds connectTimeout)
        : walker(range.iterator()), blockSize(blockSize), connectTimeout(connectTimeout),
          probes(std::make_shared<Semaphore>(blockSize))
    {}

    // Takes addresses from the walk until the window is full or the walk has ended.
    void fill(const std::shared_ptr<ScanRun> &self)
    {
        while (!stopped && !walkEnded && inFlight < kScanWindow) {
            try {
                if (!walker.moveNext()) {
                    walkEnded = true;
                    break;
                }
            } catch (const Failure &failure) {
                walkFailure = failure;
                walkEnded = true;
                break;
            }
            const qint64 index = started++;
            ++inFlight;
            detached(scanAddress(self, index, walker.current()), u"Scan of "_s + walker.current().toString());
        }
        if (walkEnded && inFlight == 0)
            wake();
    }

    static QCoro::Task<> scanAddress(std::shared_ptr<ScanRun> run, qint64 index, QHostAddress address)
    {
        MinerPtr miner;
        TcpSocketPtr connection;
        if (!run->stopped)
            connection = co_await TcpCheck::open(address.toString(), kMinerPort, run->connectTimeout);
        if (connection && !run->stopped) {
            const std::shared_ptr<Semaphore> probes = run->probes;
            co_await probes->acquire();
            Held<Semaphore> place(*probes);
            if (!run->stopped)
                miner = co_await MinerProbe::overConnection(std::move(connection), address.toString());
        }
        run->settle(run, index, std::move(miner));
    }

    void settle(const std::shared_ptr<ScanRun> &self, qint64 index, MinerPtr miner)
    {
        --inFlight;
        ++settled;
        Block &block = blockOf(index);
        ++block.settled;
        if (miner) {
            ++found;
            block.found[size_t(index % blockSize)] = std::move(miner);
        }
        fill(self);
        wake();
    }

    Block &blockOf(qint64 index)
    {
        const qsizetype offset = qsizetype(index / blockSize) - flushedBlocks;
        while (qsizetype(pending.size()) <= offset)
            pending.push_back(Block{0, std::vector<MinerPtr>(size_t(blockSize))});
        return pending[size_t(offset)];
    }

    // Addresses of the block at the front: a full block, or what the walk yielded of the last one.
    qsizetype frontBlockLength() const
    {
        const qint64 first = qint64(flushedBlocks) * blockSize;
        const qint64 end = walkEnded ? started : first + blockSize;
        return qsizetype(std::min<qint64>(blockSize, std::max<qint64>(0, end - first)));
    }

    bool frontBlockComplete() const
    {
        const qsizetype length = frontBlockLength();
        const qsizetype settledThere = pending.empty() ? 0 : pending.front().settled;
        return length > 0 && settledThere == length;
    }

    // The driving task waits here for the next settled address or the end of the scan.
    void wake()
    {
        dirty = true;
        if (const std::coroutine_handle<> waiter = std::exchange(this->waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    struct Progressed
    {
        ScanRun &run;
        bool await_ready() const noexcept { return std::exchange(run.dirty, false); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { run.waiter = handle; }
        void await_resume() noexcept { run.dirty = false; }
    };
    Progressed progressed() { return Progressed{*this}; }

    bool finished() const { return walkEnded && inFlight == 0; }

    MinerScanRangeIterator walker; // keeps its range alive
    const qsizetype blockSize;
    const std::chrono::milliseconds connectTimeout;
    const std::shared_ptr<Semaphore> probes;

    qint64 started = 0;
    qint64 inFlight = 0;
    qint64 settled = 0;
    qint64 found = 0;
    bool walkEnded = false;
    std::optional<Failure> walkFailure;
    // The caller has gone: no new address, no probe.
    bool stopped = false;

    qsizetype flushedBlocks = 0;
    std::deque<Block> pending;

    bool dirty = false;
    std::coroutine_handle<> waiter;
};

// The periodic refresh of the fleet: one one-shot timer at a time, re-armed one interval after each
// pass has ended, so that a slow pass on a large farm never piles up passes behind it.
class MinerManagerRefreshTimer
{
public:
    using Pass = std::function<QCoro::Task<>()>;

    explicit MinerManagerRefreshTimer(Pass pass) : m_pass(std::move(pass)) {}
    ~MinerManagerRefreshTimer() { *m_alive = false; }

    void setup(std::chrono::milliseconds interval)
    {
        if (interval == m_interval)
            return;
        m_pending.reset();
        m_interval = interval;
        if (m_interval.count() != 0)
            arm();
    }

    bool pending() const { return m_pending && m_pending->isActive(); }

private:
    void arm()
    {
        m_pending = Clock::instance().singleShot(m_interval, [this] { detached(onExpire(), u"refresh"_s); });
    }

    QCoro::Task<> onExpire()
    {
        const auto alive = m_alive;
        co_await m_pass();
        if (!*alive)
            co_return;
        // A setup() during the pass may have armed a timer already; zero means stopped meanwhile.
        if (m_interval.count() != 0 && !pending())
            arm();
    }

    Pass m_pass;
    std::chrono::milliseconds m_interval{0};
    std::unique_ptr<TimerHandle> m_pending;
    // Cleared when the timer goes, so that a pass still running then arms nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

MinerManager::MinerManager(QObject *parent)
    : QObject(parent), m_updateLock(std::make_shared<LockReentrantWithLimit>(1)),
      m_refreshTimer(std::make_unique<MinerManagerRefreshTimer>([this] { return refreshPass(); }))
{}

MinerManager::~MinerManager() = default;

int MinerManager::effectiveBatchSize(qint64 stored)
{
    return stored >= 1 && stored <= kMaxBatchSize ? int(stored) : kDefaultBatchSize;
}

qsizetype MinerManager::indexOf(const Miner &miner) const
{
    const auto it =
        std::lower_bound(m_fleet.cbegin(), m_fleet.cend(), miner,
                         [](const MinerPtr &a, const Miner &b) { return Miner::compare(*a, b) < 0; });
    if (it == m_fleet.cend() || Miner::compare(**it, miner) != 0)
        return -1;
    return it - m_fleet.cbegin();
}

QCoro::Task<> MinerManager::findMiners(std::shared_ptr<MinerScanRange> range, qint64 batchSize,
                                       std::chrono::milliseconds connectTimeout)
{
    const QPointer<MinerManager> self(this);
    const QString source = u"findMiners"_s;
    logInfo(u"Starting optimized network scan."_s, source);
    if (const std::optional<QString> refusal = range->tooLarge())
        throw Failure::general(*refusal);
    const quint64 total = range->size();

    const qsizetype blockSize = effectiveBatchSize(batchSize);
    const qsizetype blocks = (qsizetype(total) + blockSize - 1) / blockSize;
    const auto run = std::make_shared<ScanRun>(*range, blockSize, connectTimeout);
    m_scanning = true;
    m_scanProgress = {0, qint64(total), 0};
    Q_EMIT scanningChanged(true);
    Q_EMIT scanProgressChanged(m_scanProgress);
    const auto ended = qScopeGuard([self, run] {
        run->stopped = true;
        if (!self)
            return;
        self->m_scanning = false;
        Q_EMIT self->scanningChanged(false);
    });

    run->fill(run);
    for (;;) {
        co_await run->progressed();
        if (!self)
            co_return;
        flushSettledBlocks(*run, blocks);
        const ScanProgress progress{run->settled, qint64(total), run->found};
        if (progress != m_scanProgress) {
            m_scanProgress = progress;
            Q_EMIT scanProgressChanged(m_scanProgress);
        }
        if (run->finished())
            break;
    }
    if (run->walkFailure)
        throw *run->walkFailure;
    logInfo(u"Optimized network scan completed."_s, source);
}

// Kept out of the scan's coroutine: GCC 12 destroys a coroutine's loop-body locals twice.
void MinerManager::flushSettledBlocks(ScanRun &run, qsizetype blocks)
{
    // Blocks join the fleet in address order, each once all its addresses have settled.
    while (run.frontBlockComplete()) {
        const ScanRun::Block block = std::move(run.pending.front());
        run.pending.pop_front();
        ++run.flushedBlocks;
        QList<MinerPtr> inserted;
        for (const MinerPtr &miner : block.found) {
            if (miner)
                addToFleet(miner, inserted);
        }
        if (!inserted.isEmpty())
            Q_EMIT minersInserted(inserted);
        Q_EMIT changed();
        logInfo(u"Processed batch %1 of %2"_s.arg(run.flushedBlocks).arg(blocks), u"findMiners"_s);
    }
}

void MinerManager::addToFleet(const MinerPtr &miner, QList<MinerPtr> &inserted)
{
    const auto it =
        std::lower_bound(m_fleet.begin(), m_fleet.end(), miner,
                         [](const MinerPtr &a, const MinerPtr &b) { return Miner::compare(*a, *b) < 0; });
    // A miner that is in the fleet already keeps its object, its state and its listeners.
    if (it != m_fleet.end() && Miner::compare(**it, *miner) == 0)
        return;
    m_fleet.insert(it, miner);
    relayChanges(miner.get());

    const auto at =
        std::lower_bound(inserted.begin(), inserted.end(), miner,
                         [](const MinerPtr &a, const MinerPtr &b) { return Miner::compare(*a, *b) < 0; });
    inserted.insert(at, miner);
}

void MinerManager::relayChanges(Miner *miner)
{
    connect(miner, &Miner::changed, this, [this, miner] {
        if (const MinerPtr strong = miner->weak_from_this().lock())
            Q_EMIT minerChanged(strong);
        Q_EMIT changed();
    });
}

void MinerManager::clearMiners()
{
    for (const MinerPtr &miner : std::as_const(m_fleet))
        disconnect(miner.get(), nullptr, this, nullptr);
    m_fleet.clear();
    logInfo(u"Cleared all miners from the list."_s, u"clearMiners"_s);
    Q_EMIT minersCleared();
    Q_EMIT changed();
}

void MinerManager::select(const MinerPtr &miner)
{
    if (!m_selectionIndex.contains(miner)) {
        m_selectionOrder.push_back(miner);
        m_selectionIndex.emplace(miner, std::prev(m_selectionOrder.end()));
    }
    logInfo(u"Added Miner to selection."_s, u"select"_s);
    Q_EMIT changed();
}

void MinerManager::deselect(const MinerPtr &miner)
{
    if (const auto it = m_selectionIndex.find(miner); it != m_selectionIndex.end()) {
        m_selectionOrder.erase(it->second);
        m_selectionIndex.erase(it);
    }
    logInfo(u"Removed Miner to selection."_s, u"deselect"_s);
    Q_EMIT changed();
}

void MinerManager::selectAll()
{
    for (const MinerPtr &miner : std::as_const(m_fleet)) {
        if (m_selectionIndex.contains(miner))
            continue;
        m_selectionOrder.push_back(miner);
        m_selectionIndex.emplace(miner, std::prev(m_selectionOrder.end()));
    }
    logInfo(u"Added All Miners to selection."_s, u"selectAll"_s);
    Q_EMIT changed();
}

void MinerManager::deselectAll()
{
    m_selectionIndex.clear();
    m_selectionOrder.clear();
    logInfo(u"Removed all Miners from selection."_s, u"deselectAll"_s);
    Q_EMIT changed();
}

void MinerManager::selectMiners(const QList<MinerPtr> &miners)
{
    for (const MinerPtr &miner : miners) {
        if (m_selectionIndex.contains(miner))
            continue;
        m_selectionOrder.push_back(miner);
        m_selectionIndex.emplace(miner, std::prev(m_selectionOrder.end()));
    }
    logInfo(u"Added %1 Miners to selection."_s.arg(miners.size()), u"selectMiners"_s);
    Q_EMIT changed();
}

void MinerManager::deselectMiners(const QList<MinerPtr> &miners)
{
    for (const MinerPtr &miner : miners) {
        if (const auto it = m_selectionIndex.find(miner); it != m_selectionIndex.end()) {
            m_selectionOrder.erase(it->second);
            m_selectionIndex.erase(it);
        }
    }
    logInfo(u"Removed %1 Miners from selection."_s.arg(miners.size()), u"deselectMiners"_s);
    Q_EMIT changed();
}

bool MinerManager::isSelected(const Miner &miner) const
{
    // The index is keyed by shared pointer; a non-owning one stands in for the lookup.
    const MinerPtr key(std::shared_ptr<Miner>{}, const_cast<Miner *>(&miner));
    return m_selectionIndex.contains(key);
}

bool MinerManager::isSelectionFull() const
{
    return qsizetype(m_selectionOrder.size()) == m_fleet.size();
}

QList<MinerPtr> MinerManager::selection() const
{
    return QList<MinerPtr>(m_selectionOrder.cbegin(), m_selectionOrder.cend());
}

void MinerManager::setRefreshDelay(std::chrono::milliseconds interval)
{
    m_refreshTimer->setup(interval);
}

bool MinerManager::refreshTimerPending() const
{
    return m_refreshTimer->pending();
}

QCoro::Task<> MinerManager::refreshPass()
{
    logInfo(u"Started periodic network scan."_s, u"refresh"_s);
    // The pass works on the fleet as it is now, so it never walks a fleet that changes under it; the copy
    // and the tasks keep the miners alive. At most kRefreshWindow refreshes are in flight, each starting
    // as one ends, and they start a slice at a time with a turn of the event loop in between: thousands of
    // requests at once would freeze the window and hold a buffer for every answer of a large farm.
    const QList<MinerPtr> fleet = m_fleet;
    const auto places = std::make_shared<Semaphore>(kRefreshWindow);
    std::vector<QCoro::Task<>> refreshes;
    refreshes.reserve(size_t(fleet.size()));
    for (qsizetype i = 0; i < fleet.size(); ++i) {
        if (i > 0 && i % kRefreshSlice == 0)
            co_await NextTurn{};
        co_await places->acquire();
        refreshes.push_back(refreshInPlace(fleet.at(i), places));
    }
    for (auto &refresh : refreshes)
        co_await std::move(refresh);
}

qint64 MinerManager::updatesInProgress() const
{
    return m_updateLock->count();
}

MinerPtr MinerManager::fleetMinerFor(const MinerPtr &miner) const
{
    const qsizetype index = indexOf(*miner);
    return index >= 0 ? m_fleet.at(index) : miner;
}

QCoro::Task<std::pair<bool, std::optional<QString>>>
MinerManager::updateSelection(QString password, QString version, qint64 maxParallel, bool skipCurrent)
{
    using Outcome = UpdateOutcome;
    const QPointer<MinerManager> self(this);
    // A limit below one would admit nobody and leave the bulk update waiting for ever.
    m_updateLock->setLimit(std::max<qint64>(1, maxParallel));

    auto run = std::make_shared<BulkUpdateRun>();
    run->manager = this;
    run->startedMs = Clock::instance().elapsedMs();
    std::vector<MinerPtr> skipped;
    for (const MinerPtr &selected : m_selectionOrder) {
        const MinerPtr miner = fleetMinerFor(selected);
        const bool current = skipCurrent && miner->fwVersion() == version;
        run->add(miner, current ? Outcome::Skipped : Outcome::Waiting);
        if (current)
            skipped.push_back(miner);
    }
    m_updateRun = run;
    Q_EMIT updatingChanged(true);
    Q_EMIT updateProgressChanged(run->progress());
    for (const MinerPtr &miner : skipped)
        Q_EMIT minerUpdateEnded(miner, Outcome::Skipped);

    std::vector<QCoro::Task<bool>> tasks;
    tasks.reserve(run->miners.size());
    for (const MinerPtr &miner : run->miners) {
        if (run->outcomeOf(miner.get()) == Outcome::Waiting)
            tasks.push_back(updateOneMiner(miner, m_updateLock, run, password, version));
    }

    bool allSucceeded = true;
    for (auto &task : tasks)
        allSucceeded = co_await std::move(task) && allSucceeded;
    if (self)
        finishUpdate(run);
    co_return std::pair{allSucceeded, run->wrongPasswordMessage};
}

// Kept out of the bulk update's coroutine: plain steps with no wait.
void MinerManager::finishUpdate(const std::shared_ptr<BulkUpdateRun> &run)
{
    m_lastUpdateReport = UpdateReport{run->progress(), run->refused};
    // What stays selected is what failed or never started, so that the next bulk update retries those.
    bool deselected = false;
    for (const MinerPtr &miner : run->miners) {
        const UpdateOutcome outcome = run->outcomeOf(miner.get());
        if (outcome != UpdateOutcome::Updated && outcome != UpdateOutcome::Skipped)
            continue;
        if (const auto it = m_selectionIndex.find(miner); it != m_selectionIndex.end()) {
            m_selectionOrder.erase(it->second);
            m_selectionIndex.erase(it);
            deselected = true;
        }
    }
    if (m_updateRun == run)
        m_updateRun.reset();
    Q_EMIT updateProgressChanged(m_lastUpdateReport.progress);
    Q_EMIT updatingChanged(false);
    if (deselected)
        Q_EMIT changed();
}

void MinerManager::stopUpdate()
{
    const std::shared_ptr<BulkUpdateRun> run = m_updateRun;
    if (!run || run->stopping)
        return;
    run->stopping = true;
    // The miners still waiting will not start: they end now, as not started, and keep their state.
    for (const MinerPtr &miner : run->miners) {
        if (run->outcomeOf(miner.get()) == UpdateOutcome::Waiting)
            run->setOutcome(miner, UpdateOutcome::NotStarted);
    }
    Q_EMIT updateProgressChanged(run->progress());
}

MinerManager::UpdateProgress MinerManager::updateProgress() const
{
    return m_updateRun ? m_updateRun->progress() : m_lastUpdateReport.progress;
}

qsizetype MinerManager::selectedRunning(const QString &version) const
{
    qsizetype running = 0;
    for (const MinerPtr &selected : m_selectionOrder) {
        if (fleetMinerFor(selected)->fwVersion() == version)
            ++running;
    }
    return running;
}
