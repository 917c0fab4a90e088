/*
 * Runs the monitor command in one of three modes chosen from its options. --list and --remove
 * read, and for --remove rewrite, the JSON array of addresses stored under
 * Settings::kMonitoredMinersKey directly in the preference store. The default mode installs
 * StopSignals, builds a DeviceMonitor, polls until it has started, optionally adds and stores new
 * addresses, then waits for SIGINT or SIGTERM and disposes of the monitor. Every step after
 * StopSignals checks stop.received, so a signal during start-up still leads to dispose and the
 * closing line.
 */
#include "cli.h"

#include "common/clock.h"
#include "common/failure.h"
#include "monitor/device_monitor.h"
#include "monitor/monitor_console.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "stop_signals.h"

#include <QCommandLineParser>
#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

namespace Cli {

namespace {

const QString kHelp = QStringLiteral(R"(Usage: quarnhub-cli monitor [--verbose] [--add ADDRESS...]
       quarnhub-cli monitor --list
       quarnhub-cli monitor --remove ADDRESS...

Runs the monitoring bridge with the stored settings and the stored monitored miners, and prints its console
lines, until it receives SIGINT (Ctrl+C) or SIGTERM; then it closes every link and exits with 0. Run it on an
always-on machine, for example as a service.

Each console line begins with its local time stamp. By default the bridge prints link changes, commands from
the service, firmware updates and errors; --verbose adds the routine lines: heartbeats, logins and every
answer of a miner (with 500 miners, gigabytes a day).

Options:
  --add ADDRESS...      Put these miners under monitoring and store them first.
  --list                Print the stored monitored miners, one per line, and exit.
  --remove ADDRESS...   Take these miners out of the stored list and exit. A bridge that is running keeps
                        them until it is started again.
  --verbose             Print the routine lines too.
  -h, --help            Show this help.
)");

// The stored list of monitored miners, as the window and the bridge keep it.
QCoro::Task<QStringList> storedMonitoredMiners()
{
    // A missing key means that no miner is monitored; a stored value that is not a JSON array of
    // strings is a CommandFailure quoting the stored text.
    PreferenceStore *store = co_await PreferenceStore::instance();
    const std::optional<QString> stored = store->getString(Settings::kMonitoredMinersKey);
    if (!stored)
        co_return QStringList();
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    const QString refusal = QStringLiteral("The stored monitored miners are not a list of addresses: ");
    if (!document.isArray())
        throw CommandFailure(refusal + *stored);
    QStringList addresses;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString())
            throw CommandFailure(refusal + *stored);
        addresses.append(value.toString());
    }
    co_return addresses;
}

QCoro::Task<int> listMonitored()
{
    // Addresses go to standard output one per line for scripts; the note about an empty list goes
    // to standard error, so standard output stays empty.
    const QStringList addresses = co_await storedMonitoredMiners();
    for (const QString &address : addresses)
        printLine(out(), address);
    if (addresses.isEmpty())
        printLine(err(), QStringLiteral("No miner is monitored; add miners with --add ADDRESS..."));
    co_return kExitSuccess;
}

// Removals are compared as text with the stored entries; monitorCommand passes them already
// normalised through parseAddress and toString.
QCoro::Task<int> removeMonitored(QStringList removals)
{
    const QStringList before = co_await storedMonitoredMiners();
    QJsonArray kept;
    for (const QString &address : before) {
        if (!removals.contains(address))
            kept.append(address);
    }
    // Example: stored [A, B, C] with removals [B, D] keeps [A, C], so 1 is removed and 1 was not
    // monitored.
    const qsizetype removed = before.size() - kept.size();
    // The store is written only when at least one stored address matched.
    if (removed > 0) {
        PreferenceStore *store = co_await PreferenceStore::instance();
        const QString value = QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact));
        if (!co_await store->setString(Settings::kMonitoredMinersKey, value))
            throw CommandFailure(QStringLiteral("Failed to store the monitored miners: ") +
                                 store->lastError());
    }
    printLine(err(), QStringLiteral("Removed %1 miners from monitoring (%2 were not monitored).")
                         .arg(removed)
                         .arg(removals.size() - removed));
    co_return kExitSuccess;
}

// How often the start-up (settings load, restore of the stored miners) is looked at.
constexpr auto kStartPoll = 20ms;

} // namespace

