#include "cli.h"

#include "common/failure.h"
#include "miner/miner_manager.h"
#include "settings/settings.h"
#include "settings/settings_validators.h"

#include <QCommandLineParser>
#include <QHash>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace Cli {

namespace {

const QString kHelp = QStringLiteral(
    R"(Usage: quarnhub-cli update --version V [--parallel N] [--password-stdin] (--all | ADDRESS...)

Installs firmware release V on miners: on the miners that answer at the given addresses, or with --all on
every miner of the stored scan range. It logs in with the stored miner password, or with the password read
from the first line of standard input with --password-stdin (never from the command line). Progress goes to
standard error; each miner's outcome and a summary line go to standard output.

Options:
  --version V         The firmware version to install (see 'quarnhub-cli versions').
  --parallel N        Miners installing at once, 1 or more (default: the stored max_parallel_updates).
  --password-stdin    Read the miner password from the first line of standard input.
  --all               Update every miner found in the stored scan range.
  -h, --help          Show this help.

Exit codes: 0 when every installation succeeded, 1 when any failed (or an address had no miner), 2 on a
usage error.
)");

constexpr auto kFirstReadLimit = 60s;

bool hasRelease(const Miner &miner, const QString &version)
{
    const QList<QuarnUpdate> &updates = miner.updates();
    return std::any_of(updates.cbegin(), updates.cend(),
                       [&version](const QuarnUpdate &update) { return update.version() == version; });
}

} // namespace

QCoro::Task<int> updateCommand(QStringList arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("Version."),
                                           QStringLiteral("V"));
    const QCommandLineOption parallelOption(QStringLiteral("parallel"), QStringLiteral("Parallel."),
                                            QStringLiteral("N"));
    const QCommandLineOption passwordOption(QStringLiteral("password-stdin"), QStringLiteral("Password."));
    const QCommandLineOption allOption(QStringLiteral("all"), QStringLiteral("All."));
    parser.addOptions({versionOption, parallelOption, passwordOption, allOption});
    if (!parseCommandLine(parser, arguments, kHelp))
        co_return kExitSuccess;

    if (!parser.isSet(versionOption))
        throw UsageError(QStringLiteral("update needs --version V; run 'quarnhub-cli update --help'."));
    const QString version = parser.value(versionOption).trimmed();
    if (const auto message = SettingsValidators::required(version))
        throw UsageError(QStringLiteral("--version: ") + *message);
    const bool all = parser.isSet(allOption);
    const QStringList addressTexts = parser.positionalArguments();
    if (all == !addressTexts.isEmpty())
        throw UsageError(all ? QStringLiteral("Give either --all or addresses, not both.")
                             : QStringLiteral("update needs --all or the addresses of the miners."));
    QList<QHostAddress> addresses;
    for (const QString &text : addressTexts)
        addresses.append(parseAddress(text, QStringLiteral("Address")));
    std::optional<int> parallel;
    if (parser.isSet(parallelOption))
        parallel = parseWholeNumber(parser.value(parallelOption), QStringLiteral("--parallel"), 1);
    std::optional<QString> password;
    if (parser.isSet(passwordOption)) {
        password = readStandardInputLine();
        if (!password || SettingsValidators::required(*password))
            throw UsageError(QStringLiteral("--password-stdin: standard input held no password."));
    }

    const std::shared_ptr<Settings> settings = co_await Settings::getInstance();
    const int maxParallel = parallel.value_or(settings->maxParallelUpdates());
    const int batchSize = MinerManager::effectiveBatchSize(settings->scanBatchSize());

    MinerManager manager;
    EventLogEcho echo;
    std::shared_ptr<MinerScanRange> range;
    if (all) {
        printLine(err(), QStringLiteral("Scanning %1 - %2.")
                             .arg(settings->scanIntervalFirst().toString(),
                                  settings->scanIntervalLast().toString()));
        range = MinerScanRange::fromInterval(settings->scanIntervalFirst(), settings->scanIntervalLast());
    } else {
        range = addressListRange(addresses);
        printLine(err(), QStringLiteral("Probing %1 addresses.").arg(range->toList().size()));
    }
    try {
        co_await manager.findMiners(range, batchSize);
    } catch (const std::exception &error) {
        throw CommandFailure(QStringLiteral("Network scan failed: ") + failureText(error));
    }

    const QList<MinerPtr> miners = manager.miners();
    QStringList missing;
    if (!all) {
        QSet<QString> answered;
        for (const MinerPtr &miner : miners)
            answered.insert(miner->name());
        for (const QHostAddress &address : range->toList()) {
            if (!answered.contains(address.toString())) {
                missing.append(address.toString());
                printLine(err(), QStringLiteral("%1: no miner answered.").arg(address.toString()));
            }
        }
    }
    if (miners.isEmpty())
        throw CommandFailure(QStringLiteral("No miner found; nothing was updated."));

    // A miner knows its releases once its first information read is over.
    printLine(err(), QStringLiteral("Found %1 miners; reading their information.").arg(miners.size()));
    co_await waitForFirstReads(miners, kFirstReadLimit);

    // Every change of a miner's status is shown as the home page shows it, once.
    QHash<const Miner *, QString> shown;
    for (const MinerPtr &miner : miners) {
        Miner *raw = miner.get();
        QObject::connect(raw, &Miner::changed, &manager, [raw, &shown] {
            const QString text = raw->status().text();
            QString &last = shown[raw];
            if (text == last)
                return;
            last = text;
            printLine(err(), raw->name() + QStringLiteral(": ") + text);
        });
    }
    // A fresh miner's status is the empty ring; only what an installation changes is shown.
    for (const MinerPtr &miner : miners)
        shown.insert(miner.get(), miner->status().text());

    manager.selectAll();
    printLine(err(), QStringLiteral("Installing %1 on %2 miners, at most %3 at once.")
                         .arg(version)
                         .arg(miners.size())
                         .arg(std::max(1, maxParallel)));
    const auto [allSucceeded, wrongPassword] =
        co_await manager.updateSelection(password.value_or(settings->minerPassword()), version, maxParallel);

    int succeeded = 0;
    for (const MinerPtr &miner : miners) {
        const MinerStatus &status = miner->status();
        QString outcome;
        if (status.hasSuccess && !status.hasError) {
            ++succeeded;
            outcome = status.text();
        } else if (status.hasError) {
            outcome = status.text();
        } else if (!hasRelease(*miner, version)) {
            outcome = QStringLiteral("not updated, no release %1 for this miner").arg(version);
        } else {
            outcome = QStringLiteral("not updated");
        }
        printLine(out(), miner->name() + QStringLiteral(": ") + outcome);
    }
    if (wrongPassword) {
        printLine(err(), *wrongPassword);
        printLine(err(), QStringLiteral("The miner refused the password. Store the farm's password with "
                                        "'quarnhub-cli settings miner_password -' or give it with "
                                        "--password-stdin."));
    }

    const qsizetype failed = miners.size() - succeeded;
    QString summary =
        QStringLiteral("Installed %1 on %2 of %3 miners").arg(version).arg(succeeded).arg(miners.size());
    summary += failed > 0 ? QStringLiteral("; %1 not updated").arg(failed) : QString();
    summary +=
        !missing.isEmpty() ? QStringLiteral("; %1 addresses had no miner").arg(missing.size()) : QString();
    printLine(out(), summary + QLatin1Char('.'));
    co_return allSucceeded &&failed == 0 && missing.isEmpty() ? kExitSuccess : kExitFailure;
}

} // namespace Cli
