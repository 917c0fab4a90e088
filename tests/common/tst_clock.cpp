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
        auto sleeper = [](Clock &c, int ms, QString name, QStringList &out) -> QCoro::Task<> {
            co_await c.sleep(std::chrono::milliseconds(ms));
            out << name;
        };
        auto a = sleeper(clock, 300, QStringLiteral("a"), woke);
        auto b = sleeper(clock, 100, QStringLiteral("b"), woke);
        auto c = sleeper(clock, 100, QStringLiteral("c"), woke); // same due time: armed later, fires later
        clock.advance(std::chrono::milliseconds(99));
        QVERIFY(woke.isEmpty());
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(woke, (QStringList{"b", "c"}));
        clock.advance(std::chrono::milliseconds(200));
        QCOMPARE(woke, (QStringList{"b", "c", "a"}));
        QCOMPARE(clock.elapsedMs(), 300);
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void virtualPeriodicAndCancel()
    {
        VirtualClock clock;
        int ticks = 0;
        auto timer = clock.periodic(std::chrono::seconds(10), [&] { ++ticks; });
        clock.advance(std::chrono::seconds(9));
        QCOMPARE(ticks, 0); // the first tick is one period after the start
        clock.advance(std::chrono::seconds(31));
        QCOMPARE(ticks, 4);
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
        Clock::setInstance(&clock);
        bool done = false;
        auto task = [](bool &flag) -> QCoro::Task<> {
            co_await Clock::instance().sleep(std::chrono::minutes(10));
            flag = true;
        }(done);
        QVERIFY(!done);
        clock.advance(std::chrono::minutes(10));
        QVERIFY(done);
        Clock::setInstance(nullptr);
        QVERIFY(dynamic_cast<RealClock *>(&Clock::instance()));
    }

    void realSleepWaitsRealTime()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        bool done = false;
        auto task = [](bool &flag) -> QCoro::Task<> {
            co_await Clock::instance().sleep(std::chrono::milliseconds(30));
            flag = true;
        }(done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
        QVERIFY(elapsed.elapsed() >= 25);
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
        QCOMPARE(order, (QStringList{"start 1", "start 2"}));
        clock.advance(std::chrono::milliseconds(200));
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
        detached(failing(clock, throwFailure), QStringLiteral("Refresh pass"));
        QCOMPARE(EventLog::instance().records().size(), size_t(0));
        clock.advance(std::chrono::milliseconds(10));
        QCOMPARE(EventLog::instance().records().size(), size_t(1));
        const auto &record = EventLog::instance().records().front();
        QCOMPARE(record.level, EventRecord::Level::Error);
        QCOMPARE(record.message, expected);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
