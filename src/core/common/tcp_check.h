#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

class QTcpSocket;

// Closes a connection at once (no lingering FIN handshake) and deletes its socket on a later turn.
struct TcpSocketCloser
{
    void operator()(QTcpSocket *socket) const;
};
using TcpSocketPtr = std::unique_ptr<QTcpSocket, TcpSocketCloser>;

namespace TcpCheck {

// A TCP connection to the host's port opened within the timeout, measured on the Clock, or none. An empty
// farm address answers nothing at all, so the kernel gives up only after its ARP attempts (about 3 s); a
// miner's switch accepts in a millisecond. Without a connection, `failure` (if given) receives why: the
// socket's own text ("Connection refused") or the time-out.
QCoro::Task<TcpSocketPtr> open(QString host, quint16 port, std::chrono::milliseconds timeout,
                               QString *failure = nullptr);

} // namespace TcpCheck
