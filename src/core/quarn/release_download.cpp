#include "quarn/release_download.h"

#include "common/clock.h"
#include "common/failure.h"
#include "common/plain_http.h"
#include "common/url.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>

#include <coroutine>

namespace ReleaseDownload {

void Control::cancel()
{
    m_canceled = true;
    if (const std::function<void()> onCancel = m_onCancel)
        onCancel();
}

namespace {

// The server as an operator knows it: its host, with a port of its own.
QString serverName(const QUrl &url)
{
    return url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the socket's "remote host closed" is the server's TLS close_notify. Qt 6.4 reports that and a
// connection that merely dropped with the same error code; the TLS backend says the former with its own
// text, taken from QSslSocket's translations as here.
bool isTlsClose(const QSslSocket *socket)
{
    return socket->errorString() ==
           QCoreApplication::translate("QSslSocket", "The TLS/SSL connection has been closed");
}

// The state of one request and answer on one connection, shared by the socket's, the stall timer's and
// the owner's callbacks and the waiting task.
struct Exchange
{
    PlainHttp::ResponseReader reader{0};
    bool settled = false;
    bool timedOut = false;
    bool canceled = false;
    bool closeNotified = false; // the server announced its close (TLS close_notify)
    bool streamEnded = false;
    QString transportFailure;
    std::coroutine_handle<> waiter;
    std::unique_ptr<TimerHandle> stall;

    void settle()
    {
        if (std::exchange(settled, true))
            return;
        stall.reset();
        // Resumed on a later turn, never inside the socket's own call: the task deletes the socket.
        if (const std::coroutine_handle<> handle = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    void armStall()
    {
        if (settled)
            return;
        stall = Clock::instance().singleShot(kStallTimeout, [this] {
            timedOut = true;
            settle();
        });
    }

    void take(QSslSocket *socket)
    {
        while (!settled && socket->bytesAvailable() > 0) {
            const QByteArray data = socket->read(kReadBufferBytes);
            if (data.isEmpty())
                break;
            armStall();
            if (reader.feed(data))
                settle();
        }
    }

    void ended(QSslSocket *socket)
    {
        take(socket);
        if (settled)
            return;
        streamEnded = true;
        reader.endOfStream(closeNotified);
        settle();
    }
};

// Awaits the exchange; it only points at the shared state (GCC 12 destroys awaiter temporaries twice).
struct Done
{
    Exchange *exchange;
    bool await_ready() const noexcept { return exchange->settled; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { exchange->waiter = handle; }
    void await_resume() const noexcept {}
};

// Cuts the socket's handlers first, so that nothing reaches the exchange once its task has moved on.
struct SocketDeleter
{
    void operator()(QSslSocket *socket) const
    {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
};
using SocketPtr = std::unique_ptr<QSslSocket, SocketDeleter>;

QByteArray requestBytes(const QUrl &url)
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
    // The stored file is the release itself: with no content coding its length and hash are checkable.
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: QuarnHUB/1.0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
}

// Wires the socket, the owner's cancel and the sink to the exchange. Built outside the coroutine: GCC 12
// releases the captures of lambdas written inside a coroutine's body twice.
void wire(QSslSocket *socket, const std::shared_ptr<Exchange> &exchange, const std::shared_ptr<Sink> &sink,
          Control *control, const QByteArray &request)
{
    exchange->reader.onHead = [sink](const HttpResponse &head) {
        if (isRedirect(head.statusCode) && !head.header("Location").isEmpty())
            return false; // followed on a connection of its own
        return sink->head ? sink->head(head) : true;
    };
    exchange->reader.onBody = [sink](QByteArrayView bytes) { return sink->body ? sink->body(bytes) : true; };

    QObject::connect(socket, &QSslSocket::encrypted, socket, [socket, exchange, request] {
        exchange->armStall();
        socket->write(request);
    });
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, exchange] { exchange->take(socket); });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                     [socket, exchange] { exchange->ended(socket); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [socket, exchange](QAbstractSocket::SocketError error) {
                         if (error == QAbstractSocket::RemoteHostClosedError) {
                             if (isTlsClose(socket))
                                 exchange->closeNotified = true;
                             exchange->ended(socket);
                             return;
                         }
                         if (exchange->settled)
                             return;
                         // The text the network access manager gave a failed handshake, which the
                         // event log has shown so far.
                         exchange->transportFailure =
                             error == QAbstractSocket::SslHandshakeFailedError
                                 ? QCoreApplication::translate("QHttp", "SSL handshake failed") +
                                       QStringLiteral(": ") + socket->errorString()
                                 : socket->errorString();
                         exchange->settle();
                     });
    control->setOnCancel([exchange] {
        exchange->canceled = true;
        exchange->settle();
    });
}

// One request and its answer on a connection of its own.
QCoro::Task<HttpResponse> exchange(QUrl url, std::shared_ptr<Sink> sink, std::shared_ptr<Control> control)
{
    if (control->canceled())
        throw Failure::bare(QStringLiteral("Operation canceled"));
    const auto state = std::make_shared<Exchange>();
    SocketPtr socket(new QSslSocket);
    // TLS verified against the default configuration: the system's CAs and those the operator added.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QByteArray> protocols{QByteArrayLiteral("http/1.1")};
    configuration.setAllowedNextProtocols(protocols);
    socket->setSslConfiguration(configuration);
    // The socket reads no further ahead than this, so a release of any size costs bounded memory.
    socket->setReadBufferSize(kReadBufferBytes);
    wire(socket.get(), state, sink, control.get(), requestBytes(url));
    state->armStall();
    socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    co_await Done{state.get()};
    control->setOnCancel({});

    if (state->canceled)
        throw Failure::bare(QStringLiteral("Operation canceled"));
    if (state->timedOut)
        throw Failure::bare(
            QStringLiteral("No data from %1 for %2 s").arg(serverName(url)).arg(kStallTimeout.count()));
    if (!state->transportFailure.isEmpty())
        throw Failure::bare(state->transportFailure);
    const PlainHttp::ResponseReader &reader = state->reader;
    if (reader.failed()) {
        if (!state->streamEnded)
            throw Failure::bare(reader.failure() + QStringLiteral(" from ") + url.toString());
        if (!reader.headComplete())
            throw Failure::bare(QStringLiteral("%1 closed the connection before its answer was complete")
                                    .arg(serverName(url)));
        const QByteArray announced = state->reader.response().header("Content-Length");
        if (!announced.isEmpty() && !reader.bodyRunsToEnd())
            throw Failure::bare(QStringLiteral("The download of %1 ended after %2 of %3 bytes")
                                    .arg(url.toString())
                                    .arg(reader.bodyBytes())
                                    .arg(QString::fromLatin1(announced.trimmed())));
        throw Failure::bare(QStringLiteral("The download of %1 broke off after %2 bytes, before the end of "
                                           "its body")
                                .arg(url.toString())
                                .arg(reader.bodyBytes()));
    }
    HttpResponse head = std::move(state->reader.response());
    head.url = url;
    co_return head;
}

} // namespace

QCoro::Task<HttpResponse> get(QUrl url, Sink sink, std::shared_ptr<Control> control)
{
    const auto shared = std::make_shared<Sink>(std::move(sink));
    if (!Url::isHttps(url))
        throw Failure::general(QStringLiteral("Refusing to download firmware over an insecure connection: %1")
                                   .arg(url.toString()));
    for (int redirects = 0;; ++redirects) {
        HttpResponse head = co_await exchange(url, shared, control);
        const QByteArray location = head.header("Location");
        if (!isRedirect(head.statusCode) || location.isEmpty())
            co_return head;
        if (redirects == kMaxRedirects)
            throw Failure::bare(QCoreApplication::translate("QHttp", "Too many redirects"));
        const QUrl next = url.resolved(QUrl::fromEncoded(location));
        // Never from https to anything less: the release stays on verified TLS.
        if (!Url::isHttps(next))
            throw Failure::bare(QCoreApplication::translate("QHttp", "Insecure redirect"));
        url = next;
    }
}

} // namespace ReleaseDownload
