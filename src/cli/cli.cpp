/*
 * Implements the terminal front end's dispatcher and the helpers that every command shares. run
 * takes the command word off the arguments, awaits the matching command coroutine, and turns each
 * exception type into one message on standard error and an exit code: UsageError gives 2, and
 * CommandFailure or any other exception gives 1. Output goes through two function-local static
 * streams, and printLine works with an active ProgressDisplay so that a progress line is cleared
 * before a line is written and redrawn after it. The parsing helpers reuse the SettingsValidators
 * checks and throw UsageError, while scanWithProgress and waitForFirstReads wrap the manager's
 * asynchronous scan and the miners' first reads.
 */
#include "cli.h"

#include "common/clock.h"
#include "common/failure.h"
#include "event_log/event_log.h"
#include "monitor/monitor_console.h"
#include "progress_line.h"
#include "settings/settings_validators.h"

#include <QCommandLineParser>
#include <QCoro/QCoroSignal>
#include <QFile>

#include <algorithm>
#include <cstdio>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace Cli {

namespace {

// Printed by run for --help, -h or help; the command words it lists are the ones run dispatches
// on.
const QString kMainHelp = QStringLiteral(R"(Usage: quarnhub-cli COMMAND [OPTIONS]

QuarnHUB from a terminal: the same settings, miners, firmware catalogue and monitoring bridge as the window.

Commands:
  scan       Scan the network for miners and list them
  versions   List the firmware versions of the maker's catalogue
  update     Install a firmware version on miners
  monitor    Run the monitoring bridge until stopped (SIGINT or SIGTERM)
  settings   Show the settings, or change one

Run 'quarnhub-cli COMMAND --help' for the options of a command.

Environment (see the README): QUARNHUB_DATA_DIR, QUARNHUB_UPDATE_URL, QUARNHUB_MONITORING_URL,
QUARNHUB_CA_FILE, QUARNHUB_CREDENTIAL_STORE=file.
Exit codes: 0 done, 1 failed, 2 usage error.
)");

// Waits for the first information read of a set of miners.
class FirstReads : public QObject
{
    Q_OBJECT
public:
    // pending is the number of reads still awaited; waitForFirstReads builds this object only when
    // that number is above zero and connects one single-shot readEnded per miner that has not
    // refreshed.
    explicit FirstReads(int pending) : m_pending(pending) {}

    void readEnded()
    {
        // Example: with 3 pending, the first two calls only count down and the third emits
        // settled, which ends the co_await in waitForFirstReads.
        if (--m_pending == 0)
            Q_EMIT settled();
    }
    // Called from the deadline timer: it emits settled whatever count remains, so the wait ends
    // even though some miners are still reading.
    void giveUp() { Q_EMIT settled(); }

Q_SIGNALS:
    void settled();

private:
    int m_pending;
};

// A scan range over a sorted list of distinct addresses.
class AddressListRange : public MinerScanRange
{
public:
    explicit AddressListRange(QList<QHostAddress> addresses) : m_addresses(std::move(addresses)) {}

    // The list is never empty here, because addressListRange throws on an empty list before it
    // builds this range.
    QHostAddress first() const override { return m_addresses.constFirst(); }
    std::optional<QHostAddress> next(const QHostAddress &address) const override
    {
        const auto it = std::upper_bound(m_addresses.cbegin(), m_addresses.cend(), address,
                                         [](const QHostAddress &a, const QHostAddress &b) {
                                             return InternetAddressUtils::compare(a, b) < 0;
                                         });
        if (it == m_addresses.cend())
            return std::nullopt;
        return *it;
    }

private:
    QList<QHostAddress> m_addresses;
};

// Every check has already run in the caller's braced list; this picks the first message in the
// order given. An empty string means that all checks passed, and the callers read it that way.
QString firstFailure(std::initializer_list<std::optional<QString>> checks)
{
    for (const std::optional<QString> &check : checks) {
        if (check)
            return *check;
    }
    return {};
}

} // namespace

