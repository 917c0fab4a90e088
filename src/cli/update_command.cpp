/*
 * Runs the update command from options to exit code. It checks the options, confirms the version
 * against the update catalogue, scans the stored range or the given addresses, waits for the found
 * miners' first information reads, then updates all of them through MinerManager. Progress goes to
 * standard error through a ProgressDisplay fed by updateProgressChanged, and each miner's outcome
 * goes to standard output from minerUpdateEnded as it ends. A StopSignals object turns the first
 * stop request into stopUpdate and any later one into an immediate exit with the summary so far.
 * The exit code comes from the interruption flag, the update's result, the final counts and the
 * addresses that had no miner.
 */
#include "cli.h"

#include "common/failure.h"
#include "event_log/event_log.h"
#include "miner/miner_manager.h"
#include "monitor/monitor_console.h"
#include "progress_line.h"
#include "quarn/quarn_update_api.h"
#include "settings/settings.h"
#include "settings/settings_validators.h"
#include "stop_signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

namespace Cli {

namespace {

// Handed to parseCommandLine. The exit codes 0, 1 and 130 listed here are the ones updateCommand
// returns; usage errors leave as thrown UsageError.
const QString kHelp = QStringLiteral(
    R"(Usage: quarnhub-cli update --version V [--parallel N] [--force] [--password-stdin] (--all | ADDRESS...)

Installs firmware release V on miners: on the miners that answer at the given addresses, or with --all on
every miner of the stored scan range (at most 65,536 addresses). The version is checked against the maker's
catalogue before any miner is probed. It logs in with the stored miner password, or with the password read
from the first line of standard input with --password-stdin (never from the command line).

A miner that already runs V is skipped, and says so; --force installs on it anyway. Standard output gets one
line per miner the moment it ends ("ADDRESS: updated", "ADDRESS: failed, REASON", "ADDRESS: skipped,
REASON", "ADDRESS: not started"), then a summary line. Progress goes to standard error: on a terminal one
line rewritten in place (miners updated, failed, in progress and waiting, rate and time left), otherwise a
plain line every few seconds and one at the end.

Ctrl+C (or SIGTERM) starts no more installations and lets those in flight finish; the summary so far is
printed and the exit code is 130. A second Ctrl+C aborts the installations in flight at once.

Options:
  --version V         The firmware version to install (see 'quarnhub-cli versions').
  --parallel N        Miners installing at once, 1 or more (default: the stored max_parallel_updates).
  --force             Install on miners that already run V as well.
  --password-stdin    Read the miner password from the first line of standard input.
  --all               Update every miner found in the stored scan range.
  -h, --help          Show this help.

Exit codes: 0 when every miner was updated or already ran V, 1 when any failed (or an address had no miner),
2 on a usage error (V not in the catalogue included), 130 when interrupted.
)");

// The longest wait for the found miners' first information reads, handed to waitForFirstReads
// before the update starts.
constexpr auto kFirstReadLimit = 60s;

// Counts as done every miner in an ended state (updated, failed, skipped, not started); those in
// progress or waiting are listed but not done. Example: 10 miners, 3 updated, 1 failed, 2 in
// progress, 4 waiting gives 4 of 10 done.
ProgressFigures figuresOf(const MinerManager::UpdateProgress &progress)
{
    ProgressFigures figures{QStringLiteral("Updating"),
                            QStringLiteral("miners"),
                            progress.updated + progress.failed + progress.skipped + progress.notStarted,
                            progress.total,
                            {{QStringLiteral("updated"), progress.updated},
                             {QStringLiteral("failed"), progress.failed},
                             {QStringLiteral("in progress"), progress.inProgress},
                             {QStringLiteral("waiting"), progress.waiting}}};
    // Skipped and not started are listed only when non-zero, so a plain run shows the four fixed
    // counts.
    if (progress.skipped > 0)
        figures.counts.append({QStringLiteral("skipped"), progress.skipped});
    if (progress.notStarted > 0)
        figures.counts.append({QStringLiteral("not started"), progress.notStarted});
    return figures;
}

// One miner's outcome, as the line that reports it.
QString outcomeLine(const Miner &miner, MinerManager::UpdateOutcome outcome, const QString &version)
{
    // Only the four ended outcomes get a final word; Waiting and InProgress fall through to the
    // line below.
    switch (outcome) {
    case MinerManager::UpdateOutcome::Updated:
        return miner.name() + QStringLiteral(": updated");
    case MinerManager::UpdateOutcome::Failed: {
        // A reason may quote a miner's answer: secrets are masked as in the event log.
        const QString reason = miner.lastFailure().isEmpty() ? miner.status().text() : miner.lastFailure();
        return miner.name() + QStringLiteral(": failed, ") + MonitorConsole::maskSecrets(reason);
    }
    case MinerManager::UpdateOutcome::Skipped:
        return miner.name() + QStringLiteral(": skipped, already runs %1").arg(version);
    case MinerManager::UpdateOutcome::NotStarted:
        return miner.name() + QStringLiteral(": not started");
    case MinerManager::UpdateOutcome::Waiting:
    case MinerManager::UpdateOutcome::InProgress:
        break;
    }
    // Reached for Waiting, InProgress and any value outside the listed cases.
    return miner.name() + QStringLiteral(": not ended");
}

// Example: version 2.1, total 10, updated 6, failed 1, skipped 2, not started 1, none in flight,
// none missing, not interrupted gives "Installed 2.1 on 6 of 10 miners; 1 failed, 2 skipped
// (already on 2.1), 1 not started." The version appears twice because %1 is used twice.
QString summaryLine(const QString &version, const MinerManager::UpdateProgress &progress, qsizetype missing,
                    bool interrupted)
{
    QString summary = QStringLiteral("Installed %1 on %2 of %3 miners; %4 failed, %5 skipped (already on %1)")
                          .arg(version)
                          .arg(progress.updated)
                          .arg(progress.total)
                          .arg(progress.failed)
                          .arg(progress.skipped);
    // An interrupted run always states its not-started count, even when it is 0.
    if (progress.notStarted > 0 || interrupted)
        summary += QStringLiteral(", %1 not started").arg(progress.notStarted);
    // Non-zero when the summary is printed while installations still run, as on the second stop
    // request.
    if (progress.inProgress > 0)
        summary += QStringLiteral(", %1 aborted in flight").arg(progress.inProgress);
    if (missing > 0)
        summary += QStringLiteral("; %1 addresses had no miner").arg(missing);
    if (interrupted)
        summary += QStringLiteral("; interrupted");
    return summary + QLatin1Char('.');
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
    const QCommandLineOption forceOption(QStringLiteral("force"), QStringLiteral("Force."));
    parser.addOptions({versionOption, parallelOption, passwordOption, allOption, forceOption});
    // When parseCommandLine returns false the command ends at once with success, before any check
    // below.
    if (!parseCommandLine(parser, arguments, kHelp))
        co_return kExitSuccess;

    if (!parser.isSet(versionOption))
        throw UsageError(QStringLiteral("update needs --version V; run 'quarnhub-cli update --help'."));
    // Trimmed before it is checked, so a value of only spaces is empty and refused as a usage
    // error.
    const QString version = parser.value(versionOption).trimmed();
    if (const auto message = SettingsValidators::required(version))
        throw UsageError(QStringLiteral("--version: ") + *message);
    const bool all = parser.isSet(allOption);
    const bool force = parser.isSet(forceOption);
    const QStringList addressTexts = parser.positionalArguments();
    // True both when --all and addresses are given and when neither is, the two cases refused
    // here.
    if (all == !addressTexts.isEmpty())
        throw UsageError(all ? QStringLiteral("Give either --all or addresses, not both.")
                             : QStringLiteral("update needs --all or the addresses of the miners."));
    QList<QHostAddress> addresses;
    for (const QString &text : addressTexts)
        addresses.append(parseAddress(text, QStringLiteral("Address")));
    // Empty means the stored max_parallel_updates applies; it is read only after the settings are
    // loaded.
    std::optional<int> parallel;
    if (parser.isSet(parallelOption))
        parallel = parseWholeNumber(parser.value(parallelOption), QStringLiteral("--parallel"), 1);
    std::optional<QString> password;
    if (parser.isSet(passwordOption)) {
        // The password is read before settings, the scan or any network work, so a missing or
        // empty line fails fast.
        password = readStandardInputLine();
        if (!password || SettingsValidators::required(*password))
            throw UsageError(QStringLiteral("--password-stdin: standard input held no password."));
    }

    const std::shared_ptr<Settings> settings = co_await Settings::getInstance();
    // A given --parallel overrides the stored value.
    const int maxParallel = parallel.value_or(settings->maxParallelUpdates());
    const int batchSize = MinerManager::effectiveBatchSize(settings->scanBatchSize());

    std::shared_ptr<MinerScanRange> range;
    // With --all the stored interval is checked and turned into the range; an address list is
    // checked for size instead.
    if (all) {
        // Refused here, before the first probe leaves.
        range = checkedInterval(settings->scanIntervalFirst(), Settings::kScanIntervalFirstKey,
                                settings->scanIntervalLast(), Settings::kScanIntervalLastKey);
    } else {
        range = addressListRange(addresses);
        if (const std::optional<QString> refusal = range->tooLarge())
            throw UsageError(*refusal);
    }

    // A version the catalogue does not know is refused before any miner is probed.
    QStringList versions;
    try {
        // A failure to fetch the catalogue is a command failure, not a usage error.
        versions = co_await QuarnUpdateAPI::getAvailableVersions();
    } catch (const std::exception &error) {
        throw CommandFailure(QStringLiteral("Cannot check version %1: %2").arg(version, failureText(error)));
    }
    // An unknown version is a usage error that lists the catalogue's versions, or "none" when it
    // is empty.
    if (!versions.contains(version))
        throw UsageError(QStringLiteral("Version %1 is not in the update catalogue. Versions: %2.")
                             .arg(version, versions.isEmpty() ? QStringLiteral("none")
                                                              : versions.join(QStringLiteral(", "))));

    MinerManager manager;
    // The outcome lines on standard output carry each miner's reason: the same failures are not echoed.
    EventLogEcho echo(nullptr, {QStringLiteral("Update installation failed on Miner "),
                                QStringLiteral("Error updating miner ")});
    if (all) {
        printLine(err(), QStringLiteral("Scanning %1 - %2.")
                             .arg(settings->scanIntervalFirst().toString(),
                                  settings->scanIntervalLast().toString()));
    } else {
        printLine(err(), QStringLiteral("Probing %1 addresses.").arg(range->size()));
    }
    try {
        co_await scanWithProgress(manager, range, batchSize, MinerManager::kDefaultConnectTimeout);
    } catch (const std::exception &error) {
        throw CommandFailure(QStringLiteral("Network scan failed: ") + failureText(error));
    }

    // Only miners that answered the scan are here; the addresses that did not answer are worked
    // out next.
    const QList<MinerPtr> miners = manager.miners();
    QStringList missing;
    // Only for an address list: an address counts as missing when no found miner's name equals its
    // text. With --all nothing is missing.
    if (!all) {
        QSet<QString> answered;
        for (const MinerPtr &miner : miners)
            answered.insert(miner->name());
        for (const QHostAddress &address : range->toList()) {
            if (!answered.contains(address.toString()))
                missing.append(address.toString());
        }
    }
    // Missing addresses are reported before any installation starts, ahead of the outcome lines.
    for (const QString &address : std::as_const(missing))
        printLine(out(), QStringLiteral("%1: not updated, no miner answered").arg(address));
    // No miner at all is a failure, even after the missing lines were printed.
    if (miners.isEmpty())
        throw CommandFailure(QStringLiteral("No miner found; nothing was updated."));

    // A miner knows its releases and its version once its first information read is over.
    printLine(err(), QStringLiteral("Found %1 miners; reading their information.").arg(miners.size()));
    // Waits at most kFirstReadLimit, then the update starts whatever the reads have reached.
    co_await waitForFirstReads(miners, kFirstReadLimit);

    const bool terminal = standardErrorIsTerminal();
    // The terminal width is asked for only when standard error is a terminal; otherwise 0 is
    // passed.
    ProgressDisplay display(err(), terminal, terminal ? standardErrorWidth() : 0);
    // The manager is the connection's context, so these handlers run on its thread for as long as
    // it lives.
    QObject::connect(
        &manager, &MinerManager::updateProgressChanged, &manager,
        [&display](const MinerManager::UpdateProgress &progress) { display.show(figuresOf(progress)); });
    // Each outcome the moment it is known: an interrupted run still leaves every ended miner on record.
    QObject::connect(&manager, &MinerManager::minerUpdateEnded, &manager,
                     [&version](const MinerPtr &miner, MinerManager::UpdateOutcome outcome) {
                         printLine(out(), outcomeLine(*miner, outcome, version));
                     });

    // Ctrl+C: no more installations; a second one aborts those in flight.
    StopSignals stop;
    // Decides both the summary's "interrupted" and the exit code 130 at the end.
    bool interrupted = false;
    QObject::connect(
        &stop, &StopSignals::stopRequested, &manager,
        [&manager, &interrupted, &display, &version, &missing](int) {
            // First request: no new installations start; the update keeps running and ends through
            // the normal path below.
            if (!interrupted) {
                interrupted = true;
                manager.stopUpdate();
                printLine(err(), QStringLiteral("Stopping: no more installations start; those in "
                                                "flight finish. Ctrl+C again aborts them."));
                return;
            }
            // Second and any later request: the display is closed with the counts of this moment,
            // the summary is printed as interrupted, and the event loop is told to exit with
            // kExitInterrupted.
            const MinerManager::UpdateProgress progress = manager.updateProgress();
            display.finish(figuresOf(progress));
            printLine(out(), summaryLine(version, progress, missing.size(), true));
            printLine(err(), QStringLiteral("Aborted; the miners in flight may need a new update."));
            QCoreApplication::exit(kExitInterrupted);
        });

    // updateSelection works on the selection, so every found miner is selected first.
    manager.selectAll();
    printLine(err(), QStringLiteral("Installing %1 on %2 miners, at most %3 at once%4.")
                         .arg(version)
                         .arg(miners.size())
                         .arg(std::max(1, maxParallel))
                         .arg(force ? QStringLiteral(", also on those that run it already") : QString()));
    // The last argument is !force, so without --force the miners already on the version are
    // skipped.
    const auto [allSucceeded, wrongPassword] = co_await manager.updateSelection(
        password.value_or(settings->minerPassword()), version, maxParallel, !force);
    // The final counts come from the manager's report of this run, not from the last progress
    // signal.
    const MinerManager::UpdateProgress progress = manager.lastUpdateReport().progress;
    display.finish(figuresOf(progress));

    // The password message is followed by the miners that refused it and how to supply another
    // password.
    if (wrongPassword) {
        printLine(err(), *wrongPassword);
        printLine(err(), QStringLiteral("The miners %1 refused the password. Store the farm's password with "
                                        "'quarnhub-cli settings miner_password -' or give it with "
                                        "--password-stdin.")
                             .arg(manager.lastUpdateReport().refusedPassword.join(QStringLiteral(", "))));
    }
    // The summary is printed in every case, interrupted or not.
    printLine(out(), summaryLine(version, progress, missing.size(), interrupted));
    // An interrupted run exits with 130 whatever the counts show.
    if (interrupted)
        co_return kExitInterrupted;
    // Example: 10 miners, 8 updated and 2 skipped is done; 8 updated, 1 skipped and 1 failed is
    // not.
    const bool everyMinerDone = progress.updated + progress.skipped == progress.total;
    // Success needs the update's own result, every miner updated or skipped, and no missing
    // address; anything else is 1.
    co_return allSucceeded &&everyMinerDone &&missing.isEmpty() ? kExitSuccess : kExitFailure;
}

} // namespace Cli
