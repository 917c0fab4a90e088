#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>

// Lets a task wait for the first of several signals. Connect each signal that ends the wait to fire(),
// start wait() BEFORE starting the operation that may emit them (the wait listens from the moment it is
// made), then co_await it. The latch belongs to the waiting task, so it outlives the wait; connect the
// watched object's destroyed() too, so that a wait never outlives what it watches.
//
// (QCoro's own waits on a socket's connection or a process's start run out their full time-out when the
// operation fails, and a wait on one signal never ends when the object goes away.)
class SignalLatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isFired() const { return m_fired; }

    QCoro::Task<> wait()
    {
        if (m_fired)
            co_return;
        co_await qCoro(this, &SignalLatch::fired);
    }

public Q_SLOTS:
    void fire()
    {
        if (m_fired)
            return;
        m_fired = true;
        Q_EMIT fired();
    }

Q_SIGNALS:
    void fired();

private:
    bool m_fired = false;
};
