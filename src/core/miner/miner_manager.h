#pragma once

#include "miner/miner.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

class LockReentrantWithLimit;
class MinerScanRange;
class MinerManagerRefreshTimer;
struct ScanRun;
struct BulkUpdateRun;

// The fleet: every miner found on the farm's network, in address order and without duplicates, the
// operator's selection, the periodic refresh of the fleet and the bulk firmware installation.
// One lives for the whole run of the application; the home page listens to it.
class MinerManager : public QObject
{
    Q_OBJECT
public:
    // A scan probes this many addresses at once unless told otherwise.
    static constexpr int kDefaultBatchSize = 50;
    // The most probes a scan runs at once; more would only crowd the farm's network.
    static constexpr int kMaxBatchSize = 200;

    // How long a scan waits for a miner's port 80 to accept a connection before it counts the address
    // as empty. A farm's switch answers in milliseconds; an empty address never does.
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{1000};

    // Where a scan stands: addresses settled (found empty, not a miner, or a miner) out of the range's
    // total, and the miners found so far.
    struct ScanProgress
    {
        qint64 settled = 0;
        qint64 total = 0;
        qint64 found = 0;
        friend bool operator==(const ScanProgress &, const ScanProgress &) = default;
    };

    // Where one miner of a bulk update stands.
    enum class UpdateOutcome {
        Waiting,    // not started yet
        InProgress, // installing
        Updated,
        Failed,     // with a reason: Miner::lastFailure
        Skipped,    // it already runs the version, and the operator chose to pass such miners over
        NotStarted, // the operator stopped the bulk update before its turn
    };

    // Where a bulk update stands: every miner of it counted once.
    struct UpdateProgress
    {
        qint64 total = 0;
        qint64 updated = 0;
        qint64 failed = 0;
        qint64 inProgress = 0;
        qint64 waiting = 0;
        qint64 skipped = 0;
        qint64 notStarted = 0;
        // Seconds until every waiting and running miner has ended, at the pace so far; known once
        // kTimeLeftAfter installations have ended.
        std::optional<qint64> secondsLeft;
        bool stopping = false;
        friend bool operator==(const UpdateProgress &, const UpdateProgress &) = default;
    };
    // Installations that must end before the time left is estimated.
    static constexpr qint64 kTimeLeftAfter = 3;

    // The last bulk update as it ended: its figures and the miners that refused the password, in the
    // order they refused.
    struct UpdateReport
    {
        UpdateProgress progress;
        QStringList refusedPassword;
    };

    explicit MinerManager(QObject *parent = nullptr);
    ~MinerManager() override;

    // The scan batch size to use for a stored setting: the stored value when it is within
    // 1..kMaxBatchSize, otherwise the default (a hand-edited or old store may hold 0 or a negative value).
    static int effectiveBatchSize(qint64 stored);

    // --- the fleet, in fleet order (Miner::compare)
    const QList<MinerPtr> &miners() const { return m_fleet; }
    qsizetype size() const { return m_fleet.size(); }
    bool isEmpty() const { return m_fleet.isEmpty(); }
    const MinerPtr &at(qsizetype index) const { return m_fleet.at(index); }
    // Position of the fleet's miner equal to the given one, or -1.
    qsizetype indexOf(const Miner &miner) const;
    QList<MinerPtr>::const_iterator begin() const { return m_fleet.cbegin(); }
    QList<MinerPtr>::const_iterator end() const { return m_fleet.cend(); }

    // Probes the whole range in two stages: a TCP connection to port 80 within `connectTimeout`, then,
    // only where it is accepted, the page probe, at most `batchSize` (see effectiveBatchSize) at once; a
    // new probe starts the moment one ends. The range is cut into blocks of `batchSize` addresses; once
    // every address of a block has settled its miners join the fleet, in address order, and the manager
    // notifies once. The fleet is not emptied first. A range that cannot be walked, or that holds more
    // than MinerScanRange::kMaxAddresses, fails before any probe.
    QCoro::Task<> findMiners(std::shared_ptr<MinerScanRange> range, qint64 batchSize = kDefaultBatchSize,
                             std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout);
    bool isScanning() const { return m_scanning; }
    // The running scan's progress, or the last scan's once it has ended.
    ScanProgress scanProgress() const { return m_scanProgress; }
    // Empties the fleet; the selection stays as it is.
    void clearMiners();

