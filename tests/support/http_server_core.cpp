/*
 * Implements a small HTTP/1.1 server over Qt sockets, plain TCP or TLS, for tests. HttpServerCore
 * takes accepted sockets and makes one HttpConnection per socket, parented to the core. Each
 * connection parses a request head and its Content-Length body, then hands an HttpExchange to the
 * core's onRequestHead and onRequest callbacks. The exchange shares a State with its connection,
 * and handlers use it to answer now, answer later (after a delay or behind HttpGate holds), never
 * answer, stall the body or abort; an isCurrent check silently drops calls from stale exchanges.
 * Answers are streamed with a high-water mark, optionally trickled or cut short, and afterwards
 * the connection either reads the next pipelined request or closes.
 */
#include "http_server_core.h"
#include "http_syntax.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// A head still lacking its blank line past 64 KiB gets 431. Input buffered past 16 MiB while an
// answer is pending aborts the connection. Bodies go out in 64 KiB pieces while fewer than 256 KiB
// (plaintext plus ciphertext) wait in the socket. A graceful close not done in 10 s is aborted.
constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qsizetype maxBufferedWhileBusy = 16 * 1024 * 1024;
constexpr qint64 writeChunk = 64 * 1024;
constexpr qint64 writeHighWater = 256 * 1024;
constexpr int gracefulCloseLimitMs = 10000;

// Shared by every HttpServerCore in the process and pre-incremented, so the first request serial
// and connection id are 1.
quint64 nextRequestSerial = 0;
quint64 nextConnectionId = 0;

// '+' becomes a space before percent decoding, so "a+b%2B" gives "a b+"; decoding first would turn
// the encoded plus into a space too.
QString decodeQueryComponent(QByteArray text)
{
    text.replace('+', ' ');
    return QUrl::fromPercentEncoding(text);
}

// Gathers the comma-separated tokens of every header with this name (case-insensitive), trimmed
// and lower-cased: "Connection: Keep-Alive, Upgrade" gives "keep-alive" and "upgrade".
QList<QByteArray> headerTokens(const HttpHeaderList &headers, QByteArrayView name)
{
    QList<QByteArray> tokens;
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &token : value.split(','))
            tokens << token.trimmed().toLower();
    }
    return tokens;
}

} // namespace

