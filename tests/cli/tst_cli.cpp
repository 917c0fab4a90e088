// quarnhub-cli as an operator's script runs it: a separate process with an argument list, its own data
// folder, and the fakes of this process behind it (the farm on 127.0.60.x, the update and monitoring
// services on 127.0.0.1 with a test CA). Every output of every run is checked for the known secrets.

#include "child_process.h"
#include "fake_farm.h"
#include "fake_monitoring_service.h"
#include "fake_update_service.h"
#include "process_figures.h"
#include "test_addresses.h"
#include "test_ca.h"
#include "test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <optional>

#if defined(Q_OS_UNIX)
#include <signal.h>
#endif

namespace {

// Every address this test gives the command or the farm comes from this slice through host() and
// loopbackAddress(), so the scans, ranges and miners of one run all fall inside the same loopback
// block.
constexpr int kSlice = TestSlice::Cli;
// Secrets the runs know; none may appear in any output.
const QString kMinerPassword = QStringLiteral("farm-Pa55-word");
const QString kApiKey = QStringLiteral("api-KEY-0f9e8d7c");
// Used only by the update row whose password comes on standard input; that row stores a different,
// wrong password, so a successful login proves the command used what it read from input and not
// what it had stored.
const QString kStdinPassword = QStringLiteral("stdin-Pa55-x1");

// The dotted text of an address on the slice, as the command takes it in arguments and prints it;
// the farm takes loopbackAddress() instead. host(1) and host(12) are the ends of the range init()
// stores.
QString host(int hostPart)
{
    return loopbackHost(kSlice, hostPart);
}

// One run as finish() collects it. The defaults (exit code -1, CrashExit, not finished) stay only
// if finish() never filled the result, so an unfilled one fails every exit-code check.
struct CliRun
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    // Standard output and error with Windows line ends made Unix ones, so that one expected text serves
    // every platform; rawOut keeps the bytes as written, for the formats whose line ends are their own.
    QString out;
    QString err;
    // Only scanCsv reads this, because its CRLF record ends would be flattened in out.
    QByteArray rawOut;
    // False when the time limit passed and finish() killed the process; exitCode and exitStatus
    // then describe the kill and not the command's own end.
    bool finished = false;
    qint64 elapsedMs = 0; // from the start of the process to its end, as seen here

    // SkipEmptyParts drops the empty piece after the final line feed, so a run that printed one
    // message line gives a list of exactly one, which usageErrors and settingsRefused count on.
    QStringList errLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// Lets this process's fakes answer until the predicate holds or the limit passes (real time: the CLI
// process runs on its own clock).
} // namespace

// Each test slot runs the command as a child process through run(), or start() then finish() for
// commands that keep running. init() gives every slot a fresh data folder and farm; cleanup() then
// searches everything the slot's runs printed for every known secret.
class CliTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all slots; the update and monitoring services it starts stay up for the
    // whole program, while init() and cleanup() replace the farm and folder per slot.
    void initTestCase();
    void init();
    void cleanup();

    void help_data();
    void help();
    void usageErrors_data();
    void usageErrors();

    void rangesRefusedBeforeAnyProbe_data();
    void rangesRefusedBeforeAnyProbe();

    void scanJson();
    void scanTable();

    void update_data();
    void update();
    void updateInterrupted_data();
    void updateInterrupted();
    void updateSkipsCurrentUnlessForced_data();
    void updateSkipsCurrentUnlessForced();
    void updateChecksTheVersionFirst();
    void updateReasons_data();
    void updateReasons();
    void scanCsv();

    void monitor_data();
    void monitor();
    void monitorListAndRemove();

    void settingsRefused_data();
    void settingsRefused();
    void settingsAccepted_data();
    void settingsAccepted();
    void settingsShowsNoCredential();

    void versions();
    void failuresGiveOneMessage_data();
    void failuresGiveOneMessage();

private:
    QProcessEnvironment environment() const;
    // The limit is in real milliseconds; a run that outlasts it is killed and comes back with
    // finished false.
    CliRun run(const QStringList &arguments, const QByteArray &input = {}, int limitMs = 60000);
    // Starts a long-running command (monitor); the caller stops it.
    std::unique_ptr<QProcess> start(const QStringList &arguments);
    CliRun finish(QProcess &process, int limitMs = 30000);
    // Writes one setting through the command itself. With fromInput the value goes on standard
    // input behind a "-" argument, the only way credentials are accepted (see the usage row
    // "credential argument"). A refused value fails the calling test.
    void store(const QString &key, const QString &value, bool fromInput = false);
    // The list as the window stores it; the settings command does not set it.
    void writeMonitoredMiners(const QString &list);
    // A snapshot of both store files, compared before and after a run to prove it wrote nothing.
    QByteArray storeFiles() const;
    // Standard error is no terminal here: the progress comes as plain lines, a few at most, the last
    // with every unit done and the given counts.
    void expectPlainProgress(const CliRun &result, const QString &action, int total,
                             const QList<QPair<QString, int>> &counts);

    // Started once in initTestCase and reset per slot by init(), so request and attempt counts are
    // per slot.
    FakeUpdateService m_updates;
    FakeMonitoringService m_monitoring;
    // Recreated in init() and destroyed in cleanup() before the folder, so no miner or count
    // carries into the next slot.
    std::unique_ptr<FakeFarm> m_farm;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dataDir;
    // Reset by init() to the three constants; slots append the secrets they introduce and
    // cleanup() appends the miners' tokens before checking.
    QStringList m_secrets;
    // Standard output and error of every run, appended by finish(), hung runs included.
    QStringList m_outputs;
    // Applied last by environment(), so an entry here overrides the variables set before it;
    // cleared per slot by init().
    QHash<QString, QString> m_extraEnvironment;
    // Restarted by each start() and read by finish(), so elapsedMs is right only when each start()
    // is followed by its own finish() before the next start().
    QElapsedTimer m_started;
};

void CliTest::initTestCase()
{
    // The command's path is fixed at build time; without the file every slot would fail, so the
    // whole program stops here with the path as the message.
    QVERIFY2(QFileInfo::exists(QStringLiteral(QUARNHUB_CLI_PATH)), QUARNHUB_CLI_PATH);
    const TestCa &ca = TestCa::instance();
    QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
    ca.installAsDefault();
    // A service that cannot listen ends the program with its own error text, since every slot's
    // environment points the command at these addresses.
    QVERIFY2(m_updates.start(), qPrintable(m_updates.errorString()));
    QVERIFY2(m_monitoring.start(), qPrintable(m_monitoring.errorString()));
}

void CliTest::init()
{
    // A new folder per slot; cleanup() removes it with everything the command wrote.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // This folder becomes QUARNHUB_DATA_DIR and "tmp" becomes TMPDIR in environment(), so no run
    // touches the user's real data or cache.
    m_dataDir = m_dir->filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(m_dataDir));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("tmp"))));
    // Whatever a run does, a scan of the stored range stays on this test's loopback slice.
    QFile preferences(QDir(m_dataDir).filePath(QStringLiteral("preferences.json")));
    // The file is written before any run, so the command starts with a stored range of host(1) to
    // host(12): a scan with no addresses covers those 12, the total scanJson and update's --all
    // rows expect.
    QVERIFY(preferences.open(QIODevice::WriteOnly));
    preferences.write(QJsonDocument(QJsonObject{{QStringLiteral("scan_interval_first"), host(1)},
                                                {QStringLiteral("scan_interval_last"), host(12)}})
                          .toJson());
    preferences.close();

    // A fresh farm per slot keeps every miner's request, connection and upload counts starting at
    // zero.
    m_farm = std::make_unique<FakeFarm>();
    m_secrets = {kMinerPassword, kApiKey, kStdinPassword};
    m_outputs.clear();
    m_extraEnvironment.clear();
    // The services outlive the slots, so their counts and captured frames are cleared here; help()
    // and usageErrors() compare them with zero.
    m_updates.resetCounters();
    m_monitoring.clearFrames();
}

// Runs after every slot, including a failed one; a secret found in any output fails the slot even
// if its own checks passed.
void CliTest::cleanup()
{
    // The tokens the fake miners handed out are secrets as well.
    for (FakeMiner *miner : m_farm->miners())
        m_secrets.append(miner->token());
    // Tokens are read before m_farm is reset below, since the miners belong to the farm.
    for (const QString &output : std::as_const(m_outputs)) {
        for (const QString &secret : std::as_const(m_secrets))
            QVERIFY2(!output.contains(secret), qPrintable(QStringLiteral("printed a secret: ") + output));
    }
    // The farm goes first, then the folder, matching the reverse of their creation in init().
    m_farm.reset();
    m_dir.reset();
}

