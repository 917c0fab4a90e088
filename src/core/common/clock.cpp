/*
 * Serves every timer and sleep from one of two clocks. The real clock gives each handle its own
 * QTimer and splits a long delay into steps no longer than its longest step. The virtual clock
 * keeps due timers in a map ordered by due time and then by arming order, and fires them only
 * while advance or advanceUntil move its time. sleep suspends a coroutine until a single-shot
 * timer of this clock resumes it, and instance returns the installed clock or a process-wide real
 * one.
 */
#include "common/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <map>

namespace {

// Set by setInstance; a VirtualClock clears it on destruction when it is the one installed.
Clock *g_installed = nullptr;

class QtTimerHandle : public TimerHandle
{
public:
    // A negative interval becomes 0; the longest step is at least 1 ms, so every step moves the
    // countdown on.
    QtTimerHandle(Clock::Duration interval, Clock::Duration longestStep, bool singleShot,
                  std::function<void()> callback)
        : m_timer(new QTimer), m_interval(std::max<qint64>(0, interval.count())),
          m_longestStep(std::max<qint64>(1, longestStep.count())), m_singleShot(singleShot),
          m_callback(std::move(callback))
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        // The QTimer fires once per step; chaining steps and repeating periods are done by hand in
        // onStepEnded.
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { onStepEnded(); });
        startPeriod();
    }
    ~QtTimerHandle() override
    {
        m_timer->stop();
        // The callback may be the one destroying this handle, from inside the timer's own signal.
        m_timer->deleteLater();
    }
    void cancel() override
    {
        m_active = false;
        m_timer->stop();
    }
    bool isActive() const override { return m_active; }

private:
    void startPeriod()
    {
        m_remaining = m_interval;
        m_active = true;
        startStep();
    }
    void startStep()
    {
        // Example: interval 5000 with a longest step of 2000 runs steps of 2000, 2000 and 1000,
        // then the callback. An interval of 0 runs one step of 0.
        const qint64 step = std::min(m_remaining, m_longestStep);
        m_remaining -= step;
        m_timer->start(int(step));
    }
    void onStepEnded()
    {
        if (m_remaining > 0) {
            startStep();
            return;
        }
        if (m_singleShot)
            m_active = false;
        else
            startPeriod(); // armed before the callback, which may cancel or destroy this handle
        // A local copy, so the callback still exists if it destroys this handle while it runs.
        auto callback = m_callback;
        callback();
    }

    QTimer *m_timer;
    const qint64 m_interval;
    const qint64 m_longestStep;
    const bool m_singleShot;
    std::function<void()> m_callback;
    qint64 m_remaining = 0;
    bool m_active = false;
};

} // namespace

