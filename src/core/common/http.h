#pragma once

#include "event_log/event_log.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class MultipartFileBody;
class QIODevice;
class QNetworkAccessManager;

struct HttpResponse
{
    int statusCode = 0;
    HeaderList headers;
    QByteArray body;
    QUrl url;

    QByteArray header(const QByteArray &name) const;
};

struct HttpOptions
{
    // Answers read into memory are bounded, so that a misbehaving device cannot exhaust memory.
    qint64 maxBodyBytes = 4 * 1024 * 1024;
    // A limit on the whole exchange, on the application clock; none by default.
    std::optional<std::chrono::milliseconds> timeout;
    // An upload of any size goes on while its body moves: it fails when no byte of the body went out for
    // this long ...
    std::optional<std::chrono::milliseconds> sendStallTimeout;
    // ... and when no answer begins this long after the body's last byte went out.
    std::optional<std::chrono::milliseconds> answerTimeout;
    // A download of any size goes on while bytes arrive: it fails when none arrived for this long.
    std::optional<std::chrono::milliseconds> receiveStallTimeout;
    // Another manager than the application's shared one (e.g. to open more connections to one host).
    QNetworkAccessManager *manager = nullptr;
};

// Small HTTP client helpers over QNetworkAccessManager.
namespace Http {

// The application's one network access manager (lives until shutDown()).
QNetworkAccessManager &manager();

// Ends the shared manager as the process ends: what is still in flight is dropped and its network thread
// stops. Left running, that thread could still be in a TLS handshake while the TLS library is torn down
// after main() returns, and crash the process on its way out. Exchanges still waiting never resume.
void shutDown();

// Sends the request and reads the whole answer. Any answer with a status code is returned, whatever
// the status; a transport failure (refused, unreachable, TLS, dropped) throws a bare Failure with the
// client's own error text; a time-out or an oversized answer throws a bare Failure saying so, naming the
// peer and the limit in seconds ("No answer from 10.0.0.7 within 15 s").
QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray verb, QByteArray body = {},
                               HttpOptions options = {});

// As send, with a body read from `body` as it goes out, so that a firmware image is never held whole in
// memory. `body` is open for reading and stays alive until the exchange has ended; its size() is sent as
// the Content-Length. To send the same body again (after a renewed login), reset() it or make a new one.
QCoro::Task<HttpResponse> upload(QNetworkRequest request, QByteArray verb, QIODevice *body,
                                 HttpOptions options = {});

inline QCoro::Task<HttpResponse> get(QNetworkRequest request, HttpOptions options = {})
{
    return send(std::move(request), QByteArrayLiteral("GET"), {}, options);
}

// A multipart/form-data body with a plain boundary (letters and digits only), which strict parsers on
// the miners accept; QHttpMultiPart quotes its boundary and uses '/' and '+'.
class MultipartBody
{
public:
    MultipartBody();
    // A chosen boundary (letters and digits), for comparing bodies byte for byte.
    explicit MultipartBody(QByteArray boundary);
    void addField(const QByteArray &name, const QByteArray &value);
    // fileName empty: no filename parameter. Quotes, CR and LF in the file name are escaped so that
    // they cannot break the part's header.
    void addFile(const QByteArray &name, const QString &fileName, const QByteArray &contentType,
                 const QByteArray &content);
    // Closes the body and returns it; contentType() gives the header value that goes with it.
    QByteArray finish();
    // Closes the body with a last file part whose content is read from filePath while the body is sent:
    // exactly the bytes that addFile with the file's content and then finish() would give. The body
    // returned is closed; open it to send it.
    std::unique_ptr<MultipartFileBody> finishWithFile(const QByteArray &name, const QString &fileName,
                                                      const QByteArray &contentType, const QString &filePath);
    QByteArray contentType() const;
    const QByteArray &boundary() const { return m_boundary; }

private:
    QByteArray fileHeader(const QByteArray &name, const QString &fileName,
                          const QByteArray &contentType) const;
    QByteArray closing() const;

    QByteArray m_boundary;
    QByteArray m_body;
};

// The failure text of an exchange that ran out of its whole limit, the same for every client:
// "No answer from 10.0.0.7 within 15 s" (the peer with its port when it has one of its own).
QString noAnswerText(const QUrl &url, std::chrono::milliseconds limit);

// The request's own headers, as they are recorded in the event log.
HeaderList requestHeaders(const QNetworkRequest &request);

// Event log records of one exchange sent at sentAtMicros (see EventLog::pairingId).
NetworkRequestRecord requestRecord(const QNetworkRequest &request, const QByteArray &verb,
                                   qint64 sentAtMicros);
NetworkResponseRecord responseRecord(const HttpResponse &response, qint64 sentAtMicros);

} // namespace Http
