#pragma once

#include "common/http.h"
#include "common/tcp_check.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// One plain HTTP/1.1 GET on a connection that is already open, for the scan: the connection that answered
// the connect stage carries the page probe, so a miner costs one connection there instead of two, and the
// probe skips the network manager's per-host setup. Everything else goes through Http.
namespace PlainHttp {

// Reads one answer to a request, as its bytes arrive.
class ResponseReader
{
public:
    explicit ResponseReader(qint64 maxBodyBytes) : m_maxBodyBytes(maxBodyBytes) {}

    // For answers too large to hold (a firmware release): called once the head has arrived, with the status
    // and headers, before any byte of the body. It returns whether the body is wanted; when not, the answer
    // ends at its head.
    std::function<bool(const HttpResponse &head)> onHead;
    // When set, the body's bytes go here as they arrive instead of into response().body, with no bound of
    // the reader's own; returning false fails the answer (the bytes could not be kept).
    std::function<bool(QByteArrayView bytes)> onBody;

    // Takes the bytes that arrived; true once the answer is complete or has failed.
    bool feed(QByteArrayView data);
    // The peer closed the connection: completes an answer that runs to the end of the stream. Over TLS
    // only a close the peer announced (its close_notify) is that end: a connection that merely drops may
    // have cut the body anywhere, so `clean` false fails such an answer.
    void endOfStream(bool clean = true);

    // The status line and headers have arrived.
    bool headComplete() const { return m_step != Step::StatusLine && m_step != Step::Headers; }
    // The body runs to the end of the stream (neither a length nor chunks frame it).
    bool bodyRunsToEnd() const { return m_toEnd; }
    // Bytes of the body received so far.
    qint64 bodyBytes() const { return m_bodyBytes; }

    bool complete() const { return m_step == Step::Complete; }
    bool failed() const { return m_step == Step::Failed; }
    // Why the answer failed, in words.
    const QString &failure() const { return m_failure; }
    // Whether the connection may carry another request after this complete answer: its end was framed
    // (a length or chunks), nothing followed it, and the peer did not say it closes.
    bool leavesConnectionOpen() const;
    // Status, headers and body of a complete answer.
    HttpResponse &response() { return m_response; }

private:
    enum class Step {
        StatusLine,
        Headers,
        FixedBody,
        BodyToEnd,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers,
        Complete,
        Failed
    };

    bool fail(const QString &why);
    // The next line of the head from the buffer, without its line end; false while it is incomplete.
    bool takeLine(QByteArray &line);
    bool headerLine(const QByteArray &line);
    bool beginBody();
    bool appendBody(QByteArrayView data);
    // Hands body bytes to the sink or keeps them; true when that failed the answer.
    bool takeBody(QByteArrayView data);

    const qint64 m_maxBodyBytes;
    Step m_step = Step::StatusLine;
    QByteArray m_buffer; // received and not yet parsed (head and chunk framing only)
    qint64 m_headBytes = 0;
    qint64 m_remaining = 0; // of a fixed body or of the current chunk
    qint64 m_bodyBytes = 0;
    bool m_http11 = false;
    bool m_toEnd = false;         // the body runs to the end of the stream
    bool m_trailingBytes = false; // bytes arrived after the answer
    HttpResponse m_response;
    QString m_failure;
};

// Sends "GET" for the URL's path and query on the open connection and reads the whole answer, all within
// the timeout on the Clock. Any status is an answer. None when the peer closed the connection without
// sending a byte: a connection held open for a while may have been dropped by then, and the request can go
// again on a fresh one. A transport failure, a malformed or oversized answer, or the time-out throws a bare
// Failure.
//
// Without `keep` the request asks the peer to close the connection after the answer. With it, the
// connection is handed back there when it can carry another request, and left empty otherwise.
QCoro::Task<std::optional<HttpResponse>> get(TcpSocketPtr socket, QUrl url, std::chrono::milliseconds timeout,
                                             qint64 maxBodyBytes, TcpSocketPtr *keep = nullptr);

// The same GET, opened and read within the timeout: on `connection` when one is given and still open (a
// connection held for a while, or one that an earlier answer left open), else on a connection of its own
// to the URL's host and port (80 by default). `keep` is as above. Any status is an answer; a refused
// connection, a transport failure, a malformed or oversized answer, or the time-out throws a bare Failure.
QCoro::Task<HttpResponse> get(QUrl url, std::chrono::milliseconds timeout, qint64 maxBodyBytes,
                              TcpSocketPtr connection = {}, TcpSocketPtr *keep = nullptr);

} // namespace PlainHttp
