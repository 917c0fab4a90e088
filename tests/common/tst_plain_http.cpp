/*
 * Tests a small HTTP/1.x client. PlainHttp::ResponseReader is fed raw response bytes and reports
 * complete, failed or still needing more, and PlainHttp::get runs a whole exchange over TCP
 * against a local QTcpServer. The reader cases run each wire twice, whole and one byte at a time,
 * with a body bound of 10 bytes. They cover Content-Length, chunked and read-to-close framing,
 * interim answers, malformed heads and a body over the bound. Other cases stream the body to an
 * onBody sink, decide when the connection may be reused, and drive get through a normal request, a
 * silent peer on a virtual clock, a refused port and a dropped connection. The coroutines store
 * their outcome in a shared ExchangeResult that the test inspects afterwards.
 */
#include "common/clock.h"
#include "common/failure.h"
#include "common/plain_http.h"

#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Stored as int in the data columns; NeedsMore means the reader is neither complete nor failed.
enum class Outcome { Complete, Failed, NeedsMore };

// Either the response or the failure text is set, or neither, when a dropped connection gave no
// answer and no error. done marks that the coroutine has finished. It is held by shared_ptr so the
// coroutine and the test share the same object.
struct ExchangeResult
{
    std::optional<HttpResponse> response;
    std::optional<QString> failure;
    bool done = false;
};

// Runs PlainHttp::get with a 1024-byte bound and turns a thrown Failure into text, so the test
// checks values rather than exceptions; done is set on both paths.
QCoro::Task<> getInto(QUrl url, std::chrono::milliseconds timeout, std::shared_ptr<ExchangeResult> result)
{
    try {
        result->response = co_await PlainHttp::get(url, timeout, 1024);
    } catch (const Failure &failure) {
        result->failure = failure.text();
    }
    result->done = true;
}

// Like getInto, but on a socket that is already connected, which is moved in, with a fixed 5 s
// timeout.
QCoro::Task<> getOnInto(TcpSocketPtr socket, QUrl url, std::shared_ptr<ExchangeResult> result)
{
    try {
        result->response = co_await PlainHttp::get(std::move(socket), url, 5000ms, 1024);
    } catch (const Failure &failure) {
        result->failure = failure.text();
    }
    result->done = true;
}

} // namespace

