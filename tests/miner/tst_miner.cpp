// The miner client against loopback fakes: the probe, the fleet identity, the information read, the
// login and the firmware installation, checked on the wire and in the event log.

#include "common/clock.h"
#include "common/failure.h"
#include "event_log/event_log.h"
#include "miner/miner_gorvainos.h"
#include "miner/miner_probe.h"
#include "quarn/quarn_update_cache.h"
#include "settings/preference_store.h"

#include "fake_farm.h"
#include "fake_update_service.h"
#include "test_addresses.h"
#include "test_ca.h"
#include "upload_body.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Paths the client asks on a fake miner and on the fake update service; request counts, held
// requests, overrides and log lookups all key on these exact texts.
const QString kInfoPath = QStringLiteral("/api/v1/info");
const QString kUnlockPath = QStringLiteral("/api/v1/unlock");
const QString kUploadPath = QStringLiteral("/api/v1/firmware/update");
const QString kCataloguePath = QStringLiteral("/updater/updater.php");

// The miners of this executable live on 127.0.20.x; host 200 is never bound (a refused address).
constexpr int kAbsentHost = 200;

// Text of the nth loopback host set aside for this executable's miners. Only host 1 gets a fake in
// init(), so any other number refuses connections unless a test adds a fake there.
QString host(int n)
{
    return loopbackHost(TestSlice::Miner, n);
}

// The base URI the client gives a miner at that host, with a root path. The identity and probe
// tests compare it with Miner::baseUri(), and the probe's page record is looked up under it.
QUrl baseUri(int n)
{
    return QUrl(QStringLiteral("http://") + host(n) + QStringLiteral("/"));
}

// Builds the URI through QUrl's setters rather than by joining text, so that a host such as "::1"
// is taken as an IPv6 address and written in brackets, while a name or an IPv4 address passes
// unchanged.
QUrl baseUriOfHost(const QString &hostText)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(hostText);
    url.setPath(QStringLiteral("/"));
    return url;
}

// A full information answer, as the firmware gives it.
const QByteArray kFullInfo = R"({"model":"Antminer S19","platform":"aml","install_type":"nand",)"
                             R"("build_name":"quarn-2","fw_version":"2.0.1","mac":"02:00:00:00:00:01",)"
                             R"("system":{"network_status":{"hostname":"rig-7","mac":"02:00:00:00:00:01"}}})";

// A fake miner's answer of one path, replaced.
FakeOverride answer(std::optional<int> status, std::optional<QByteArray> body)
{
    // Fills only status and body; the other fields of FakeOverride keep their defaults, and a
    // caller that needs a redirect adds extra headers afterwards.
    FakeOverride override;
    override.status = status;
    override.body = std::move(body);
    return override;
}

FakeFirmwareFile firmware(qint64 size, QByteArray cacheControl = {}, bool sendContentLength = true,
                          int status = 200, bool failHalfway = false)
{
    // By default the file is served whole, with its Content-Length and status 200. Tests pass a
    // Cache-Control value to make a second installation reuse or refetch the cached copy.
    FakeFirmwareFile file;
    file.size = size;
    file.cacheControl = std::move(cacheControl);
    file.sendContentLength = sendContentLength;
    file.status = status;
    file.failHalfway = failHalfway;
    return file;
}

QString describe(const MinerStatus &status)
{
    // Renders a status as one comparable text: "bar" when progress is shown, "spin" otherwise,
    // then the progress to three decimals and the flags. A spinner at 0.75 with no flags gives
    // "spin 0.750"; a finished installation gives "bar 1.000 success".
    QString text = (status.hasProgress ? QStringLiteral("bar ") : QStringLiteral("spin ")) +
                   QString::number(status.progress, 'f', 3);
    if (status.hasSuccess)
        text += QStringLiteral(" success");
    if (status.hasError)
        text += QStringLiteral(" error");
    return text;
}

int sign(int value)
{
    // Folds any comparison result to -1, 0 or 1, so that a result of, say, 7 matches an expected
    // 1.
    return (value > 0) - (value < 0);
}

std::vector<EventRecord> plainRecords(EventRecord::Level level)
{
    // Keeps only plain records of one level, skipping network records, in the order the log holds
    // them.
    std::vector<EventRecord> found;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Plain && record.level == level)
            found.push_back(record);
    }
    return found;
}

QStringList messages(EventRecord::Level level)
{
    // Just the message texts of plainRecords(), in log order.
    QStringList texts;
    for (const EventRecord &record : plainRecords(level))
        texts.append(record.message);
    return texts;
}

// Every plain record, for the message of a failed check.
QString plainDump()
{
    // Info and error lines are told apart by their prefix; network records are left out.
    QStringList lines;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Plain)
            lines.append((record.level == EventRecord::Level::Error ? "error: " : "info: ") + record.message);
    }
    return lines.join('\n');
}

QStringList errorsStartingWith(const QString &prefix)
{
    // Used where a test must find one miner's failure among all errors in the log, since each text
    // begins with the failing operation and the miner's base URI.
    QStringList texts;
    for (const QString &text : messages(EventRecord::Level::Error)) {
        if (text.startsWith(prefix))
            texts.append(text);
    }
    return texts;
}

std::vector<EventRecord> networkRecords(const QUrl &url)
{
    // Matches the request URL exactly as text, so a caller passes the full URL of the exchange:
    // the base URI for the probe's page, m_fake->url(path) otherwise. A URL differing by one slash
    // finds nothing.
    std::vector<EventRecord> found;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Network && record.request.url == url.toString())
            found.push_back(record);
    }
    return found;
}

QByteArray headerOf(const HeaderList &headers, const QByteArray &name)
{
    // The first header whose name matches without regard to case wins; an absent header gives an
    // empty array, which a comparison cannot tell from an empty value.
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

// Every text of every record, for the search for credentials.
QStringList everyLoggedText()
{
    // Each header is joined as "name: value" so that a secret is found in either part; the
    // response's texts are read only when the record has a response.
    QStringList texts;
    for (const EventRecord &record : EventLog::instance().records()) {
        texts << record.message << record.source << record.request.url;
        for (const auto &header : record.request.headers)
            texts << QString::fromUtf8(header.first + ": " + header.second);
        if (record.response) {
            texts << record.response->body << record.response->url;
            for (const auto &header : record.response->headers)
                texts << QString::fromUtf8(header.first + ": " + header.second);
        }
    }
    return texts;
}

// A miner made by create(), watched from its first moment.
struct Watched
{
    // The miner under test, shared with every copy of the watch.
    std::shared_ptr<MinerQuarnOS> miner;
    // Held behind shared pointers so that the connected lambda and every copy of this struct
    // (returned by value, stored in lists) count into one place.
    std::shared_ptr<int> changes = std::make_shared<int>(0);
    // One describe() text per change notification, in order; tests clear it to watch only what an
    // installation reports.
    std::shared_ptr<QStringList> statuses = std::make_shared<QStringList>();

    // The refresh that creation started has ended: its releases arrived (second notification) or it
    // wrote its error record.
    bool refreshEnded() const
    {
        // The refresh rows expect two notifications when both the information and the releases
        // were read, one when the catalogue failed after the information, and none when the
        // information failed; the error branch covers the last two. The lookup runs over the whole
        // log, so the base URI keeps another miner's failure from counting.
        return *changes >= 2 ||
               !errorsStartingWith(QStringLiteral("Failed to refresh Miner ") + miner->baseUri().toString())
                    .isEmpty();
    }
};

Watched createWatched(const QUrl &url)
{
    // Connecting right after create(), before the event loop runs again, means no notification
    // from the refresh that creation starts is missed.
    Watched watched;
    watched.miner = MinerQuarnOS::create(url);
    Miner *raw = watched.miner.get();
    // The miner is also the connection's context object, so the connection ends with the miner and
    // the raw pointer inside the lambda is never used after it.
    QObject::connect(raw, &Miner::changed, raw,
                     [raw, changes = watched.changes, statuses = watched.statuses] {
                         ++*changes;
                         statuses->append(describe(raw->status()));
                     });
    return watched;
}

struct UpdateOutcome
{
    // result is what update() returned. When it threw, result stays false, threw is set and
    // failure holds the exception's text.
    bool result = false;
    bool threw = false;
    QString failure;
};

// Awaits a task and raises a flag, so that a test can drive the virtual clock meanwhile.
QCoro::Task<> probeInto(QString hostText, std::shared_ptr<MinerPtr> result, std::shared_ptr<bool> done)
{
    *result = co_await Miner::fromService(hostText);
    *done = true;
}

// The arguments are taken by value and the outcome through a shared pointer, so the coroutine owns
// everything it touches across its suspensions whatever the caller's frame does meanwhile.
QCoro::Task<> updateInto(std::shared_ptr<MinerQuarnOS> miner, QString password, QString version,
                         std::shared_ptr<std::optional<UpdateOutcome>> outcome)
{
    // Only a Failure is turned into an outcome; the text is kept so that tests can compare it with
    // the logged error.
    UpdateOutcome result;
    try {
        result.result = co_await miner->update(password, version);
    } catch (const Failure &failure) {
        result.threw = true;
        result.failure = failure.text();
    }
    *outcome = result;
}

// Runs an installation to its end. (QCoro::waitFor drops what a task throws, so the failure is caught
// inside a task of our own.)
UpdateOutcome runUpdate(const std::shared_ptr<MinerQuarnOS> &miner, const QString &password,
                        const QString &version)
{
    // The outcome stays empty until the task writes it, which is what the wait below polls.
    auto outcome = std::make_shared<std::optional<UpdateOutcome>>();
    // The task handle is kept in a local so that it lives until the wait ends.
    auto task = updateInto(miner, password, version, outcome);
    // The wait runs the event loop in real time for up to 30 s while the virtual clock is not
    // advanced. qFatal ends the whole run instead of reading an empty outcome.
    if (!QTest::qWaitFor([&] { return outcome->has_value(); }, 30000))
        qFatal("the installation did not end");
    return **outcome;
}

// Marks the end of an acquire(), so that a test can see it still waiting while it moves the clock.
QCoro::Task<> acquireInto(std::shared_ptr<MinerQuarnOS> miner, std::shared_ptr<bool> done)
{
    co_await miner->acquire();
    *done = true;
}

} // namespace