// The first matching header wins; an absent header and an empty one both give an empty value.
QByteArray headerValue(const HttpHeaderList &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &header : headers) {
        if (QByteArrayView(header.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Case-sensitive match on the decoded name, first pair wins; a key without '=' and a missing key
// both give an empty string.
QString HttpRequest::queryValue(const QString &key) const
{
    for (const auto &[name, value] : query) {
        if (name == key)
            return value;
    }
    return {};
}

// The pointer points into parts and is valid only while that list is unchanged; the first part
// with the name wins.
const MultipartPart *HttpRequest::part(QByteArrayView name) const
{
    for (const MultipartPart &candidate : parts) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------

HttpAnswer HttpAnswer::json(int status, const QJsonDocument &document)
{
    return json(status, document.toJson(QJsonDocument::Compact));
}

HttpAnswer HttpAnswer::json(int status, const QByteArray &jsonText)
{
    return text(status, jsonText, "application/json");
}

// An empty contentType adds no Content-Type header at all.
HttpAnswer HttpAnswer::text(int status, const QByteArray &text, const QByteArray &contentType)
{
    HttpAnswer response;
    response.status = status;
    response.body = text;
    if (!contentType.isEmpty())
        response.headers.append({"Content-Type", contentType});
    return response;
}

// Only feeds the status line; an unlisted code still goes out as its number, followed by "Status".
QByteArray HttpAnswer::reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

// ---------------------------------------------------------------------------------------------------

void HttpGate::hold(const QString &path)
{
    // Holding a path twice keeps one entry; a hold affects only answers enqueued after it.
    if (!m_held.contains(path))
        m_held.append(path);
}

// false means the path is not held and the caller goes on; otherwise the resume callback waits, in
// arrival order.
bool HttpGate::enqueue(const QString &path, std::function<void()> resume)
{
    if (!holds(path))
        return false;
    m_waiting.append({path, std::move(resume)});
    return true;
}

// Resumes the oldest waiting answer for the path; the path stays held, so later answers for it
// still queue. The entry is taken out before resume runs, so a resume that enqueues again cannot
// disturb the loop.
bool HttpGate::releaseOne(const QString &path)
{
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting.at(i).first == path) {
            const auto resume = m_waiting.takeAt(i).second;
            resume();
            return true;
        }
    }
    return false;
}

// Holds are cleared before resuming, so resumed answers pass this gate at once; the queue is
// swapped out first, so anything enqueued during a resume lands in the fresh list.
void HttpGate::releaseHeld()
{
    m_held.clear();
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto &[path, resume] : waiting)
        resume();
}

// Drops waiting callbacks without calling them, leaving their exchanges unanswered.
void HttpGate::clear()
{
    m_held.clear();
    m_waiting.clear();
}

// An empty path counts all waiting answers; this counts queued answers, not held paths.
int HttpGate::heldCount(const QString &path) const
{
    if (path.isEmpty())
        return int(m_waiting.size());
    int count = 0;
    for (const auto &entry : m_waiting)
        count += entry.first == path ? 1 : 0;
    return count;
}

// ---------------------------------------------------------------------------------------------------

struct HttpExchange::State
{
    // Shared with every HttpExchange copy and with whoever records the request, so it can outlive
    // the connection.
    std::shared_ptr<HttpRequest> request;
    // Called at most once: true when the whole answer was written, false on any other end.
    std::function<void(bool)> onEnd;
    // Gets the status when respond starts writing; it may close the connection.
    std::function<void(int)> onAnswer;
    bool responding = false; // an answer (or the decision never to answer) has been given
    bool ended = false;
};

// One client connection: reads requests one after another and writes their answers.
class HttpConnection : public QObject
{
public:
    HttpConnection(HttpServerCore *core, QTcpSocket *socket);

    // Only the connection's current request, fully read and not yet answered, may be answered;
    // earlier exchanges and late timers fail this and are ignored.
    bool isCurrent(const std::shared_ptr<HttpExchange::State> &state) const
    {
        return m_phase == Phase::Waiting && m_current == state && !state->responding;
    }
    void respond(const std::shared_ptr<HttpExchange::State> &state, HttpAnswer response);
    void neverRespond(const std::shared_ptr<HttpExchange::State> &state, int limitMs);
    void stallBody(const std::shared_ptr<HttpExchange::State> &state, qint64 afterBytes, int limitMs);
    void abortNow();
    bool isClosed() const { return m_phase == Phase::Closed; }

private:
    // Head and Body read a request; Waiting means read and awaiting the handler; Writing streams
    // the answer; Closed is shutting down or gone.
    enum class Phase { Head, Body, Waiting, Writing, Closed };

    void onReadyRead();
    void processInput();
    bool parseHead(const QByteArray &head);
    void protocolError(int status, const QString &reason);
    void feedBody(QByteArrayView data);
    void requestComplete();
    qint64 pendingBytes() const;
    QByteArray nextBytes(qint64 maxLength);
    bool producedAll() const { return m_streamPos >= m_streamTotal; }
    void pump();
    void checkWritten();
    void endExchange(bool answered);
    void closeGracefully();
    void onDisconnected();
    HttpExchange exchange() { return HttpExchange(this, m_current); }

    HttpServerCore *m_core;
    QTcpSocket *m_socket;
    quint64 m_id;
    int m_requestCount = 0;
    Phase m_phase = Phase::Head;
    QByteArray m_in;
    std::shared_ptr<HttpExchange::State> m_current;
    bool m_keepAlive = true;
    // Content-Length bytes not yet read.
    qint64 m_bodyRemaining = 0;
    qint64 m_bodyBudget = -1; // body bytes still read before a stall; -1: no stall
    int m_stallLimitMs = 0;
    bool m_stalled = false;
    // Hashes every body byte, even those no longer kept in request.body.
    Sha256 m_bodyHash;
    std::unique_ptr<MultipartParser> m_multipart;

    // The answer being written: head, then the body (fixed or generated), possibly cut short.
    HttpAnswer m_out;
    QByteArray m_outHead;
    qint64 m_outBodyLength = 0; // body bytes that will be written
    bool m_outBroken = false;   // the body is cut short on purpose
    bool m_closeAfter = false;
    // Counts head and body bytes produced, excluding chunk framing; m_streamTotal is the head size
    // plus m_outBodyLength.
    qint64 m_streamPos = 0;
    qint64 m_streamTotal = 0;
    // Re-entrancy guard: writing can emit bytesWritten, which calls pump again.
    bool m_pumping = false;
    // Set on the first onDisconnected so teardown runs once.
    bool m_finished = false;

    QTimer m_idleTimer;
    QTimer m_trickleTimer;
    QTimer m_limitTimer;
};

// The connection is a child of the core, so the core's children list counts and closes
// connections, and it takes ownership of the socket. The idle timer closes gracefully; the limit
// timer aborts, and serves stalls, never-answered requests, trickle limits and graceful-close
// limits. pump also listens for encryptedBytesWritten because with TLS the plaintext buffer can
// drain while ciphertext still waits.
HttpConnection::HttpConnection(HttpServerCore *core, QTcpSocket *socket)
    : QObject(core), m_core(core), m_socket(socket), m_id(++nextConnectionId)
{
    socket->setParent(this);
    m_idleTimer.setSingleShot(true);
    m_limitTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { closeGracefully(); });
    connect(&m_limitTimer, &QTimer::timeout, this, [this] { abortNow(); });
    // Each tick writes up to trickleBytes of what remains; once all is produced, ticks only check
    // whether the socket has drained.
    connect(&m_trickleTimer, &QTimer::timeout, this, [this] {
        if (!producedAll()) {
            m_socket->write(nextBytes(m_out.trickleBytes));
            m_socket->flush();
        }
        checkWritten();
    });
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pump);
    if (auto *ssl = qobject_cast<QSslSocket *>(socket))
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, &HttpConnection::pump);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    // A remote close is left to the disconnected signal; every other socket error aborts.
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            abortNow();
    });
    m_idleTimer.start(m_core->idleLimitMs());
    // A socket already gone at hand-over is torn down at once. Bytes that arrived before readyRead
    // was connected will not raise it again, so they are read from the event loop.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        onDisconnected();
        return;
    }
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

