#pragma once

#include "miner/miner.h"
#include "miner/miner_manager.h"
#include "miner/miner_scan_range.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class QCommandLineParser;

// The command-line front end: the same core as the window (settings store, overrides, event log, miner
// manager, catalogue, monitoring bridge), driven from a terminal or a script. Each command is a thin layer
// that reads its arguments, calls the core and prints what came of it.
namespace Cli {

// Exit codes: done; failed (or, for an update, at least one miner not updated); called wrongly.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The command line asks for something impossible: exit code 2, the message on standard error.
class UsageError : public std::exception
{
public:
    explicit UsageError(QString message) : m_message(std::move(message)) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return "usage error"; }

private:
    QString m_message;
};

// The command could not do its work: exit code 1, the message on standard error.
class CommandFailure : public std::exception
{
public:
    explicit CommandFailure(QString message) : m_message(std::move(message)) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return "command failure"; }

private:
    QString m_message;
};

// Rows of cells as aligned columns, two spaces apart, the first row being the header. An empty last cell
// leaves no blanks at the end of its line.
void printColumns(QTextStream &stream, const QList<QStringList> &rows);

// Standard output (results) and standard error (progress, diagnostics). Both flush at each line end that
// goes through line().
QTextStream &out();
QTextStream &err();
void printLine(QTextStream &stream, const QString &line);

// The first line of standard input, without its line break; none when the input ended before any text.
// For secrets: they never appear on a command line, where other users and the shell's history see them.
std::optional<QString> readStandardInputLine();

// The whole command: parses the arguments (without the program name) and runs the command. Completes with
// the exit code; every failure is reported on standard error as one message.
QCoro::Task<int> run(QStringList arguments);

// ---- pieces shared by the commands ----

// Parses a command's arguments. Returns false when help was asked for (the help is printed); throws
// UsageError on an unknown option or a missing value.
bool parseCommandLine(QCommandLineParser &parser, const QStringList &arguments, const QString &help);

// An IPv4 address given on the command line, checked as the settings screen checks an address field.
QHostAddress parseAddress(const QString &text, const QString &what);
// A whole number given on the command line, checked as the settings screen checks the field `field`.
int parseWholeNumber(const QString &text, const QString &what, int minimum, std::optional<int> maximum = {});

// A scan range over a list of addresses: the given addresses, in address order, without duplicates.
std::shared_ptr<MinerScanRange> addressListRange(const QList<QHostAddress> &addresses);
// The interval first..last that a command scans, checked before any probe: UsageError when it holds more
// than MinerScanRange::kMaxAddresses (with MinerScanRange::tooLarge's text) or when its first address
// comes after its last. `firstName` and `lastName` say where each end came from ("--from",
// "scan_interval_first").
std::shared_ptr<MinerScanRange> checkedInterval(const QHostAddress &first, const QString &firstName,
                                                const QHostAddress &last, const QString &lastName);
// A milliseconds option (--connect-timeout): a whole number from 1 to kMaxConnectTimeoutMs.
constexpr int kMaxConnectTimeoutMs = 60000;
std::chrono::milliseconds parseConnectTimeout(const QString &text);

// Scans the range with the manager, showing its progress on standard error (see ProgressDisplay).
QCoro::Task<> scanWithProgress(MinerManager &manager, std::shared_ptr<MinerScanRange> range, int batchSize,
                               std::chrono::milliseconds connectTimeout);

// Waits until every miner has ended its first information read (started when it was found), or until
// `limit` has passed. Completes with the miners that are still reading.
QCoro::Task<QList<MinerPtr>> waitForFirstReads(QList<MinerPtr> miners, std::chrono::milliseconds limit);

// Follows the event log while it lives: every error record is written to standard error, with secrets
// masked (a record may quote a miner's answer).
class EventLogEcho : public QObject
{
    Q_OBJECT
public:
    // Records that begin with one of `reportedElsewhere` are left out: the command reports them itself.
    explicit EventLogEcho(QObject *parent = nullptr, QStringList reportedElsewhere = {});

private:
    const QStringList m_reportedElsewhere;
};

// Exit code of a command that the operator interrupted (Ctrl+C): 128 + SIGINT, as shells report it.
constexpr int kExitInterrupted = 130;

// The commands.
QCoro::Task<int> scanCommand(QStringList arguments);
QCoro::Task<int> versionsCommand(QStringList arguments);
QCoro::Task<int> updateCommand(QStringList arguments);
QCoro::Task<int> monitorCommand(QStringList arguments);
QCoro::Task<int> settingsCommand(QStringList arguments);

} // namespace Cli
