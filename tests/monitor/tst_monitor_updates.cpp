// Firmware updates ordered by the monitoring service: the hub query, the download through the firmware
// file cache, the upload streamed from the cached file, every failure, and the semaphore that bounds them.
// Fake miners in slice 42.

#include "common/failure.h"
#include "monitor_harness.h"
#include "quarn/quarn_update_cache.h"
#include "upload_body.h"

#include <QFileInfo>

namespace {

// All fake miners and servers of these tests use loopback addresses derived from this slice
// through loopbackHost.
constexpr int kSlice = TestSlice::Monitor + 2;
const QString kUploadPath = QStringLiteral("/api/v1/firmware/update");
const QString kHubPath = QStringLiteral("/updater/hub.php");
const QString kFirmwarePath = QStringLiteral("/firmware/quarnos-2.0.1.bin");
// 64 KB, which the console lines report as 65536 bytes.
constexpr qint64 kFirmwareSize = 64 * 1024;

} // namespace

// Each test gets a fresh harness from init; the helpers set up monitored fake miners, send update
// orders on their links and wait for the updates to end, and the tests then read the console
// lines, the requests the fakes recorded and the firmware cache.
class TestMonitorUpdates : public QObject
{
    Q_OBJECT

    std::unique_ptr<MonitorHarness> h;
    // The fake miners added by setUpDevices, the one at index i being host i + 1.
    QList<FakeMiner *> m_miners;
    QList<int> m_links; // the link of each miner, in the same order

    // Host numbers start at 1, so the miner at index i answers on ip(i + 1).
    static QString ip(int host) { return loopbackHost(kSlice, host); }

    // `count` monitored miners, each with its link open, logged in and with its information known.
    bool setUpDevices(int count, int maxParallelUpdates = 2, const FakeMinerConfig &config = {},
                      bool learn = true)
    {
        // prepare returns an empty text when it succeeds; any text means the harness could not be
        // set up.
        MonitorTestSettings settings;
        settings.maxParallelUpdates = maxParallelUpdates;
        if (!h->prepare(settings).isEmpty())
            return false;
        h->startMonitor();
        // Each device is added only after the previous one's link has opened, so lastOpenLink read
        // right after the wait belongs to this miner.
        for (int host = 1; host <= count; ++host) {
            FakeMiner *miner = h->addMiner(host, config);
            if (!miner)
                return false;
            m_miners << miner;
            h->monitor->addDevice(ip(host));
            // Links open one by one, so that the n-th link is the n-th miner's.
            if (!h->waitForOpenLinks(host))
                return false;
            m_links << h->service.lastOpenLink();
        }
        // The harness clock moves on 20 s before the login's data frames are awaited; with learn
        // false the caller gets the devices without waiting for their information.
        h->clock.advance(20s);
        if (!learn)
            return true;
        // The login's two data frames have arrived, the second one with the information.
        return h->waitFor([&] {
            for (const auto &device : h->monitor->monitoredMiners()) {
                if (!device->model)
                    return false;
            }
            // Each device sends two data frames on login, so three devices must give six, and each
            // must already have a model.
            return h->service.framesWithKey(QStringLiteral("data")).size() == 2 * count;
        });
    }

    bool orderUpdate(int index, const QByteArray &extra = {})
    {
        // The extra text is spliced in before the closing brace, so it must start with a comma, as
        // in ,"keep_settings":false; an empty extra leaves only the command and version 2.0.1.
        return h->service.sendText(
            m_links[index], QStringLiteral(R"({"command":"update_firmware","firmware_version":"2.0.1"%1})")
                                .arg(QString::fromUtf8(extra)));
    }

    // Finds out again which open link belongs to which miner, after every link has been replaced: a
    // "find-miner" on a link reaches the miner of that link.
    bool relearnLinks()
    {
        // 0 marks a miner whose link has not been found; the result is false if any stays 0 or any
        // find-miner goes unanswered.
        m_links = QList<int>(m_miners.size(), 0);
        for (const int link : h->service.openLinks()) {
            // The find-miner counts taken before sending show whose count rises, and that miner is
            // given this link.
            QList<int> before;
            for (FakeMiner *miner : std::as_const(m_miners))
                before << miner->requestCount(QStringLiteral("/api/v1/find-miner"));
            if (!h->service.sendText(link, QStringLiteral(R"({"command":"find-miner"})")))
                return false;
            const bool found = h->waitFor([&] {
                for (int i = 0; i < m_miners.size(); ++i) {
                    if (m_miners[i]->requestCount(QStringLiteral("/api/v1/find-miner")) > before[i]) {
                        m_links[i] = link;
                        return true;
                    }
                }
                return false;
            });
            if (!found)
                return false;
        }
        return !m_links.contains(0);
    }

