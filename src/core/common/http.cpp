#include "common/http.h"

#include "common/clock.h"
#include "common/failure.h"
#include "common/multipart_file_body.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <utility>

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

namespace Http {

namespace {

QNetworkAccessManager *s_manager = nullptr;

} // namespace

QNetworkAccessManager &manager()
{
    if (!s_manager) {
        s_manager = new QNetworkAccessManager;
        // Miners and services answer on their own time; callers set their own limits.
        s_manager->setTransferTimeout(0);
    }
    return *s_manager;
}

void shutDown()
{
    // The manager deletes its replies and waits for its thread to end.
    delete std::exchange(s_manager, nullptr);
}

namespace {

// An HTTP error status (403, 404, 500, ...) is an answer like any other.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// "15" for 15000 ms, "1.5" for 1500 ms.
QString secondsText(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return QString::number(limit.count() / 1000);
    return QString::number(double(limit.count()) / 1000.0, 'g', 6);
}

// The peer as an operator knows it: the miner's address, or the service's host (with a port of its own).
QString peerName(const QUrl &url)
{
    return url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

// The deadlines of one exchange, on the application clock. A silent miner, a congested switch or a
// service that accepts a connection and never answers must not hold the fleet for ever. Built outside
// the coroutine: its handlers capture, and live on the reply.
class ExchangeWatch
{
public:
    enum class Expiry { None, Whole, SendStall, Answer, ReceiveStall };

    ExchangeWatch(QNetworkReply *reply, const HttpOptions &options) : m_reply(reply), m_options(options)
    {
        Clock &clock = Clock::instance();
        if (options.timeout)
            m_whole = clock.singleShot(*options.timeout, [this] { expire(Expiry::Whole); });
        if (options.sendStallTimeout)
            armSendStall();
        if (options.receiveStallTimeout)
            armReceiveStall();
        if (!options.sendStallTimeout && !options.answerTimeout && !options.receiveStallTimeout)
            return;
        m_connections.append(QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                                              [this](qint64 sent, qint64 total) { onSent(sent, total); }));
        m_connections.append(
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { onReceived(); }));
        m_connections.append(
            QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [this] { onReceived(); }));
        m_connections.append(QObject::connect(reply, &QIODevice::readyRead, reply, [this] { onReceived(); }));
    }
    ~ExchangeWatch()
    {
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
    }
    ExchangeWatch(const ExchangeWatch &) = delete;
    ExchangeWatch &operator=(const ExchangeWatch &) = delete;

    Expiry expiry() const { return m_expiry; }

