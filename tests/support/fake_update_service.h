#pragma once

#include "http_server_core.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <optional>

class QSslServer;
class TestCa;

// One release of the catalogue. A url that starts with "/" names a path on the fake service itself and
// is answered as baseUrl() + url.
struct FakeRelease
{
    QString version;
    QString label;
    QString url;
};

// One firmware file served by the fake service. Its content is generated on the fly from its path
// (FakeUpdateService::fileContent), so even a 100 MB file costs no memory.
struct FakeFirmwareFile
{
    qint64 size = 64 * 1024;
    QByteArray cacheControl;       // the Cache-Control header: empty for none, "max-age=60", "no-cache"
    bool sendContentLength = true; // false: no Content-Length; the body ends with the connection, which
                                   // a whole body closes with TLS close_notify
    bool chunked = false;          // Transfer-Encoding: chunked instead of a Content-Length
    int status = 200;              // another status (404, 500) answers a short text body instead
    int delayMs = 0;               // real time before the answer starts
    int trickleBytes = 0;          // > 0: send that many bytes every trickleIntervalMs
    int trickleIntervalMs = 10;
    int trickleLimitMs = 60000; // a trickled download is cut off after this long
    bool failHalfway = false;   // send the head and half the body, then drop the connection (no TLS
                                // close_notify; a chunked body lacks its last chunk) ...
    bool cutCleanly = false;    // ... or close it as after a whole body, with close_notify
    QString redirectTo{};       // not empty: answer 302 with this Location (a path on the service, or a URL)
};

// Replaces the answer of one route of the service.
struct FakeRouteOverride
{
    std::optional<int> status{};
    std::optional<QByteArray> body{}; // raw body (e.g. malformed JSON)
    int delayMs = 0;
    bool dropConnection = false; // close the connection without an answer, as a service that is going down
};

// The maker's update service over HTTPS, for tests, demos and benchmarks: on 127.0.0.1, an ephemeral
// port, with the test CA's server certificate. Routes:
//   GET /updater/updater.php?minerName=..&platform=..&installationType=..   releases (JSON array)
//   GET /updater/updater.php?action=get_versions                            versions (JSON array)
//   GET /updater/version.php                                                {"version": ...}
//   GET /updater/hub.php?minerName=..&platform=..&installationType=..&version=..   [{"url": ...}]
//   GET <any path added with addFile>                                       a firmware file
// Anything else answers 404.
//
//     FakeUpdateService service;
//     QVERIFY2(service.start(), qPrintable(service.errorString()));
//     TestCa::instance().installAsDefault();
//     service.exportEnvironment(); // QUARNHUB_UPDATE_URL and QUARNHUB_CA_FILE
//
// stop() (or destruction) closes the listener and every connection.
class FakeUpdateService : public QObject
{
    Q_OBJECT

public:
    enum class Route { Catalogue, Versions, AppVersion, Hub };

    explicit FakeUpdateService(QObject *parent = nullptr);
    ~FakeUpdateService() override;

    // Listens on 127.0.0.1 with the server certificate of the CA (the process's test CA by default).
    bool start();
    bool start(const TestCa &ca);
    QString errorString() const { return m_error; }
    bool isListening() const;
    void stop();

    quint16 port() const;
    // "https://127.0.0.1:<port>", for QUARNHUB_UPDATE_URL.
    QUrl baseUrl() const;
    // baseUrl() with the path (and query, if the path holds one).
    QUrl fileUrl(const QString &path) const;
    // Sets QUARNHUB_UPDATE_URL to baseUrl() and QUARNHUB_CA_FILE to the test CA's PEM file.
    void exportEnvironment() const;