// Constructed on the first call and shared by every caller; printLine compares a stream's address
// with &out() to tell standard output from standard error.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

void printLine(QTextStream &stream, const QString &line)
{
    // A progress line on the terminal steps aside for the line and comes back under it; a result line on
    // standard output shares the terminal with it as well.
    ProgressDisplay *progress = ProgressDisplay::active();
    // Pending progress text on standard error is flushed before a result line goes to standard
    // output, so the two streams do not interleave mid-line on the shared terminal.
    if (progress && &stream == &out())
        err().flush();
    if (progress)
        progress->clearLine();
    stream << line << '\n';
    stream.flush();
    if (progress)
        progress->redraw();
}

void printColumns(QTextStream &stream, const QList<QStringList> &rows)
{
    if (rows.isEmpty())
        return;
    QList<qsizetype> widths(rows.constFirst().size(), 0);
    for (const QStringList &row : rows) {
        for (qsizetype column = 0; column < row.size() && column < widths.size(); ++column)
            widths[column] = std::max(widths[column], row.at(column).size());
    }
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype column = 0; column < row.size(); ++column) {
            // The last cell is never padded, so a line ends at its own text.
            const bool last = column + 1 == row.size();
            line += last ? row.at(column) : row.at(column).leftJustified(widths.value(column) + 2);
        }
        // This trims the padding of the cell before an empty last cell, which would otherwise
        // leave blanks at the end of the line.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        printLine(stream, line);
    }
}

std::optional<QString> readStandardInputLine()
{
#if defined(Q_OS_WIN)
    // A password typed at the console arrives as UTF-16 through the console's wide-character input; the
    // byte stream would carry it in the OEM code page. Piped input is read as UTF-8 below.
    const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a real console handle, so piped or redirected input falls
    // through to the byte reader below.
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
        std::u16string line;
        bool any = false;
        wchar_t unit = 0;
        DWORD read = 0;
        // One UTF-16 unit per call, up to the line feed; carriage returns are dropped rather than
        // ended on.
        while (ReadConsoleW(console, &unit, 1, &read, nullptr) && read == 1) {
            any = true;
            if (unit == L'\n')
                break;
            if (unit != L'\r')
                line.push_back(static_cast<char16_t>(unit));
        }
        // any tells an empty line (an empty string) apart from input that ended before any
        // character (nullopt).
        if (!any)
            return std::nullopt;
        return QString::fromStdU16String(line);
    }
#endif
    QFile input;
    // Unbuffered so that QFile does not read ahead into the bytes that follow the line.
    if (!input.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // Byte by byte, so that nothing after the first line is taken from the input.
    QByteArray line;
    char c = 0;
    bool any = false;
    while (input.getChar(&c)) {
        any = true;
        if (c == '\n')
            break;
        line.append(c);
    }
    if (!any)
        return std::nullopt;
    // A line ending in CR LF loses its CR here, as a console line does in the wide-character path.
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QCoro::Task<int> run(QStringList arguments)
{
    try {
        if (arguments.isEmpty())
            throw UsageError(QStringLiteral("No command given; run 'quarnhub-cli --help' for the commands."));
        // The command word is removed, so each command parses only its own options.
        const QString command = arguments.takeFirst();
        if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
            command == QLatin1String("help")) {
            out() << kMainHelp;
            out().flush();
            co_return kExitSuccess;
        }
        if (command == QLatin1String("scan"))
            co_return co_await scanCommand(arguments);
        if (command == QLatin1String("versions"))
            co_return co_await versionsCommand(arguments);
        if (command == QLatin1String("update"))
            co_return co_await updateCommand(arguments);
        if (command == QLatin1String("monitor"))
            co_return co_await monitorCommand(arguments);
        if (command == QLatin1String("settings"))
            co_return co_await settingsCommand(arguments);
        throw UsageError(
            QStringLiteral("Unknown command '%1'; run 'quarnhub-cli --help' for the commands.").arg(command));
    } catch (const UsageError &error) {
        printLine(err(), error.message());
        co_return kExitUsage;
    } catch (const CommandFailure &failure) {
        printLine(err(), failure.message());
        co_return kExitFailure;
    } catch (const std::exception &error) {
        // The text of any other exception is passed through maskSecrets, the same masking that
        // EventLogEcho applies to error records.
        printLine(err(), MonitorConsole::maskSecrets(failureText(error)));
        co_return kExitFailure;
    } catch (...) {
        printLine(err(), QStringLiteral("Unexpected failure."));
        co_return kExitFailure;
    }
}

