#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;
class TimerHandle;

// One secure WebSocket link of a monitored device to the monitoring service. Opening is asynchronous:
// frames handed over while it opens are delivered once it is open; frames handed to a link that the far
// side closed, or that failed to open, are dropped without error.
class MonitorLink
{
public:
    // A link to the URL, opened by open(). The socket is the caller's to listen on (frames, errors,
    // closing); open() comes after the caller's listeners, because a link can fail inside the opening
    // itself (an invalid address, no TLS support), and that failure must reach them like any other.
    // A link that is not open within kOpenTimeout (on the application clock) is closed on our side, which
    // cuts the caller's listeners, and then reported once through onOpenTimeout: Qt's WebSocket has no
    // limit of its own on its opening, and a service that accepts the connection and never completes the
    // handshake would otherwise hold the device offline for good.
    explicit MonitorLink(QUrl url, std::function<void()> onOpenTimeout = {});
    // Starts opening the link, once.
    void open();
    // Closes the link (see close()).
    ~MonitorLink();
    MonitorLink(const MonitorLink &) = delete;
    MonitorLink &operator=(const MonitorLink &) = delete;

    QWebSocket *socket() const { return m_socket; }
    bool isOpen() const { return m_state == State::Open; }

    // Hands a text frame to the link. Returns the error when the link refused it, nothing otherwise (sent,
    // queued while opening, or dropped because the link is gone).
    std::optional<QString> send(const QString &frame);

    // Closes the link on our side: every listener is cut off first, so its end is no loss. The socket
    // goes away by itself once the close has been sent.
    void close();

    // Frames queued while the link opens, at most this many: a link that never finishes opening must not
    // hold every heartbeat of days. The oldest after the first (the hello) give way.
    static constexpr qsizetype kMaxQueuedFrames = 100;
    // Frames from the service are small commands; a larger one is refused by the socket.
    static constexpr quint64 kMaxIncomingMessageBytes = 1024 * 1024;
    static constexpr std::chrono::seconds kOpenTimeout{30};

private:
    enum class State { Opening, Open, Gone };

    void flush();
    void openTimedOut();

    QWebSocket *m_socket;
    QUrl m_url;
    std::function<void()> m_onOpenTimeout;
    std::unique_ptr<TimerHandle> m_openDeadline;
    State m_state = State::Opening;
    QStringList m_queued;
};

// The growing wait before a lost link is opened again, per address: 8, 16, 32, ... 512 seconds, then 8
// again. A successful reconnect keeps the doubled delay, so a link that keeps dropping is not hammered.
namespace ReconnectBackoff {

inline constexpr int kFirstDelay = 8;     // seconds; also the delay of an opening outside a reconnect
inline constexpr int kLongestDelay = 512; // seconds; after a wait this long the next one is 8 again

// The delay that follows a reconnect after a wait of `delay` seconds.
constexpr int next(int delay)
{
    return delay >= kLongestDelay ? kFirstDelay : 2 * delay;
}

} // namespace ReconnectBackoff
