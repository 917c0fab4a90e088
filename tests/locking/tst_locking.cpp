#include "common/clock.h"
#include "locking/lock.h"

#include <QtTest>

#include <memory>

using std::chrono::milliseconds;

namespace {

// Waits for the lock and notes the virtual time at which it got in.
template <typename L> QCoro::Task<> enter(L &lock, const Clock &clock, qint64 &enteredAt)
{
    co_await lock.acquire();
    enteredAt = clock.elapsedMs();
}

QCoro::Task<> takePlace(Semaphore &semaphore, QString name, QStringList &entered)
{
    co_await semaphore.acquire();
    entered << name;
}

} // namespace

// The locks run on the virtual clock: seconds of polling pass in microseconds.
class TestLocking : public QObject
{
    Q_OBJECT

    std::unique_ptr<VirtualClock> m_clock;

    VirtualClock &clock() { return *m_clock; }
    // Advances the virtual clock to the given time since the test began.
    void advanceTo(qint64 ms) { clock().advance(milliseconds(ms - clock().elapsedMs())); }

    // A holder takes the lock at 0 and releases it at releaseAt; a waiter that arrived at 0 gets in at
    // the first of its polls (100 ms apart) that follows the release, not at the release itself.
    template <typename L>
    void checkWaiterEntersAtFirstPollAfterRelease(L &lock, qint64 releaseAt, qint64 expected)
    {
        qint64 holderAt = -1;
        qint64 waiterAt = -1;
        auto holder = enter(lock, clock(), holderAt);
        auto waiter = enter(lock, clock(), waiterAt);
        QCOMPARE(holderAt, 0);
        QCOMPARE(waiterAt, -1);
        advanceTo(releaseAt);
        QCOMPARE(waiterAt, -1);
        lock.release();
        QCOMPARE(waiterAt, -1); // no hand-over: the waiter learns of it by polling
        advanceTo(expected - 1);
        QCOMPARE(waiterAt, -1);
        advanceTo(expected);
        QCOMPARE(waiterAt, expected);
        QVERIFY(!lock.tryAcquire()); // the waiter holds it now
        lock.release();
    }

private Q_SLOTS:
    void init()
    {
        m_clock = std::make_unique<VirtualClock>();
        Clock::setInstance(m_clock.get());
    }
    void cleanup()
    {
        // Every test ends its tasks: no poll may still be pending.
        QCOMPARE(clock().pendingTimers(), 0);
        Clock::setInstance(nullptr);
        m_clock.reset();
    }

    void freeLockIsTakenWithoutWaiting_data()
    {
        QTest::addColumn<bool>("withLimit");
        QTest::newRow("Lock") << false;
        QTest::newRow("LockReentrantWithLimit") << true;
    }
    void freeLockIsTakenWithoutWaiting()
    {
        QFETCH(bool, withLimit);
        Lock lock;
        LockReentrantWithLimit limited(1);
        qint64 enteredAt = -1;
        auto task = withLimit ? enter(limited, clock(), enteredAt) : enter(lock, clock(), enteredAt);
        // Held within the call itself: no poll was armed, no virtual time passed.
        QCOMPARE(enteredAt, 0);
        QVERIFY(task.isReady());
        QCOMPARE(clock().pendingTimers(), 0);
        if (withLimit) {
            QCOMPARE(limited.count(), 1);
            limited.release();
            QCOMPARE(limited.count(), 0);
        } else {
            QVERIFY(lock.locked());
            lock.release();
            QVERIFY(!lock.locked());
        }
    }

