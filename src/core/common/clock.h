#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>

// A pending timer. Destroying the handle cancels the timer.
class TimerHandle
{
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// Every timer and every sleep of the application goes through the clock, so that tests can run
// minutes of timers (back-off, polling, refresh) in milliseconds on a virtual clock.
class Clock
{
public:
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;

    // Runs the callback once, after the delay.
    virtual std::unique_ptr<TimerHandle> singleShot(Duration delay, std::function<void()> callback) = 0;
    // Runs the callback every period; the first run is one period after the start.
    virtual std::unique_ptr<TimerHandle> periodic(Duration period, std::function<void()> callback) = 0;
    // Milliseconds elapsed on this clock since an arbitrary fixed point; for measuring delays only.
    virtual qint64 elapsedMs() const = 0;

    // Suspends the calling task for the delay.
    QCoro::Task<> sleep(Duration delay);

    // The clock in use: the real one unless a test installed another.
    static Clock &instance();
    // Installs a clock for the whole process (tests); nullptr restores the real clock.
    static void setInstance(Clock *clock);
};

// The real clock, on QTimer. A QTimer counts an int of milliseconds (about 24.8 days); a longer delay is
// run as a chain of shorter timers, so that a week-long refresh interval never wraps into a short one.
// A negative delay counts as zero.
class RealClock : public Clock
{
public:
    // `longestStep` is the longest single QTimer of a chain; only tests make it shorter.
    explicit RealClock(Duration longestStep = kLongestQtTimer);

    std::unique_ptr<TimerHandle> singleShot(Duration delay, std::function<void()> callback) override;
    std::unique_ptr<TimerHandle> periodic(Duration period, std::function<void()> callback) override;
    qint64 elapsedMs() const override;

    static constexpr Duration kLongestQtTimer{std::numeric_limits<int>::max()};

private:
    Duration m_longestStep;
};

// A clock whose time moves only when a test advances it. Due timers fire in order of their due time
// (then of their arming); pending Qt events are processed after each firing, so that the tasks a
// timer resumed can run on until their next wait.
class VirtualClock : public Clock
{
public:
    VirtualClock();
    ~VirtualClock() override;

    std::unique_ptr<TimerHandle> singleShot(Duration delay, std::function<void()> callback) override;
    std::unique_ptr<TimerHandle> periodic(Duration period, std::function<void()> callback) override;
    qint64 elapsedMs() const override;

    // Moves the time forward by the duration, firing every timer that falls due on the way.
    void advance(Duration duration);
    // Advances step by step (at most `step` at a time) until the predicate holds or `limit` of
    // virtual time has passed; returns whether the predicate holds. Qt events are processed between
    // steps, so network answers from loopback fakes arrive meanwhile.
    bool advanceUntil(const std::function<bool()> &predicate, Duration limit, Duration step = Duration(100));
    // Number of timers still pending.
    int pendingTimers() const;

private:
    bool fireNextDue(qint64 until);

    std::shared_ptr<struct VirtualClockState> m_state;
};
