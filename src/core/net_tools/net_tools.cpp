/*
 * Runs the network tools behind the ping page: timing a TCP connection, name lookup, flushing the
 * DNS cache and the IP configuration. Each tool is a coroutine that takes an owner QObject. The
 * sockets and the programs started through SystemProgram run under that owner, so destroying the
 * owner ends the work. The platform is fixed at compile time by currentPlatform(). It decides the
 * flush command and whether ipconfig is run or the system is read through IpConfig.
 */
#include "net_tools/net_tools.h"

#include "common/failure.h"
#include "net_tools/signal_latch.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>

namespace NetTools {

Platform currentPlatform()
{
#if defined(Q_OS_WIN)
    return Platform::Windows;
#elif defined(Q_OS_LINUX)
    return Platform::Linux;
#elif defined(Q_OS_MACOS)
    return Platform::MacOS;
#else
    return Platform::Other;
#endif
}

QCoro::Task<ConnectionTiming> timeConnection(QString host, quint16 port, QObject *owner)
{
    ConnectionTiming timing;
    QElapsedTimer elapsed;
    elapsed.start();
    // The socket belongs to the owner, so the owner's end aborts the connection.
    QPointer<QTcpSocket> socket = new QTcpSocket(owner);
    SignalLatch settled;
    // The lambdas capture `timing` by reference. It lives in the coroutine frame, which stays
    // alive across the awaits.
    QObject::connect(socket, &QTcpSocket::connected, &settled, [&] {
        timing.connected = true;
        settled.fire();
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &settled, [&] {
        // A later error does not overwrite the first error text, and an error after connecting
        // leaves the error empty.
        if (!timing.connected && timing.error.isEmpty())
            timing.error = socket->errorString();
        settled.fire();
    });
    QObject::connect(socket, &QObject::destroyed, &settled, &SignalLatch::fire);
    // The wait is made before connectToHost, so it is already in place for any signal emitted
    // during that call.
    QCoro::Task<> settling = settled.wait();
    socket->connectToHost(host, port);
    co_await std::move(settling);
    // The socket was deleted while waiting, through the owner or the destroyed signal, so no
    // result is reported.
    if (!socket) {
        timing.abandoned = true;
        co_return timing;
    }
    if (!timing.connected) {
        delete socket;
        if (timing.error.isEmpty())
            timing.error = QStringLiteral("Unknown error");
        co_return timing;
    }

    // Close, and wait until the close has completed.
    SignalLatch closed;
    QObject::connect(socket, &QAbstractSocket::disconnected, &closed, &SignalLatch::fire);
    QObject::connect(socket, &QObject::destroyed, &closed, &SignalLatch::fire);
    QCoro::Task<> closing = closed.wait();
    // The close is part of the measured time, because the milliseconds are read only after it
    // completes.
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        closed.fire(); // already closed (the peer may have closed first)
    co_await std::move(closing);
    if (!socket) {
        timing.abandoned = true;
        co_return timing;
    }
    // The time is truncated to whole milliseconds: 12,345,678 ns becomes 12.
    timing.milliseconds = elapsed.nsecsElapsed() / 1000 / 1000;
    delete socket;
    co_return timing;
}

QCoro::Task<QString> nslookup(QString host, QObject *owner)
{
    // The operator's text is one argument of the program, never part of a command line.
    const QStringList arguments{host};
    const ProgramOutput output = co_await SystemProgram::run(QStringLiteral("nslookup"), arguments, owner);
    co_return output.standardOutput;
}

QCoro::Task<QString> flushDns(Platform platform, QObject *owner)
{
    QString program;
    QStringList arguments;
    // Each platform gets its own cache-flush program. Other leaves the program empty and is
    // refused just below.
    switch (platform) {
    case Platform::Windows:
        program = QStringLiteral("ipconfig");
        arguments << QStringLiteral("/flushdns");
        break;
    case Platform::Linux:
        program = QStringLiteral("resolvectl");
        arguments << QStringLiteral("flush-caches");
        break;
    case Platform::MacOS:
        program = QStringLiteral("dscacheutil");
        arguments << QStringLiteral("-flushcache");
        break;
    case Platform::Other:
        break;
    }
    if (program.isEmpty())
        throw Failure::bare(QStringLiteral("Flushing the DNS cache is not supported on this system."));
    const ProgramOutput output = co_await SystemProgram::run(program, arguments, owner);
    // Failure text example: "resolvectl ended with exit code 1: <stderr>". Standard error is
    // preferred, and standard output is the fallback when stderr is empty.
    if (!output.succeeded()) {
        QString detail = output.standardError.trimmed();
        if (detail.isEmpty())
            detail = output.standardOutput.trimmed();
        QString text = program + (output.crashed ? QStringLiteral(" stopped unexpectedly")
                                                 : QStringLiteral(" ended with exit code ") +
                                                       QString::number(output.exitCode));
        if (!detail.isEmpty())
            text += QStringLiteral(": ") + detail;
        throw Failure::bare(text);
    }
    co_return output.standardOutput;
}

QCoro::Task<IpConfigSummary> ipConfiguration(Platform platform, QObject *owner)
{
    if (platform == Platform::Windows) {
        const QStringList arguments{QStringLiteral("/all")};
        // The exit status of ipconfig is not checked. Whatever text it produced is parsed, and
        // missing labels leave empty lines.
        const ProgramOutput output =
            co_await SystemProgram::run(QStringLiteral("ipconfig"), arguments, owner);
        co_return IpConfig::parseIpconfigAll(output.standardOutput);
    }
    // No ipconfig here (macOS has a program of that name with other commands): the same five values
    // straight from the system.
    const IpConfig::SystemSources sources = co_await IpConfig::readSystemSources(owner);
    co_return IpConfig::summarize(sources);
}

} // namespace NetTools