    // Fetches `url` into the firmware cache as the fleet's update does; returns the failure's text, if any.
    static QString fetchIntoTheCache(const QString &url)
    {
        // The failure text and the done flag are shared with the coroutine, so they stay alive if
        // the wait gives up after 20 s and this function returns while the fetch still runs.
        const auto failure = std::make_shared<std::optional<QString>>();
        const auto done = std::make_shared<bool>(false);
        QCoro::Task<> task = fetchInto(url, failure, done);
        if (!QTest::qWaitFor([&] { return *done; }, 20000))
            return QStringLiteral("the fetch did not end");
        return failure->value_or(QString());
    }
    static QCoro::Task<> fetchInto(QString url, std::shared_ptr<std::optional<QString>> failure,
                                   std::shared_ptr<bool> done)
    {
        const std::function<void(const CacheEvent &)> ignore = [](const CacheEvent &) {};
        // Any exception from the fetch becomes the failure's text; done is set in both cases, so
        // the wait ends either way.
        try {
            co_await QuarnUpdateCache::instance().fetch(url, ignore);
        } catch (const std::exception &error) {
            *failure = failureText(error);
        }
        *done = true;
    }

    QString firmwareUrl(const QString &path = kFirmwarePath) const
    {
        // The address at which the fake update service serves path; by default the release file
        // the hub names.
        return h->updates.fileUrl(path).toString();
    }

    // Waits until every started update has ended and given its permit back.
    bool waitForUpdatesToEnd(int started) const
    {
        // An update has ended once it wrote one of four end lines: completed, error, failed URL
        // retrieval or refused URL. The semaphore's current count must also be back at 0, so each
        // permit was returned; two updates, for example, need two end lines and a count of 0.
        return h->waitFor([&] {
            const int ended = h->lineCount(QStringLiteral("Firmware update process completed for ")) +
                              h->lineCount(QStringLiteral("Error updating firmware for ")) +
                              h->lineCount(QStringLiteral("Failed to retrieve firmware URL for ")) +
                              h->lineCount(QStringLiteral("Refused firmware URL for "));
            return ended == started && h->monitor->updateSemaphore()->currentCount() == 0;
        });
    }

private Q_SLOTS:
    // A fresh harness per test, so fake miners, clock, console and semaphore start anew.
    void init() { h = std::make_unique<MonitorHarness>(kSlice); }
    void cleanup()
    {
        m_miners.clear();
        m_links.clear();
        // The lists are emptied before the harness is reset, so the next test starts with no
        // miners and no links.
        h.reset();
    }

    void anUpdateAsksTheHubDownloadsAndUploads()
    {
        QVERIFY(setUpDevices(1));
        FakeMiner *miner = m_miners.first();
        // The frame count before the order; the update must not add any frame to the service.
        const int frames = h->service.frameCount();
        QVERIFY(orderUpdate(0));
        QVERIFY2(waitForUpdatesToEnd(1), qPrintable(h->console.join('\n')));

        const HttpRequest hub = h->updates.requests(kHubPath).last();
        // The hub query carries the miner's name, platform, installation type and version in this
        // order, and the hub request has no Authorization header.
        const QList<QPair<QString, QString>> query = {
            {QStringLiteral("minerName"), QStringLiteral("Quarn Q19 Pro")},
            {QStringLiteral("platform"), QStringLiteral("xil")},
            {QStringLiteral("installationType"), QStringLiteral("nand")},
            {QStringLiteral("version"), QStringLiteral("2.0.1")}};
        QCOMPARE(hub.query, query);
        QVERIFY(!hub.hasHeader("Authorization"));
        QCOMPARE(h->updates.downloadsCompleted(kFirmwarePath), 1);

        // The upload reaches the miner with its current token as a bearer token; the file part
        // must match the served file in name, size and SHA-256.
        const HttpRequest upload = miner->lastRequest(kUploadPath);
        QCOMPARE(upload.answerStatus, 200);
        QCOMPARE(upload.multipartError, QString());
        QCOMPARE(upload.header("Authorization"), "Bearer " + miner->token().toUtf8());
        const MultipartPart *file = upload.part("file");
        QVERIFY(file);
        QCOMPARE(file->filename, QByteArray("quarnos-2.0.1.bin"));
        QCOMPARE(file->size, kFirmwareSize);
        QCOMPARE(file->sha256, FakeUpdateService::fileSha256(kFirmwarePath, kFirmwareSize));
        QVERIFY(upload.part("keep_settings"));
        QCOMPARE(upload.part("keep_settings")->text(), QStringLiteral("true"));
        // The same body as the fleet's update: the text field first, then the file.
        QCOMPARE(upload.parts.size(), 2);
        QCOMPARE(upload.parts[0].name, QByteArray("keep_settings"));
        QCOMPARE(upload.parts[1].name, QByteArray("file"));
        // Streamed from the cached file: the very bytes of the body built in memory, with its length.
        const QByteArray expectedBody = expectedUploadBody(
            upload, "true", QStringLiteral("quarnos-2.0.1.bin"), kFirmwarePath, kFirmwareSize);
        QCOMPARE(upload.header("Content-Length"), QByteArray::number(expectedBody.size()));
        QCOMPARE(upload.bodySha256, Sha256::hash(expectedBody));

        // The update's console lines are located from the first one and compared as one slice, so
        // any extra line between them fails the test.
        const QString url = firmwareUrl();
        const QStringList expected = {
            QStringLiteral("Starting firmware update for ") + ip(1),
            QStringLiteral(
                "Model: Quarn Q19 Pro, Platform: xil, InstallType: nand, Version: 2.0.1, KeepSettings: true"),
            QStringLiteral("Using the current token of %1 for the upload (token not shown)").arg(ip(1)),
            QStringLiteral(R"(Firmware URL response status: 200, body: [{"url":"%1"}])").arg(url),
            QStringLiteral("Firmware URL received: ") + url,
            QStringLiteral("Downloading firmware from ") + url,
            QStringLiteral("Firmware download response status: 200, size: 65536 bytes"),
            QStringLiteral("Firmware downloaded and cached, size: 65536 bytes"),
            QStringLiteral("Sending firmware to device %1 with keep_settings: true, file size: 65536 bytes, "
                           "filename: quarnos-2.0.1.bin")
                .arg(ip(1)),
            QStringLiteral(R"(Firmware send response status: 200, body: {"after":3})"),
            QStringLiteral("Firmware update process completed for ") + ip(1),
        };
        const qsizetype start = h->console.indexOf(expected.first());
        QVERIFY(start >= 0);
        QCOMPARE(h->console.mid(start, expected.size()), expected);
        // Nothing of it goes to the service.
        QCOMPARE(h->service.frameCount(), frames);
        // The file stays in the application's firmware cache, and no upload holds it any more.
        QVERIFY(QuarnUpdateCache::instance().indexedUrls().contains(url));
        const QString stored = QuarnUpdateCache::instance().filePathFor(url);
        QCOMPARE(QFileInfo(stored).size(), kFirmwareSize);
        // A pin count of 0 shows that the finished upload no longer holds the cached file.
        QCOMPARE(QuarnUpdateCache::instance().pinCount(stored), 0);
    }

