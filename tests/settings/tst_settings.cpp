/*
 * Tests Settings and the PreferenceStore beneath it, each test on a fresh temporary data folder,
 * with credentials forced into the file store through QUARNHUB_CREDENTIAL_STORE. finish drives a
 * coroutine to its end on a nested event loop and turns a thrown exception into failure text.
 * restart resets the store's shared state and the event log, so the next getInstance behaves like
 * a new process start. Where a separate process is needed, the test binary starts itself with
 * --dump-settings, --write-settings or --keychain-probe, and main dispatches these before the test
 * class runs. The tests cover defaults, lenient reading of stored JSON, two stores on one folder,
 * keeping aside unusable files, failed loads and writes, and moving credentials out of
 * preferences.json.
 */
#include "common/failure.h"
#include "event_log/event_log.h"
#include "settings/preference_store.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

// The result of a task, or the text of what it threw.
template <typename T> struct Outcome
{
    // Set only when the task returned a value; left empty when it threw.
    std::optional<T> value;
    // failureText of the thrown exception; stays empty whenever value is set.
    QString failure;
};

// Awaits the task inside a coroutine of its own, so a thrown std::exception becomes
// Outcome::failure instead of escaping from waitFor. Anything not derived from std::exception
// still propagates.
template <typename T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (const std::exception &error) {
        outcome.failure = failureText(error);
    }
    co_return outcome;
}

// Runs the task to its end on a nested event loop.
template <typename T> Outcome<T> finish(QCoro::Task<T> task)
{
    // waitFor spins the event loop until the task ends, so the store's timers and folder watch can
    // fire inside this call. A test that needs a write to stay pending must not pass it here yet.
    return QCoro::waitFor(capture(std::move(task)));
}

std::shared_ptr<Settings> openSettings()
{
    // A failed load aborts the whole run through qFatal. Tests that expect a load to fail call
    // Settings::getInstance through finish instead.
    auto outcome = finish(Settings::getInstance());
    if (!outcome.value)
        qFatal("Settings::getInstance failed: %s", qPrintable(outcome.failure));
    return *outcome.value;
}

// What a getter returns, as text, for comparing table rows.
QString readBack(const Settings &settings, const QString &key)
{
    // Turns each getter into text so table rows can be compared. Addresses use
    // QHostAddress::toString, the refresh interval becomes whole seconds with an s suffix (45
    // becomes "45s"), and booleans become true or false. An unknown key gives <unknown key>, which
    // matches no expected row.
    if (key == Settings::kMinerPasswordKey)
        return settings.minerPassword();
    if (key == Settings::kScanIntervalFirstKey)
        return settings.scanIntervalFirst().toString();
    if (key == Settings::kScanIntervalLastKey)
        return settings.scanIntervalLast().toString();
    if (key == Settings::kSelfRefreshIntervalKey)
        return QString::number(settings.selfRefreshInterval().count()) + QLatin1Char('s');
    if (key == Settings::kApiKeyKey)
        return settings.apiKey();
    if (key == Settings::kMaxParallelUpdatesKey)
        return QString::number(settings.maxParallelUpdates());
    if (key == Settings::kKeepSettingsKey)
        return settings.keepSettings() ? QStringLiteral("true") : QStringLiteral("false");
    if (key == Settings::kSoftwareVersionKey)
        return settings.softwareVersion();
    if (key == Settings::kMonitoringServerKey)
        return settings.monitoringServer();
    if (key == Settings::kScanBatchSizeKey)
        return QString::number(settings.scanBatchSize());
    return QStringLiteral("<unknown key>");
}

QString dumpAll(const Settings &settings)
{
    QStringList lines;
    // Only the first ten keys of allKeys have a getter in readBack. The output is key=value lines
    // in allKeys order, and writeThroughOneReadThroughAnother compares that exact text, both in
    // this process and from a child process.
    for (const QString &key : Settings::allKeys().mid(0, 10))
        lines << key + QLatin1Char('=') + readBack(settings, key);
    return lines.join(QLatin1Char('\n'));
}

bool ownerOnly(const QString &path)
{
    // True only when no group or other bit of any kind is set and the owner can both read and
    // write.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const auto permissions = QFile::permissions(path);
    return (permissions & others) == 0 && (permissions & QFileDevice::ReadOwner) &&
           (permissions & QFileDevice::WriteOwner);
}

// Helper-process modes, run by the tests below as a new process over the same data folder.

// Prints every setting as the new process reads it.
int dumpSettingsProcess()
{
    // When the load throws, the failure goes to stderr with exit code 2. runChild then returns
    // empty output, and the caller's comparison fails.
    auto outcome = finish(Settings::getInstance());
    if (!outcome.value) {
        QTextStream(stderr) << outcome.failure << Qt::endl;
        return 2;
    }
    QTextStream(stdout) << dumpAll(**outcome.value) << Qt::endl;
    return 0;
}

// Two concurrent first loads with no credential store answering, then one credential write.
int keychainProbeProcess()
{
    // Both loads are started before either is waited for, so the second getInstance arrives while
    // the first is still loading. That is the case where both must end with one store.
    auto first = capture(Settings::getInstance());
    auto second = capture(Settings::getInstance());
    auto a = QCoro::waitFor(std::move(first));
    auto b = QCoro::waitFor(std::move(second));
    if (!a.value || !b.value) {
        QTextStream(stderr) << a.failure << b.failure << Qt::endl;
        return 2;
    }
    auto written = finish((*a.value)->setApiKey(QStringLiteral("probe-key-77")));
    QTextStream out(stdout);
    // same-store prints 1 or 0 from comparing the two store pointers, and mode shows whether the
    // store fell back to the file. One log= line follows for each event record, so the parent can
    // count the fallback notices.
    out << "same-store=" << ((*a.value)->store() == (*b.value)->store()) << '\n';
    out << "mode="
        << ((*a.value)->store()->credentialStore() == PreferenceStore::CredentialStore::File ? "file"
                                                                                             : "keychain")
        << '\n';
    out << "written=" << (written.value && *written.value) << '\n';
    for (const auto &record : EventLog::instance().records())
        out << "log=" << record.message << '\n';
    out.flush();
    return 0;
}

