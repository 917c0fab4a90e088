#include "common/tcp_check.h"

#include "common/clock.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <coroutine>
#include <memory>
#include <optional>

namespace {

// The first of several events settles the outcome; the waiting task resumes on a later turn of the event
// loop, never inside the socket's or the timer's own call, which are torn down when it resumes.
struct Outcome
{
    std::optional<bool> value;
    std::coroutine_handle<> waiter;

    void settle(bool accepted)
    {
        if (value)
            return;
        value = accepted;
        if (const std::coroutine_handle<> handle = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

// Awaits an outcome. The task's promise may copy an awaitable, and GCC 12 destroys a temporary inside a
// co_await twice, so this one only points at the outcome, which the awaiting task keeps alive.
struct Settled
{
    Outcome *outcome;
    bool await_ready() const noexcept { return outcome->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { outcome->waiter = handle; }
    bool await_resume() const noexcept { return *outcome->value; }
};

// One connection attempt and its deadline. Built outside the coroutine: GCC 12 mishandles the captures of
// lambdas written inside a coroutine's body and releases them twice.
struct Attempt
{
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    std::unique_ptr<QTcpSocket, void (*)(QTcpSocket *)> socket{new QTcpSocket, [](QTcpSocket *s) {
                                                                   s->disconnect();
                                                                   s->abort();
                                                                   s->deleteLater();
                                                               }};
    std::unique_ptr<TimerHandle> deadline;

    Attempt(const QHostAddress &host, quint16 port, std::chrono::milliseconds timeout)
    {
        const std::shared_ptr<Outcome> settled = outcome;
        QObject::connect(socket.get(), &QAbstractSocket::connected, socket.get(),
                         [settled] { settled->settle(true); });
        QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, socket.get(),
                         [settled] { settled->settle(false); });
        deadline = Clock::instance().singleShot(timeout, [settled] { settled->settle(false); });
        socket->connectToHost(host, port);
    }
};

} // namespace

QCoro::Task<bool> TcpCheck::accepts(QHostAddress host, quint16 port, std::chrono::milliseconds timeout)
{
    const Attempt attempt(host, port, timeout);
    co_return co_await Settled{attempt.outcome.get()};
}