    // Absent and null keep_settings both give "true" in the upload and the Model line; only false
    // gives "false".
    void theCommandsOptionsReachTheHubAndTheUpload_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QByteArray>("keepSettings");

        QTest::newRow("keep_settings absent") << QByteArray() << QByteArray("true");
        QTest::newRow("keep_settings null") << QByteArray(R"(,"keep_settings":null)") << QByteArray("true");
        QTest::newRow("keep_settings false")
            << QByteArray(R"(,"keep_settings":false)") << QByteArray("false");
        QTest::newRow("keep_settings true") << QByteArray(R"(,"keep_settings":true)") << QByteArray("true");
    }

    void theCommandsOptionsReachTheHubAndTheUpload()
    {
        QFETCH(QByteArray, extra);
        QFETCH(QByteArray, keepSettings);
        QVERIFY(setUpDevices(1));
        QVERIFY(orderUpdate(0, extra));
        QVERIFY(waitForUpdatesToEnd(1));
        const HttpRequest upload = m_miners.first()->lastRequest(kUploadPath);
        QVERIFY(upload.part("keep_settings"));
        // content is the part's raw bytes, compared with the row's text.
        QCOMPARE(upload.part("keep_settings")->content, keepSettings);
        QCOMPARE(h->lineCount(QStringLiteral("Firmware update process completed for ")), 1);
        QCOMPARE(h->lines(QStringLiteral("Model: "))
                     .first()
                     .endsWith(QStringLiteral("KeepSettings: ") + keepSettings),
                 true);
    }

    // The model and version contain '&', '+', ' ' and '='; the hub must still see them as the same
    // four query values, so no value splits into extra parameters.
    void theHubGetsTheDefaultsAndAnEncodedVersion()
    {
        FakeMinerConfig config;
        config.info = QJsonObject{{QStringLiteral("model"), QStringLiteral("Q19 & Co")}};
        QVERIFY(setUpDevices(1, 2, config));
        const QString version = QStringLiteral("2.0+beta 1&x=y");
        const QString path = QStringLiteral("/firmware/special.bin");
        h->updates.addFile(path);
        h->updates.setHubAnswer(QStringLiteral("Q19 & Co"), QStringLiteral("xil"), QStringLiteral("nand"),
                                version, QJsonArray{QJsonObject{{QStringLiteral("url"), firmwareUrl(path)}}});
        // sendJson builds the frame from a JSON object, so the version's characters are escaped by
        // the JSON writer.
        QVERIFY(h->service.sendJson(
            m_links.first(), QJsonObject{{QStringLiteral("command"), QStringLiteral("update_firmware")},
                                         {QStringLiteral("firmware_version"), version}}));
        QVERIFY(waitForUpdatesToEnd(1));
        const HttpRequest hub = h->updates.requests(kHubPath).last();
        const QList<QPair<QString, QString>> query = {
            {QStringLiteral("minerName"), QStringLiteral("Q19 & Co")},
            {QStringLiteral("platform"), QStringLiteral("xil")},
            {QStringLiteral("installationType"), QStringLiteral("nand")},
            {QStringLiteral("version"), version}};
        QCOMPARE(hub.query, query);
        QCOMPARE(h->lineCount(QStringLiteral("Firmware update process completed for ")), 1);
        // The upload's file name is the last path segment of the address the hub named.
        QCOMPARE(m_miners.first()->lastRequest(kUploadPath).part("file")->filename,
                 QByteArray("special.bin"));
    }

    // Each row names a scenario, the console lines expected in order (as line starts), the
    // downloads started, the uploads the miner received and whether the release's address ends up
    // in the cache.
    void failures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<int>("uploads");
        QTest::addColumn<bool>("cached");

        // A hub status of 500 still writes the URL lines, then the update fails its URL retrieval
        // with no download or upload.
        QTest::newRow("hub answers 500")
            << "hub500"
            << QStringList({QStringLiteral("Firmware URL response status: 500, body: "),
                            QStringLiteral("Firmware URL received: "),
                            QStringLiteral("Failed to retrieve firmware URL for ") + ip(1)})
            << 0 << 0 << false;
        QTest::newRow("hub has no release")
            << "empty"
            << QStringList({QStringLiteral("Firmware URL response status: 200, body: []"),
                            QStringLiteral("Firmware URL received: "),
                            QStringLiteral("Failed to retrieve firmware URL for ") + ip(1)})
            << 0 << 0 << false;
        // A JSON object instead of an array ends the update with an error line rather than a
        // failed URL retrieval.
        QTest::newRow("hub answers no array")
            << "object"
            << QStringList(
                   {QStringLiteral("Firmware URL response status: 200, body: {"),
                    QStringLiteral(
                        "Error updating firmware for %1: Exception: The hub's answer is not a JSON array")
                        .arg(ip(1))})
            << 0 << 0 << false;
        // The array's entry has "href" but no "url".
        QTest::newRow("hub answers no url")
            << "nourl"
            << QStringList(
                   {QStringLiteral("Firmware URL response status: 200, body: [{"),
                    QStringLiteral("Error updating firmware for %1: Exception: The hub's answer has no")
                        .arg(ip(1))})
            << 0 << 0 << false;
        // The firmware cache reports a refused download with the address and the status.
        QTest::newRow("download answers 404")
            << "download404"
            << QStringList(
                   {QStringLiteral("Downloading firmware from "),
                    QStringLiteral("Error updating firmware for %1: Exception: Failed to download firmware: "
                                   "[https://")
                        .arg(ip(1))})
            << 1 << 0 << false;
        // The download succeeds and the file stays cached, although the miner answers the upload
        // with 500 and an error body that appears in both lines.
        QTest::newRow("upload answers 500")
            << "upload500"
            << QStringList(
                   {QStringLiteral("Firmware send response status: 500, body: {\"error\":\"flash failed\"}"),
                    QStringLiteral("Error updating firmware for %1: Exception: Failed to send firmware to "
                                   "device: 500, {\"error\":\"flash failed\"}")
                        .arg(ip(1))})
            << 1 << 1 << true;
        // An http address is refused before anything is downloaded.
        QTest::newRow("firmware address not https")
            << "http"
            << QStringList(
                   {QStringLiteral("Firmware URL received: http://127.0.0.1:9/firmware/x.bin"),
                    QStringLiteral("Refused firmware URL for %1: not an https address, nothing is downloaded")
                        .arg(ip(1))})
            << 0 << 0 << false;
        // The order arrives before the miner's information, so the update fails without asking the
        // hub.
        QTest::newRow("no model known yet")
            << "nomodel"
            << QStringList(
                   {QStringLiteral(
                        "Error updating firmware for %1: Exception: The miner's model is not known yet")
                        .arg(ip(1))})
            << 0 << 0 << false;
    }

    void failures()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, lines);
        // Only this scenario skips setUpDevices, which would wait for the miner's model.
        if (scenario == QLatin1String("nomodel")) {
            // Ordered before the first information answer.
            QCOMPARE(h->prepare(), QString());
            h->startMonitor();
            m_miners << h->addMiner(1);
            QVERIFY(m_miners.first());
            h->monitor->addDevice(ip(1));
            QVERIFY(h->waitForOpenLinks(1));
            m_links << h->service.lastOpenLink();
        } else {
            QVERIFY(setUpDevices(1));
        }
        const QString model = QStringLiteral("Quarn Q19 Pro");
        // Sets the hub's answer for the model, platform, installation type and version that the
        // order leads to.
        const auto hubAnswer = [&](const QJsonArray &answer) {
            h->updates.setHubAnswer(model, QStringLiteral("xil"), QStringLiteral("nand"),
                                    QStringLiteral("2.0.1"), answer);
        };
        if (scenario == QLatin1String("hub500")) {
            // A route override replaces the hub's whole answer: here a status of 500, below a JSON
            // object body where an array is expected.
            FakeRouteOverride broken;
            broken.status = 500;
            h->updates.setRouteOverride(FakeUpdateService::Route::Hub, broken);
        } else if (scenario == QLatin1String("empty")) {
            hubAnswer({});
        } else if (scenario == QLatin1String("object")) {
            FakeRouteOverride object;
            object.body = QByteArray(R"({"url":"x"})");
            h->updates.setRouteOverride(FakeUpdateService::Route::Hub, object);
        } else if (scenario == QLatin1String("nourl")) {
            hubAnswer(QJsonArray{QJsonObject{{QStringLiteral("href"), firmwareUrl()}}});
        } else if (scenario == QLatin1String("download404")) {
            // The firmware file itself answers 404, so the download starts and fails.
            h->updates.file(kFirmwarePath)->status = 404;
        } else if (scenario == QLatin1String("upload500")) {
            // The miner answers the upload with 500 and this JSON body.
            m_miners.first()->config().uploadStatus = 500;
            m_miners.first()->config().uploadBody = R"({"error":"flash failed"})";
        } else if (scenario == QLatin1String("http")) {
            hubAnswer(QJsonArray{
                QJsonObject{{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:9/firmware/x.bin")}}});
        }
        QVERIFY(orderUpdate(0));
        QVERIFY2(waitForUpdatesToEnd(1), qPrintable(h->console.join('\n')));

        // The lines come in this order, each one starting as given.
        qsizetype at = 0;
        // at is never reset, so each expected line is searched from where the previous one matched
        // and the lines must appear in the given order; the failure message prints the line looked
        // for and the whole console.
        for (const QString &line : lines) {
            while (at < h->console.size() && !h->console[at].startsWith(line))
                ++at;
            QVERIFY2(at < h->console.size(),
                     qPrintable(line + QStringLiteral("\n---\n") + h->console.join('\n')));
        }
        QCOMPARE(h->lineCount(QStringLiteral("Firmware update process completed for ")), 0);
        // QTEST compares each value with the named column of the current data row.
        QTEST(h->updates.downloadsStarted(kFirmwarePath), "downloads");
        QTEST(m_miners.first()->requestCount(kUploadPath), "uploads");
        QTEST(QuarnUpdateCache::instance().indexedUrls().contains(firmwareUrl()), "cached");
        if (scenario == QLatin1String("download404"))
            QVERIFY(h->lines(QStringLiteral("Error updating firmware for "))
                        .value(0)
                        .endsWith(QStringLiteral("] server returned 404")));
        if (scenario == QLatin1String("nomodel"))
            QCOMPARE(h->updates.requestCount(kHubPath), 0);
        // Each failure gives its permit back, leaving the semaphore's count at 0.
        QCOMPARE(h->monitor->updateSemaphore()->currentCount(), 0);
    }

    // A miner that takes the upload and never answers holds its place 120 s after the last byte at most:
    // its update fails with a line that says so and gives the permit back, and the update waiting for the
    // place runs.
    void aSilentMinerFreesItsPlace()
    {
        // One permit for two devices, so the second update waits while the first miner leaves its
        // upload unanswered.
        QVERIFY(setUpDevices(2, 1));
        m_miners[0]->config().setOverride("POST", kUploadPath, FakeOverride{.silent = true});
        QVERIFY(orderUpdate(0));
        // The first upload has reached the silent miner before the second order is sent.
        QVERIFY(h->waitFor([&] { return m_miners[0]->requestCount(kUploadPath) == 1; }));
        QVERIFY(orderUpdate(1));
        QTest::qWait(50); // the client's last upload progress and the second order reach the event loop
        QCOMPARE(m_miners[1]->requestCount(kUploadPath), 0);

        // 119 s is one second short of the 120 s bound: no error line yet and the second miner
        // still waits; the next second ends the first update.
        h->clock.advance(119s);
        QTest::qWait(20);
        QCOMPARE(h->lineCount(QStringLiteral("Error updating firmware for ")), 0);
        QCOMPARE(m_miners[1]->requestCount(kUploadPath), 0);
        h->clock.advance(1s);
        QVERIFY2(waitForUpdatesToEnd(2), qPrintable(h->console.join('\n')));
        // The only error line names the silent miner and the 120 s wait, and the waiting update
        // then completes with status 200.
        QCOMPARE(
            h->lines(QStringLiteral("Error updating firmware for ")),
            QStringList{QStringLiteral("Error updating firmware for %1: No answer from %1 within 120 s after "
                                       "the upload")
                            .arg(ip(1))});
        QCOMPARE(m_miners[1]->lastRequest(kUploadPath).answerStatus, 200);
        QCOMPARE(h->lineCount(QStringLiteral("Firmware update process completed for ") + ip(2)), 1);
    }

    void aDeviceThatNeverLoggedInSendsTheTextNull()
    {
        // A wrong password makes the login fail, so the device gets no token; setUpDevices does
        // not wait for the information, and the test waits for the model itself after moving the
        // clock 10 s more.
        FakeMinerConfig config;
        config.password = QStringLiteral("not-the-farm-password");
        QVERIFY(
            setUpDevices(1, 2, config, false)); // the login is refused; the information answer still comes
        h->clock.advance(10s);
        QVERIFY(h->waitFor([&] { return h->monitor->monitoredMiners().first()->model.has_value(); }));
        QVERIFY(!h->monitor->monitoredMiners().first()->token());
        QVERIFY(orderUpdate(0));
        QVERIFY(waitForUpdatesToEnd(1));
        // With no token, the upload's header carries the text null as its token, the miner answers
        // 401, and the update ends in error.
        QCOMPARE(m_miners.first()->lastRequest(kUploadPath).header("Authorization"),
                 QByteArray("Bearer null"));
        QCOMPARE(h->lineCount(
                     QStringLiteral(
                         "Error updating firmware for %1: Exception: Failed to send firmware to device: 401")
                         .arg(ip(1))),
                 1);
    }

    // Each row gives a file path, an optional query and the file name the upload header must
    // carry: the query stays part of the name, a double quote becomes %22, and CR and LF become
    // %0D and %0A, so the name cannot close its quoted value or add header lines.
    void theFileNameCannotBreakTheUploadHeader_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("filename");

        QTest::newRow("a query part belongs to the name")
            << QStringLiteral("/files/fw.bin") << QStringLiteral("?sig=ab12")
            << QByteArray("fw.bin?sig=ab12");
        QTest::newRow("double quote")
            << QStringLiteral("/files/fw\"x.bin") << QString() << QByteArray("fw%22x.bin");
        QTest::newRow("line break") << QStringLiteral("/files/fw\r\nContent-Type: text-html\r\n\r\nX.bin")
                                    << QString()
                                    << QByteArray("fw%0D%0AContent-Type: text-html%0D%0A%0D%0AX.bin");
    }

    void theFileNameCannotBreakTheUploadHeader()
    {
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QByteArray, filename);
        QVERIFY(setUpDevices(1));
        h->updates.addFile(path);
        // The hub names the file as it likes; the address keeps those characters as they are.
        const QString url = h->updates.baseUrl().toString() + path + query;
        h->updates.setHubAnswer(QStringLiteral("Quarn Q19 Pro"), QStringLiteral("xil"),
                                QStringLiteral("nand"), QStringLiteral("2.0.1"),
                                QJsonArray{QJsonObject{{QStringLiteral("url"), url}}});
        QVERIFY(orderUpdate(0));
        QVERIFY2(waitForUpdatesToEnd(1), qPrintable(h->console.join('\n')));
        // The download went to path, and the upload is still a well-formed two-part body whose
        // file part has the expected name, content type and size.
        QCOMPARE(h->updates.downloadsCompleted(path), 1);
        const HttpRequest upload = m_miners.first()->lastRequest(kUploadPath);
        QCOMPARE(upload.multipartError, QString());
        QCOMPARE(upload.answerStatus, 200);
        QCOMPARE(upload.parts.size(), 2);
        QCOMPARE(upload.part("file")->filename, filename);
        QCOMPARE(upload.part("file")->contentType, QByteArray("application/octet-stream"));
        QCOMPARE(upload.part("file")->size, kFirmwareSize);
        QCOMPARE(upload.part("keep_settings")->text(), QStringLiteral("true"));
        // The exact bytes of the body built in memory, the escaped file name included.
        const QString rawName = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
        const QByteArray expectedBody = expectedUploadBody(upload, "true", rawName, path, kFirmwareSize);
        QCOMPARE(upload.header("Content-Length"), QByteArray::number(expectedBody.size()));
        QCOMPARE(upload.bodySha256, Sha256::hash(expectedBody));
        // The console line stays one line.
        for (const QString &line : std::as_const(h->console))
            QVERIFY(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')));
    }

    void oneDownloadForTwoDevicesOfTheSameModel()
    {
        QVERIFY(setUpDevices(2));
        // The second order is sent only after the first update ended, so it finds the file in the
        // cache: one download, one "Using cached firmware" line, and both miners receive the same
        // bytes.
        QVERIFY(orderUpdate(0));
        QVERIFY(waitForUpdatesToEnd(1));
        QVERIFY(orderUpdate(1, R"(,"keep_settings":false)"));
        QVERIFY(waitForUpdatesToEnd(2));
        QCOMPARE(h->updates.downloadsStarted(kFirmwarePath), 1);
        QCOMPARE(h->lines(QStringLiteral("Using cached firmware for ")),
                 QStringList(QStringLiteral("Using cached firmware for ") + firmwareUrl()));
        QCOMPARE(h->lineCount(QStringLiteral("Downloading firmware from ")), 1);
        for (FakeMiner *miner : std::as_const(m_miners)) {
            const HttpRequest upload = miner->lastRequest(kUploadPath);
            QCOMPARE(upload.answerStatus, 200);
            QCOMPARE(upload.part("file")->sha256,
                     FakeUpdateService::fileSha256(kFirmwarePath, kFirmwareSize));
        }
        // The second order's keep_settings false reaches only the second miner's upload.
        QCOMPARE(m_miners[1]->lastRequest(kUploadPath).part("keep_settings")->text(),
                 QStringLiteral("false"));
    }

    // The application's firmware cache, not the monitor's memory: orders that arrive together share one
    // download, and a monitor made afresh (a restart of the bridge) takes the file from the cache.
    void ordersShareTheFirmwareCache()
    {
        // Both orders are sent before either update ends, and a single download is started for
        // both.
        QVERIFY(setUpDevices(2));
        QVERIFY(orderUpdate(0));
        QVERIFY(orderUpdate(1));
        QVERIFY2(waitForUpdatesToEnd(2), qPrintable(h->console.join('\n')));
        QCOMPARE(h->lineCount(QStringLiteral("Firmware update process completed for ")), 2);
        QCOMPARE(h->updates.downloadsStarted(kFirmwarePath), 1);
    }

    // A release that the fleet's update already fetched into the cache is not downloaded again.
    void aReleaseTheFleetFetchedIsNotDownloadedAgain()
    {
        QVERIFY(setUpDevices(1));
        // The fetch through the cache downloads the file once, so the later update logs the cached
        // use, starts no download and still uploads the same bytes.
        QCOMPARE(fetchIntoTheCache(firmwareUrl()), QString());
        QCOMPARE(h->updates.downloadsStarted(kFirmwarePath), 1);
        QVERIFY(orderUpdate(0));
        QVERIFY2(waitForUpdatesToEnd(1), qPrintable(h->console.join('\n')));
        QCOMPARE(h->lineCount(QStringLiteral("Firmware update process completed for ")), 1);
        QCOMPARE(h->lines(QStringLiteral("Using cached firmware for ")),
                 QStringList(QStringLiteral("Using cached firmware for ") + firmwareUrl()));
        QCOMPARE(h->lineCount(QStringLiteral("Downloading firmware from ")), 0);
        QCOMPARE(h->updates.downloadsStarted(kFirmwarePath), 1);
        QCOMPARE(m_miners[0]->lastRequest(kUploadPath).part("file")->sha256,
                 FakeUpdateService::fileSha256(kFirmwarePath, kFirmwareSize));
    }

    // A miner that rebooted has dropped its token: the upload's 401 brings one fresh login, and the whole
    // file goes again, read afresh from the cache.
    void aRefusedTokenIsRenewedAndTheWholeFileSentAgain()
    {
        QVERIFY(setUpDevices(1));
        const QString before = m_miners[0]->token();
        // The miner now accepts only a new token, so the first upload, sent with the token from
        // setup, is answered 401.
        m_miners[0]->config().token = QStringLiteral("tok-after-reboot");
        QVERIFY(orderUpdate(0));
        QVERIFY2(waitForUpdatesToEnd(1), qPrintable(h->console.join('\n')));
        QCOMPARE(h->lineCount(QStringLiteral("Firmware update process completed for ")), 1);
        const QList<HttpRequest> uploads = m_miners[0]->requests(kUploadPath);
        // Two uploads: the first refused with the old token, the second with the new one and the
        // full expected body; the download count stays 1.
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(uploads[0].header("Authorization"), "Bearer " + before.toUtf8());
        QCOMPARE(uploads[0].answerStatus, 401);
        QCOMPARE(uploads[1].header("Authorization"), QByteArray("Bearer tok-after-reboot"));
        QCOMPARE(uploads[1].answerStatus, 200);
        const QByteArray expectedBody = expectedUploadBody(
            uploads[1], "true", QStringLiteral("quarnos-2.0.1.bin"), kFirmwarePath, kFirmwareSize);
        QCOMPARE(uploads[1].header("Content-Length"), QByteArray::number(expectedBody.size()));
        QCOMPARE(uploads[1].bodySha256, Sha256::hash(expectedBody));
        QCOMPARE(h->updates.downloadsStarted(kFirmwarePath), 1);
    }

    // Columns: the semaphore limit and the device indexes in command order; with limit 1 the order
    // 2, 0, 3, 1 shows that updates start in arrival order, not in device order.
    void theSemaphoreBoundsUpdatesInArrivalOrder_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<int>>("order"); // the devices in the order of their commands

        QTest::newRow("limit 2") << 2 << QList<int>{0, 1, 2};
        QTest::newRow("limit 1") << 1 << QList<int>{2, 0, 3, 1};
    }

    void theSemaphoreBoundsUpdatesInArrivalOrder()
    {
        QFETCH(int, limit);
        QFETCH(QList<int>, order);
        QVERIFY(setUpDevices(int(order.size()), limit));
        // Holding uploads at the farm keeps each update running until it is released, so the
        // number in flight can be counted.
        h->farm.hold(kUploadPath);
        // Commands on different links: each one is sent once the one before has arrived.
        for (const int device : order) {
            // Each order is sent only after the previous one's "Received WebSocket message" line,
            // which fixes the arrival order.
            const int received = h->lineCount(QStringLiteral("Received WebSocket message: "));
            QVERIFY(orderUpdate(device));
            QVERIFY(h->waitForLine(QStringLiteral("Received WebSocket message: "), received + 1));
        }
        QStringList expected;
        for (const int device : order)
            expected << QStringLiteral("Starting firmware update for ") + ip(device + 1);

        // `limit` uploads at once; the others wait their turn, each one starting when one before it ends.
        for (int done = 0; done < order.size(); ++done) {
            // running is the number of uploads held at this step: limit 2 with three devices gives
            // 2, 2, 1 and no waiters after the first step's one; limit 1 with four gives 1 each
            // time, with waiters 3, 2, 1, 0.
            const int running = std::min<int>(limit, int(order.size()) - done);
            QVERIFY2(h->waitFor([&] { return h->farm.heldCount() == running; }),
                     qPrintable(h->console.join('\n')));
            // After the short wait the held count is checked again, so no update started beyond
            // the limit.
            QTest::qWait(20);
            QCOMPARE(h->farm.heldCount(), running);
            // The start lines so far are those of the first done + running devices in arrival
            // order.
            QCOMPARE(h->lines(QStringLiteral("Starting firmware update for ")),
                     expected.mid(0, done + running));
            QCOMPARE(h->monitor->updateSemaphore()->waiterCount(), int(order.size()) - done - running);
            // Releasing one held upload ends one update and lets the next waiter in.
            QVERIFY(h->farm.releaseOne(kUploadPath));
        }
        QVERIFY(waitForUpdatesToEnd(int(order.size())));
        QCOMPARE(h->lineCount(QStringLiteral("Firmware update process completed for ")), order.size());
        // The most uploads ever in flight at once equals the limit.
        QCOMPARE(h->farm.maxUploadsInFlight(), limit);
    }

    void updatesInFlightKeepTheirSemaphoreAcrossAReload()
    {
        // Limit 1 with three devices: the first update is held and the second waits on the
        // original semaphore.
        QVERIFY(setUpDevices(3, 1));
        const std::shared_ptr<Semaphore> old = h->monitor->updateSemaphore();
        h->farm.hold(kUploadPath);
        QVERIFY(orderUpdate(0));
        QVERIFY(h->waitFor([&] { return h->farm.heldCount() == 1; }));
        QVERIFY(orderUpdate(1));
        QVERIFY(h->waitFor([&] { return old->waiterCount() == 1; }));

        // The settings are saved (the limit stays 1): later updates take a new semaphore of their own.
        QCoro::waitFor(h->monitor->reloadSettings());
        QVERIFY(h->monitor->updateSemaphore() != old);
        // The reload replaces the links: six attempts in all means three new ones after the first
        // three, and three are open; the link ids change, so relearnLinks maps them to miners
        // again.
        QVERIFY(
            h->waitFor([&] { return h->service.attemptCount() == 6 && h->service.openLinkCount() == 3; }));
        QVERIFY(relearnLinks());
        QVERIFY(orderUpdate(2));
        // The third order takes the new semaphore's only permit at once, so two uploads are held
        // although each semaphore allows one, while the old one keeps its waiter.
        QVERIFY(h->waitFor([&] { return h->farm.heldCount() == 2; }));
        QCOMPARE(h->lines(QStringLiteral("Starting firmware update for ")),
                 QStringList({QStringLiteral("Starting firmware update for ") + ip(1),
                              QStringLiteral("Starting firmware update for ") + ip(3)}));
        QCOMPARE(old->waiterCount(), 1);

        // The first update ends: the one waiting on the old semaphore starts.
        QVERIFY(h->farm.releaseOne(kUploadPath));
        // Releasing the first update hands the old semaphore's permit to the device waiting on it.
        QVERIFY(h->waitForLine(QStringLiteral("Starting firmware update for ") + ip(2)));
        QVERIFY(h->waitFor([&] { return h->farm.heldCount() == 2; }));
        // Once the rest are released, the old semaphore ends with no permit taken and no waiter.
        h->farm.releaseHeld();
        QVERIFY(waitForUpdatesToEnd(3));
        QCOMPARE(old->currentCount(), 0);
        QCOMPARE(old->waiterCount(), 0);
        QCOMPARE(h->lineCount(QStringLiteral("Firmware update process completed for ")), 3);
    }
};

// QTEST_GUILESS_MAIN builds a main around a QCoreApplication; the .moc include serves the Q_OBJECT
// class declared in this file.
QTEST_GUILESS_MAIN(TestMonitorUpdates)
#include "tst_monitor_updates.moc"
