#include "common/tcp_check.h"

#include "common/clock.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <coroutine>
#include <memory>
#include <optional>

void TcpSocketCloser::operator()(QTcpSocket *socket) const
{
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

namespace {

// The first of several events settles the outcome; the waiting task resumes on a later turn of the event
// loop, never inside the socket's or the timer's own call, which are torn down when it resumes.
struct Outcome
{
    std::optional<bool> value;
    QString failure;
    std::coroutine_handle<> waiter;

    void settle(bool accepted, const QString &why = {})
    {
        if (value)
            return;
        value = accepted;
        failure = why;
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
    TcpSocketPtr socket{new QTcpSocket};
    std::unique_ptr<TimerHandle> deadline;

    Attempt(const QString &host, quint16 port, std::chrono::milliseconds timeout)
    {
        const std::shared_ptr<Outcome> settled = outcome;
        QObject::connect(socket.get(), &QAbstractSocket::connected, socket.get(),
                         [settled] { settled->settle(true); });
        QTcpSocket *const raw = socket.get();
        QObject::connect(raw, &QAbstractSocket::errorOccurred, raw,
                         [settled, raw] { settled->settle(false, raw->errorString()); });
        deadline = Clock::instance().singleShot(timeout, [settled, host, port, timeout] {
            settled->settle(false, QStringLiteral("No connection to %1 port %2 within %3 ms")
                                       .arg(host)
                                       .arg(port)
                                       .arg(timeout.count()));
        });
        socket->connectToHost(host, port);
    }

    // The open connection, without the signal connections of the attempt.
    TcpSocketPtr take()
    {
        socket->disconnect();
        return std::move(socket);
    }
};

} // namespace

QCoro::Task<TcpSocketPtr> TcpCheck::open(QString host, quint16 port, std::chrono::milliseconds timeout,
                                         QString *failure)
{
    Attempt attempt(host, port, timeout);
    if (!co_await Settled{attempt.outcome.get()}) {
        if (failure)
            *failure = attempt.outcome->failure;
        co_return TcpSocketPtr();
    }
    co_return attempt.take();
}
