#include "cli.h"

#include "common/failure.h"
#include "event_log/event_log.h"
#include "miner/miner_manager.h"
#include "monitor/monitor_console.h"
#include "progress_line.h"
#include "settings/settings.h"
#include "settings/settings_validators.h"

#include <QCommandLineParser>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace Cli {

namespace {

const QString kHelp = QStringLiteral(
    R"(Usage: quarnhub-cli update --version V [--parallel N] [--password-stdin] (--all | ADDRESS...)

Installs firmware release V on miners: on the miners that answer at the given addresses, or with --all on
every miner of the stored scan range (at most 65,536 addresses). It logs in with the stored miner password,
or with the password read from the first line of standard input with --password-stdin (never from the
command line). Progress goes to standard error: on a terminal one line rewritten in place (miners updated,
failed, in progress and waiting, rate and time left), otherwise a plain line every few seconds and one at
the end. Standard output gets a table of every miner's outcome (updated, failed with its reason, or
skipped) and a summary line.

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

// Where one miner of a bulk update stands, read from its status as the home page shows it.
enum class Stage { Waiting, InProgress, Updated, Failed, Skipped };
constexpr int kStages = 5;

Stage stageOf(const Miner &miner, const MinerStatus &before, const QString &version)
{
    const MinerStatus &status = miner.status();
    if (status.hasError)
        return Stage::Failed;
    if (status.hasSuccess)
        return Stage::Updated;
    if (!(status == before))
        return Stage::InProgress;
    // A miner without the release is passed over at once.
    return hasRelease(miner, version) ? Stage::Waiting : Stage::Skipped;
}

// The stages of every miner of a bulk update, counted as they change, and the first failure each miner
// reported to the event log (secrets masked), for the summary.
class UpdateTracker : public QObject
{
public:
    UpdateTracker(const QList<MinerPtr> &miners, QString version) : m_version(std::move(version))
    {
        for (const MinerPtr &miner : miners) {
            Miner *raw = miner.get();
            m_before.insert(raw, raw->status());
            const Stage stage = stageOf(*raw, raw->status(), m_version);
            m_stages.insert(raw, stage);
            ++m_counts[int(stage)];
            m_byName.insert(raw->name(), raw);
            connect(raw, &Miner::changed, this, [this, raw] { restage(raw); });
        }
        EventLog &log = EventLog::instance();
        connect(&log, &EventLog::recordAdded, this, [this, &log](quint64 serial) {
            if (const EventRecord *record = log.findBySerial(serial))
                noteFailure(*record);
        });
    }

    qint64 count(Stage stage) const { return m_counts[int(stage)]; }
    Stage stage(const Miner *miner) const { return m_stages.value(miner, Stage::Waiting); }
    QString reason(const Miner *miner) const { return m_reasons.value(miner); }

    ProgressFigures figures() const
    {
        const qint64 total = m_stages.size();
        ProgressFigures figures{QStringLiteral("Updating"),
                                QStringLiteral("miners"),
                                count(Stage::Updated) + count(Stage::Failed) + count(Stage::Skipped),
                                total,
                                {{QStringLiteral("updated"), count(Stage::Updated)},
                                 {QStringLiteral("failed"), count(Stage::Failed)},
                                 {QStringLiteral("in progress"), count(Stage::InProgress)},
                                 {QStringLiteral("waiting"), count(Stage::Waiting)}}};
        if (count(Stage::Skipped) > 0)
            figures.counts.append({QStringLiteral("skipped"), count(Stage::Skipped)});
        return figures;
    }

    std::function<void()> onChange;

private:
    void restage(const Miner *miner)
    {
        const Stage stage = stageOf(*miner, m_before.value(miner), m_version);
        Stage &known = m_stages[miner];
        if (stage == known)
            return;
        --m_counts[int(known)];
        ++m_counts[int(stage)];
        known = stage;
        if (onChange)
            onChange();
    }

    // "Update installation failed on Miner http://A/: why" and "Error updating miner A: why".
    void noteFailure(const EventRecord &record)
    {
        if (record.kind != EventRecord::Kind::Plain || record.level != EventRecord::Level::Error)
            return;
        static const QString installFailed = QStringLiteral("Update installation failed on Miner ");
        static const QString updateError = QStringLiteral("Error updating miner ");
        QString rest;
        QString name;
        if (record.message.startsWith(installFailed)) {
            rest = record.message.mid(installFailed.size());
            name = QUrl(rest.section(QStringLiteral(": "), 0, 0)).host();
        } else if (record.message.startsWith(updateError)) {
            rest = record.message.mid(updateError.size());
            name = rest.section(QStringLiteral(": "), 0, 0);
        } else {
            return;
        }
        const Miner *miner = m_byName.value(name);
        if (!miner || m_reasons.contains(miner))
            return;
        m_reasons.insert(miner, MonitorConsole::maskSecrets(rest.section(QStringLiteral(": "), 1)));
    }