// Each test gets a fresh fake farm with one miner at host 1, a single default release 3.0.0 of 64
// KiB and an empty event log. The update service, the certificate authority, the data directory
// and the virtual clock live for the whole run.
class TestMiner : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dataDir;
    // Installed as the Clock instance for the whole run, so the client's time limits move only
    // when a test advances it.
    VirtualClock m_clock;
    // Serves the release catalogue and the firmware files. Its request records are cleared before
    // each test, and offerRelease() replaces its releases and adds files.
    FakeUpdateService m_service;
    // Recreated in init() and destroyed in cleanup(), so no connection, override or held request
    // crosses from one test into the next.
    std::unique_ptr<FakeFarm> m_farm;
    FakeMiner *m_fake = nullptr; // 127.0.20.1, fresh for every test

    // Serves one release of `version`, a file of `size` bytes at `path`, to every miner.
    void offerRelease(const QString &version, const QString &path, const FakeFirmwareFile &file)
    {
        // The release list is set to this one release on the stable channel; files added earlier
        // stay served.
        m_service.addFile(path, file);
        m_service.setDefaultReleases({{version, QStringLiteral("stable"), path}});
    }

    // A miner for the fake at 127.0.20.1 whose first refresh read its releases.
    Watched readyMiner()
    {
        // The wait ends on either outcome of the first refresh. A miner that failed to read
        // releases is still returned after the warning, so the test's own checks report the
        // failure.
        Watched watched = createWatched(baseUri(1));
        if (!QTest::qWaitFor([&] { return watched.refreshEnded(); }, 10000) ||
            watched.miner->updates().isEmpty())
            qWarning("the miner's first refresh did not read its releases");
        return watched;
    }

    static QCoro::Task<> setKeepSettings(std::optional<bool> value)
    {
        // Writing true or false, or removing the key, gives the three states the keep_settings
        // field of an upload is taken from; removal brings back the never-written state.
        PreferenceStore *store = co_await PreferenceStore::instance();
        if (value)
            co_await store->setBool(QStringLiteral("keep_settings"), *value);
        else
            co_await store->remove(QStringLiteral("keep_settings"));
    }

    void verifyNoSecretLogged(const QStringList &secrets)
    {
        // The log is read once, then each secret is looked for as a substring of every text, so a
        // secret inside a longer message or a header value is found too.
        const QStringList texts = everyLoggedText();
        for (const QString &secret : secrets) {
            for (const QString &text : texts)
                QVERIFY2(!text.contains(secret), qPrintable(QStringLiteral("logged: ") + text));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dataDir.isValid());
        // Both variables are set before any of the client's code reads its environment, pointing
        // its data into the temporary directory.
        qputenv("QUARNHUB_DATA_DIR", m_dataDir.path().toLocal8Bit());
        qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
        // The authority is checked and installed as default before the service starts.
        const TestCa &ca = TestCa::instance();
        QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
        ca.installAsDefault();
        // A service that cannot start stops the run here, before its environment is exported for
        // the client.
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        m_service.exportEnvironment();
        // The firmware cache is placed in the temporary directory, so files fetched in one test
        // stay cached for the later tests of this run but never outlive it.
        QuarnUpdateCache::instance().resetForTests(
            m_dataDir.filePath(QStringLiteral("files")),
            m_dataDir.filePath(QStringLiteral("quarnupdatecache.json")));
        // From here on, every time the client measures comes from m_clock.
        Clock::setInstance(&m_clock);
        // Loaded once here, so that its own start-up record is not among a test's records.
        QVERIFY(QCoro::waitFor(PreferenceStore::instance()));
    }

    void cleanupTestCase()
    {
        // The global clock is reset before m_clock is destroyed with the test object, so nothing
        // is left reading a clock that no longer exists.
        Clock::setInstance(nullptr);
        m_service.stop();
    }

    void init()
    {
        // A fresh farm per test gives the fake at host 1 a clean configuration, request list and
        // connection count.
        m_farm = std::make_unique<FakeFarm>();
        m_fake = m_farm->addMiner(loopbackAddress(TestSlice::Miner, 1));
        QVERIFY2(m_fake, qPrintable(m_farm->errorString()));
        // Every test starts with release 3.0.0 of 64 KiB; tests that need another file call
        // offerRelease() again before they create their miner.
        offerRelease(QStringLiteral("3.0.0"), QStringLiteral("/firmware/default.bin"), firmware(64 * 1024));
        // A catalogue failure set by a refresh row is undone here, before the next test's miner
        // asks.
        m_service.clearRouteOverride(FakeUpdateService::Route::Catalogue);
        m_service.clearRecords();
        // Cleared last, so no record of the setup is counted by a test.
        EventLog::instance().clear();
    }

    void cleanup()
    {
        // Destroying the farm closes its fakes; m_fake points into it, so it is cleared too.
        m_farm.reset();
        m_fake = nullptr;
    }

    // ---- status record

    void statusSetAssignsOnlyWhatIsGiven()
    {
        // A new status is a bar at 0 with no flags. set() takes hasProgress first, then optional
        // progress, success and error; an argument left out keeps its field, so the second call
        // changes only hasProgress and progress, and the third only hasProgress and the error
        // flag.
        MinerStatus status;
        QCOMPARE(status, (MinerStatus{0.0, true, false, false}));
        status.set(true, 0.4, true, true);
        status.set(false, 0.75);
        QCOMPARE(status, (MinerStatus{0.75, false, true, true}));
        status.set(true, std::nullopt, std::nullopt, false);
        QCOMPARE(status, (MinerStatus{0.75, true, true, false}));
    }

    // ---- the probe

    void probe_data()
    {
        // Whether the page carries the marker text decides if the host is a miner; the status does
        // not matter, as the 404 row shows.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("isMiner");
        QTest::newRow("marker, status 404")
            << 404 << QByteArray("<html>Not found - GorvainOS</html>") << true;
        // The marker is matched as a substring and with case, so it counts inside a word but not
        // in capitals.
        QTest::newRow("marker inside a word") << 200 << QByteArray("xxGorvainOSxx") << true;
        QTest::newRow("marker in other case")
            << 200 << QByteArray("<title>GORVAINOS gorvainos</title>") << false;
        QTest::newRow("no marker") << 200 << QByteArray("<html>A router</html>") << false;
        QTest::newRow("empty page") << 200 << QByteArray() << false;
    }

    void probe()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, page);
        QFETCH(bool, isMiner);
        // Only the root page is replaced; the information read of a recognised miner still gets
        // the fake's own answer.
        m_fake->config().setOverride("GET", QStringLiteral("/"), answer(status, page));

        // fromService takes a host text, not a URI, and returns a null pointer when the page is
        // not a miner's.
        const MinerPtr miner = QCoro::waitFor(Miner::fromService(host(1)));
        QCOMPARE(bool(miner), isMiner);

        // One plain GET of the page, with nothing of our own in it.
        const QList<HttpRequest> onWire = m_fake->requests(QStringLiteral("/"));
        // Exactly one request for the page reached the fake, in every row.
        QCOMPARE(onWire.size(), 1);
        QCOMPARE(onWire[0].method, QByteArray("GET"));
        QCOMPARE(onWire[0].target, QByteArray("/"));

        // A completed exchange leaves its request and response, paired by the folded send time.
        const auto records = networkRecords(baseUri(1));
        QCOMPARE(records.size(), size_t(1));
        const EventRecord &record = records[0];
        QCOMPARE(record.request.method, QStringLiteral("GET"));
        // The logged request has no headers at all, although the transport sends some.
        QVERIFY(record.request.headers.isEmpty());
        QVERIFY(record.response);
        QCOMPARE(record.response->id, record.request.id);
        QCOMPARE(record.response->statusCode, status);
        // What is not a miner leaves only its status and size, never its page.
        QCOMPARE(record.response->body,
                 isMiner ? QString::fromUtf8(page) : MinerProbe::otherPageText(page.size()));
        // For a page that is not a miner's, the body holds only otherPageText() of its size (the
        // empty page gives the text for size 0), and no response header is kept.
        if (!isMiner)
            QVERIFY(record.response->headers.isEmpty());
        bool numeric = false;
        // The pairing id must parse as a whole number and stay within this bound.
        QVERIFY(record.request.id.toLongLong(&numeric) <= 0x3FFFFFFF && numeric);
        // The record keeps the send time to the millisecond; the id folds it to the microsecond.
        const qint64 sentMillis = record.request.sentAt.toMSecsSinceEpoch();
        bool foldsSendTime = false;
        // The loop tries each of the 1000 microseconds inside the logged millisecond: a send
        // logged at millisecond 5 matches if pairingId() of any value from 5000 to 5999 equals the
        // id.
        for (qint64 micros = sentMillis * 1000; micros < (sentMillis + 1) * 1000 && !foldsSendTime; ++micros)
            foldsSendTime = record.request.id == EventLog::pairingId(micros);
        QVERIFY2(foldsSendTime, qPrintable(record.request.id));

        if (miner) {
            // The text form is the class name, an at sign and the base URI, while the name is the
            // bare host.
            QCOMPARE(miner->toString(), QStringLiteral("MinerQuarnOS@http://127.0.20.1/"));
            QCOMPARE(miner->name(), host(1));
            QCOMPARE(miner->baseUri(), baseUri(1));
            // Its first refresh started at once.
            QTRY_COMPARE(m_fake->requestCount(kInfoPath), 1);
            // The releases follow the information, read from the catalogue that serves the default
            // release.
            QTRY_VERIFY(!miner->updates().isEmpty());
        }
    }

    void probeOfRefusedAddressLeavesNoTrace()
    {
        // A refused connection yields no miner and no record of any kind, not even a network
        // record without an answer.
        const MinerPtr miner = QCoro::waitFor(Miner::fromService(host(kAbsentHost)));
        QVERIFY(!miner);
        QVERIFY(EventLog::instance().records().empty());
    }

    // A page that keeps trickling is cut when 5 s have passed on the clock, although bytes keep coming.
    void probeOfTricklingPageIsCutAtFiveSeconds()
    {
        // The fake sends the page head and then 64 bytes every 20 ms of real time, and never ends
        // the page.
        m_fake->config().pageTrickle = true;
        m_fake->config().trickleBytes = 64;
        m_fake->config().trickleIntervalMs = 20;
        auto result = std::make_shared<MinerPtr>();
        auto done = std::make_shared<bool>(false);
        auto task = probeInto(host(1), result, done);

        QTRY_COMPARE(m_fake->requestCount(QStringLiteral("/")), 1);
        QTest::qWait(200); // the head and the start of the page arrive, the page never ends
        // The virtual clock jumps to 100 ms short of the limit; the probe must still be waiting.
        m_clock.advance(4900ms);
        QTest::qWait(50);
        QVERIFY(!*done);
        // Then the clock moves in 10 ms steps, for at most 200 ms, until the probe ends. The
        // elapsed time shows that the cut came at 5 s and not earlier.
        QVERIFY(m_clock.advanceUntil([&] { return *done; }, 200ms, 10ms));
        QVERIFY(m_clock.elapsedMs() >= 5000);
        QVERIFY(!*result);
        // A cut page leaves no network record, like a refused address.
        QVERIFY(networkRecords(baseUri(1)).empty());
        // The task is awaited to its end before its shared results go out of scope.
        QCoro::waitFor(task);
    }

    // The scan's connect stage opens the connection that carries the page, and then the first information
    // read. A miner may close it while it waits its turn: the probe then asks again on a fresh one, whether
    // the close was already seen or only shows when the request goes out.
    void probeOverAHeldConnection_data()
    {
        QTest::addColumn<bool>("closedByMiner");
        QTest::addColumn<bool>("closeSeen");
        QTest::newRow("open") << false << false;
        QTest::newRow("closed, seen") << true << true;
        QTest::newRow("closed, not yet seen") << true << false;
    }

    void probeOverAHeldConnection()
    {
        QFETCH(bool, closedByMiner);
        QFETCH(bool, closeSeen);
        // With a 30 ms idle limit, the fake drops the connection the test opens before the probe
        // uses it.
        if (closedByMiner)
            m_fake->setIdleLimitMs(30);
        // Opens the connection the probe will carry the page over: TCP port 80, with a 1 s limit.
        TcpSocketPtr connection = QCoro::waitFor(TcpCheck::open(host(1), 80, 1000ms));
        QVERIFY(connection);
        if (closedByMiner) {
            // The fake has closed its side. In the "seen" row the test also waits until the
            // client's socket reports itself unconnected; in the other row the socket still looks
            // open.
            QTRY_COMPARE(m_fake->connectionCount(), 0);
            if (closeSeen)
                QTRY_COMPARE(connection->state(), QAbstractSocket::UnconnectedState);
        }
        // Raised again so that the connection the probe now uses is not dropped before the
        // information read.
        m_fake->setIdleLimitMs(60000);

        // The probe takes ownership of the connection; in the closed rows it must notice the close
        // and ask on a new one.
        const MinerPtr miner = QCoro::waitFor(MinerProbe::overConnection(std::move(connection), host(1)));
        QVERIFY(miner);
        QCOMPARE(miner->baseUri(), baseUri(1));
        const QList<HttpRequest> pages = m_fake->requests(QStringLiteral("/"));
        QCOMPARE(pages.size(), 1);
        // In every row the page is the first request on the connection that carried it.
        QCOMPARE(pages[0].indexOnConnection, 1);
        // The page's connection stays open and carries the miner's first information read.
        QTRY_VERIFY(miner->hasRefreshed());
        const QList<HttpRequest> infos = m_fake->requests(kInfoPath);
        QCOMPARE(infos.size(), 1);
        // The same connection id and index 2 show that the information read reused the page's
        // connection.
        QCOMPARE(infos[0].connectionId, pages[0].connectionId);
        QCOMPARE(infos[0].indexOnConnection, 2);
        // A version is present because the fake's own information answer was read and parsed.
        QVERIFY(miner->fwVersion());
    }

    // ---- identity

    void identity_data()
    {
        QTest::addColumn<QString>("hostA");
        QTest::addColumn<QString>("hostB");
        QTest::addColumn<int>("expected");
        // Addresses compare by value, so host 9 comes before host 10 although "10" sorts first as
        // text.
        QTest::newRow("9 before 10") << host(9) << host(10) << -1;
        QTest::newRow("10 after 9") << host(10) << host(9) << 1;
        QTest::newRow("same address") << host(9) << host(9) << 0;
        // An IPv4 address sorts before an IPv6 one.
        QTest::newRow("IPv4 before IPv6") << host(9) << QStringLiteral("::1") << -1;
        // Not an address: ordered by text ("l" after "1"), whatever the other host is.
        QTest::newRow("name and address") << QStringLiteral("localhost") << host(9) << 1;
        QTest::newRow("address and name") << host(9) << QStringLiteral("localhost") << -1;
        QTest::newRow("same name") << QStringLiteral("localhost") << QStringLiteral("localhost") << 0;
    }

    void identity()
    {
        QFETCH(QString, hostA);
        QFETCH(QString, hostB);
        QFETCH(int, expected);
        // baseUriOfHost() lets the IPv6 and name rows form a valid URI.
        const Watched a = createWatched(baseUriOfHost(hostA));
        const Watched b = createWatched(baseUriOfHost(hostB));

        // The static compare and compareTo are both checked, in opposite directions, so the order
        // must be antisymmetric; equality and MinerPtrEqual must agree with a zero result.
        QCOMPARE(sign(Miner::compare(*a.miner, *b.miner)), expected);
        QCOMPARE(sign(b.miner->compareTo(*a.miner)), -expected);
        QCOMPARE(*a.miner == *b.miner, expected == 0);
        QCOMPARE(MinerPtrEqual()(a.miner, b.miner), expected == 0);
        // Equal miners must hash alike, so that they can share a key in hashed containers.
        if (expected == 0)
            QCOMPARE(Miner::hash(*a.miner), Miner::hash(*b.miner));

        // Nothing answers there: the first refreshes end with their error records.
        QTRY_VERIFY(a.refreshEnded() && b.refreshEnded());
    }

    void fleetOrderIsNumeric()
    {
        QList<Watched> watched;
        // Created out of order, so that the sort and not the creation order decides the result.
        for (const int n : {10, 9, 100, 2})
            watched.append(createWatched(baseUri(n)));
        QList<MinerPtr> fleet;
        for (const Watched &w : watched)
            fleet.append(w.miner);
        // Sorted by Miner::compare; as text, 10 and 100 would come before 2 and 9.
        std::sort(fleet.begin(), fleet.end(),
                  [](const MinerPtr &a, const MinerPtr &b) { return Miner::compare(*a, *b) < 0; });
        QStringList names;
        for (const MinerPtr &miner : fleet)
            names.append(miner->name());
        QCOMPARE(names, (QStringList{host(2), host(9), host(10), host(100)}));
        // watched keeps creation order, so its second entry is the miner at host 9.
        QCOMPARE(watched[1].miner->toString(), QStringLiteral("MinerQuarnOS@http://127.0.20.9/"));
        // Every miner's failing first refresh is waited out, so that none of its records lands in
        // a later test.
        for (const Watched &w : watched)
            QTRY_VERIFY(w.refreshEnded());
    }

    // ---- information read

    void refreshRequestOnTheWire()
    {
        // readyMiner() waits for the first refresh, which made the single information read checked
        // here.
        const Watched watched = readyMiner();
        const QList<HttpRequest> requests = m_fake->requests(kInfoPath);
        QCOMPARE(requests.size(), 1);
        const HttpRequest &request = requests[0];
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/api/v1/info"));
        QCOMPARE(request.bodySize, 0);
        // Only the client's transport headers; nothing of the application's own.
        const QSet<QByteArray> transport = {
            "host", "connection", "accept-encoding", "accept-language", "user-agent", "content-length"};
        // Names are lower-cased before the lookup, as header names are case-insensitive.
        for (const auto &header : request.headers)
            QVERIFY2(transport.contains(header.first.toLower()), header.first.constData());
        // A Content-Length, when the transport sends one, must be zero for this bodiless GET.
        QVERIFY(!request.hasHeader("Content-Length") || request.header("Content-Length") == "0");

        // The log records the information read without any request header, even though the wire
        // shows transport headers.
        const auto records = networkRecords(m_fake->url(kInfoPath));
        QCOMPARE(records.size(), size_t(1));
        QVERIFY(records[0].request.headers.isEmpty());
        QVERIFY(records[0].response);
        QCOMPARE(records[0].response->id, records[0].request.id);
        QCOMPARE(records[0].response->statusCode, 200);
    }

    void refresh_data()
    {
        // Each row sets the information answer and the catalogue's status, then states what the
        // miner must hold afterwards and what the log and the catalogue saw.
        QTest::addColumn<int>("infoStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("catalogueStatus");
        QTest::addColumn<QStringList>("infos");
        QTest::addColumn<QString>("fwVersion"); // "-" for none
        QTest::addColumn<QString>("error");     // after "Failed to refresh Miner http://127.0.20.1/: "
        QTest::addColumn<int>("changes");
        QTest::addColumn<QStringList>("catalogueQuery"); // empty: the catalogue is not asked

        // The five information texts in order: model, platform, installation type, build name and
        // host name.
        const QStringList full = {"Antminer S19", "aml", "nand", "quarn-2", "rig-7"};
        const QStringList fullQuery = {"Antminer S19", "aml", "nand"};
        // The query is form-encoded, so the space in the model becomes a plus sign.
        const QString catalogue500 =
            m_service.baseUrl().toString() +
            "/updater/updater.php?minerName=Antminer+S19&platform=aml&installationType=nand";

        QTest::newRow("every key") << 200 << kFullInfo << 200 << full << "2.0.1"
                                   << "" << 2 << fullQuery;
        QTest::newRow("no model") << 200
                                  << QByteArray(R"({"platform":"aml","install_type":"sd","build_name":"b",)"
                                                R"("system":{"network_status":{"hostname":"h"}}})")
                                  << 200 << QStringList{"unknown", "aml", "sd", "b", "h"} << "-"
                                  << "" << 2 << QStringList{"unknown", "aml", "sd"};
        // A null counts as absent: the fallback is "unknown", except for the build name, whose
        // fallback is "quarn".
        QTest::newRow("nulls") << 200
                               << QByteArray(R"({"model":null,"platform":null,"install_type":null,)"
                                             R"("build_name":null,"fw_version":null,)"
                                             R"("system":{"network_status":{"hostname":null}}})")
                               << 200 << QStringList{"unknown", "unknown", "unknown", "quarn", "unknown"}
                               << "-"
                               << "" << 2 << QStringList{"unknown", "unknown", "unknown"};
        QTest::newRow("no build name, no host name")
            << 200
            << QByteArray(R"({"model":"S21","platform":"nand","install_type":"nand","fw_version":"1",)"
                          R"("system":{"network_status":{}}})")
            << 200 << QStringList{"S21", "nand", "nand", "quarn", "unknown"} << "1"
            << "" << 2 << QStringList{"S21", "nand", "nand"};
        // Rows whose structure fails leave no information, no notification and no catalogue
        // request.
        QTest::newRow("no system") << 200 << QByteArray(R"({"model":"S21","fw_version":"1"})") << 200
                                   << QStringList() << "-"
                                   << "Exception: The information has no \"system\"" << 0 << QStringList();
        QTest::newRow("no network status")
            << 200 << QByteArray(R"({"model":"S21","system":{}})") << 200 << QStringList() << "-"
            << "Exception: The information has no \"network_status\"" << 0 << QStringList();
        QTest::newRow("system not an object")
            << 200 << QByteArray(R"({"system":"up"})") << 200 << QStringList() << "-"
            << "Exception: The value of \"system\" is a text, not a JSON object" << 0 << QStringList();
        QTest::newRow("model not a text")
            << 200 << QByteArray(R"({"model":19,"system":{"network_status":{"hostname":"h"}}})") << 200
            << QStringList() << "-"
            << "Exception: The value of \"model\" is a number, not a text" << 0 << QStringList();
        QTest::newRow("host name not a text")
            << 200 << QByteArray(R"({"model":"S21","system":{"network_status":{"hostname":true}}})") << 200
            << QStringList() << "-"
            << "Exception: The value of \"hostname\" is a boolean, not a text" << 0 << QStringList();
        // The version is read last: the information is already taken when it fails, without a notification.
        QTest::newRow("version not a text")
            << 200
            << QByteArray(R"({"model":"S21","fw_version":2,"system":{"network_status":{"hostname":"h"}}})")
            << 200 << QStringList{"S21", "unknown", "unknown", "quarn", "h"} << "-"
            << "Exception: The value of \"fw_version\" is a number, not a text" << 0 << QStringList();
        // The '*' ending marks a prefix: the parser's own message follows and is not compared.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << 200 << QStringList() << "-"
                                  << "Exception: Invalid JSON answer: *" << 0 << QStringList();
        QTest::newRow("an array") << 200 << QByteArray("[1]") << 200 << QStringList() << "-"
                                  << "Exception: The information is an array, not a JSON object" << 0
                                  << QStringList();
        // A failing status is reported with the request URL and the status, without the
        // "Exception: " prefix that the parse failures carry.
        QTest::newRow("status 500") << 500 << kFullInfo << 200 << QStringList() << "-"
                                    << "[http://127.0.20.1/api/v1/info] server returned 500" << 0
                                    << QStringList();
        QTest::newRow("status 401") << 401 << kFullInfo << 200 << QStringList() << "-"
                                    << "[http://127.0.20.1/api/v1/info] server returned 401" << 0
                                    << QStringList();
        // The catalogue fails after the information was taken and told.
        QTest::newRow("catalogue 500")
            << 200 << kFullInfo << 500 << full << "2.0.1"
            << "Exception: [" + catalogue500 + "] server returned 500" << 1 << fullQuery;
    }

    void refresh()
    {
        QFETCH(int, infoStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, catalogueStatus);
        QFETCH(QStringList, infos);
        QFETCH(QString, fwVersion);
        QFETCH(QString, error);
        QFETCH(int, changes);
        QFETCH(QStringList, catalogueQuery);
        // For this row, the override replaces both the status and the body of the information
        // read.
        m_fake->config().setOverride("GET", kInfoPath, answer(infoStatus, body));
        // The catalogue route fails only in the row that asks for it; init() clears it again.
        if (catalogueStatus != 200) {
            FakeRouteOverride failing;
            failing.status = catalogueStatus;
            m_service.setRouteOverride(FakeUpdateService::Route::Catalogue, failing);
        }

        const Watched watched = createWatched(baseUri(1));
        // Until the first answers arrive the miner knows nothing.
        QVERIFY(watched.miner->infos().isEmpty());
        // These checks run right after creation, before the event loop runs again, so the refresh
        // cannot have answered yet.
        QVERIFY(!watched.miner->fwVersion());
        QVERIFY(watched.miner->updates().isEmpty());
        QTRY_VERIFY(watched.refreshEnded());
        // A late notification or a second error record during this real-time wait would show in
        // the counts below.
        QTest::qWait(20); // nothing more arrives afterwards

        QCOMPARE(watched.miner->infos(), infos);
        QCOMPARE(watched.miner->fwVersion().value_or(QStringLiteral("-")), fwVersion);
        QCOMPARE(*watched.changes, changes);
        const QStringList errors = errorsStartingWith(QStringLiteral("Failed to refresh Miner "));
        // An empty error means success: no error record and the single default release 3.0.0.
        if (error.isEmpty()) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            QCOMPARE(watched.miner->updates().size(), 1);
            QCOMPARE(watched.miner->updates()[0].version(), QStringLiteral("3.0.0"));
        } else {
            QCOMPARE(errors.size(), 1);
            const QString prefix = QStringLiteral("Failed to refresh Miner http://127.0.20.1/: ");
            // A '*' row compares only the known start of the message.
            if (error.endsWith(QLatin1Char('*')))
                QVERIFY2(errors[0].startsWith(prefix + error.chopped(1)), qPrintable(errors[0]));
            else
                QCOMPARE(errors[0], prefix + error);
            QVERIFY(watched.miner->updates().isEmpty());
        }

        // The exchange is in the log whatever its status.
        const auto records = networkRecords(m_fake->url(kInfoPath));
        QCOMPARE(records.size(), size_t(1));
        QVERIFY(records[0].response);
        QCOMPARE(records[0].response->statusCode, infoStatus);

        // The catalogue is asked only after the information was read. Its query names the model,
        // platform and installation type in that order, with "unknown" for any that are missing.
        const QList<HttpRequest> asked = m_service.requests(kCataloguePath);
        if (catalogueQuery.isEmpty()) {
            QCOMPARE(asked.size(), 0);
        } else {
            QCOMPARE(asked.size(), 1);
            QCOMPARE(asked[0].query,
                     (QList<QPair<QString, QString>>{{"minerName", catalogueQuery[0]},
                                                     {"platform", catalogueQuery[1]},
                                                     {"installationType", catalogueQuery[2]}}));
        }
    }

    void refreshOfRefusedAddress()
    {
        // Host 200 is never bound, so the connection is refused before any HTTP exchange.
        const Watched watched = createWatched(baseUri(kAbsentHost));
        QTRY_VERIFY(watched.refreshEnded());
        // The whole error log is this one line: the refresh's failure, with the transport's text.
        QCOMPARE(
            messages(EventRecord::Level::Error),
            QStringList{QStringLiteral("Failed to refresh Miner http://127.0.20.200/: Connection refused")});
        // The information read's URL is resolved against the base URI; no record exists under it.
        QVERIFY(networkRecords(baseUri(kAbsentHost).resolved(QUrl(QStringLiteral("api/v1/info")))).empty());
        // No notification: nothing was read.
        QCOMPARE(*watched.changes, 0);
    }

    // A later refresh replaces what an earlier one read.
    void refreshAgainReplaces()
    {
        Watched watched = readyMiner();
        // The first information text is the model from the fake's own information answer.
        QCOMPARE(watched.miner->infos().value(0), m_fake->infoObject().value("model").toString());
        // Only a body is given, so the information changes to the full answer, while the status is
        // left unset.
        m_fake->config().setOverride("GET", kInfoPath, answer(std::nullopt, kFullInfo));
        m_service.setDefaultReleases(
            {{"4.0.0", "next", "/firmware/default.bin"}, {"3.0.0", "stable", "/firmware/default.bin"}});
        // refresh() is called directly and awaited; then the new information and releases are
        // checked.
        QCoro::waitFor(watched.miner->refresh());
        QCOMPARE(watched.miner->infos().value(0), QStringLiteral("Antminer S19"));
        QCOMPARE(watched.miner->fwVersion(), std::optional<QString>(QStringLiteral("2.0.1")));
        QCOMPARE(watched.miner->updates().size(), 2);
        // The releases keep the order in which the service lists them.
        QCOMPARE(watched.miner->updates()[0].version(), QStringLiteral("4.0.0"));
        // Two notifications from the first refresh plus two from this one give 4.
        QCOMPARE(*watched.changes, 4);
    }

    // ---- login

    void loginOnTheWire()
    {
        // A quote, a backslash, a non-ASCII letter and a space exercise the JSON escaping of the
        // login body.
        const QString password = QStringLiteral("pa\"ss\\wörd 7");
        m_fake->config().password = password;
        m_fake->config().token = QStringLiteral("tok-SECRET-1234");
        const Watched watched = readyMiner();

        // The login is reached through an installation, which must succeed with the password the
        // fake expects.
        const UpdateOutcome outcome = runUpdate(watched.miner, password, QStringLiteral("3.0.0"));
        QVERIFY2(outcome.result, qPrintable(plainDump()));
        QCOMPARE(watched.miner->token(), std::optional<QString>(QStringLiteral("tok-SECRET-1234")));

        const QList<HttpRequest> logins = m_fake->requests(kUnlockPath);
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins[0].method, QByteArray("POST"));
        QCOMPARE(logins[0].header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(logins[0].body, QByteArray("{\"pw\":\"pa\\\"ss\\\\w\xc3\xb6rd 7\"}"));
        // The login itself carries no Authorization header; only the later upload does.
        QVERIFY(!logins[0].hasHeader("Authorization"));

        // The exchange is logged without the password and with the token masked.
        const auto records = networkRecords(m_fake->url(kUnlockPath));
        QCOMPARE(records.size(), size_t(1));
        QCOMPARE(records[0].request.method, QStringLiteral("POST"));
        QCOMPARE(headerOf(records[0].request.headers, "Content-Type"),
                 QByteArray("application/json; charset=utf-8"));
        QVERIFY(records[0].response);
        QCOMPARE(records[0].response->id, records[0].request.id);
        // The token in the logged response body is replaced by the log's mask.
        QVERIFY(records[0].response->body.contains(EventLog::kMask));
        verifyNoSecretLogged({password, QStringLiteral("tok-SECRET-1234")});
    }

    void loginFailures_data()
    {
        // With status 0 the fake answers the login itself and refuses any password but its own.
        // passedOn says whether update() throws the failure instead of returning false.
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status"); // 0: the fake's own answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("passedOn");

        // The only row that throws: a refused password, answered with 403 by the fake itself.
        QTest::newRow("403 wrong password")
            << "not-the-Pw-42" << 0 << QByteArray() << "Exception: Wrong Miner Password" << true;
        QTest::newRow("500") << "Farm-Pw-77" << 500 << QByteArray("{}")
                             << "Exception: Login failed - Wrong Password : server responded with: 500"
                             << false;
        QTest::newRow("401") << "Farm-Pw-77" << 401 << QByteArray()
                             << "Exception: Login failed - Wrong Password : server responded with: 401"
                             << false;
        // A redirect is not followed: the password goes to this miner only (see the redirect check below).
        QTest::newRow("307 redirect")
            << "Farm-Pw-77" << 307 << QByteArray()
            << "Exception: Login failed - Wrong Password : server responded with: 307" << false;
        QTest::newRow("200 without token")
            << "Farm-Pw-77" << 200 << QByteArray(R"({"status":"ok"})")
            << "Exception: Login succeeded, but server returned invalid data: {status: ok}" << false;
        // The answer is quoted as plain text, with the object's keys sorted and no JSON quotes. In
        // the long row below, "{status: " takes 9 of the 512 quoted characters, leaving 503 x's,
        // and the full text is 9 + 1000 + 1 = 1010 characters.
        QTest::newRow("200 null token")
            << "Farm-Pw-77" << 200 << QByteArray(R"({"token":null,"n":1.5,"ok":true,"l":[1,"a"]})")
            << "Exception: Login succeeded, but server returned invalid data: {l: [1, a], n: 1.5, ok: true, "
               "token: null}"
            << false;
        // A failure text quotes at most 512 characters of the answer, then says its full size.
        QTest::newRow("200 long answer without token")
            << "Farm-Pw-77" << 200
            << (QByteArray(R"({"status":")") + QByteArray(1000, 'x') + QByteArray(R"("})"))
            << "Exception: Login succeeded, but server returned invalid data: {status: " +
                   QString(512 - 9, QLatin1Char('x')) + " … (1010 characters in all)"
            << false;
        // An array or a bare text is quoted the same way, without JSON quotes.
        QTest::newRow("200 array") << "Farm-Pw-77" << 200 << QByteArray(R"(["a",1])")
                                   << "Exception: Login succeeded, but server returned invalid data: [a, 1]"
                                   << false;
        QTest::newRow("200 text") << "Farm-Pw-77" << 200 << QByteArray(R"("ok")")
                                  << "Exception: Login succeeded, but server returned invalid data: ok"
                                  << false;
        // A token that is present but not a text gets its own message, naming its JSON type.
        QTest::newRow("200 token not a text")
            << "Farm-Pw-77" << 200 << QByteArray(R"({"token":12345})")
            << "Exception: Login succeeded, but the token is a number, not a text" << false;
        QTest::newRow("200 not JSON")
            << "Farm-Pw-77" << 200 << QByteArray("token=abc") << "Exception: Invalid JSON answer: *" << false;
    }

    void loginFailures()
    {
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(bool, passedOn);
        // The fake accepts only this password, which every row but the first gives.
        m_fake->config().password = QStringLiteral("Farm-Pw-77");
        // A second miner, where a redirect would send the password.
        FakeMiner *elsewhere = m_farm->addMiner(loopbackAddress(TestSlice::Miner, 6));
        QVERIFY(elsewhere);
        // Rows with a status replace the login's answer; the 307 row adds a Location that points
        // at the second miner.
        if (status) {
            FakeOverride override = answer(status, body);
            if (status == 307)
                override.extraHeaders = {{"Location", "http://127.0.20.6/api/v1/unlock"}};
            m_fake->config().setOverride("POST", kUnlockPath, override);
        }
        Watched watched = readyMiner();
        // Cleared so that only the installation's status changes are compared.
        watched.statuses->clear();

        const UpdateOutcome outcome = runUpdate(watched.miner, password, QStringLiteral("3.0.0"));
        // The logged failure carries the same text the caller gets, after the installation prefix
        // and the miner's base URI.
        const QString logged = QStringLiteral("Update installation failed on Miner http://127.0.20.1/: ") +
                               (failure.endsWith('*') ? failure.chopped(1) : failure);
        const QStringList errors = messages(EventRecord::Level::Error);
        QCOMPARE(errors.size(), 1);
        if (failure.endsWith('*'))
            QVERIFY2(errors[0].startsWith(logged), qPrintable(errors[0]));
        else
            QCOMPARE(errors[0], logged);

        // Only the refused password reaches the caller; every other failure completes with false.
        QCOMPARE(outcome.threw, passedOn);
        QVERIFY(!outcome.result);
        if (passedOn)
            QCOMPARE(outcome.failure, failure);
        // The installation shows a spinner at 0, then a bar at 0 with the error when the login
        // fails.
        QCOMPARE(*watched.statuses, (QStringList{"spin 0.000", "bar 0.000 error"}));
        QVERIFY(!watched.miner->token());
        QCOMPARE(m_fake->requestCount(kUploadPath), 0);
        // The second miner saw no request at all, so the redirect's target never received the
        // password.
        QCOMPARE(elsewhere->requestCount(), 0);
        QCOMPARE(networkRecords(m_fake->url(kUnlockPath)).size(), size_t(1));
        // The password must appear in no logged text, whatever the failure.
        verifyNoSecretLogged({password});
    }

    void loginOfVanishedMiner()
    {
        Watched watched = readyMiner();
        // The fake stops after the first refresh, so the login's connection is refused.
        m_fake->stop();
        const UpdateOutcome outcome =
            runUpdate(watched.miner, QStringLiteral("admin"), QStringLiteral("3.0.0"));
        QVERIFY(!outcome.result && !outcome.threw);
        QCOMPARE(messages(EventRecord::Level::Error),
                 QStringList{"Update installation failed on Miner http://127.0.20.1/: Connection refused"});
        // A refused login leaves no network record, like a refused probe or refresh.
        QVERIFY(networkRecords(m_fake->url(kUnlockPath)).empty());
        QVERIFY(watched.miner->status().hasError);
    }

    // ---- firmware installation

    void installTwice()
    {
        // No other test uses this path, so its first installation finds nothing in the cache.
        const QString path = QStringLiteral("/firmware/install-twice.bin");
        const qint64 size = 3 * 1024 * 1024 + 17;
        // max-age=3600 lets the second installation take the file from the cache without a
        // download.
        offerRelease(QStringLiteral("3.1.0"), path, firmware(size, "max-age=3600"));
        m_fake->config().token = QStringLiteral("tok-9f8e7d");
        m_fake->config().password = QStringLiteral("Farm-Pw-77");
        Watched watched = readyMiner();
        watched.statuses->clear();

        // First installation: login, download with progress, upload.
        UpdateOutcome outcome =
            runUpdate(watched.miner, QStringLiteral("Farm-Pw-77"), QStringLiteral("3.1.0"));
        // The first installation must succeed; otherwise every plain record is printed.
        QVERIFY2(outcome.result, qPrintable(plainDump()));
        QStringList statuses = *watched.statuses;
        // At least four steps: the starting spinner, one download step and the three closing
        // steps.
        QVERIFY2(statuses.size() >= 4, qPrintable(statuses.join(", ")));
        QCOMPARE(statuses.first(), QStringLiteral("spin 0.000"));
        // The last three steps are a bar at 0.5, a spinner at 0.75 and a full bar with success.
        QCOMPARE(statuses.mid(statuses.size() - 3),
                 (QStringList{"bar 0.500", "spin 0.750", "bar 1.000 success"}));
        double last = 0.0;
        // Dropping the first status and the last three leaves the download's steps: with six
        // statuses, that is indexes 1 and 2. Each must be a bar, never falling and never past 0.5.
        const QStringList progress = statuses.mid(1, statuses.size() - 4);
        QVERIFY2(!progress.isEmpty(), "a download of known size reports its progress");
        for (const QString &step : progress) {
            QVERIFY2(step.startsWith(QStringLiteral("bar ")), qPrintable(step));
            const double value = step.mid(4).toDouble();
            QVERIFY(value >= last && value <= 0.5);
            last = value;
        }
        // The final status: progress 1, shown as a bar, success set, no error.
        QCOMPARE(watched.miner->status(), (MinerStatus{1.0, true, true, false}));

        // In the info messages, a release is named as channel-version@file URL.
        const QString releaseText = QStringLiteral("stable-3.1.0@") + m_service.fileUrl(path).toString();
        QCOMPARE(messages(EventRecord::Level::Info),
                 (QStringList{"Update " + releaseText + " fetched from Online.",
                              "Update installation succeeded on Miner http://127.0.20.1/."}));

        // The upload on the wire.
        QList<HttpRequest> uploads = m_fake->requests(kUploadPath);
        QCOMPARE(uploads.size(), 1);
        const HttpRequest &upload = uploads[0];
        QCOMPARE(upload.method, QByteArray("POST"));
        QCOMPARE(upload.header("Authorization"), QByteArray("Bearer tok-9f8e7d"));
        // The boundary must be plain letters and digits after the multipart type.
        QVERIFY(QRegularExpression(QStringLiteral("^multipart/form-data; boundary=[A-Za-z0-9]+$"))
                    .match(QString::fromLatin1(upload.header("Content-Type")))
                    .hasMatch());
        QVERIFY2(upload.isMultipart && upload.multipartError.isEmpty(), qPrintable(upload.multipartError));
        QCOMPARE(upload.parts.size(), 2);
        const MultipartPart &field = upload.parts[0];
        QCOMPARE(field.name, QByteArray("keep_settings"));
        QVERIFY(!field.hasFilename);
        QCOMPARE(field.text(), QStringLiteral("true")); // never written in the store
        QCOMPARE(field.headers.size(), 1);
        const MultipartPart &file = upload.parts[1];
        QCOMPARE(file.name, QByteArray("file"));
        QVERIFY(!file.hasFilename);
        QCOMPARE(file.contentType, QByteArray("application/octet-stream"));
        // The file part has one header more than the field, and its size and hash must match the
        // served file.
        QCOMPARE(file.headers.size(), 2);
        QCOMPARE(file.size, size);
        QCOMPARE(file.sha256, FakeUpdateService::fileSha256(path, size));
        // Streamed from the cached file: the very bytes the body built in memory had, and a Content-Length
        // known before the first byte.
        const QByteArray expectedBody = expectedUploadBody(upload, "true", QString(), path, size);
        // The Content-Length must equal the full body's size, and the hash of what arrived must
        // equal that body's hash.
        QCOMPARE(upload.header("Content-Length"), QByteArray::number(expectedBody.size()));
        QCOMPARE(upload.bodySha256, Sha256::hash(expectedBody));
        // The upload held the file in the cache while it read it, and let it go at the end.
        QCOMPARE(QuarnUpdateCache::instance().pinCount(
                     QuarnUpdateCache::instance().filePathFor(m_service.fileUrl(path).toString())),
                 0);

        // The upload's log records: request written with the Authorization masked, then its answer.
        const auto uploadRecords = networkRecords(m_fake->url(kUploadPath));
        QCOMPARE(uploadRecords.size(), size_t(1));
        QCOMPARE(uploadRecords[0].request.method, QStringLiteral("POST"));
        // The Authorization value is replaced by the mask in the log.
        QCOMPARE(headerOf(uploadRecords[0].request.headers, "Authorization"), EventLog::kMask.toUtf8());
        QVERIFY(uploadRecords[0].response);
        QCOMPARE(uploadRecords[0].response->statusCode, 200);
        QCOMPARE(uploadRecords[0].response->id, uploadRecords[0].request.id);

        // Second installation: the kept token, the file from the cache, no progress.
        EventLog::instance().clear();
        // The log and the statuses start empty, so only the second installation is compared.
        watched.statuses->clear();
        // Another password: the kept token is used, the password is never sent, and the login
        // count stays at 1.
        outcome = runUpdate(watched.miner, QStringLiteral("another password"), QStringLiteral("3.1.0"));
        QVERIFY2(outcome.result, qPrintable(plainDump()));
        QCOMPARE(m_fake->requestCount(kUnlockPath), 1);
        // Still one download: the file came from the cache.
        QCOMPARE(m_service.downloadsStarted(path), 1);
        QCOMPARE(*watched.statuses,
                 (QStringList{"spin 0.000", "bar 0.500", "spin 0.750", "bar 1.000 success"}));
        // The first info message names the cache as the source.
        QCOMPARE(messages(EventRecord::Level::Info).value(0),
                 "Update " + releaseText + " fetched from Cache.");
        uploads = m_fake->requests(kUploadPath);
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(uploads[1].header("Authorization"), QByteArray("Bearer tok-9f8e7d"));
        // Neither the password nor the token appears anywhere in the log after both installations.
        verifyNoSecretLogged({QStringLiteral("Farm-Pw-77"), QStringLiteral("tok-9f8e7d")});
    }

    void keepSettingsFromTheStore_data()
    {
        QTest::addColumn<int>("stored"); // -1 never written, 0 false, 1 true
        QTest::addColumn<QString>("sent");
        QTest::newRow("never written") << -1 << "true";
        QTest::newRow("false") << 0 << "false";
        QTest::newRow("true") << 1 << "true";
    }

    void keepSettingsFromTheStore()
    {
        QFETCH(int, stored);
        QFETCH(QString, sent);
        // The stored value is written, or removed for the never-written row, before the miner and
        // its installation exist.
        QCoro::waitFor(setKeepSettings(stored < 0 ? std::nullopt : std::optional<bool>(stored == 1)));
        Watched watched = readyMiner();
        QVERIFY2(runUpdate(watched.miner, QStringLiteral("admin"), QStringLiteral("3.0.0")).result,
                 qPrintable(plainDump()));
        // lastRequest() gives the latest upload, whose first part must be the keep_settings field.
        const HttpRequest upload = m_fake->lastRequest(kUploadPath);
        QCOMPARE(upload.parts.value(0).name, QByteArray("keep_settings"));
        QCOMPARE(upload.parts.value(0).text(), sent);
        // Removed again, so later tests see the never-written state and send "true".
        QCoro::waitFor(setKeepSettings(std::nullopt));
    }

    // A stale copy is delivered first, then the fresh download: the installation takes the last file.
    void staleCopyGivesWayToTheDownload()
    {
        const QString path = QStringLiteral("/firmware/always-stale.bin");
        // no-cache makes the cached copy stale, so a later installation downloads the file again.
        offerRelease(QStringLiteral("3.4.0"), path, firmware(512 * 1024, "no-cache"));
        Watched watched = readyMiner();
        // The first installation fills the cache.
        QVERIFY2(runUpdate(watched.miner, "admin", "3.4.0").result, qPrintable(plainDump()));
        EventLog::instance().clear();
        watched.statuses->clear();

        QVERIFY2(runUpdate(watched.miner, "admin", "3.4.0").result, qPrintable(plainDump()));
        // Two downloads: the second installation fetched the file again.
        QCOMPARE(m_service.downloadsStarted(path), 2);
        QCOMPARE(messages(EventRecord::Level::Info).value(0),
                 "Update stable-3.4.0@" + m_service.fileUrl(path).toString() + " fetched from Online.");
        // Progress goes only to a fetch that had nothing from the cache.
        QCOMPARE(*watched.statuses,
                 (QStringList{"spin 0.000", "bar 0.500", "spin 0.750", "bar 1.000 success"}));
    }

    void progressOnlyWithAKnownSize()
    {
        const QString path = QStringLiteral("/firmware/no-length.bin");
        // The third argument, false, makes the service leave out Content-Length.
        offerRelease(QStringLiteral("3.2.0"), path, firmware(2 * 1024 * 1024, {}, false));
        Watched watched = readyMiner();
        watched.statuses->clear();
        QVERIFY2(runUpdate(watched.miner, QStringLiteral("admin"), QStringLiteral("3.2.0")).result,
                 qPrintable(plainDump()));
        // Without a known size, no download step shows between the first spinner and the bar at
        // 0.5.
        QCOMPARE(*watched.statuses,
                 (QStringList{"spin 0.000", "bar 0.500", "spin 0.750", "bar 1.000 success"}));
        QCOMPARE(m_service.downloadsStarted(path), 1);
    }

    void installFailures_data()
    {
        // Each row sets the miner's upload answer and the release file's status or break, then
        // gives the failure text, the final status and whether the upload's log record holds an
        // answer.
        QTest::addColumn<int>("uploadStatus");
        QTest::addColumn<QByteArray>("uploadBody");
        QTest::addColumn<int>("fileStatus");
        QTest::addColumn<bool>("fileHalfway");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("lastStatus");
        QTest::addColumn<bool>("uploadAnswerLogged");

        // A failing upload status stops at the upload stage, shown as a bar at 0.75 with the
        // error, and the row expects the upload's record to have no answer.
        QTest::newRow("upload 500") << 500 << QByteArray("{}") << 200 << false
                                    << "Exception: Update failed, server responded with: 500"
                                    << "bar 0.750 error" << false;
        QTest::newRow("upload 401") << 401 << QByteArray() << 200 << false
                                    << "Exception: Update failed, server responded with: 401"
                                    << "bar 0.750 error" << false;
        // A 200 answer must hold "after" as the number 3; any other value fails, and the answer is
        // quoted in the message.
        QTest::newRow("after 2")
            << 200 << QByteArray(R"({"after":2})") << 200 << false
            << "Exception: Update failed: Expected \"after: 3\", Server responded: \"{after: 2}\"."
            << "bar 0.750 error" << true;
        // The text "3" counts as wrong, as only the number is accepted.
        QTest::newRow("after as text")
            << 200 << QByteArray(R"({"after":"3","before":1})") << 200 << false
            << "Exception: Update failed: Expected \"after: 3\", Server responded: \"{after: 3, before: 1}\"."
            << "bar 0.750 error" << true;
        // A missing "after" fails the same way and is quoted as {}. In the long row, "{after: 2,
        // note: " takes 17 of the 512 quoted characters, leaving 495 n's, and the full text is 17
        // + 2000 + 1 = 2018 characters.
        QTest::newRow("no after")
            << 200 << QByteArray("{}") << 200 << false
            << "Exception: Update failed: Expected \"after: 3\", Server responded: \"{}\"."
            << "bar 0.750 error" << true;
        // A failure text quotes at most 512 characters of the answer, then says its full size.
        QTest::newRow("a long answer, quoted in part")
            << 200 << (QByteArray(R"({"after":2,"note":")") + QByteArray(2000, 'n') + QByteArray(R"("})"))
            << 200 << false
            << "Exception: Update failed: Expected \"after: 3\", Server responded: \"{after: 2, note: " +
                   QString(512 - 17, QLatin1Char('n')) + " … (2018 characters in all)\"."
            << "bar 0.750 error" << true;
        // When the answer is not an object, the message names its JSON type.
        QTest::newRow("not an object") << 200 << QByteArray("[3]") << 200 << false
                                       << "Exception: The upload's answer is an array, not a JSON object"
                                       << "bar 0.750 error" << true;
        QTest::newRow("not JSON") << 200 << QByteArray("OK") << 200 << false
                                  << "Exception: Invalid JSON answer: *"
                                  << "bar 0.750 error" << true;
        // A file failure stops the installation before any upload, with a text only the '*' prefix
        // check covers; the halfway break leaves the last status unchecked.
        QTest::newRow("file 404") << 200 << QByteArray() << 404 << false << "*"
                                  << "bar 0.000 error" << false;
        QTest::newRow("file broken halfway") << 200 << QByteArray() << 200 << true << "*"
                                             << "" << false;
    }

    void installFailures()
    {
        QFETCH(int, uploadStatus);
        QFETCH(QByteArray, uploadBody);
        QFETCH(int, fileStatus);
        QFETCH(bool, fileHalfway);
        QFETCH(QString, failure);
        QFETCH(QString, lastStatus);
        QFETCH(bool, uploadAnswerLogged);
        // Each row gets its own file path, built from its data tag with spaces turned into dashes,
        // and so its own URL in the service and in the cache.
        const QString path =
            QStringLiteral("/firmware/failing-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-');
        offerRelease(QStringLiteral("3.3.0"), path, firmware(256 * 1024, {}, true, fileStatus, fileHalfway));
        // The upload's answer status and body for this row.
        m_fake->config().uploadStatus = uploadStatus;
        m_fake->config().uploadBody = uploadBody;
        Watched watched = readyMiner();

        const UpdateOutcome outcome =
            runUpdate(watched.miner, QStringLiteral("admin"), QStringLiteral("3.3.0"));
        QVERIFY(!outcome.result);
        QVERIFY(!outcome.threw);
        const QStringList errors = messages(EventRecord::Level::Error);
        QCOMPARE(errors.size(), 1);
        const QString logged = QStringLiteral("Update installation failed on Miner http://127.0.20.1/: ");
        // For '*' rows the message must begin with the known part and go on past it, so some text
        // follows.
        if (failure.endsWith('*')) {
            QVERIFY2(errors[0].startsWith(logged + failure.chopped(1)), qPrintable(errors[0]));
            QVERIFY(errors[0].size() > logged.size() + failure.size());
        } else {
            QCOMPARE(errors[0], logged + failure);
        }
        const MinerStatus status = watched.miner->status();
        // Every failing row ends with a bar, an error and no success.
        QVERIFY(status.hasProgress && status.hasError && !status.hasSuccess);
        if (!lastStatus.isEmpty())
            QCOMPARE(describe(status), lastStatus);
        QVERIFY(!messages(EventRecord::Level::Info)
                     .contains("Update installation succeeded on Miner http://127.0.20.1/."));

        // An upload happens only when the file arrived whole.
        const bool uploaded = fileStatus == 200 && !fileHalfway;
        // A 401 is sent once more after a fresh login, and then fails as any other status.
        const int uploads = !uploaded ? 0 : uploadStatus == 401 ? 2 : 1;
        QCOMPARE(m_fake->requestCount(kUploadPath), uploads);
        // The login comes before the file, so the file rows still logged in once; the 401 row logs
        // in twice.
        QCOMPARE(m_fake->requestCount(kUnlockPath), uploaded ? uploads : 1);
        const auto records = networkRecords(m_fake->url(kUploadPath));
        QCOMPARE(records.size(), size_t(uploads));
        // Each upload record holds an answer, or not, as the row states.
        for (const EventRecord &record : records)
            QCOMPARE(bool(record.response), uploadAnswerLogged);
        // The token stays for the next installation even though this one failed.
        QVERIFY(watched.miner->token());
    }

    // A miner that rebooted since the last installation has dropped its token: the upload it answers
    // with 401 goes once more after a fresh login with the password of this installation. A second 401
    // fails the installation as any other status.
    void loginRenewedOnce_data()
    {
        QTest::addColumn<bool>("freshTokenAccepted");
        QTest::newRow("the fresh token is accepted") << true;
        QTest::newRow("refused again after the fresh login") << false;
    }

    void loginRenewedOnce()
    {
        QFETCH(bool, freshTokenAccepted);
        // The first installation logs in and keeps this token.
        m_fake->config().token = QStringLiteral("tok-before-reboot");
        Watched watched = readyMiner();
        QVERIFY2(runUpdate(watched.miner, QStringLiteral("admin"), QStringLiteral("3.0.0")).result,
                 qPrintable(plainDump()));
        // The reboot: the miner hands out another token and knows the old one no more.
        m_fake->config().token = QStringLiteral("tok-after-reboot");
        // In the refused row every upload is answered with 401, so the upload after the fresh
        // login fails too.
        if (!freshTokenAccepted)
            m_fake->config().uploadStatus = 401;
        EventLog::instance().clear();

        const UpdateOutcome outcome =
            runUpdate(watched.miner, QStringLiteral("admin"), QStringLiteral("3.0.0"));
        QCOMPARE(outcome.result, freshTokenAccepted);
        QVERIFY(!outcome.threw);
        // One login per installation: the first, and the fresh one after the 401.
        QCOMPARE(m_fake->requestCount(kUnlockPath), 2);
        const QList<HttpRequest> uploads = m_fake->requests(kUploadPath);
        // One upload from the first installation, then the refused upload and its repeat from the
        // second.
        QCOMPARE(uploads.size(), 3);
        QCOMPARE(uploads[1].header("Authorization"), QByteArray("Bearer tok-before-reboot"));
        QCOMPARE(uploads[1].answerStatus, 401);
        QCOMPARE(uploads[2].header("Authorization"), QByteArray("Bearer tok-after-reboot"));
        QCOMPARE(uploads[2].answerStatus, freshTokenAccepted ? 200 : 401);
        // The repeat sends the whole release again, read afresh from the cached file.
        const QString release = QStringLiteral("/firmware/default.bin");
        const QByteArray expectedBody = expectedUploadBody(uploads[2], "true", QString(), release, 64 * 1024);
        QCOMPARE(uploads[2].header("Content-Length"), QByteArray::number(expectedBody.size()));
        QCOMPARE(uploads[2].bodySha256, Sha256::hash(expectedBody));
        QVERIFY(uploads[2].part("file"));
        QCOMPARE(uploads[2].part("file")->size, qint64(64 * 1024));
        // The fresh token is kept even when its upload was refused.
        QCOMPARE(watched.miner->token(), std::optional<QString>(QStringLiteral("tok-after-reboot")));
        if (freshTokenAccepted) {
            QCOMPARE(messages(EventRecord::Level::Error), QStringList());
            QCOMPARE(describe(watched.miner->status()), QStringLiteral("bar 1.000 success"));
        } else {
            QCOMPARE(messages(EventRecord::Level::Error),
                     QStringList{QStringLiteral("Update installation failed on Miner http://127.0.20.1/: "
                                                "Exception: Update failed, server responded with: 401")});
            QCOMPARE(describe(watched.miner->status()), QStringLiteral("bar 0.750 error"));
        }
        verifyNoSecretLogged({QStringLiteral("tok-before-reboot"), QStringLiteral("tok-after-reboot")});
    }

    // A miner that hangs fails the installation at a deadline on the clock, with a text that names the
    // miner and the limit; the miner's status shows the error.
    void hungMinerFailsAtItsDeadline_data()
    {
        // stage picks where the miner hangs: the login, the upload's answer, or the upload's body
        // after 1 MiB.
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("failure");
        QTest::newRow("login never answered") << "login" << 15 << "No answer from 127.0.20.1 within 15 s";
        QTest::newRow("upload never answered")
            << "answer" << 120 << "No answer from 127.0.20.1 within 120 s after the upload";
        QTest::newRow("upload stops mid-body")
            << "stall" << 60 << "The upload to 127.0.20.1 stalled: no byte went out for 60 s";
    }

    void hungMinerFailsAtItsDeadline()
    {
        QFETCH(QString, stage);
        QFETCH(int, seconds);
        QFETCH(QString, failure);
        // For a stall, a 48 MiB file is served and the fake stops reading the upload after 1 MiB.
        if (stage == QLatin1String("stall")) {
            // Far more than the socket buffers of both ends hold, so that the sender's writes stop.
            offerRelease(QStringLiteral("3.0.0"), QStringLiteral("/firmware/large.bin"),
                         firmware(48 * 1024 * 1024));
            m_fake->config().uploadStallAfterBytes = 1024 * 1024;
        }
        Watched watched = readyMiner();
        // A silent override takes the request in but never answers it.
        if (stage == QLatin1String("login"))
            m_fake->config().setOverride("POST", kUnlockPath, FakeOverride{.silent = true});
        if (stage == QLatin1String("answer"))
            m_fake->config().setOverride("POST", kUploadPath, FakeOverride{.silent = true});

        auto result = std::make_shared<std::optional<UpdateOutcome>>();
        // Elapsed time on the virtual clock is measured from here.
        const qint64 started = m_clock.elapsedMs();
        auto task = updateInto(watched.miner, QStringLiteral("admin"), QStringLiteral("3.0.0"), result);
        if (stage == QLatin1String("stall")) {
            // The release is downloaded and the upload begun in real time; then the clock runs in steps
            // short enough that a body still moving re-arms its limit.
            QTRY_COMPARE_WITH_TIMEOUT(m_fake->uploadsInFlight(), 1, 30000);
            // Up to 300 s in 100 ms steps, stopping when the installation ends; the next check
            // proves it did not end before its limit.
            QVERIFY(m_clock.advanceUntil([&] { return result->has_value(); }, 300s, 100ms));
            QVERIFY(m_clock.elapsedMs() - started >= seconds * 1000);
        } else {
            // Waits for the hanging request, moves the clock to one second short of the limit,
            // checks that the installation still runs, then moves the last second.
            const QString path = stage == QLatin1String("login") ? kUnlockPath : kUploadPath;
            QTRY_COMPARE(m_fake->requestCount(path), 1);
            QTest::qWait(50); // the client's last upload progress reaches the event loop
            m_clock.advance(std::chrono::seconds(seconds - 1));
            QTest::qWait(20);
            QVERIFY(!result->has_value());
            m_clock.advance(1s);
            QTRY_VERIFY(result->has_value());
        }
        // A deadline fails the installation without throwing, like the other failures.
        QVERIFY(!(*result)->result && !(*result)->threw);
        QCOMPARE(messages(EventRecord::Level::Error),
                 QStringList{QStringLiteral("Update installation failed on Miner http://127.0.20.1/: ") +
                             failure});
        QVERIFY(watched.miner->status().hasError);
        // The task is awaited before its shared result goes out of scope.
        QCoro::waitFor(task);
    }

    void uploadDroppedByTheMiner()
    {
        Watched watched = readyMiner();
        // hold() keeps the upload request unanswered while the test looks at the waiting state.
        m_fake->hold(kUploadPath);
        auto result = std::make_shared<std::optional<UpdateOutcome>>();
        auto task = updateInto(watched.miner, QStringLiteral("admin"), QStringLiteral("3.0.0"), result);
        QTRY_COMPARE(m_fake->heldCount(kUploadPath), 1);
        // While the upload waits: the spinner, and its request already in the log without an answer.
        QCOMPARE(describe(watched.miner->status()), QStringLiteral("spin 0.750"));
        {
            const auto pending = networkRecords(m_fake->url(kUploadPath));
            QCOMPARE(pending.size(), size_t(1));
            QVERIFY(!pending[0].response);
            QCOMPARE(headerOf(pending[0].request.headers, "Authorization"), EventLog::kMask.toUtf8());
        }
        m_fake->stop(); // the connection goes down with the upload unanswered
        QTRY_VERIFY(result->has_value());
        QVERIFY(!(*result)->result && !(*result)->threw);
        const QStringList errors = messages(EventRecord::Level::Error);
        QCOMPARE(errors.size(), 1);
        // The text names the failure but carries no "Exception" prefix.
        QVERIFY2(errors[0].startsWith("Update installation failed on Miner http://127.0.20.1/: ") &&
                     !errors[0].contains("Exception"),
                 qPrintable(errors[0]));
        const auto records = networkRecords(m_fake->url(kUploadPath));
        QCOMPARE(records.size(), size_t(1));
        // The record still has no answer after the failure.
        QVERIFY(!records[0].response);
        QCOMPARE(describe(watched.miner->status()), QStringLiteral("bar 0.750 error"));
        QCoro::waitFor(task);
    }

    void noReleaseOfThatVersion_data()
    {
        // Rows with a version the releases do not hold, and a row whose releases were not read
        // yet.
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("beforeFirstRefresh");
        QTest::newRow("unknown version") << "9.9.9" << false;
        QTest::newRow("empty version") << "" << false;
        // The version must match exactly; a suffix or a difference in case does not match.
        QTest::newRow("version differs in case") << "3.0.0-RC" << false;
        QTest::newRow("before the first refresh") << "3.0.0" << true;
    }

    void noReleaseOfThatVersion()
    {
        QFETCH(QString, version);
        QFETCH(bool, beforeFirstRefresh);
        // Holding the information read keeps the first refresh from ending, so the miner has no
        // releases yet.
        if (beforeFirstRefresh)
            m_fake->hold(kInfoPath);
        Watched watched = beforeFirstRefresh ? createWatched(baseUri(1)) : readyMiner();
        const MinerStatus before = watched.miner->status();
        const int changesBefore = *watched.changes;

        // The installation ends at once without any request: no login, no status change, no
        // notification, and one info message naming the version.
        const UpdateOutcome outcome = runUpdate(watched.miner, QStringLiteral("admin"), version);
        QVERIFY(!outcome.result && !outcome.threw);
        QCOMPARE(messages(EventRecord::Level::Info),
                 QStringList{QStringLiteral("No update available for version ") + version + "."});
        QCOMPARE(watched.miner->status(), before);
        QCOMPARE(*watched.changes, changesBefore);
        QCOMPARE(m_fake->requestCount(kUnlockPath), 0);
        if (beforeFirstRefresh) {
            // The held read is released and the refresh waited out, so it ends within this test.
            m_fake->releaseHeld();
            QTRY_VERIFY(watched.refreshEnded());
        }
    }

    // One installation at a time on a miner: a second acquire waits for the release.
    void lockKeepsOneInstallation()
    {
        Watched watched = readyMiner();
        // The first acquire takes the lock at once.
        QCoro::waitFor(watched.miner->acquire());
        auto done = std::make_shared<bool>(false);
        auto waiting = acquireInto(watched.miner, done);
        // A second of virtual time passes without the second acquire ending.
        m_clock.advance(1000ms);
        QVERIFY(!*done);
        // Releasing hands the lock to the waiting acquire.
        watched.miner->release();
        QVERIFY(m_clock.advanceUntil([&] { return *done; }, 200ms));
        QCoro::waitFor(waiting);
        // The second holder releases too, leaving the miner unlocked.
        watched.miner->release();
    }
};

// Runs the tests under a QCoreApplication, whose event loop the coroutines and the fakes need.
QTEST_GUILESS_MAIN(TestMiner)
#include "tst_miner.moc"
