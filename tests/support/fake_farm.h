#pragma once

#include "http_server_core.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <optional>

class QTcpServer;
class FakeFarm;

// Replaces parts of one (method, path) answer of a fake miner; what is not set keeps the normal answer.
struct FakeOverride
{
    std::optional<int> status{};
    std::optional<QByteArray> body{};
    std::optional<QByteArray> contentType{};
    HttpHeaderList extraHeaders{}; // added to the answer's headers
    int delayMs = 0;               // added to the answer's delay (real time)
    bool silent = false; // read the request, never answer; the connection closes after silentLimitMs
};

// How one fake miner behaves. Every field has a sane default, so FakeMinerConfig{} is a healthy miner
// whose password is "admin". The miner reads its configuration at each request, so a test may change
// it between requests through FakeMiner::config().
struct FakeMinerConfig
{
    // Web page, GET /. The default page carries the firmware's marker "GorvainOS".
    QByteArray page; // empty: the default page
    int pageStatus = 200;
    // Trickle mode: the page's answer goes out a few bytes at a time and never completes; the
    // connection is cut after trickleLimitMs (real time). For testing a client's overall time limit.
    bool pageTrickle = false;
    int trickleBytes = 4;
    int trickleIntervalMs = 100;
    int trickleLimitMs = 30000;

    // Information, GET /api/v1/info.
    std::optional<QJsonObject> info; // none: a realistic object made from the miner's address
    int infoStatus = 200;

    // Login, POST /api/v1/unlock with {"pw": password}: 200 {"token": token}, or 403 for another password.
    QString password = QStringLiteral("admin");
    QString token;                        // empty: "token-" + the miner's address
    std::optional<int> unlockStatus;      // forces the login's status (whatever the password) ...
    std::optional<QByteArray> unlockBody; // ... and/or its body

    // Firmware upload, POST /api/v1/firmware/update: needs "Authorization: Bearer <token>" (else 401)
    // and a strictly well-formed multipart body of exactly two parts, the text field "keep_settings"
    // and then the part "file" (else 400, the reason in HttpRequest::handlerError). Then this answer:
    int uploadStatus = 200;
    QByteArray uploadBody = "{\"after\":3}";
    int uploadDelayMs = 0; // real time between the end of the upload and its answer
    // >= 0: the miner stops reading an upload's body after that many bytes (a miner hung mid-upload), so
    // the sender's writes stall; the connection is closed after silentLimitMs.
    qint64 uploadStallAfterBytes = -1;

    // The monitoring bridge's calls: GET summary, POST mining/restart|pause|start|resume,
    // system/reboot, find-miner, GET and POST settings, GET logs/status|miner|autotune.
    bool apiRequiresToken = false;       // true: these calls answer 401 without the bearer token
    std::optional<QJsonObject> summary;  // none: a realistic summary
    std::optional<QJsonObject> settings; // none: realistic settings with a "network" object
    QHash<QString, QByteArray> logs;     // "status", "miner", "autotune" -> text; missing: a default log

    // For every request.
    int delayMs = 0;           // real time before each answer
    bool silent = false;       // accept connections, read requests, never answer ...
    int silentLimitMs = 30000; // ... and close each such connection after this long
    // Per (method, path) replacements, e.g. setOverride("GET", "/api/v1/summary", {.status = 500}).
    QMap<QPair<QByteArray, QString>, FakeOverride> overrides;

    void setOverride(const QByteArray &method, const QString &path, const FakeOverride &override)
    {
        overrides.insert({method, path}, override);
    }
};

// One fake miner of a FakeFarm: an HTTP server on port 80 of its own loopback address.
class FakeMiner : public QObject
{
    Q_OBJECT

public:
    ~FakeMiner() override;

    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    // The address in text form ("127.0.10.1"), as the application names a miner.
    QString host() const { return m_address.toString(); }
    // "http://<address>/" (the port only when it is not 80).
    QUrl baseUrl() const;
    QUrl url(const QString &path) const;

    FakeMinerConfig &config() { return m_config; }
    const FakeMinerConfig &config() const { return m_config; }
    // The token that a successful login returns.
    QString token() const;
    // The information object that GET /api/v1/info answers with.
    QJsonObject infoObject() const;
    QJsonObject summaryObject() const;
    QJsonObject settingsObject() const;
    QByteArray logText(const QString &name) const;

    // Every request received (complete requests, and malformed ones with protocolError set), in order.
    QList<HttpRequest> requests() const;
    QList<HttpRequest> requests(const QString &path) const;
    // The last request of a path; an empty record (serial 0) when there is none.
    HttpRequest lastRequest(const QString &path) const;
    // Requests received for a path, or all of them for an empty path, since clearRecords() or
    // resetCounters() (a record limit drops old records but not their counts).
    int requestCount(const QString &path = {}) const;
    void clearRecords();

    // Uploads whose head has arrived and whose answer has not been sent yet.
    int uploadsInFlight() const { return m_uploadsInFlight; }
    int maxUploadsInFlight() const { return m_maxUploadsInFlight; }
    // Uploads whose whole body arrived (whatever the answer).
    int uploadsReceived() const { return m_uploadsReceived; }
    // Clears the request counts and uploadsReceived; the maximum restarts from the uploads in flight.
    void resetCounters();