void HttpConnection::onReadyRead()
{
    if (m_phase == Phase::Closed || m_stalled)
        return; // a stalled connection leaves the bytes in the socket, so the client's writes stop
    m_in += m_socket->readAll();
    // The idle timer restarts only while reading a request; it was stopped on entering Waiting, so
    // a slow handler is not cut off.
    if (m_phase == Phase::Head || m_phase == Phase::Body)
        m_idleTimer.start(m_core->idleLimitMs()); // a stalled request cannot hold the connection forever
    if ((m_phase == Phase::Waiting || m_phase == Phase::Writing) && m_in.size() > maxBufferedWhileBusy) {
        abortNow(); // a client that floods a busy connection
        return;
    }
    processInput();
}

// One read can hold a head, its body and further pipelined requests, so this loops phase by phase;
// in Waiting or Writing the rest stays buffered until the current answer is done.
void HttpConnection::processInput()
{
    for (;;) {
        if (m_phase == Phase::Head) {
            while (m_in.startsWith("\r\n"))
                m_in.remove(0, 2); // tolerated before a request line
            if (m_in.isEmpty())
                return;
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end < 0) {
                // Only an unterminated head is measured, so a longer head whose blank line is
                // already here is accepted.
                if (m_in.size() > maxHeadBytes)
                    protocolError(431, QStringLiteral("request head too large"));
                return;
            }
            const QByteArray head = m_in.left(end);
            m_in.remove(0, end + 4);
            if (!parseHead(head))
                return;
            HttpExchange current = exchange();
            // Runs before any body byte is read, while the phase is still Head, which is what
            // stallBody requires; the callback may also answer or abort.
            if (m_core->onRequestHead)
                m_core->onRequestHead(current);
            if (m_phase == Phase::Closed)
                return;
            // The interim 100 Continue is sent only when a body is expected, written straight to
            // the socket outside the answer stream.
            if (m_bodyRemaining > 0 && m_current->request->header("Expect").toLower() == "100-continue") {
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                m_socket->flush();
            }
            m_phase = Phase::Body;
        }
        if (m_phase == Phase::Body) {
            // Takes the least of the body still owed, the bytes buffered and, when a stall is
            // armed, the budget. Example: Content-Length 1000, budget 300, 500 buffered: take 300,
            // budget 0, 200 bytes stay in m_in and the stall begins.
            qint64 take = std::min<qint64>(m_bodyRemaining, m_in.size());
            if (m_bodyBudget >= 0) {
                take = std::min(take, m_bodyBudget);
                m_bodyBudget -= take;
            }
            if (take == m_in.size()) {
                feedBody(m_in);
                m_in.clear();
            } else if (take > 0) {
                feedBody(QByteArrayView(m_in).first(take));
                m_in.remove(0, take);
            }
            // While stalled, onReadyRead returns at once and the read buffer is capped at 4096
            // bytes, so TCP flow control stops the client; the limit timer aborts after the stall
            // limit (at least 1 ms).
            if (m_bodyRemaining > 0 && m_bodyBudget == 0 && !m_stalled) {
                m_stalled = true;
                m_socket->setReadBufferSize(4096);
                m_idleTimer.stop();
                m_limitTimer.start(std::max(1, m_stallLimitMs));
            }
            if (m_bodyRemaining > 0)
                return;
            requestComplete();
            // Normally the phase is now Waiting and the loop ends; if the handler answered and
            // everything was already written, the phase is back to Head and the next buffered
            // request is parsed here.
            continue;
        }
        return; // Waiting or Writing: the rest stays buffered for the next request
    }
}

