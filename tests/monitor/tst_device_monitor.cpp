// The monitoring link: frames to the service, heartbeats, back-off, the connecting flag, restore, removal,
// reload, disposal and the console. Fake miners in slice 40.

#include "monitor_harness.h"

#include "monitor/monitor_link.h"
#include "settings/preference_store.h"
#include "settings/settings.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

namespace {

// Must equal the harness's default API key in MonitorTestSettings. The expected frame texts below
// are built from this constant, while the monitor sends whatever key prepare() stored.
const QString kApiKey = QStringLiteral("KEY-4f9c2a71d3");

// Defined below the test class: moc misreads quotes and backslashes inside raw strings.
void addMaskingRows();

} // namespace

// Each test function gets a new MonitorHarness from init() and drops it in cleanup(). No folder,
// fake service, clock or console capture carries over from one test to the next. Data-driven tests
// run init and cleanup once per row.
class TestDeviceMonitor : public QObject
{
    Q_OBJECT

    std::unique_ptr<MonitorHarness> h;

    // Builds the same address that the harness's addMiner gives a fake miner, as long as init()
    // passes TestSlice::Monitor as the harness slice. The devices the monitor is told to watch
    // then point at the farm's miners.
    static QString ip(int host) { return loopbackHost(TestSlice::Monitor, host); }

    // Adds a miner of the farm and a device for it, and waits until its link is open.
    FakeMiner *addMonitored(int host, const FakeMinerConfig &config = {})
    {
        // A null miner means the farm could not bind that host address. Callers wrap the result in
        // QVERIFY, so the test fails at that point.
        FakeMiner *miner = h->addMiner(host, config);
        if (!miner)
            return nullptr;
        // The count is taken before addDevice so the wait below targets exactly one more open
        // link. That holds when other devices are already monitored, as in tests that add a second
        // miner.
        const int open = h->service.openLinkCount();
        h->monitor->addDevice(ip(host));
        // The wait requires both sides to see the link open. Tests can then move the virtual clock
        // at once without a link still inside its opening deadline. The wait gives up after 5 s of
        // real time.
        if (!h->waitForOpenLinks(open + 1))
            return nullptr;
        return miner;
    }

private Q_SLOTS:
    void init() { h = std::make_unique<MonitorHarness>(TestSlice::Monitor); }
    void cleanup() { h.reset(); }

