// quarnhub-sim as a new user meets it, following the README: the simulator runs as a process on
// 127.0.61.x (this test's slice), quarnhub-cli stores its scan range and scans it, the window scans it
// and shows the miners (a picture of the window is written for a person to look at), its monitoring
// service carries typed commands to a running monitor, and Ctrl+C (Ctrl+Break on Windows) stops it cleanly.

#include "app/hub.h"
#include "child_process.h"
#include "common/endpoints.h"
#include "miner/miner_manager_view.h"
#include "miner/miner_table_model.h"
#include "process_figures.h"
#include "test_addresses.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#if defined(Q_OS_UNIX)
#include <unistd.h> // readlink, for the sockets a Linux process holds
#endif

namespace {

// The slice after TestSlice::Cli's. It is passed to the simulator as --slice and to loopbackHost,
// so this test's hosts stay apart from the CLI test's hosts.
constexpr int kSlice = TestSlice::Cli + 1;
// The number of miners the simulator serves. Both the command-line scan and the window scan must
// find exactly this many rows.
constexpr int kMiners = 14;
// The number of web pages placed after the miners in the range. The range therefore ends at host
// kMiners + kPlainPages, here 14 + 2 = 16, and neither scan may list those pages.
constexpr int kPlainPages = 2;
// Sent to the CLI through stdin only. The monitoring test then checks that this exact text never
// shows up in the monitor's or the simulator's output.
const QString kApiKey = QStringLiteral("sim-API-key-4d5e6f");

} // namespace

// QtTest runs the private slots in declaration order against the one simulator process started in
// initTestCase. typedCommandsReachARunningMonitor needs it still running, and
// stopsCleanlyWhenAskedToStop has to stay last because it ends that process.
class SimTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void printsTheEnvironmentAndTheRange();
    void listensOnLoopbackOnly();
    void cliScanShowsTheFarm();
    void windowScanShowsTheMiners();
    void typedCommandsReachARunningMonitor();
    void stopsCleanlyWhenAskedToStop();

private:
    QProcessEnvironment cliEnvironment() const;
    struct Run
    {
        // Stays -1 only if runCli never fills it in.
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Starts quarnhub-cli with the simulator's environment, feeds input on stdin and waits up to a
    // minute for it to finish.
    Run runCli(const QStringList &arguments, const QByteArray &input = {});
    // Appends whatever the simulator has printed since the last call and returns everything
    // gathered so far.
    QString simOutput();

    // Holds the simulator's --out folder, the CLI's data folder and TMPDIR, all of which are
    // removed with the test.
    QTemporaryDir m_dir;
    QProcess m_sim;
    // Every line the simulator has printed, gathered by simOutput, so later checks can match text
    // printed long before.
    QString m_simOutput;
    QHash<QString, QString> m_env; // from the simulator's env file
};

void SimTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Stdout and stderr are kept apart, so simOutput sees only stdout. Stderr is added to the
    // failure message below instead.
    m_sim.setProcessChannelMode(QProcess::SeparateChannels);
    makeStoppable(m_sim);
    m_sim.start(QStringLiteral(QUARNHUB_SIM_PATH),
                {QStringLiteral("--slice"), QString::number(kSlice), QStringLiteral("--miners"),
                 QString::number(kMiners), QStringLiteral("--plain"), QString::number(kPlainPages),
                 QStringLiteral("--failing"), QStringLiteral("1"), QStringLiteral("--out"),
                 m_dir.filePath(QStringLiteral("sim"))});
    // Waits up to 60 s for the ready line or for the process to exit, whichever comes first. An
    // early exit is then caught by the state check that follows.
    QVERIFY2(waitForRealTime(
                 [this] {
                     return simOutput().contains(QStringLiteral("Ctrl+C stops the simulator")) ||
                            m_sim.state() == QProcess::NotRunning;
                 },
                 60000),
             qPrintable(m_simOutput));
    // If the simulator died during startup, this check fails and shows everything it printed on
    // both channels.
    QVERIFY2(m_sim.state() == QProcess::Running, qPrintable(m_simOutput + m_sim.readAllStandardError()));

    QFile env(m_dir.filePath(QStringLiteral("sim/env")));
    QVERIFY(env.open(QIODevice::ReadOnly));
    // Takes only lines of the form "export QUARNHUB_NAME=value" where the value has no whitespace.
    // Blank or other lines are ignored.
    static const QRegularExpression line(QStringLiteral(R"(^export (QUARNHUB_[A-Z_]+)=(\S+)$)"));
    for (const QByteArray &text : env.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        if (match.hasMatch())
            m_env.insert(match.captured(1), match.captured(2));
    }
    // Expects exactly five variables: SIM_FIRST, SIM_LAST, UPDATE_URL, MONITORING_URL and CA_FILE,
    // which printsTheEnvironmentAndTheRange checks one by one.
    QVERIFY2(m_env.size() == 5, qPrintable(QStringList(m_env.keys()).join(QLatin1Char(' '))));
}