QCoro::Task<> Clock::sleep(Duration delay)
{
    struct Awaiter
    {
        Clock *clock;
        Duration delay;
        std::unique_ptr<TimerHandle> timer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            // The handle lives in the awaiter, which stays in the suspended coroutine's frame
            // until resumption.
            timer = clock->singleShot(delay, [handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };
    co_await Awaiter{this, delay, nullptr};
}

Clock &Clock::instance()
{
    // The real clock is built on first use and returned whenever no clock is installed.
    static RealClock real;
    return g_installed ? *g_installed : real;
}

void Clock::setInstance(Clock *clock)
{
    g_installed = clock;
}

// Capped at the longest QTimer, so no single step overflows QTimer's int of milliseconds.
RealClock::RealClock(Duration longestStep) : m_longestStep(std::min(longestStep, kLongestQtTimer)) {}

std::unique_ptr<TimerHandle> RealClock::singleShot(Duration delay, std::function<void()> callback)
{
    return std::make_unique<QtTimerHandle>(delay, m_longestStep, true, std::move(callback));
}

std::unique_ptr<TimerHandle> RealClock::periodic(Duration period, std::function<void()> callback)
{
    return std::make_unique<QtTimerHandle>(period, m_longestStep, false, std::move(callback));
}

qint64 RealClock::elapsedMs() const
{
    // Started once, on the first call in the process, and shared by every RealClock.
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

// ---- virtual clock ----

struct VirtualTimerEntry
{
    std::function<void()> callback;
    qint64 period = 0; // 0 for a one-shot timer
    // The entry's place in the due map, needed to erase it on cancel and rewritten each time it is
    // armed.
    std::pair<qint64, quint64> key;
    bool active = true;
};

struct VirtualClockState
{
    qint64 now = 0;
    // Breaks ties: timers due in the same millisecond fire in the order they were armed.
    quint64 sequence = 0;
    std::map<std::pair<qint64, quint64>, std::shared_ptr<VirtualTimerEntry>> due;

    void arm(const std::shared_ptr<VirtualTimerEntry> &entry, qint64 at)
    {
        entry->key = {at, sequence++};
        due.emplace(entry->key, entry);
    }
};

namespace {

class VirtualTimerHandle : public TimerHandle
{
public:
    VirtualTimerHandle(std::weak_ptr<VirtualClockState> state, std::shared_ptr<VirtualTimerEntry> entry)
        : m_state(std::move(state)), m_entry(std::move(entry))
    {}
    ~VirtualTimerHandle() override { cancel(); }
    void cancel() override
    {
        if (!m_entry->active)
            return;
        m_entry->active = false;
        // The state may outlive the handle or be gone; when gone, the entry is only marked
        // inactive.
        if (auto state = m_state.lock())
            state->due.erase(m_entry->key);
    }
    bool isActive() const override { return m_entry->active; }

private:
    std::weak_ptr<VirtualClockState> m_state;
    std::shared_ptr<VirtualTimerEntry> m_entry;
};

std::unique_ptr<TimerHandle> armVirtual(const std::shared_ptr<VirtualClockState> &state,
                                        Clock::Duration delay, qint64 period, std::function<void()> callback)
{
    auto entry = std::make_shared<VirtualTimerEntry>();
    entry->callback = std::move(callback);
    entry->period = period;
    // A negative delay falls due at the current time.
    state->arm(entry, state->now + std::max<qint64>(0, delay.count()));
    return std::make_unique<VirtualTimerHandle>(state, entry);
}

} // namespace

VirtualClock::VirtualClock() : m_state(std::make_shared<VirtualClockState>()) {}

VirtualClock::~VirtualClock()
{
    if (g_installed == this)
        g_installed = nullptr;
}

std::unique_ptr<TimerHandle> VirtualClock::singleShot(Duration delay, std::function<void()> callback)
{
    return armVirtual(m_state, delay, 0, std::move(callback));
}

std::unique_ptr<TimerHandle> VirtualClock::periodic(Duration period, std::function<void()> callback)
{
    // A period of at least 1, so a re-armed periodic timer always falls due later than the current
    // time.
    return armVirtual(m_state, period, std::max<qint64>(1, period.count()), std::move(callback));
}

qint64 VirtualClock::elapsedMs() const
{
    return m_state->now;
}

bool VirtualClock::fireNextDue(qint64 until)
{
    // Nothing due by `until`, so the caller's loop stops.
    if (m_state->due.empty() || m_state->due.begin()->first.first > until)
        return false;
    auto node = m_state->due.extract(m_state->due.begin());
    auto entry = node.mapped();
    // Time only moves forward to the due time, never back.
    m_state->now = std::max(m_state->now, entry->key.first);
    // A periodic timer is re-armed from the current time before its callback runs, so the callback
    // may cancel it.
    if (entry->period > 0)
        m_state->arm(entry, m_state->now + entry->period);
    else
        entry->active = false;
    auto callback = entry->callback; // the callback may cancel or destroy its own handle
    callback();
    // Lets the tasks this timer resumed run on until their next wait before the next timer fires.
    QCoreApplication::processEvents();
    return true;
}

void VirtualClock::advance(Duration duration)
{
    const qint64 until = m_state->now + duration.count();
    QCoreApplication::processEvents();
    while (fireNextDue(until)) {
    }
    // The time ends at `until` even when no timer fell due exactly then.
    m_state->now = until;
    QCoreApplication::processEvents();
}

bool VirtualClock::advanceUntil(const std::function<bool()> &predicate, Duration limit, Duration step)
{
    const qint64 until = m_state->now + limit.count();
    QCoreApplication::processEvents();
    while (!predicate()) {
        if (m_state->now >= until)
            return false;
        // The last step is shortened to what remains. Example: limit 250 with step 100 advances
        // 100, 100, then 50.
        advance(Duration(std::min<qint64>(step.count(), until - m_state->now)));
        // Give loopback peers a moment of real time to answer.
        QEventLoop pause;
        // One millisecond of real time, during which loopback sockets can deliver their answers.
        QTimer::singleShot(1, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

int VirtualClock::pendingTimers() const
{
    return int(m_state->due.size());
}
