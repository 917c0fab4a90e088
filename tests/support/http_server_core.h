#pragma once

#include "multipart_parser.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class HttpConnection;

// The small HTTP/1.1 server under every loopback fake (the miner farm, the maker's update service).
// It runs on the test's own event loop, on plain or TLS sockets, and understands what HTTP clients send
// to a device: origin-form request lines, header lines, Content-Length bodies (streamed, so uploads of
// any size cost little memory), keep-alive with one request after another on a connection, and
// "Connection: close". Request bodies with Transfer-Encoding are refused with 411, as small embedded
// servers do. Every connection and every timer belongs to the core, so stop() or its destruction ends
// them all.

// Returns the first value of a header, by case-insensitive name; empty when absent.
QByteArray headerValue(const HttpHeaderList &headers, QByteArrayView name);

// One request as received, kept by the fakes as their record.
struct HttpRequest
{
    quint64 serial = 0;        // unique per process, in arrival order
    quint64 connectionId = 0;  // the connection it came on (unique per process)
    int indexOnConnection = 0; // 1 for the first request of its connection, 2 for the next, ...
    QHostAddress localAddress; // the fake's address the client connected to
    quint16 localPort = 0;
    QDateTime receivedAt; // when the request line arrived
    qint64 elapsedMs = 0; // milliseconds since the core was made, when the request line arrived

    QByteArray method;                    // "GET", "POST", ...
    QByteArray target;                    // the request target as sent ("/api/v1/info?x=1")
    QByteArray version;                   // "HTTP/1.1"
    QString path;                         // the target's path, percent-decoded
    QByteArray rawQuery;                  // the query as sent, without "?"
    QList<QPair<QString, QString>> query; // the query decoded into pairs, in order ("+" is a space)
    HttpHeaderList headers;               // in order, names in their original case

    QByteArray body; // the whole body while it is at most the keep limit (bodyKept)
    bool bodyKept = true;
    qint64 bodySize = 0;
    QByteArray bodySha256; // SHA-256 of the whole body (raw 32 bytes)

    bool isMultipart = false;   // the Content-Type was multipart/form-data (parsed strictly)
    QList<MultipartPart> parts; // the parts parsed, also when the body was too large to keep
    QString multipartError;     // the multipart parser's first fault; empty when well-formed

    QString protocolError; // set when the request itself was malformed (then answered 4xx/5xx)
    QString handlerError;  // a fake's own reason for refusing the request (401, 400, ...)
    int answerStatus = 0;  // status of the answer sent; 0 while unanswered or never answered

    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }
    bool hasHeader(QByteArrayView name) const;
    // The first decoded value of a query key; empty when absent.
    QString queryValue(const QString &key) const;
    // A part by field name, or nullptr.
    const MultipartPart *part(QByteArrayView name) const;
    QJsonDocument bodyJson() const { return QJsonDocument::fromJson(body); }
};

// An answer. The core adds Content-Length (unless sendContentLength is false) and "Connection: close"
// when it closes the connection afterwards. (Not "HttpResponse": that is the application's own client
// answer in common/http.h, and a test includes both.)
struct HttpAnswer
{
    int status = 200;
    HttpHeaderList headers;    // extra headers, in order
    QByteArray body;           // a fixed body ...
    qint64 generatedSize = -1; // ... or a generated one of this size (>= 0),
    std::function<QByteArray(qint64 offset, qint64 length)> generator; // made on the fly, chunk by chunk
    bool sendContentLength = true;   // false: no Content-Length; the body ends when the connection closes
    bool chunked = false;            // Transfer-Encoding: chunked (no Content-Length), a chunk per write
    bool closeConnection = false;    // close the connection after this answer
    qint64 closeAfterBodyBytes = -1; // >= 0: drop the connection after that many body bytes (a broken
                                     // transfer; a chunked body then lacks its last chunk); the exchange
                                     // then ends as not answered
    bool cutCleanly = false;         // the broken transfer closes the connection as a finished one does
                                     // (on TLS with close_notify) instead of dropping it
    int trickleBytes = 0;            // > 0: send head and body that many bytes per trickleIntervalMs
    int trickleIntervalMs = 100;
    int trickleLimitMs = 30000; // a trickled answer not done by then is cut off with the connection

    static HttpAnswer json(int status, const QJsonDocument &document);
    static HttpAnswer json(int status, const QByteArray &jsonText);
    static HttpAnswer text(int status, const QByteArray &text, const QByteArray &contentType = "text/plain");
    static QByteArray reasonPhrase(int status);

    qint64 bodyLength() const { return generatedSize >= 0 ? generatedSize : body.size(); }
};