    void waiterEntersAtFirstPollAfterRelease_data()
    {
        QTest::addColumn<bool>("withLimit");
        QTest::addColumn<qint64>("releaseAt");
        QTest::addColumn<qint64>("expected");
        for (const bool withLimit : {false, true}) {
            const char *kind = withLimit ? "limit 1" : "Lock";
            QTest::addRow("%s, release between polls", kind) << withLimit << qint64(250) << qint64(300);
            QTest::addRow("%s, release just after a poll", kind) << withLimit << qint64(100) << qint64(200);
            QTest::addRow("%s, release just before a poll", kind) << withLimit << qint64(299) << qint64(300);
        }
    }
    void waiterEntersAtFirstPollAfterRelease()
    {
        QFETCH(bool, withLimit);
        QFETCH(qint64, releaseAt);
        QFETCH(qint64, expected);
        if (withLimit) {
            LockReentrantWithLimit lock(1);
            checkWaiterEntersAtFirstPollAfterRelease(lock, releaseAt, expected);
            QCOMPARE(lock.count(), 0);
        } else {
            Lock lock;
            checkWaiterEntersAtFirstPollAfterRelease(lock, releaseAt, expected);
            QVERIFY(!lock.locked());
        }
    }

    void releasingAFreeLockLeavesItFree()
    {
        Lock lock;
        lock.release();
        QVERIFY(!lock.locked());
        QVERIFY(lock.tryAcquire()); // still exactly one place
        QVERIFY(!lock.tryAcquire());
        lock.release();
        lock.release();
        QVERIFY(!lock.locked());
    }