// Starts from this process's environment so the child keeps PATH and the like, then points it at
// the slot's folder, the file credential store, both local services and the test CA file.
QProcessEnvironment CliTest::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUARNHUB_DATA_DIR"), m_dataDir);
    // With the file store the credentials land in secrets.json inside the data folder, which
    // storeFiles() snapshots and settingsShowsNoCredential inspects.
    env.insert(QStringLiteral("QUARNHUB_CREDENTIAL_STORE"), QStringLiteral("file"));
    env.insert(QStringLiteral("QUARNHUB_UPDATE_URL"), m_updates.baseUrl().toString());
    env.insert(QStringLiteral("QUARNHUB_MONITORING_URL"), m_monitoring.url().toString());
    env.insert(QStringLiteral("QUARNHUB_CA_FILE"), TestCa::instance().caPemPath());
    // The firmware file cache lives under the temporary folder.
    env.insert(QStringLiteral("TMPDIR"), m_dir->filePath(QStringLiteral("tmp")));
    // Inserted after the fixed variables, so a slot's override of QUARNHUB_UPDATE_URL replaces the
    // value set above.
    for (auto it = m_extraEnvironment.cbegin(); it != m_extraEnvironment.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

std::unique_ptr<QProcess> CliTest::start(const QStringList &arguments)
{
    // The caller owns the process; run() destroys it when it returns, start()'s other callers keep
    // it until the command ends.
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    makeStoppable(*process);
    process->start(QStringLiteral(QUARNHUB_CLI_PATH), arguments);
    // Started after the start request, so elapsedMs measures from here to the end seen by
    // finish().
    m_started.start();
    return process;
}

// Waits in real time, during which this process keeps serving the farm and services, until the
// child is not running. On time-out the child is killed and given up to five more seconds; the
// result is collected either way.
CliRun CliTest::finish(QProcess &process, int limitMs)
{
    CliRun result;
    result.finished =
        waitForRealTime([&process] { return process.state() == QProcess::NotRunning; }, limitMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // For a killed run this includes the kill and its wait, not only the command's own time.
    result.elapsedMs = m_started.elapsed();
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    // Reads only what is still buffered; output a caller already read during the run
    // (updateInterrupted, monitor) is not in the result, which is why those slots keep their own
    // copies.
    result.rawOut = process.readAllStandardOutput();
    result.out = withUnixLineEnds(QString::fromUtf8(result.rawOut));
    result.err = withUnixLineEnds(QString::fromUtf8(process.readAllStandardError()));
    // Kept for cleanup()'s secret search before any check of the caller can fail.
    m_outputs.append(result.out + result.err);
    // What a hung run printed before it was stopped says where it hung.
    if (!result.finished)
        qWarning("still running after %d ms, stopped; it printed:\n%s", limitMs, qPrintable(result.err));
    return result;
}

// The input is written and the write channel closed in every case, so a command reading standard
// input sees end of input instead of waiting for more; with empty input it reads nothing.
CliRun CliTest::run(const QStringList &arguments, const QByteArray &input, int limitMs)
{
    const std::unique_ptr<QProcess> process = start(arguments);
    if (!input.isEmpty())
        process->write(input);
    process->closeWriteChannel();
    return finish(*process, limitMs);
}

// Example: store("miner_password", pw, true) runs "settings miner_password -" with pw and a line
// feed on standard input; on failure the message is the key and the command's standard error.
void CliTest::store(const QString &key, const QString &value, bool fromInput)
{
    const CliRun result =
        fromInput ? run({QStringLiteral("settings"), key, QStringLiteral("-")}, value.toUtf8() + '\n')
                  : run({QStringLiteral("settings"), key, value});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(key + QStringLiteral(": ") + result.err));
}

// Reads the current preferences (a missing or unreadable file gives an empty object), sets one key
// and rewrites the whole file, so the range keys init() wrote survive. The value stays a string
// holding JSON text, as the tests pass it.
void CliTest::writeMonitoredMiners(const QString &list)
{
    QFile file(QDir(m_dataDir).filePath(QStringLiteral("preferences.json")));
    QJsonObject preferences;
    if (file.open(QIODevice::ReadOnly))
        preferences = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    preferences.insert(QStringLiteral("monitored_miners"), list);
    // Truncate matters: new text shorter than the old would otherwise leave the old tail behind
    // and break the JSON.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(QJsonDocument(preferences).toJson()) > 0);
}

// A missing file contributes "(none)", so a run that creates a store file where none existed also
// counts as a change.
QByteArray CliTest::storeFiles() const
{
    QByteArray content;
    for (const QString &name : {QStringLiteral("preferences.json"), QStringLiteral("secrets.json")}) {
        QFile file(QDir(m_dataDir).filePath(name));
        content += name.toUtf8() + ':' + (file.open(QIODevice::ReadOnly) ? file.readAll() : "(none)") + '\n';
    }
    return content;
}

// Only lines whose first word is the action count; other standard-error lines, such as the scan's
// "Scanning A - B" heading, do not match the pattern or name another action.
void CliTest::expectPlainProgress(const CliRun &result, const QString &action, int total,
                                  const QList<QPair<QString, int>> &counts)
{
    // A carriage return would mean the progress is redrawn in place, which is wrong when standard
    // error is not a terminal.
    QVERIFY2(!result.err.contains(QLatin1Char('\r')), qPrintable(result.err));
    static const QRegularExpression progress(QStringLiteral(R"(^(\w+) (\d+)/(\d+) \w+)"));
    QStringList lines;
    for (const QString &line : result.errLines()) {
        const QRegularExpressionMatch match = progress.match(line);
        if (match.hasMatch() && match.captured(1) == action)
            lines.append(line);
    }
    // A line at the start, at most one every five seconds after it, and the last.
    QVERIFY2(!lines.isEmpty() && lines.size() <= 2 + result.elapsedMs / 5000, qPrintable(result.err));
    const QString last = lines.constLast();
    // Example: action "Scanning" and total 12 require the last line to begin with "Scanning 12/12
    // ".
    QVERIFY2(last.startsWith(QStringLiteral("%1 %2/%2 ").arg(action).arg(total)), qPrintable(last));
    QVERIFY2(last.contains(QStringLiteral("(100%)")) && last.contains(QStringLiteral(", done in ")),
             qPrintable(last));
    // Example: the pair ("found", 5) requires ", 5 found" in the last line.
    for (const auto &[label, value] : counts)
        QVERIFY2(last.contains(QStringLiteral(", %1 %2").arg(value).arg(label)), qPrintable(last));
}

// ---- help and usage ----

void CliTest::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");
    QTest::addColumn<QString>("mentions"); // a part of the help, or empty
    // An empty mention checks nothing more, since every string contains the empty string.
    QTest::newRow("main") << QStringList{"--help"} << "Usage: quarnhub-cli COMMAND"
                          << "";
    QTest::newRow("scan csv") << QStringList{"scan", "--help"} << "Usage: quarnhub-cli scan"
                              << "--csv";
    // The two rows share arguments; this one checks that the timeout option is listed with its
    // value name.
    QTest::newRow("scan") << QStringList{"scan", "--help"} << "Usage: quarnhub-cli scan"
                          << "  --connect-timeout MS ";
    QTest::newRow("versions") << QStringList{"versions", "-h"} << "Usage: quarnhub-cli versions"
                              << "";
    QTest::newRow("update") << QStringList{"update", "--help"} << "Usage: quarnhub-cli update"
                            << "--force";
    QTest::newRow("monitor") << QStringList{"monitor", "--help"} << "Usage: quarnhub-cli monitor"
                             << "";
    QTest::newRow("settings") << QStringList{"settings", "--help"} << "Usage: quarnhub-cli settings"
                              << "at most 604800";
}

void CliTest::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    QFETCH(QString, mentions);
    const CliRun result = run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.startsWith(usage), qPrintable(result.out));
    QVERIFY2(result.out.contains(mentions), qPrintable(result.out));
    // Help is written to standard output only.
    QCOMPARE(result.err, QString());
    // Help reaches nothing: no miner and no service was asked.
    QCOMPARE(m_updates.requestCount(), 0);
}

void CliTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message"); // a part of the one line on standard error

    // A valid address, so each row that uses it is refused for the shape of its arguments, not for
    // the address.
    const QString a = host(1);
    QTest::newRow("no command") << QStringList{} << "No command given";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "Unknown command 'frobnicate'";
    QTest::newRow("unknown option") << QStringList{"scan", "--bogus"} << "bogus";
    QTest::newRow("missing value") << QStringList{"scan", "--from"} << "from";
    QTest::newRow("bad address") << QStringList{"scan", "--from", "192.168.1.256"}
                                 << "This field requires a valid IP.";
    // Together with the next rows: a batch size must be a whole number from 1 to 200.
    QTest::newRow("batch 0") << QStringList{"scan", "--batch", "0"}
                             << "Value must be greater than or equal to 1.";
    QTest::newRow("batch 201") << QStringList{"scan", "--batch", "201"}
                               << "Value must be less than or equal to 200.";
    QTest::newRow("batch text") << QStringList{"scan", "--batch", "many"} << "Value must be numeric.";
    QTest::newRow("scan argument") << QStringList{"scan", a} << "takes no argument";
    QTest::newRow("scan json and csv") << QStringList{"scan", "--json", "--csv"} << "not both";
    // Ranges are refused before any probe; even so they stay on loopback.
    QTest::newRow("range of a /8")
        << QStringList{"scan", "--from", "127.0.0.1", "--to", "127.255.255.254"}
        << "A scan range holds at most 65,536 addresses; this one holds 16,777,214.";
    QTest::newRow("range one past a /16")
        << QStringList{"scan", "--from", "127.0.0.0", "--to", "127.1.0.0"}
        << "A scan range holds at most 65,536 addresses; this one holds 65,537.";
    QTest::newRow("range backwards") << QStringList{"scan", "--from", host(9), "--to", host(2)}
                                     << QStringLiteral("--from %1 is after --to %2").arg(host(9), host(2));
    // Only --to is given, so the first address is the stored one from init(), host(1), which lies
    // after 127.0.59.255.
    QTest::newRow("range backwards from the stored first")
        << QStringList{"scan", "--to", "127.0.59.255"}
        << QStringLiteral("scan_interval_first %1 is after --to 127.0.59.255").arg(host(1));
    // With the next rows: the connect timeout must be a whole number of milliseconds from 1 to 60
    // 000.
    QTest::newRow("connect timeout 0") << QStringList{"scan", "--connect-timeout", "0"}
                                       << "--connect-timeout '0': Value must be greater than or equal to 1.";
    QTest::newRow("connect timeout past a minute")
        << QStringList{"scan", "--connect-timeout", "60001"} << "Value must be less than or equal to 60000.";
    QTest::newRow("connect timeout text")
        << QStringList{"scan", "--connect-timeout", "fast"} << "Value must be numeric.";
    QTest::newRow("connect timeout fraction")
        << QStringList{"scan", "--connect-timeout", "1.5"} << "Value must be a whole number.";
    // An update needs both a version and a choice of miners: --all or addresses, never both.
    QTest::newRow("update without version") << QStringList{"update", "--all"} << "--version";
    QTest::newRow("update without miners") << QStringList{"update", "--version", "2.0.1"} << "--all";
    QTest::newRow("update all and addresses")
        << QStringList{"update", "--version", "2.0.1", "--all", a} << "not both";
    QTest::newRow("update parallel 0") << QStringList{"update", "--version", "2.0.1", "--parallel", "0", a}
                                       << "Value must be greater than or equal to 1.";
    QTest::newRow("update bad address")
        << QStringList{"update", "--version", "2.0.1", "miner-7"} << "This field requires a valid IP.";
    // usageErrors adds this password to the secrets, so echoing it in the refusal would fail
    // cleanup().
    QTest::newRow("password argument")
        << QStringList{"update", "--version", "2.0.1", "--password=hunter2-secret", a} << "password";
    QTest::newRow("monitor address without --add") << QStringList{"monitor", a} << "--add";
    QTest::newRow("monitor bad address")
        << QStringList{"monitor", "--add", a, "10.0.0"} << "This field requires a valid IP.";
    QTest::newRow("monitor add and remove") << QStringList{"monitor", "--add", a, "--remove", a} << "one of";
    QTest::newRow("monitor list with an address") << QStringList{"monitor", "--list", a} << "no argument";
    QTest::newRow("monitor remove bad address")
        << QStringList{"monitor", "--remove", "10.0.0"} << "This field requires a valid IP.";
    QTest::newRow("unknown setting") << QStringList{"settings", "colour"} << "Unknown setting 'colour'";
    // Credentials are refused as arguments; the message points to standard input.
    QTest::newRow("credential argument")
        << QStringList{"settings", "api_key", "hunter2-secret"} << "standard input";
    QTest::newRow("too many values") << QStringList{"settings", "language", "en", "fa"}
                                     << "at most one value";
    QTest::newRow("settings option") << QStringList{"settings", "--force"} << "Unknown option '--force'";
    // The monitored list is not a setting the settings command writes; the message points to
    // monitor --add.
    QTest::newRow("monitored miners") << QStringList{"settings", "monitored_miners", "[]"} << "--add";
    QTest::newRow("versions argument") << QStringList{"versions", "all"} << "takes no argument";
}

// A usage error exits with 2, prints nothing on standard output and exactly one line on standard
// error.
void CliTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    m_secrets.append(QStringLiteral("hunter2-secret"));
    // Taken before the run so the comparison below catches any file the command wrote or created.
    const QByteArray before = storeFiles();
    const CliRun result = run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    QCOMPARE(result.errLines().size(), 1);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // A usage error changes nothing and reaches nobody.
    QCOMPARE(storeFiles(), before);
    QCOMPARE(m_updates.requestCount(), 0);
    QCOMPARE(m_monitoring.attemptCount(), 0);
}

// ---- scan ----

void CliTest::rangesRefusedBeforeAnyProbe_data()
{
    // The stored ends of the range, written through the settings command before the run.
    QTest::addColumn<QString>("storedFirst");
    QTest::addColumn<QString>("storedLast");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message"); // the whole line on standard error

    // 127.0.60.1 to 127.1.60.1: one address more than a /16, every one of them on loopback.
    const QString beyond = QStringLiteral("127.1.60.1");
    // The same refusal for every way of reaching the range, through arguments or through the
    // stored keys.
    const QString tooLarge =
        QStringLiteral("A scan range holds at most 65,536 addresses; this one holds 65,537.");
    QTest::newRow("scan --from --to")
        << host(1) << host(12) << QStringList{"scan", "--from", host(1), "--to", beyond} << tooLarge;
    QTest::newRow("scan of the stored range") << host(1) << beyond << QStringList{"scan"} << tooLarge;
    QTest::newRow("update --all of the stored range")
        << host(1) << beyond << QStringList{"update", "--version", "2.0.1", "--all"} << tooLarge;
    // The settings screen accepts a backwards range; the command line says what it would do instead.
    QTest::newRow("update --all of a backwards stored range")
        << host(12) << host(1) << QStringList{"update", "--version", "2.0.1", "--all"}
        << QStringLiteral(
               "scan_interval_first %1 is after scan_interval_last %2: a range runs from its first "
               "address up to its last.")
               .arg(host(12), host(1));
}

void CliTest::rangesRefusedBeforeAnyProbe()
{
    QFETCH(QString, storedFirst);
    QFETCH(QString, storedLast);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // Miners at both ends of the stored range, so a probe that started at either end would be
    // counted.
    for (const int part : {1, 12})
        QVERIFY2(m_farm->addMiner(loopbackAddress(kSlice, part)), qPrintable(m_farm->errorString()));
    // The settings command accepts these ends one key at a time, a too-wide or backwards pair
    // included; only the scan and update refuse the pair.
    store(QStringLiteral("scan_interval_first"), storedFirst);
    store(QStringLiteral("scan_interval_last"), storedLast);
    const CliRun result = run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    // The whole of standard error is this one line.
    QCOMPARE(result.errLines(), QStringList{message});
    // Not one probe left: the miners at both ends of the range saw nothing.
    for (FakeMiner *miner : m_farm->miners()) {
        // Zero connections, not only zero requests: the refusal came before any socket opened.
        QCOMPARE(miner->requestCount(), 0);
        QCOMPARE(miner->connectionCount(), 0);
    }
}

