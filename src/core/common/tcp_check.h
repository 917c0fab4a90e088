#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>

#include <chrono>

namespace TcpCheck {

// Whether the host accepts a TCP connection on the port within the timeout, measured on the Clock. The
// connection is closed again at once. An empty farm address answers nothing at all, so the kernel gives
// up only after its ARP attempts (about 3 s); a miner's switch accepts in a millisecond.
QCoro::Task<bool> accepts(QHostAddress host, quint16 port, std::chrono::milliseconds timeout);

} // namespace TcpCheck