// The new request and State exist before validation, so a protocol error answers and records this
// very request; body hash, multipart parser, body count and stall budget reset here.
bool HttpConnection::parseHead(const QByteArray &head)
{
    auto request = std::make_shared<HttpRequest>();
    request->serial = ++nextRequestSerial;
    request->connectionId = m_id;
    request->indexOnConnection = ++m_requestCount;
    request->localAddress = m_socket->localAddress();
    request->localPort = m_socket->localPort();
    request->receivedAt = QDateTime::currentDateTime();
    request->elapsedMs = m_core->elapsedMs();
    m_current = std::make_shared<HttpExchange::State>();
    m_current->request = request;
    m_bodyHash.reset();
    m_multipart.reset();
    m_bodyRemaining = 0;
    m_bodyBudget = -1;

    QList<QByteArray> lines;
    // processInput strips the blank line, so the last line has no CRLF and is taken up to the end.
    for (qsizetype from = 0;;) {
        const qsizetype end = head.indexOf("\r\n", from);
        lines << head.mid(from, end < 0 ? -1 : end - from);
        if (end < 0)
            break;
        from = end + 2;
    }
    // Exactly three space-separated fields: "GET  / HTTP/1.1" with a double space splits into four
    // and is rejected. Only the first 200 bytes of a bad line are kept.
    const QList<QByteArray> requestLine = lines.first().split(' ');
    if (requestLine.size() != 3 || !isHttpToken(requestLine.at(0)) || requestLine.at(1).isEmpty()) {
        request->target = lines.first().left(200);
        protocolError(400, QStringLiteral("malformed request line"));
        return false;
    }
    request->method = requestLine.at(0);
    request->target = requestLine.at(1);
    request->version = requestLine.at(2);
    if (request->version != "HTTP/1.1" && request->version != "HTTP/1.0") {
        protocolError(505, QStringLiteral("unsupported HTTP version"));
        return false;
    }
    // Only origin-form targets; an absolute URL or "*" is rejected.
    if (!request->target.startsWith('/')) {
        protocolError(400, QStringLiteral("request target is not a path"));
        return false;
    }
    // The path is percent-decoded; the raw query is kept and also decoded pair by pair.
    // "/a%20b?x=1&&y" gives path "/a b" and pairs ("x","1"), ("y","").
    const qsizetype question = request->target.indexOf('?');
    request->path =
        QUrl::fromPercentEncoding(question < 0 ? request->target : request->target.left(question));
    if (question >= 0) {
        request->rawQuery = request->target.mid(question + 1);
        for (const QByteArray &pair : request->rawQuery.split('&')) {
            if (pair.isEmpty())
                continue;
            const qsizetype eq = pair.indexOf('=');
            request->query.append({decodeQueryComponent(eq < 0 ? pair : pair.left(eq)),
                                   eq < 0 ? QString() : decodeQueryComponent(pair.mid(eq + 1))});
        }
    }

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.startsWith(' ') || line.startsWith('\t')) {
            protocolError(400, QStringLiteral("folded header line"));
            return false;
        }
        const qsizetype colon = line.indexOf(':');
        // The name must be a non-empty token right before the colon; the value is trimmed.
        if (colon <= 0 || !isHttpToken(QByteArrayView(line).first(colon)) || line.contains('\r') ||
            line.contains('\n')) {
            protocolError(400, QStringLiteral("malformed header line"));
            return false;
        }
        request->headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    if (request->version == "HTTP/1.1" && !request->hasHeader("Host")) {
        protocolError(400, QStringLiteral("no Host header"));
        return false;
    }
    // Any request Transfer-Encoding is refused with 411, so a body length comes only from
    // Content-Length.
    if (request->hasHeader("Transfer-Encoding")) {
        protocolError(411, QStringLiteral("request bodies with Transfer-Encoding are not accepted"));
        return false;
    }
    // Every Content-Length must be plain digits and all must agree: "10" twice is accepted, "10"
    // with "12", "+5" or an empty value gets 400. None at all means no body.
    qint64 length = -1;
    for (const auto &[name, value] : std::as_const(request->headers)) {
        if (QByteArrayView(name).compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = !value.isEmpty();
        for (char c : value)
            ok = ok && c >= '0' && c <= '9';
        const qint64 parsed = ok ? value.toLongLong(&ok) : -1;
        if (!ok || (length >= 0 && parsed != length)) {
            protocolError(400, QStringLiteral("invalid Content-Length"));
            return false;
        }
        length = parsed;
    }
    m_bodyRemaining = std::max<qint64>(length, 0);

    // HTTP/1.1 stays open unless "close" is listed; HTTP/1.0 stays open only with "keep-alive".
    const QList<QByteArray> connection = headerTokens(request->headers, "Connection");
    m_keepAlive =
        request->version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    const QByteArray contentType = request->header("Content-Type");
    // Only the media type is compared, case-insensitively; the parser gets the whole header for
    // its parameters.
    if (contentType.split(';').first().trimmed().toLower() == "multipart/form-data") {
        request->isMultipart = true;
        m_multipart = std::make_unique<MultipartParser>(contentType, m_core->bodyKeepLimit());
    }
    return true;
}