// Lists the five miners as JSON objects with a fixed key order, a null for every value the miner
// did not tell, and progress on standard error.
void CliTest::scanJson()
{
    // Miners at .1, .2, .5, .9 and .10 (so that address order is not text order), a web page without
    // the marker at .3, a miner that tells no version at .9 and one whose information fails at .5.
    for (const int part : {10, 2, 9, 1, 5})
        QVERIFY2(m_farm->addMiner(loopbackAddress(kSlice, part)), qPrintable(m_farm->errorString()));
    // A page without the marker: answered but not a miner, so it is neither listed nor asked for
    // its information.
    FakeMinerConfig plain;
    plain.page = "<html><body>A printer</body></html>";
    QVERIFY(m_farm->addMiner(loopbackAddress(kSlice, 3), plain));
    FakeMiner *noVersion = m_farm->miner(host(9));
    QJsonObject info = noVersion->infoObject();
    info.remove(QStringLiteral("fw_version"));
    info.insert(QStringLiteral("model"), QStringLiteral("Quarn S9 Lite"));
    noVersion->config().info = info;
    // Its information request fails with a 500; the miner is still listed, with only its address
    // known.
    m_farm->miner(host(5))->config().infoStatus = 500;

    // A batch of 3 over 12 addresses means several batches, so the ordering below cannot come from
    // a single batch.
    const CliRun result =
        run({QStringLiteral("scan"), QStringLiteral("--from"), host(1), QStringLiteral("--to"), host(12),
             QStringLiteral("--batch"), QStringLiteral("3"), QStringLiteral("--connect-timeout"),
             QStringLiteral("2000"), QStringLiteral("--json")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError && document.isArray(), qPrintable(result.out));
    const QJsonArray miners = document.array();
    QStringList addresses;
    for (const QJsonValue &miner : miners)
        addresses.append(miner.toObject().value(QStringLiteral("address")).toString());
    QCOMPARE(addresses, (QStringList{host(1), host(2), host(5), host(9), host(10)}));
    // 12 addresses from host(1) to host(12), 5 found; the page at .3 is not counted.
    expectPlainProgress(result, QStringLiteral("Scanning"), 12, {{QStringLiteral("found"), 5}});

    // The keys, in this order, in every object.
    static const QRegularExpression keyPattern(QStringLiteral(R"re("([a-z_]+)":)re"));
    const QString firstLine = result.out.split(QLatin1Char('\n')).value(1);
    QStringList keys;
    for (auto it = keyPattern.globalMatch(firstLine); it.hasNext();)
        keys.append(it.next().captured(1));
    QCOMPARE(keys, (QStringList{"address", "hostname", "model", "platform", "install_type", "build_name",
                                "fw_version"}));

    // A miner's values are its information; a version it does not tell is null.
    const auto expectMiner = [&](const QJsonObject &object, FakeMiner *miner) {
        const QJsonObject told = miner->infoObject();
        QCOMPARE(
            object.value(QStringLiteral("hostname")).toString(),
            told.value("system").toObject().value("network_status").toObject().value("hostname").toString());
        for (const char *key : {"model", "platform", "install_type", "build_name"})
            QCOMPARE(object.value(QLatin1String(key)), told.value(QLatin1String(key)));
    };
    expectMiner(miners.at(0).toObject(), m_farm->miner(host(1)));
    // host(1) keeps the farm's default information, whose version is this one.
    QCOMPARE(miners.at(0).toObject().value(QStringLiteral("fw_version")).toString(),
             QStringLiteral("2024.05.1"));
    // Index 3 is host(9) in address order.
    expectMiner(miners.at(3).toObject(), noVersion);
    QCOMPARE(miners.at(3).toObject().value(QStringLiteral("model")).toString(),
             QStringLiteral("Quarn S9 Lite"));
    QVERIFY(miners.at(3).toObject().value(QStringLiteral("fw_version")).isNull());
    // The miner whose information could not be read: everything but its address unknown.
    const QJsonObject unread = miners.at(2).toObject();
    // All seven keys are present even when unknown, so every object has the same shape.
    QCOMPARE(unread.size(), 7);
    for (const QString &key : unread.keys()) {
        if (key != QLatin1String("address"))
            QVERIFY2(unread.value(key).isNull(), qPrintable(key));
    }
    // Each found miner's information was read once before the listing.
    for (const int part : {1, 2, 5, 9, 10})
        QCOMPARE(m_farm->miner(host(part))->requestCount(QStringLiteral("/api/v1/info")), 1);
    QCOMPARE(m_farm->miner(host(3))->requestCount(QStringLiteral("/api/v1/info")), 0);
}

// Prints the stored range as an aligned table with the stored software version as the last column.
void CliTest::scanTable()
{
    QVERIFY(m_farm->addMiner(loopbackAddress(kSlice, 4)));
    QVERIFY(m_farm->addMiner(loopbackAddress(kSlice, 7)));
    // Shown in every row as the Selected Version.
    store(QStringLiteral("software_version"), QStringLiteral("2.0.1"));
    // The stored range (.1 to .12) and the stored batch size.
    const CliRun result = run({QStringLiteral("scan")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.err.contains(QStringLiteral("Scanning %1 - %2").arg(host(1), host(12))),
             qPrintable(result.err));
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One header line and one line per miner, none for the other addresses of the range.
    QCOMPARE(lines.size(), 3);
    for (const char *header : {"IP Address", "Host Name", "Miner Model", "Platform", "Installation Type",
                               "Build Name", "Current Version", "Selected Version"})
        QVERIFY2(lines.at(0).contains(QLatin1String(header)), qPrintable(lines.at(0)));
    QVERIFY(lines.at(1).startsWith(host(4)));
    QVERIFY(lines.at(2).startsWith(host(7)));
    // Columns are split on runs of two or more blanks, so a cell with single spaces such as "Quarn
    // Q19 Pro" stays whole.
    const QStringList cells = lines.at(2).split(QRegularExpression(QStringLiteral("\\s{2,}")));
    // The host name the farm gives a default miner, with the slice and the host part in it.
    QCOMPARE(cells.value(1), QStringLiteral("miner-%1-7").arg(kSlice));
    QCOMPARE(cells.value(2), QStringLiteral("Quarn Q19 Pro"));
    QCOMPARE(cells.constLast(), QStringLiteral("2.0.1"));
}

// ---- update ----

void CliTest::update_data()
{
    QTest::addColumn<int>("miners");
    QTest::addColumn<bool>("all");          // --all over the stored range, else the addresses
    QTest::addColumn<int>("parallel");      // 0: the stored max_parallel_updates (3)
    QTest::addColumn<int>("failingUpload"); // host part of a miner refusing the upload, or 0
    QTest::addColumn<int>("otherPassword"); // host part of a miner with another password, or 0
    QTest::addColumn<bool>("passwordFromInput");
    QTest::addColumn<int>("absent"); // host part of an address given without a miner, or 0
    QTest::addColumn<int>("exitCode");

    // Example, row "one upload refused, one address empty": 4 miners, at most 2 at once, the miner
    // at .3 answers its upload with 500, host(40) has no miner, and the command exits with 1.
    QTest::newRow("all succeed, addresses") << 5 << false << 2 << 0 << 0 << false << 0 << 0;
    QTest::newRow("all succeed, --all, stored limit") << 5 << true << 0 << 0 << 0 << false << 0 << 0;
    QTest::newRow("password from standard input") << 3 << false << 1 << 0 << 0 << true << 0 << 0;
    QTest::newRow("one upload refused, one address empty") << 4 << false << 2 << 3 << 0 << false << 40 << 1;
    // With --all the scan of the stored range finds the 4 miners; the one at .2 has a different
    // password.
    QTest::newRow("password refused") << 4 << true << 2 << 0 << 2 << false << 0 << 1;
}

void CliTest::update()
{
    QFETCH(int, miners);
    QFETCH(bool, all);
    QFETCH(int, parallel);
    QFETCH(int, failingUpload);
    QFETCH(int, otherPassword);
    QFETCH(bool, passwordFromInput);
    QFETCH(int, absent);
    QFETCH(int, exitCode);

    // The password the miners expect; when it comes on standard input the stored one is wrong on
    // purpose.
    const QString password = passwordFromInput ? kStdinPassword : kMinerPassword;
    QStringList addresses;
    for (int part = 1; part <= miners; ++part) {
        FakeMinerConfig config;
        config.password = part == otherPassword ? QStringLiteral("another-one") : password;
        // Tokens the miners hand out at login; cleanup() adds them to the secrets.
        config.token = QStringLiteral("tok-%1-SeCrEt").arg(part);
        config.uploadStatus = part == failingUpload ? 500 : 200;
        // Uploads overlap, so that the limit on them shows.
        config.uploadDelayMs = 250;
        QVERIFY2(m_farm->addMiner(loopbackAddress(kSlice, part), config), qPrintable(m_farm->errorString()));
        addresses.append(host(part));
    }
    // The stored password is a wrong one when the right one comes on standard input.
    store(QStringLiteral("miner_password"), passwordFromInput ? QStringLiteral("wrong-Pa55") : kMinerPassword,
          true);
    m_secrets.append(QStringLiteral("wrong-Pa55"));
    // Used by the row with parallel 0; the other rows override it with --parallel.
    store(QStringLiteral("max_parallel_updates"), QStringLiteral("3"));

    QStringList arguments{QStringLiteral("update"), QStringLiteral("--version"), QStringLiteral("2.0.1")};
    if (parallel > 0)
        arguments << QStringLiteral("--parallel") << QString::number(parallel);
    if (passwordFromInput)
        arguments << QStringLiteral("--password-stdin");
    // The address is added to the list only; --all replaces the list entirely.
    if (absent)
        addresses.append(host(absent));
    arguments += all ? QStringList{QStringLiteral("--all")} : addresses;
    // The password goes on standard input with a line end only for the --password-stdin row.
    const CliRun result = run(arguments, passwordFromInput ? kStdinPassword.toUtf8() + '\n' : QByteArray());
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.out + result.err));

    // One login and one upload per miner (none after a refused login), at most the limit at once.
    const int limit = parallel > 0 ? parallel : 3;
    for (FakeMiner *miner : m_farm->miners()) {
        const bool refused = otherPassword != 0 && miner->host() == host(otherPassword);
        // Each miner is asked to unlock exactly once, the refused one included; only a miner that
        // logged in gets an upload.
        QCOMPARE(miner->requestCount(QStringLiteral("/api/v1/unlock")), 1);
        QCOMPARE(miner->uploadsReceived(), refused ? 0 : 1);
    }
    QVERIFY2(m_farm->maxUploadsInFlight() <= limit,
             qPrintable(QString::number(m_farm->maxUploadsInFlight())));
    // Equality proves the limit is reached, not just respected. Examples: 5 miners, limit 2 gives
    // 2; 3 miners, limit 1 gives 1; 4 miners with one refused login, limit 2 gives min(2, 3) = 2.
    QCOMPARE(m_farm->maxUploadsInFlight(), std::min(limit, miners - (otherPassword ? 1 : 0)));
    // The release file was downloaded once for the whole update.
    QCOMPARE(m_updates.downloadsStarted(QStringLiteral("/firmware/quarnos-2.0.1.bin")), 1);

    // One line per miner as it ended (any order), every address without a miner, then the summary line.
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Example: 4 miners and an address without a miner give 4 + 1 + 1 = 6 lines, the last being
    // the summary.
    QCOMPARE(lines.size(), miners + (absent ? 1 : 0) + 1);
    const QStringList outcomes = lines.mid(0, lines.size() - 1);
    for (int part = 1; part <= miners; ++part) {
        // The ": " after the address keeps host(1) from also matching the lines of an address such
        // as 127.0.60.10.
        const QStringList mine = outcomes.filter(QRegularExpression(
            QStringLiteral("^") + QRegularExpression::escape(host(part)) + QStringLiteral(": ")));
        QCOMPARE(mine.size(), 1);
        if (part == failingUpload)
            QCOMPARE(mine.first(),
                     host(part) + QStringLiteral(": failed, Update failed, server responded with: 500"));
        else if (part == otherPassword)
            QCOMPARE(mine.first(), host(part) + QStringLiteral(": failed, Wrong Miner Password"));
        else
            QCOMPARE(mine.first(), host(part) + QStringLiteral(": updated"));
    }
    if (absent)
        QCOMPARE(outcomes.first(), host(absent) + QStringLiteral(": not updated, no miner answered"));
    // Example: one refused upload and no refused password give failed 1, succeeded 3, so the
    // summary reads "Installed 2.0.1 on 3 of 4 miners; 1 failed, 0 skipped (already on 2.0.1); 1
    // addresses had no miner."
    const int failed = (failingUpload ? 1 : 0) + (otherPassword ? 1 : 0);
    const int succeeded = miners - failed;
    QString summary =
        QStringLiteral("Installed 2.0.1 on %1 of %2 miners; %3 failed, 0 skipped (already on 2.0.1)")
            .arg(succeeded)
            .arg(miners)
            .arg(failed);
    if (absent)
        summary += QStringLiteral("; 1 addresses had no miner");
    QCOMPARE(lines.constLast(), summary + QLatin1Char('.'));
    // The reasons are on standard output; standard error does not repeat them.
    QVERIFY2(!result.err.contains(QStringLiteral("Update installation failed")), qPrintable(result.err));
    QVERIFY2(!result.err.contains(QStringLiteral("Error updating miner")), qPrintable(result.err));

    // Progress on standard error: the scan, then the update, whose figures add up at the end.
    expectPlainProgress(result, QStringLiteral("Scanning"), all ? 12 : miners + (absent ? 1 : 0),
                        {{QStringLiteral("found"), miners}});
    // At the end nothing is in progress or waiting, and updated plus failed equals the miner
    // count.
    expectPlainProgress(result, QStringLiteral("Updating"), miners,
                        {{QStringLiteral("updated"), succeeded},
                         {QStringLiteral("failed"), failed},
                         {QStringLiteral("in progress"), 0},
                         {QStringLiteral("waiting"), 0}});
    // A refused password is said plainly.
    // (0 names no miner: the address part of a real one is never 0.)
    QCOMPARE(otherPassword != 0 &&
                 result.err.contains(QStringLiteral("Wrong Miner Password detected for miner: ") +
                                     host(otherPassword)),
             otherPassword != 0);
}

