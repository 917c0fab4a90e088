// quarnhub-sim: a simulated mining farm on loopback, for trying QuarnHUB without a farm.
//
// It serves, on this machine only:
//   - miners on port 80 of 127.0.2.1 and the following addresses (a mix of models and firmware versions,
//     a few web pages without the firmware's marker, optionally slow miners, miners that refuse their
//     firmware upload and miners with another password);
//   - the maker's update service over https, with a certificate authority made afresh at each start;
//   - a monitoring service over wss that prints the frames it receives and sends the commands typed on
//     standard input.
// It prints the environment for the window and quarnhub-cli, and the scan range to use. SIGINT (Ctrl+C) or
// SIGTERM stops it cleanly.
//
// Binding port 80 needs root or CAP_NET_BIND_SERVICE (see the README). Every listener binds a loopback
// address: the farm refuses any other, and the services listen on 127.0.0.1.

#include "fake_farm.h"
#include "fake_monitoring_service.h"
#include "fake_update_service.h"
#include "monitor/monitor_console.h"
#include "settings/settings.h"
#include "stop_signals.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <QSocketNotifier>

#include <csignal>
#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#endif
#include <unistd.h>
#endif

namespace {

// The slice is the third byte of a farm address. A farm that starts in slices 2 to 9 may run on up
// to slice 9, so slice 2 gives (9 - 2 + 1) * 254 = 2032 addresses.
constexpr int kFirstSlice = 2;
constexpr int kLastSlice = 9;
// The upper bound for --miners and --plain. It fits within the 2032 addresses of the default
// slice, but parseOptions still checks miners plus plain pages against the real capacity.
constexpr int kMaxMiners = 2000;
// Set as the delayMs of each slow miner in startFarm, and matches the 1.5 s promised by the --slow
// help text.
constexpr int kSlowDelayMs = 1500;
// A frame printed in full would flood the terminal (logs frames carry whole log files).
constexpr int kShownFrameChars = 240;

// Served as the page of the plain addresses. A scan finds a web server there but not the
// firmware's marker, like other devices on a farm's network.
const QByteArray kPlainPage =
    "<!DOCTYPE html>\n<html><head><title>Router</title></head>\n"
    "<body><h1>Network device</h1><p>Log in to manage this device.</p></body></html>\n";

// The one stream on stdout used by every say(); as a function-local static it is built at its
// first use.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Flushes after each line so that each line shows at once, even when the output goes to a pipe or
// a file that a test reads.
void say(const QString &line)
{
    out() << line << '\n';
    out().flush();
}

// Writes to stderr and ends the process at once with std::exit, which does not unwind the stack.
// Usage errors pass code 2, other failures the default 1.
[[noreturn]] void fail(const QString &why, int code = 1)
{
    QTextStream(stderr) << "quarnhub-sim: " << why << Qt::endl;
    std::exit(code);
}

// The kinds of miner on the simulated farm, in turn.
struct Model
{
    // The four strings are copied into each miner's info object under model, platform,
    // install_type and build_name.
    const char *name;
    const char *platform;
    const char *installType;
    const char *buildName;
};
// Miners take these in turn by miners % 4, so miner 5 is a Q21 Hydro. The two Q19 Pro entries
// differ only in their install type.
constexpr Model kModels[] = {
    {"Quarn Q19 Pro", "xil", "nand", "quarn"},
    {"Quarn Q21 Hydro", "aml", "nand", "quarn-plus"},
    {"Quarn S9 Lite", "bb", "sd", "quarn"},
    {"Quarn Q19 Pro", "xil", "sd", "quarn"},
};
// Taken by miners % 6, so miner 3 reports 2.1.0-beta. Listing 2.0.1 and 1.9.4 twice makes them
// twice as common as the others.
const char *const kFirmwareVersions[] = {"2.0.1", "2.0.0", "1.9.4", "2.1.0-beta", "2.0.1", "1.9.4"};

// The parsed command line. parseOptions fills in every field, the derived count of plain pages
// included, before the Simulator is built.
struct Options
{
    int miners = 40;
    int slice = kFirstSlice;
    int plain = -1; // -1: one per twenty miners, at least one
    // slow, failing and locked each pick miners from the end of the farm, in that order. Each
    // miner gets at most one kind, so if their sum passes the miner count, the later kinds get
    // fewer miners.
    int slow = 0;
    int failing = 0;
    int locked = 0;
    // Empty means that no env or ca.pem file is written, and caFile then points at the CA's own
    // file.
    QString outDir;
    bool verbose = false;
};

// Returns only valid options. Bad input ends the process with code 2, and --help prints the help
// and ends it with code 0.
Options parseOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated mining farm on loopback: miners, the maker's update service and a monitoring service."));
    parser.addHelpOption();
    const QCommandLineOption miners(QStringLiteral("miners"),
                                    QStringLiteral("Number of simulated miners (default 40, at most 2000)."),
                                    QStringLiteral("N"));
    const QCommandLineOption slice(
        QStringLiteral("slice"),
        QStringLiteral(
            "Put the farm at 127.0.S.1 and on (default 2). From a slice of 2 to 9 the farm may reach "
            "127.0.9.254; from any other it keeps to its one slice."),
        QStringLiteral("S"));
    const QCommandLineOption plain(
        QStringLiteral("plain"),
        QStringLiteral(
            "Addresses that serve a web page without the firmware's marker (default: 1 per 20 miners)."),
        QStringLiteral("N"));
    const QCommandLineOption slow(QStringLiteral("slow"),
                                  QStringLiteral("Miners that take 1.5 s for every answer (default 0)."),
                                  QStringLiteral("N"));
    const QCommandLineOption failing(QStringLiteral("failing"),
                                     QStringLiteral("Miners that refuse a firmware upload (default 0)."),
                                     QStringLiteral("N"));
    const QCommandLineOption locked(
        QStringLiteral("locked"),
        QStringLiteral("Miners with another password, refusing the login (default 0)."), QStringLiteral("N"));
    const QCommandLineOption outDir(
        QStringLiteral("out"),
        QStringLiteral("Also write DIR/env (the environment, for '. DIR/env') and DIR/ca.pem."),
        QStringLiteral("DIR"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Also print heartbeats and whole frames."));
    parser.addOptions({miners, slice, plain, slow, failing, locked, outDir, verbose});
    // parse() rather than process() keeps error reports in fail's format and its exit code 2. It
    // is also why --help has to be handled by hand just below.
    if (!parser.parse(arguments))
        fail(parser.errorText(), 2);
    if (parser.isSet(QStringLiteral("help"))) {
        say(parser.helpText());
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("no argument '%1' is known").arg(parser.positionalArguments().constFirst()), 2);

    // Returns the fallback when the option is absent, otherwise the value if it is a whole number
    // within the bounds. Anything else ends the process: --slow 5 with --miners 3 fails with
    // "--slow must be a whole number from 0 to 3".
    const auto number = [&parser](const QCommandLineOption &option, int fallback, int minimum, int maximum) {
        if (!parser.isSet(option))
            return fallback;
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < minimum || value > maximum)
            fail(QStringLiteral("--%1 must be a whole number from %2 to %3")
                     .arg(option.names().constFirst())
                     .arg(minimum)
                     .arg(maximum),
                 2);
        return value;
    };
    Options options;
    // --miners is read first because the bounds of slow, failing and locked depend on it.
    options.miners = number(miners, options.miners, 1, kMaxMiners);
    options.slice = number(slice, options.slice, 2, 254);
    // The fallback -1 means "not given" and is replaced by the default below, while an explicit 0
    // stays 0.
    options.plain = number(plain, -1, 0, kMaxMiners);
    options.slow = number(slow, 0, 0, options.miners);
    options.failing = number(failing, 0, 0, options.miners);
    options.locked = number(locked, 0, 0, options.miners);
    options.outDir = parser.value(outDir);
    options.verbose = parser.isSet(verbose);
    // The simulator's slices are 2 to 9; a farm placed elsewhere (a test's slice) keeps to its one slice.
    const int lastSlice = options.slice <= kLastSlice ? kLastSlice : options.slice;
    // Counts every usable address from the first slice to the last. Slice 2 gives 8 * 254 = 2032,
    // and slice 40 gives 254.
    const int capacity = (lastSlice - options.slice + 1) * 254;
    // One plain page per 20 miners, at least one, but no more than the free addresses and never
    // below 0. 40 miners give 2, while 254 miners in a single slice give min(12, 0) = 0.
    if (options.plain < 0)
        options.plain = std::max(0, std::min(std::max(1, options.miners / 20), capacity - options.miners));
    // An explicit --plain is not clipped, so the farm can still overflow here.
    if (options.miners + options.plain > capacity)
        fail(QStringLiteral("%1 addresses do not fit in 127.0.%2.1 to 127.0.%3.254 (%4 at most)")
                 .arg(options.miners + options.plain)
                 .arg(options.slice)
                 .arg(lastSlice)
                 .arg(capacity),
             2);
    return options;
}

// The n-th address of the farm (0-based): 127.0.S.1 to .254, then the next slice.
QHostAddress farmAddress(const Options &options, int index)
{
    // Fills a slice's addresses .1 to .254 before moving on. With slice 2, index 253 gives
    // loopbackAddress(2, 254) and index 254 gives loopbackAddress(3, 1).
    return loopbackAddress(options.slice + index / 254, index % 254 + 1);
}

// Owns the farm and both fake services for the program's lifetime. start() brings them up in order
// and stop() shuts them down and ends the event loop.
class Simulator : public QObject
{
    Q_OBJECT
public:
    explicit Simulator(Options options) : m_options(std::move(options)) {}
    // Removing the files again after stop() does nothing harmful, since QFile::remove only returns
    // false for a file that is gone.
    ~Simulator() override { removeOutFiles(); }