// When there is no current request, or it was already answered (an oversized head after an earlier
// answer), a bare placeholder request is made so the error still has a record. Waiting is set so
// respond's isCurrent check passes; the answer always closes the connection.
void HttpConnection::protocolError(int status, const QString &reason)
{
    if (!m_current || m_current->responding) {
        // the fault lies before a new request could be made out (an oversized head)
        m_current = std::make_shared<HttpExchange::State>();
        m_current->request = std::make_shared<HttpRequest>();
        m_current->request->serial = ++nextRequestSerial;
        m_current->request->connectionId = m_id;
        m_current->request->indexOnConnection = ++m_requestCount;
        m_current->request->receivedAt = QDateTime::currentDateTime();
        m_current->request->elapsedMs = m_core->elapsedMs();
    }
    const auto state = m_current;
    state->request->protocolError = reason;
    state->request->answerStatus = status;
    m_phase = Phase::Waiting;
    HttpAnswer response = HttpAnswer::text(status, reason.toUtf8() + '\n');
    response.closeConnection = true;
    respond(state, std::move(response));
    if (m_core->onProtocolError)
        m_core->onProtocolError(*state->request);
}

// The body is kept until the running size passes bodyKeepLimit, then dropped whole; with limit
// 1000, chunks of 600 and 600 reach 1200 and clear it. bodySize and the hash still cover every
// byte.
void HttpConnection::feedBody(QByteArrayView data)
{
    HttpRequest &request = *m_current->request;
    m_bodyRemaining -= data.size();
    request.bodySize += data.size();
    m_bodyHash.addData(data);
    if (request.bodyKept) {
        if (request.bodySize <= m_core->bodyKeepLimit()) {
            request.body.append(data);
        } else {
            request.body.clear();
            request.body.squeeze();
            request.bodyKept = false;
        }
    }
    if (m_multipart)
        m_multipart->feed(data);
}

// Entering Waiting with the idle timer stopped lets a handler take any time; without onRequest
// every request gets 404.
void HttpConnection::requestComplete()
{
    HttpRequest &request = *m_current->request;
    request.bodySha256 = m_bodyHash.result();
    if (m_multipart) {
        m_multipart->finish();
        request.parts = m_multipart->parts();
        request.multipartError = m_multipart->error();
        m_multipart.reset();
    }
    m_phase = Phase::Waiting;
    m_idleTimer.stop();
    HttpExchange current = exchange();
    if (m_core->onRequest)
        m_core->onRequest(current);
    else
        current.respond(HttpAnswer::text(404, "not found\n"));
}

// With TLS written data may still wait as ciphertext; counting both keeps the high-water check and
// the end-of-answer check honest.
qint64 HttpConnection::pendingBytes() const
{
    qint64 pending = m_socket->bytesToWrite();
    if (const auto *ssl = qobject_cast<const QSslSocket *>(m_socket))
        pending += ssl->encryptedBytesToWrite();
    return pending;
}