// Ctrl+C while the first of four miners (one at a time) is uploading: it finishes, no other starts, the
// summary so far is printed and the exit code is 130. A second Ctrl+C does not wait for it.
void CliTest::updateInterrupted_data()
{
    QTest::addColumn<int>("interrupts");
    QTest::newRow("Ctrl+C once") << 1;
    QTest::newRow("Ctrl+C twice") << 2;
}

void CliTest::updateInterrupted()
{
    QFETCH(int, interrupts);
    FakeMinerConfig config;
    config.password = kMinerPassword;
    // Four miners at .1 to .4 sharing the stored password.
    QVERIFY2(!m_farm->addMiners(kSlice, 1, 4, config).isEmpty(), qPrintable(m_farm->errorString()));
    store(QStringLiteral("miner_password"), kMinerPassword, true);
    // The first miner's answer to its upload waits until the command has taken the interrupt in, so the
    // order does not hang on how fast either process runs.
    const QString uploadPath = QStringLiteral("/api/v1/firmware/update");
    // The farm keeps each upload to this path unanswered until released.
    m_farm->hold(uploadPath);

    // One at a time, so the held upload of the first miner is the only one in flight when the
    // interrupt arrives.
    const std::unique_ptr<QProcess> process =
        start({QStringLiteral("update"), QStringLiteral("--version"), QStringLiteral("2.0.1"),
               QStringLiteral("--parallel"), QStringLiteral("1"), host(1), host(2), host(3), host(4)});
    process->closeWriteChannel();
    // Exactly one held upload means the command is mid-upload on its first miner.
    QVERIFY(waitForRealTime([&] { return m_farm->heldCount(uploadPath) == 1; }, 30000));
    QByteArray errors;
    QVERIFY(askToStop(*process));
    // Standard error is read here as it comes; "Stopping:" shows the interrupt was taken in. What
    // is read here is not in finish()'s result.
    QVERIFY2(waitForRealTime(
                 [&] {
                     errors += process->readAllStandardError();
                     return errors.contains("Stopping:");
                 },
                 30000),
             errors.constData());
    // Twice: a second interrupt while the upload is still held. Once: the held upload is answered
    // so the miner in flight can finish.
    if (interrupts == 2)
        QVERIFY(askToStop(*process));
    else
        m_farm->releaseHeld();
    const CliRun result = finish(*process);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // 130 in both cases.
    QVERIFY2(result.exitCode == 130, qPrintable(result.out + result.err));

    int uploads = 0;
    for (FakeMiner *miner : m_farm->miners())
        uploads += miner->uploadsReceived();
    // One upload arrived in both cases: the one held when the interrupt came; no other miner was
    // started.
    QCOMPARE(uploads, 1);
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty(), qPrintable(result.err));
    if (interrupts == 1) {
        // The miner in flight finished; the three others were never started.
        QCOMPARE(lines.filter(QStringLiteral(": updated")).size(), 1);
        QCOMPARE(lines.filter(QStringLiteral(": not started")).size(), 3);
        // Example of the once case: 1 updated, 0 failed, 0 skipped, 3 not started.
        QCOMPARE(lines.constLast(), QStringLiteral("Installed 2.0.1 on 1 of 4 miners; 0 failed, 0 skipped "
                                                   "(already on 2.0.1), 3 not started; interrupted."));
    } else {
        QCOMPARE(lines.filter(QStringLiteral(": not started")).size(), 3);
        QCOMPARE(lines.constLast(), QStringLiteral("Installed 2.0.1 on 0 of 4 miners; 0 failed, 0 skipped "
                                                   "(already on 2.0.1), 3 not started, 1 aborted in flight; "
                                                   "interrupted."));
    }
    // Answers any upload still held in the twice case before the farm is reset in cleanup().
    m_farm->releaseHeld();
}

void CliTest::updateSkipsCurrentUnlessForced_data()
{
    QTest::addColumn<bool>("force");
    QTest::newRow("skipped") << false;
    QTest::newRow("--force") << true;
}

void CliTest::updateSkipsCurrentUnlessForced()
{
    QFETCH(bool, force);
    FakeMinerConfig config;
    config.password = kMinerPassword;
    const QList<FakeMiner *> fakes = m_farm->addMiners(kSlice, 1, 2, config);
    QVERIFY2(!fakes.isEmpty(), qPrintable(m_farm->errorString()));
    // The second miner already reports the target version.
    QJsonObject info = fakes.at(1)->infoObject();
    info.insert(QStringLiteral("fw_version"), QStringLiteral("2.0.1"));
    fakes.at(1)->config().info = info;
    store(QStringLiteral("miner_password"), kMinerPassword, true);

    QStringList arguments{QStringLiteral("update"), QStringLiteral("--version"), QStringLiteral("2.0.1"),
                          host(1), host(2)};
    if (force)
        arguments << QStringLiteral("--force");
    const CliRun result = run(arguments);
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QCOMPARE(fakes.at(0)->uploadsReceived(), 1);
    QCOMPARE(fakes.at(1)->uploadsReceived(), force ? 1 : 0);
    // A skipped miner is never asked to unlock: the version it reports decides the skip before any
    // login.
    QCOMPARE(fakes.at(1)->requestCount(QStringLiteral("/api/v1/unlock")), force ? 1 : 0);
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.contains(
        host(2) + (force ? QStringLiteral(": updated") : QStringLiteral(": skipped, already runs 2.0.1"))));
    // Example, without --force: one installed, one skipped, "Installed 2.0.1 on 1 of 2 miners; 0
    // failed, 1 skipped (already on 2.0.1)."
    QCOMPARE(lines.constLast(),
             QStringLiteral("Installed 2.0.1 on %1 of 2 miners; 0 failed, %2 skipped (already "
                            "on 2.0.1).")
                 .arg(force ? 2 : 1)
                 .arg(force ? 0 : 1));
}