    // Catalogue. The releases for a (minerName, platform, installationType) not configured are the
    // default list: two releases, "2.0.1" "stable" and "2.1.0-beta" "beta", each a 64 KiB file here.
    void setDefaultReleases(const QList<FakeRelease> &releases) { m_defaultReleases = releases; }
    void setReleases(const QString &minerName, const QString &platform, const QString &installationType,
                     const QList<FakeRelease> &releases);
    QList<FakeRelease> releases(const QString &minerName, const QString &platform,
                                const QString &installationType) const;
    // The answer of action=get_versions; by default every version of every configured release, in order.
    void setVersions(const QStringList &versions) { m_versions = versions; }
    QStringList versions() const;
    // The version endpoint's "version" (default "0.1.16").
    void setAppVersion(const QString &version) { m_appVersion = version; }
    // The hub's answer for one (minerName, platform, installationType, version). By default the hub
    // answers [{"url": ...}] with the catalogue release of that version for the triple, or [].
    void setHubAnswer(const QString &minerName, const QString &platform, const QString &installationType,
                      const QString &version, const QJsonArray &answer);
    void setRouteOverride(Route route, const FakeRouteOverride &override)
    {
        m_overrides.insert(route, override);
    }
    void clearRouteOverride(Route route) { m_overrides.remove(route); }

    // Firmware files, by URL path ("/firmware/x.bin").
    void addFile(const QString &path, const FakeFirmwareFile &file = {});
    void removeFile(const QString &path) { m_files.remove(path); }
    // The file's settings, to change between requests; nullptr when there is no such file.
    FakeFirmwareFile *file(const QString &path);
    // The deterministic content of the file at a path: bytes [offset, offset + length).
    static QByteArray fileContent(const QString &path, qint64 offset, qint64 length);
    // SHA-256 (raw 32 bytes) of the whole content of a file of that path and size.
    static QByteArray fileSha256(const QString &path, qint64 size);

    // Holds the answers of a path until released (see HttpGate): a download or a catalogue answer.
    void hold(const QString &path) { m_gate.hold(path); }
    bool releaseOne(const QString &path) { return m_gate.releaseOne(path); }
    void releaseHeld() { m_gate.releaseHeld(); }
    int heldCount(const QString &path = {}) const { return m_gate.heldCount(path); }

    // Downloads of a file path: requests received, and those whose whole body was sent.
    int downloadsStarted(const QString &path) const { return m_started.value(path); }
    int downloadsCompleted(const QString &path) const { return m_completed.value(path); }
    // Downloads under way now, and the most seen at once since the last reset.
    int concurrentDownloads() const { return m_concurrent; }
    int maxConcurrentDownloads() const { return m_maxConcurrent; }
    // Clears the download and request counts; the maximum restarts from the downloads under way.
    void resetCounters();

    // Every request received, in order (query as decoded pairs in HttpRequest::query and raw in rawQuery).
    QList<HttpRequest> requests() const;
    QList<HttpRequest> requests(const QString &path) const;
    // Requests for a path (all requests for an empty path) since clearRecords() or resetCounters().
    int requestCount(const QString &path = {}) const;
    void clearRecords();
    // Keeps at most this many records, dropping the oldest (0: no limit; for long demos).
    void setRecordLimit(int limit) { m_recordLimit = limit; }
    int connectionCount() const { return m_core->connectionCount(); }

Q_SIGNALS:
    void requestRecorded(const HttpRequest &request);

private:
    void onRequest(HttpExchange &exchange);
    void record(const std::shared_ptr<HttpRequest> &request);
    HttpAnswer answerCatalogue(const HttpRequest &request, Route *route) const;
    HttpAnswer answerHub(const HttpRequest &request) const;
    void serveFile(HttpExchange &exchange, const FakeFirmwareFile &file);
    QString absoluteUrl(const QString &url) const;
    static QString key(const QStringList &parts);

    QSslServer *m_server = nullptr;
    HttpServerCore *m_core = nullptr;
    HttpGate m_gate;
    QString m_error;

    QList<FakeRelease> m_defaultReleases;
    QHash<QString, QList<FakeRelease>> m_releases;
    std::optional<QStringList> m_versions;
    QString m_appVersion = QStringLiteral("0.1.16");
    QHash<QString, QJsonArray> m_hubAnswers;
    QMap<Route, FakeRouteOverride> m_overrides;
    QHash<QString, FakeFirmwareFile> m_files;

    QList<std::shared_ptr<HttpRequest>> m_records;
    QHash<QString, int> m_counts;
    QHash<QString, int> m_started;
    QHash<QString, int> m_completed;
    int m_concurrent = 0;
    int m_maxConcurrent = 0;
    int m_recordLimit = 0;
};