// No body for HEAD, 1xx, 204 or 304. closeAfterBodyBytes 1000 on a 4096-byte body writes 1000 and
// marks the answer broken. The connection closes after the answer when asked, when not kept alive,
// when the body end is marked only by the close, or when broken.
void HttpConnection::respond(const std::shared_ptr<HttpExchange::State> &state, HttpAnswer response)
{
    if (!isCurrent(state))
        return;
    state->responding = true;
    const HttpRequest &request = *state->request;
    const bool bodyAllowed = request.method != "HEAD" && response.status >= 200 && response.status != 204 &&
                             response.status != 304;
    const qint64 fullLength = bodyAllowed ? response.bodyLength() : 0;
    m_outBodyLength = fullLength;
    m_outBroken = false;
    if (response.closeAfterBodyBytes >= 0 && response.closeAfterBodyBytes < fullLength) {
        m_outBodyLength = response.closeAfterBodyBytes;
        m_outBroken = true;
    }
    m_closeAfter = response.closeConnection || !m_keepAlive ||
                   (!response.sendContentLength && !response.chunked) || m_outBroken;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      HttpAnswer::reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : std::as_const(response.headers))
        head += name + ": " + value + "\r\n";
    // A body-less status is never chunked; a HEAD answer still announces the full length, and a
    // Content-Length already among the headers is not added twice.
    const bool chunked = response.chunked && bodyAllowed;
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (response.sendContentLength && !headerValue(response.headers, "Content-Length").size() &&
             response.status >= 200 && response.status != 204 && response.status != 304)
        head += "Content-Length: " + QByteArray::number(response.bodyLength()) + "\r\n";
    if (m_closeAfter)
        head += "Connection: close\r\n";
    else if (request.version == "HTTP/1.0")
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    if (chunked && m_outBodyLength == 0 && !m_outBroken)
        head += "0\r\n\r\n"; // an empty chunked body is its last chunk alone

    // Chunk framing is not part of m_streamTotal: a 120-byte head and 1000-byte body give 1120.
    m_out = std::move(response);
    m_out.chunked = chunked;
    m_outHead = head;
    m_streamPos = 0;
    m_streamTotal = m_outHead.size() + m_outBodyLength;
    state->request->answerStatus = m_out.status;
    if (state->onAnswer)
        state->onAnswer(m_out.status);
    if (m_phase == Phase::Closed)
        return; // the answer callback dropped the connection
    m_phase = Phase::Writing;
    // The first piece is written at once; the trickle timer writes the rest and the limit timer
    // aborts if it is still unfinished.
    if (m_out.trickleBytes > 0) {
        m_trickleTimer.start(std::max(1, m_out.trickleIntervalMs));
        m_limitTimer.start(std::max(1, m_out.trickleLimitMs));
        m_socket->write(nextBytes(m_out.trickleBytes));
        m_socket->flush();
        return;
    }
    pump();
}

// Produces up to maxLength stream bytes, head first. In chunked mode each body slice becomes one
// chunk whose framing is not counted: a 100-byte head and maxLength 65536 give the head plus one
// chunk of 65436 bytes, sized "ff9c". The final "0" chunk is added only when a whole body was
// produced, so a cut chunked body lacks it.
QByteArray HttpConnection::nextBytes(qint64 maxLength)
{
    QByteArray bytes;
    while (maxLength > 0 && !producedAll()) {
        if (m_streamPos < m_outHead.size()) {
            const qint64 n = std::min<qint64>(maxLength, m_outHead.size() - m_streamPos);
            bytes += QByteArrayView(m_outHead).sliced(m_streamPos, n);
            m_streamPos += n;
            maxLength -= n;
            continue;
        }
        const qint64 offset = m_streamPos - m_outHead.size();
        const qint64 n = std::min<qint64>(maxLength, m_outBodyLength - offset);
        if (m_out.chunked)
            bytes += QByteArray::number(n, 16) + "\r\n";
        // A generated body asks the generator for (offset, n); a short result is padded with
        // zeros, a long one truncated, and no generator gives zeros.
        if (m_out.generatedSize >= 0) {
            const QByteArray chunk = m_out.generator ? m_out.generator(offset, n) : QByteArray(n, '\0');
            bytes += chunk.left(n);
            if (chunk.size() < n)
                bytes += QByteArray(n - chunk.size(), '\0');
        } else {
            bytes += QByteArrayView(m_out.body).sliced(offset, n);
        }
        m_streamPos += n;
        maxLength -= n;
        if (m_out.chunked) {
            bytes += "\r\n";
            if (producedAll() && !m_outBroken)
                bytes += "0\r\n\r\n";
        }
    }
    return bytes;
}