    // The failure of an exchange that ran out of time.
    Failure failure(const QUrl &url) const
    {
        const QString peer = peerName(url);
        switch (m_expiry) {
        case Expiry::SendStall:
            return Failure::bare(QStringLiteral("The upload to %1 stalled: no byte went out for %2 s")
                                     .arg(peer, secondsText(*m_options.sendStallTimeout)));
        case Expiry::Answer:
            return Failure::bare(QStringLiteral("No answer from %1 within %2 s after the upload")
                                     .arg(peer, secondsText(*m_options.answerTimeout)));
        case Expiry::ReceiveStall:
            return Failure::bare(QStringLiteral("No data from %1 for %2 s")
                                     .arg(peer, secondsText(*m_options.receiveStallTimeout)));
        case Expiry::Whole:
        case Expiry::None:
            break;
        }
        return Failure::bare(noAnswerText(url, m_options.timeout.value_or(Clock::Duration(0))));
    }

private:
    void armSendStall()
    {
        m_sendStall =
            Clock::instance().singleShot(*m_options.sendStallTimeout, [this] { expire(Expiry::SendStall); });
    }
    void armReceiveStall()
    {
        m_receiveStall = Clock::instance().singleShot(*m_options.receiveStallTimeout,
                                                      [this] { expire(Expiry::ReceiveStall); });
    }
    void onSent(qint64 sent, qint64 total)
    {
        if (m_answerBegun)
            return;
        if (sent > m_sent) {
            m_sent = sent;
            if (m_options.sendStallTimeout)
                armSendStall();
        }
        if (total > 0 && sent >= total && !m_bodySent) {
            // The whole body is out: from now on the miner has to begin its answer.
            m_bodySent = true;
            m_sendStall.reset();
            if (m_options.answerTimeout)
                m_answer = Clock::instance().singleShot(*m_options.answerTimeout,
                                                        [this] { expire(Expiry::Answer); });
        }
    }
    void onReceived()
    {
        // An answer has begun (a miner may refuse an upload before reading all of it).
        m_answerBegun = true;
        m_sendStall.reset();
        m_answer.reset();
        if (m_options.receiveStallTimeout)
            armReceiveStall();
    }
    void expire(Expiry expiry)
    {
        if (m_expiry != Expiry::None)
            return;
        m_expiry = expiry;
        // Aborted from the event loop, not from inside the clock's own callback: the abort finishes the
        // reply, and that resumes the waiting exchange.
        if (m_reply)
            QMetaObject::invokeMethod(m_reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    }

    QPointer<QNetworkReply> m_reply;
    HttpOptions m_options;
    std::unique_ptr<TimerHandle> m_whole;
    std::unique_ptr<TimerHandle> m_sendStall;
    std::unique_ptr<TimerHandle> m_answer;
    std::unique_ptr<TimerHandle> m_receiveStall;
    QList<QMetaObject::Connection> m_connections;
    qint64 m_sent = 0;
    bool m_bodySent = false;
    bool m_answerBegun = false;
    Expiry m_expiry = Expiry::None;
};

} // namespace

namespace {

// Waits for the answer of a request already sent and reads it.
QCoro::Task<HttpResponse> exchange(QNetworkRequest request, QPointer<QNetworkReply> reply,
                                   HttpOptions options)
{
    // The reply is ours: it goes when this exchange ends, whatever way it ends.
    // A reply its manager deleted on the way out is gone already.
    const auto owner = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });

    QByteArray received;
    bool tooLarge = false;
    // read(bytesAvailable()) takes exactly what arrived; readAll() would hand over a buffer of at least
    // a 16 KB read chunk for an answer of a few hundred bytes.
    const auto reading = QObject::connect(reply, &QIODevice::readyRead, reply, [&] {
        received += reply->read(reply->bytesAvailable());
        if (received.size() > options.maxBodyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    std::unique_ptr<ExchangeWatch> watch;
    if (options.timeout || options.sendStallTimeout || options.answerTimeout || options.receiveStallTimeout)
        watch = std::make_unique<ExchangeWatch>(reply.data(), options);

    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    QObject::disconnect(reading);

    // An answer that completed before the queued abort ran is an answer.
    if (watch && watch->expiry() != ExchangeWatch::Expiry::None &&
        reply->error() == QNetworkReply::OperationCanceledError)
        throw watch->failure(request.url());
    watch.reset();
    if (tooLarge)
        throw Failure::bare(QStringLiteral("The answer from %1 is larger than %2 bytes")
                                .arg(request.url().toString())
                                .arg(options.maxBodyBytes));

    // Refused, unreachable, TLS, a connection that broke before the body was complete, a malformed
    // answer: a transport failure, with the client's own text.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || (reply->error() != QNetworkReply::NoError && !isHttpStatusError(reply->error())))
        throw Failure::bare(reply->errorString());

    received += reply->read(reply->bytesAvailable());
    // A refresh holds its information answer while it waits for the catalogue, so on a farm of
    // thousands of miners any slack in these buffers adds up to a hundred MB and more.
    received.squeeze();

    HttpResponse response;
    response.statusCode = status.toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = std::move(received);
    response.url = reply->url();
    co_return response;
}

} // namespace

QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray verb, QByteArray body, HttpOptions options)
{
    QNetworkAccessManager &nam = options.manager ? *options.manager : manager();
    // A plain GET goes out without a body and so without a Content-Length of its own.
    QNetworkReply *reply =
        verb == "GET" && body.isEmpty() ? nam.get(request) : nam.sendCustomRequest(request, verb, body);
    return exchange(std::move(request), reply, std::move(options));
}