    void start();
    void stop();

private:
    void startFarm();
    void startServices();
    void printEnvironment();
    void writeOutFiles();
    void removeOutFiles();
    // The CA file to trust: the readable copy in the --out folder when there is one.
    QString caFile() const;
    void startInput();
    void onInputLine(const QString &line);
    void onFrame(const MonitoringFrame &frame);
    QList<int> targetLinks(const QString &target) const;

    Options m_options;
    FakeFarm m_farm;
    FakeUpdateService m_updates;
    FakeMonitoringService m_monitoring;
    // m_first and m_last hold the text of the first and last farm address, plain pages included;
    // they are used for the printed scan range and the env file.
    QString m_first;
    QString m_last;
    // Counts the plain pages startFarm has placed; it is both the loop's quota check and the count
    // printed.
    int m_plainPages = 0;
    // Filled by onFrame when a hello's MAC is known, and emptied per link on linkClosed so a
    // closed link no longer matches an address.
    QHash<int, QString> m_linkMiner; // link -> miner address, from the MAC address of its hello
    // Maps the MAC in each real miner's info to its host; filled by startFarm and read by onFrame.
    QHash<QString, QString> m_minerByMac;
    // Standard input bytes not yet ended by a newline, kept across reads.
    QByteArray m_input;
#if defined(Q_OS_UNIX)
    QSocketNotifier *m_inputNotifier = nullptr;
#endif
};

// The env file and printed environment need the services' URLs, so they come after startServices.
// Input starts last so that no command can reach a service that is not yet running.
void Simulator::start()
{
    const TestCa &ca = TestCa::instance();
    if (!ca.isValid())
        fail(QStringLiteral("cannot make the certificate authority: ") + ca.errorString());
    startFarm();
    startServices();
    writeOutFiles();
    printEnvironment();
    startInput();
}

void Simulator::startFarm()
{
    // Long demos keep only the newest records.
    m_farm.setRecordLimit(50);
    // Each index takes one address, a miner or a plain page.
    const int total = m_options.miners + m_options.plain;
    // The pages without the marker stand spread over the range, as other devices on a farm's network do.
    const int spacing = m_options.plain > 0 ? std::max(2, total / m_options.plain) : 0;
    int miners = 0;
    for (int index = 0; index < total; ++index) {
        // A plain page needs quota left, and either every miner is already placed or the spacing
        // falls here. The first case puts any pages the spacing did not fit at the end.
        const bool plain = m_plainPages < m_options.plain &&
                           (miners == m_options.miners || (spacing > 0 && (index + 1) % spacing == 0));
        FakeMinerConfig config;
        config.password = Settings::kDefaultMinerPassword; // the firmware's factory default
        if (plain) {
            config.page = kPlainPage;
        } else {
            // The special miners are the last ones, so that the first miners of a demo behave.
            const int fromEnd = m_options.miners - 1 - miners;
            if (fromEnd < m_options.slow)
                config.delayMs = kSlowDelayMs;
            else if (fromEnd < m_options.slow + m_options.failing)
                config.uploadStatus = 500;
            else if (fromEnd < m_options.slow + m_options.failing + m_options.locked)
                config.password = QStringLiteral("sim-other-%1").arg(index);
        }
        const QHostAddress address = farmAddress(m_options, index);
        // A null miner means the address could not be served. For port 80, the usual cause is a
        // missing privilege.
        FakeMiner *miner = m_farm.addMiner(address, config);
        if (!miner)
            fail(m_farm.errorString() +
                 QStringLiteral(" (binding port 80 needs root or CAP_NET_BIND_SERVICE; see the README)"));
        // Plain pages get no model, no firmware version and no MAC entry, so no monitoring link
        // can ever name them.
        if (plain) {
            ++m_plainPages;
            continue;
        }
        // A mix of models and firmware versions; now and then a miner that tells no version.
        QJsonObject info = miner->infoObject();
        const Model &model = kModels[miners % std::size(kModels)];
        info.insert(QStringLiteral("model"), QLatin1String(model.name));
        info.insert(QStringLiteral("platform"), QLatin1String(model.platform));
        info.insert(QStringLiteral("install_type"), QLatin1String(model.installType));
        info.insert(QStringLiteral("build_name"), QLatin1String(model.buildName));
        // Every thirteenth miner (0-based indexes 12, 25, 38, ...) reports no fw_version at all.
        if (miners % 13 == 12)
            info.remove(QStringLiteral("fw_version"));
        else
            info.insert(QStringLiteral("fw_version"),
                        QLatin1String(kFirmwareVersions[miners % std::size(kFirmwareVersions)]));
        miner->config().info = info;
        // The MAC sits at system.network_status.mac of the miner's info; onFrame matches a hello's
        // mac_address against it.
        const QString mac = info.value(QStringLiteral("system"))
                                .toObject()
                                .value(QStringLiteral("network_status"))
                                .toObject()
                                .value(QStringLiteral("mac"))
                                .toString();
        m_minerByMac.insert(mac, miner->host());
        ++miners;
    }
    m_first = farmAddress(m_options, 0).toString();
    // total - 1 rather than miners - 1, so the scan range also covers the plain pages.
    m_last = farmAddress(m_options, total - 1).toString();
}

void Simulator::startServices()
{
    m_updates.setRecordLimit(200);
    // The small miner has no beta release: its rows show what a missing release looks like.
    m_updates.setReleases(
        QStringLiteral("Quarn S9 Lite"), QStringLiteral("bb"), QStringLiteral("sd"),
        {{QStringLiteral("2.0.1"), QStringLiteral("stable"), QStringLiteral("/firmware/quarnos-2.0.1.bin")}});
    if (!m_updates.start())
        fail(QStringLiteral("update service: ") + m_updates.errorString());

    m_monitoring.setFrameLimit(1000);
    if (!m_monitoring.start())
        fail(QStringLiteral("monitoring service: ") + m_monitoring.errorString());
    connect(&m_monitoring, &FakeMonitoringService::frameReceived, this, &Simulator::onFrame);
    connect(&m_monitoring, &FakeMonitoringService::linkOpened, this,
            [](int link) { say(QStringLiteral("[monitoring] link %1 opened").arg(link)); });
    // Dropping the link's miner keeps targetLinks and the frame prefixes from naming a link that
    // is gone.
    connect(&m_monitoring, &FakeMonitoringService::linkClosed, this, [this](int link) {
        say(QStringLiteral("[monitoring] link %1 closed").arg(link));
        m_linkMiner.remove(link);
    });
}

void Simulator::printEnvironment()
{
    say(QStringLiteral("QuarnHUB farm simulator"));
    // %3 and %4 are filled in by a single arg call with two strings, which replaces both at once.
    say(QStringLiteral("  %1 miners and %2 other web pages on %3 - %4 (port 80); the miners' password is the "
                       "firmware's factory default")
            .arg(m_options.miners)
            .arg(m_plainPages)
            .arg(m_first, m_last));
    // Printed only when some special miner exists.
    if (m_options.slow + m_options.failing + m_options.locked > 0)
        say(QStringLiteral("  the last miners: %1 slow, %2 refusing uploads, %3 with another password")
                .arg(m_options.slow)
                .arg(m_options.failing)
                .arg(m_options.locked));
    say(QStringLiteral("  update service:     ") + m_updates.baseUrl().toString());
    say(QStringLiteral("  monitoring service: ") + m_monitoring.url().toString());
    say(QString());
    say(QStringLiteral("Environment for the window and quarnhub-cli:"));
    // These export lines can be pasted into a shell, and they match the env file apart from its
    // two scan-range variables.
    say(QStringLiteral("export QUARNHUB_UPDATE_URL=") + m_updates.baseUrl().toString());
    say(QStringLiteral("export QUARNHUB_MONITORING_URL=") + m_monitoring.url().toString());
    say(QStringLiteral("export QUARNHUB_CA_FILE=") + caFile());
    say(QStringLiteral("Scan range: %1 - %2").arg(m_first, m_last));
    if (!m_options.outDir.isEmpty())
        say(QStringLiteral("Written to %1/env (use: . %1/env) with the CA in %1/ca.pem.")
                .arg(m_options.outDir));
    say(QString());
    say(QStringLiteral("Type 'help' for the monitoring service's commands; Ctrl+C stops the simulator."));
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a reader never
// sees half an env or CA file.
void Simulator::writeOutFiles()
{
    if (m_options.outDir.isEmpty())
        return;
    const QDir dir(m_options.outDir);
    if (!dir.mkpath(QStringLiteral(".")))
        fail(QStringLiteral("cannot make the folder ") + m_options.outDir);
    // A copy of the CA that other users can read, since the CA's own folder is private to this process.
    QSaveFile ca(dir.filePath(QStringLiteral("ca.pem")));
    QFile source(TestCa::instance().caPemPath());
    // Both files must open before any byte is copied; either failure ends the process.
    if (!source.open(QIODevice::ReadOnly) || !ca.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write ") + ca.fileName());
    ca.write(source.readAll());
    if (!ca.commit())
        fail(QStringLiteral("cannot write ") + ca.fileName());
    // Owner read and write, read for everyone else, so other users can trust the copied CA.
    QFile::setPermissions(ca.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ReadOther);

    QSaveFile env(dir.filePath(QStringLiteral("env")));
    if (!env.open(QIODevice::WriteOnly | QIODevice::Text))
        fail(QStringLiteral("cannot write ") + env.fileName());
    // The CA path is made absolute so that sourcing the env file works from any folder. The scan
    // range is also exported as QUARNHUB_SIM_FIRST and QUARNHUB_SIM_LAST.
    const QString text =
        QStringLiteral("# Written by quarnhub-sim; valid while it runs.\n"
                       "export QUARNHUB_UPDATE_URL=%1\n"
                       "export QUARNHUB_MONITORING_URL=%2\n"
                       "export QUARNHUB_CA_FILE=%3\n"
                       "export QUARNHUB_SIM_FIRST=%4\n"
                       "export QUARNHUB_SIM_LAST=%5\n")
            .arg(m_updates.baseUrl().toString(), m_monitoring.url().toString(),
                 QDir(dir.absolutePath()).filePath(QStringLiteral("ca.pem")), m_first, m_last);
    env.write(text.toUtf8());
    if (!env.commit())
        fail(QStringLiteral("cannot write ") + env.fileName());
    QFile::setPermissions(env.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// Gives the same absolute path that writeOutFiles puts in the env file.
QString Simulator::caFile() const
{
    if (m_options.outDir.isEmpty())
        return TestCa::instance().caPemPath();
    return QDir(QDir(m_options.outDir).absolutePath()).filePath(QStringLiteral("ca.pem"));
}

// Called by both stop() and the destructor, so the files, which say they are valid only while it
// runs, go away with the simulator.
void Simulator::removeOutFiles()
{
    if (m_options.outDir.isEmpty())
        return;
    const QDir dir(m_options.outDir);
    QFile::remove(dir.filePath(QStringLiteral("env")));
    QFile::remove(dir.filePath(QStringLiteral("ca.pem")));
}

// Only Unix builds read standard input; elsewhere no command can be typed.
void Simulator::startInput()
{
#if defined(Q_OS_UNIX)
    // Started in the background, the simulator reads nothing rather than being stopped by the terminal.
    ::signal(SIGTTIN, SIG_IGN);
    m_inputNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_inputNotifier, &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        // Reads at most 4096 bytes per wakeup; a partial line waits in m_input for the next one.
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // An end of input would keep the notifier firing without end, so it is turned off for
        // good.
        if (count <= 0) {
            // The input ended (or cannot be read): the simulator goes on without it.
            m_inputNotifier->setEnabled(false);
            return;
        }
        m_input.append(buffer, count);
        // A line longer than any command is dropped rather than held without bound.
        if (m_input.size() > 64 * 1024 && !m_input.contains('\n'))
            m_input.clear();
        qsizetype end = 0;
        // Takes every complete line from the buffer. trimmed() also strips a carriage return, and
        // blank lines are skipped.
        while ((end = m_input.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_input.left(end)).trimmed();
            m_input.remove(0, end + 1);
            if (!line.isEmpty())
                onInputLine(line);
        }
    });
#endif
}

// Resolves a target in this order: empty or "all" gives every open link, then a number that is an
// open link, then a miner's address. A number that is not open falls through to the address lookup
// and so gives an empty list.
QList<int> Simulator::targetLinks(const QString &target) const
{
    if (target.isEmpty() || target == QLatin1String("all"))
        return m_monitoring.openLinks();
    bool ok = false;
    const int link = target.toInt(&ok);
    if (ok && m_monitoring.openLinks().contains(link))
        return {link};
    // A miner's address stands for its newest link.
    QList<int> links;
    for (auto it = m_linkMiner.cbegin(); it != m_linkMiner.cend(); ++it) {
        if (it.value() == target && m_monitoring.openLinks().contains(it.key()))
            links = {std::max(links.value(0), it.key())};
    }
    return links;
}

void Simulator::onInputLine(const QString &line)
{
    // The first word is the command and the rest, trimmed, holds its arguments.
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1).trimmed();
    // Each of these becomes a frame holding only {"command": name}.
    static const QStringList plainCommands = {QStringLiteral("restart"), QStringLiteral("pause"),
                                              QStringLiteral("start"),   QStringLiteral("resume"),
                                              QStringLiteral("reboot"),  QStringLiteral("find-miner")};

    if (command == QLatin1String("help")) {
        say(QStringLiteral(
            "Commands of the monitoring service. LINK: a link number, all, or a miner's address once the\n"
            "monitor has sent its MAC address (after its first information read):\n"
            "  links                      list the open links and their miners\n"
            "  restart|pause|start|resume|reboot|find-miner [LINK]\n"
            "                             send that command (to every link when no LINK is given)\n"
            "  update VERSION [LINK]      order a firmware update, e.g. update 2.0.1 127.0.2.1\n"
            "  send LINK JSON             send any frame, e.g. send 1 "
            "{\"command\":\"change_dns\",\"dns\":[\"1.1.1.1\"]}\n"
            "  close LINK                 close a link (the monitor opens it again after 8 s)\n"
            "  quit                       stop the simulator"));
        return;
    }
    if (command == QLatin1String("quit") || command == QLatin1String("exit")) {
        stop();
        return;
    }
    if (command == QLatin1String("links")) {
        const QList<int> open = m_monitoring.openLinks();
        if (open.isEmpty())
            say(QStringLiteral("No link is open."));
        for (const int link : open)
            say(QStringLiteral("  link %1  %2")
                    .arg(link)
                    .arg(m_linkMiner.value(link, QStringLiteral("(miner not known yet)"))));
        return;
    }

    QJsonObject frame;
    QString target;
    // The whole rest is the target, so an empty rest sends to every open link.
    if (plainCommands.contains(command)) {
        frame.insert(QStringLiteral("command"), command);
        target = rest;
    } else if (command == QLatin1String("update")) {
        // The version is the first word after "update", and any second word is the target.
        const QString version = rest.section(QLatin1Char(' '), 0, 0);
        if (version.isEmpty()) {
            say(QStringLiteral("update needs a version, e.g. update 2.0.1"));
            return;
        }
        frame.insert(QStringLiteral("command"), QStringLiteral("update_firmware"));
        frame.insert(QStringLiteral("firmware_version"), version);
        target = rest.section(QLatin1Char(' '), 1).trimmed();
    } else if (command == QLatin1String("send")) {
        // The target is the first word and the rest must be a JSON object. An unparsable text, or
        // valid JSON that is not an object, is refused.
        target = rest.section(QLatin1Char(' '), 0, 0);
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(rest.section(QLatin1Char(' '), 1).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            say(QStringLiteral("send needs a link and a JSON object: ") + error.errorString());
            return;
        }
        frame = document.object();
    } else if (command == QLatin1String("close")) {
        // "close" with no argument closes every open link, as targetLinks treats empty as all.
        const QList<int> links = targetLinks(rest);
        for (const int link : links)
            m_monitoring.closeLink(link);
        if (links.isEmpty())
            say(QStringLiteral("No such open link: ") + rest);
        return;
    } else {
        say(QStringLiteral("Unknown command '%1'; type 'help'.").arg(command));
        return;
    }

    // Shared by the plain commands, update and send.
    const QList<int> links = targetLinks(target);
    if (links.isEmpty()) {
        say(QStringLiteral("No such open link: ") +
            (target.isEmpty() ? QStringLiteral("(none is open)") : target));
        return;
    }
    for (const int link : links)
        m_monitoring.sendJson(link, frame);
    // The echo goes through MonitorConsole::maskSecrets, as received frames do.
    say(QStringLiteral("[monitoring] sent %1 to %2 link(s)")
            .arg(MonitorConsole::maskSecrets(
                QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact))))
            .arg(links.size()));
}

