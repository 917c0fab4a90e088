/*
 * A minimal HTTP/1.1 GET client over a QTcpSocket. ResponseReader is a push parser: feed takes
 * bytes as they arrive and moves through the status line and headers, then a fixed-length, chunked
 * or read-to-end body, with the head's size bounded and the body bounded unless a sink takes it.
 * The exchange coroutine writes the request, and the socket's signals and a Clock deadline all
 * drive one shared Exchange, which settles once and resumes the task on a later turn. The URL form
 * of get first tries a given connection, and opens one of its own through TcpCheck when that
 * yields nothing. A connection is handed back through keep only when the answer leaves it
 * reusable.
 */
#include "common/plain_http.h"

#include "common/clock.h"
#include "common/failure.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <coroutine>
#include <limits>
#include <memory>

namespace PlainHttp {

namespace {

// A status line and headers beyond this are not an answer worth reading.
constexpr qint64 kMaxHeadBytes = 64 * 1024;

// The header is a comma list whose items are compared case-insensitively, so "gzip, Chunked"
// contains "chunked".
bool isToken(QByteArrayView list, QByteArrayView token)
{
    for (QByteArrayView item : QByteArray::fromRawData(list.data(), list.size()).split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// Returning true lets callers write return fail(...), which reports the answer as finished in the
// same way feed does.
bool ResponseReader::fail(const QString &why)
{
    m_step = Step::Failed;
    m_failure = why;
    m_buffer.clear();
    return true;
}

// Both CRLF and bare LF line ends are accepted.
bool ResponseReader::takeLine(QByteArray &line)
{
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        return false;
    line = m_buffer.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    m_buffer.remove(0, end + 1);
    return true;
}

bool ResponseReader::headerLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    // This rejects a line with no colon and a line with an empty name.
    if (colon <= 0)
        return fail(QStringLiteral("Malformed header line in the answer"));
    // Headers keep their arrival order, and a repeated name adds another entry.
    m_response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return false;
}

bool ResponseReader::beginBody()
{
    const int status = m_response.statusCode;
    // The interim answer's headers are dropped. The next status line overwrites the status code.
    if (status >= 100 && status < 200) {
        // An interim answer ("100 Continue"): the real one follows.
        m_response.headers.clear();
        m_step = Step::StatusLine;
        return false;
    }
    // These statuses carry no body, so the answer completes even when a Content-Length is present.
    if (status == 204 || status == 304) {
        m_step = Step::Complete;
        return true;
    }
    if (onHead && !onHead(m_response)) {
        m_step = Step::Complete;
        // Setting this flag makes leavesConnectionOpen false, so a connection with unread bytes is
        // never reused.
        m_trailingBytes = true; // the body, unread, is still on the connection
        return true;
    }
    // Chunked framing is checked first, so it wins over any Content-Length.
    if (isToken(m_response.header("Transfer-Encoding"), "chunked")) {
        m_step = Step::ChunkSize;
        return false;
    }
    const QByteArray length = m_response.header("Content-Length");
    if (length.isEmpty()) {
        m_step = Step::BodyToEnd;
        m_toEnd = true;
        return false;
    }
    bool ok = false;
    m_remaining = length.trimmed().toLongLong(&ok);
    if (!ok || m_remaining < 0)
        return fail(QStringLiteral("Malformed Content-Length in the answer"));
    // A body kept in memory is rejected before a byte is read if its declared length is too large.
    // A sink has no bound here.
    if (!onBody && m_remaining > m_maxBodyBytes)
        return fail(QStringLiteral("The answer is larger than %1 bytes").arg(m_maxBodyBytes));
    if (!onBody)
        m_response.body.reserve(m_remaining);
    // A Content-Length of 0 completes the answer at the end of its head.
    m_step = m_remaining == 0 ? Step::Complete : Step::FixedBody;
    return m_step == Step::Complete;
}

bool ResponseReader::appendBody(QByteArrayView data)
{
    // A read-to-end body has no declared size, so the bound is checked on every arrival.
    if (!onBody && m_response.body.size() + data.size() > m_maxBodyBytes)
        return fail(QStringLiteral("The answer is larger than %1 bytes").arg(m_maxBodyBytes));
    return takeBody(data);
}

bool ResponseReader::takeBody(QByteArrayView data)
{
    if (data.isEmpty())
        return false;
    m_bodyBytes += data.size();
    if (!onBody) {
        m_response.body.append(data);
        return false;
    }
    if (!onBody(data))
        return fail(QStringLiteral("The answer's body could not be kept"));
    return false;
}

bool ResponseReader::feed(QByteArrayView data)
{
    if (m_step == Step::Complete || m_step == Step::Failed)
        return true;
    if (m_step == Step::BodyToEnd)
        return appendBody(data);
    if (m_step == Step::FixedBody) {
        // A fixed body bypasses the buffer. With 10 bytes remaining and 25 arriving, 10 are taken,
        // the answer completes, and the 15 extra bytes set the trailing flag.
        const qint64 taken = std::min<qint64>(m_remaining, data.size());
        if (takeBody(data.first(taken)))
            return true;
        m_remaining -= taken;
        if (m_remaining == 0)
            m_step = Step::Complete;
        // Bytes after the answer are ignored, and the connection carries nothing more.
        m_trailingBytes = data.size() > taken;
        return m_step == Step::Complete;
    }

    // Only the head and the chunk framing collect in the buffer, since both are read line by line.
    m_buffer.append(data);
    QByteArray line;
    for (;;) {
        switch (m_step) {
        case Step::StatusLine:
        case Step::Headers: {
            const qsizetype before = m_buffer.size();
            if (!takeLine(line)) {
                // The partial line counts too, so a peer that sends no line end cannot grow the
                // head past the bound.
                if (m_headBytes + m_buffer.size() > kMaxHeadBytes)
                    return fail(
                        QStringLiteral("The answer's head is larger than %1 bytes").arg(kMaxHeadBytes));
                return false;
            }
            // Each counted line includes its line end.
            m_headBytes += before - m_buffer.size();
            if (m_headBytes > kMaxHeadBytes)
                return fail(QStringLiteral("The answer's head is larger than %1 bytes").arg(kMaxHeadBytes));
            if (m_step == Step::StatusLine) {
                // "HTTP/1.1 200 OK": the version, a space, three digits, then an optional reason.
                const QList<QByteArray> parts = line.split(' ');
                bool ok = false;
                // The status must be exactly three characters that parse as an integer: "HTTP/1.1
                // 200 OK" gives 200, while "HTTP/1.1 20x" gives 0 and fails.
                const int status = parts.size() >= 2 && parts[1].size() == 3 ? parts[1].toInt(&ok) : 0;
                if (!line.startsWith("HTTP/1.") || !ok || status < 100)
                    return fail(QStringLiteral("Malformed status line in the answer"));
                m_response.statusCode = status;
                // The version sets the default for keeping the connection open in
                // leavesConnectionOpen.
                m_http11 = line.startsWith("HTTP/1.1");
                m_step = Step::Headers;
            } else if (line.isEmpty()) {
                if (beginBody())
                    return true;
                // Bytes already buffered past the head are fed again, and the top of feed routes
                // them straight to the fixed or read-to-end body. A chunked body instead stays in
                // this loop.
                if (m_step == Step::FixedBody || m_step == Step::BodyToEnd) {
                    const QByteArray rest = std::exchange(m_buffer, {});
                    return feed(rest);
                }
            } else if (headerLine(line)) {
                return true;
            }
            break;
        }
        case Step::ChunkSize: {
            if (!takeLine(line))
                return m_buffer.size() > 1024 ? fail(QStringLiteral("Malformed chunk in the answer")) : false;
            const qsizetype extension = line.indexOf(';');
            bool ok = false;
            // The size is hex, and any extension after ';' is ignored: "1a;x=y" gives 26.
            m_remaining = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
            if (!ok || m_remaining < 0)
                return fail(QStringLiteral("Malformed chunk in the answer"));
            // The whole chunk about to arrive is checked against the bound before any of its
            // bytes.
            if (!onBody && m_response.body.size() + m_remaining > m_maxBodyBytes)
                return fail(QStringLiteral("The answer is larger than %1 bytes").arg(m_maxBodyBytes));
            // A zero-size chunk ends the body; the trailer section follows.
            m_step = m_remaining == 0 ? Step::Trailers : Step::ChunkData;
            break;
        }
        case Step::ChunkData: {
            if (m_buffer.isEmpty())
                return false;
            const qint64 taken = std::min<qint64>(m_remaining, m_buffer.size());
            // The bytes are handed over from a view before they are removed from the buffer.
            if (takeBody(QByteArrayView(m_buffer).first(taken)))
                return true;
            m_buffer.remove(0, taken);
            m_remaining -= taken;
            if (m_remaining == 0)
                m_step = Step::ChunkEnd;
            break;
        }
        case Step::ChunkEnd:
            if (!takeLine(line))
                return m_buffer.size() > 2 ? fail(QStringLiteral("Malformed chunk in the answer")) : false;
            if (!line.isEmpty())
                return fail(QStringLiteral("Malformed chunk in the answer"));
            m_step = Step::ChunkSize;
            break;
        // Trailer lines are read and discarded until the empty line.
        case Step::Trailers:
            if (!takeLine(line))
                return false;
            if (line.isEmpty()) {
                m_step = Step::Complete;
                m_trailingBytes = !m_buffer.isEmpty();
                return true;
            }
            break;
        // The loop never rests in these steps: the body steps return through a fresh feed call
        // above, and completion or failure returns at once.
        case Step::FixedBody:
        case Step::BodyToEnd:
        case Step::Complete:
        case Step::Failed:
            return true;
        }
    }
}

bool ResponseReader::leavesConnectionOpen() const
{
    // A body read to the end, an unfinished answer or extra bytes after it all make the connection
    // unusable.
    if (m_step != Step::Complete || m_toEnd || m_trailingBytes)
        return false;
    const QByteArray connection = m_response.header("Connection");
    // HTTP/1.1 stays open unless the peer says close; HTTP/1.0 stays open only with keep-alive.
    return m_http11 ? !isToken(connection, "close") : isToken(connection, "keep-alive");
}

void ResponseReader::endOfStream(bool clean)
{
    if (m_step == Step::BodyToEnd && clean)
        m_step = Step::Complete;
    else if (m_step != Step::Complete && m_step != Step::Failed)
        fail(QStringLiteral("The connection closed before the answer was complete"));
}

namespace {

// The exchange's state, shared by the socket's and the deadline's callbacks and the waiting task.
struct Exchange
{
    // This reader parses the bytes of the one answer this exchange reads.
    ResponseReader reader;
    // This notes whether any byte arrived, which tells a dropped idle connection from a failed
    // answer.
    bool receivedAny = false;
    // This latches on the first settle, so each later callback returns without effect.
    bool settled = false;
    QString transportFailure;
    bool timedOut = false;
    // This holds the suspended task, which is empty until the task awaits.
    std::coroutine_handle<> waiter;

    explicit Exchange(qint64 maxBodyBytes) : reader(maxBodyBytes) {}

    void settle()
    {
        // std::exchange hands back the old value, so only the first call goes on.
        if (std::exchange(settled, true))
            return;
        // Resumed on a later turn, never inside the socket's own call: the task closes the socket.
        if (const std::coroutine_handle<> handle = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    void take(QTcpSocket *socket)
    {
        if (settled)
            return;
        // Everything buffered is read at once; an empty read changes nothing.
        const QByteArray data = socket->read(socket->bytesAvailable());
        if (data.isEmpty())
            return;
        receivedAny = true;
        if (reader.feed(data))
            settle();
    }

    void ended(QTcpSocket *socket)
    {
        // Bytes that came along with the close are parsed before the close is judged.
        take(socket);
        if (settled)
            return;
        // A body read to the end completes here. Any other unfinished answer fails.
        reader.endOfStream();
        settle();
    }
};

// Awaits the exchange; it only points at the shared state (see TcpCheck for why).
struct Done
{
    Exchange *exchange;
    // When the exchange has already settled, as when bytes taken before the await finished the
    // answer, the task does not suspend.
    bool await_ready() const noexcept { return exchange->settled; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { exchange->waiter = handle; }
    void await_resume() const noexcept {}
};

// Wires the socket and the deadline to the exchange. Built outside the coroutine: GCC 12 releases the
// captures of lambdas written inside a coroutine's body twice.
std::unique_ptr<TimerHandle> wire(QTcpSocket *socket, const std::shared_ptr<Exchange> &exchange,
                                  std::chrono::milliseconds timeout)
{
    // The socket is each connection's context, so the callbacks go with the socket. Each lambda
    // holds the shared state, which keeps it alive while they can still run.
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, exchange] { exchange->take(socket); });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                     [socket, exchange] { exchange->ended(socket); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [socket, exchange](QAbstractSocket::SocketError error) {
                         // A close by the peer is treated as the end of the stream, not as a
                         // transport failure.
                         if (error == QAbstractSocket::RemoteHostClosedError) {
                             exchange->ended(socket);
                         } else if (!exchange->settled) {
                             exchange->transportFailure = socket->errorString();
                             exchange->settle();
                         }
                     });
    // The timer handle is returned to the caller, which holds it for the whole exchange.
    return Clock::instance().singleShot(timeout, [exchange] {
        if (!exchange->settled) {
            exchange->timedOut = true;
            exchange->settle();
        }
    });
}

QByteArray requestBytes(const QUrl &url, bool close)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + (close ? "\r\nConnection: close" : "") +
           "\r\n\r\n";
}

std::chrono::milliseconds until(qint64 deadlineMs)
{
    // The result is the time left before the deadline, clamped to 0 once the deadline has passed.
    return std::chrono::milliseconds(std::max<qint64>(0, deadlineMs - Clock::instance().elapsedMs()));
}

QCoro::Task<std::optional<HttpResponse>> exchange(TcpSocketPtr socket, QUrl url, qint64 deadlineMs,
                                                  std::chrono::milliseconds limit, qint64 maxBodyBytes,
                                                  TcpSocketPtr *keep)
{
    const auto state = std::make_shared<Exchange>(maxBodyBytes);
    const std::unique_ptr<TimerHandle> deadline = wire(socket.get(), state, until(deadlineMs));
    // A connection that is no longer open gives none, so the caller can retry on a fresh one.
    if (socket->state() != QAbstractSocket::ConnectedState)
        co_return std::nullopt;
    // With nowhere to hand the connection back, the request asks the peer to close after the
    // answer.
    socket->write(requestBytes(url, keep == nullptr));
    // Bytes or a close that arrived while the connection waited for its turn.
    state->take(socket.get());
    co_await Done{state.get()};

    // A timeout throws even when nothing arrived. Only a close or failure before the first byte
    // gives none.
    if (state->timedOut)
        throw Failure::bare(Http::noAnswerText(url, limit));
    if (!state->receivedAny && (state->reader.failed() || !state->transportFailure.isEmpty()))
        co_return std::nullopt;
    if (!state->transportFailure.isEmpty())
        throw Failure::bare(state->transportFailure);
    if (state->reader.failed())
        throw Failure::bare(state->reader.failure() + QStringLiteral(" from ") + url.toString());

    // The connection is reused only when it is still open and holds no unread bytes.
    if (keep && state->reader.leavesConnectionOpen() && socket->state() == QAbstractSocket::ConnectedState &&
        socket->bytesAvailable() == 0) {
        // Disconnecting every signal of the socket drops this exchange's callbacks before the
        // socket moves to the caller.
        socket->disconnect(); // this exchange's callbacks go with it
        *keep = std::move(socket);
    }
    HttpResponse response = std::move(state->reader.response());
    // This releases capacity that the Content-Length reserve left unused.
    response.body.squeeze();
    response.url = url;
    co_return response;
}

} // namespace

QCoro::Task<std::optional<HttpResponse>> get(TcpSocketPtr socket, QUrl url, std::chrono::milliseconds timeout,
                                             qint64 maxBodyBytes, TcpSocketPtr *keep)
{
    // The deadline is the timeout counted from now on the Clock.
    co_return co_await exchange(std::move(socket), std::move(url),
                                Clock::instance().elapsedMs() + timeout.count(), timeout, maxBodyBytes, keep);
}

QCoro::Task<HttpResponse> get(QUrl url, std::chrono::milliseconds timeout, qint64 maxBodyBytes,
                              TcpSocketPtr connection, TcpSocketPtr *keep)
{
    const qint64 deadline = Clock::instance().elapsedMs() + timeout.count();
    std::optional<HttpResponse> response;
    // A given connection gets the first try; none from it, such as a dropped idle connection,
    // falls through to a fresh one within the time left.
    if (connection)
        response = co_await exchange(std::move(connection), url, deadline, timeout, maxBodyBytes, keep);
    if (!response) {
        QString failure;
        TcpSocketPtr fresh =
            co_await TcpCheck::open(url.host(), quint16(url.port(80)), until(deadline), &failure);
        if (!fresh)
            throw Failure::bare(Clock::instance().elapsedMs() >= deadline ? Http::noAnswerText(url, timeout)
                                                                          : failure);
        response = co_await exchange(std::move(fresh), url, deadline, timeout, maxBodyBytes, keep);
    }
    // The fresh connection also closed before sending a byte.
    if (!response)
        throw Failure::bare(
            QStringLiteral("The connection to %1 closed before any answer").arg(url.toString()));
    co_return std::move(*response);
}

} // namespace PlainHttp