// A version the catalogue does not know: refused with the list, before any miner hears a thing.
void CliTest::updateChecksTheVersionFirst()
{
    // Three miners at .1 to .3 on the stored range, so --all would reach them if the version were
    // not refused first.
    QVERIFY2(!m_farm->addMiners(kSlice, 1, 3).isEmpty(), qPrintable(m_farm->errorString()));
    const CliRun result = run({QStringLiteral("update"), QStringLiteral("--version"), QStringLiteral("9.9.9"),
                               QStringLiteral("--all")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    // The list of versions is the service's own, joined with ", ".
    QCOMPARE(result.errLines(),
             QStringList{QStringLiteral("Version 9.9.9 is not in the update catalogue. Versions: %1.")
                             .arg(m_updates.versions().join(QStringLiteral(", ")))});
    // Not a single request reached any miner.
    for (FakeMiner *miner : m_farm->miners())
        QCOMPARE(miner->requestCount(), 0);
}

// Why a miner was not updated, on its line: never a missing release when the service could not be asked.
void CliTest::updateReasons_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // a prefix of the text after "ADDRESS: failed, "
    QTest::newRow("update service unreachable")
        << QStringLiteral("service")
        << QStringLiteral("Could not reach the update service at https://127.0.0.1:");
    QTest::newRow("no release for the model")
        << QStringLiteral("release")
        << QStringLiteral("No release 2.0.1 for this miner's model (Quarn Z7 Test)");
}

// One miner, one update; the line for it must name the right cause, and no upload may be sent.
void CliTest::updateReasons()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    FakeMinerConfig config;
    config.password = kMinerPassword;
    FakeMiner *fake = m_farm->addMiner(loopbackAddress(kSlice, 1), config);
    QVERIFY2(fake, qPrintable(m_farm->errorString()));
    store(QStringLiteral("miner_password"), kMinerPassword, true);
    // The update service outlives the slot, so the route override is cleared on every exit from
    // this slot, a failed check included.
    const auto restore =
        qScopeGuard([this] { m_updates.clearRouteOverride(FakeUpdateService::Route::Catalogue); });
    if (kind == QLatin1String("service")) {
        // The catalogue connection is dropped, so the service cannot be asked.
        m_updates.setRouteOverride(FakeUpdateService::Route::Catalogue,
                                   FakeRouteOverride{.dropConnection = true});
    } else {
        QJsonObject info = fake->infoObject();
        info.insert(QStringLiteral("model"), QStringLiteral("Quarn Z7 Test"));
        fake->config().info = info;
        // An empty release list for exactly this model, platform and installation type, so the
        // service answers but has nothing for the miner.
        m_updates.setReleases(QStringLiteral("Quarn Z7 Test"),
                              info.value(QStringLiteral("platform")).toString(),
                              info.value(QStringLiteral("install_type")).toString(), {});
    }
    const CliRun result =
        run({QStringLiteral("update"), QStringLiteral("--version"), QStringLiteral("2.0.1"), host(1)});
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 1, qPrintable(result.out + result.err));
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The miner's line and the summary line.
    QCOMPARE(lines.size(), 2);
    const QString prefix = host(1) + QStringLiteral(": failed, ") + reason;
    QVERIFY2(lines.first().startsWith(prefix), qPrintable(lines.first()));
    // The service case must not turn into a missing release.
    QVERIFY2(!lines.first().contains(QStringLiteral("No release")) || kind == QLatin1String("release"),
             qPrintable(lines.first()));
    QCOMPARE(fake->uploadsReceived(), 0);
}

namespace {

// A strict reader of RFC 4180 text: records of fields, quoted fields with doubled quotes, CRLF line ends.
// Fails (returns nothing) on a stray quote or a bare line feed.
std::optional<QList<QStringList>> readCsv(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    qsizetype i = 0;
    bool fieldStarted = false;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // A quote opens a quoted field only where the field starts; a quote inside an unquoted
        // field falls through to the refusal further down.
        if (!fieldStarted && c == QLatin1Char('"')) {
            ++i;
            for (;;) {
                if (i >= text.size())
                    return std::nullopt;
                if (text.at(i) == QLatin1Char('"')) {
                    // A doubled quote inside quotes is one literal quote: the text "a""b" in
                    // quotes reads as a"b.
                    if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text.at(i++);
            }
            fieldStarted = true;
            // After the closing quote only a comma, a CR or the end of text may follow; text such
            // as "a"x fails.
            if (i < text.size() && text.at(i) != QLatin1Char(',') && text.at(i) != QLatin1Char('\r'))
                return std::nullopt;
            // fieldStarted stays true, so a quoted empty field still counts as started when the
            // end-of-text check runs.
            continue;
        }
        // A comma ends the field even when it is empty: ",\r\n" gives a record of two empty
        // fields.
        if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
            fieldStarted = false;
            ++i;
        } else if (c == QLatin1Char('\r')) {
            // A CR must be followed by an LF; a CR alone makes the text unreadable.
            if (i + 1 >= text.size() || text.at(i + 1) != QLatin1Char('\n'))
                return std::nullopt;
            record << field;
            records << record;
            record.clear();
            field.clear();
            fieldStarted = false;
            i += 2;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\n')) {
            return std::nullopt;
        } else {
            field += c;
            fieldStarted = true;
            ++i;
        }
    }
    // Text that ends inside a record fails; empty text gives zero records.
    if (fieldStarted || !record.isEmpty())
        return std::nullopt; // the last record has no line end
    return records;
}

} // namespace

void CliTest::scanCsv()
{
    // Added in reverse order so the listing's own sorting shows.
    for (const int part : {2, 1})
        QVERIFY2(m_farm->addMiner(loopbackAddress(kSlice, part)), qPrintable(m_farm->errorString()));
    // A host name with a comma and quotes, and a model with a quote, as an operator may type them.
    FakeMiner *odd = m_farm->miner(host(2));
    QJsonObject info = odd->infoObject();
    // The nested objects are values, so each level is changed and written back into the one above
    // it.
    QJsonObject system = info.value(QStringLiteral("system")).toObject();
    QJsonObject network = system.value(QStringLiteral("network_status")).toObject();
    network.insert(QStringLiteral("hostname"), QStringLiteral("rack 4, \"north\" row"));
    system.insert(QStringLiteral("network_status"), network);
    info.insert(QStringLiteral("system"), system);
    info.insert(QStringLiteral("model"), QStringLiteral("Quarn 19\" Pro"));
    // No version told, so its field must be empty rather than some placeholder.
    info.remove(QStringLiteral("fw_version"));
    odd->config().info = info;

    const CliRun result = run({QStringLiteral("scan"), QStringLiteral("--from"), host(1),
                               QStringLiteral("--to"), host(3), QStringLiteral("--csv")});
    QVERIFY(result.finished);
    QVERIFY2(result.exitStatus == QProcess::NormalExit && result.exitCode == 0, qPrintable(result.err));
    // The raw bytes, so the CRLF record ends are checked as the command wrote them.
    const std::optional<QList<QStringList>> records = readCsv(QString::fromUtf8(result.rawOut));
    QVERIFY2(records, result.rawOut.constData());
    // The header record and one record per miner.
    QCOMPARE(records->size(), 3);
    QCOMPARE(records->at(0), (QStringList{"address", "hostname", "model", "platform", "install_type",
                                          "build_name", "fw_version"}));
    const FakeMiner *plain = m_farm->miner(host(1));
    const QJsonObject plainInfo = plain->infoObject();
    QCOMPARE(records->at(1).value(0), host(1));
    QCOMPARE(records->at(1).value(2), plainInfo.value(QStringLiteral("model")).toString());
    QCOMPARE(records->at(1).value(6), plainInfo.value(QStringLiteral("fw_version")).toString());
    QCOMPARE(records->at(2).value(0), host(2));
    QCOMPARE(records->at(2).value(1), QStringLiteral("rack 4, \"north\" row"));
    QCOMPARE(records->at(2).value(2), QStringLiteral("Quarn 19\" Pro"));
    QCOMPARE(records->at(2).value(6), QString()); // no version told
    // Every record has seven fields, so no comma inside a value split a field.
    for (const QStringList &record : *records)
        QCOMPARE(record.size(), 7);
}

// ---- monitor ----