// Prints each received frame and, from hello frames, learns which miner a link belongs to.
void Simulator::onFrame(const MonitoringFrame &frame)
{
    const QJsonObject json = frame.json();
    // A frame with api_key is taken as the hello. Its mac_address names the miner only if it
    // matches a MAC recorded by startFarm; otherwise the link stays unnamed.
    if (json.contains(QStringLiteral("api_key"))) {
        const QString mac = json.value(QStringLiteral("mac_address")).toString();
        if (m_minerByMac.contains(mac))
            m_linkMiner.insert(frame.link, m_minerByMac.value(mac));
    }
    // Heartbeats are hidden unless --verbose is set.
    if (frame.command() == QLatin1String("heartbeat") && !m_options.verbose)
        return;
    QString text = frame.isBinary ? QStringLiteral("(%1 bytes of binary)").arg(frame.binary.size())
                                  : MonitorConsole::maskSecrets(frame.text);
    // The shown text is cut after 240 characters, and the note gives the length of the whole frame
    // text.
    if (!m_options.verbose && text.size() > kShownFrameChars)
        text = text.left(kShownFrameChars) + QStringLiteral("... (%1 characters)").arg(frame.text.size());
    const QString miner = m_linkMiner.value(frame.link);
    // The miner's address is added in brackets only once the link's hello has named it.
    say(QStringLiteral("[monitoring] link %1%2: %3")
            .arg(frame.link)
            .arg(miner.isEmpty() ? QString() : QStringLiteral(" (") + miner + QLatin1Char(')'), text));
}

// Reached from the quit command and from the stop signals. QCoreApplication::quit makes app.exec()
// in main return.
void Simulator::stop()
{
    say(QStringLiteral("Stopping the simulator."));
    m_monitoring.stop();
    m_updates.stop();
    m_farm.stop();
    removeOutFiles();
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarnhub-sim"));
    // Options are parsed before anything binds, so a usage error leaves no listener behind.
    const Options options = parseOptions(QCoreApplication::arguments());

    StopSignals stopSignals;
#if defined(Q_OS_LINUX)
    // A test or benchmark that dies without stopping its farm must not leave it holding port 80: the
    // simulator stops as on Ctrl+C when the process that started it goes.
    ::prctl(PR_SET_PDEATHSIG, SIGINT);
#endif
    // The simulator lives on main's stack, so its destructor, which removes the out files again,
    // runs once exec() returns.
    Simulator simulator(options);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &simulator,
                     [&simulator] { simulator.stop(); });
    // start() can end the process through fail before the event loop ever runs.
    simulator.start();
    return app.exec();
}

#include "quarnhub_sim.moc"