void SimTest::cleanupTestCase()
{
    // The simulator is still alive only if stopsCleanlyWhenAskedToStop failed or never ran, so it
    // is killed here rather than left behind.
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.kill();
        m_sim.waitForFinished(5000);
    }
}

QString SimTest::simOutput()
{
    // Reading drains Qt's buffer, so the text is kept here. Predicates called again and again by
    // waitForRealTime still see lines read on earlier calls.
    m_simOutput += QString::fromUtf8(m_sim.readAllStandardOutput());
    return m_simOutput;
}

QProcessEnvironment SimTest::cliEnvironment() const
{
    // The system environment plus the simulator's five variables. The data folder points into the
    // temporary directory, so settings stored by one CLI run are seen by the next and by the
    // window.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = m_env.cbegin(); it != m_env.cend(); ++it)
        env.insert(it.key(), it.value());
    env.insert(QStringLiteral("QUARNHUB_DATA_DIR"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QUARNHUB_CREDENTIAL_STORE"), QStringLiteral("file"));
    env.insert(QStringLiteral("TMPDIR"), m_dir.path());
    return env;
}

SimTest::Run SimTest::runCli(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.setProcessEnvironment(cliEnvironment());
    process.start(QStringLiteral(QUARNHUB_CLI_PATH), arguments);
    // Stdin is closed right after the input, even when it is empty, so a command that reads stdin
    // sees end of input instead of waiting.
    process.write(input);
    process.closeWriteChannel();
    // The simulator answers from its own process; this loop only waits.
    if (!process.waitForFinished(60000))
        process.kill();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

void SimTest::printsTheEnvironmentAndTheRange()
{
    const QString output = simOutput();
    const QString first = loopbackHost(kSlice, 1);
    // With 14 miners and 2 plain pages, the range runs from host 1 to host 16 of the slice.
    const QString last = loopbackHost(kSlice, kMiners + kPlainPages);
    QCOMPARE(m_env.value(QStringLiteral("QUARNHUB_SIM_FIRST")), first);
    QCOMPARE(m_env.value(QStringLiteral("QUARNHUB_SIM_LAST")), last);
    QVERIFY(
        m_env.value(QStringLiteral("QUARNHUB_UPDATE_URL")).startsWith(QStringLiteral("https://127.0.0.1:")));
    QVERIFY(m_env.value(QStringLiteral("QUARNHUB_MONITORING_URL"))
                .startsWith(QStringLiteral("wss://127.0.0.1:")));
    QVERIFY(QFile::exists(m_env.value(QStringLiteral("QUARNHUB_CA_FILE"))));
    // For CA_FILE only the prefix is matched, because its path was already checked above by
    // QFile::exists.
    const QStringList lines{
        QStringLiteral("export QUARNHUB_UPDATE_URL=") + m_env.value(QStringLiteral("QUARNHUB_UPDATE_URL")),
        QStringLiteral("export QUARNHUB_MONITORING_URL=") +
            m_env.value(QStringLiteral("QUARNHUB_MONITORING_URL")),
        QStringLiteral("export QUARNHUB_CA_FILE="), QStringLiteral("Scan range: %1 - %2").arg(first, last)};
    for (const QString &expected : lines)
        QVERIFY2(output.contains(expected), qPrintable(expected + QStringLiteral("\n") + output));
}

void SimTest::listensOnLoopbackOnly()
{
#if !defined(Q_OS_LINUX)
    QSKIP("reads the listening sockets from /proc");
#else
    // The simulator's sockets, by inode.
    QSet<QString> inodes;
    // Each entry in /proc/PID/fd is a link, and a socket's target reads "socket:[inode]". Those
    // inodes are matched against the kernel's TCP tables below.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(m_sim.processId()));
    static const QRegularExpression socket(QStringLiteral(R"(^socket:\[(\d+)\]$)"));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // readlink adds no terminating null, so the buffer is zeroed and one byte is kept free. A
        // failed readlink (size -1) gives an empty string that the socket pattern cannot match.
        char target[256] = {};
        const ssize_t size =
            ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        const QRegularExpressionMatch match =
            socket.match(QString::fromLocal8Bit(target, size > 0 ? qsizetype(size) : 0));
        if (match.hasMatch())
            inodes.insert(match.captured(1));
    }
    QVERIFY(!inodes.isEmpty());

    int listening = 0;
    for (const QString &table : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> rows = file.readAll().split('\n');
        // Row 0 is the column header. In each row, field 1 is the local address:port, field 3 the
        // state ("0A" is LISTEN) and field 9 the socket inode.
        for (qsizetype i = 1; i < rows.size(); ++i) {
            const QList<QByteArray> fields = rows.at(i).simplified().split(' ');
            if (fields.size() < 10 || fields.at(3) != "0A" ||
                !inodes.contains(QString::fromLatin1(fields.at(9))))
                continue;
            ++listening;
            const QByteArray local = fields.at(1).split(':').constFirst();
            // IPv4 in the kernel's byte order: the last two hex digits are the first byte of the address.
            QVERIFY2(table.endsWith(QLatin1String("tcp")) && local.size() == 8 && local.endsWith("7F"),
                     qPrintable(table + QStringLiteral(": listens on ") + QString::fromLatin1(fields.at(1))));
        }
    }
    // Every address of the farm, the update service and the monitoring service.
    QCOMPARE(listening, kMiners + kPlainPages + 2);
#endif
}

void SimTest::cliScanShowsTheFarm()
{
    // As the README does it: store the simulator's range, then scan.
    const QString first = m_env.value(QStringLiteral("QUARNHUB_SIM_FIRST"));
    const QString last = m_env.value(QStringLiteral("QUARNHUB_SIM_LAST"));
    QCOMPARE(runCli({QStringLiteral("settings"), QStringLiteral("scan_interval_first"), first}).exitCode, 0);
    QCOMPARE(runCli({QStringLiteral("settings"), QStringLiteral("scan_interval_last"), last}).exitCode, 0);

    // If the output is not a JSON array, the result is an empty array and the size check below
    // fails.
    const Run scan = runCli({QStringLiteral("scan"), QStringLiteral("--json")});
    QVERIFY2(scan.exitCode == 0, qPrintable(scan.err));
    const QJsonArray miners = QJsonDocument::fromJson(scan.out.toUtf8()).array();
    // The web pages without the marker are not miners.
    QCOMPARE(miners.size(), kMiners);
    QSet<QString> models;
    QSet<QString> versions;
    bool unknownVersion = false;
    // A null fw_version counts as unknown, and its toString() also adds one entry to versions
    // alongside the real version strings.
    for (const QJsonValue &miner : miners) {
        models.insert(miner.toObject().value(QStringLiteral("model")).toString());
        const QJsonValue version = miner.toObject().value(QStringLiteral("fw_version"));
        unknownVersion = unknownVersion || version.isNull();
        versions.insert(version.toString());
    }
    QVERIFY2(models.size() >= 3, qPrintable(QStringList(models.values()).join(QLatin1Char(','))));
    QVERIFY(versions.size() >= 3);
    QVERIFY(unknownVersion);

    const Run catalogue = runCli({QStringLiteral("versions")});
    // The update service's catalogue must be exactly these two lines, in this order.
    QCOMPARE(catalogue.out, QStringLiteral("2.0.1\n2.1.0-beta\n"));
}

void SimTest::windowScanShowsTheMiners()
{
    // The window in this process, with the same environment and data folder as the commands above.
    for (auto it = m_env.cbegin(); it != m_env.cend(); ++it)
        qputenv(it.key().toLocal8Bit(), it.value().toLocal8Bit());
    qputenv("QUARNHUB_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
    QCOMPARE(Endpoints::installExtraCaCertificates(), QString());

    HUB hub;
    hub.resize(1400, 820);
    hub.show();
    auto *view = hub.findChild<MinerQuarnOSView *>();
    QVERIFY(view);
    // The scan button is clicked only after the view has loaded and the button is enabled.
    QTRY_VERIFY_WITH_TIMEOUT(view->isLoaded(), 10000);
    auto *scan = view->findChild<QPushButton *>(QStringLiteral("scanButton"));
    QVERIFY(scan && scan->isEnabled());
    QTest::mouseClick(scan, Qt::LeftButton);

    MinerTableModel *model = view->tableModel();
    // Requires exactly kMiners rows, each with a non-empty model column. This waits for the
    // miners' details, not just for the rows to appear.
    const auto everyRowKnown = [model] {
        if (model->rowCount() != kMiners)
            return false;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->data(model->index(row, MinerTableModel::MinerModel)).toString().isEmpty())
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(everyRowKnown(), 30000);
    // The scan must also end, so the picture shows a finished scan.
    QTRY_VERIFY_WITH_TIMEOUT(!view->isScanning(), 10000);
    // The first row is the first host of the range, which is a miner because the plain pages come
    // after the miners.
    QCOMPARE(model->data(model->index(0, MinerTableModel::IpAddress)).toString(), loopbackHost(kSlice, 1));

    // A picture for a person to look at, beside the test's working folder unless told otherwise.
    QTest::qWait(300);
    const QString folder = qEnvironmentVariable("QUARNHUB_SCREENSHOT_DIR", QDir::currentPath());
    const QString path = QDir(folder).filePath(QStringLiteral("sim_window_scan.png"));
    QVERIFY(hub.grab().save(path));
    qInfo("window after the scan: %s", qPrintable(path));
}

void SimTest::typedCommandsReachARunningMonitor()
{
    const QString miner = loopbackHost(kSlice, 1);
    // The "-" argument reads the key from stdin, ended by a newline, so the key never appears on a
    // command line.
    QCOMPARE(runCli({QStringLiteral("settings"), QStringLiteral("api_key"), QStringLiteral("-")},
                    kApiKey.toUtf8() + '\n')
                 .exitCode,
             0);
    QProcess monitor;
    monitor.setProcessEnvironment(cliEnvironment());
    makeStoppable(monitor);
    monitor.start(QStringLiteral(QUARNHUB_CLI_PATH),
                  {QStringLiteral("monitor"), QStringLiteral("--add"), miner});
    // The simulator prints the hello it received, with the key masked.
    QVERIFY2(waitForRealTime([this] { return simOutput().contains(QStringLiteral("\"api_key\":\"***\"")); },
                             30000),
             qPrintable(m_simOutput));

    // Typed on the simulator's stdin just as a person would. "restart all" must reach the single
    // link that the monitor opened.
    m_sim.write("links\nrestart all\n");
    QVERIFY2(waitForRealTime(
                 [this] {
                     return simOutput().contains(
                         QStringLiteral("sent {\"command\":\"restart\"} to 1 link(s)"));
                 },
                 10000),
             qPrintable(m_simOutput));
    // The monitor carried the command out on the simulated miner and sent its data frame back.
    QVERIFY2(waitForRealTime([this] { return simOutput().contains(QStringLiteral("\"data\":")); }, 30000),
             qPrintable(m_simOutput));

    // Exit code 0 after the stop request shows the monitor also shuts down cleanly when asked.
    QVERIFY(askToStop(monitor));
    QVERIFY(monitor.waitForFinished(10000));
    QCOMPARE(monitor.exitCode(), 0);
    // With separate channels, readAll returns stdout, so stderr is added to check both.
    const QString monitorOutput = QString::fromUtf8(monitor.readAll() + monitor.readAllStandardError());
    QVERIFY2(monitorOutput.contains(QStringLiteral("Received WebSocket message: {\"command\":\"restart\"}")),
             qPrintable(monitorOutput));
    // The raw key must not leak from either process; only its masked form may appear.
    QVERIFY(!monitorOutput.contains(kApiKey));
    QVERIFY(!simOutput().contains(kApiKey));
}

void SimTest::stopsCleanlyWhenAskedToStop()
{
    // This ends the shared simulator, so it has to be the last slot. cleanupTestCase then finds
    // nothing left to kill.
    QVERIFY(askToStop(m_sim));
    QVERIFY(waitForRealTime([this] { return m_sim.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(m_sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_sim.exitCode(), 0);
    QVERIFY(simOutput().contains(QStringLiteral("Stopping the simulator.")));
    // Its environment is no longer valid, so it is gone.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("sim/env"))));
}

QTEST_MAIN(SimTest)
#include "tst_sim.moc"