// The stored list, read and changed without starting the bridge.
void CliTest::monitorListAndRemove()
{
    // Addresses with no miner behind them: listing and removing read and change only the stored
    // list.
    const QString a = host(21), b = host(22), c = host(23);
    writeMonitoredMiners(QStringLiteral("[\"%1\",\"%2\",\"%3\"]").arg(a, b, c));
    // The service's attempt count before the runs, so any link opened by them would show.
    const int linksBefore = m_monitoring.attemptCount();
    const CliRun listed = run({QStringLiteral("monitor"), QStringLiteral("--list")});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.out, QStringLiteral("%1\n%2\n%3\n").arg(a, b, c));

    // b, an address never monitored, and b again: the result reports 1 removed and 1 not
    // monitored, so the repeated b counts as neither.
    const CliRun removed = run({QStringLiteral("monitor"), QStringLiteral("--remove"), b, host(99), b});
    QCOMPARE(removed.exitCode, 0);
    QVERIFY2(removed.err.contains(QStringLiteral("Removed 1 miners from monitoring (1 were not monitored).")),
             qPrintable(removed.err));
    // The stored list, as the settings command prints it, has b gone and the order of the rest
    // kept.
    QCOMPARE(run({QStringLiteral("settings"), QStringLiteral("monitored_miners")}).out.trimmed(),
             QStringLiteral("[\"%1\",\"%2\"]").arg(a, c));
    QCOMPARE(run({QStringLiteral("monitor"), QStringLiteral("--list")}).out,
             QStringLiteral("%1\n%2\n").arg(a, c));
    // No link was opened for any of it.
    QCOMPARE(m_monitoring.attemptCount(), linksBefore);

    // With an empty list, standard output stays empty and the note goes to standard error.
    writeMonitoredMiners(QStringLiteral("[]"));
    const CliRun none = run({QStringLiteral("monitor"), QStringLiteral("--list")});
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.out, QString());
    QVERIFY(none.err.contains(QStringLiteral("No miner is monitored")));
}

void CliTest::monitor_data()
{
    QTest::addColumn<int>("stopSignal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// The first run adds two miners, carries out a command of the service and stops on a signal; the
// second restores the stored miners by itself and shows the routine lines with --verbose.
void CliTest::monitor()
{
#if !defined(Q_OS_UNIX)
    QSKIP("stops the process with POSIX signals");
#else
    QFETCH(int, stopSignal);
    QVERIFY(m_farm->addMiner(loopbackAddress(kSlice, 11)));
    QVERIFY(m_farm->addMiner(loopbackAddress(kSlice, 12)));
    // Both credentials go in through standard input, as a credential argument is refused.
    store(QStringLiteral("api_key"), kApiKey, true);
    store(QStringLiteral("miner_password"), kMinerPassword, true);
    // Links left from earlier slots are closed and the attempt count taken, so only this run's
    // links count below.
    m_monitoring.closeAllLinks();
    const int linksBefore = m_monitoring.attemptCount();

    // Links above `from` whose hello carried the stored API key.
    const auto hellos = [this](int from) {
        // Counts distinct links numbered above `from` that sent a frame with the stored key and a
        // MAC address but no data or logs, which is how a hello differs from the frames after it.
        QSet<int> links;
        for (const MonitoringFrame &frame : m_monitoring.frames()) {
            const QJsonObject json = frame.json();
            if (frame.link > from && json.value(QStringLiteral("api_key")).toString() == kApiKey &&
                json.contains(QStringLiteral("mac_address")) && !json.contains(QStringLiteral("data")) &&
                !json.contains(QStringLiteral("logs")))
                links.insert(frame.link);
        }
        return int(links.size());
    };

    // First run: adds two miners, stores them, connects each.
    std::unique_ptr<QProcess> process =
        start({QStringLiteral("monitor"), QStringLiteral("--add"), host(11), host(12)});
    // Both miners linked and both said hello; on time-out the message is what the command wrote on
    // standard error.
    QVERIFY2(
        waitForRealTime([&] { return m_monitoring.openLinkCount() == 2 && hellos(linksBefore) == 2; }, 30000),
        qPrintable(QString::fromUtf8(process->readAllStandardError())));

    // A command of the service with secrets in it; the monitor carries it out and prints its lines.
    const int link = m_monitoring.openLinks().constFirst();
    // The command's passwords are secrets too: printing them in the monitor's lines would fail
    // cleanup().
    m_secrets << QStringLiteral("old-SeCrEt-1") << QStringLiteral("new-SeCrEt-2");
    QVERIFY(m_monitoring.sendJson(link, QJsonObject{{"command", "change_password"},
                                                    {"current_password", "old-SeCrEt-1"},
                                                    {"new_password", "new-SeCrEt-2"}}));
    // A request to the settings path on the farm shows the command reached a miner.
    QVERIFY(
        waitForRealTime([&] { return m_farm->requestCount(QStringLiteral("/api/v1/settings")) > 0; }, 30000));

    ::kill(pid_t(process->processId()), stopSignal);
    CliRun result = finish(*process);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // A monitor stopped by either signal ends normally with 0.
    QCOMPARE(result.exitCode, 0);
    // The first line of standard output names the monitoring server in effect.
    QVERIFY2(result.out.contains(QStringLiteral("Loaded monitoring server: de")), qPrintable(result.out));
    QVERIFY2(
        result.err.contains(stopSignal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT")),
        qPrintable(result.err));
    // Every console line begins with its local time stamp; by default the commands of the service are
    // printed and the routine lines (the logs fetched at the start) are not.
    static const QRegularExpression stamped(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    const QStringList outLines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!outLines.isEmpty());
    // Each line starts with year-month-day, hours:minutes:seconds and milliseconds, then a space.
    for (const QString &line : outLines)
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(result.out.contains(QStringLiteral("Received WebSocket message: ")), qPrintable(result.out));
    QVERIFY2(!result.out.contains(QStringLiteral("Fetching status logs from")), qPrintable(result.out));
    // Every link was closed by the monitor before it ended.
    QVERIFY(waitForRealTime([&] { return m_monitoring.openLinkCount() == 0; }, 5000));

    // The two addresses added with --add were stored in the order given.
    const CliRun stored = run({QStringLiteral("settings"), QStringLiteral("monitored_miners")});
    QCOMPARE(stored.out.trimmed(), QStringLiteral("[\"%1\",\"%2\"]").arg(host(11), host(12)));

    // Second run: restores the stored miners by itself.
    const int linksAfterFirst = m_monitoring.attemptCount();
    // --verbose adds the routine lines.
    process = start({QStringLiteral("monitor"), QStringLiteral("--verbose")});
    // Output is collected while waiting, since finish() later returns only what was still
    // buffered.
    QString restoreLines;
    QString verboseOut; // what standard output printed so far
    QVERIFY(waitForRealTime(
        [&] {
            restoreLines += QString::fromUtf8(process->readAllStandardError());
            verboseOut += QString::fromUtf8(process->readAllStandardOutput());
            // The restore is announced on standard error with the number of stored miners.
            return restoreLines.contains(QStringLiteral("Monitoring 2 miners"));
        },
        30000));
    // On time-out the message gives the open links, hellos, attempts and baseline, then what
    // standard error holds.
    QVERIFY2(waitForRealTime(
                 [&] { return m_monitoring.openLinkCount() == 2 && hellos(linksAfterFirst) == 2; }, 30000),
             qPrintable(QStringLiteral("links %1, hellos %2, attempts %3 (from %4): ")
                            .arg(m_monitoring.openLinkCount())
                            .arg(hellos(linksAfterFirst))
                            .arg(m_monitoring.attemptCount())
                            .arg(linksAfterFirst) +
                        QString::fromUtf8(process->readAllStandardError())));
    ::kill(pid_t(process->processId()), stopSignal);
    result = finish(*process);
    // Adds what remained after the stop to what was read earlier.
    verboseOut += result.out;
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    // The routine line hidden in the first run shows with --verbose.
    QVERIFY2(verboseOut.contains(QStringLiteral("Fetching status logs from")), qPrintable(verboseOut));
    QVERIFY(waitForRealTime([&] { return m_monitoring.openLinkCount() == 0; }, 5000));
#endif
}

// ---- settings ----

void CliTest::settingsRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("fromInput");
    QTest::addColumn<QString>("message");

    // The same lower-bound message with the limit filled in: 1 for batch size and parallel
    // updates, 0 for the refresh interval.
    const QString atLeast = QStringLiteral("Value must be greater than or equal to %1.");
    QTest::newRow("batch 0") << "scan_batch_size"
                             << "0" << false << atLeast.arg(1);
    QTest::newRow("batch 201") << "scan_batch_size"
                               << "201" << false << "Value must be less than or equal to 200.";
    QTest::newRow("batch empty") << "scan_batch_size"
                                 << "" << false << "Value must be numeric.";
    QTest::newRow("batch fraction") << "scan_batch_size"
                                    << "2.5" << false << "Value must be a whole number.";
    QTest::newRow("address 256") << "scan_interval_first"
                                 << "192.168.1.256" << false << "This field requires a valid IP.";
    // A single blank counts as empty.
    QTest::newRow("address empty") << "scan_interval_last"
                                   << " " << false << "This field cannot be empty.";
    QTest::newRow("parallel 0") << "max_parallel_updates"
                                << "0" << false << atLeast.arg(1);
    QTest::newRow("refresh negative") << "self_refresh_interval"
                                      << "-5" << false << atLeast.arg(0);
    QTest::newRow("refresh past a week")
        << "self_refresh_interval"
        << "604801" << false << "Value must be less than or equal to 604800.";
    // Any value above 604800 is refused with the same upper bound.
    QTest::newRow("refresh that wraps a timer")
        << "self_refresh_interval"
        << "4294968" << false << "Value must be less than or equal to 604800.";
    // Credentials arrive on standard input; blanks alone count as empty.
    QTest::newRow("api key blank") << "api_key"
                                   << "   " << true << "This field cannot be empty.";
    QTest::newRow("password empty") << "miner_password"
                                    << "" << true << "This field cannot be empty.";
    QTest::newRow("server") << "monitoring_server"
                            << "us" << false << "Value must be one of: de, ru1, ru2, fr, me.";
    // The refusal lists the versions the catalogue offers.
    QTest::newRow("version not in catalogue") << "software_version"
                                              << "9.9.9" << false << "2.0.1, 2.1.0-beta";
    QTest::newRow("keep settings") << "keep_settings"
                                   << "maybe" << false << "Value must be true or false.";
    QTest::newRow("language") << "language"
                              << "de" << false << "Value must be one of: en, ru, fa, zh, es.";
}

void CliTest::settingsRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, fromInput);
    QFETCH(QString, message);

    // A password is stored first so the credential file exists, and a refused credential must
    // leave it untouched.
    store(QStringLiteral("miner_password"), kMinerPassword, true);
    const QByteArray before = storeFiles();
    const CliRun result =
        fromInput ? run({QStringLiteral("settings"), key, QStringLiteral("-")}, value.toUtf8() + '\n')
                  : run({QStringLiteral("settings"), key, value});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    QCOMPARE(result.errLines().size(), 1);
    // The single line starts with the key that was refused.
    QVERIFY2(result.err.startsWith(key + QStringLiteral(": ")), qPrintable(result.err));
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // Nothing was written.
    QCOMPARE(storeFiles(), before);
}

