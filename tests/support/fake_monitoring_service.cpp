/*
 * Runs a local secure WebSocket server that tests drive. The origin-authentication hook sees each
 * handshake first: it records a MonitoringLink and accepts or refuses it. onNewConnection then
 * pairs the accepted socket with that attempt's id, or records a new link, and connects handlers
 * per socket. Those handlers record frames, answer heartbeats and mark links closed. m_links holds
 * every attempt with ids 1, 2, ... in arrival order, m_sockets holds only the open links, and
 * m_frames is trimmed to the frame limit. port() and url() mean something only after a successful
 * start().
 */
#include "fake_monitoring_service.h"

#include "common/clock.h"
#include "test_ca.h"

#include <QJsonDocument>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

// Binary frames give an empty object, and so does text that does not parse as a JSON object, since
// QJsonDocument::object() is empty for such documents.
QJsonObject MonitoringFrame::json() const
{
    return isBinary ? QJsonObject() : QJsonDocument::fromJson(text.toUtf8()).object();
}

// A missing or non-string "command" value gives an empty string, so framesWithCommand("") matches
// such frames.
QString MonitoringFrame::command() const
{
    return json().value(QLatin1String("command")).toString();
}

FakeMonitoringService::FakeMonitoringService(QObject *parent) : QObject(parent) {}

// Stopping here aborts every socket and marks its link closed while the lists still exist, with
// the socket handlers already disconnected.
FakeMonitoringService::~FakeMonitoringService()
{
    stop();
}

bool FakeMonitoringService::start()
{
    return start(TestCa::instance());
}

bool FakeMonitoringService::start(const TestCa &ca)
{
    // The CA is checked before anything is created, so a failed start leaves no server behind.
    if (!ca.isValid()) {
        m_error = QStringLiteral("no test CA: ") + ca.errorString();
        return false;
    }
    // The server and its signal connections are made once; a later start() only sets the SSL
    // configuration again and listens.
    if (!m_server) {
        m_server = new QWebSocketServer(QStringLiteral("QuarnHUB fake monitoring service"),
                                        QWebSocketServer::SecureMode, this);
        m_server->setHandshakeTimeout(std::chrono::milliseconds(10000));
        connect(m_server, &QWebSocketServer::originAuthenticationRequired, this,
                [this](QWebSocketCorsAuthenticator *authenticator) {
                    // Every handshake passes here first: the place to count attempts and to refuse them.
                    MonitoringLink link;
                    // Ids follow m_links' size, so refused attempts use up ids too: two refused
                    // attempts followed by an accepted one give the accepted link id 3.
                    link.id = int(m_links.size()) + 1;
                    link.refused = m_refuse;
                    link.openedAt = QDateTime::currentDateTime();
                    link.openedAtMs = Clock::instance().elapsedMs();
                    m_links.append(link);
                    // onNewConnection uses this to match the accepted attempt; a refused attempt
                    // leaves 0, so no socket is paired with it.
                    m_acceptedAttempt = m_refuse ? 0 : link.id;
                    authenticator->setAllowed(!m_refuse);
                });
        connect(m_server, &QWebSocketServer::newConnection, this, &FakeMonitoringService::onNewConnection);
    }
    // Set on every start, so a restart can use a different CA.
    m_server->setSslConfiguration(ca.serverConfiguration());
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        m_error = QStringLiteral("Cannot listen on 127.0.0.1: ") + m_server->errorString();
        return false;
    }
    return true;
}

bool FakeMonitoringService::isListening() const
{
    return m_server && m_server->isListening();
}

void FakeMonitoringService::stop()
{
    if (m_server)
        m_server->close();
    // m_sockets is emptied up front and the loop runs over the taken copy.
    const auto sockets = std::exchange(m_sockets, {});
    for (const auto &[id, socket] : sockets) {
        // Detaching the handlers first keeps abort() from running the disconnected handler. The
        // link state is updated here instead, and linkClosed is not emitted for these links.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        for (MonitoringLink &link : m_links) {
            if (link.id == id) {
                link.open = false;
                link.closedAtMs = Clock::instance().elapsedMs();
            }
        }
    }
}

quint16 FakeMonitoringService::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QUrl FakeMonitoringService::url() const
{
    return QUrl(QStringLiteral("wss://127.0.0.1:%1/ws/").arg(port()));
}

// The CA file always comes from the process-wide TestCa, whatever CA start() was given.
void FakeMonitoringService::exportEnvironment() const
{
    qputenv("QUARNHUB_MONITORING_URL", url().toString().toUtf8());
    qputenv("QUARNHUB_CA_FILE", TestCa::instance().caPemPath().toLocal8Bit());
}

