/*
 * Runs a system program found on the PATH as a child process of its owner, keeps each output
 * stream up to kOutputLimit, and turns the bytes into text in the platform's console encoding.
 * run() connects the process's signals to one SignalLatch before starting it, so a failed start,
 * the normal end or the process's destruction each end the single wait. Its handlers capture the
 * coroutine's locals by reference; the latch is their context object and lives in the same frame,
 * so they cannot outlive those locals. After the wait, a destroyed process and then a failed start
 * become failures; otherwise both streams are decoded.
 */
#include "net_tools/system_program.h"

#include "common/failure.h"
#include "net_tools/signal_latch.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

#include <string>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

namespace {

// Keeps only what fits under kOutputLimit; once full, later bytes are still read from the process
// but dropped. For example, with 1,048,000 bytes held and 1,000 more arriving, room is 576 and
// only those 576 are kept.
void readBounded(QByteArray &into, const QByteArray &more)
{
    const qsizetype room = SystemProgram::kOutputLimit - into.size();
    if (room > 0)
        into.append(more.left(room));
}

} // namespace

QString SystemProgram::decodeCodePage(const QByteArray &bytes, const QByteArray &codePage)
{
    QStringDecoder decoder(codePage.constData());
    if (decoder.isValid()) {
        QString text = decoder.decode(bytes);
        // Bytes that are invalid in that code page fall through to the other conversions rather
        // than come back with replacement characters.
        if (!decoder.hasError())
            return text;
    }
#if defined(Q_OS_WIN)
    // Without a converter of that name: Windows' own conversion from that code page ("CP866" -> 866).
    bool numbered = false;
    // Only a name starting with "CP" yields a number; "IBM437" leaves numbered false and length 0,
    // so the locale's encoding decodes it.
    const UINT page = codePage.toUpper().startsWith("CP") ? codePage.mid(2).toUInt(&numbered) : 0;
    // A call with a null buffer only reports how many wide characters the conversion needs.
    const int length =
        numbered ? MultiByteToWideChar(page, 0, bytes.constData(), int(bytes.size()), nullptr, 0) : 0;
    if (length > 0) {
        std::wstring wide(size_t(length), L'\0');
        MultiByteToWideChar(page, 0, bytes.constData(), int(bytes.size()), wide.data(), length);
        return QString::fromStdWString(wide);
    }
#endif
    return QString::fromLocal8Bit(bytes);
}

QString SystemProgram::decodeConsoleOutput(const QByteArray &bytes)
{
#if defined(Q_OS_WIN)
    // An OEM code page of 850, for example, asks decodeCodePage for "CP850".
    return decodeCodePage(bytes, QByteArrayLiteral("CP") + QByteArray::number(uint(GetOEMCP())));
#else
    return QString::fromLocal8Bit(bytes);
#endif
}

QCoro::Task<ProgramOutput> SystemProgram::run(QString program, QStringList arguments, QObject *owner)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        throw Failure::bare(program + QStringLiteral(" is not available on this system."));

    // The QPointer becomes null if the owner deletes the process during the wait, which the check
    // after the wait relies on.
    QPointer<QProcess> process = new QProcess(owner);
    process->setProgram(path);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);

    QByteArray standardOutput;
    QByteArray standardError;
    ProgramOutput output;
    QString startError;
    SignalLatch ended;
    QProcess *watched = process.data();
    QObject::connect(watched, &QProcess::readyReadStandardOutput, &ended,
                     [&] { readBounded(standardOutput, watched->readAllStandardOutput()); });
    QObject::connect(watched, &QProcess::readyReadStandardError, &ended,
                     [&] { readBounded(standardError, watched->readAllStandardError()); });
    // Only a failed start ends the wait here; finished() never follows it.
    QObject::connect(watched, &QProcess::errorOccurred, &ended, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash or a broken pipe is followed by finished()
        startError = watched->errorString();
        ended.fire();
    });
    QObject::connect(watched, &QProcess::finished, &ended, [&](int exitCode, QProcess::ExitStatus status) {
        // Takes whatever arrived after the last readyRead signal.
        readBounded(standardOutput, watched->readAllStandardOutput());
        readBounded(standardError, watched->readAllStandardError());
        output.exitCode = exitCode;
        output.crashed = status == QProcess::CrashExit;
        ended.fire();
    });
    QObject::connect(watched, &QObject::destroyed, &ended, &SignalLatch::fire);

    // The wait is made before start(), so a start failure reported during start() still ends it.
    QCoro::Task<> wait = ended.wait();
    process->start();
    co_await std::move(wait);

    if (!process)
        throw Failure::bare(program + QStringLiteral(" was stopped."));
    // Cut before the deferred deletion, so nothing the process emits afterwards reaches these
    // handlers.
    process->disconnect(&ended);
    process->deleteLater();
    if (!startError.isNull())
        throw Failure::bare(program + QStringLiteral(" could not be started: ") + startError);

    output.standardOutput = decodeConsoleOutput(standardOutput);
    output.standardError = decodeConsoleOutput(standardError);
    co_return output;
}