QCoro::Task<HttpResponse> upload(QNetworkRequest request, QByteArray verb, QIODevice *body,
                                 HttpOptions options)
{
    QNetworkAccessManager &nam = options.manager ? *options.manager : manager();
    // With its length known in advance, the body is read as it is sent, never gathered in memory first.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    QNetworkReply *reply = nam.sendCustomRequest(request, verb, body);
    return exchange(std::move(request), reply, std::move(options));
}

MultipartBody::MultipartBody()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    m_boundary = "QuarnHUBBoundary";
    for (int i = 0; i < 24; ++i)
        m_boundary += alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))];
}

MultipartBody::MultipartBody(QByteArray boundary) : m_boundary(std::move(boundary)) {}

void MultipartBody::addField(const QByteArray &name, const QByteArray &value)
{
    m_body += "--" + m_boundary + "\r\n";
    m_body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    m_body += value + "\r\n";
}

QByteArray MultipartBody::fileHeader(const QByteArray &name, const QString &fileName,
                                     const QByteArray &contentType) const
{
    QByteArray header = "--" + m_boundary + "\r\n";
    header += "Content-Disposition: form-data; name=\"" + name + "\"";
    if (!fileName.isEmpty()) {
        // As browsers do: percent-encode what would end the quoted string or the header line.
        QByteArray escaped = fileName.toUtf8();
        escaped.replace("\"", "%22").replace("\r", "%0D").replace("\n", "%0A");
        header += "; filename=\"" + escaped + "\"";
    }
    header += "\r\nContent-Type: " + contentType + "\r\n\r\n";
    return header;
}

QByteArray MultipartBody::closing() const
{
    return "--" + m_boundary + "--\r\n";
}

void MultipartBody::addFile(const QByteArray &name, const QString &fileName, const QByteArray &contentType,
                            const QByteArray &content)
{
    m_body.reserve(m_body.size() + content.size() + 256);
    m_body += fileHeader(name, fileName, contentType);
    m_body += content;
    m_body += "\r\n";
}

QByteArray MultipartBody::finish()
{
    m_body += closing();
    return std::move(m_body);
}

std::unique_ptr<MultipartFileBody> MultipartBody::finishWithFile(const QByteArray &name,
                                                                 const QString &fileName,
                                                                 const QByteArray &contentType,
                                                                 const QString &filePath)
{
    QByteArray head = std::move(m_body);
    head += fileHeader(name, fileName, contentType);
    m_body.clear();
    return std::make_unique<MultipartFileBody>(std::move(head), filePath, "\r\n" + closing());
}

QByteArray MultipartBody::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

QString noAnswerText(const QUrl &url, std::chrono::milliseconds limit)
{
    return QStringLiteral("No answer from %1 within %2 s").arg(peerName(url), secondsText(limit));
}

HeaderList requestHeaders(const QNetworkRequest &request)
{
    HeaderList headers;
    for (const QByteArray &name : request.rawHeaderList())
        headers.append({name, request.rawHeader(name)});
    return headers;
}

NetworkRequestRecord requestRecord(const QNetworkRequest &request, const QByteArray &verb,
                                   qint64 sentAtMicros)
{
    NetworkRequestRecord record;
    record.id = EventLog::pairingId(sentAtMicros);
    record.url = request.url().toString();
    record.method = QString::fromLatin1(verb);
    record.headers = requestHeaders(request);
    record.sentAt = QDateTime::fromMSecsSinceEpoch(sentAtMicros / 1000);
    return record;
}

NetworkResponseRecord responseRecord(const HttpResponse &response, qint64 sentAtMicros)
{
    NetworkResponseRecord record;
    record.id = EventLog::pairingId(sentAtMicros);
    record.statusCode = response.statusCode;
    record.headers = response.headers;
    record.body = QString::fromUtf8(response.body);
    record.receivedAt = QDateTime::currentDateTime();
    record.url = response.url.toString();
    return record;
}

} // namespace Http
