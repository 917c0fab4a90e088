/*
 * Runs the scan command: it checks every option, reads the stored settings only for defaults,
 * checks the range, and scans through a MinerManager while progress goes to standard error. The
 * found miners then get up to a minute for their first information read, and any that stay silent
 * are reported on standard error but are still listed. The fleet is printed on standard output as
 * a table, a JSON array or CSV. JSON and CSV are assembled by hand so that the columns keep one
 * fixed order, read by position from each miner's info list.
 */
#include "cli.h"

#include "common/failure.h"
#include "l10n/app_localizations.h"
#include "miner/miner_manager.h"
#include "settings/settings.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <chrono>

using namespace std::chrono_literals;

namespace Cli {

namespace {

// Passed to parseCommandLine, whose false result ends the command with success.
const QString kHelp = QStringLiteral(
    R"(Usage: quarnhub-cli scan [--from A --to B] [--batch N] [--connect-timeout MS] [--json | --csv]

Scans an address range for miners, waits for each miner's first information read, and prints the fleet in
address order. A range holds at most 65,536 addresses, and its first address may not come after its last.
Progress goes to standard error: on a terminal one line rewritten in place (addresses settled, miners
found, rate and time left), otherwise a plain line every few seconds and one at the end.

Options:
  --from A               First address of the range (default: the stored scan_interval_first).
  --to B                 Last address of the range (default: the stored scan_interval_last).
  --batch N              Addresses probed at once, 1 to 200 (default: the stored scan_batch_size).
  --connect-timeout MS   Milliseconds to wait for an address to accept a connection before counting it
                         empty, 1 to 60000 (default: 1000). Raise it on a slow or congested network.
  --json                 Print a JSON array of objects with the keys "address", "hostname", "model",
                         "platform", "install_type", "build_name" and "fw_version" (null while unknown)
                         instead of a table.
  --csv                  Print the fleet as CSV (RFC 4180: comma-separated, a header row, fields with a
                         comma, a quote or a line break quoted, quotes doubled, CRLF line ends) with the
                         same columns as --json; an unknown value is an empty field.
  -h, --help             Show this help.
)");

// How long the listing waits for the miners' first information reads after the scan.
constexpr auto kFirstReadLimit = 60s;

// The JSON text of one value, a text or null.
QByteArray jsonValue(const std::optional<QString> &text)
{
    // A missing value becomes the JSON literal null, not an empty string.
    if (!text)
        return QByteArrayLiteral("null");
    // Wrapping the text in a one-element array lets QJsonDocument do the escaping; compact output
    // has no spaces, so cutting the first and last byte leaves just the quoted string, for example
    // "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{*text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// One miner as a JSON object, its keys in a fixed order (QJsonObject would sort them).
QByteArray minerObject(const Miner &miner)
{
    // A shorter info list gives null for each missing position instead of reading past its end.
    const QStringList &infos = miner.infos();
    // The information by position: model, platform, installation type, build name, host name.
    const auto info = [&infos](qsizetype position) -> std::optional<QString> {
        if (position >= infos.size())
            return std::nullopt;
        return infos.at(position);
    };
    // This array's order is the output's key order; the host name sits at position 4 of the info
    // list but is printed second.
    const std::pair<const char *, std::optional<QString>> members[] = {
        {"address", miner.name()},
        {"hostname", info(4)},
        {"model", info(0)},
        {"platform", info(1)},
        {"install_type", info(2)},
        {"build_name", info(3)},
        {"fw_version", miner.fwVersion()},
    };
    QByteArray object = "{";
    for (const auto &[key, value] : members) {
        // Once the opening brace is followed by a member, each later member is preceded by a
        // comma.
        if (object.size() > 1)
            object += ',';
        object += '"' + QByteArray(key) + "\":" + jsonValue(value);
    }
    return object + '}';
}

void printJson(const QList<MinerPtr> &miners)
{
    // An empty fleet prints "[]" on one line, not an opening and closing bracket on two lines.
    if (miners.isEmpty()) {
        printLine(out(), QStringLiteral("[]"));
        return;
    }
    QByteArray text = "[\n";
    // Each object takes its own line, indented two spaces, with a comma after every object but the
    // last.
    for (qsizetype i = 0; i < miners.size(); ++i)
        text += "  " + minerObject(*miners.at(i)) + (i + 1 < miners.size() ? ",\n" : "\n");
    text += "]";
    // toJson produced UTF-8, so the bytes are decoded back to text for printLine.
    printLine(out(), QString::fromUtf8(text));
}

// One CSV field: quoted when it holds a separator, a quote, a line break or surrounding blanks (which some
// readers drop), with its quotes doubled.
QString csvField(const QString &text)
{
    // Leading or trailing blanks are checked only on a non-empty field: " x" becomes "" x"" quoted
    // as " x" and a"b becomes "a""b".
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                       (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quote)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvRecord(const QStringList &fields)
{
    QStringList cells;
    cells.reserve(fields.size());
    for (const QString &field : fields)
        cells.append(csvField(field));
    return cells.join(QLatin1Char(','));
}

void printCsv(const QList<MinerPtr> &miners)
{
    // The header uses the same names as the JSON keys; every record ends in CRLF.
    QString text = csvRecord({QStringLiteral("address"), QStringLiteral("hostname"), QStringLiteral("model"),
                              QStringLiteral("platform"), QStringLiteral("install_type"),
                              QStringLiteral("build_name"), QStringLiteral("fw_version")}) +
                   QStringLiteral("\r\n");
    for (const MinerPtr &miner : miners) {
        const QStringList &infos = miner->infos();
        const auto info = [&infos](qsizetype position) {
            // A position missing from the info list becomes an empty field.
            return position < infos.size() ? infos.at(position) : QString();
        };
        // An unknown firmware version is an empty field here, where the table prints "unknown".
        text += csvRecord({miner->name(), info(4), info(0), info(1), info(2), info(3),
                           miner->fwVersion().value_or(QString())}) +
                QStringLiteral("\r\n");
    }
    // Written straight to the stream so that only the text's own CRLF line ends appear.
    out() << text;
    out().flush();
}

// The home page's columns but its progress ring, which only an installation fills.
void printTable(const QList<MinerPtr> &miners, const QString &selectedVersion)
{
    // The column titles come from the English texts whatever language is stored.
    const AppLocalizations texts{QLocale(QLocale::English)};
    QList<QStringList> rows;
    rows.append({texts.ipAddress(), texts.hostName(), texts.minerModel(), texts.platForm(),
                 texts.installationType(), texts.buildName(), texts.CurrentVersion(),
                 texts.selectedVersionButton()});
    for (const MinerPtr &miner : miners) {
        const QStringList &infos = miner->infos();
        const auto info = [&infos](qsizetype position) {
            return position < infos.size() ? infos.at(position) : QString();
        };
        // Every row repeats the stored software version in the last column.
        rows.append({miner->name(), info(4), info(0), info(1), info(2), info(3),
                     miner->fwVersion().value_or(QStringLiteral("unknown")), selectedVersion});
    }
    printColumns(out(), rows);
}

} // namespace

// Every option is parsed and checked before the settings are read, so a usage error costs no
// settings load and no probe.
QCoro::Task<int> scanCommand(QStringList arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption fromOption(QStringLiteral("from"), QStringLiteral("First address."),
                                        QStringLiteral("A"));
    const QCommandLineOption toOption(QStringLiteral("to"), QStringLiteral("Last address."),
                                      QStringLiteral("B"));
    const QCommandLineOption batchOption(QStringLiteral("batch"), QStringLiteral("Batch size."),
                                         QStringLiteral("N"));
    const QCommandLineOption connectTimeoutOption(
        QStringLiteral("connect-timeout"), QStringLiteral("Connection time-out."), QStringLiteral("MS"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("JSON output."));
    const QCommandLineOption csvOption(QStringLiteral("csv"), QStringLiteral("CSV output."));
    parser.addOptions({fromOption, toOption, batchOption, connectTimeoutOption, jsonOption, csvOption});
    if (!parseCommandLine(parser, arguments, kHelp))
        co_return kExitSuccess;
    // Any positional argument is refused, naming the first one.
    if (!parser.positionalArguments().isEmpty())
        throw UsageError(QStringLiteral("scan takes no argument '%1'; run 'quarnhub-cli scan --help'.")
                             .arg(parser.positionalArguments().constFirst()));

    // The command line is checked in full before the settings are read.
    std::optional<QHostAddress> from;
    std::optional<QHostAddress> to;
    std::optional<int> batch;
    if (parser.isSet(fromOption))
        from = parseAddress(parser.value(fromOption), QStringLiteral("--from"));
    if (parser.isSet(toOption))
        to = parseAddress(parser.value(toOption), QStringLiteral("--to"));
    // Batch sizes outside 1 to MinerManager::kMaxBatchSize are refused by parseWholeNumber.
    if (parser.isSet(batchOption))
        batch = parseWholeNumber(parser.value(batchOption), QStringLiteral("--batch"), 1,
                                 MinerManager::kMaxBatchSize);
    std::chrono::milliseconds connectTimeout = MinerManager::kDefaultConnectTimeout;
    if (parser.isSet(connectTimeoutOption))
        connectTimeout = parseConnectTimeout(parser.value(connectTimeoutOption));
    const bool json = parser.isSet(jsonOption);
    const bool csv = parser.isSet(csvOption);
    // The two machine formats are exclusive; with neither, a table is printed.
    if (json && csv)
        throw UsageError(QStringLiteral("Give either --json or --csv, not both."));

    const std::shared_ptr<Settings> settings = co_await Settings::getInstance();
    const QHostAddress first = from.value_or(settings->scanIntervalFirst());
    // Each end comes from its option when given, else from the stored setting; the matching name
    // goes to checkedInterval so a refusal names the option or the stored key the address came
    // from.
    const QHostAddress last = to.value_or(settings->scanIntervalLast());
    // Refused here, before the first probe leaves.
    const std::shared_ptr<MinerScanRange> range =
        checkedInterval(first, from ? QStringLiteral("--from") : Settings::kScanIntervalFirstKey, last,
                        to ? QStringLiteral("--to") : Settings::kScanIntervalLastKey);
    // A batch given on the command line is used as parsed; a stored one first goes through
    // effectiveBatchSize.
    const int batchSize = batch.value_or(MinerManager::effectiveBatchSize(settings->scanBatchSize()));

    MinerManager manager;
    EventLogEcho echo;
    // Status goes to standard error, so standard output carries only the listing.
    printLine(err(), QStringLiteral("Scanning %1 - %2 in batches of %3.")
                         .arg(first.toString(), last.toString())
                         .arg(batchSize));
    try {
        co_await scanWithProgress(manager, range, batchSize, connectTimeout);
    } catch (const std::exception &error) {
        // Any standard exception from the scan becomes a CommandFailure with this prefix.
        throw CommandFailure(QStringLiteral("Network scan failed: ") + failureText(error));
    }

    const QList<MinerPtr> miners = manager.miners();
    printLine(err(), QStringLiteral("Found %1 miners.").arg(miners.size()));
    // Returns the miners that gave no information within the limit; they stay in the listing with
    // whatever is known of them.
    const QList<MinerPtr> silent = co_await waitForFirstReads(miners, kFirstReadLimit);
    for (const MinerPtr &miner : silent)
        printLine(err(), QStringLiteral("%1: no information within %2 s.")
                             .arg(miner->name())
                             .arg(std::chrono::seconds(kFirstReadLimit).count()));

    if (json)
        printJson(miners);
    else if (csv)
        printCsv(miners);
    else
        printTable(miners, settings->softwareVersion());
    co_return kExitSuccess;
}

} // namespace Cli