bool parseCommandLine(QCommandLineParser &parser, const QStringList &arguments, const QString &help)
{
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help."));
    // -h/--help is added to the options that the caller has already registered on the parser.
    parser.addOption(helpOption);
    // Qt's parser expects the program's name first.
    if (!parser.parse(QStringList{QStringLiteral("quarnhub-cli")} + arguments))
        throw UsageError(parser.errorText());
    // Help wins over everything else: the caller gets false before it checks any of its own
    // options.
    if (parser.isSet(helpOption)) {
        out() << help;
        out().flush();
        return false;
    }
    return true;
}

QHostAddress parseAddress(const QString &text, const QString &what)
{
    using namespace SettingsValidators;
    // required and ipv4 run first; only when both pass does toIpv4Address's own message count.
    // Example: parseAddress("", "Address") throws "Address '': " followed by required's message.
    const QString failure = firstFailure({required(text), ipv4(text)});
    const Address address = toIpv4Address(text);
    const QString message = failure.isEmpty() ? address.message : failure;
    if (!message.isEmpty() || !address.value)
        throw UsageError(QStringLiteral("%1 '%2': %3").arg(what, text, message));
    return *address.value;
}

int parseWholeNumber(const QString &text, const QString &what, int minimum, std::optional<int> maximum)
{
    using namespace SettingsValidators;
    QString failure = firstFailure({numeric(text), atLeast(text, minimum)});
    // The maximum is checked only after numeric and atLeast pass, so a text that is not a number
    // reports just the numeric failure.
    if (failure.isEmpty() && maximum)
        failure = firstFailure({atMost(text, *maximum)});
    const WholeNumber number = toWholeNumber(text);
    const QString message = failure.isEmpty() ? number.message : failure;
    if (!message.isEmpty() || !number.value)
        throw UsageError(QStringLiteral("%1 '%2': %3").arg(what, text, message));
    return *number.value;
}

std::shared_ptr<MinerScanRange> addressListRange(const QList<QHostAddress> &addresses)
{
    QList<QHostAddress> sorted = addresses;
    const auto less = [](const QHostAddress &a, const QHostAddress &b) {
        return InternetAddressUtils::compare(a, b) < 0;
    };
    std::sort(sorted.begin(), sorted.end(), less);
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const QHostAddress &a, const QHostAddress &b) {
                                 return InternetAddressUtils::compare(a, b) == 0;
                             }),
                 sorted.end());
    if (sorted.isEmpty())
        throw UsageError(QStringLiteral("No address given."));
    return std::make_shared<AddressListRange>(std::move(sorted));
}

std::shared_ptr<MinerScanRange> checkedInterval(const QHostAddress &first, const QString &firstName,
                                                const QHostAddress &last, const QString &lastName)
{
    // The order is checked before fromInterval runs, and tooLarge is consulted before the range is
    // returned, so a refused range never reaches a scan.
    if (InternetAddressUtils::compare(first, last) > 0)
        throw UsageError(QStringLiteral("%1 %2 is after %3 %4: a range runs from its first address up to "
                                        "its last.")
                             .arg(firstName, first.toString(), lastName, last.toString()));
    std::shared_ptr<MinerScanRange> range = MinerScanRange::fromInterval(first, last);
    if (const std::optional<QString> refusal = range->tooLarge())
        throw UsageError(*refusal);
    return range;
}

