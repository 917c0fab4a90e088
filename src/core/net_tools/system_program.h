#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QObject;

// What a system program left behind when it ended.
struct ProgramOutput
{
    QString standardOutput;
    QString standardError;
    int exitCode = 0;
    bool crashed = false;

    // Ended normally with exit code 0.
    bool succeeded() const { return !crashed && exitCode == 0; }
};

// Runs the system's own programs (nslookup, ipconfig, resolvectl, ...) for the network diagnostics.
namespace SystemProgram {

// The text of a console program's output bytes. Windows' console programs (ipconfig, nslookup) write the
// OEM code page (437, 850, 866, ...) when their output goes to a pipe, not the ANSI one that "local 8-bit"
// means there; elsewhere programs write the locale's encoding.
QString decodeConsoleOutput(const QByteArray &bytes);
// The bytes decoded from the named code page ("IBM437", "CP866", ...); with a name this system cannot
// decode, as the locale's encoding.
QString decodeCodePage(const QByteArray &bytes, const QByteArray &codePage);

// At most this much of each output stream is kept.
constexpr qsizetype kOutputLimit = 1024 * 1024;

// Runs the program, looked up on the PATH, with the arguments as given: directly, never through a command
// shell, so that no argument can add a command. Standard input is empty. Completes when the program has
// ended, whatever its exit code. Both outputs are decoded with decodeConsoleOutput. The process belongs to
// `owner`: if the owner goes away first, the program is stopped and the task fails.
//
// Fails (Failure::bare) with "<program> is not available on this system." when there is no such program,
// "<program> could not be started: <reason>" when it cannot be run, and "<program> was stopped." when its
// owner went away.
QCoro::Task<ProgramOutput> run(QString program, QStringList arguments, QObject *owner);

} // namespace SystemProgram