// Holds answers of chosen paths until a test lets them go, so that a test can keep requests pending
// deterministically (uploads in flight, a download in progress).
class HttpGate
{
public:
    // Holds every later answer of that path until released.
    void hold(const QString &path);
    bool holds(const QString &path) const { return m_held.contains(path); }
    // Queues the continuation of an answer when its path is held; returns false (and keeps nothing)
    // when the path is not held.
    bool enqueue(const QString &path, std::function<void()> resume);
    // Lets the oldest held answer of the path go; the path stays held. Returns false if none waited.
    bool releaseOne(const QString &path);
    // Lets every held answer go, in arrival order, and stops holding.
    void releaseHeld();
    // Drops every held answer without sending it (stop()).
    void clear();
    // Answers waiting, for one path or (empty path) for all.
    int heldCount(const QString &path = {}) const;

private:
    QList<QString> m_held;
    QList<QPair<QString, std::function<void()>>> m_waiting;
};

// A handle on one request awaiting its answer. Copyable; stays valid (but inert) when the connection
// has gone meanwhile.
class HttpExchange
{
public:
    HttpExchange() = default;

    const HttpRequest &request() const;
    HttpRequest &request();
    std::shared_ptr<HttpRequest> requestPointer() const;
    // The whole request has arrived, the connection is still open, and no answer has been given yet.
    bool isOpen() const;

    // Sends the answer now.
    void respond(HttpAnswer response);
    // Sends the answer once no gate holds its path any more, then after delayMs of real time. The gates
    // are passed in the order given (nullptr skipped); list the shorter-lived first (a miner's gate before
    // its farm's), since a held answer remembers the gates after the one holding it.
    void respondLater(HttpAnswer response, int delayMs, const QList<HttpGate *> &gates);
    // Never answers; the connection is closed after limitMs (or when the server stops).
    void neverRespond(int limitMs = 30000);
    // Called from onRequestHead: stops reading the body after `afterBytes` bytes, as a device that hung
    // mid-upload, so that the client's writes stall once the buffers are full; the connection is closed
    // after limitMs (or when the server stops).
    void stallBody(qint64 afterBytes, int limitMs = 30000);
    // Drops the connection without an answer.
    void abortConnection();

    // Called exactly once when this exchange ends: answered = true once the whole answer has been
    // written to the socket, false when the connection closed or broke before.
    void setEndCallback(std::function<void(bool answered)> callback);
    // Called when the answer's status is decided (just before its first byte is written).
    void setAnswerCallback(std::function<void(int status)> callback);
    // An object that lives as long as the connection (a context for timers); nullptr once it is gone.
    QObject *context() const;

private:
    friend class HttpConnection;
    struct State;
    HttpExchange(HttpConnection *connection, std::shared_ptr<State> state);

    QPointer<HttpConnection> m_connection;
    std::shared_ptr<State> m_state;
};

class HttpServerCore : public QObject
{
    Q_OBJECT

public:
    explicit HttpServerCore(QObject *parent = nullptr);
    ~HttpServerCore() override;

    // Serves every connection the server accepts (for a QSslServer, once its handshake is done).
    void serve(QTcpServer *server);
    // Serves one accepted socket; the core takes it over.
    void addConnection(QTcpSocket *socket);

    // Called when a request's head has arrived, before its body (uploads count as "in flight" from here).
    // It may set the end callback but cannot answer yet. Destroy no fake from inside a callback; stop it.
    std::function<void(HttpExchange &)> onRequestHead;
    // Called when the whole request has arrived; the handler answers it now or later.
    std::function<void(HttpExchange &)> onRequest;
    // Called for a malformed request, after the core answered it with an error and closed the connection.
    std::function<void(const HttpRequest &)> onProtocolError;

    // Bodies up to this size are kept in HttpRequest::body (and multipart contents in the parts).
    void setBodyKeepLimit(qint64 bytes) { m_bodyKeepLimit = bytes; }
    qint64 bodyKeepLimit() const { return m_bodyKeepLimit; }
    // An idle keep-alive connection is closed after this long.
    void setIdleLimitMs(int ms) { m_idleLimitMs = ms; }
    int idleLimitMs() const { return m_idleLimitMs; }

    int connectionCount() const;
    // Milliseconds since the core was made.
    qint64 elapsedMs() const;

    // Closes every connection at once, dropping whatever is pending.
    void closeAll();

private:
    friend class HttpConnection;
    qint64 m_bodyKeepLimit = 1024 * 1024;
    int m_idleLimitMs = 60000;
    QElapsedTimer m_clock;
};