    void limitAdmitsThatManyHolders_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("tasks");
        QTest::newRow("limit 1, two tasks") << 1 << 2;
        QTest::newRow("limit 3, four tasks") << 3 << 4;
        QTest::newRow("limit 3, six tasks") << 3 << 6;
    }
    void limitAdmitsThatManyHolders()
    {
        QFETCH(int, limit);
        QFETCH(int, tasks);
        LockReentrantWithLimit lock(limit);
        std::vector<qint64> enteredAt(size_t(tasks), -1);
        std::vector<QCoro::Task<>> running;
        for (auto &at : enteredAt)
            running.push_back(enter(lock, clock(), at));
        const auto admitted = [&] {
            return std::count_if(enteredAt.begin(), enteredAt.end(), [](qint64 at) { return at >= 0; });
        };
        QCOMPARE(admitted(), limit);
        QCOMPARE(lock.count(), limit);
        advanceTo(1000);
        QCOMPARE(admitted(), limit); // the others keep polling
        QCOMPARE(lock.count(), limit);

        // Each release lets exactly one waiter in, at the next poll.
        for (int released = 1; released <= tasks - limit; ++released) {
            lock.release();
            advanceTo(clock().elapsedMs() + 100);
            QCOMPARE(admitted(), limit + released);
            QCOMPARE(lock.count(), limit);
        }
        for (int i = 0; i < limit; ++i)
            lock.release();
        QCOMPARE(lock.count(), 0);
    }

    void raisingTheLimitLetsOneWaiterInAtItsNextPoll()
    {
        LockReentrantWithLimit lock(1);
        qint64 holderAt = -1, firstAt = -1, secondAt = -1;
        auto holder = enter(lock, clock(), holderAt);
        auto first = enter(lock, clock(), firstAt); // polls at 100, 200, ...
        advanceTo(50);
        auto second = enter(lock, clock(), secondAt); // polls at 150, 250, ...
        advanceTo(120);
        lock.setLimit(2);
        QCOMPARE(lock.count(), 1); // nobody enters on the change itself
        advanceTo(150);
        QCOMPARE(secondAt, 150); // the first poll after the change wins
        QCOMPARE(firstAt, -1);
        advanceTo(2000);
        QCOMPARE(firstAt, -1); // exactly one got in
        QCOMPARE(lock.count(), 2);

        lock.release(); // at 2000, just after a poll of the first waiter
        advanceTo(2100);
        QCOMPARE(firstAt, 2100);
        lock.release();
        lock.release();
        QCOMPARE(lock.count(), 0);
    }

    void loweringTheLimitAdmitsNobodyUntilHoldersLeave()
    {
        LockReentrantWithLimit lock(3);
        qint64 at[3] = {-1, -1, -1};
        qint64 waiterAt = -1;
        auto a = enter(lock, clock(), at[0]);
        auto b = enter(lock, clock(), at[1]);
        auto c = enter(lock, clock(), at[2]);
        auto waiter = enter(lock, clock(), waiterAt);
        lock.setLimit(1);
        QCOMPARE(lock.count(), 3);
        lock.release();
        advanceTo(500);
        QCOMPARE(waiterAt, -1); // 2 holders, limit 1
        lock.release();
        advanceTo(1000);
        QCOMPARE(waiterAt, -1); // 1 holder, limit 1
        lock.release();
        advanceTo(1100);
        QCOMPARE(waiterAt, 1100);
        QCOMPARE(lock.count(), 1);
        lock.release();
    }

    void semaphoreQueuesBeyondItsMaximum()
    {
        Semaphore semaphore(2);
        QStringList entered;
        auto a = takePlace(semaphore, QStringLiteral("a"), entered);
        auto b = takePlace(semaphore, QStringLiteral("b"), entered);
        auto c = takePlace(semaphore, QStringLiteral("c"), entered);
        QCOMPARE(entered, (QStringList{"a", "b"})); // within the calls
        QCOMPARE(semaphore.currentCount(), 2);
        QCOMPARE(semaphore.waiterCount(), 1);
        QCOMPARE(clock().pendingTimers(), 0); // queued, not polling

        semaphore.release();
        QCOMPARE(entered, (QStringList{"a", "b", "c"})); // handed over at once, no time passed
        QCOMPARE(semaphore.currentCount(), 2);
        QCOMPARE(semaphore.waiterCount(), 0);
        semaphore.release();
        QCOMPARE(semaphore.currentCount(), 1);
        semaphore.release();
        QCOMPARE(semaphore.currentCount(), 0);
    }

    void semaphoreServesWaitersInArrivalOrder()
    {
        Semaphore semaphore(1);
        QStringList entered;
        auto holder = takePlace(semaphore, QStringLiteral("holder"), entered);
        auto first = takePlace(semaphore, QStringLiteral("first"), entered);
        auto second = takePlace(semaphore, QStringLiteral("second"), entered);
        QCOMPARE(semaphore.waiterCount(), 2);

        semaphore.release();
        QCOMPARE(entered, (QStringList{"holder", "first"})); // only the oldest waiter
        QCOMPARE(semaphore.waiterCount(), 1);
        QCOMPARE(semaphore.currentCount(), 1);

        // A late arrival finds the handed-over place taken and queues behind the older waiter.
        auto late = takePlace(semaphore, QStringLiteral("late"), entered);
        QCOMPARE(semaphore.waiterCount(), 2);
        semaphore.release();
        semaphore.release();
        QCOMPARE(entered, (QStringList{"holder", "first", "second", "late"}));
        QCOMPARE(semaphore.currentCount(), 1);
        semaphore.release();
        QCOMPARE(semaphore.currentCount(), 0);
        QCOMPARE(semaphore.waiterCount(), 0);
    }

    void semaphoreReleaseWhenFreeChangesNothing()
    {
        Semaphore semaphore(2);
        semaphore.release();
        QCOMPARE(semaphore.currentCount(), 0);
        QCOMPARE(semaphore.waiterCount(), 0);
        // Still exactly two places: the stray release made no extra room.
        QStringList entered;
        auto a = takePlace(semaphore, QStringLiteral("a"), entered);
        auto b = takePlace(semaphore, QStringLiteral("b"), entered);
        auto c = takePlace(semaphore, QStringLiteral("c"), entered);
        QCOMPARE(entered, (QStringList{"a", "b"}));
        QCOMPARE(semaphore.waiterCount(), 1);
        for (int i = 0; i < 3; ++i)
            semaphore.release();
        QCOMPARE(entered, (QStringList{"a", "b", "c"}));
        QCOMPARE(semaphore.currentCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLocking)
#include "tst_locking.moc"
