/*
 * Checks the clock abstraction and the coroutine helpers built on it. A VirtualClock moves only
 * when advance is called, and the timers and sleeping coroutines that come due fire inside that
 * call, so each test can assert right after advancing. Clock::setInstance installs a clock for
 * Clock::instance, and passing nullptr brings back a RealClock. The real-time tests use that
 * RealClock to chain Qt timers for delays past the int range. whenAll and detached run on a
 * virtual clock too, and what detached catches lands in the EventLog that init empties before each
 * test.
 */
#include "common/clock.h"
#include "common/detached.h"
#include "common/failure.h"
#include "common/when_all.h"
#include "event_log/event_log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>

class TestClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before every test function, so detachedLogsWhatEscapes counts only its
    // own records.
    void init() { EventLog::instance().clear(); }

    void failureTextForms_data()
    {
        QTest::addColumn<bool>("bare");
        QTest::addColumn<QString>("expected");
        QTest::newRow("general") << false << "Exception: Wrong Miner Password";
        QTest::newRow("bare") << true << "Wrong Miner Password";
    }
    void failureTextForms()
    {
        QFETCH(bool, bare);
        QFETCH(QString, expected);
        const QString message = QStringLiteral("Wrong Miner Password");
        // general puts "Exception: " before the message, while bare gives the message alone.
        // message() returns the unprefixed text either way, and what() and failureText agree with
        // text().
        const Failure failure = bare ? Failure::bare(message) : Failure::general(message);
        QCOMPARE(failure.text(), expected);
        QCOMPARE(failure.message(), message);
        QCOMPARE(QString::fromUtf8(failure.what()), expected);
        QCOMPARE(failureText(failure), expected);
    }

    void virtualSleepsWakeInDueOrder()
    {
        VirtualClock clock;
        QStringList woke;
        // QCoro tasks run at once up to their first co_await, so each sleeper has armed its timer
        // before the next line runs. The returned tasks stay alive in a, b and c until the test
        // ends.
        auto sleeper = [](Clock &c, int ms, QString name, QStringList &out) -> QCoro::Task<> {
            co_await c.sleep(std::chrono::milliseconds(ms));
            out << name;
        };
        auto a = sleeper(clock, 300, QStringLiteral("a"), woke);
        auto b = sleeper(clock, 100, QStringLiteral("b"), woke);
        auto c = sleeper(clock, 100, QStringLiteral("c"), woke); // same due time: armed later, fires later
        // At 99 ms nothing is due. One more millisecond reaches 100 and wakes both b and c within
        // that advance.
        clock.advance(std::chrono::milliseconds(99));
        QVERIFY(woke.isEmpty());
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(woke, (QStringList{"b", "c"}));
        clock.advance(std::chrono::milliseconds(200));
        QCOMPARE(woke, (QStringList{"b", "c", "a"}));
        // The advances add up: 99 + 1 + 200 = 300 ms.
        QCOMPARE(clock.elapsedMs(), 300);
        // Once every sleeper has woken, no timer is left armed.
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void virtualPeriodicAndCancel()
    {
        VirtualClock clock;
        int ticks = 0;
        // Ticks fall at 10, 20, 30 and 40 s. Advancing to 9 s gives none, and 31 s more reaches 40
        // s, so 4.
        auto timer = clock.periodic(std::chrono::seconds(10), [&] { ++ticks; });
        clock.advance(std::chrono::seconds(9));
        QCOMPARE(ticks, 0); // the first tick is one period after the start
        clock.advance(std::chrono::seconds(31));
        QCOMPARE(ticks, 4);
        // After cancel, isActive is false and a further 100 s adds no tick.
        timer->cancel();
        QVERIFY(!timer->isActive());
        clock.advance(std::chrono::seconds(100));
        QCOMPARE(ticks, 4);

        int fired = 0;
        {
            auto once = clock.singleShot(std::chrono::seconds(1), [&] { ++fired; });
        } // dropping the handle cancels the timer
        clock.advance(std::chrono::seconds(2));
        QCOMPARE(fired, 0);
    }

    void callbackMayDestroyItsOwnHandle()
    {
        VirtualClock clock;
        std::unique_ptr<TimerHandle> handle;
        int ticks = 0;
        // The callback destroys the handle of the timer that is running it. The clock must stop
        // there, so five seconds give only the tick at 1 s.
        handle = clock.periodic(std::chrono::seconds(1), [&] {
            ++ticks;
            handle.reset();
        });
        clock.advance(std::chrono::seconds(5));
        QCOMPARE(ticks, 1);
    }

    void installedClockIsUsedBySleep()
    {
        VirtualClock clock;
        // Clock::instance now returns the virtual clock, so the ten-minute sleep waits for advance
        // rather than real time.
        Clock::setInstance(&clock);
        bool done = false;
        auto task = [](bool &flag) -> QCoro::Task<> {
            co_await Clock::instance().sleep(std::chrono::minutes(10));
            flag = true;
        }(done);
        QVERIFY(!done);
        clock.advance(std::chrono::minutes(10));
        QVERIFY(done);
        // Uninstalling leaves Clock::instance returning a RealClock again, which the real-time
        // tests that follow rely on.
        Clock::setInstance(nullptr);
        QVERIFY(dynamic_cast<RealClock *>(&Clock::instance()));
    }

    void realSleepWaitsRealTime()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        bool done = false;
        auto task = [](bool &flag) -> QCoro::Task<> {
            // No clock is installed here, so the sleep uses real time. QTRY_VERIFY_WITH_TIMEOUT
            // runs the event loop until the flag is set or 2 s pass.
            co_await Clock::instance().sleep(std::chrono::milliseconds(30));
            flag = true;
        }(done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
        // Checking 25 rather than 30 ms leaves room for coarse system timers.
        QVERIFY(elapsed.elapsed() >= 25);
    }

    // QTimer takes an int of milliseconds: a refresh interval of 4,294,968 s used to wrap to 0.7 s. The real
    // clock chains shorter timers instead. Real time, a fraction of a second per row.
    void realTimersBeyondTheQtTimerRange_data()
    {
        QTest::addColumn<qint64>("longestStepMs"); // 0: the real clock's own limit
        QTest::addColumn<qint64>("delayMs");
        QTest::addColumn<bool>("periodic");
        QTest::addColumn<int>("firesWithin300Ms");

        const qint64 wraps = qint64(4294968) * 1000; // 2^32 ms + 704 ms
        // One past INT_MAX, 2,147,483,648 ms, is the first delay a single QTimer cannot take.
        QTest::newRow("one step past INT_MAX ms")
            << qint64(0) << qint64(std::numeric_limits<int>::max()) + 1 << false << 0;
        // An int of milliseconds would make this 50 ms.
        QTest::newRow("2^32 ms + 50 ms") << qint64(0) << (qint64(1) << 32) + 50 << false << 0;
        QTest::newRow("4,294,968 s one-shot") << qint64(0) << wraps << false << 0;
        QTest::newRow("4,294,968 s periodic") << qint64(0) << wraps << true << 0;
        QTest::newRow("a thousand years") << qint64(0) << qint64(1000) * 365 * 24 * 3600 * 1000 << true << 0;
        // The same chaining with short steps, so that its end is seen: fired once, at the whole delay.
        QTest::newRow("70 ms in steps of 20 ms") << qint64(20) << qint64(70) << false << 1;
        // A 120 ms period in 50 ms steps fires at 120 and 240 ms, so 2 times within 300 ms.
        QTest::newRow("every 120 ms in steps of 50 ms") << qint64(50) << qint64(120) << true << 2;
        // A negative delay is taken as zero, so the one-shot fires once, straight away.
        QTest::newRow("negative is zero") << qint64(0) << qint64(-5) << false << 1;
    }
    void realTimersBeyondTheQtTimerRange()
    {
        QFETCH(qint64, longestStepMs);
        QFETCH(qint64, delayMs);
        QFETCH(bool, periodic);
        QFETCH(int, firesWithin300Ms);

        // A longestStepMs above 0 caps each chained step, so the end of a chain comes within the
        // test. 0 keeps kLongestQtTimer.
        RealClock clock(longestStepMs > 0 ? Clock::Duration(longestStepMs) : RealClock::kLongestQtTimer);
        QElapsedTimer elapsed;
        elapsed.start();
        QList<qint64> firedAt;
        const auto callback = [&] { firedAt.append(elapsed.elapsed()); };
        const std::unique_ptr<TimerHandle> timer = periodic
                                                       ? clock.periodic(Clock::Duration(delayMs), callback)
                                                       : clock.singleShot(Clock::Duration(delayMs), callback);
        QVERIFY(timer->isActive());
        // Waits until the expected firings have happened, then 300 ms from the start at least, to see
        // that no more come.
        QTRY_VERIFY_WITH_TIMEOUT(firedAt.size() >= firesWithin300Ms, 5000);
        // Even when the expected firings came early, waiting out 300 ms gives any surplus firing
        // time to show.
        while (elapsed.elapsed() < 300)
            QTest::qWait(int(300 - elapsed.elapsed()));
        const qint64 stopped = elapsed.elapsed();
        timer->cancel();
        QVERIFY(!timer->isActive());

        QVERIFY2(firedAt.size() >= firesWithin300Ms, qPrintable(QString::number(firedAt.size())));
        // A periodic timer may fire more often on a slow machine only if its period fits in the time seen.
        const qint64 period = std::max<qint64>(0, delayMs);
        // A zero period or a one-shot allows 1 firing, and a periodic timer allows one per whole
        // period seen. For example, 120 ms stopped at 310 ms allows 2.
        const qint64 mostFirings = period == 0 ? 1 : periodic ? stopped / period : 1;
        QVERIFY2(firedAt.size() <= std::max<qint64>(firesWithin300Ms, mostFirings),
                 qPrintable(QString::number(firedAt.size())));
        // Never early: the n-th firing comes n periods after the start at the soonest.
        for (qsizetype n = 0; n < firedAt.size(); ++n)
            QVERIFY2(firedAt.at(n) >= (n + 1) * period - 1, qPrintable(QString::number(firedAt.at(n))));
        if (firesWithin300Ms == 0)
            QCOMPARE(firedAt.size(), 0);
    }

    void whenAllStartsAllBeforeWaiting()
    {
        VirtualClock clock;
        QStringList order;
        auto work = [](Clock &c, int ms, int value, QStringList &log) -> QCoro::Task<int> {
            log << QStringLiteral("start %1").arg(value);
            co_await c.sleep(std::chrono::milliseconds(ms));
            log << QStringLiteral("end %1").arg(value);
            co_return value;
        };
        std::vector<QCoro::Task<int>> tasks;
        tasks.push_back(work(clock, 200, 1, order));
        tasks.push_back(work(clock, 100, 2, order));
        std::optional<std::vector<int>> results;
        auto all = [](std::vector<QCoro::Task<int>> t,
                      std::optional<std::vector<int>> &out) -> QCoro::Task<> {
            out = co_await whenAll(std::move(t));
        }(std::move(tasks), results);
        // Both tasks have logged their start and reached their sleep before any time passes.
        QCOMPARE(order, (QStringList{"start 1", "start 2"}));
        // Task 2 ends at 100 ms and task 1 at 200 ms, so the ends are logged in completion order.
        clock.advance(std::chrono::milliseconds(200));
        // results is set only once every task has finished.
        QVERIFY(results);
        QCOMPARE(*results, (std::vector<int>{1, 2})); // in the order given, not of completion
        QCOMPARE(order, (QStringList{"start 1", "start 2", "end 2", "end 1"}));
    }

    void detachedLogsWhatEscapes_data()
    {
        QTest::addColumn<bool>("throwFailure");
        QTest::addColumn<QString>("expected");
        QTest::newRow("failure") << true << "Refresh pass: Exception: boom";
        QTest::newRow("std exception") << false << "Refresh pass: Exception: bad thing";
    }
    void detachedLogsWhatEscapes()
    {
        QFETCH(bool, throwFailure);
        QFETCH(QString, expected);
        VirtualClock clock;
        auto failing = [](Clock &c, bool useFailure) -> QCoro::Task<> {
            co_await c.sleep(std::chrono::milliseconds(10));
            if (useFailure)
                throw Failure::general(QStringLiteral("boom"));
            throw std::runtime_error("bad thing");
        };
        // detached takes the task and a label. Nothing is logged until the task throws, 10 virtual
        // ms later.
        detached(failing(clock, throwFailure), QStringLiteral("Refresh pass"));
        QCOMPARE(EventLog::instance().records().size(), size_t(0));
        clock.advance(std::chrono::milliseconds(10));
        QCOMPARE(EventLog::instance().records().size(), size_t(1));
        const auto &record = EventLog::instance().records().front();
        QCOMPARE(record.level, EventRecord::Level::Error);
        // Both a Failure and a std::exception are written as the label, ": ", "Exception: " and
        // the message.
        QCOMPARE(record.message, expected);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