// Sets the settings named in QUARNHUB_TEST_WRITE ("key=value;key=value", integers for the integer
// settings), as `quarnhub-cli settings` does beside a running window.
int writeSettingsProcess()
{
    auto outcome = finish(Settings::getInstance());
    if (!outcome.value) {
        QTextStream(stderr) << outcome.failure << Qt::endl;
        return 2;
    }
    Settings &settings = **outcome.value;
    // SkipEmptyParts drops empty pieces from a trailing or doubled ';'. section(u'=', 1) keeps
    // everything after the first '=', so a value may itself contain '='.
    const QStringList pairs = qEnvironmentVariable("QUARNHUB_TEST_WRITE").split(u';', Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const QString key = pair.section(u'=', 0, 0);
        const QString value = pair.section(u'=', 1);
        // The three keys with typed setters go through Settings; scan_batch_size is parsed with
        // toInt, which gives 0 for text that is not a number. Every other key is written as a
        // string straight into the store.
        QCoro::Task<bool> write =
            key == Settings::kScanBatchSizeKey   ? settings.setScanBatchSize(value.toInt())
            : key == Settings::kApiKeyKey        ? settings.setApiKey(value)
            : key == Settings::kMinerPasswordKey ? settings.setMinerPassword(value)
                                                 : settings.store()->setString(key, value);
        const auto written = finish(std::move(write));
        // Stops at the first pair whose write throws or completes false, with exit code 3. Pairs
        // already written stay written.
        if (!written.value || !*written.value) {
            QTextStream(stderr) << key << ": " << written.failure << settings.store()->lastError()
                                << Qt::endl;
            return 3;
        }
    }
    return 0;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

    QString dataDir() const { return m_tmp->filePath(QStringLiteral("data")); }
    QString dataFile(const QString &name) const { return QDir(dataDir()).filePath(name); }

    // Creates the data folder first, because tests write fixture files before any store exists. A
    // failed open records the failure but returns only from this helper.
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QDir().mkpath(dataDir());
        QFile file(dataFile(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Gives empty bytes for a missing or unreadable file, and readObject turns those into an empty
    // object.
    QByteArray readFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
    QJsonObject readObject(const QString &name)
    {
        return QJsonDocument::fromJson(readFile(dataFile(name))).object();
    }
    QStringList keptAside(const QString &name)
    {
        // Finds the copies an unusable file was moved to, by the pattern name.corrupt-* in the
        // data folder.
        return QDir(dataDir()).entryList({name + QStringLiteral(".corrupt-*")}, QDir::Files);
    }
    QStringList logMessages(EventRecord::Level level)
    {
        // Counts only plain records of the given level. The event log is one instance for the
        // whole process, and restart clears it.
        QStringList messages;
        for (const auto &record : EventLog::instance().records()) {
            if (record.kind == EventRecord::Kind::Plain && record.level == level)
                messages << record.message;
        }
        return messages;
    }
    // A fresh process start over the same data folder.
    void restart()
    {
        // After the reset, the next getInstance loads the files again instead of reusing the
        // loaded store. Clearing the log keeps the previous "process's" messages out of later
        // counts.
        PreferenceStore::resetForTests();
        EventLog::instance().clear();
    }
    QProcessEnvironment childEnvironment()
    {
        // A helper process gets the same data folder and the file credential store, so it reads
        // and writes the very files this process uses.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUARNHUB_DATA_DIR"), dataDir());
        environment.insert(QStringLiteral("QUARNHUB_CREDENTIAL_STORE"), QStringLiteral("file"));
        return environment;
    }
    // Starts this same executable with one mode argument. After 30 s it is killed. A timeout, a
    // crash or a nonzero exit is logged with a warning and gives empty output, which the caller's
    // comparisons then reject.
    QByteArray runChild(const QString &mode, const QProcessEnvironment &environment)
    {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {mode});
        if (!child.waitForFinished(30000)) {
            child.kill();
            child.waitForFinished();
            qWarning("helper process did not finish");
            return {};
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            qWarning("helper process failed: %s", child.readAllStandardError().constData());
            return {};
        }
        return child.readAllStandardOutput();
    }

private Q_SLOTS:
    void init()
    {
        // Each test gets a new temporary folder. The environment points the store at it before
        // restart, so no test sees another test's files.
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        qputenv("QUARNHUB_DATA_DIR", dataDir().toUtf8());
        qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
        restart();
    }
    void cleanup()
    {
        // The store's shared state is reset before the temporary folder it loaded from is removed.
        PreferenceStore::resetForTests();
        m_tmp.reset();
    }

    void emptyStoreGivesEveryDefault()
    {
        // With no files at all, each of the ten getters gives its default.
        const auto settings = openSettings();
        QCOMPARE(settings->minerPassword(), QStringLiteral("tovel"));
        QCOMPARE(settings->scanIntervalFirst(), QHostAddress(QStringLiteral("192.168.1.2")));
        QCOMPARE(settings->scanIntervalLast(), QHostAddress(QStringLiteral("192.168.1.254")));
        QCOMPARE(settings->selfRefreshInterval(), std::chrono::seconds(30));
        QCOMPARE(settings->apiKey(), QString());
        QCOMPARE(settings->maxParallelUpdates(), 2);
        QCOMPARE(settings->keepSettings(), true);
        QCOMPARE(settings->softwareVersion(), QString());
        QCOMPARE(settings->monitoringServer(), QStringLiteral("de"));
        QCOMPARE(settings->scanBatchSize(), 50);
        // Reading writes nothing back.
        QVERIFY(!QFile::exists(dataFile(QStringLiteral("preferences.json"))));
        QVERIFY(!QFile::exists(dataFile(QStringLiteral("secrets.json"))));
        // allKeys has twelve entries, and only ten of them have Settings getters; the rest, such
        // as monitored_miners, are used through the store.
        QCOMPARE(Settings::allKeys().size(), 12);
        QCOMPARE(Settings::allKeys().last(), QStringLiteral("monitored_miners"));
    }

    void readRules_data()
    {
        // Each row stores one key with one raw JSON value and expects readBack's text. A value of
        // the wrong type, a fraction, or an address that does not parse reads as the default. Some
        // values that look odd are kept as stored: batch -3 or 0, parallel 0, and refresh 0, which
        // means off.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("stored"); // the JSON value in preferences.json
        QTest::addColumn<QString>("expected");
        const auto refresh = Settings::kSelfRefreshIntervalKey;
        const auto parallel = Settings::kMaxParallelUpdatesKey;
        const auto batch = Settings::kScanBatchSizeKey;
        const auto first = Settings::kScanIntervalFirstKey;
        const auto last = Settings::kScanIntervalLastKey;
        QTest::newRow("refresh -5 is the default") << refresh << QByteArray("-5") << "30s";
        QTest::newRow("refresh 0 is off") << refresh << QByteArray("0") << "0s";
        QTest::newRow("refresh 45") << refresh << QByteArray("45") << "45s";
        QTest::newRow("refresh as text") << refresh << QByteArray("\"45\"") << "30s";
        QTest::newRow("refresh with a fraction") << refresh << QByteArray("1.5") << "30s";
        QTest::newRow("refresh integral number") << refresh << QByteArray("60.0") << "60s";
        // Beyond a week reads as a week: 4,294,968 s would wrap a millisecond timer to 0.7 s.
        QTest::newRow("refresh a week") << refresh << QByteArray("604800") << "604800s";
        // A week is 7 × 86400 = 604800 s. This row and the next, near the limit of qint64
        // milliseconds, both expect that cap rather than the default.
        QTest::newRow("refresh past a week") << refresh << QByteArray("4294968") << "604800s";
        QTest::newRow("refresh past qint64 ms") << refresh << QByteArray("9223372036854775") << "604800s";
        QTest::newRow("parallel -1 is the default") << parallel << QByteArray("-1") << "2";
        QTest::newRow("parallel 0") << parallel << QByteArray("0") << "0";
        QTest::newRow("parallel 7") << parallel << QByteArray("7") << "7";
        // 9999999999 does not fit in an int, so the getter gives INT_MAX, 2147483647, rather than
        // the default.
        QTest::newRow("parallel beyond int saturates")
            << parallel << QByteArray("9999999999") << "2147483647";
        QTest::newRow("batch -3 as stored") << batch << QByteArray("-3") << "-3";
        QTest::newRow("batch 0 as stored") << batch << QByteArray("0") << "0";
        QTest::newRow("batch as boolean") << batch << QByteArray("true") << "50";
        // Addresses are only parsed here, never contacted.
        QTest::newRow("first not an address") << first << QByteArray("\"not-an-address\"") << "192.168.1.2";
        QTest::newRow("first octet out of range") << first << QByteArray("\"10.0.0.300\"") << "192.168.1.2";
        QTest::newRow("first loopback") << first << QByteArray("\"127.0.0.5\"") << "127.0.0.5";
        QTest::newRow("last empty text") << last << QByteArray("\"\"") << "192.168.1.254";
        QTest::newRow("last as integer") << last << QByteArray("5") << "192.168.1.254";
        QTest::newRow("keep settings false") << Settings::kKeepSettingsKey << QByteArray("false") << "false";
        QTest::newRow("keep settings as text")
            << Settings::kKeepSettingsKey << QByteArray("\"false\"") << "true";
        QTest::newRow("server fr") << Settings::kMonitoringServerKey << QByteArray("\"fr\"") << "fr";
        QTest::newRow("server as number") << Settings::kMonitoringServerKey << QByteArray("1") << "de";
        QTest::newRow("version null") << Settings::kSoftwareVersionKey << QByteArray("null") << "";
        QTest::newRow("version as array") << Settings::kSoftwareVersionKey << QByteArray("[\"1.0\"]") << "";
    }
    void readRules()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);
        // The file is built by hand as {"key": value}. Comparing its exact bytes after the load
        // shows that loading neither rewrote nor normalised it.
        const QByteArray file = "{\"" + key.toUtf8() + "\": " + stored + "}";
        writeFile(QStringLiteral("preferences.json"), file);

        const auto settings = openSettings();
        QCOMPARE(readBack(*settings, key), expected);
        // Nothing is logged and nothing is written back.
        QCOMPARE(readFile(dataFile(QStringLiteral("preferences.json"))), file);
        QVERIFY(logMessages(EventRecord::Level::Error).isEmpty());
    }

    void writeThroughOneReadThroughAnother()
    {
        const auto writer = openSettings();
        const auto reader = openSettings();
        // The two calls give two distinct Settings objects. The reader sees the writer's values
        // only through what they share underneath.
        QVERIFY(writer.get() != reader.get());

        // The settings screen starts all ten writes together, then waits for all of them.
        std::vector<QCoro::Task<bool>> writes;
        writes.push_back(writer->setMinerPassword(QStringLiteral("farm-pass-9")));
        writes.push_back(writer->setScanIntervalFirst(QHostAddress(QStringLiteral("127.0.0.10"))));
        writes.push_back(writer->setScanIntervalLast(QHostAddress(QStringLiteral("127.0.0.20"))));
        writes.push_back(writer->setSelfRefreshInterval(std::chrono::seconds(45)));
        writes.push_back(writer->setApiKey(QStringLiteral("key-abc-123")));
        writes.push_back(writer->setMaxParallelUpdates(5));
        writes.push_back(writer->setKeepSettings(false));
        writes.push_back(writer->setSoftwareVersion(QStringLiteral("2024.03.1")));
        writes.push_back(writer->setMonitoringServer(QStringLiteral("ru2")));
        writes.push_back(writer->setScanBatchSize(120));

        // Visible at once, before anything is persisted.
        const QString expected = QStringLiteral("miner_password=farm-pass-9\n"
                                                "scan_interval_first=127.0.0.10\n"
                                                "scan_interval_last=127.0.0.20\n"
                                                "self_refresh_interval=45s\n"
                                                "api_key=key-abc-123\n"
                                                "max_parallel_updates=5\n"
                                                "keep_settings=false\n"
                                                "software_version=2024.03.1\n"
                                                "monitoring_server=ru2\n"
                                                "scan_batch_size=120");
        // The reader is compared before any write has been driven to its end, so the new values
        // must be visible while every write is still pending.
        QCOMPARE(dumpAll(*reader), expected);

        // Each write is finished in turn, and all ten must complete true without throwing.
        for (auto &write : writes) {
            const auto outcome = finish(std::move(write));
            QCOMPARE(outcome.failure, QString());
            QVERIFY(*outcome.value);
        }

        // preferences.json: typed values under the table's keys, and no credential.
        const QByteArray raw = readFile(dataFile(QStringLiteral("preferences.json")));
        // Neither credential appears anywhere in the raw bytes. The stored keys are exactly the
        // eight non-credential settings, with numbers, booleans and addresses in their JSON types.
        QVERIFY(!raw.contains("farm-pass-9"));
        QVERIFY(!raw.contains("key-abc-123"));
        const QJsonObject stored = QJsonDocument::fromJson(raw).object();
        QStringList keys = stored.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{"keep_settings", "max_parallel_updates", "monitoring_server",
                                    "scan_batch_size", "scan_interval_first", "scan_interval_last",
                                    "self_refresh_interval", "software_version"}));
        QCOMPARE(stored.value(QStringLiteral("scan_interval_first")),
                 QJsonValue(QStringLiteral("127.0.0.10")));
        QCOMPARE(stored.value(QStringLiteral("self_refresh_interval")), QJsonValue(45));
        QCOMPARE(stored.value(QStringLiteral("keep_settings")), QJsonValue(false));
        QCOMPARE(stored.value(QStringLiteral("scan_batch_size")), QJsonValue(120));

        // The credentials are in the owner-only file, and the log said so once for ten writes.
        const QString secrets = dataFile(QStringLiteral("secrets.json"));
        QVERIFY(ownerOnly(secrets));
        QCOMPARE(readObject(QStringLiteral("secrets.json")).value(QStringLiteral("api_key")),
                 QJsonValue(QStringLiteral("key-abc-123")));
        const QStringList infos = logMessages(EventRecord::Level::Info);
        // One info message for ten writes: the fallback to the file is announced once. The message
        // names the file with native separators and never contains the key.
        QCOMPARE(infos.size(), 1);
        QVERIFY(infos.first().startsWith(QStringLiteral("No credential store available")));
        QVERIFY2(infos.first().contains(QDir::toNativeSeparators(secrets)), qPrintable(infos.first()));
        QVERIFY(!infos.first().contains(QStringLiteral("key-abc-123")));

        // A new process reads back what this one wrote.
        QCOMPARE(QString::fromUtf8(runChild(QStringLiteral("--dump-settings"), childEnvironment())).trimmed(),
                 expected);
    }

    // The window and quarnhub-cli: two stores over one folder, each writing only what it changed.
    void twoStoresOnOneFolderKeepEachOthersWrites()
    {
        QDir().mkpath(dataDir());
        // open gives two independent stores over one folder, and Settings::over wraps each one, as
        // a window and a command-line process would.
        auto a = finish(PreferenceStore::open(dataDir()));
        auto b = finish(PreferenceStore::open(dataDir()));
        QVERIFY2(a.value && b.value, qPrintable(a.failure + b.failure));
        const auto window = Settings::over(a.value->get());
        const auto cli = Settings::over(b.value->get());

        QVERIFY(*finish(window->setScanBatchSize(7)).value);
        QVERIFY(*finish(window->setApiKey(QStringLiteral("window-key"))).value);
        // The second store loaded before those writes; its own writes must not undo them.
        QVERIFY(*finish(cli->setSoftwareVersion(QStringLiteral("2.0.1"))).value);
        QVERIFY(*finish(cli->setMinerPassword(QStringLiteral("cli-pass"))).value);
        QVERIFY(*finish(window->setMonitoringServer(QStringLiteral("fr"))).value);

        // Interleaved writes from both stores all survive in the files. Each store writes only the
        // keys it changed, never its whole older picture.
        const QJsonObject stored = readObject(QStringLiteral("preferences.json"));
        QCOMPARE(stored.value(Settings::kScanBatchSizeKey), QJsonValue(7));
        QCOMPARE(stored.value(Settings::kSoftwareVersionKey), QJsonValue(QStringLiteral("2.0.1")));
        QCOMPARE(stored.value(Settings::kMonitoringServerKey), QJsonValue(QStringLiteral("fr")));
        const QJsonObject secrets = readObject(QStringLiteral("secrets.json"));
        QCOMPARE(secrets.value(Settings::kApiKeyKey), QJsonValue(QStringLiteral("window-key")));
        QCOMPARE(secrets.value(Settings::kMinerPasswordKey), QJsonValue(QStringLiteral("cli-pass")));

        // Each sees the other's values once it reads the files again.
        a.value->get()->reloadIfChanged();
        b.value->get()->reloadIfChanged();
        for (const auto &settings : {window, cli}) {
            QCOMPARE(settings->scanBatchSize(), 7);
            QCOMPARE(settings->softwareVersion(), QStringLiteral("2.0.1"));
            QCOMPARE(settings->monitoringServer(), QStringLiteral("fr"));
            QCOMPARE(settings->apiKey(), QStringLiteral("window-key"));
            QCOMPARE(settings->minerPassword(), QStringLiteral("cli-pass"));
        }
        // A reload with nothing new changes nothing and says nothing.
        QSignalSpy quiet(window.get(), &Settings::changed);
        // Nothing changed since the last reload, so it returns false and no changed signal is
        // emitted.
        QVERIFY(!a.value->get()->reloadIfChanged());
        QCOMPARE(quiet.count(), 0);
    }

    // A value set here and not yet persisted is this process's newest word: a reload keeps it, and the
    // write that follows puts it over the other process's value.
    void aPendingLocalValueOutlivesAReload()
    {
        QDir().mkpath(dataDir());
        auto a = finish(PreferenceStore::open(dataDir()));
        QVERIFY2(a.value, qPrintable(a.failure));
        PreferenceStore &window = **a.value;

        // The write is started but not finished, so its value is still pending when the file is
        // replaced underneath. The reload takes monitoring_server from disk but keeps the pending
        // software_version.
        auto pending = window.setString(Settings::kSoftwareVersionKey, QStringLiteral("window"));
        // Meanwhile another process writes the same key and another one (no event loop turn in between:
        // the write above is still pending).
        writeFile(QStringLiteral("preferences.json"),
                  "{\"software_version\": \"cli\", \"monitoring_server\": \"me\"}");
        QVERIFY(window.reloadIfChanged());
        QCOMPARE(window.getString(Settings::kSoftwareVersionKey).value_or(QString()),
                 QStringLiteral("window"));
        QCOMPARE(window.getString(Settings::kMonitoringServerKey).value_or(QString()), QStringLiteral("me"));
        // Finishing the write stores "window" over the other process's "cli" and keeps "me" for
        // monitoring_server.
        QVERIFY(*finish(std::move(pending)).value);

        const QJsonObject stored = readObject(QStringLiteral("preferences.json"));
        QCOMPARE(stored.value(Settings::kSoftwareVersionKey), QJsonValue(QStringLiteral("window")));
        QCOMPARE(stored.value(Settings::kMonitoringServerKey), QJsonValue(QStringLiteral("me")));
    }

    // Every settings object over the store says when a value changes, whoever set it.
    void settingsTellOfLocalChanges()
    {
        const auto writer = openSettings();
        const auto listener = openSettings();
        // The spy watches the listener, not the writer. The count rises at the call, stays at 1
        // when the write completes and when the same value is set again, and reaches 2 for a
        // credential change.
        QSignalSpy spy(listener.get(), &Settings::changed);
        auto write = writer->setScanBatchSize(99);
        QCOMPARE(spy.count(), 1); // at once, before it is persisted
        QVERIFY(*finish(std::move(write)).value);
        QCOMPARE(spy.count(), 1);
        QVERIFY(*finish(writer->setScanBatchSize(99)).value);
        QCOMPARE(spy.count(), 1); // the same value again is no change
        QVERIFY(*finish(writer->setApiKey(QStringLiteral("k2"))).value);
        QCOMPARE(spy.count(), 2);
    }

    // A running window sees what `quarnhub-cli settings` wrote in another process, without asking.
    void aRunningStoreSeesAnotherProcessWrite()
    {
        const auto window = openSettings();
        QVERIFY(*finish(window->setMonitoringServer(QStringLiteral("ru1"))).value);
        QSignalSpy spy(window.get(), &Settings::changed);

        auto environment = childEnvironment();
        environment.insert(QStringLiteral("QUARNHUB_TEST_WRITE"),
                           QStringLiteral("scan_batch_size=33;api_key=from-cli;software_version=9.9"));
        // The child changes three keys in its own process. Only the files on disk change, and the
        // window must pick them up by itself.
        runChild(QStringLiteral("--write-settings"), environment);
        QCOMPARE(readObject(QStringLiteral("preferences.json")).value(Settings::kScanBatchSizeKey),
                 QJsonValue(33));

        // The folder's watch delivers the change on the event loop.
        while (window->scanBatchSize() != 33 || window->apiKey() != QStringLiteral("from-cli")) {
            if (!spy.wait(10000))
                break;
        }
        QCOMPARE(window->scanBatchSize(), 33);
        QCOMPARE(window->apiKey(), QStringLiteral("from-cli"));
        QCOMPARE(window->softwareVersion(), QStringLiteral("9.9"));
        QCOMPARE(window->monitoringServer(), QStringLiteral("ru1")); // its own write still stands
        QVERIFY(spy.count() >= 1);
    }

    void refreshIntervalStoresWholeSeconds_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("readSeconds");
        // Microseconds in, whole seconds stored, truncated toward zero: 90900000 gives 90,
        // 59999999 gives 59, 999000 gives 0 (off), and -1500000 gives -1. A stored -1 reads back
        // as the 30 s default.
        QTest::newRow("90.9 s") << qint64(90900000) << qint64(90) << qint64(90);
        QTest::newRow("just under a minute") << qint64(59999999) << qint64(59) << qint64(59);
        QTest::newRow("under a second is off") << qint64(999000) << qint64(0) << qint64(0);
        QTest::newRow("-1.5 s reads as the default") << qint64(-1500000) << qint64(-1) << qint64(30);
    }
    void refreshIntervalStoresWholeSeconds()
    {
        QFETCH(qint64, micros);
        QFETCH(qint64, stored);
        QFETCH(qint64, readSeconds);
        const auto settings = openSettings();
        const auto outcome = finish(settings->setSelfRefreshInterval(std::chrono::microseconds(micros)));
        QVERIFY(outcome.value && *outcome.value);
        QCOMPARE(
            readObject(QStringLiteral("preferences.json")).value(QStringLiteral("self_refresh_interval")),
            QJsonValue(stored));
        // The same seconds are read before and after restart, so the value held in memory matches
        // what the file holds.
        QCOMPARE(settings->selfRefreshInterval().count(), readSeconds);
        restart();
        QCOMPARE(openSettings()->selfRefreshInterval().count(), readSeconds);
    }

    void floatingDurationDropsFraction()
    {
        const auto settings = openSettings();
        // duration_cast turns 90.9 s into 90900000 µs, and the setter keeps the whole 90 s.
        const std::chrono::duration<double> interval(90.9);
        const auto outcome = finish(settings->setSelfRefreshInterval(
            std::chrono::duration_cast<std::chrono::microseconds>(interval)));
        QVERIFY(outcome.value && *outcome.value);
        QCOMPARE(settings->selfRefreshInterval(), std::chrono::seconds(90));
    }

    void unusableFileIsKeptAside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // Each row puts one broken file in place: JSON cut short, an array, zero bytes, binary
        // bytes, and a credential file cut short. The explicit length 4 keeps the leading NUL
        // byte.
        QTest::newRow("settings cut short")
            << "preferences.json" << QByteArray("{\"scan_batch_size\": 7, \"monitoring_server\": \"f");
        QTest::newRow("settings not an object") << "preferences.json" << QByteArray("[1, 2, 3]");
        QTest::newRow("settings empty") << "preferences.json" << QByteArray();
        QTest::newRow("settings binary") << "preferences.json" << QByteArray("\x00\xff\xfe{", 4);
        QTest::newRow("credentials garbage") << "secrets.json" << QByteArray("{\"miner_password\": ");
    }
    void unusableFileIsKeptAside()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        writeFile(name, bytes);

        const auto settings = openSettings();
        // The load succeeds anyway, and settings from both files read as defaults.
        QCOMPARE(settings->scanBatchSize(), 50);
        QCOMPARE(settings->minerPassword(), QStringLiteral("tovel"));

        // The original bytes are kept under another name, and the log names that file once.
        const QStringList kept = keptAside(name);
        // Exactly one kept copy with the original bytes, and exactly one error message naming its
        // path.
        QCOMPARE(kept.size(), 1);
        const QString keptPath = dataFile(kept.first());
        QCOMPARE(readFile(keptPath), bytes);
        const QStringList errors = logMessages(EventRecord::Level::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QDir::toNativeSeparators(keptPath)), qPrintable(errors.first()));

        // The application goes on working, and saving does not touch the kept file.
        auto batch = finish(settings->setScanBatchSize(9));
        auto password = finish(settings->setMinerPassword(QStringLiteral("new-pass")));
        QVERIFY(batch.value && *batch.value);
        QVERIFY(password.value && *password.value);
        QCOMPARE(readFile(keptPath), bytes);
        restart();
        const auto again = openSettings();
        QCOMPARE(again->scanBatchSize(), 9);
        QCOMPARE(again->minerPassword(), QStringLiteral("new-pass"));
        QCOMPARE(keptAside(name).size(), 1);
        QVERIFY(logMessages(EventRecord::Level::Error).isEmpty());
    }

    void failedLoadFailsThenRetries_data()
    {
        // Four ways to make the load fail: the data folder is a plain file, either JSON file is a
        // folder, or preferences.json has no permission bits.
        QTest::addColumn<QString>("cause");
        QTest::newRow("data folder is a file") << "data-folder-file";
        QTest::newRow("settings file is a folder") << "preferences.json";
        QTest::newRow("credentials file is a folder") << "secrets.json";
        QTest::newRow("settings file unreadable") << "unreadable";
    }
    void failedLoadFailsThenRetries()
    {
        QFETCH(QString, cause);
        QString blocker;
        // A plain file at the data folder's path keeps the folder from being created.
        if (cause == QLatin1String("data-folder-file")) {
            blocker = dataDir();
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (cause == QLatin1String("unreadable")) {
            blocker = dataFile(QStringLiteral("preferences.json"));
            writeFile(QStringLiteral("preferences.json"), "{\"scan_batch_size\": 11}");
            // All permission bits are cleared. If this user can still open the file, permissions
            // are restored so the folder can be removed, and the row is skipped.
            QVERIFY(QFile::setPermissions(blocker, QFileDevice::Permissions()));
            QFile probe(blocker);
            if (probe.open(QIODevice::ReadOnly)) {
                QFile::setPermissions(blocker, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                QSKIP("this user reads files whatever their permissions");
            }
        } else {
            blocker = dataFile(cause);
            QVERIFY(QDir().mkpath(blocker));
            // keep.txt inside the blocking folder shows afterwards that the load did not delete or
            // move it.
            writeFile(cause + QStringLiteral("/keep.txt"), "mine");
        }

        // Both attempts fail with an "Exception: " message, so a failure does not leave a
        // half-loaded instance behind for the second call.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto outcome = finish(Settings::getInstance());
            QVERIFY(!outcome.value);
            QVERIFY2(outcome.failure.startsWith(QStringLiteral("Exception: ")), qPrintable(outcome.failure));
        }
        // Nothing was overwritten or moved aside.
        if (cause == QLatin1String("unreadable")) {
            QFile::setPermissions(blocker, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QCOMPARE(readFile(blocker), QByteArray("{\"scan_batch_size\": 11}"));
            QVERIFY(keptAside(QStringLiteral("preferences.json")).isEmpty());
            const auto outcome = finish(Settings::getInstance());
            QVERIFY(outcome.value);
            QCOMPARE((*outcome.value)->scanBatchSize(), 11);
            return;
        }
        if (cause != QLatin1String("data-folder-file"))
            QCOMPARE(readFile(blocker + QStringLiteral("/keep.txt")), QByteArray("mine"));

        // Once the cause is gone, the next call loads.
        if (QFileInfo(blocker).isDir())
            QVERIFY(QDir(blocker).removeRecursively());
        else
            QVERIFY(QFile::remove(blocker));
        const auto outcome = finish(Settings::getInstance());
        QCOMPARE(outcome.failure, QString());
        QCOMPARE((*outcome.value)->monitoringServer(), QStringLiteral("de"));
    }

    void clearTextCredentialsAreMovedOut()
    {
        // preferences.json holds both credentials in clear text beside other keys.
        // monitored_miners is a JSON string that itself holds JSON.
        writeFile(QStringLiteral("preferences.json"),
                  "{\"miner_password\": \"old-farm-pass\", \"api_key\": \"old-key-42\", "
                  "\"monitoring_server\": \"fr\", \"language\": \"ru\", "
                  "\"monitored_miners\": \"[\\\"127.0.0.7\\\"]\"}");
        const auto settings = openSettings();
        QCOMPARE(settings->minerPassword(), QStringLiteral("old-farm-pass"));
        QCOMPARE(settings->apiKey(), QStringLiteral("old-key-42"));
        QCOMPARE(settings->monitoringServer(), QStringLiteral("fr"));

        // Loading rewrites preferences.json without the two credentials but keeps language and
        // monitored_miners as they were. The password moves into an owner-only secrets.json.
        const QByteArray raw = readFile(dataFile(QStringLiteral("preferences.json")));
        QVERIFY2(!raw.contains("old-farm-pass") && !raw.contains("old-key-42"), raw.constData());
        const QJsonObject stored = QJsonDocument::fromJson(raw).object();
        QCOMPARE(stored.value(QStringLiteral("language")), QJsonValue(QStringLiteral("ru")));
        QCOMPARE(stored.value(QStringLiteral("monitored_miners")),
                 QJsonValue(QStringLiteral("[\"127.0.0.7\"]")));
        QVERIFY(ownerOnly(dataFile(QStringLiteral("secrets.json"))));
        QCOMPARE(readObject(QStringLiteral("secrets.json")).value(QStringLiteral("miner_password")),
                 QJsonValue(QStringLiteral("old-farm-pass")));

        // The other users of the store read their own keys through it.
        QCOMPARE(settings->store()->getString(Settings::kLanguageKey), QStringLiteral("ru"));
        // language is stored as text, so getInt gives nullopt instead of converting it.
        QCOMPARE(settings->store()->getInt(Settings::kLanguageKey), std::nullopt);
        QCOMPARE(settings->store()->getString(Settings::kMonitoredMinersKey),
                 QStringLiteral("[\"127.0.0.7\"]"));
    }

    void concurrentFirstCallsShareOneLoad()
    {
        // Moving a clear-text credential out makes the load wait for a file write, so the second call
        // arrives while the first one loads.
        writeFile(QStringLiteral("preferences.json"), "{\"miner_password\": \"shared-pass\"}");
        auto first = capture(Settings::getInstance());
        auto second = capture(Settings::getInstance());
        const auto a = QCoro::waitFor(std::move(first));
        const auto b = QCoro::waitFor(std::move(second));
        QVERIFY(a.value && b.value);
        // Both calls end with the same store, and the fallback notice is logged once, not once per
        // call.
        QCOMPARE((*a.value)->store(), (*b.value)->store());
        QCOMPARE((*b.value)->minerPassword(), QStringLiteral("shared-pass"));
        QCOMPARE(logMessages(EventRecord::Level::Info).size(), 1);
    }

    void credentialFileIsOwnerOnly_data()
    {
        QTest::addColumn<bool>("existedOpen"); // a world-readable secrets.json was there before
        QTest::newRow("new file") << false;
        QTest::newRow("world-readable file before") << true;
    }
    void credentialFileIsOwnerOnly()
    {
        QFETCH(bool, existedOpen);
        const QString path = dataFile(QStringLiteral("secrets.json"));
        // A secrets.json that group and others could read is still loaded, and the first write
        // leaves it owner-only.
        if (existedOpen) {
            writeFile(QStringLiteral("secrets.json"), "{\"api_key\": \"before\"}");
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        const auto settings = openSettings();
        QCOMPARE(settings->apiKey(), existedOpen ? QStringLiteral("before") : QString());
        const auto outcome = finish(settings->setApiKey(QStringLiteral("after")));
        QVERIFY(outcome.value && *outcome.value);
        QVERIFY(ownerOnly(path));
        QCOMPARE(readObject(QStringLiteral("secrets.json")).value(QStringLiteral("api_key")),
                 QJsonValue(QStringLiteral("after")));
    }

    void removeGivesTheDefaultAgain()
    {
        const auto settings = openSettings();
        auto server = finish(settings->setMonitoringServer(QStringLiteral("me")));
        auto password = finish(settings->setMinerPassword(QStringLiteral("p-1")));
        QVERIFY(*server.value && *password.value);
        // Removing a key deletes it from its file, preferences.json or secrets.json, and the
        // getter falls back to its default.
        auto removedServer = finish(settings->store()->remove(Settings::kMonitoringServerKey));
        auto removedPassword = finish(settings->store()->remove(Settings::kMinerPasswordKey));
        QVERIFY(*removedServer.value && *removedPassword.value);
        QCOMPARE(settings->monitoringServer(), QStringLiteral("de"));
        QCOMPARE(settings->minerPassword(), QStringLiteral("tovel"));
        QVERIFY(
            !readObject(QStringLiteral("preferences.json")).contains(QStringLiteral("monitoring_server")));
        QVERIFY(!readObject(QStringLiteral("secrets.json")).contains(QStringLiteral("miner_password")));
    }

    void credentialsAreTextOnly()
    {
        const auto settings = openSettings();
        // setInt on a credential key throws, with a message that starts with the key. The
        // credential stays empty.
        const auto outcome = finish(settings->store()->setInt(Settings::kApiKeyKey, 5));
        QVERIFY(!outcome.value);
        QVERIFY(outcome.failure.startsWith(QStringLiteral("Exception: api_key")));
        QCOMPARE(settings->apiKey(), QString());
    }

    void failedWriteCompletesFalseAndKeepsTheValue()
    {
        const auto settings = openSettings();
        // The data folder goes away under the running application.
        const QString moved = m_tmp->filePath(QStringLiteral("moved"));
        // The data folder is renamed and a plain file takes its place, so every write fails while
        // the loaded store stays up.
        QVERIFY(QDir().rename(dataDir(), moved));
        {
            QFile blocker(dataDir());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        auto server = finish(settings->setMonitoringServer(QStringLiteral("fr")));
        auto key = finish(settings->setApiKey(QStringLiteral("k-2")));
        // Failed writes complete false instead of throwing, set lastError, and keep the new values
        // in memory.
        QVERIFY(server.value && !*server.value);
        QVERIFY(key.value && !*key.value);
        QVERIFY(!settings->store()->lastError().isEmpty());
        QCOMPARE(settings->monitoringServer(), QStringLiteral("fr"));
        QCOMPARE(settings->apiKey(), QStringLiteral("k-2"));

        QVERIFY(QFile::remove(dataDir()));
        QVERIFY(QDir().rename(moved, dataDir()));
        // With the folder back, writing the same value again completes true and reaches the file,
        // even though memory already held it.
        auto retried = finish(settings->setMonitoringServer(QStringLiteral("fr")));
        QVERIFY(retried.value && *retried.value);
        QCOMPARE(readObject(QStringLiteral("preferences.json")).value(QStringLiteral("monitoring_server")),
                 QJsonValue(QStringLiteral("fr")));
    }

    void noCredentialStoreFallsBackToTheFile()
    {
        // A new process without QUARNHUB_CREDENTIAL_STORE, whose session bus address leads nowhere: the
        // credential store cannot answer, and no real user's keyring can be reached.
        auto environment = childEnvironment();
        // The environment drops the forced file store and both displays. The bus address points at
        // a path in the temporary folder where nothing listens.
        environment.remove(QStringLiteral("QUARNHUB_CREDENTIAL_STORE"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_tmp->filePath(QStringLiteral("no-bus")));
        const QString output = QString::fromUtf8(runChild(QStringLiteral("--keychain-probe"), environment));
        // The probe must report one shared store in file mode, a successful write and exactly one
        // fallback notice, and must never print the key. The key lands in an owner-only
        // secrets.json and not in preferences.json.
        QVERIFY2(output.contains(QStringLiteral("same-store=1\n")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("mode=file\n")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("written=1\n")), qPrintable(output));
        QCOMPARE(output.count(QStringLiteral("log=No credential store available")), 1);
        QVERIFY(!output.contains(QStringLiteral("probe-key-77")));
        const QString secrets = dataFile(QStringLiteral("secrets.json"));
        QVERIFY(ownerOnly(secrets));
        QCOMPARE(readObject(QStringLiteral("secrets.json")).value(QStringLiteral("api_key")),
                 QJsonValue(QStringLiteral("probe-key-77")));
        QVERIFY(!readFile(dataFile(QStringLiteral("preferences.json"))).contains("probe-key-77"));
    }

    void credentialStoreKeepsCredentials()
    {
        // A real credential store on a private session bus, with its keyring in the temporary folder: no
        // real user's keyring is reachable from here.
        const QString busRunner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (busRunner.isEmpty() || keyring.isEmpty())
            QSKIP("needs dbus-run-session and gnome-keyring-daemon");

        // What an older version and an earlier run without a credential store left behind.
        writeFile(QStringLiteral("preferences.json"),
                  "{\"miner_password\": \"legacy-pass\", \"language\": \"es\"}");
        writeFile(QStringLiteral("secrets.json"), "{\"api_key\": \"file-key\"}");

        const QString script = m_tmp->filePath(QStringLiteral("session.sh"));
        {
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // HOME and the XDG folders all lie under the temporary folder, and the keyring is
            // unlocked with a fixed password from stdin. The script dumps the settings, lists the
            // data folder, runs the probe, then dumps again; set -e makes any failing step end the
            // session with a nonzero code.
            file.write(
                "set -e\n"
                "export HOME=\"$1/home\" XDG_DATA_HOME=\"$1/home/share\" XDG_CONFIG_HOME=\"$1/home/config\"\n"
                "export XDG_RUNTIME_DIR=\"$1/run\"\n"
                "mkdir -p \"$HOME\" \"$XDG_RUNTIME_DIR\" && chmod 700 \"$XDG_RUNTIME_DIR\"\n"
                "printf test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null\n"
                "\"$2\" --dump-settings\n"
                "echo \"--- files: $(ls \"$QUARNHUB_DATA_DIR\" | tr '\\n' ' ')\"\n"
                "\"$2\" --keychain-probe\n"
                "echo ---\n"
                "\"$2\" --dump-settings\n");
        }
        auto environment = childEnvironment();
        environment.remove(QStringLiteral("QUARNHUB_CREDENTIAL_STORE"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QProcess session;
        session.setProcessEnvironment(environment);
        session.start(busRunner, {QStringLiteral("--"), QStringLiteral("sh"), script, m_tmp->path(),
                                  QCoreApplication::applicationFilePath()});
        if (!session.waitForFinished(60000)) {
            session.kill();
            session.waitForFinished();
            QFAIL("the session did not finish");
        }
        const QString output = QString::fromUtf8(session.readAllStandardOutput());
        QVERIFY2(session.exitCode() == 0,
                 qPrintable(output + QString::fromUtf8(session.readAllStandardError())));

        // Split on --- into three parts: the first dump with the file listing, the probe, and the
        // second dump.
        const QStringList parts = output.split(QStringLiteral("---"));
        QCOMPARE(parts.size(), 3);
        // Both credentials were found and moved into the credential store: no file holds them any more.
        QVERIFY2(parts[0].contains(QStringLiteral("miner_password=legacy-pass\n")), qPrintable(output));
        QVERIFY2(parts[0].contains(QStringLiteral("api_key=file-key\n")), qPrintable(output));
        // After the first load, secrets.json is gone from the listing. The probe works in keychain
        // mode and logs nothing.
        QVERIFY2(!parts[1].contains(QStringLiteral("secrets.json")), qPrintable(output));
        QVERIFY2(parts[1].contains(QStringLiteral("mode=keychain\n")), qPrintable(output));
        QVERIFY2(parts[1].contains(QStringLiteral("written=1\n")), qPrintable(output));
        QVERIFY2(!parts[1].contains(QStringLiteral("log=")), qPrintable(output));
        // A new process reads them from the credential store.
        QVERIFY2(parts[2].contains(QStringLiteral("miner_password=legacy-pass\n")), qPrintable(output));
        // The second dump reads the probe's key from the credential store. preferences.json keeps
        // "es" but no longer holds the password.
        QVERIFY2(parts[2].contains(QStringLiteral("api_key=probe-key-77\n")), qPrintable(output));
        const QByteArray preferences = readFile(dataFile(QStringLiteral("preferences.json")));
        QVERIFY2(!preferences.contains("legacy-pass") && preferences.contains("\"es\""),
                 preferences.constData());
        QVERIFY(!QFile::exists(dataFile(QStringLiteral("secrets.json"))));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The helper modes are matched before QTest sees the arguments, so a helper run never executes
    // the test class. Any other arguments run the tests.
    if (argc >= 2 && qstrcmp(argv[1], "--dump-settings") == 0)
        return dumpSettingsProcess();
    if (argc >= 2 && qstrcmp(argv[1], "--write-settings") == 0)
        return writeSettingsProcess();
    if (argc >= 2 && qstrcmp(argv[1], "--keychain-probe") == 0)
        return keychainProbeProcess();
    TestSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
