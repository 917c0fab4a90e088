#pragma once

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <chrono>
#include <coroutine>
#include <deque>

// The locks that pace firmware work. Everything runs on the one event loop, so a lock never blocks a
// thread: a task that cannot enter suspends itself and is resumed later. The check-and-take inside each
// operation has no suspension point, which makes it indivisible with respect to other tasks.
//
// None of them records its holders, and none has a time-out: callers release on every path, failures
// included. An owner must outlive the tasks that wait on its lock (they are all held by the objects,
// or shared pointers, that the waiting tasks keep alive).

// How often a waiting task tries a busy Lock or LockReentrantWithLimit again.
inline constexpr std::chrono::milliseconds lockPollInterval{100};

// One holder at a time; keeps two installations off the same miner. Waiting tasks poll.
class Lock
{
public:
    bool locked() const { return m_locked; }

    // Takes the lock if it is free. Never suspends.
    bool tryAcquire();
    // Completes once the caller holds the lock. The first attempt is made at once, within the call;
    // later attempts follow every lockPollInterval on the clock. No order among waiters is promised.
    QCoro::Task<> acquire();
    // Frees the lock, whether or not it was held.
    void release();

private:
    bool m_locked = false;
};

// A counter with a changeable ceiling: up to limit() holders at once. Despite the name it does not know
// who holds it. Waiting tasks poll, so a raised limit lets them in at their next attempt, and a limit
// lowered below count() admits nobody until enough holders have released.
class LockReentrantWithLimit
{
public:
    explicit LockReentrantWithLimit(qint64 limit = 1) : m_limit(limit) {}

    qint64 limit() const { return m_limit; }
    void setLimit(qint64 limit) { m_limit = limit; }
    qint64 count() const { return m_count; }

    // Enters if count() is below limit(). Never suspends.
    bool tryAcquire();
    // As Lock::acquire, with this tryAcquire.
    QCoro::Task<> acquire();
    // Gives up one place. Callers release only what they acquired; the count is not checked.
    void release();

private:
    qint64 m_limit;
    qint64 m_count = 0;
};

// Up to maxCount() holders; waiting tasks queue in arrival order and are handed a freed place directly,
// without polling. A waiter is never destroyed while queued (a suspended QCoro task keeps its frame);
// should one be, it leaves the queue and is never resumed. Waiters still queued when the semaphore is
// destroyed are never resumed either, so users hold it by shared pointer until their tasks are done.
class Semaphore
{
public:
    explicit Semaphore(qint64 maxCount) : m_maxCount(maxCount) {}
    ~Semaphore();
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    qint64 maxCount() const { return m_maxCount; }
    qint64 currentCount() const { return m_currentCount; }
    qsizetype waiterCount() const { return qsizetype(m_waiters.size()); }

    // Completes once the caller holds a place: at once, within the call, if one is free; otherwise when
    // a release hands it over.
    QCoro::Task<> acquire();
    // Hands the place to the oldest waiter, whose task runs on until its next wait before this returns;
    // with nobody waiting it lowers the count, and on a free semaphore it does nothing.
    void release();

private:
    class Waiter;

    const qint64 m_maxCount;
    qint64 m_currentCount = 0;
    std::deque<Waiter *> m_waiters;
};