std::chrono::milliseconds parseConnectTimeout(const QString &text)
{
    return std::chrono::milliseconds(
        parseWholeNumber(text, QStringLiteral("--connect-timeout"), 1, kMaxConnectTimeoutMs));
}

QCoro::Task<> scanWithProgress(MinerManager &manager, std::shared_ptr<MinerScanRange> range, int batchSize,
                               std::chrono::milliseconds connectTimeout)
{
    const bool terminal = standardErrorIsTerminal();
    // A width of 0 is passed when standard error is not a terminal.
    ProgressDisplay display(err(), terminal, terminal ? standardErrorWidth() : 0);
    const auto figures = [](const MinerManager::ScanProgress &progress) {
        return ProgressFigures{QStringLiteral("Scanning"),
                               QStringLiteral("addresses"),
                               progress.settled,
                               progress.total,
                               {{QStringLiteral("found"), progress.found}}};
    };
    // shown lives on this coroutine's frame and is the connection's context, so the connection is
    // dropped when the frame ends and the lambda never touches display or figures after they are
    // gone.
    QObject shown;
    QObject::connect(&manager, &MinerManager::scanProgressChanged, &shown,
                     [&display, &figures](const MinerManager::ScanProgress &progress) {
                         display.show(figures(progress));
                     });
    try {
        co_await manager.findMiners(std::move(range), batchSize, connectTimeout);
    } catch (...) {
        display.finish(figures(manager.scanProgress()));
        throw;
    }
    display.finish(figures(manager.scanProgress()));
}

QCoro::Task<QList<MinerPtr>> waitForFirstReads(QList<MinerPtr> miners, std::chrono::milliseconds limit)
{
    int pending = 0;
    // Miners whose first read has already ended do not count; when every miner has ended its read,
    // nothing is awaited.
    for (const MinerPtr &miner : std::as_const(miners))
        pending += miner->hasRefreshed() ? 0 : 1;
    if (pending > 0) {
        FirstReads reads(pending);
        for (const MinerPtr &miner : std::as_const(miners)) {
            if (!miner->hasRefreshed())
                QObject::connect(miner.get(), &Miner::refreshEnded, &reads, &FirstReads::readEnded,
                                 Qt::SingleShotConnection);
        }
        // Ends the wait through giveUp if limit passes before every connected read has ended.
        const auto deadline = Clock::instance().singleShot(limit, [&reads] { reads.giveUp(); });
        co_await qCoro(&reads, &FirstReads::settled);
    }
    // The result is taken from hasRefreshed again, not from the count, so after a timeout it holds
    // exactly the miners still reading.
    QList<MinerPtr> stillReading;
    for (const MinerPtr &miner : std::as_const(miners)) {
        if (!miner->hasRefreshed())
            stillReading.append(miner);
    }
    co_return stillReading;
}

EventLogEcho::EventLogEcho(QObject *parent, QStringList reportedElsewhere)
    : QObject(parent), m_reportedElsewhere(std::move(reportedElsewhere))
{
    EventLog &log = EventLog::instance();
    // Only Plain records at Error level are echoed; records whose message starts with one of the
    // given prefixes are left to the command to report.
    connect(&log, &EventLog::recordAdded, this, [this, &log](quint64 serial) {
        const EventRecord *record = log.findBySerial(serial);
        if (!record || record->kind != EventRecord::Kind::Plain || record->level != EventRecord::Level::Error)
            return;
        for (const QString &prefix : std::as_const(m_reportedElsewhere)) {
            if (record->message.startsWith(prefix))
                return;
        }
        printLine(err(), MonitorConsole::maskSecrets(record->message));
    });
}

} // namespace Cli

#include "cli.moc"
