// The service's commands carried out against the miner's HTTP API, the login, the logs, and the frames
// that the monitor refuses. Fake miners in slice 41.

#include "monitor_harness.h"

namespace {

constexpr int kSlice = TestSlice::Monitor + 1;

} // namespace

// Fixture for one test function at a time: h is rebuilt in init and dropped in cleanup, and
// m_miner and m_link are filled by setUpDevice or by the test itself.
class TestMonitorCommands : public QObject
{
    Q_OBJECT

    std::unique_ptr<MonitorHarness> h;
    // Raw pointer handed out by the harness. cleanup sets it to null before resetting h, so it
    // never outlives the harness that created it.
    FakeMiner *m_miner = nullptr;
    // Link id taken from lastOpenLink once the link is open. send writes to this link, and
    // dataFrames counts only frames that arrived on it.
    int m_link = 0;

    // Loopback address of a host within this test's slice. Host 1 is the fake miner added by
    // setUpDevice; anUnreachableMinerSendsNothing uses host 9, where no miner is added.
    static QString ip(int host = 1) { return loopbackHost(kSlice, host); }

    // One monitored miner with its link open and its first logs fetch done; with `loggedIn`, also its first
    // login and information answer (20 seconds in).
    bool setUpDevice(bool loggedIn, const FakeMinerConfig &config = {})
    {
        // prepare reports failure as a non-empty text, so anything but an empty string stops the
        // setup.
        if (!h->prepare().isEmpty())
            return false;
        m_miner = h->addMiner(1, config);
        if (!m_miner)
            return false;
        h->startMonitor();
        h->monitor->addDevice(ip());
        // Waiting for the "Fetched all logs" line as well as the open link makes sure the first
        // logs fetch has finished, so request counts taken afterwards don't include it.
        if (!h->waitForOpenLinks(1) || !h->waitForLine(QStringLiteral("Fetched all logs for ")))
            return false;
        m_link = h->service.lastOpenLink();
        if (loggedIn) {
            // On the virtual clock nothing happens until it moves; this 20-second step is what
            // triggers the login. The wait that follows counts "data" frames on every link, not
            // only m_link.
            h->clock.advance(20s);
            if (!h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("data")).size() == 2; }))
                return false;
        }
        return true;
    }

    // Tests take this count just before a command and compare after it: one more frame means the
    // command pushed a summary, and no change means it only printed a line.
    int dataFrames() const { return int(h->service.framesWithKey(QStringLiteral("data"), m_link).size()); }

    // Returns false if the service could not send the text frame, so callers wrap it in QVERIFY.
    bool send(const QByteArray &frame) { return h->service.sendText(m_link, QString::fromUtf8(frame)); }