// Writes 64 KiB pieces until everything is produced or 256 KiB are pending, and resumes on each
// bytesWritten; trickled answers are left to the trickle timer.
void HttpConnection::pump()
{
    if (m_phase != Phase::Writing)
        return;
    if (m_pumping)
        return; // a bytesWritten emitted from inside our own write: the loop below goes on anyway
    m_pumping = true;
    if (m_out.trickleBytes <= 0) {
        while (!producedAll() && pendingBytes() < writeHighWater && m_phase == Phase::Writing) {
            m_socket->write(nextBytes(writeChunk));
            m_socket->flush();
        }
    }
    m_pumping = false;
    checkWritten();
}

// The exchange ends only when all bytes are produced and the socket buffers are empty. A broken
// answer ends unanswered and closes with close_notify or by abort; otherwise onEnd may close the
// connection, else a kept-alive one goes back to reading heads.
void HttpConnection::checkWritten()
{
    if (m_phase != Phase::Writing || !producedAll() || pendingBytes() > 0)
        return;
    m_trickleTimer.stop();
    m_limitTimer.stop();
    if (m_outBroken) {
        endExchange(false);
        if (m_out.cutCleanly)
            closeGracefully();
        else
            abortNow();
        return;
    }
    endExchange(true);
    if (m_phase == Phase::Closed)
        return;
    if (m_closeAfter) {
        closeGracefully();
        return;
    }
    m_phase = Phase::Head;
    m_out = HttpAnswer();
    m_outHead.clear();
    m_idleTimer.start(m_core->idleLimitMs());
    // The next request may already be buffered (pipelined); read it from the event loop, not from
    // inside the callback that just ended this exchange.
    QMetaObject::invokeMethod(this, &HttpConnection::processInput, Qt::QueuedConnection);
}

// Marks the exchange responded so isCurrent fails from now on; the callback is taken out before
// the call, so a re-entrant call cannot run it twice.
void HttpConnection::endExchange(bool answered)
{
    if (!m_current || m_current->ended)
        return;
    m_current->ended = true;
    m_current->responding = true;
    if (const auto callback = std::exchange(m_current->onEnd, {}))
        callback(answered);
}

// Marking it responded blocks any later answer; the limit timer (at least 1 ms) aborts the
// connection.
void HttpConnection::neverRespond(const std::shared_ptr<HttpExchange::State> &state, int limitMs)
{
    if (!isCurrent(state))
        return;
    state->responding = true;
    m_limitTimer.start(std::max(1, limitMs));
}

// Works only from onRequestHead, while the phase is Head; a negative afterBytes stalls before any
// body byte.
void HttpConnection::stallBody(const std::shared_ptr<HttpExchange::State> &state, qint64 afterBytes,
                               int limitMs)
{
    if (m_current != state || m_phase != Phase::Head)
        return;
    m_bodyBudget = std::max<qint64>(0, afterBytes);
    m_stallLimitMs = limitMs;
}

// disconnectFromHost sends any pending data (and TLS close_notify) before closing; the limit timer
// aborts a peer that never finishes. An already unconnected socket is torn down here.
void HttpConnection::closeGracefully()
{
    if (m_phase == Phase::Closed)
        return;
    endExchange(false);
    m_phase = Phase::Closed;
    m_idleTimer.stop();
    m_trickleTimer.stop();
    m_limitTimer.start(gracefulCloseLimitMs); // a client that never reads cannot keep us open
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        onDisconnected();
}

// Abort discards unsent data; onDisconnected is guarded by m_finished, so a repeat call does
// nothing.
void HttpConnection::abortNow()
{
    endExchange(false);
    m_idleTimer.stop();
    m_trickleTimer.stop();
    m_limitTimer.stop();
    const bool wasClosed = m_phase == Phase::Closed && m_socket->state() == QAbstractSocket::UnconnectedState;
    m_phase = Phase::Closed;
    m_socket->abort();
    if (!wasClosed)
        onDisconnected();
}

// Signals from the socket are cut so nothing reaches the object after deleteLater; connectionCount
// already skips it since its phase is Closed.
void HttpConnection::onDisconnected()
{
    if (m_finished)
        return;
    m_finished = true;
    endExchange(false);
    m_phase = Phase::Closed;
    m_idleTimer.stop();
    m_trickleTimer.stop();
    m_limitTimer.stop();
    m_socket->disconnect(this);
    deleteLater();
}

