#pragma once

#include "common/http.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

// One GET of a firmware release over verified TLS, read on a socket of its own.
//
// A release without a Content-Length ends where the connection ends, and only the TLS close_notify tells
// that end from a connection that broke off mid-body (a dropped route, a server that died): Qt's network
// access manager takes either as the end and reports no error. Here an answer that runs to the end of the
// connection is complete only when the server announced its close; a chunked answer only with its last
// chunk; one with a length only with exactly that many bytes. Redirects to https addresses are followed,
// the body streams to the sink as it arrives, and a server that sends nothing for the stall limit (on the
// Clock) fails the download.
namespace ReleaseDownload {

// A server that sends nothing for this long fails the download, so that the miners waiting for it are
// freed; a release of any size takes the time it takes while bytes arrive.
inline constexpr std::chrono::seconds kStallTimeout{60};
// How much of a download the socket may hold in memory before the sink takes it.
inline constexpr qint64 kReadBufferBytes = 256 * 1024;
// Qt's own limit, which the downloads followed so far.
inline constexpr int kMaxRedirects = 50;

// What the caller does with the answer as it arrives.
struct Sink
{
    // The head of the final answer (redirects followed); returns whether its body is wanted. When not,
    // the download ends at the head.
    std::function<bool(const HttpResponse &head)> head;
    // The bytes of a wanted body, in order; returns false when they cannot be kept, which ends the
    // download with a failure.
    std::function<bool(QByteArrayView bytes)> body;
};

// Lets the owner of a download end it while it runs: it then fails with "Operation canceled".
class Control
{
public:
    void cancel();
    bool canceled() const { return m_canceled; }
    // Set by the download: what ends the exchange under way.
    void setOnCancel(std::function<void()> onCancel) { m_onCancel = std::move(onCancel); }

private:
    bool m_canceled = false;
    std::function<void()> m_onCancel; // ends the exchange under way
};

// Downloads `url` (https only), following redirects. Completes with the final answer's status and
// headers (its url the address that answered; no body: that went to the sink) once a wanted body
// arrived whole, or at the head of an unwanted one. Throws a bare Failure when the connection or TLS
// fails (the socket's own text; a failed handshake reads "SSL handshake failed: " + the reason), when the
// body broke off, when the answer is malformed, after the stall limit without a byte, when the sink
// refused bytes, and when canceled.
QCoro::Task<HttpResponse> get(QUrl url, Sink sink, std::shared_ptr<Control> control);

} // namespace ReleaseDownload