    // --- the selection: miners by equality, in the order they were selected, independent of the
    // fleet, so that a miner found again by a new scan at a selected address counts as selected.
    void select(const MinerPtr &miner);
    void deselect(const MinerPtr &miner);
    void selectAll();
    void deselectAll();
    // Several miners at once (the rows a filter shows), with one notification.
    void selectMiners(const QList<MinerPtr> &miners);
    void deselectMiners(const QList<MinerPtr> &miners);
    bool isSelected(const Miner &miner) const;
    bool isSelectionEmpty() const { return m_selectionOrder.empty(); }
    bool isSelectionFull() const;
    qsizetype selectionSize() const { return qsizetype(m_selectionOrder.size()); }
    QList<MinerPtr> selection() const;

    // --- the periodic refresh of every fleet miner: one interval after the previous pass ended;
    // zero stops it, an unchanged interval changes nothing.
    void setRefreshDelay(std::chrono::milliseconds interval);
    bool refreshTimerPending() const;

    // Installs `version` on every selected miner, at most `maxParallel` at once and never two on one
    // miner. With `skipCurrent`, a miner that already runs `version` is passed over (Skipped). Completes
    // with (every installation succeeded, the wrong-password message if a miner refused the password);
    // a miner skipped or not started counts as not succeeded, except a skipped one under `skipCurrent`.
    // At the end the miners updated or skipped leave the selection: what stays selected is exactly what
    // failed or was not started, so that a second bulk update retries those.
    QCoro::Task<std::pair<bool, std::optional<QString>>>
    updateSelection(QString password, QString version, qint64 maxParallel, bool skipCurrent = false);
    // Miners of a bulk update that hold a place right now (at most its maxParallel).
    qint64 updatesInProgress() const;
    bool isUpdating() const { return m_updateRun != nullptr; }
    // Lets the installations in flight finish and starts no more; the miners still waiting keep their
    // state and end as NotStarted. Does nothing when no bulk update runs.
    void stopUpdate();
    // The running bulk update's figures, or the last one's once it ended.
    UpdateProgress updateProgress() const;
    const UpdateReport &lastUpdateReport() const { return m_lastUpdateReport; }
    // Of the selected miners, how many already run `version` (the bulk update's confirmation).
    qsizetype selectedRunning(const QString &version) const;

Q_SIGNALS:
    // Something the home page shows changed: the fleet, the selection or a fleet miner.
    void changed();
    // A fleet miner notified (its information, releases or status changed); emitted before changed().
    void minerChanged(const MinerPtr &miner);
    // The miners a scan batch added to the fleet, in fleet order; emitted before changed().
    void minersInserted(const QList<MinerPtr> &miners);
    // The fleet was emptied; emitted before changed().
    void minersCleared();
    // A scan's progress moved: at its start, as addresses settle (at most once per turn of the event
    // loop) and at its end, when settled equals total unless the walk failed.
    void scanProgressChanged(const MinerManager::ScanProgress &progress);
    // A scan began or ended.
    void scanningChanged(bool scanning);
    // A bulk update began or ended.
    void updatingChanged(bool updating);
    // A bulk update's figures moved (at its start, at every miner's change of stage, at its end).
    void updateProgressChanged(const MinerManager::UpdateProgress &progress);
    // A miner of a bulk update ended: updated, failed (its reason is lastFailure), skipped or not
    // started. Emitted the moment it ends, so that a caller can report it at once.
    void minerUpdateEnded(const MinerPtr &miner, MinerManager::UpdateOutcome outcome);

private:
    void flushSettledBlocks(ScanRun &run, qsizetype blocks);
    void addToFleet(const MinerPtr &miner, QList<MinerPtr> &inserted);
    void relayChanges(Miner *miner);
    QCoro::Task<> refreshPass();
    // The miner that a selected miner stands for: the fleet's equal miner when there is one.
    MinerPtr fleetMinerFor(const MinerPtr &miner) const;
    void finishUpdate(const std::shared_ptr<BulkUpdateRun> &run);

    QList<MinerPtr> m_fleet;
    // Insertion-ordered set: the order, and an index into it keyed by miner equality.
    std::list<MinerPtr> m_selectionOrder;
    std::unordered_map<MinerPtr, std::list<MinerPtr>::iterator, MinerPtrHash, MinerPtrEqual> m_selectionIndex;
    // Shared with the bulk update's tasks, which may outlive a wait on the manager.
    std::shared_ptr<LockReentrantWithLimit> m_updateLock;
    std::unique_ptr<MinerManagerRefreshTimer> m_refreshTimer;
    bool m_scanning = false;
    ScanProgress m_scanProgress;
    std::shared_ptr<BulkUpdateRun> m_updateRun;
    UpdateReport m_lastUpdateReport;
};