// ---------------------------------------------------------------------------------------------------

HttpExchange::HttpExchange(HttpConnection *connection, std::shared_ptr<State> state)
    : m_connection(connection), m_state(std::move(state))
{}

const HttpRequest &HttpExchange::request() const
{
    return *m_state->request;
}

HttpRequest &HttpExchange::request()
{
    return *m_state->request;
}

std::shared_ptr<HttpRequest> HttpExchange::requestPointer() const
{
    return m_state ? m_state->request : nullptr;
}

bool HttpExchange::isOpen() const
{
    // False without a connection or state, or once the exchange is no longer the current
    // unanswered one.
    return m_connection && m_state && m_connection->isCurrent(m_state);
}

void HttpExchange::respond(HttpAnswer response)
{
    if (isOpen())
        m_connection->respond(m_state, std::move(response));
}

namespace {

// The first gate holding the path queues a continuation that resumes at the next gate, so the
// answer passes each gate in order: with gates A and B both holding "/f", it waits in A, then in
// B. The delay timer uses the connection as context, and respond rechecks isOpen.
void continueThroughGates(HttpExchange exchange, HttpAnswer response, int delayMs, QList<HttpGate *> gates,
                          qsizetype index)
{
    for (; index < gates.size(); ++index) {
        HttpGate *gate = gates.at(index);
        const QString path = exchange.request().path;
        if (gate && gate->holds(path)) {
            gate->enqueue(path, [exchange, response, delayMs, gates, index] {
                continueThroughGates(exchange, response, delayMs, gates, index + 1);
            });
            return;
        }
    }
    if (!exchange.isOpen())
        return;
    if (delayMs <= 0) {
        exchange.respond(std::move(response));
        return;
    }
    QTimer::singleShot(delayMs, exchange.context(),
                       [exchange, response]() mutable { exchange.respond(std::move(response)); });
}

} // namespace

// Without gates or delay this answers at once.
void HttpExchange::respondLater(HttpAnswer response, int delayMs, const QList<HttpGate *> &gates)
{
    continueThroughGates(*this, std::move(response), delayMs, gates, 0);
}

void HttpExchange::neverRespond(int limitMs)
{
    if (isOpen())
        m_connection->neverRespond(m_state, limitMs);
}

void HttpExchange::stallBody(qint64 afterBytes, int limitMs)
{
    if (m_connection && m_state)
        m_connection->stallBody(m_state, afterBytes, limitMs);
}

// Aborts only while this exchange is current and unanswered.
void HttpExchange::abortConnection()
{
    if (m_connection && m_state && m_connection->isCurrent(m_state))
        m_connection->abortNow();
}

// Ignored once the exchange has ended, so a late callback is never called.
void HttpExchange::setEndCallback(std::function<void(bool answered)> callback)
{
    if (m_state && !m_state->ended)
        m_state->onEnd = std::move(callback);
}

void HttpExchange::setAnswerCallback(std::function<void(int status)> callback)
{
    if (m_state)
        m_state->onAnswer = std::move(callback);
}

QObject *HttpExchange::context() const
{
    return m_connection.data();
}

// ---------------------------------------------------------------------------------------------------

HttpServerCore::HttpServerCore(QObject *parent) : QObject(parent)
{
    // elapsedMs stamps each request relative to this start.
    m_clock.start();
}

HttpServerCore::~HttpServerCore()
{
    closeAll();
}

void HttpServerCore::serve(QTcpServer *server)
{
    // One signal can stand for several pending sockets, so all are taken.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server] {
        while (server->hasPendingConnections())
            addConnection(server->nextPendingConnection());
    });
}

void HttpServerCore::addConnection(QTcpSocket *socket)
{
    new HttpConnection(this, socket);
}

// Counts connection children not yet Closed; closing ones awaiting deletion are excluded.
int HttpServerCore::connectionCount() const
{
    int count = 0;
    for (QObject *child : children()) {
        const auto *connection = dynamic_cast<HttpConnection *>(child);
        count += connection && !connection->isClosed() ? 1 : 0;
    }
    return count;
}

qint64 HttpServerCore::elapsedMs() const
{
    return m_clock.elapsed();
}

void HttpServerCore::closeAll()
{
    // The children list is copied before aborting connections.
    const QList<QObject *> connections = children();
    for (QObject *child : connections) {
        if (auto *connection = dynamic_cast<HttpConnection *>(child)) {
            connection->abortNow(); // and deletes itself later; the destructor deletes it at once
        }
    }
}
