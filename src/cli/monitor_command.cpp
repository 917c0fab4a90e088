#include "cli.h"

#include "common/clock.h"
#include "common/failure.h"
#include "monitor/device_monitor.h"
#include "settings/preference_store.h"
#include "stop_signals.h"

#include <QCommandLineParser>
#include <QCoro/QCoroSignal>
#include <QPointer>

#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

namespace Cli {

namespace {

const QString kHelp = QStringLiteral(R"(Usage: quarnhub-cli monitor [--add ADDRESS...]

Runs the monitoring bridge with the stored settings and the stored monitored miners, and prints its console
lines, until it receives SIGINT (Ctrl+C) or SIGTERM; then it closes every link and exits with 0. Run it on an
always-on machine, for example as a service.

Options:
  --add ADDRESS...   Put these miners under monitoring and store them first.
  -h, --help         Show this help.
)");

// How often the start-up (settings load, restore of the stored miners) is looked at.
constexpr auto kStartPoll = 20ms;

} // namespace

QCoro::Task<int> monitorCommand(QStringList arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption addOption(QStringLiteral("add"), QStringLiteral("Add."),
                                       QStringLiteral("ADDRESS"));
    parser.addOption(addOption);
    if (!parseCommandLine(parser, arguments, kHelp))
        co_return kExitSuccess;
    // "--add A B C": the first address is the option's value, the others follow it.
    const QStringList addressTexts = parser.values(addOption) + parser.positionalArguments();
    if (!parser.isSet(addOption) && !addressTexts.isEmpty())
        throw UsageError(
            QStringLiteral("monitor takes no argument '%1'; to add miners, give --add ADDRESS...")
                .arg(addressTexts.constFirst()));
    QStringList additions;
    for (const QString &text : addressTexts) {
        const QString address = parseAddress(text, QStringLiteral("Address")).toString();
        if (!additions.contains(address))
            additions.append(address);
    }

    // From here on a stop request ends the bridge in order, even while it starts.
    StopSignals stop;
    if (!stop.isActive())
        throw CommandFailure(
            QStringLiteral("Cannot watch for SIGINT and SIGTERM; the monitor was not started."));

    DeviceMonitor monitor;
    while (!monitor.isStarted() && !stop.received())
        co_await Clock::instance().sleep(kStartPoll);

    if (!stop.received() && !additions.isEmpty()) {
        const qsizetype before = monitor.monitoredMiners().size();
        for (const QString &address : std::as_const(additions))
            monitor.addDevice(address);
        const qsizetype added = monitor.monitoredMiners().size() - before;
        monitor.notifyChanged();
        bool stored = false;
        QString reason;
        try {
            stored = co_await monitor.saveMonitoredMiners();
            if (!stored)
                reason = (co_await PreferenceStore::instance())->lastError();
        } catch (const std::exception &error) {
            reason = failureText(error);
        }
        if (!stored) {
            monitor.dispose();
            throw CommandFailure(QStringLiteral("Failed to store the monitored miners: ") + reason);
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
        co_await qCoro(&stop, &StopSignals::stopRequested);
    }

    monitor.dispose();
    printLine(err(),
              QStringLiteral("Stopped on %1; every link is closed.")
                  .arg(stop.received() == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT")));
    co_return kExitSuccess;
}

} // namespace Cli
