#pragma once

#include "common/tcp_check.h"
#include "miner/miner.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

// Finding out whether an address is a miner: its web page carries the firmware's marker.
namespace MinerProbe {

// The probe's limit for the page exchange.
constexpr std::chrono::milliseconds kTimeout{5000};

// The probe over a connection to the host's port 80 that the scan has already opened. If the host closed
// that connection before answering (it waited its turn for a while), the probe opens a fresh one, within
// the same limit. Never fails: no answer, no marker -> nullptr.
QCoro::Task<MinerPtr> overConnection(TcpSocketPtr connection, QString host);

// What the event log keeps of a page that is not a miner's, in place of the page: its size.
QString otherPageText(qint64 bytes);

} // namespace MinerProbe