QCoro::Task<int> monitorCommand(QStringList arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption addOption(QStringLiteral("add"), QStringLiteral("Add."),
                                       QStringLiteral("ADDRESS"));
    const QCommandLineOption listOption(QStringLiteral("list"), QStringLiteral("List."));
    const QCommandLineOption removeOption(QStringLiteral("remove"), QStringLiteral("Remove."),
                                          QStringLiteral("ADDRESS"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Verbose."));
    parser.addOptions({addOption, listOption, removeOption, verboseOption});
    if (!parseCommandLine(parser, arguments, kHelp))
        co_return kExitSuccess;
    // At most one of the three mode options may be set.
    if (int(parser.isSet(addOption)) + int(parser.isSet(listOption)) + int(parser.isSet(removeOption)) > 1)
        throw UsageError(QStringLiteral("monitor takes one of --add, --list and --remove"));
    if (parser.isSet(listOption)) {
        if (!parser.positionalArguments().isEmpty())
            throw UsageError(QStringLiteral("monitor --list takes no argument '%1'")
                                 .arg(parser.positionalArguments().constFirst()));
        co_return co_await listMonitored();
    }
    // "--add A B C": the first address is the option's value, the others follow it.
    const QCommandLineOption &listed = parser.isSet(removeOption) ? removeOption : addOption;
    // When neither --add nor --remove is set, listed is the unset addOption, so any positional
    // argument alone triggers the usage error below.
    const QStringList addressTexts = parser.values(listed) + parser.positionalArguments();
    if (!parser.isSet(listed) && !addressTexts.isEmpty())
        throw UsageError(
            QStringLiteral("monitor takes no argument '%1'; to add miners, give --add ADDRESS...")
                .arg(addressTexts.constFirst()));
    QStringList additions;
    // Each text is parsed and normalised by toString, and duplicates are dropped, so the later
    // counts compare distinct addresses.
    for (const QString &text : addressTexts) {
        const QString address = parseAddress(text, QStringLiteral("Address")).toString();
        if (!additions.contains(address))
            additions.append(address);
    }
    if (parser.isSet(removeOption))
        co_return co_await removeMonitored(additions);

    // From here on a stop request ends the bridge in order, even while it starts.
    StopSignals stop;
    // Without signal handling the bridge could not be stopped in order, so it is not started at
    // all.
    if (!stop.isActive())
        throw CommandFailure(
            QStringLiteral("Cannot watch for SIGINT and SIGTERM; the monitor was not started."));

    MonitorConsole::setVerbose(parser.isSet(verboseOption));
    DeviceMonitor monitor;
    // Polls every kStartPoll until the monitor reports started; a signal that arrives meanwhile
    // skips the addition and the wait and goes straight to dispose.
    while (!monitor.isStarted() && !stop.received())
        co_await Clock::instance().sleep(kStartPoll);

    if (!stop.received() && !additions.isEmpty()) {
        const qsizetype before = monitor.monitoredMiners().size();
        for (const QString &address : std::as_const(additions))
            monitor.addDevice(address);
        // added comes from the change in size, so an address that addDevice leaves out of the list
        // is counted as monitored already.
        const qsizetype added = monitor.monitoredMiners().size() - before;
        monitor.notifyChanged();
        if (const std::optional<QString> failure = co_await monitor.storeMonitoredMiners()) {
            // The monitor is disposed of before the failure is thrown, so its links are closed on
            // this path too.
            monitor.dispose();
            throw CommandFailure(QStringLiteral("Failed to store the monitored miners: ") + *failure);
        }
        printLine(err(), QStringLiteral("Added %1 miners to monitoring (%2 monitored already).")
                             .arg(added)
                             .arg(additions.size() - added));
    }

    if (!stop.received()) {
        const qsizetype count = monitor.monitoredMiners().size();
        printLine(err(),
                  count == 0
                      ? QStringLiteral("No miner is monitored; add miners with --add ADDRESS...")
                      : QStringLiteral("Monitoring %1 miners; stop with Ctrl+C or SIGTERM.").arg(count));
        // The command stays here until StopSignals reports SIGINT or SIGTERM.
        co_await qCoro(&stop, &StopSignals::stopRequested);
    }

    monitor.dispose();
    printLine(err(),
              QStringLiteral("Stopped on %1; every link is closed.")
                  .arg(stop.received() == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT")));
    co_return kExitSuccess;
}

} // namespace Cli