    const QString m_version;
    QHash<const Miner *, MinerStatus> m_before;
    QHash<const Miner *, Stage> m_stages;
    QHash<QString, const Miner *> m_byName;
    QHash<const Miner *, QString> m_reasons;
    qint64 m_counts[kStages] = {};
};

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
        // Refused here, before the first probe leaves.
        range = checkedInterval(settings->scanIntervalFirst(), Settings::kScanIntervalFirstKey,
                                settings->scanIntervalLast(), Settings::kScanIntervalLastKey);
        printLine(err(), QStringLiteral("Scanning %1 - %2.")
                             .arg(settings->scanIntervalFirst().toString(),
                                  settings->scanIntervalLast().toString()));
    } else {
        range = addressListRange(addresses);
        if (const std::optional<QString> refusal = range->tooLarge())
            throw UsageError(*refusal);
        printLine(err(), QStringLiteral("Probing %1 addresses.").arg(range->size()));
    }
    try {
        co_await scanWithProgress(manager, range, batchSize, MinerManager::kDefaultConnectTimeout);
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
            if (!answered.contains(address.toString()))
                missing.append(address.toString());
        }
    }
    if (miners.isEmpty()) {
        for (const QString &address : std::as_const(missing))
            printLine(err(), QStringLiteral("%1: no miner answered.").arg(address));
        throw CommandFailure(QStringLiteral("No miner found; nothing was updated."));
    }

    // A miner knows its releases once its first information read is over.
    printLine(err(), QStringLiteral("Found %1 miners; reading their information.").arg(miners.size()));
    co_await waitForFirstReads(miners, kFirstReadLimit);

    UpdateTracker tracker(miners, version);
    const bool terminal = standardErrorIsTerminal();
    ProgressDisplay display(err(), terminal, terminal ? standardErrorWidth() : 0);
    tracker.onChange = [&display, &tracker] { display.show(tracker.figures()); };

    manager.selectAll();
    printLine(err(), QStringLiteral("Installing %1 on %2 miners, at most %3 at once.")
                         .arg(version)
                         .arg(miners.size())
                         .arg(std::max(1, maxParallel)));
    display.show(tracker.figures());
    const auto [allSucceeded, wrongPassword] =
        co_await manager.updateSelection(password.value_or(settings->minerPassword()), version, maxParallel);
    display.finish(tracker.figures());

    // Every miner's outcome, then every address that had none.
    QList<QStringList> rows{{QStringLiteral("Address"), QStringLiteral("Outcome"), QStringLiteral("Reason")}};
    for (const MinerPtr &miner : miners) {
        switch (tracker.stage(miner.get())) {
        case Stage::Updated:
            rows.append({miner->name(), QStringLiteral("updated"), QString()});
            break;
        case Stage::Failed: {
            const QString reason = tracker.reason(miner.get());
            rows.append({miner->name(), QStringLiteral("failed"),
                         reason.isEmpty() ? miner->status().text() : reason});
            break;
        }
        default:
            rows.append({miner->name(), QStringLiteral("skipped"),
                         hasRelease(*miner, version)
                             ? QStringLiteral("not updated")
                             : QStringLiteral("no release %1 for this miner").arg(version)});
            break;
        }
    }
    for (const QString &address : std::as_const(missing))
        rows.append({address, QStringLiteral("skipped"), QStringLiteral("no miner answered")});
    printColumns(out(), rows);
    if (wrongPassword) {
        printLine(err(), *wrongPassword);
        printLine(err(), QStringLiteral("The miner refused the password. Store the farm's password with "
                                        "'quarnhub-cli settings miner_password -' or give it with "
                                        "--password-stdin."));
    }

    const qint64 succeeded = tracker.count(Stage::Updated);
    const qint64 failed = tracker.count(Stage::Failed);
    const qint64 skipped = miners.size() - succeeded - failed;
    QString summary =
        QStringLiteral("Installed %1 on %2 of %3 miners").arg(version).arg(succeeded).arg(miners.size());
    summary += QStringLiteral("; %1 failed, %2 skipped").arg(failed).arg(skipped);
    summary +=
        !missing.isEmpty() ? QStringLiteral("; %1 addresses had no miner").arg(missing.size()) : QString();
    printLine(out(), summary + QLatin1Char('.'));
    co_return allSucceeded &&succeeded == miners.size() && missing.isEmpty() ? kExitSuccess : kExitFailure;
}

} // namespace Cli
