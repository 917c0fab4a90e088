/*
 * Runs a system program found through the executable search path and returns its exit code and
 * both outputs, each kept to at most kOutputLimit bytes. One SignalLatch fires on whichever comes
 * first: a failure to start, the finish, or the destruction of the process object along with its
 * owner. The coroutine awaits the latch, then tells the three cases apart.
 */
#include "debug/system_program.h"

#include "common/failure.h"
#include "debug/signal_latch.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Keeps only what still fits below the limit: with room for 10 bytes, a 25-byte chunk adds its
// first 10; once the limit is reached, later chunks add nothing.
void readBounded(QByteArray &into, const QByteArray &more)
{
    const qsizetype room = SystemProgram::kOutputLimit - into.size();
    if (room > 0)
        into.append(more.left(room));
}

} // namespace

QCoro::Task<ProgramOutput> SystemProgram::run(QString program, QStringList arguments, QObject *owner)
{
    // Fails before any process is created when no executable of that name is found.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        throw Failure::bare(program + QStringLiteral(" is not available on this system."));

    // A QPointer, so that a process deleted along with its owner shows as null after the wait.
    QPointer<QProcess> process = new QProcess(owner);
    process->setProgram(path);
    process->setArguments(arguments);
    // A program that reads its input sees end of file at once instead of waiting.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);

    QByteArray standardOutput;
    QByteArray standardError;
    ProgramOutput output;
    QString startError;
    SignalLatch ended;
    QProcess *watched = process.data();
    // The latch is the context object, so these lambdas, which capture locals by reference, are
    // disconnected when it goes.
    QObject::connect(watched, &QProcess::readyReadStandardOutput, &ended,
                     [&] { readBounded(standardOutput, watched->readAllStandardOutput()); });
    QObject::connect(watched, &QProcess::readyReadStandardError, &ended,
                     [&] { readBounded(standardError, watched->readAllStandardError()); });
    QObject::connect(watched, &QProcess::errorOccurred, &ended, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash or a broken pipe is followed by finished()
        startError = watched->errorString();
        ended.fire();
    });
    QObject::connect(watched, &QProcess::finished, &ended, [&](int exitCode, QProcess::ExitStatus status) {
        readBounded(standardOutput, watched->readAllStandardOutput());
        readBounded(standardError, watched->readAllStandardError());
        output.exitCode = exitCode;
        output.crashed = status == QProcess::CrashExit;
        ended.fire();
    });
    QObject::connect(watched, &QObject::destroyed, &ended, &SignalLatch::fire);

    // The wait is taken before start(), so a failure reported during start() itself still reaches
    // an awaited latch.
    QCoro::Task<> wait = ended.wait();
    process->start();
    co_await std::move(wait);

    if (!process)
        throw Failure::bare(program + QStringLiteral(" was stopped."));
    // Later signals from the process, before deleteLater() runs, no longer reach the lambdas.
    process->disconnect(&ended);
    process->deleteLater();
    // startError is set only on a failure to start; isNull() still catches an empty error text.
    if (!startError.isNull())
        throw Failure::bare(program + QStringLiteral(" could not be started: ") + startError);

    // Console programs write in the system's local encoding.
    output.standardOutput = QString::fromLocal8Bit(standardOutput);
    output.standardError = QString::fromLocal8Bit(standardError);
    co_return output;
}