    // Holds this miner's answers of a path until released (see HttpGate).
    void hold(const QString &path) { m_gate.hold(path); }
    bool releaseOne(const QString &path) { return m_gate.releaseOne(path); }
    void releaseHeld() { m_gate.releaseHeld(); }
    int heldCount(const QString &path = {}) const { return m_gate.heldCount(path); }

    int connectionCount() const { return m_core->connectionCount(); }
    // A miner's web server closes a connection that stays idle this long (real time).
    void setIdleLimitMs(int ms) { m_core->setIdleLimitMs(ms); }
    bool isListening() const;
    // Closes the listener and every connection; held and delayed answers are dropped.
    void stop();

Q_SIGNALS:
    void requestRecorded(const HttpRequest &request);

private:
    friend class FakeFarm;
    FakeMiner(FakeFarm *farm, const QHostAddress &address, quint16 port, const FakeMinerConfig &config);
    bool listen(QString *error);

    void onRequestHead(HttpExchange &exchange);
    void onRequest(HttpExchange &exchange);
    void record(const std::shared_ptr<HttpRequest> &request);
    HttpAnswer answer(HttpExchange &exchange, int *delayMs);
    HttpAnswer answerUnlock(HttpRequest &request) const;
    HttpAnswer answerUpload(HttpRequest &request) const;
    bool authorized(const HttpRequest &request) const;

    FakeFarm *m_farm;
    QHostAddress m_address;
    quint16 m_port;
    FakeMinerConfig m_config;
    QTcpServer *m_server = nullptr;
    HttpServerCore *m_core = nullptr;
    HttpGate m_gate;
    QList<std::shared_ptr<HttpRequest>> m_records;
    QHash<QString, int> m_counts;
    int m_uploadsInFlight = 0;
    int m_maxUploadsInFlight = 0;
    int m_uploadsReceived = 0;
};

// A farm of fake miners for tests, demos and benchmarks, on the caller's event loop. Each miner listens
// on port 80 of its own loopback address (as root, any 127.x address can be bound without setup); take
// the addresses from your executable's slice (test_addresses.h). Only loopback addresses are accepted.
//
//     FakeFarm farm;
//     FakeMiner *miner = farm.addMiner(loopbackAddress(TestSlice::Miner, 1));
//     QVERIFY2(miner, qPrintable(farm.errorString()));
//     miner->config().password = "secret";
//     ... the application talks to http://127.0.20.1/ ...
//     QCOMPARE(miner->requestCount("/api/v1/firmware/update"), 1);
//
// stop() (or destruction) closes every listener and connection.
class FakeFarm : public QObject
{
    Q_OBJECT

public:
    explicit FakeFarm(QObject *parent = nullptr);
    ~FakeFarm() override;

    // Starts a miner on port `port` of the address. Returns nullptr, with the reason in errorString(),
    // when the address is not a loopback address, is already in this farm, or cannot be bound.
    FakeMiner *addMiner(const QHostAddress &address, const FakeMinerConfig &config = {}, quint16 port = 80);
    // Starts `count` miners at 127.0.<slice>.<firstHost> and the following hosts; all or none.
    QList<FakeMiner *> addMiners(int slice, int firstHost, int count, const FakeMinerConfig &config = {});
    QString errorString() const { return m_error; }

    FakeMiner *miner(const QHostAddress &address) const;
    FakeMiner *miner(const QString &host) const { return miner(QHostAddress(host)); }
    const QList<FakeMiner *> &miners() const { return m_miners; }

    // Uploads in flight across the whole farm: now, and the most seen at once since the last reset.
    int uploadsInFlight() const { return m_uploadsInFlight; }
    int maxUploadsInFlight() const { return m_maxUploadsInFlight; }
    // Requests for a path across the farm, or all requests for an empty path.
    int requestCount(const QString &path = {}) const;
    void resetCounters();
    void clearRecords();
    // Keeps at most this many records per miner, dropping the oldest (0: no limit; for long demos).
    void setRecordLimit(int limit) { m_recordLimit = limit; }
    int recordLimit() const { return m_recordLimit; }

    // Holds the answers of a path on every miner until released (see HttpGate); releaseOne lets the
    // oldest held answer of the whole farm go.
    void hold(const QString &path) { m_gate.hold(path); }
    bool releaseOne(const QString &path) { return m_gate.releaseOne(path); }
    void releaseHeld() { m_gate.releaseHeld(); }
    int heldCount(const QString &path = {}) const { return m_gate.heldCount(path); }

    void stop();

Q_SIGNALS:
    void requestRecorded(FakeMiner *miner, const HttpRequest &request);

private:
    friend class FakeMiner;

    QList<FakeMiner *> m_miners;
    HttpGate m_gate;
    QString m_error;
    int m_uploadsInFlight = 0;
    int m_maxUploadsInFlight = 0;
    int m_recordLimit = 0;
};