    // Only isStarted() is checked here. The harness's wait in startMonitor ignores its own
    // timeout.
    void helloHeartbeatAndLogsFramesOfANewDevice()
    {
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        QVERIFY(monitor.isStarted());
        // Exactly three "Loaded " lines appear. The password is named but not printed, and the API
        // key gets no such line.
        QCOMPARE(h->lines(QStringLiteral("Loaded ")),
                 QStringList({QStringLiteral("Loaded miner password (not shown)"),
                              QStringLiteral("Loaded monitoring server: de"),
                              QStringLiteral("Loaded max parallel updates: 2")}));

        FakeMiner *miner = addMonitored(1);
        QVERIFY(miner);
        // One notification comes from the addition. Loading and restoring an absent stored list
        // notified nothing.
        QCOMPARE(h->notifications, 1);
        QCOMPARE(monitor.monitoredMiners().size(), 1);
        // The device's base URL is the plain address with an http scheme and no port or path.
        QCOMPARE(monitor.monitoredMiners().first()->baseUrl, QStringLiteral("http://") + ip(1));
        const int link = h->service.lastOpenLink();
        QCOMPARE(h->service.link(link).path, QStringLiteral("/ws/"));

        // The hello comes first, without the MAC address, which is not known yet. The logs fetch runs at
        // once.
        QVERIFY(
            h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("logs"), link).size() == 1; }));
        // The hello is the first frame on the link. Its mac_address is JSON null because no
        // information answer has arrived yet.
        QCOMPARE(h->service.frames(link).first().text,
                 QStringLiteral(R"({"api_key":"%1","mac_address":null})").arg(kApiKey));
        // The logs frame holds three texts in the order status, miner, autotune. jsonString quotes
        // and escapes each raw log body, so the comparison is byte for byte.
        QCOMPARE(h->service.framesWithKey(QStringLiteral("logs"), link).first().text,
                 QStringLiteral(
                     R"({"api_key":"%1","mac_address":null,"logs":{"status":%2,"miner":%3,"autotune":%4}})")
                     .arg(kApiKey, jsonString(QString::fromUtf8(miner->logText(QStringLiteral("status")))),
                          jsonString(QString::fromUtf8(miner->logText(QStringLiteral("miner")))),
                          jsonString(QString::fromUtf8(miner->logText(QStringLiteral("autotune"))))));
        // The "Fetching miner logs from" line is printed only for the miner log URL, though three
        // logs are fetched.
        QCOMPARE(h->lineCount(QStringLiteral("Fetched all logs for ") + ip(1)), 1);
        QCOMPARE(
            h->lines(QStringLiteral("Fetching miner logs from ")),
            QStringList(QStringLiteral("Fetching miner logs from http://%1/api/v1/logs/miner").arg(ip(1))));
        QCOMPARE(h->lineCount(QStringLiteral("Response status for autotune: 200")), 1);
        // Before the first login the logs go without a token.
        const HttpRequest logRequest = miner->lastRequest(QStringLiteral("/api/v1/logs/miner"));
        // No token exists yet, because the first login is due at 20 s, so the logs request carries
        // no Authorization header.
        QVERIFY(!logRequest.hasHeader("Authorization"));
        QCOMPARE(logRequest.header("accept"), QByteArray("text/plain"));
        QCOMPARE(monitor.monitoredMiners().first()->logs.autotune,
                 QString::fromUtf8(miner->logText(QStringLiteral("autotune"))));

        // A heartbeat every 10 seconds, answered by the service.
        h->clock.advance(10s);
        QVERIFY(h->waitForLine(QStringLiteral("Heartbeat response received from server")));
        QList<MonitoringFrame> heartbeats = h->service.framesWithCommand(QStringLiteral("heartbeat"), link);
        QCOMPARE(heartbeats.size(), 1);
        QCOMPARE(heartbeats.first().text, QStringLiteral(R"({"command":"heartbeat"})"));
        // elapsedMs comes from the virtual clock. The value 10000 here and 20000 below show that
        // the period is exactly 10 s, with no real-time drift.
        QCOMPARE(heartbeats.first().elapsedMs, 10000);
        QCOMPARE(h->lineCount(QStringLiteral("Heartbeat sent to server for ") + ip(1)), 1);
        // This checks the boundary. At 9999 ms past the first heartbeat, nothing more is sent even
        // after real events run. The next 1 ms brings the second heartbeat.
        h->clock.advance(9999ms);
        QTest::qWait(10);
        QCOMPARE(h->service.framesWithCommand(QStringLiteral("heartbeat"), link).size(), 1);
        h->clock.advance(1ms);
        QVERIFY(h->waitFor(
            [&] { return h->service.framesWithCommand(QStringLiteral("heartbeat"), link).size() == 2; }));
        QCOMPARE(h->service.framesWithCommand(QStringLiteral("heartbeat"), link).last().elapsedMs, 20000);
    }

    // The data frames carry the miner's answers as it sent them: the same key order and number forms.
    void dataFramesCarryTheMinersAnswersUnchanged()
    {
        // The frames below compare raw bytes. Forms such as 65.0, 1.10e2 and -0.50 would come out
        // differently if the monitor parsed the answers and wrote them back, so equal bytes show
        // they were copied.
        QCOMPARE(h->prepare(), QString());
        h->startMonitor();
        FakeMiner *miner = addMonitored(1);
        QVERIFY(miner);
        // This is the single link opened by addMonitored.
        const int link = h->service.lastOpenLink();
        const QByteArray summary = "{\"temp\":65.0,\"hashrate\":{\"value\":1.10e2,\"unit\":\"TH/s\"},"
                                   "\"chains\":[{\"rate\":-0.50,\"id\":2}],\"alive\":true}";
        const QByteArray info = "{\"model\":\"Quarn Q19\",\"fw_version\":\"2.0.1\",\"uptime\":12.0,"
                                "\"system\":{\"network_status\":{\"mac\":\"aa:bb:cc:00:00:01\",\"hostname\":"
                                "\"m1\"}},\"build_name\":\"quarn\"}";
        // The overrides are set before 20 s, so the first login's information request and the 25 s
        // summary return these exact bodies.
        miner->config().setOverride("GET", QStringLiteral("/api/v1/summary"), FakeOverride{.body = summary});
        // A leading space and a trailing newline surround the information body. The expected frame
        // below contains the body without them, so the whitespace around an answer is dropped and
        // the inside is kept.
        miner->config().setOverride("GET", QStringLiteral("/api/v1/info"),
                                    FakeOverride{.body = " " + info + "\n"});

        // The login at 20 seconds pushes the last summary (none yet), then the information as it came.
        h->clock.advance(20s);
        QVERIFY(
            h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("data"), link).size() == 2; }));
        // Every data frame starts with the API key and then the MAC address. After the information
        // arrives, the MAC is the one from its system.network_status.mac.
        const QByteArray head = "{\"api_key\":\"" + kApiKey.toUtf8() + "\",\"mac_address\":";
        QCOMPARE(h->service.framesWithKey(QStringLiteral("data"), link).last().text.toUtf8(),
                 head + "\"aa:bb:cc:00:00:01\",\"data\":" + info + "}");
        // The summary at 25 seconds, as it came.
        h->clock.advance(5s);
        QVERIFY(
            h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("data"), link).size() == 3; }));
        // The summary frame carries the override body as sent, including its key order (temp,
        // hashrate, chains, alive).
        QCOMPARE(h->service.framesWithKey(QStringLiteral("data"), link).last().text.toUtf8(),
                 head + "\"aa:bb:cc:00:00:01\",\"data\":" + summary + "}");
        // The information timer at 30 seconds, then the login at 40 pushes that summary again, unchanged.
        h->clock.advance(15s);
        // By 40 s there are five data frames: the empty summary and the information at 20 s, the
        // summary at 25 s, the information at 30 s, and the summary re-pushed by the 40 s login.
        // Index 4 is that last one.
        QVERIFY(
            h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("data"), link).size() >= 5; }));
        QCOMPARE(h->service.framesWithKey(QStringLiteral("data"), link).at(4).text.toUtf8(),
                 head + "\"aa:bb:cc:00:00:01\",\"data\":" + summary + "}");
        // Like every call of the bridge, that second login carries the token the device holds.
        QCOMPARE(miner->requestCount(QStringLiteral("/api/v1/unlock")), 2);
        // The second login carries the token from the first login as a Bearer header.
        QCOMPARE(miner->lastRequest(QStringLiteral("/api/v1/unlock")).header("Authorization"),
                 "Bearer " + miner->token().toUtf8());
    }

    void loginInformationAndSummaryPushDataFrames()
    {
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        FakeMinerConfig config;
        // With this flag, the fake answers 401 to calls that carry no token. That makes the
        // initial log fetch fail before the first login.
        config.apiRequiresToken = true; // the logs of the first fetch answer 401 without a token
        FakeMiner *miner = addMonitored(1, config);
        QVERIFY(miner);
        const int link = h->service.lastOpenLink();
        // The logs fetch still ends with its "Fetched all logs" line after a 401. The failed
        // status log is reported once, and no data frame is sent.
        QVERIFY(h->waitForLine(QStringLiteral("Fetched all logs for ")));
        QCOMPARE(h->lineCount(QStringLiteral("Failed to fetch status logs: 401, response: ")), 1);
        QCOMPARE(h->service.framesWithKey(QStringLiteral("data")).size(), 0);

        // The login comes 20 seconds after adding, with the password of the settings; the summary and
        // information timers have not fired yet.
        h->clock.advance(19999ms);
        QTest::qWait(10);
        QCOMPARE(miner->requestCount(QStringLiteral("/api/v1/unlock")), 0);
        h->clock.advance(1ms);
        QVERIFY(
            h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("data"), link).size() == 2; }));
        const HttpRequest login = miner->lastRequest(QStringLiteral("/api/v1/unlock"));
        QCOMPARE(login.method, QByteArray("POST"));
        // The login body holds only the miner password from the settings. The first login sends no
        // Authorization header.
        QCOMPARE(login.body, QByteArray(R"({"pw":"admin"})"));
        QCOMPARE(login.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(login.header("accept"), QByteArray("application/json"));
        QVERIFY(!login.hasHeader("Authorization"));
        QCOMPARE(h->lineCount(QStringLiteral("Token received for ") + ip(1)), 1);

        // First the last summary (none yet) with the MAC address known so far, then the new information.
        const QList<MonitoringFrame> data = h->service.framesWithKey(QStringLiteral("data"), link);
        // The first data frame after login is the last summary, still an empty object, sent before
        // the information sets the MAC. So it carries null.
        QCOMPARE(data[0].text,
                 QStringLiteral(R"({"api_key":"%1","mac_address":null,"data":{}})").arg(kApiKey));
        const QJsonObject info = miner->infoObject();
        const QString mac =
            info[QLatin1String("system")][QLatin1String("network_status")][QLatin1String("mac")].toString();
        // The fake's information body is compared with compact(info), which sorts keys. This holds
        // only because the fake writes its information object in that same form.
        QCOMPARE(data[1].text, QStringLiteral(R"({"api_key":"%1","mac_address":"%2","data":%3})")
                                   .arg(kApiKey, mac, compact(info)));
        const HttpRequest infoRequest = miner->lastRequest(QStringLiteral("/api/v1/info"));
        // The information request carries the token just received and a plain JSON content type.
        QCOMPARE(infoRequest.header("Authorization"), "Bearer " + miner->token().toUtf8());
        QCOMPARE(infoRequest.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(h->lineCount(QStringLiteral("Info response: ")), 1);

        // The device pointer is read once. The later checks of summaryResponse through it show the
        // monitor updates this same object in place.
        const std::shared_ptr<const MonitoredDevice> device = monitor.monitoredMiners().first();
        QCOMPARE(device->macAddress, std::optional<QString>(mac));
        // Hostname, model and build name are taken from the fake farm's default information answer
        // for this miner.
        QCOMPARE(device->hostname, std::optional<QString>(QStringLiteral("miner-40-1")));
        QCOMPARE(device->model, std::optional<QString>(QStringLiteral("Quarn Q19 Pro")));
        QCOMPARE(device->build_name, std::optional<QString>(QStringLiteral("quarn")));
        QCOMPARE(device->token(), std::optional<QString>(miner->token()));
        QCOMPARE(device->infoResponse, info);

        // The summary at 25 seconds carries the token; its data frame holds the summary and the MAC address.
        h->clock.advance(5s);
        QVERIFY(
            h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("data"), link).size() == 3; }));
        QCOMPARE(miner->lastRequest(QStringLiteral("/api/v1/summary")).header("Authorization"),
                 "Bearer " + miner->token().toUtf8());
        QCOMPARE(h->service.framesWithKey(QStringLiteral("data"), link).last().text,
                 QStringLiteral(R"({"api_key":"%1","mac_address":"%2","data":%3})")
                     .arg(kApiKey, mac, compact(miner->summaryObject())));
        // The device keeps the parsed summary object next to the frame it pushed.
        QCOMPARE(device->summaryResponse, miner->summaryObject());

        // The information timer at 30 seconds.
        h->clock.advance(5s);
        QVERIFY(
            h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("data"), link).size() == 4; }));
        // The information timer fires at 30 s on its own, apart from the login's fetch, so info
        // has been requested twice.
        QCOMPARE(miner->requestCount(QStringLiteral("/api/v1/info")), 2);

        // Every hello after the MAC address is known carries it.
        h->service.closeLink(link);
        // The service closed the link, so the monitor announces a reconnect. The first back-off is
        // 8 s, covered by the advance below.
        QVERIFY(h->waitForLine(QStringLiteral("Attempting to reconnect to WebSocket for ") + ip(1)));
        h->clock.advance(8s);
        QVERIFY(h->waitForOpenLinks(1));
        const int second = h->service.lastOpenLink();
        QVERIFY(second != link);
        QVERIFY(h->waitFor([&] { return !h->service.frames(second).isEmpty(); }));
        // The hello on the new link carries the MAC learned from the information, where the first
        // hello carried null.
        QCOMPARE(h->service.frames(second).first().text,
                 QStringLiteral(R"({"api_key":"%1","mac_address":"%2"})").arg(kApiKey, mac));
    }

    // Each row gives an information object missing some fields. The expected values show that
    // every missing or null field becomes the text "N/A".
    void learnedValuesWhenTheInformationLacksThem_data()
    {
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("buildName");

        const QJsonObject network{{QStringLiteral("mac"), QStringLiteral("aa:bb")},
                                  {QStringLiteral("hostname"), QStringLiteral("rig-7")}};
        QTest::newRow("no system") << QJsonObject{{QStringLiteral("model"), QStringLiteral("Q19")},
                                                  {QStringLiteral("build_name"), QStringLiteral("b1")}}
                                   << "N/A"
                                   << "N/A"
                                   << "Q19"
                                   << "b1";
        // An empty system object has no network_status, so MAC and hostname are N/A. This row also
        // lacks build_name, so that is N/A too.
        QTest::newRow("no network status") << QJsonObject{{QStringLiteral("system"), QJsonObject{}},
                                                          {QStringLiteral("model"), QStringLiteral("Q19")}}
                                           << "N/A"
                                           << "N/A"
                                           << "Q19"
                                           << "N/A";
        QTest::newRow("no model, no build name")
            << QJsonObject{{QStringLiteral("system"),
                            QJsonObject{{QStringLiteral("network_status"), network}}}}
            << "aa:bb"
            << "rig-7"
            << "N/A"
            << "N/A";
        // A JSON null MAC counts as missing. The hostname is absent in this row, and model and
        // build name are left out as well.
        QTest::newRow("null mac") << QJsonObject{{QStringLiteral("system"),
                                                  QJsonObject{
                                                      {QStringLiteral("network_status"),
                                                       QJsonObject{{QStringLiteral("mac"), QJsonValue()}}}}}}
                                  << "N/A"
                                  << "N/A"
                                  << "N/A"
                                  << "N/A";
    }

    // The advance covers the 20 s login and the 30 s information timer. The test waits for model
    // to be set, which happens once the information has been handled.
    void learnedValuesWhenTheInformationLacksThem()
    {
        QFETCH(QJsonObject, info);
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        FakeMinerConfig config;
        config.info = info;
        QVERIFY(addMonitored(1, config));
        h->clock.advance(30s);
        QVERIFY(h->waitForLine(QStringLiteral("Info response: ")));
        QVERIFY(h->waitFor([&] { return monitor.monitoredMiners().first()->model.has_value(); }));
        const std::shared_ptr<const MonitoredDevice> device = monitor.monitoredMiners().first();
        // value_or(QString()) would make an unset field compare as empty and fail against "N/A".
        // So these checks also show that the fields are set, not left empty.
        QTEST(device->macAddress.value_or(QString()), "mac");
        QTEST(device->hostname.value_or(QString()), "hostname");
        QTEST(device->model.value_or(QString()), "model");
        QTEST(device->build_name.value_or(QString()), "buildName");
    }

    // The miner is added before the monitor starts and the service refuses links before addDevice.
    // Every attempt, including the first, fails.
    void backOffWhileTheServiceStaysAway()
    {
        QCOMPARE(h->prepare(), QString());
        QVERIFY(h->addMiner(1));
        DeviceMonitor &monitor = h->startMonitor();
        h->service.setRefuseLinks(true);
        monitor.addDevice(ip(1));
        // The connecting flag stays false while the device's first link is opening. Only a lost or
        // failed link sets it.
        QVERIFY(!monitor.isConnecting()); // not while the first link opens

        // The wait doubles from 8 s to 512 s over seven losses. After 512 it starts again at 8
        // rather than going to 1024. Nine waits give ten attempts.
        const QList<int> waits = {8, 16, 32, 64, 128, 256, 512, 8, 16};
        for (int i = 0; i < waits.size(); ++i) {
            // Each refused opening reports its error and its closing: two announcements of the same wait.
            QVERIFY(h->waitFor([&] { return h->service.attemptCount() == i + 1; }));
            const QString announcement =
                QStringLiteral("Attempting to reconnect to WebSocket for %1 in %2 seconds")
                    .arg(ip(1))
                    .arg(waits[i]);
            // The console dump in the failure message shows which announcements arrived if the
            // count is wrong.
            QVERIFY2(h->waitFor([&] {
                return h->lineCount(QStringLiteral("Attempting to reconnect")) == 2 * (i + 1);
            }),
                     qPrintable(h->console.join('\n')));
            // Both announcements of this loss, the one from the error and the one from the
            // closing, name the same wait. The second does not double it again.
            QCOMPARE(h->lines(QStringLiteral("Attempting to reconnect")).mid(2 * i),
                     QStringList({announcement, announcement}));
            QVERIFY(monitor.isConnecting());
            // One millisecond short of the wait, no new attempt may have reached the service. The
            // final millisecond releases it.
            h->clock.advance(std::chrono::seconds(waits[i]) - 1ms);
            QTest::qWait(5);
            QCOMPARE(h->service.attemptCount(), i + 1);
            h->clock.advance(1ms);
        }
        // The last advance of the loop released the tenth attempt.
        QVERIFY(h->waitFor([&] { return h->service.attemptCount() == waits.size() + 1; }));
        const QList<MonitoringLink> attempts = h->service.links();
        for (int i = 0; i < waits.size(); ++i)
            QCOMPARE(attempts[i + 1].openedAtMs - attempts[i].openedAtMs, qint64(waits[i]) * 1000);
        // A "Reconnecting" line is printed for each retry, so there are nine, one fewer than the
        // attempts.
        QCOMPARE(h->lineCount(QStringLiteral("Reconnecting WebSocket for ") + ip(1)), waits.size());
        // One error line and one closing line for each refused opening.
        QVERIFY(h->waitFor([&] {
            return h->lineCount(QStringLiteral("Attempting to reconnect")) == 2 * (waits.size() + 1);
        }));
        QCOMPARE(h->lineCount(QStringLiteral("WebSocket error for ") + ip(1) + QStringLiteral(": ")),
                 waits.size() + 1);
        // There is one error line and one closing line for every one of the ten refused openings.
        QCOMPARE(h->lineCount(QStringLiteral("WebSocket connection closed for ") + ip(1)), waits.size() + 1);
    }

    // A service that accepts the connection and never completes the opening: the link counts as lost
    // 30 s after it began to open, once, and is retried with the back-off.
    void aLinkThatNeverOpensIsRetriedWithTheBackOff()
    {
        QCOMPARE(h->prepare(), QString());
        QVERIFY(h->addMiner(1));
        // The server accepts TCP connections but never answers, so the wss opening never ends.
        // Only the monitor's own 30 s deadline ends it.
        QTcpServer hanging; // takes connections and says nothing, so no secure handshake ever ends
        QVERIFY2(hanging.listen(QHostAddress::LocalHost, 0), qPrintable(hanging.errorString()));
        int accepted = 0;
        connect(&hanging, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = hanging.nextPendingConnection()) {
                // Parenting keeps each accepted socket open until the server is destroyed at the
                // end of the test, and frees it then.
                socket->setParent(&hanging);
                ++accepted;
            }
        });
        // This overrides the service URL the harness exported. It must be set before startMonitor
        // for the monitor to use the hanging server.
        qputenv("QUARNHUB_MONITORING_URL",
                QStringLiteral("wss://127.0.0.1:%1/ws/").arg(hanging.serverPort()).toUtf8());
        DeviceMonitor &monitor = h->startMonitor();
        monitor.addDevice(ip(1));

        const QString lost =
            QStringLiteral("WebSocket error for %1: the link did not open within 30 s").arg(ip(1));
        const QList<int> waits = {8, 16, 32};
        for (int round = 0; round < waits.size(); ++round) {
            // The opening began now: the connection is taken, and nothing more happens for 30 s.
            QVERIFY(h->waitFor([&] { return accepted == round + 1; }));
            // The deadline counts from when the connection was accepted. At 29999 ms no loss is
            // reported yet, and the flag is only set from the second round on.
            h->clock.advance(29999ms);
            QTest::qWait(10);
            QCOMPARE(h->lineCount(lost), round);
            QCOMPARE(monitor.isConnecting(), round > 0);
            h->clock.advance(1ms);
            // The loss line is checked without a qWait. The deadline handler runs within the clock
            // advance itself.
            QCOMPARE(h->lineCount(lost), round + 1);
            // Lost once: one announcement of the next wait, and nothing more from the dropped link.
            QTest::qWait(10);
            const QString announcement =
                QStringLiteral("Attempting to reconnect to WebSocket for %1 in %2 seconds")
                    .arg(ip(1))
                    .arg(waits[round]);
            // A timed-out opening produces one announcement, unlike a refused one, which produces
            // two. Nothing more comes from the dropped link.
            QCOMPARE(h->lines(QStringLiteral("Attempting to reconnect")).mid(round),
                     QStringList{announcement});
            QVERIFY(monitor.isConnecting());
            h->clock.advance(std::chrono::seconds(waits[round]) - 1ms);
            QTest::qWait(10);
            QCOMPARE(accepted, round + 1);
            h->clock.advance(1ms);
        }
        // The three retries plus the first opening make four accepted connections.
        QVERIFY(h->waitFor([&] { return accepted == 4; }));
        QCOMPARE(h->lineCount(QStringLiteral("Reconnecting WebSocket for ") + ip(1)), 3);
        // The device is removed while the hanging server still exists.
        monitor.removeAllDevices();
        // This re-exports the fake service's URL, so the environment no longer points at the
        // hanging server that goes away with this scope.
        h->service.exportEnvironment();
    }

    void aSuccessfulReconnectKeepsTheDoubledDelay()
    {
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        QVERIFY(addMonitored(1));
        // After each successful reconnect the next loss waits twice as long. A reopened link does
        // not reset the delay.
        for (const int wait : {8, 16, 32}) {
            const int attempts = h->service.attemptCount();
            h->service.closeLink(h->service.lastOpenLink());
            const QString announcement =
                QStringLiteral("Attempting to reconnect to WebSocket for %1 in %2 seconds")
                    .arg(ip(1))
                    .arg(wait);
            QVERIFY2(h->waitForLine(announcement), qPrintable(h->console.join('\n')));
            QVERIFY(monitor.isConnecting());
            // The full wait releases exactly one new attempt, which then opens.
            h->clock.advance(std::chrono::seconds(wait));
            QVERIFY(h->waitForOpenLinks(1));
            QCOMPARE(h->service.attemptCount(), attempts + 1);
            // The answered heartbeat clears the flag.
            h->clock.advance(10s);
            QVERIFY(h->waitFor([&] { return !monitor.isConnecting(); }));
        }
        // A closing by the service is a loss; a closing of our own never is.
        QCOMPARE(h->lineCount(QStringLiteral("WebSocket connection closed for ")), 3);
        QCOMPARE(h->lineCount(QStringLiteral("WebSocket error for ")), 0);
    }

    // The connecting flag belongs to the monitor, not to one device. Any answered heartbeat clears
    // it.
    void aHeartbeatAnswerOnAnyLinkClearsTheFlag()
    {
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        QVERIFY(addMonitored(1));
        const int first = h->service.lastOpenLink();
        QVERIFY(addMonitored(2));
        const int second = h->service.lastOpenLink();

        // The first device's link is lost and stays down; the second one's heartbeat goes unanswered.
        h->service.setRefuseLinks(true);
        // Refused links keep the first device down. Unanswered heartbeats keep the second link
        // from clearing the flag by itself.
        h->service.setAnswerHeartbeats(false);
        const int before = h->notifications;
        h->service.closeLink(first);
        QVERIFY(h->waitFor([&] { return monitor.isConnecting(); }));
        // Setting the flag notifies listeners.
        QVERIFY(h->notifications > before);
        h->clock.advance(10s);
        QVERIFY(h->waitFor(
            [&] { return h->service.framesWithCommand(QStringLiteral("heartbeat"), second).size() == 1; }));
        // A short real wait shows the flag stays set after an unanswered heartbeat.
        QTest::qWait(20);
        QVERIFY(monitor.isConnecting());

        // One answer on the second link clears the flag for all, the first device still being down.
        const int notified = h->notifications;
        // The test sends the answer itself, as the service would, on the second device's link
        // only.
        QVERIFY(h->service.sendText(second, QStringLiteral(R"({"command":"heartbeat_response"})")));
        QVERIFY(h->waitFor([&] { return !monitor.isConnecting(); }));
        // Clearing the flag notifies exactly once.
        QCOMPARE(h->notifications, notified + 1);
        QCOMPARE(h->service.openLinks(), QList<int>{second});
    }

    // The columns are: the stored JSON text, or no value at all; the addresses restored, in order;
    // the notifications; whether a load failure is printed; and how many "Skipping" lines appear.
    void restoreFromTheStoredList_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QStringList>("restored");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<int>("skipped");

        // With no stored value, nothing is restored and nothing is notified. An empty array still
        // notifies once.
        QTest::newRow("absent") << std::optional<QString>() << QStringList() << 0 << false << 0;
        QTest::newRow("empty array") << std::optional<QString>(QStringLiteral("[]")) << QStringList() << 1
                                     << false << 0;
        // The third entry repeats the first, so two devices are restored, in first-seen order.
        QTest::newRow("a repeated address restored once")
            << std::optional<QString>(QStringLiteral(R"(["%1","%2","%1"])").arg(ip(1), ip(2)))
            << QStringList({ip(1), ip(2)}) << 1 << false << 0;
        // A stored address becomes a URL of the miner's API: one that is not a plain address is skipped.
        QTest::newRow("addresses that are not plain")
            << std::optional<QString>(
                   QStringLiteral("[\"%1/../x\",\"%2\",\"%1:8080\",\"evil.example\",\"%1\\r\\n\"]")
                       .arg(ip(1), ip(2)))
            << QStringList({ip(2)}) << 1 << false << 4;
        // Unparsable text, an object, or an array with a non-string fails the whole load. It is
        // reported once, restores nothing and notifies nothing.
        QTest::newRow("not JSON") << std::optional<QString>(QStringLiteral("[\"%1\"").arg(ip(1)))
                                  << QStringList() << 0 << true << 0;
        QTest::newRow("an object") << std::optional<QString>(QStringLiteral(R"({"ip":"%1"})").arg(ip(1)))
                                   << QStringList() << 0 << true << 0;
        QTest::newRow("not all strings") << std::optional<QString>(QStringLiteral(R"(["%1",7])").arg(ip(1)))
                                         << QStringList() << 0 << true << 0;
    }

    void restoreFromTheStoredList()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QStringList, restored);
        // The stored list is written before the monitor starts, so startMonitor restores it during
        // startup.
        QCOMPARE(h->prepare({}, stored), QString());
        // Both miners exist before restoring, so restored devices can open their links.
        QVERIFY(h->addMiner(1));
        QVERIFY(h->addMiner(2));
        DeviceMonitor &monitor = h->startMonitor();
        QVERIFY(monitor.isStarted());
        QStringList ips;
        for (const auto &device : monitor.monitoredMiners())
            ips << device->ip;
        QCOMPARE(ips, restored);
        QTEST(h->notifications, "notifications");
        QTEST(h->lineCount(QStringLiteral("Failed to load monitored miners: ")) == 1, "reported");
        QTEST(h->lineCount(QStringLiteral("Skipping monitored miner ")), "skipped");
        // Restored devices connect with the loaded API key; the stored value is left as it was.
        QVERIFY(h->waitForOpenLinks(int(restored.size())));
        for (const int link : h->service.openLinks()) {
            QVERIFY(h->waitFor([&] { return !h->service.frames(link).isEmpty(); }));
            QCOMPARE(h->service.frames(link).first().json().value(QLatin1String("api_key")).toString(),
                     kApiKey);
        }
        PreferenceStore *store = QCoro::waitFor(PreferenceStore::instance());
        // Restoring only reads the stored list. Invalid or repeated entries are left in the stored
        // value as they were.
        QCOMPARE(store->getString(Settings::kMonitoredMinersKey), stored);
    }

    void addingAndSaving()
    {
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        // The addresses are added in the order 2 then 1, to show that the saved list follows
        // addition order, not address order.
        QVERIFY(addMonitored(2));
        QVERIFY(addMonitored(1));
        QCOMPARE(h->notifications, 2);
        // An address that is monitored already changes nothing and notifies nothing.
        monitor.addDevice(ip(2));
        // A short real wait gives a duplicate addition time to open a link. The attempt count
        // below shows none was opened.
        QTest::qWait(20);
        QCOMPARE(h->notifications, 2);
        QCOMPARE(monitor.monitoredMiners().size(), 2);
        QCOMPARE(h->service.attemptCount(), 2);

        // Saving writes the list as a JSON array of the monitored addresses.
        QVERIFY(QCoro::waitFor(monitor.saveMonitoredMiners()));
        PreferenceStore *store = QCoro::waitFor(PreferenceStore::instance());
        QCOMPARE(store->getString(Settings::kMonitoredMinersKey),
                 std::optional<QString>(QStringLiteral(R"(["%1","%2"])").arg(ip(2), ip(1))));
        const int before = h->notifications;
        // notifyChanged emits changed before it returns. The count is checked with no wait.
        monitor.notifyChanged();
        QCOMPARE(h->notifications, before + 1);
    }

    void removeAllDevicesLeavesNothingBehind()
    {
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        FakeMiner *first = addMonitored(1);
        QVERIFY(first);
        FakeMiner *second = addMonitored(2);
        QVERIFY(second);
        // Each device sends its first logs frame. After that, all further traffic should stop once
        // the devices are removed.
        QVERIFY(h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("logs")).size() == 2; }));

        // A summary answer is on its way when the devices are removed; one link waits to reconnect.
        first->hold(QStringLiteral("/api/v1/summary"));
        h->clock.advance(25s);
        QVERIFY(h->waitFor([&] { return first->requestCount(QStringLiteral("/api/v1/summary")) == 1; }));
        // Two devices, each with the empty summary and the information at login, make at least
        // four data frames.
        QVERIFY(h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("data")).size() >= 4; }));
        // The last open link belongs to the device added second. Its loss leaves a reconnect
        // pending.
        h->service.closeLink(h->service.openLinks().last());
        QVERIFY(h->waitForLine(QStringLiteral("Attempting to reconnect to WebSocket for ") + ip(2)));
        QVERIFY(monitor.isConnecting());
        const int notified = h->notifications;

        monitor.removeAllDevices();
        QVERIFY(monitor.monitoredMiners().isEmpty());
        QVERIFY(!monitor.isConnecting());     // no link is left to reconnect
        // removeAllDevices does not emit changed.
        QCOMPARE(h->notifications, notified); // the caller notifies after its additions
        // The heartbeat, and the deadline of the summary request still on its way.
        QCOMPARE(h->clock.pendingTimers(), 2);
        QVERIFY(h->waitForOpenLinks(0));
        const int frames = h->service.frameCount();
        const int lines = int(h->console.size());
        const int requests = first->requestCount() + second->requestCount();

        // The held answer arrives after removal. The counts below show it produces no frame, line
        // or request.
        first->releaseHeld();
        QTest::qWait(50);
        // An hour of virtual time passes every interval and back-off used here, so any timer left
        // behind would have fired.
        h->clock.advance(3600s);
        QTest::qWait(20);
        QCOMPARE(h->service.frameCount(), frames);
        // Two attempts come from the two devices' first links.
        QCOMPARE(h->service.attemptCount(), 2); // the pending reconnect went with its device
        QCOMPARE(first->requestCount() + second->requestCount(), requests);
        QCOMPARE(int(h->console.size()), lines);
    }

    // A reconnect that was pending when the settings were reloaded does not replace the fresh link.
    void reloadSettingsCancelsAPendingReconnect()
    {
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        QVERIFY(addMonitored(1));
        h->service.closeLink(h->service.openLinks().last());
        QVERIFY(h->waitForLine(QStringLiteral("Attempting to reconnect to WebSocket for ") + ip(1)));

        // The reload replaces the link. The advance below passes the pending back-off and checks
        // that it no longer fires.
        QCoro::waitFor(monitor.reloadSettings());
        QVERIFY(h->waitForOpenLinks(1));
        const QList<int> fresh = h->service.openLinks();
        h->clock.advance(60s);
        QTest::qWait(20);
        QCOMPARE(h->lineCount(QStringLiteral("Reconnecting WebSocket for ")), 0);
        // The same link stays open after the reconnect time. No retry replaced or added one.
        QCOMPARE(h->service.openLinks(), fresh);
    }

    // A link can fail inside its opening (an address the socket refuses at once, no TLS support); the
    // failure reaches the handlers connected before open(), so the device is reported lost and retried.
    void aFailureInsideTheOpeningReachesTheHandlers()
    {
        // Port 9 on the loopback address, with an http scheme, fails inside open(). No fake
        // service is involved.
        MonitorLink link(QUrl(QStringLiteral("http://127.0.0.1:9/ws/")));
        int errors = 0;
        // The handler is connected before open(), so it receives an error raised during the
        // opening.
        connect(link.socket(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [&errors] { ++errors; });
        link.open();
        // QTRY_COMPARE processes events until the single error arrives.
        QTRY_COMPARE(errors, 1);
        QVERIFY(!link.isOpen());
        // send returns no value on a link that is not open.
        QCOMPARE(link.send(QStringLiteral("{}")), std::nullopt);
    }

    // The columns are: the kind of change, whether followSettings was called, and the number of
    // reloads expected.
    void followsTheSettingsItUses_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("following");
        QTest::addColumn<int>("reloads");
        QTest::newRow("its API key, set here") << QStringLiteral("api key") << true << 1;
        QTest::newRow("a save: its four settings at once, one reload") << QStringLiteral("save") << true << 1;
        // The other store opens the same data folder separately, standing for another process.
        QTest::newRow("another store on the same folder (another process)")
            << QStringLiteral("other store") << true << 1;
        QTest::newRow("a setting it does not use") << QStringLiteral("batch size") << true << 0;
        // Saving its own list, then overwriting that stored key, must not make the monitor reload.
        QTest::newRow("its own list of monitored miners") << QStringLiteral("monitored") << true << 0;
        QTest::newRow("not following") << QStringLiteral("api key") << false << 0;
    }

    // Once told to follow the settings, the monitor reloads (and reconnects) by itself when one it uses
    // changes, whoever changed it; the values that a save sets together come as one reload.
    void followsTheSettingsItUses()
    {
        // A reload is seen as one more "Loaded monitoring server" line and one more link attempt,
        // because one device is monitored.
        QFETCH(QString, change);
        QFETCH(bool, following);
        QFETCH(int, reloads);
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        // followSettings is called before the device is added, so only the changes below can cause
        // reloads.
        if (following)
            monitor.followSettings();
        QVERIFY(addMonitored(1));
        const QString loaded = QStringLiteral("Loaded monitoring server: ");
        QCOMPARE(h->lineCount(loaded), 1);
        const int attempts = h->service.attemptCount();

        const std::shared_ptr<Settings> settings = QCoro::waitFor(Settings::getInstance());
        QString server = QStringLiteral("de");
        if (change == QLatin1String("api key")) {
            QVERIFY(QCoro::waitFor(settings->setApiKey(QStringLiteral("KEY-followed"))));
        } else if (change == QLatin1String("save")) {
            // As the settings page does: every write started before any is awaited.
            std::vector<QCoro::Task<bool>> writes;
            writes.push_back(settings->setMinerPassword(QStringLiteral("pass-2")));
            writes.push_back(settings->setApiKey(QStringLiteral("KEY-saved")));
            writes.push_back(settings->setMonitoringServer(QStringLiteral("fr")));
            writes.push_back(settings->setMaxParallelUpdates(4));
            for (QCoro::Task<bool> &write : writes)
                QVERIFY(QCoro::waitFor(std::move(write)));
            server = QStringLiteral("fr");
        } else if (change == QLatin1String("other store")) {
            // A separate store on the same folder. Its write reaches the monitor through the
            // shared files, not through the monitor's own Settings object.
            std::unique_ptr<PreferenceStore> other = QCoro::waitFor(PreferenceStore::open(h->dataDir.path()));
            QVERIFY(QCoro::waitFor(Settings::over(other.get())->setMonitoringServer(QStringLiteral("me"))));
            server = QStringLiteral("me");
        } else if (change == QLatin1String("batch size")) {
            QVERIFY(QCoro::waitFor(settings->setScanBatchSize(7)));
        } else {
            QVERIFY(QCoro::waitFor(monitor.saveMonitoredMiners()));
            QVERIFY(QCoro::waitFor(
                settings->store()->setString(Settings::kMonitoredMinersKey, QStringLiteral("[]"))));
        }

        if (reloads > 0) {
            // Each reload prints one more "Loaded monitoring server" line and opens a new link for
            // the one device.
            QVERIFY(h->waitForLine(loaded, 1 + reloads));
            QVERIFY(h->waitFor([&] { return h->service.attemptCount() == attempts + reloads; }));
        }
        // After the expected reloads, a short real wait gives a second reload time to show. The
        // exact counts below rule one out.
        QTest::qWait(50);
        QCOMPARE(h->lineCount(loaded), 1 + reloads);
        QCOMPARE(h->service.attemptCount(), attempts + reloads);
        // monitoringServer changes only when a reload ran. Rows with no reload keep "de".
        QCOMPARE(monitor.monitoringServer(), reloads > 0 ? server : QStringLiteral("de"));
        if (change == QLatin1String("save")) {
            QCOMPARE(monitor.maxParallelUpdates(), 4);
            // The last link's hello shows that the reload used the key from the save.
            QVERIFY(h->waitFor([&] {
                const QList<int> links = h->service.openLinks();
                return !links.isEmpty() && !h->service.frames(links.last()).isEmpty() &&
                       h->service.frames(links.last()).first().text.contains(QLatin1String("KEY-saved"));
            }));
        }
    }

    void reloadSettingsReplacesEveryLink()
    {
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        QVERIFY(addMonitored(1));
        QVERIFY(addMonitored(2));
        const QList<int> before = h->service.openLinks();
        MonitorTestSettings changed;
        changed.apiKey = QStringLiteral("KEY-new-77e1");
        changed.maxParallelUpdates = 3;
        // New settings are written to the store while the monitor runs. They take effect only
        // through the reload below.
        QCOMPARE(h->writeSettings(changed), QString());
        const int notified = h->notifications;

        QCoro::waitFor(monitor.reloadSettings());
        QCOMPARE(monitor.maxParallelUpdates(), 3);
        // The update semaphore's limit follows the reloaded max parallel updates.
        QCOMPARE(monitor.updateSemaphore()->maxCount(), 3);
        QCOMPARE(h->notifications, notified + 1);
        // Two first links plus two replacements make four attempts, with two open at the end.
        QVERIFY(
            h->waitFor([&] { return h->service.attemptCount() == 4 && h->service.openLinkCount() == 2; }));
        const QList<int> after = h->service.openLinks();
        for (const int link : after) {
            // Every open link is new, and each hello carries the new key with a null MAC again.
            QVERIFY(!before.contains(link));
            QVERIFY(h->waitFor([&] { return !h->service.frames(link).isEmpty(); }));
            QCOMPARE(h->service.frames(link).first().text,
                     QStringLiteral(R"({"api_key":"KEY-new-77e1","mac_address":null})"));
        }
        // The replaced links were closed on our side: no flag, no reconnect.
        QTest::qWait(20);
        QVERIFY(!monitor.isConnecting());
        QCOMPARE(h->lineCount(QStringLiteral("Attempting to reconnect")), 0);
        // The reload closed the old links itself. That produces no closed line and no reconnect.
        QCOMPARE(h->lineCount(QStringLiteral("WebSocket connection closed")), 0);
        QCOMPARE(h->lines(QStringLiteral("Loaded max parallel updates: ")).last(),
                 QStringLiteral("Loaded max parallel updates: 3"));
    }

    void disposeStopsEverything()
    {
        QCOMPARE(h->prepare(), QString());
        DeviceMonitor &monitor = h->startMonitor();
        QVERIFY(addMonitored(1));
        QVERIFY(h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("logs")).size() == 1; }));
        const int notified = h->notifications;
        monitor.dispose();
        // Disposal stops every timer at once, including the heartbeat and the login, summary and
        // information timers.
        QCOMPARE(h->clock.pendingTimers(), 0);
        QVERIFY(h->waitForOpenLinks(0));
        // Additions and notifications after disposal are ignored. The checks below show no new
        // link and no new notification.
        monitor.addDevice(ip(2));
        monitor.notifyChanged();
        h->clock.advance(3600s);
        QTest::qWait(20);
        QCOMPARE(h->notifications, notified);
        QCOMPARE(h->service.attemptCount(), 1);
        QCOMPARE(h->lineCount(QStringLiteral("Attempting to reconnect")), 0);
    }

    void theMonitorCanGoWhileAnswersAreOnTheirWay()
    {
        QCOMPARE(h->prepare(), QString());
        h->startMonitor();
        FakeMiner *miner = addMonitored(1);
        QVERIFY(miner);
        // The login answer is held, then the monitor is destroyed while it is still in flight.
        miner->hold(QStringLiteral("/api/v1/unlock"));
        h->clock.advance(20s);
        QVERIFY(h->waitFor([&] { return miner->heldCount() == 1; }));
        h->monitor.reset();
        miner->releaseHeld();
        // Releasing the answer after the monitor is gone must produce neither a token line nor the
        // information request that a login would trigger.
        QTest::qWait(50);
        QCOMPARE(h->lineCount(QStringLiteral("Token received for ")), 0);
        QCOMPARE(miner->requestCount(QStringLiteral("/api/v1/info")), 0);
    }

    // The rows are defined outside the class, as noted above addMaskingRows' declaration.
    void secretsAreMaskedInPrintedTexts_data() { addMaskingRows(); }

    void secretsAreMaskedInPrintedTexts()
    {
        QFETCH(QString, text);
        QTEST(MonitorConsole::maskSecrets(text), "printed");
    }

    void aMessageIsOneLine()
    {
        QStringList lines;
        // setSink returns the sink it replaces. Restoring it afterwards keeps the harness's
        // capture working for the rest of the test.
        const MonitorConsole::Sink previous =
            MonitorConsole::setSink([&](const QString &line) { lines << line; });
        MonitorConsole::print(QStringLiteral("a\r\nb\nc"));
        MonitorConsole::setSink(previous);
        // Each CR and LF is printed as a backslash followed by r or n, so one message stays one
        // line.
        QCOMPARE(lines, QStringList(QStringLiteral("a\\r\\nb\\nc")));
    }

    void noSecretIsEverPrinted()
    {
        const QString minerPassword = QStringLiteral("Mpw-7c1e-SECRET");
        const QString apiKey = QStringLiteral("KEY-9d3f-SECRET");
        const QString token = QStringLiteral("TOK-51aa-SECRET");
        const QString newPassword = QStringLiteral("NEWPW-0b2d-SECRET");
        const QString poolPassword = QStringLiteral("POOLPW-66e1-SECRET");
        MonitorTestSettings settings;
        settings.minerPassword = minerPassword;
        settings.apiKey = apiKey;
        QCOMPARE(h->prepare(settings), QString());
        FakeMinerConfig config;
        // The fake accepts the same password the settings hold, and hands out a known token, so
        // every secret travels through the scenario.
        config.password = minerPassword;
        config.token = token;
        config.apiRequiresToken = true;
        FakeMiner *miner = h->addMiner(1, config);
        QVERIFY(miner);
        // An information answer that carries secrets of its own.
        QJsonObject info = miner->infoObject();
        info.insert(QStringLiteral("token"), token);
        info.insert(QStringLiteral("api_key"), apiKey);
        // The information answer the fake returns now carries the token and the API key. Any echo
        // of it to the console would have to be masked.
        miner->config().info = info;
        // The miner's settings refuse everything, quoting what they were sent.
        FakeOverride echo;
        echo.status = 500;
        echo.body = QStringLiteral(R"({"error":"refused","pw":"%1","current":"x","pass":"%2"})")
                        .arg(newPassword, poolPassword)
                        .toUtf8();
        // Every POST to the miner's settings fails with an answer quoting the new passwords. That
        // puts those texts into error lines.
        miner->config().setOverride("POST", QStringLiteral("/api/v1/settings"), echo);
        DeviceMonitor &monitor = h->startMonitor();
        monitor.addDevice(ip(1));
        QVERIFY(h->waitForOpenLinks(1));
        const int link = h->service.lastOpenLink();
        h->clock.advance(30s);
        // The 30 s advance covers the login's information at 20 s and the information timer at 30
        // s, so two "Info response" lines appear.
        QVERIFY(h->waitFor([&] { return h->lineCount(QStringLiteral("Info response: ")) == 2; }));

        const QStringList frames = {
            QStringLiteral(R"({"command":"change_password","current_password":"%1","new_password":"%2"})")
                .arg(minerPassword, newPassword),
            QStringLiteral(
                R"({"command":"change_pools","pools":{"pool1":{"url":"u1","user":"w1","pass":"%1"},)"
                R"("pool2":{"url":"u2","user":"w2","pass":"%1"},"pool3":{"url":"u3","user":"w3","pass":"%1"}}})")
                .arg(poolPassword),
            QStringLiteral(R"({"command":"restart"})"),
            QStringLiteral(R"({"command":"update_firmware","firmware_version":"2.0.1"})"),
            QStringLiteral(R"({"command":"change_dns","dns":["1.1.1.1"]})"),
            QStringLiteral(R"({"command":"change_preset","preset":"p1"})"),
            QStringLiteral(R"({"command":"change_password","current_password":"%1")").arg(minerPassword),
        };
        for (const QString &frame : frames)
            QVERIFY(h->service.sendText(link, frame));
        QVERIFY2(h->waitForLine(QStringLiteral("Firmware update process completed for ")),
                 qPrintable(h->console.join('\n')));
        // The settings calls refused with 500 produce four "Failed to change" lines.
        QVERIFY(h->waitFor([&] { return h->lineCount(QStringLiteral("Failed to change ")) == 4; }));

        // A login refused with an answer that quotes a token; a lost link and its hello again.
        miner->config().unlockStatus = 500;
        // A refused login whose answer quotes a token. Its error line must not show the token.
        miner->config().unlockBody = QStringLiteral(R"({"token":"%1"})").arg(token).toUtf8();
        h->service.closeLink(link);
        // 20 s covers the 8 s reconnect after the closing and brings the next login, which fails.
        h->clock.advance(20s);
        QVERIFY(h->waitForLine(QStringLiteral("Failed to execute command: unlock, status: 500")));
        QVERIFY(h->waitForOpenLinks(1));
        // The reload produces another round of "Loaded" lines and new hellos under the secret API
        // key.
        QCoro::waitFor(monitor.reloadSettings());
        // Up to the next logs fetch, and then in short steps: the miner's answers come in real time,
        // within the deadlines of the calls.
        h->clock.advance(1700s);
        // The second logs fetch falls between 1700 s and 1900 s of virtual time. Steps of 100 ms
        // leave the miner time to answer in real time before each call's deadline.
        QVERIFY(h->clock.advanceUntil(
            [&] { return h->lineCount(QStringLiteral("Fetched all logs for ")) == 2; }, 200s, 100ms));
        // Removing the devices here stops their timers. Nothing more is printed after the console
        // is read below.
        monitor.removeAllDevices();

        // The scenario did reach the miner and the service with every secret ...
        QCOMPARE(
            miner->lastRequest(QStringLiteral("/api/v1/unlock")).bodyJson()[QLatin1String("pw")].toString(),
            minerPassword);
        // The first frame the service got is a hello, and it contains the API key in clear.
        QVERIFY(h->service.frames().first().text.contains(apiKey));
        // ... and printed none of them.
        const QString printed = h->console.join('\n');
        for (const QString &secret : {minerPassword, apiKey, token, newPassword, poolPassword})
            QVERIFY2(!printed.contains(secret), qPrintable(secret));
        // Every secret contains "SECRET", so this also catches partial leaks of any of them.
        QVERIFY(!printed.contains(QStringLiteral("SECRET")));
        QVERIFY(h->lineCount(QStringLiteral("Received WebSocket message: ")) >= int(frames.size()));
    }
};

