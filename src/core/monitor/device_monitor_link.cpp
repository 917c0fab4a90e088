#include "monitor/device_monitor.h"

#include "common/clock.h"
#include "common/endpoints.h"
#include "common/failure.h"
#include "monitor/monitor_console.h"
#include "monitor/monitor_frames.h"
#include "monitor/monitor_link.h"

#include <QWebSocket>

#include <utility>

// The monitor's links: opening one per device with its hello, the heartbeat, the loss of a link and the
// reconnect with its growing delay, and the hand-over of frames to the service.

using namespace std::chrono_literals;

namespace {

constexpr auto kHeartbeatPeriod = 10s;

using MonitorConsole::Level;
using MonitorConsole::print;

void printBinaryFrame(qsizetype bytes)
{
    print(QStringLiteral("Received WebSocket message: <binary frame of %1 bytes>").arg(bytes));
    print(QStringLiteral("Failed to handle WebSocket message: the frame is not text"));
}

} // namespace

void DeviceMonitor::connectToWebSocket(const Device &device)
{
    // The replaced link is closed on our side: its end is no loss. A reconnect still pending for the
    // device would replace this fresh link with yet another.
    device->webSocketChannel.reset();
    m_reconnectTimers.erase(device->ip);

    QUrl endpoint;
    try {
        endpoint = Endpoints::monitoringUrl(m_monitoringServer);
    } catch (const Failure &failure) {
        onLinkLost(device, QStringLiteral("WebSocket error for %1: %2").arg(device->ip, failure.text()));
        return;
    }
    const std::weak_ptr<MonitoredDevice> weak = device;
    // A link that never finishes opening is lost like any other, with the normal back-off. The link has
    // cut its socket's handlers by then, so this is its one report.
    QPointer<DeviceMonitor> self(this);
    auto openTimedOut = [self, weak] {
        const Device device = weak.lock();
        if (!self || !device || device->removed)
            return;
        self->onLinkLost(device, QStringLiteral("WebSocket error for %1: the link did not open within %2 s")
                                     .arg(device->ip)
                                     .arg(MonitorLink::kOpenTimeout.count()));
    };
    device->webSocketChannel = std::make_unique<MonitorLink>(endpoint, std::move(openTimedOut));
    m_reconnectDelays[device->ip] = ReconnectBackoff::kFirstDelay;

    QWebSocket *socket = device->webSocketChannel->socket();
    // The handlers act for the device's current link only.
    const auto current = [weak, socket]() -> Device {
        Device device = weak.lock();
        if (!device || device->removed || !device->webSocketChannel ||
            device->webSocketChannel->socket() != socket)
            return nullptr;
        return device;
    };
    connect(socket, &QWebSocket::textMessageReceived, this, [this, current](const QString &text) {
        if (const Device device = current())
            handleFrame(device, text);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [current](const QByteArray &bytes) {
        if (current()) {
            printBinaryFrame(bytes.size());
        }
    });
    // A link fails once: a refused opening is reported more than once by the socket, and then closes.
    const auto errorReported = std::make_shared<bool>(false);
    // Once open, a link that the service hangs up may report the hang-up as an error just before it closes;
    // that is the service closing the link, which the closing handler reports.
    const auto opened = std::make_shared<bool>(false);
    connect(socket, &QWebSocket::connected, this, [opened] { *opened = true; });
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, current, socket, errorReported, opened](QAbstractSocket::SocketError error) {
                if (*opened && error == QAbstractSocket::RemoteHostClosedError)
                    return;
                const Device device = current();
                if (!device || std::exchange(*errorReported, true))
                    return;
                onLinkLost(
                    device,
                    QStringLiteral("WebSocket error for %1: %2").arg(device->ip, socket->errorString()));
            });
    connect(socket, &QWebSocket::disconnected, this, [this, current] {
        if (const Device device = current())
            onLinkLost(device, QStringLiteral("WebSocket connection closed for ") + device->ip);
    });

    device->webSocketChannel->send(QString::fromUtf8(MonitorFrames::hello(m_apiKey, device->macAddress)));
    // Opened last: a failure inside the opening reaches the handlers above.
    device->webSocketChannel->open();
}

void DeviceMonitor::onLinkLost(const Device &device, const QString &line)
{
    print(line);
    setConnecting(true);
    startReconnect(device);
}

void DeviceMonitor::startReconnect(const Device &device)
{
    if (!isCurrent(device))
        return;
    const QString ip = device->ip;
    m_reconnectTimers.erase(ip);
    const int delay = m_reconnectDelays.value(ip, ReconnectBackoff::kFirstDelay);
    print(QStringLiteral("Attempting to reconnect to WebSocket for %1 in %2 seconds").arg(ip).arg(delay));
    const std::weak_ptr<MonitoredDevice> weak = device;
    m_reconnectTimers[ip] =
        Clock::instance().singleShot(std::chrono::seconds(delay), [this, weak, ip, delay] {
            // This timer is spent; a reconnect scheduled from here on is a new one.
            const auto spent = m_reconnectTimers.extract(ip);
            const Device device = weak.lock();
            if (!device || !isCurrent(device))
                return;
            print(QStringLiteral("Reconnecting WebSocket for ") + ip);
            connectToWebSocket(device);
            // The doubled delay outlives a successful reconnect: the next loss of this link waits longer.
            m_reconnectDelays[ip] = ReconnectBackoff::next(delay);
        });
}

void DeviceMonitor::startHeartbeat()
{
    m_heartbeatTimer.reset();
    m_heartbeatTimer = Clock::instance().periodic(kHeartbeatPeriod, [this] {
        static const QString heartbeat = QString::fromUtf8(MonitorFrames::heartbeat());
        const std::vector<Device> devices = m_monitoredMiners;
        for (const Device &device : devices) {
            if (!isCurrent(device))
                continue;
            std::optional<QString> error;
            if (device->webSocketChannel)
                error = device->webSocketChannel->send(heartbeat);
            if (!error) {
                print(Level::Routine, QStringLiteral("Heartbeat sent to server for ") + device->ip);
                continue;
            }
            print(QStringLiteral("Failed to send heartbeat for %1: %2").arg(device->ip, *error));
            setConnecting(true);
            startReconnect(device);
        }
    });
}

void DeviceMonitor::sendToService(const Device &device, const QString &frame, const QString &failureLine)
{
    if (!isCurrent(device) || !device->webSocketChannel)
        return;
    if (const std::optional<QString> error = device->webSocketChannel->send(frame)) {
        print(failureLine + *error);
        setConnecting(true);
        startReconnect(device);
    }
}