private Q_SLOTS:
    // A fresh harness per test function means no clock time, console lines or recorded requests
    // carry over from the previous one.
    void init() { h = std::make_unique<MonitorHarness>(kSlice); }
    void cleanup()
    {
        m_miner = nullptr;
        h.reset();
    }

    // Each row gives the frame the service sends, the miner path and exact body of the expected
    // POST, and whether success shows up as a data frame or as the console line in the last
    // column.
    void eachCommandMakesItsMinerCall_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dataFrame");
        QTest::addColumn<QString>("line");

        // The mining, system and find-miner commands send no parameters; their request body is the
        // JSON literal null, compared byte for byte.
        const QByteArray null = "null";
        QTest::newRow("restart") << QByteArray(R"({"command":"restart"})") << "/api/v1/mining/restart" << null
                                 << true << QString();
        QTest::newRow("pause") << QByteArray(R"({"command":"pause"})") << "/api/v1/mining/pause" << null
                               << true << QString();
        QTest::newRow("reboot") << QByteArray(R"({"command":"reboot"})") << "/api/v1/system/reboot" << null
                                << true << QString();
        QTest::newRow("start") << QByteArray(R"({"command":"start"})") << "/api/v1/mining/start" << null
                               << true << QString();
        QTest::newRow("resume") << QByteArray(R"({"command":"resume"})") << "/api/v1/mining/resume" << null
                                << true << QString();
        QTest::newRow("find-miner") << QByteArray(R"({"command":"find-miner"})") << "/api/v1/find-miner"
                                    << null << true << QString();
        // The frame lists top_preset before enabled, but the expected body and console line have
        // enabled first. QJsonObject keeps its keys sorted, and the body is compared byte for
        // byte, so the key order matters.
        QTest::newRow("preset with its switcher")
            << QByteArray(
                   R"({"command":"change_preset","preset":"p2","preset_switcher":{"top_preset":"p3","enabled":true}})")
            << "/api/v1/settings"
            << QByteArray(
                   R"({"miner":{"overclock":{"preset":"p2","preset_switcher":{"enabled":true,"top_preset":"p3"}}}})")
            << false
            << QStringLiteral(
                   R"(Preset changed to p2 for %1 with preset_switcher: {"enabled":true,"top_preset":"p3"})")
                   .arg(ip());
        // When the frame has no switcher, or has a null one, the monitor sends this whole default
        // object. Its keys are not in alphabetical order, so it is kept as raw bytes rather than
        // built as a QJsonObject.
        const QByteArray defaultSwitcher =
            R"({"enabled":false,"top_preset":null,"decrease_temp":75,"rise_temp":55,)"
            R"("check_time":300,"autochange_top_preset":false,"ignore_fan_speed":false,)"
            R"("min_preset":null})";
        // Compared with the next row, this shows that a missing preset_switcher and a null one
        // give the same body and the same word "default" in the console line.
        QTest::newRow("preset without switcher")
            << QByteArray(R"({"command":"change_preset","preset":"eco"})") << "/api/v1/settings"
            << QByteArray(R"({"miner":{"overclock":{"preset":"eco","preset_switcher":)" + defaultSwitcher +
                          "}}}")
            << false
            << QStringLiteral("Preset changed to eco for %1 with preset_switcher: default").arg(ip());
        QTest::newRow("preset with a null switcher")
            << QByteArray(R"({"command":"change_preset","preset":"eco","preset_switcher":null})")
            << "/api/v1/settings"
            << QByteArray(R"({"miner":{"overclock":{"preset":"eco","preset_switcher":)" + defaultSwitcher +
                          "}}}")
            << false
            << QStringLiteral("Preset changed to eco for %1 with preset_switcher: default").arg(ip());
        // Plain literals here: moc reads "//" inside a raw string as the start of a comment.
        QTest::newRow("pools, a missing key sent as null")
            << QByteArray(
                   "{\"command\":\"change_pools\",\"pools\":{\"pool1\":{\"url\":\"stratum+tcp://a:3333\","
                   "\"user\":\"w1\",\"pass\":\"x1\"},\"pool2\":{\"url\":\"stratum+tcp://"
                   "b:3333\",\"user\":\"w2\"},"
                   "\"pool3\":{}}}")
            << "/api/v1/settings"
            << QByteArray("{\"miner\":{\"pools\":[{\"url\":\"stratum+tcp://"
                          "a:3333\",\"user\":\"w1\",\"pass\":\"x1\"},"
                          "{\"url\":\"stratum+tcp://b:3333\",\"user\":\"w2\",\"pass\":null},"
                          "{\"url\":null,\"user\":null,\"pass\":null}]}}")
            << false << QStringLiteral("Pools changed for ") + ip();
        // The number 8 and the value true are each sent as strings. The other network fields are
        // not in the frame; they come from the fake miner's current settings, read with a GET
        // first (checked at the end of the test function).
        QTest::newRow("dns, each server in its text form")
            << QByteArray(R"({"command":"change_dns","dns":["127.0.0.53",8,true]})") << "/api/v1/settings"
            << QByteArray(
                   R"({"network":{"dhcp":false,"ipaddress":"127.0.41.1","netmask":"255.255.255.0",)"
                   R"("gateway":"127.0.41.254","hostname":"miner-41-1","dnsservers":["127.0.0.53","8","true"]}})")
            << false << QStringLiteral("DNS changed to 127.0.0.53, 8, true for ") + ip();
        // The frame's current_password and new_password are renamed to current and pw under a
        // "password" object.
        QTest::newRow("password")
            << QByteArray(
                   R"({"command":"change_password","current_password":"admin","new_password":"n3w-Pw"})")
            << "/api/v1/settings" << QByteArray(R"({"password":{"current":"admin","pw":"n3w-Pw"}})") << false
            << QStringLiteral("Password changed for ") + ip();
    }

    // Sends one command, waits for exactly one new POST on the row's path, and checks its body and
    // headers. It then checks the outcome: a data frame or one console line, with the extra GET
    // check for the DNS row.
    void eachCommandMakesItsMinerCall()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, dataFrame);
        QFETCH(QString, line);
        QVERIFY(setUpDevice(true));
        const int frames = dataFrames();
        // Only POSTs are counted because the DNS row also sends a GET to the same settings path.
        // The count before sending is the baseline, so earlier traffic on that path does not
        // matter.
        const auto posts = [&] {
            QList<HttpRequest> found;
            for (const HttpRequest &request : m_miner->requests(path)) {
                if (request.method == "POST")
                    found << request;
            }
            return found;
        };
        const qsizetype before = posts().size();

        QVERIFY(send(frame));
        QVERIFY(h->waitFor([&] { return posts().size() == before + 1; }));
        const HttpRequest request = posts().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.body, body);
        QCOMPARE(request.header("accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // The token is the one from the login that setUpDevice(true) triggered at 20 seconds.
        QCOMPARE(request.header("Authorization"), "Bearer " + m_miner->token().toUtf8());

        if (dataFrame) {
            // The last summary (none yet, 20 seconds in) goes to the service with the known MAC address.
            QVERIFY(h->waitFor([&] { return dataFrames() == frames + 1; }));
            const QJsonObject data = h->service.framesWithKey(QStringLiteral("data"), m_link).last().json();
            QCOMPARE(data.value(QLatin1String("data")).toObject(), QJsonObject());
            // The MAC address is known only because setUpDevice(true) waited for the information
            // answer; beforeTheFirstLoginCallsGoWithoutToken shows it as null before that.
            QVERIFY(!data.value(QLatin1String("mac_address")).toString().isEmpty());
        } else {
            QVERIFY(h->waitForLine(line));
            // The line must appear exactly once. The 20 ms real-time wait then leaves room for a
            // stray data frame to arrive before the count is checked as unchanged.
            QCOMPARE(h->lines(line), QStringList(line));
            QTest::qWait(20);
            QCOMPARE(dataFrames(), frames);
        }
        // Only the DNS row has a body starting with "network", so only that row checks the read.
        if (path == QLatin1String("/api/v1/settings") && body.startsWith(R"({"network")")) {
            // The DNS change reads the current network settings first.
            const HttpRequest read = m_miner->requests(path).first();
            QCOMPARE(read.method, QByteArray("GET"));
            QCOMPARE(read.header("accept"), QByteArray("application/json"));
            QVERIFY(!read.hasHeader("Content-Type"));
            QCOMPARE(read.header("Authorization"), "Bearer " + m_miner->token().toUtf8());
        }
    }

    // A miner that rebooted has dropped the token of the last login: a command answered 401 logs in once
    // more with the password of the settings and is sent once more with the new token. A second 401 is
    // the command's answer.
    void aRefusedTokenIsRenewedOnce_data()
    {
        QTest::addColumn<bool>("freshTokenAccepted");
        QTest::newRow("the fresh token is accepted") << true;
        QTest::newRow("refused again after the fresh login") << false;
    }

    // Sends one restart and expects exactly two restart calls, with one login between them; the
    // row decides whether the second call succeeds.
    void aRefusedTokenIsRenewedOnce()
    {
        QFETCH(bool, freshTokenAccepted);
        FakeMinerConfig config;
        // With apiRequiresToken set, the fake miner checks the bearer token, so the old token can
        // be refused once the miner's token changes.
        config.apiRequiresToken = true;
        config.token = QStringLiteral("tok-before-reboot");
        QVERIFY(setUpDevice(true, config));
        const QString path = QStringLiteral("/api/v1/mining/restart");
        // Changing the miner's token after the login means the monitor still holds
        // "tok-before-reboot", so its first restart call is refused.
        m_miner->config().token = QStringLiteral("tok-after-reboot");
        // In this row every POST to the restart path answers 401, even with the fresh token, so
        // the second answer is also a refusal.
        if (!freshTokenAccepted)
            m_miner->config().setOverride("POST", path, FakeOverride{.status = 401});
        const int logins = m_miner->requestCount(QStringLiteral("/api/v1/unlock"));
        const int frames = dataFrames();

        QVERIFY(send(R"({"command":"restart"})"));
        QVERIFY(h->waitFor([&] { return m_miner->requestCount(path) == 2; }));
        const QList<HttpRequest> calls = m_miner->requests(path);
        QCOMPARE(calls[0].header("Authorization"), QByteArray("Bearer tok-before-reboot"));
        QCOMPARE(calls[1].header("Authorization"), QByteArray("Bearer tok-after-reboot"));
        // Exactly one extra unlock request: the renewal logs in once, however the retried call
        // ends.
        QCOMPARE(m_miner->requestCount(QStringLiteral("/api/v1/unlock")), logins + 1);
        if (freshTokenAccepted) {
            QVERIFY(h->waitFor([&] { return dataFrames() == frames + 1; }));
        } else {
            QVERIFY(h->waitForLine(QStringLiteral("Failed to execute command: mining/restart, status: 401")));
            QTest::qWait(20);
            QCOMPARE(dataFrames(), frames);
        }
        QTest::qWait(20);
        // Another 20 ms with still two calls shows that the second 401 does not start a third
        // attempt.
        QCOMPARE(m_miner->requestCount(path), 2);
    }

    // Without a login the monitor has no token. The restart goes out with no Authorization header,
    // and the summary it pushes has a null MAC address and an empty data object.
    void beforeTheFirstLoginCallsGoWithoutToken()
    {
        QVERIFY(setUpDevice(false));
        QVERIFY(send(R"({"command":"restart"})"));
        QVERIFY(h->waitFor([&] { return dataFrames() == 1; }));
        const HttpRequest request = m_miner->lastRequest(QStringLiteral("/api/v1/mining/restart"));
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(request.body, QByteArray("null"));
        // The whole first data frame is compared as exact text, so key order and the null
        // mac_address are part of the check.
        QCOMPARE(h->service.framesWithKey(QStringLiteral("data"), m_link).first().text,
                 QStringLiteral(R"({"api_key":"KEY-4f9c2a71d3","mac_address":null,"data":{}})"));
    }

    // Every row makes the miner answer 500 with a busy body. The restart line names the command by
    // its path without the /api/v1 prefix, while each settings command has its own "Failed to
    // change" prefix followed by the same status and response.
    void aFailedCommandIsPrintedAndSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");

        const QString response = QStringLiteral(R"(500, response: {"error":"busy"})");
        QTest::newRow("restart")
            << QByteArray(R"({"command":"restart"})") << QByteArray("POST") << "/api/v1/mining/restart"
            << QStringLiteral(
                   R"(Failed to execute command: mining/restart, status: 500, response: {"error":"busy"})");
        QTest::newRow("preset") << QByteArray(R"({"command":"change_preset","preset":"p1"})")
                                << QByteArray("POST") << "/api/v1/settings"
                                << QStringLiteral("Failed to change preset: ") + response;
        QTest::newRow("pools")
            << QByteArray(R"({"command":"change_pools","pools":{"pool1":{},"pool2":{},"pool3":{}}})")
            << QByteArray("POST") << "/api/v1/settings"
            << QStringLiteral("Failed to change pools: ") + response;
        QTest::newRow("dns") << QByteArray(R"({"command":"change_dns","dns":["1.1.1.1"]})")
                             << QByteArray("POST") << "/api/v1/settings"
                             << QStringLiteral("Failed to change DNS: ") + response;
        QTest::newRow("password")
            << QByteArray(R"({"command":"change_password","current_password":"a","new_password":"b"})")
            << QByteArray("POST") << "/api/v1/settings"
            << QStringLiteral("Failed to change password: ") + response;
    }

    // The override is put in the config before setUpDevice, so the miner already has it when it
    // starts. Only the row's method and path fail; the DNS row's GET still succeeds, so its POST
    // is the call that fails.
    void aFailedCommandIsPrintedAndSendsNothing()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, line);
        FakeMinerConfig config;
        FakeOverride busy;
        busy.status = 500;
        busy.body = QByteArray(R"({"error":"busy"})");
        config.setOverride(method, path, busy);
        QVERIFY(setUpDevice(true, config));
        const int frames = dataFrames();
        QVERIFY(send(frame));
        // If the line never appears, the whole console is printed with the failure.
        QVERIFY2(h->waitForLine(line), qPrintable(h->console.join('\n')));
        QTest::qWait(20);
        // A failed command prints a line but pushes no data frame.
        QCOMPARE(dataFrames(), frames);
    }

    // Only the GET on the settings path fails, so the login still works, and the DNS change stops
    // after that one read.
    void aDnsChangeWithoutReadableSettingsStops()
    {
        FakeMinerConfig config;
        FakeOverride broken;
        broken.status = 500;
        config.setOverride("GET", QStringLiteral("/api/v1/settings"), broken);
        QVERIFY(setUpDevice(true, config));
        QVERIFY(send(R"({"command":"change_dns","dns":["1.1.1.1"]})"));
        QVERIFY(
            h->waitForLine(QStringLiteral("Cannot proceed with DNS change due to missing network info.")));
        // Exactly one such line. Because this override has no body, the line ends at the status
        // with no response text.
        QCOMPARE(h->lines(QStringLiteral("Failed to get current settings: ")),
                 QStringList(QStringLiteral("Failed to get current settings: 500")));
        QTest::qWait(20);
        // Exactly one request on the settings path means no POST followed the failed read.
        QCOMPARE(m_miner->requests(QStringLiteral("/api/v1/settings")).size(), 1); // the GET only
    }

    // The settings can be read here, but they have no "network" object, and that alone is enough
    // to stop the DNS change.
    void aDnsChangeWithoutNetworkSettingsStops()
    {
        FakeMinerConfig config;
        config.settings = QJsonObject{{QStringLiteral("miner"), QJsonObject{}}};
        QVERIFY(setUpDevice(true, config));
        QVERIFY(send(R"({"command":"change_dns","dns":["1.1.1.1"]})"));
        QVERIFY(
            h->waitForLine(QStringLiteral("Cannot proceed with DNS change due to missing network info.")));
        QTest::qWait(20);
        QCOMPARE(m_miner->requests(QStringLiteral("/api/v1/settings")).size(), 1);
    }

    // Checks that the unlock body always uses the password from the monitor's settings file. A
    // password change sent by the service does not change it; a reloaded settings file does, from
    // the next login on.
    void theLoginKeepsThePasswordOfTheSettings()
    {
        QVERIFY(setUpDevice(true));
        QCOMPARE(m_miner->lastRequest(QStringLiteral("/api/v1/unlock")).body,
                 QByteArray(R"({"pw":"admin"})"));
        // The service changes the miner's password; the monitor keeps logging in with the settings' one.
        QVERIFY(send(R"({"command":"change_password","current_password":"admin","new_password":"other"})"));
        QVERIFY(h->waitForLine(QStringLiteral("Password changed for ")));
        h->clock.advance(20s);
        // Each 20-second step in this test brings one more unlock request: the count goes from 1
        // after setup to 2 here and 3 after the reload.
        QVERIFY(h->waitFor([&] { return m_miner->requestCount(QStringLiteral("/api/v1/unlock")) == 2; }));
        QCOMPARE(m_miner->lastRequest(QStringLiteral("/api/v1/unlock")).body,
                 QByteArray(R"({"pw":"admin"})"));

        // A changed setting is used from its next load on.
        MonitorTestSettings changed;
        changed.minerPassword = QStringLiteral("farm-pw-2");
        QCOMPARE(h->writeSettings(changed), QString());
        // The reload is awaited to completion before the clock moves, so the next login reads the
        // new password.
        QCoro::waitFor(h->monitor->reloadSettings());
        h->clock.advance(20s);
        QVERIFY(h->waitFor([&] { return m_miner->requestCount(QStringLiteral("/api/v1/unlock")) == 3; }));
        QCOMPARE(m_miner->lastRequest(QStringLiteral("/api/v1/unlock")).body,
                 QByteArray(R"({"pw":"farm-pw-2"})"));
        // The miner refuses it: the old token stays in use.
        QVERIFY(h->waitForLine(QStringLiteral("Failed to execute command: unlock, status: 403, response: ")));
        // The refused login leaves the stored token as it was, still equal to the miner's current
        // token.
        QCOMPARE(h->monitor->monitoredMiners().first()->token(), std::optional<QString>(m_miner->token()));
        const int summaries = m_miner->requestCount(QStringLiteral("/api/v1/summary"));
        // Fifteen seconds on, the summary request still carries that old token, so a refused login
        // does not stop polling.
        h->clock.advance(15s);
        QVERIFY(h->waitFor(
            [&] { return m_miner->requestCount(QStringLiteral("/api/v1/summary")) == summaries + 1; }));
        QCOMPARE(m_miner->lastRequest(QStringLiteral("/api/v1/summary")).header("Authorization"),
                 "Bearer " + m_miner->token().toUtf8());
    }

    // Only the miner log answers 404. The logs frame still has all three keys, with an empty
    // string for the failed one, and the failure is printed once as an error and once as a status
    // line.
    void logsWithOneFailedLog()
    {
        FakeMinerConfig config;
        FakeOverride missing;
        missing.status = 404;
        config.setOverride("GET", QStringLiteral("/api/v1/logs/miner"), missing);
        config.logs.insert(QStringLiteral("status"), "status text");
        config.logs.insert(QStringLiteral("autotune"), "autotune text");
        QVERIFY(setUpDevice(false, config));
        QVERIFY(
            h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("logs"), m_link).size() == 1; }));
        const QList<MonitoringFrame> logs = h->service.framesWithKey(QStringLiteral("logs"), m_link);
        QCOMPARE(logs.first().json().value(QLatin1String("logs")).toObject(),
                 QJsonObject({{QStringLiteral("status"), QStringLiteral("status text")},
                              {QStringLiteral("miner"), QString()},
                              {QStringLiteral("autotune"), QStringLiteral("autotune text")}}));
        QCOMPARE(h->lineCount(QStringLiteral("Failed to fetch miner logs: 404, response: ")), 1);
        QCOMPARE(h->lineCount(QStringLiteral("Response status for miner: 404")), 1);

        // The next fetch, 1800 seconds on, carries the token of the login meanwhile. The login's answer
        // arrives over the network, so the clock waits for it before it moves on to the fetch.
        h->clock.advance(20s);
        QVERIFY(h->waitFor([&] {
            return h->monitor->monitoredMiners().first()->token() == std::optional<QString>(m_miner->token());
        }));
        // 20 seconds plus 1780 seconds makes the 1800 seconds after which the second logs fetch
        // happens.
        h->clock.advance(1780s);
        QVERIFY(
            h->waitFor([&] { return h->service.framesWithKey(QStringLiteral("logs"), m_link).size() == 2; }));
        // The status log request is checked because it still succeeds; it shows the fetch now uses
        // the login's token.
        QCOMPARE(m_miner->lastRequest(QStringLiteral("/api/v1/logs/status")).header("Authorization"),
                 "Bearer " + m_miner->token().toUtf8());
    }

    // The service link opens even though no miner answers at the device's address. The monitor
    // only prints errors and sends neither logs nor data frames.
    void anUnreachableMinerSendsNothing()
    {
        QCOMPARE(h->prepare(), QString());
        h->startMonitor();
        h->monitor->addDevice(ip(9)); // nothing listens there
        QVERIFY(h->waitForOpenLinks(1));
        m_link = h->service.lastOpenLink();
        QVERIFY(h->waitForLine(QStringLiteral("Error fetching logs: ")));
        h->clock.advance(30s);
        // After 30 seconds at least three "Error sending" lines are expected; the check uses ">=",
        // so more are allowed.
        QVERIFY(h->waitFor([&] { return h->lineCount(QStringLiteral("Error sending ")) >= 3; }));
        QCOMPARE(h->service.framesWithKey(QStringLiteral("logs")).size(), 0);
        QCOMPARE(h->service.framesWithKey(QStringLiteral("data")).size(), 0);
        // Failing miner calls do not put the monitor into a reconnecting state with the service.
        QVERIFY(!h->monitor->isConnecting());
    }

    // Each row is a malformed text frame and a piece of text that the printed failure report must
    // contain.
    void badFramesAreDroppedAndTheLinkStillWorks_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("reason");

        QTest::newRow("not JSON") << QByteArray("{\"command\":") << QStringLiteral("the frame is not JSON");
        QTest::newRow("an array") << QByteArray(R"(["restart"])")
                                  << QStringLiteral("the frame is not a JSON object");
        QTest::newRow("no command") << QByteArray(R"({"preset":"p1"})")
                                    << QStringLiteral("\"command\" is required");
        QTest::newRow("command not a string")
            << QByteArray(R"({"command":7})") << QStringLiteral("\"command\" is required");
        QTest::newRow("preset missing")
            << QByteArray(R"({"command":"change_preset"})") << QStringLiteral("\"preset\"");
        QTest::newRow("preset a number")
            << QByteArray(R"({"command":"change_preset","preset":3})") << QStringLiteral("\"preset\"");
        QTest::newRow("switcher a string")
            << QByteArray(R"({"command":"change_preset","preset":"p","preset_switcher":"x"})")
            << QStringLiteral("\"preset_switcher\"");
        QTest::newRow("pools missing")
            << QByteArray(R"({"command":"change_pools"})") << QStringLiteral("\"pools\"");
        QTest::newRow("pool3 missing")
            << QByteArray(R"({"command":"change_pools","pools":{"pool1":{},"pool2":{}}})")
            << QStringLiteral("\"pool3\"");
        QTest::newRow("pool2 not an object")
            << QByteArray(R"({"command":"change_pools","pools":{"pool1":{},"pool2":[],"pool3":{}}})")
            << QStringLiteral("\"pool2\"");
        QTest::newRow("dns not an array")
            << QByteArray(R"({"command":"change_dns","dns":"1.1.1.1"})") << QStringLiteral("\"dns\"");
        QTest::newRow("new password missing")
            << QByteArray(R"({"command":"change_password","current_password":"a"})")
            << QStringLiteral("\"new_password\"");
        QTest::newRow("version missing")
            << QByteArray(R"({"command":"update_firmware"})") << QStringLiteral("\"firmware_version\"");
        QTest::newRow("keep_settings a string")
            << QByteArray(R"({"command":"update_firmware","firmware_version":"2.0.1","keep_settings":"yes"})")
            << QStringLiteral("\"keep_settings\"");
    }

    // A rejected frame prints the received message once, with secrets masked, plus one failure
    // report, and sends nothing to the miner. A valid restart afterwards still works over the same
    // single link.
    void badFramesAreDroppedAndTheLinkStillWorks()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, reason);
        QVERIFY(setUpDevice(false));
        // setUpDevice(false) means there is no login, so the count of all miner requests stays
        // stable while the bad frame is handled.
        const int requests = m_miner->requestCount();
        QVERIFY(send(frame));
        QVERIFY(h->waitForLine(QStringLiteral("Failed to handle WebSocket message: ")));
        const QString report = h->lines(QStringLiteral("Failed to handle WebSocket message: ")).first();
        QVERIFY2(report.contains(reason), qPrintable(report));
        // The received line is compared with the frame as maskSecrets would print it, so masking
        // is checked the same way for every row.
        QCOMPARE(h->lines(QStringLiteral("Received WebSocket message: ")),
                 QStringList(QStringLiteral("Received WebSocket message: ") +
                             MonitorConsole::maskSecrets(QString::fromUtf8(frame))));
        QTest::qWait(20);
        QCOMPARE(m_miner->requestCount(), requests);

        QVERIFY(send(R"({"command":"restart"})"));
        // With no login, this restart's summary is the link's first data frame, so the count is 1.
        QVERIFY(h->waitFor([&] { return dataFrames() == 1; }));
        QCOMPARE(h->service.openLinks(), QList<int>{m_link});
        QVERIFY(!h->monitor->isConnecting());
    }

    // A binary frame is reported as not text, and its received line shows only the byte count. An
    // unknown command is printed as received but gives no failure line and no miner request.
    void otherFramesAreIgnored()
    {
        QVERIFY(setUpDevice(false));
        const int requests = m_miner->requestCount();
        QVERIFY(h->service.sendBinary(m_link, QByteArray("\x01\x02", 2)));
        QVERIFY(h->waitForLine(QStringLiteral("Failed to handle WebSocket message: the frame is not text")));
        QCOMPARE(h->lines(QStringLiteral("Received WebSocket message: ")),
                 QStringList(QStringLiteral("Received WebSocket message: <binary frame of 2 bytes>")));
        // A command that the monitor does not know does nothing at all.
        QVERIFY(send(R"({"command":"self_destruct"})"));
        QVERIFY(
            h->waitFor([&] { return h->lineCount(QStringLiteral("Received WebSocket message: ")) == 2; }));
        QTest::qWait(20);
        QCOMPARE(h->lineCount(QStringLiteral("Failed to handle WebSocket message: ")), 1);
        QCOMPARE(m_miner->requestCount(), requests);
    }
};

// Qt Test runs this test without a GUI application. The .moc include is needed because Q_OBJECT is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMonitorCommands)
#include "tst_monitor_commands.moc"
