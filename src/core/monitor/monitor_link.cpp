/*
 * Wraps one QWebSocket to the monitoring service with three states: Opening, Open and Gone. send()
 * queues frames while the link is Opening, writes them directly once it is Open, and drops them
 * once it is Gone. The constructor's socket handlers move the state forward: connected flushes the
 * queue, while disconnected and an error during opening clear it. open() arms a deadline on the
 * application clock. If the link is still Opening when that deadline fires, close() runs and the
 * timeout handler is called once. close() detaches the socket from this object, so that the socket
 * can finish closing and delete itself after the link is gone.
 */
#include "monitor/monitor_link.h"

#include "common/clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWebSocket>

namespace {

// How long a closed socket may take to send its close frame before it is deleted anyway.
constexpr int kCloseGraceMs = 2000;

} // namespace

MonitorLink::MonitorLink(QUrl url, std::function<void()> onOpenTimeout)
    : m_socket(new QWebSocket), m_url(std::move(url)), m_onOpenTimeout(std::move(onOpenTimeout))
{
    // The size limit is set before any connection exists, so it covers every incoming message.
    m_socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    // These connections live as long as the socket; close() cuts them before anything else.
    QObject::connect(m_socket, &QWebSocket::connected, m_socket, [this] {
        m_state = State::Open;
        m_openDeadline.reset();
        flush();
    });
    QObject::connect(m_socket, &QWebSocket::disconnected, m_socket, [this] {
        m_state = State::Gone;
        m_openDeadline.reset();
        m_queued.clear();
    });
    QObject::connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), m_socket,
                     [this] {
                         // Errors after the link has opened are left to the caller's listeners and
                         // to the disconnected handler. Only an opening that fails ends the link
                         // here.
                         if (m_state == State::Opening) {
                             m_state = State::Gone;
                             m_openDeadline.reset();
                             m_queued.clear();
                         }
                     });
}

void MonitorLink::open()
{
    // Without a socket, with a deadline already armed, or once past Opening, a repeated call does
    // nothing, so the open happens at most once.
    if (!m_socket || m_openDeadline || m_state != State::Opening)
        return;
    m_openDeadline = Clock::instance().singleShot(kOpenTimeout, [this] { openTimedOut(); });
    m_socket->open(m_url);
}

void MonitorLink::openTimedOut()
{
    // A deadline that fires after the link opened or ended does nothing.
    if (m_state != State::Opening)
        return;
    close();
    // Taken out first: the handler may replace this link.
    if (const std::function<void()> handler = std::exchange(m_onOpenTimeout, {}))
        handler();
}

MonitorLink::~MonitorLink()
{
    close();
}

std::optional<QString> MonitorLink::send(const QString &frame)
{
    switch (m_state) {
    case State::Opening:
        // At the cap, index 1 is removed before appending. Index 0 is the hello, so with 100
        // queued, the 101st frame pushes out the second oldest and the queue stays at 100.
        if (m_queued.size() >= kMaxQueuedFrames)
            m_queued.removeAt(1);
        m_queued.append(frame);
        return std::nullopt;
    case State::Gone:
        return std::nullopt;
    case State::Open:
        break;
    }
    const qint64 sent = m_socket->sendTextMessage(frame);
    // Sending an empty frame returns 0 bytes without any failure, so only a non-empty frame that
    // sent nothing counts as refused.
    if (sent <= 0 && !frame.isEmpty()) {
        const QString error = m_socket->errorString();
        return error.isEmpty() ? QStringLiteral("the link did not take the frame") : error;
    }
    return std::nullopt;
}

void MonitorLink::flush()
{
    // The queue is swapped out before sending, so the member is already empty while the frames go
    // out.
    const QStringList frames = std::exchange(m_queued, {});
    for (const QString &frame : frames)
        m_socket->sendTextMessage(frame);
}

void MonitorLink::close()
{
    if (!m_socket)
        return;
    // m_socket is nulled first, so a second close(), or the destructor after close(), returns at
    // the check above.
    QWebSocket *socket = std::exchange(m_socket, nullptr);
    m_state = State::Gone;
    m_openDeadline.reset();
    m_queued.clear();
    // This cuts every connection on the socket, the constructor's handlers and the caller's alike,
    // so nothing reaches this object afterwards.
    socket->disconnect();
    // A link still closing when the process ends goes with the application instead of being left behind.
    if (QCoreApplication *application = QCoreApplication::instance())
        socket->setParent(application);
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // Whichever comes first deletes the socket: its disconnect, or the grace period if the peer
    // never answers the close.
    QTimer::singleShot(kCloseGraceMs, socket, &QObject::deleteLater);
    socket->close();
}
