#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocketProtocol>

#include <functional>

class QWebSocket;
class QWebSocketServer;
class TestCa;

// One frame that arrived on a link of the fake monitoring service.
struct MonitoringFrame
{
    int link = 0;      // the link it came on (MonitoringLink::id)
    QString text;      // a text frame's text
    QByteArray binary; // a binary frame's bytes
    bool isBinary = false;
    QDateTime receivedAt; // wall clock
    qint64 elapsedMs = 0; // Clock::instance().elapsedMs() on arrival: the virtual time in tests

    // The text decoded as a JSON object (empty when it is not one).
    QJsonObject json() const;
    // The frame's "command", or "" when it has none (hello, data and logs frames have none).
    QString command() const;
};

// One attempt to open a link, accepted or refused.
struct MonitoringLink
{
    int id = 0;           // 1, 2, ... in the order of the attempts
    bool refused = false; // refused at the handshake (setRefuseLinks)
    bool open = false;    // accepted and not closed yet
    QString path;         // the request path ("/ws/")
    QHostAddress peer;
    QDateTime openedAt;     // when the handshake arrived
    qint64 openedAtMs = 0;  // Clock::instance().elapsedMs() then
    qint64 closedAtMs = -1; // when it closed, on the same clock; -1 while open or when refused
};

// The cloud monitoring service over secure WebSocket, for tests, demos and benchmarks: on 127.0.0.1, an
// ephemeral port, with the test CA's server certificate. It records every frame of every link with its
// arrival time, answers {"command":"heartbeat"} with {"command":"heartbeat_response"} unless told to hold
// the answer back, sends commands to a link, and closes or refuses links.
//
//     FakeMonitoringService service;
//     QVERIFY2(service.start(), qPrintable(service.errorString()));
//     TestCa::instance().installAsDefault();
//     service.exportEnvironment(); // QUARNHUB_MONITORING_URL and QUARNHUB_CA_FILE
//
// stop() (or destruction) closes the listener and every link.
class FakeMonitoringService : public QObject
{
    Q_OBJECT

public:
    explicit FakeMonitoringService(QObject *parent = nullptr);
    ~FakeMonitoringService() override;

    // Listens on 127.0.0.1 with the server certificate of the CA (the process's test CA by default).
    bool start();
    bool start(const TestCa &ca);
    QString errorString() const { return m_error; }
    bool isListening() const;
    // Closes the listener and every link.
    void stop();

    quint16 port() const;
    // "wss://127.0.0.1:<port>/ws/", for QUARNHUB_MONITORING_URL.
    QUrl url() const;
    // Sets QUARNHUB_MONITORING_URL to url() and QUARNHUB_CA_FILE to the test CA's PEM file.
    void exportEnvironment() const;

    // Links. Every attempt is recorded, refused ones too, in arrival order.
    QList<MonitoringLink> links() const { return m_links; }
    MonitoringLink link(int id) const;
    int attemptCount() const { return int(m_links.size()); }
    // Ids of the links open now, oldest first.
    QList<int> openLinks() const;
    int openLinkCount() const { return int(openLinks().size()); }
    // The newest open link, or 0.
    int lastOpenLink() const;

    // Refuses every new link at the handshake (an HTTP error answer) while set; links already open stay.
    void setRefuseLinks(bool refuse) { m_refuse = refuse; }
    // While false, heartbeats are recorded but not answered.
    void setAnswerHeartbeats(bool answer) { m_answerHeartbeats = answer; }
    bool answersHeartbeats() const { return m_answerHeartbeats; }

    // Sends a frame on an open link; false when the link is not open.
    bool sendText(int link, const QString &text);
    bool sendJson(int link, const QJsonObject &frame);
    bool sendBinary(int link, const QByteArray &bytes);
    // Closes a link with a close frame, or drops its connection without one.
    void closeLink(int link, QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);
    void abortLink(int link);
    void closeAllLinks();

    // Frames, in arrival order.
    QList<MonitoringFrame> frames() const { return m_frames; }
    QList<MonitoringFrame> frames(int link) const;
    // Frames whose "command" is this (e.g. "heartbeat"), or, for "", the frames without a command.
    QList<MonitoringFrame> framesWithCommand(const QString &command, int link = 0) const;
    // Frames that hold this key at the top level ("data", "logs"), on one link or (0) on all.
    QList<MonitoringFrame> framesWithKey(const QString &key, int link = 0) const;
    int frameCount() const { return int(m_frames.size()); }
    // Frames received since the start, also those no longer kept.
    qint64 framesReceived() const { return m_framesReceived; }
    void clearFrames() { m_frames.clear(); }
    // Keeps at most this many frames, dropping the oldest (0: no limit; for long demos and benchmarks).
    void setFrameLimit(int limit) { m_frameLimit = limit; }

Q_SIGNALS:
    void frameReceived(const MonitoringFrame &frame);
    void linkOpened(int link);
    void linkClosed(int link);

private:
    void onNewConnection();
    void record(MonitoringFrame frame);
    QWebSocket *socketOf(int link) const;

    QWebSocketServer *m_server = nullptr;
    QString m_error;
    bool m_refuse = false;
    int m_acceptedAttempt = 0; // the attempt whose handshake was accepted and whose link is not served yet
    bool m_answerHeartbeats = true;
    int m_frameLimit = 0;
    qint64 m_framesReceived = 0;
    QList<MonitoringLink> m_links;
    QList<QPair<int, QWebSocket *>> m_sockets; // the open links
    QList<MonitoringFrame> m_frames;
};
