#include "common/http.h"

#include "common/clock.h"
#include "common/failure.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

namespace Http {

QNetworkAccessManager &manager()
{
    static QNetworkAccessManager *nam = [] {
        auto *m = new QNetworkAccessManager;
        // Miners and services answer on their own time; callers set their own limits.
        m->setTransferTimeout(0);
        return m;
    }();
    return *nam;
}

namespace {

// An HTTP error status (403, 404, 500, ...) is an answer like any other.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

} // namespace

QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray verb, QByteArray body, HttpOptions options)
{
    QNetworkAccessManager &nam = options.manager ? *options.manager : manager();
    // A plain GET goes out without a body and so without a Content-Length of its own.
    QPointer<QNetworkReply> reply =
        verb == "GET" && body.isEmpty() ? nam.get(request) : nam.sendCustomRequest(request, verb, body);
    // The reply is ours: it goes when this exchange ends, whatever way it ends.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply.data(), [](QNetworkReply *r) { r->deleteLater(); });

    QByteArray received;
    bool tooLarge = false;
    bool timedOut = false;
    // read(bytesAvailable()) takes exactly what arrived; readAll() would hand over a buffer of at least
    // a 16 KB read chunk for an answer of a few hundred bytes.
    const auto reading = QObject::connect(reply, &QIODevice::readyRead, reply, [&] {
        received += reply->read(reply->bytesAvailable());
        if (received.size() > options.maxBodyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    std::unique_ptr<TimerHandle> deadline;
    if (options.timeout) {
        deadline = Clock::instance().singleShot(*options.timeout, [&] {
            timedOut = true;
            reply->abort();
        });
    }

    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    deadline.reset();
    QObject::disconnect(reading);

    if (timedOut)
        throw Failure::bare(QStringLiteral("No complete answer from %1 within %2 ms")
                                .arg(request.url().toString())
                                .arg(options.timeout->count()));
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

MultipartBody::MultipartBody()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    m_boundary = "QuarnHUBBoundary";
    for (int i = 0; i < 24; ++i)
        m_boundary += alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))];
}

void MultipartBody::addField(const QByteArray &name, const QByteArray &value)
{
    m_body += "--" + m_boundary + "\r\n";
    m_body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    m_body += value + "\r\n";
}

void MultipartBody::addFile(const QByteArray &name, const QString &fileName, const QByteArray &contentType,
                            const QByteArray &content)
{
    m_body.reserve(m_body.size() + content.size() + 256);
    m_body += "--" + m_boundary + "\r\n";
    m_body += "Content-Disposition: form-data; name=\"" + name + "\"";
    if (!fileName.isEmpty()) {
        // As browsers do: percent-encode what would end the quoted string or the header line.
        QByteArray escaped = fileName.toUtf8();
        escaped.replace("\"", "%22").replace("\r", "%0D").replace("\n", "%0A");
        m_body += "; filename=\"" + escaped + "\"";
    }
    m_body += "\r\nContent-Type: " + contentType + "\r\n\r\n";
    m_body += content;
    m_body += "\r\n";
}

QByteArray MultipartBody::finish()
{
    m_body += "--" + m_boundary + "--\r\n";
    return std::move(m_body);
}

QByteArray MultipartBody::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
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
