// A miner's answers as they arrive on the connection: the web page of the probe and the information read,
// each a whole HTTP answer (status line, headers, a body of fixed length, chunked or to the end of the
// stream), read by the same code as on a farm, over a local socket pair. The first byte chooses the
// reader; the rest is what the "miner" sends before it closes the connection.
//
// The login and the firmware upload go through Qt's HTTP client; their answers are read by the same JSON
// decoding as the information, which this target reaches.
#include "event_log/event_log.h"
#include "fuzz_input.h"
#include "miner/miner_gorvainos.h"
#include "miner/miner_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// An address nobody serves: a reader that wants a fresh connection is refused at once.
const QString kHost = QStringLiteral("127.77.77.77");

// One end of a socket pair holding the answer, closed for writing after it; the other end for the reader.
TcpSocketPtr connectionWithAnswer(const QByteArray &answer)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return {};
    // A small answer fits the socket's buffer; a larger one is cut, as a miner that stops sending.
    const QByteArray sent = answer.left(128 * 1024);
    qsizetype written = 0;
    while (written < sent.size()) {
        const ssize_t n = ::write(fds[1], sent.constData() + written, size_t(sent.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::shutdown(fds[1], SHUT_WR);
    TcpSocketPtr socket(new QTcpSocket);
    if (!socket->setSocketDescriptor(fds[0])) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    // The request the reader sends lands in the other end's buffer, which nobody reads; it is closed
    // when the reader is done.
    QObject::connect(socket.get(), &QObject::destroyed, [fd = fds[1]] { ::close(fd); });
    return socket;
}

bool s_done = false;
MinerPtr s_found;

QCoro::Task<> probe(TcpSocketPtr connection)
{
    s_found = co_await MinerProbe::overConnection(std::move(connection), kHost);
    s_done = true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // The catalogue lookup after a readable information answer is refused at once, with no traffic.
    qputenv("QUARNHUB_UPDATE_URL", "http://127.77.77.77:9");
    EventLog::instance().setCapacity(64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const int reader = in.pick(2);
    TcpSocketPtr connection = connectionWithAnswer(in.rest());
    if (!connection)
        return 0;
    if (reader == 0) {
        s_done = false;
        auto task = probe(std::move(connection));
        while (!s_done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // A page with the marker: the new miner reads its information on the same connection, which the
        // page's answer may have left open (the fuzzer can send both answers in one stream).
        while (s_found && !s_found->hasRefreshed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        s_found.reset();
    } else {
        const auto miner =
            MinerQuarnOS::create(QUrl(QStringLiteral("http://%1/").arg(kHost)), std::move(connection));
        while (!miner->hasRefreshed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (qEnvironmentVariableIsSet("QUARNHUB_FUZZ_VERBOSE"))
            std::fprintf(stderr, "information: %s\n", qPrintable(miner->infos().join(u'|')));
    }
    if (qEnvironmentVariableIsSet("QUARNHUB_FUZZ_VERBOSE")) {
        for (const EventRecord &record : EventLog::instance().records())
            std::fprintf(stderr, "log: %s %s\n", qPrintable(record.message),
                         record.response ? qPrintable(record.response->body.left(80)) : "");
    }
    EventLog::instance().clear();
    return 0;
}
