#pragma once

#include "net_tools/ip_config.h"
#include "net_tools/system_program.h"

#include <QCoro/QCoroTask>
#include <QString>

class QObject;

// The network diagnostics of the ping tool, without a window: timed TCP connections, the name look-up,
// the DNS flush and the address configuration. Each runs its work as a child of an `owner`: when the owner
// goes away, the work in flight stops with it.
namespace NetTools {

// Which system programs serve the look-up, the flush and the address configuration.
enum class Platform { Windows, Linux, MacOS, Other };
Platform currentPlatform();

// One timed connection: opened, closed, and the close awaited. A host name is looked up first, so the
// first attempt's time includes the look-up. No time-out of our own: the system's connection time-out
// applies.
struct ConnectionTiming
{
    bool connected = false;
    // From the start until the close completed, rounded down to whole milliseconds.
    qint64 milliseconds = 0;
    // Why the connection failed: the socket's own text.
    QString error;
    // The owner went away before the connection settled.
    bool abandoned = false;
};
QCoro::Task<ConnectionTiming> timeConnection(QString host, quint16 port, QObject *owner);

// The output of the system's nslookup for the host, given to it as one argument. Fails (Failure::bare)
// when the program cannot be run.
QCoro::Task<QString> nslookup(QString host, QObject *owner);

// Flushes the system's DNS cache (ipconfig /flushdns, resolvectl flush-caches, dscacheutil -flushcache)
// and gives the program's output. Fails when there is no such program, or when it refused: a refusal is
// told on the error output and in the exit code only, and must not read as a success.
QCoro::Task<QString> flushDns(Platform platform, QObject *owner);

// The five lines of the address configuration: from "ipconfig /all" on Windows, from the system itself
// elsewhere.
QCoro::Task<IpConfigSummary> ipConfiguration(Platform platform, QObject *owner);

} // namespace NetTools