class TestPlainHttp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Clears the instance set by aSilentPeerFailsAtTheDeadline, whose VirtualClock lives only on
    // that slot's stack.
    void cleanup() { Clock::setInstance(nullptr); }

    // Every answer is read once whole and once a byte at a time: the framing must not depend on how
    // the bytes arrive.
    void reader_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("endOfStream");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        const int complete = int(Outcome::Complete);
        const int failed = int(Outcome::Failed);
        const int needsMore = int(Outcome::NeedsMore);
        QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << false
                                << complete << 200 << QByteArray("hello");
        // The Content-Length of 2 decides: the body is "he" and the remaining bytes are ignored.
        QTest::newRow("bytes after the answer are ignored")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello") << false << complete << 200
            << QByteArray("he");
        QTest::newRow("error status is an answer")
            << QByteArray("HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nnah") << false << complete
            << 404 << QByteArray("nah");
        // Without a length the body runs to the end of the stream, so the same bytes complete only
        // once endOfStream is signalled, as the next row shows.
        QTest::newRow("no length, to the end") << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << true
                                               << complete << 200 << QByteArray("all of it");
        QTest::newRow("no length, still open")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << false << needsMore << 200 << QByteArray();
        // Chunk sizes are hex. The ";name=value" extension and the X-Sum trailer after the zero
        // chunk are skipped, so 4 + 2 bytes give "hello!".
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "4\r\nhell\r\n2;name=value\r\no!\r\n0\r\nX-Sum: 1\r\n\r\n")
                                 << false << complete << 200 << QByteArray("hello!");
        // A Transfer-Encoding list ending in Chunked, in any letter case, selects chunked framing,
        // and the Content-Length of 99 is ignored.
        QTest::newRow("chunked wins over a length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
                          "3\r\nabc\r\n0\r\n\r\n")
            << false << complete << 200 << QByteArray("abc");
        // The 100 answer is skipped; the answer reported is the 200 that follows it.
        QTest::newRow("interim answer first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            << false << complete << 200 << QByteArray("ok");
        // A 204 completes with an empty body and needs no end of stream.
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << complete
                                    << 204 << QByteArray();
        QTest::newRow("bare line feeds") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << false
                                         << complete << 200 << QByteArray("ok");
        // The reader's bound is 10, so an announced 11 fails once the head is read, before any
        // body byte arrives.
        QTest::newRow("announced length over the bound")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n") << false << failed << 200
            << QByteArray();
        QTest::newRow("body to the end over the bound")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n0123456789a") << false << failed << 200 << QByteArray();
        // Two 6-byte chunks total 12, over the bound of 10; the failure comes at the second size
        // line, before its data.
        QTest::newRow("chunk over the bound")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n6\r\n")
            << false << failed << 200 << QByteArray();
        // No status line could be parsed, so the status stays 0; in the next row, a four-digit
        // code is rejected the same way.
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n") << false << failed << 0
                                  << QByteArray();
        QTest::newRow("status not three digits")
            << QByteArray("HTTP/1.1 2000 OK\r\n\r\n") << false << failed << 0 << QByteArray();
        // The status line was already parsed, so 200 is kept even though the header line that
        // follows fails.
        QTest::newRow("header without a colon")
            << QByteArray("HTTP/1.1 200 OK\r\nbroken\r\n\r\n") << false << failed << 200 << QByteArray();
        QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n")
                                         << false << failed << 200 << QByteArray();
        QTest::newRow("chunk size not hex")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << false << failed
            << 200 << QByteArray();
        // The 2 data bytes must be followed by a line end; "XYZ" is not one.
        QTest::newRow("chunk without its line end")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXYZ") << false
            << failed << 200 << QByteArray();
        QTest::newRow("cut before the length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel") << true << failed << 200
            << QByteArray();
        QTest::newRow("cut inside the chunks")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel") << true << failed
            << 200 << QByteArray();
        QTest::newRow("cut inside the head")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-") << true << failed << 200 << QByteArray();
        // 70 KiB of header with no blank line fails without any end of stream, so the reader
        // limits the size of a head.
        QTest::newRow("head without end")
            << (QByteArray("HTTP/1.1 200 OK\r\nX-Pad: ") + QByteArray(70 * 1024, 'a')) << false << failed
            << 200 << QByteArray();
    }

    void reader()
    {
        QFETCH(QByteArray, wire);
        QFETCH(bool, endOfStream);
        QFETCH(int, outcome);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        // Byte-by-byte feeding stops as soon as feed returns true, as a caller would, so bytes
        // after a settled answer are never offered.
        for (const bool byByte : {false, true}) {
            // A body bound of 10 bytes, which each "over the bound" row exceeds.
            PlainHttp::ResponseReader reader(10);
            bool settled = false;
            if (byByte) {
                for (qsizetype i = 0; i < wire.size() && !settled; ++i)
                    settled = reader.feed(QByteArrayView(wire).sliced(i, 1));
            } else {
                settled = reader.feed(wire);
            }
            // endOfStream is only signalled when the row asks for it and the reader has not
            // already settled.
            if (endOfStream && !settled)
                reader.endOfStream();

            const char *const mode = byByte ? "byte by byte" : "whole";
            QVERIFY2(reader.complete() == (outcome == int(Outcome::Complete)), mode);
            QVERIFY2(reader.failed() == (outcome == int(Outcome::Failed)), mode);
            // The failure text must be non-empty exactly when the reader has failed.
            QVERIFY2(reader.failed() == !reader.failure().isEmpty(), mode);
            // The status is compared even for failed rows, so a reader that failed after the
            // status line still reports it.
            QCOMPARE(reader.response().statusCode, status);
            if (reader.complete())
                QCOMPARE(reader.response().body, body);
        }
    }

    // A body too large to hold goes to a sink as it arrives, beyond the reader's own bound; the head
    // decides whether the body is read at all; a body without a length counts only with a clean end.
    void streamedBody_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<bool>("cleanEnd");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QByteArray>("sunk");

        const int complete = int(Outcome::Complete);
        const int failed = int(Outcome::Failed);
        QTest::newRow("length beyond the bound")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello world!") << true << true
            << complete << QByteArray("hello world!");
        QTest::newRow("chunks beyond the bound")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "6\r\nhello \r\n6\r\nworld!\r\n0\r\n\r\n")
            << true << true << complete << QByteArray("hello world!");
        QTest::newRow("to the end, closed cleanly") << QByteArray("HTTP/1.1 200 OK\r\n\r\nhello world!")
                                                    << true << true << complete << QByteArray("hello world!");
        QTest::newRow("to the end, dropped") << QByteArray("HTTP/1.1 200 OK\r\n\r\nhello world!") << true
                                             << false << failed << QByteArray("hello world!");
        // With onHead returning false, the 3-byte body is neither sunk nor counted, yet the answer
        // completes.
        QTest::newRow("body not wanted")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnah") << false << false
            << complete << QByteArray();
    }

    void streamedBody()
    {
        QFETCH(QByteArray, wire);
        QFETCH(bool, wanted);
        QFETCH(bool, cleanEnd);
        QFETCH(int, outcome);
        QFETCH(QByteArray, sunk);

        for (const bool byByte : {false, true}) {
            PlainHttp::ResponseReader reader(10);
            QByteArray received;
            int heads = 0;
            // onHead's return value decides whether the body is read at all; counting calls shows
            // that neither feeding style calls it more than once.
            reader.onHead = [&](const HttpResponse &) {
                ++heads;
                return wanted;
            };
            // Body bytes go to this sink instead of response().body, which must stay empty; the
            // bound of 10 does not limit what is sunk.
            reader.onBody = [&](QByteArrayView bytes) {
                received += bytes;
                return true;
            };
            bool settled = false;
            // In whole mode i steps by the full size, so the loop feeds the entire wire once.
            for (qsizetype i = 0; i < wire.size() && !settled; i += byByte ? 1 : wire.size())
                settled = reader.feed(QByteArrayView(wire).sliced(i, byByte ? 1 : wire.size()));
            // cleanEnd separates a clean close from a drop: a read-to-close body completes only on
            // the clean one, although the sunk bytes are the same.
            if (!settled)
                reader.endOfStream(cleanEnd);

            const char *const mode = byByte ? "byte by byte" : "whole";
            QVERIFY2(reader.complete() == (outcome == int(Outcome::Complete)), mode);
            QVERIFY2(reader.failed() == (outcome == int(Outcome::Failed)), mode);
            QCOMPARE(heads, 1);
            QCOMPARE(received, sunk);
            // bodyBytes counts the bytes handed to the sink.
            QCOMPARE(reader.bodyBytes(), sunk.size());
            QVERIFY(reader.response().body.isEmpty());
        }
    }

    // A complete answer leaves the connection open for another request only when its end was framed,
    // nothing followed it, and the peer did not say it closes.
    void connectionStaysOpen_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("open");
        QTest::newRow("1.1 with a length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << true;
        QTest::newRow("1.1 chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                   "2\r\nok\r\n0\r\n\r\n")
                                     << true;
        QTest::newRow("1.1, closing")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok") << false;
        QTest::newRow("1.0") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << false;
        // HTTP/1.0 keeps the connection only when the peer asks for keep-alive; HTTP/1.1 keeps it
        // unless the peer says Close.
        QTest::newRow("1.0, keep-alive")
            << QByteArray("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok") << true;
        // A trailing X is an unread byte after the answer, so the connection cannot carry another
        // request.
        QTest::newRow("bytes after the answer")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokX") << false;
        QTest::newRow("bytes after the chunks")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nX") << false;
        // A read-to-close body ends only when the stream ends, so that connection is always
        // closed.
        QTest::newRow("body to the end") << QByteArray("HTTP/1.1 200 OK\r\n\r\nok") << false;
    }

    void connectionStaysOpen()
    {
        QFETCH(QByteArray, wire);
        QFETCH(bool, open);
        PlainHttp::ResponseReader reader(10);
        // feed returns true once the answer settles; otherwise only the read-to-close row is left
        // and completes at endOfStream.
        if (!reader.feed(wire))
            reader.endOfStream();
        QVERIFY(reader.complete());
        QCOMPARE(reader.leavesConnectionOpen(), open);
    }

    // The request is a plain GET that asks the peer to close, with the port in the Host header.
    void requestOnTheWire()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray received;
        // The peer answers once the request head ends with a blank line; a GET carries no body.
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *peer = server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, peer, [&received, peer] {
                received += peer->readAll();
                if (received.endsWith("\r\n\r\n"))
                    peer->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
            });
        });
        QUrl url(QStringLiteral("http://127.0.0.1/api/v1/info?x=1"));
        url.setPort(server.serverPort());
        const auto result = std::make_shared<ExchangeResult>();
        QCoro::waitFor(getInto(url, 5000ms, result));

        QVERIFY2(result->response, qPrintable(result->failure.value_or(QString())));
        // The path and query come from the URL, the Host header carries the server's port, and the
        // request asks the peer to close.
        QCOMPARE(received, "GET /api/v1/info?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                               QByteArray::number(server.serverPort()) + "\r\nConnection: close\r\n\r\n");
        QCOMPARE(result->response->statusCode, 200);
        // The lookup with a lower-case name finds Content-Type, so header names match regardless
        // of letter case.
        QCOMPARE(result->response->header("content-type"), QByteArray("text/plain"));
        QCOMPARE(result->response->body, QByteArray("ok"));
        QCOMPARE(result->response->url, url);
    }

    // A peer that accepts and never answers: the exchange ends at its deadline on the clock.
    void aSilentPeerFailsAtTheDeadline()
    {
        VirtualClock clock;
        // get takes its deadline from Clock, so the virtual clock lets the test move time forward
        // without waiting.
        Clock::setInstance(&clock);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> peers;
        connect(&server, &QTcpServer::newConnection, this, [&] { peers << server.nextPendingConnection(); });
        QUrl url(QStringLiteral("http://127.0.0.1/"));
        url.setPort(server.serverPort());
        const auto result = std::make_shared<ExchangeResult>();
        auto task = getInto(url, 15000ms, result);

        // Time is only advanced after the peer has accepted the connection.
        QTRY_COMPARE(peers.size(), 1);
        // 14.9 s of the 15 s timeout have passed; after letting events run, the exchange must
        // still be waiting.
        clock.advance(14900ms);
        QTest::qWait(20);
        QVERIFY(!result->done);
        // Once the clock passes the deadline the exchange must finish, with a failure naming host,
        // port and the timeout in seconds.
        QVERIFY(clock.advanceUntil([&] { return result->done; }, 200ms, 10ms));
        QVERIFY(result->failure);
        QCOMPARE(*result->failure,
                 QStringLiteral("No answer from 127.0.0.1:%1 within 15 s").arg(server.serverPort()));
        // Waiting on the task lets the coroutine finish before the server and clock go out of
        // scope.
        QCoro::waitFor(task);
    }

    void aRefusedConnectionFails()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QUrl url(QStringLiteral("http://127.0.0.1/"));
        url.setPort(server.serverPort());
        // The port is read first, then the server is closed so nothing accepts there; the failure
        // text must mention "refused".
        server.close(); // nothing listens there any more
        const auto result = std::make_shared<ExchangeResult>();
        QCoro::waitFor(getInto(url, 5000ms, result));
        QVERIFY(result->failure);
        QVERIFY2(result->failure->contains(QStringLiteral("refused"), Qt::CaseInsensitive),
                 qPrintable(*result->failure));
    }

    // A connection that the peer dropped before it answered anything gives no answer and no failure, so
    // that the caller may ask again on a fresh one; one dropped in the middle of an answer fails.
    void aDroppedConnection_data()
    {
        QTest::addColumn<QByteArray>("sentBeforeClosing");
        QTest::addColumn<bool>("fails");
        QTest::newRow("before any byte") << QByteArray() << false;
        QTest::newRow("inside the head") << QByteArray("HTTP/1.1 200 OK\r\n") << true;
    }

    void aDroppedConnection()
    {
        QFETCH(QByteArray, sentBeforeClosing);
        QFETCH(bool, fails);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *peer = server.nextPendingConnection();
            // The peer reads the request, sends the row's bytes (possibly none) and closes.
            connect(peer, &QTcpSocket::readyRead, peer, [peer, sentBeforeClosing] {
                peer->readAll();
                peer->write(sentBeforeClosing);
                peer->disconnectFromHost();
            });
        });
        // TcpCheck::open gives an already connected socket, which getOnInto passes to the socket
        // overload of get.
        TcpSocketPtr socket =
            QCoro::waitFor(TcpCheck::open(QStringLiteral("127.0.0.1"), server.serverPort(), 5000ms));
        QVERIFY(socket);
        const auto result = std::make_shared<ExchangeResult>();
        QCoro::waitFor(getOnInto(std::move(socket), QUrl(QStringLiteral("http://127.0.0.1/")), result));
        // Neither row gives a response; only the row that sent part of a head reports a failure.
        QVERIFY(!result->response);
        QCOMPARE(result->failure.has_value(), fails);
    }
};

QTEST_GUILESS_MAIN(TestPlainHttp)
#include "tst_plain_http.moc"