void FakeMonitoringService::onNewConnection()
{
    // All pending connections are drained in one call.
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // The handshake was accepted just now, in the same turn: it is the newest attempt.
        int id = std::exchange(m_acceptedAttempt, 0);
        for (MonitoringLink &link : m_links) {
            if (id != 0 && link.id == id) {
                link.open = true;
                link.path = socket->requestUrl().path();
                link.peer = socket->peerAddress();
            }
        }
        if (id == 0) { // no attempt was seen for it: record it now
            MonitoringLink link;
            link.id = int(m_links.size()) + 1;
            link.open = true;
            link.path = socket->requestUrl().path();
            link.peer = socket->peerAddress();
            link.openedAt = QDateTime::currentDateTime();
            link.openedAtMs = Clock::instance().elapsedMs();
            m_links.append(link);
            id = link.id;
        }
        m_sockets.append({id, socket});

        // The frame is recorded before any answer is sent. The heartbeat flag is read when each
        // frame arrives, so toggling it takes effect on the next heartbeat.
        connect(socket, &QWebSocket::textMessageReceived, this, [this, id, socket](const QString &text) {
            MonitoringFrame frame;
            frame.link = id;
            frame.text = text;
            record(frame);
            if (m_answerHeartbeats && frame.command() == QLatin1String("heartbeat"))
                socket->sendTextMessage(QStringLiteral("{\"command\":\"heartbeat_response\"}"));
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray &bytes) {
            MonitoringFrame frame;
            frame.link = id;
            frame.binary = bytes;
            frame.isBinary = true;
            record(frame);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, id, socket] {
            // Removing the entry makes send* return false and socketOf return null for this link
            // from now on.
            m_sockets.removeIf([&](const auto &entry) { return entry.first == id; });
            for (MonitoringLink &link : m_links) {
                if (link.id == id) {
                    link.open = false;
                    link.closedAtMs = Clock::instance().elapsedMs();
                }
            }
            // Deleted later because this runs inside the socket's own signal.
            socket->deleteLater();
            Q_EMIT linkClosed(id);
        });
        // Emitted after the handlers are connected, so a test that sends at once from this signal
        // is already served.
        Q_EMIT linkOpened(id);
    }
}

void FakeMonitoringService::record(MonitoringFrame frame)
{
    frame.receivedAt = QDateTime::currentDateTime();
    frame.elapsedMs = Clock::instance().elapsedMs();
    // The counter also counts frames that the limit trims later. With a limit of 3, the fifth
    // frame makes the size 4, one oldest frame is removed, and framesReceived() says 5.
    ++m_framesReceived;
    m_frames.append(frame);
    if (m_frameLimit > 0 && m_frames.size() > m_frameLimit)
        m_frames.remove(0, m_frames.size() - m_frameLimit);
    Q_EMIT frameReceived(frame);
}

// A closed or unknown link gives null, which is what send*, closeLink and abortLink test for.
QWebSocket *FakeMonitoringService::socketOf(int link) const
{
    for (const auto &[id, socket] : m_sockets) {
        if (id == link)
            return socket;
    }
    return nullptr;
}

MonitoringLink FakeMonitoringService::link(int id) const
{
    for (const MonitoringLink &link : m_links) {
        if (link.id == id)
            return link;
    }
    // An unknown id gives a default MonitoringLink with id 0.
    return {};
}

QList<int> FakeMonitoringService::openLinks() const
{
    QList<int> ids;
    for (const MonitoringLink &link : m_links) {
        if (link.open)
            ids.append(link.id);
    }
    return ids;
}

int FakeMonitoringService::lastOpenLink() const
{
    const QList<int> ids = openLinks();
    // Links are appended in id order, so the last open one has the highest id.
    return ids.isEmpty() ? 0 : ids.last();
}

bool FakeMonitoringService::sendText(int link, const QString &text)
{
    QWebSocket *socket = socketOf(link);
    if (!socket)
        return false;
    socket->sendTextMessage(text);
    return true;
}

bool FakeMonitoringService::sendJson(int link, const QJsonObject &frame)
{
    return sendText(link, QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

bool FakeMonitoringService::sendBinary(int link, const QByteArray &bytes)
{
    QWebSocket *socket = socketOf(link);
    if (!socket)
        return false;
    socket->sendBinaryMessage(bytes);
    return true;
}

// Unknown or closed links are ignored; the disconnected handler does the bookkeeping once the
// close completes.
void FakeMonitoringService::closeLink(int link, QWebSocketProtocol::CloseCode code)
{
    if (QWebSocket *socket = socketOf(link))
        socket->close(code);
}

void FakeMonitoringService::abortLink(int link)
{
    if (QWebSocket *socket = socketOf(link))
        socket->abort();
}

void FakeMonitoringService::closeAllLinks()
{
    // Runs over a snapshot. The closes are graceful, so the links count as open until their
    // disconnected signals arrive.
    for (const int id : openLinks())
        closeLink(id);
}

QList<MonitoringFrame> FakeMonitoringService::frames(int link) const
{
    QList<MonitoringFrame> selected;
    for (const MonitoringFrame &frame : m_frames) {
        if (frame.link == link)
            selected.append(frame);
    }
    return selected;
}

QList<MonitoringFrame> FakeMonitoringService::framesWithCommand(const QString &command, int link) const
{
    QList<MonitoringFrame> selected;
    for (const MonitoringFrame &frame : m_frames) {
        // Link 0 selects all links. Binary frames never match, not even for "", but text that is
        // not JSON matches "".
        if ((link == 0 || frame.link == link) && !frame.isBinary && frame.command() == command)
            selected.append(frame);
    }
    return selected;
}

QList<MonitoringFrame> FakeMonitoringService::framesWithKey(const QString &key, int link) const
{
    QList<MonitoringFrame> selected;
    for (const MonitoringFrame &frame : m_frames) {
        // Binary frames have an empty json(), so they never match.
        if ((link == 0 || frame.link == link) && frame.json().contains(key))
            selected.append(frame);
    }
    return selected;
}