void CliTest::settingsAccepted_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");

    // Accepted values are shown after normalisation: " 1 " becomes 1, leading zeros in an address
    // go, " RU1 " becomes ru1.
    QTest::newRow("batch 200") << "scan_batch_size"
                               << "200"
                               << "200";
    QTest::newRow("batch 1") << "scan_batch_size"
                             << " 1 "
                             << "1";
    QTest::newRow("refresh off") << "self_refresh_interval"
                                 << "0"
                                 << "0";
    QTest::newRow("refresh a week") << "self_refresh_interval"
                                    << "604800"
                                    << "604800";
    QTest::newRow("parallel") << "max_parallel_updates"
                              << "7"
                              << "7";
    QTest::newRow("leading zeros") << "scan_interval_first"
                                   << "127.000.060.001"
                                   << "127.0.60.1";
    QTest::newRow("last address") << "scan_interval_last"
                                  << "127.0.60.200"
                                  << "127.0.60.200";
    QTest::newRow("keep off") << "keep_settings"
                              << "false"
                              << "false";
    QTest::newRow("server") << "monitoring_server"
                            << "ru2"
                            << "ru2";
    QTest::newRow("server in capitals, blanks around") << "monitoring_server"
                                                       << " RU1 "
                                                       << "ru1";
    QTest::newRow("address with blanks around") << "scan_interval_last"
                                                << "\t127.0.60.9 "
                                                << "127.0.60.9";
    QTest::newRow("version") << "software_version"
                             << "2.1.0-beta"
                             << "2.1.0-beta";
    QTest::newRow("language") << "language"
                              << "fa"
                              << "fa";
}

void CliTest::settingsAccepted()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, shown);

    // Setting a value echoes "key: shown".
    const CliRun set = run({QStringLiteral("settings"), key, value});
    QCOMPARE(set.exitCode, 0);
    QCOMPARE(set.out.trimmed(), key + QStringLiteral(": ") + shown);
    // A new process reads it back.
    const CliRun read = run({QStringLiteral("settings"), key});
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(read.out.trimmed(), shown);
}

void CliTest::settingsShowsNoCredential()
{
    // Before any credential is stored, each is reported as not set.
    const CliRun before = run({QStringLiteral("settings")});
    QCOMPARE(before.exitCode, 0);
    QVERIFY2(before.out.contains(QStringLiteral("miner_password: not set\n")), qPrintable(before.out));
    QVERIFY(before.out.contains(QStringLiteral("api_key: not set\n")));

    store(QStringLiteral("miner_password"), kMinerPassword, true);
    store(QStringLiteral("api_key"), kApiKey, true);
    const CliRun after = run({QStringLiteral("settings")});
    QCOMPARE(after.exitCode, 0);
    // Every key of the store, one per line, the credentials only as set.
    QCOMPARE(after.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 12);
    QVERIFY(after.out.contains(QStringLiteral("miner_password: set\n")));
    QVERIFY(after.out.contains(QStringLiteral("api_key: set\n")));
    QVERIFY(after.out.contains(QStringLiteral("scan_interval_first: %1\n").arg(host(1))));
    // Reading a credential by name says only "set".
    QCOMPARE(run({QStringLiteral("settings"), QStringLiteral("api_key")}).out, QStringLiteral("set\n"));
    // The credentials stay out of preferences.json, and the secrets file is the user's alone.
    QFile preferences(QDir(m_dataDir).filePath(QStringLiteral("preferences.json")));
    QVERIFY(preferences.open(QIODevice::ReadOnly));
    const QByteArray text = preferences.readAll();
    // Neither credential appears in preferences.json.
    QVERIFY(!text.contains(kMinerPassword.toUtf8()) && !text.contains(kApiKey.toUtf8()));
    // Neither group nor others may read the credential file.
    QCOMPARE(QFile::permissions(QDir(m_dataDir).filePath(QStringLiteral("secrets.json"))) &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

// ---- versions and failures ----

void CliTest::versions()
{
    const CliRun result = run({QStringLiteral("versions")});
    QCOMPARE(result.exitCode, 0);
    // The exact list the update service offers, one per line.
    QCOMPARE(result.out, QStringLiteral("2.0.1\n2.1.0-beta\n"));
}

void CliTest::failuresGiveOneMessage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("updateUrl");
    QTest::addColumn<QString>("message");

    // Port 9 on loopback: nothing listens, the connection is refused at once.
    const QString closed = QStringLiteral("https://127.0.0.1:9");
    // The service is named with its address, never taken for a missing release.
    const QString unreachable = QStringLiteral("Could not reach the update service at %1: ").arg(closed);
    // Each row's failure must give one final line naming what failed; the unreachable service is
    // named with its address.
    QTest::newRow("catalogue unreachable")
        << QStringList{"versions"} << closed << QStringLiteral("Failed to load versions: ") + unreachable;
    QTest::newRow("version check unreachable")
        << QStringList{"settings", "software_version", "2.0.1"} << closed
        << QStringLiteral("Failed to load versions: ") + unreachable;
    QTest::newRow("update's version check unreachable")
        << QStringList{"update", "--version", "2.0.1", "--all"} << closed
        << QStringLiteral("Cannot check version 2.0.1: ") + unreachable;
    // A plain http override of the update address is refused, naming the variable.
    QTest::newRow("insecure override")
        << QStringList{"versions"} << QStringLiteral("http://127.0.0.1:9") << "QUARNHUB_UPDATE_URL";
    // An empty address column leaves the slot's own update service in place.
    QTest::newRow("no miner at the address")
        << QStringList{"update", "--version", "2.0.1", host(40)} << QString() << "No miner found";
}

void CliTest::failuresGiveOneMessage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, updateUrl);
    QFETCH(QString, message);
    // Only a non-empty address overrides the service's one from environment().
    if (!updateUrl.isEmpty())
        m_extraEnvironment.insert(QStringLiteral("QUARNHUB_UPDATE_URL"), updateUrl);
    const CliRun result = run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // Failures exit with 1; the refused override exits with 2 like a usage error.
    QVERIFY2(result.exitCode == 1 || (result.exitCode == 2 && message.startsWith(QLatin1String("QUARNHUB"))),
             qPrintable(QString::number(result.exitCode)));
    // An update reports each address it was given on standard output, an empty one included.
    const bool perAddress =
        arguments.first() == QLatin1String("update") && !arguments.contains(QStringLiteral("--all"));
    // An update of given addresses still reports each one on standard output, here the one without
    // a miner; every other row prints nothing there.
    QCOMPARE(result.out, perAddress
                             ? arguments.constLast() + QStringLiteral(": not updated, no miner answered\n")
                             : QString());
    // The last line of standard error holds the message.
    QVERIFY2(result.errLines().constLast().contains(message), qPrintable(result.err));
    // The runtime's report of an uncaught exception must not appear.
    QVERIFY(!result.err.contains(QStringLiteral("terminate called")));
}

// Runs without a GUI; the event loop still serves the farm and services while the waits spin.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