namespace {

// The rows show that the values of pass, password, pw, token, Token, api_key, current_password and
// new_password become "***". Keys, spacing, other values and null stay as they were.
void addMaskingRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("printed");

    QTest::newRow("password change")
        << R"({"command":"change_password","current_password":"old1","new_password":"new2"})"
        << R"({"command":"change_password","current_password":"***","new_password":"***"})";
    QTest::newRow("every pass") << R"({"pools":{"pool1":{"user":"w","pass":"x1"},"pool2":{"pass":"x2"}}})"
                                << R"({"pools":{"pool1":{"user":"w","pass":"***"},"pool2":{"pass":"***"}}})";
    QTest::newRow("spaces kept") << R"({ "pass" : "a b" , "x":1})"
                                 << R"({ "pass" : "***" , "x":1})";
    // A key name written with a JSON escape is still recognised as pass.
    QTest::newRow("escaped key") << R"({"p\u0061ss":"z","x":1})"
                                 << R"({"p\u0061ss":"***","x":1})";
    // Escaped quotes inside the value do not end it early. The whole value is replaced and the
    // next key is kept.
    QTest::newRow("escaped quote in the value") << R"({"pass":"a\"b,\"c","u":1})"
                                                << R"({"pass":"***","u":1})";
    // A number value also becomes the quoted "***".
    QTest::newRow("a number") << R"({"pass":12345,"u":1})"
                              << R"({"pass":"***","u":1})";
    // An object value is replaced as a whole, keys inside it included.
    QTest::newRow("an object") << R"({"password":{"current":"a","pw":"b"},"u":[1]})"
                               << R"({"password":"***","u":[1]})";
    QTest::newRow("token, key and login")
        << R"({"Token":"t1","api_key":"k1","pw":"p1","mac_address":null})"
        << R"({"Token":"***","api_key":"***","pw":"***","mac_address":null})";
    // A value cut off by the end of the text is masked and closed with a quote. No brace is added.
    QTest::newRow("broken off") << R"({"command":"change_password","new_password":"abc)"
                                << R"({"command":"change_password","new_password":"***")";
    // The names appear here only as values, so nothing is masked.
    QTest::newRow("a key's name as a value") << R"({"note":"pass","x":"pw"})"
                                             << R"({"note":"pass","x":"pw"})";
    QTest::newRow("no JSON") << "pass word: 1234"
                             << "pass word: 1234";
    // JSON held inside a string value is masked too, with its escaped quotes kept around "***".
    QTest::newRow("inside a text value") << "{\"data\":\"{\\\"pass\\\":\\\"x1\\\",\\\"u\\\":2}\",\"id\":1}"
                                         << "{\"data\":\"{\\\"pass\\\":\\\"***\\\",\\\"u\\\":2}\",\"id\":1}";
    QTest::newRow("null kept") << R"({"pass":null,"u":1})"
                               << R"({"pass":null,"u":1})";
    // A 30000-character value is masked in full.
    QTest::newRow("a long value") << QStringLiteral("{\"token\":\"") + QString(30000, u'k') +
                                         QStringLiteral("\"}")
                                  << R"({"token":"***"})";
}

} // namespace

// Runs the tests with a non-GUI application object. The moc include is needed because
// TestDeviceMonitor is declared in this file with Q_OBJECT.
QTEST_GUILESS_MAIN(TestDeviceMonitor)
#include "tst_device_monitor.moc"
