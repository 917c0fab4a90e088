#include "locking/lock.h"

#include "common/clock.h"

#include <algorithm>

// ---- Lock ----

bool Lock::tryAcquire()
{
    if (m_locked)
        return false;
    m_locked = true;
    return true;
}

QCoro::Task<> Lock::acquire()
{
    while (!tryAcquire())
        co_await Clock::instance().sleep(lockPollInterval);
}

void Lock::release()
{
    m_locked = false;
}

// ---- LockReentrantWithLimit ----

bool LockReentrantWithLimit::tryAcquire()
{
    if (m_count >= m_limit)
        return false;
    ++m_count;
    return true;
}

QCoro::Task<> LockReentrantWithLimit::acquire()
{
    while (!tryAcquire())
        co_await Clock::instance().sleep(lockPollInterval);
}

void LockReentrantWithLimit::release()
{
    --m_count;
}

// ---- Semaphore ----

// A pending place: lives in the waiting task's frame, queued from suspension until release() resumes it.
class Semaphore::Waiter
{
public:
    explicit Waiter(Semaphore *semaphore) : m_semaphore(semaphore) {}
    // The coroutine machinery may move a waiter into the frame before it suspends; never after.
    Waiter(Waiter &&other) noexcept : m_semaphore(other.m_semaphore) { Q_ASSERT(!other.m_queued); }
    Waiter &operator=(Waiter &&) = delete;
    ~Waiter()
    {
        if (m_queued && m_semaphore)
            std::erase(m_semaphore->m_waiters, this);
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_handle = handle;
        m_queued = true;
        m_semaphore->m_waiters.push_back(this);
    }
    void await_resume() const noexcept {}

    // Called by the semaphore with this waiter already out of the queue.
    void resume()
    {
        m_queued = false;
        m_handle.resume();
    }
    void orphan() { m_semaphore = nullptr; }

private:
    Semaphore *m_semaphore;
    std::coroutine_handle<> m_handle;
    bool m_queued = false;
};

Semaphore::~Semaphore()
{
    for (Waiter *waiter : m_waiters)
        waiter->orphan();
}

QCoro::Task<> Semaphore::acquire()
{
    if (m_currentCount < m_maxCount) {
        ++m_currentCount;
        co_return;
    }
    // release() hands its place to us without lowering the count: no later arrival can overtake the queue.
    co_await Waiter(this);
}

void Semaphore::release()
{
    if (!m_waiters.empty()) {
        Waiter *oldest = m_waiters.front();
        m_waiters.pop_front();
        oldest->resume();
        return;
    }
    if (m_currentCount > 0)
        --m_currentCount;
}
