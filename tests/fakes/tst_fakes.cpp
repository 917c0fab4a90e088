/*
 * Tests the loopback test doubles: FakeFarm and FakeMiner serving miner pages and the HTTP API,
 * MultipartParser, FakeUpdateService over verified TLS, and the address helpers. initTestCase must
 * run first: it turns off any proxy and installs the test CA, which the TLS slots need. Each slot
 * makes its own farm or service and drives it through QNetworkAccessManager with send() and
 * finished(), or writes raw bytes with rawExchange where the exact wire matters. It then checks
 * both what the client got and what the fake recorded in its HttpRequest. Hold and release gates
 * keep answers back so slots can count uploads or downloads in flight.
 */
#include "fake_farm.h"
#include "fake_update_service.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using Headers = QList<QPair<QByteArray, QByteArray>>;

namespace {

// Used both as the URL path and as the key under which fakes record, count and hold upload
// requests.
const QString uploadPath = QStringLiteral("/api/v1/firmware/update");
// Letters and digits only, written unquoted; uploadRefused shows the miner refusing a quoted
// boundary or one with '/' or '+'.
const QByteArray plainBoundary = "QuarnBoundary7f3a9c";

QHostAddress fakesAddress(int host)
{
    return loopbackAddress(TestSlice::Fakes, host);
}

// GET goes through get(); every other method, POST included, goes through sendCustomRequest with
// the body. Headers are set in the order given, which unlock needs in order to check that order is
// kept. The caller owns the reply.
QNetworkReply *send(QNetworkAccessManager &nam, const QByteArray &method, const QUrl &url,
                    const QByteArray &body = {}, const Headers &headers = {})
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    if (method == "GET")
        return nam.get(request);
    return nam.sendCustomRequest(request, method, body);
}

// The isFinished check must come first: a reply that is already done emits finished no more, and
// the spy would only time out. QSignalSpy::wait runs the event loop while it waits.
bool finished(QNetworkReply *reply, int timeoutMs = 10000)
{
    if (reply->isFinished())
        return true;
    QSignalSpy spy(reply, &QNetworkReply::finished);
    return spy.wait(timeoutMs);
}

// Gives 0 when the reply carries no HTTP status, for instance when nothing was answered.
int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// What a raw client saw: the bytes, and whether the server closed the connection.
struct RawResult
{
    // Everything read, in arrival order.
    QByteArray bytes;
    // Set once the server drops the connection.
    bool closed = false;
    // How many readyRead callbacks came; trickledPageNeverCompletes uses it to count pieces.
    int reads = 0;
};

// Sends raw bytes to a fake and collects the answer until the server closes or `waitMs` passes.
RawResult rawExchange(const QHostAddress &address, quint16 port, const QByteArray &request, int waitMs)
{
    RawResult result;
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        result.bytes += socket.readAll();
        ++result.reads;
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { result.closed = true; });
    // The request is written once the connection is up.
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    bool refused = false;
    // Only a refused connection ends the wait early; any other error leaves it running until the
    // deadline.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
        refused = refused || error == QAbstractSocket::ConnectionRefusedError;
    });
    socket.connectToHost(address, port);
    const QDeadlineTimer deadline(waitMs);
    // Each round waits up to 20 ms for events, so the loop sleeps instead of spinning.
    while (!result.closed && !refused && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return result;
}

struct TestPart
{
    // By default a part is a text field, with no filename and no Content-Type.
    TestPart(const QByteArray &name, const QByteArray &content, const QByteArray &filename = {},
             bool isFile = false, const QByteArray &contentType = {})
        : name(name), content(content), filename(filename), isFile(isFile), contentType(contentType)
    {}
    QByteArray name;
    QByteArray content;
    QByteArray filename; // written when isFile
    bool isFile;
    QByteArray contentType;
};

// A multipart/form-data body as a careful client writes it: plain boundary, CRLF everywhere.
QByteArray multipartBody(const QByteArray &boundary, const QList<TestPart> &parts, bool closed = true)
{
    QByteArray body;
    for (const TestPart &part : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + part.name + '"';
        // The filename is written only for a file part with a non-empty name, so {"file", "FW"}
        // has none.
        if (part.isFile && !part.filename.isEmpty())
            body += "; filename=\"" + part.filename + '"';
        body += "\r\n";
        if (!part.contentType.isEmpty())
            body += "Content-Type: " + part.contentType + "\r\n";
        // The blank line ends the part's headers; the CRLF after the content belongs to the next
        // delimiter.
        body += "\r\n" + part.content + "\r\n";
    }
    // Leaving the closing delimiter off gives the body for the "no closing boundary" row.
    if (closed)
        body += "--" + boundary + "--\r\n";
    return body;
}

// The generated bytes depend only on name and offset, as download checks with two overlapping
// slices, so a body and its expected hash can be rebuilt from the size alone.
QByteArray firmwareBytes(qint64 size)
{
    return FakeUpdateService::fileContent(QStringLiteral("/test-upload.bin"), 0, size);
}

// keep_settings first, then the file with a content type but no filename: the order and form the
// miner accepts.
QList<TestPart> uploadParts(const QByteArray &keepSettings, const QByteArray &firmware)
{
    return {{"keep_settings", keepSettings}, {"file", firmware, {}, true, "application/octet-stream"}};
}

// The token goes in a bearer header; the boundary is the plain one unless a caller passes another.
Headers uploadHeaders(const QString &token, const QByteArray &boundary = plainBoundary)
{
    return {{"Authorization", "Bearer " + token.toUtf8()},
            {"Content-Type", "multipart/form-data; boundary=" + boundary}};
}

} // namespace

class TestFakes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before every other slot.
    void initTestCase()
    {
        // Loopback only, never through a proxy that the environment might name.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // If the CA could not be made, errorString says why.
        const TestCa &ca = TestCa::instance();
        QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
        ca.installAsDefault();
    }

    // ---------------------------------------------------------------- addresses and farm set-up

    void loopbackAddresses()
    {
        QCOMPARE(loopbackAddress(TestSlice::Fakes, 1), QHostAddress(QStringLiteral("127.0.10.1")));
        QCOMPARE(loopbackHost(TestSlice::Simulator, 254), QStringLiteral("127.0.2.254"));
        QVERIFY(loopbackAddress(TestSlice::Cli, 7).isLoopback());
    }

    void farmRefusesWhatItMustNot()
    {
        FakeFarm farm;
        // Never anything but loopback: the address is refused before any socket is made.
        QVERIFY(!farm.addMiner(QHostAddress(QStringLiteral("192.168.1.2"))));
        QVERIFY(farm.errorString().contains(QStringLiteral("loopback")));
        // The wildcard address is refused as well, not only outside hosts.
        QVERIFY(!farm.addMiner(QHostAddress::AnyIPv4));
        QVERIFY(farm.addMiner(fakesAddress(1)));
        // A second miner on an address already in use is refused.
        QVERIFY(!farm.addMiner(fakesAddress(1)));
        // All or none: host 255 does not exist, so the miners made before it are gone again.
        QVERIFY(farm.addMiners(TestSlice::Fakes, 253, 3).isEmpty());
        // Hosts 253, 254 and 255 were asked for. 255 fails, so 253 and 254 are removed and only
        // the first miner stays.
        QCOMPARE(farm.miners().size(), 1);
        QVERIFY(!farm.miner(fakesAddress(253)));
        // Hosts 2 to 4 are all valid, so all three are made; the third is 127.0.10.4.
        QCOMPARE(farm.addMiners(TestSlice::Fakes, 2, 3).size(), 3);
        QCOMPARE(farm.miner(QStringLiteral("127.0.10.4"))->baseUrl(),
                 QUrl(QStringLiteral("http://127.0.10.4/")));
    }

    void stopClosesListenersAndConnections()
    {
        FakeFarm farm;
        FakeMiner *miner = farm.addMiner(fakesAddress(1));
        QVERIFY2(miner, qPrintable(farm.errorString()));
        // A silent miner reads the request and never answers, so one connection is still open when
        // stop() runs; stop must close it as well as the listener.
        miner->config().silent = true;
        QTcpSocket client;
        client.connectToHost(miner->address(), 80);
        client.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        // QTRY_COMPARE runs the event loop until the miner has read the request.
        QTRY_COMPARE(miner->requestCount(QStringLiteral("/")), 1);
        QCOMPARE(miner->connectionCount(), 1);
        farm.stop();
        QVERIFY(!miner->isListening());
        QCOMPARE(miner->connectionCount(), 0);
        // The closed connection reaches the client as a disconnect.
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QTcpSocket late;
        QSignalSpy refused(&late, &QTcpSocket::errorOccurred);
        late.connectToHost(miner->address(), 80);
        // Nothing listens on port 80 any more, so a new connection is refused instead of left
        // pending.
        QVERIFY(refused.wait(5000));
        QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
    }

    // ---------------------------------------------------------------- miner pages and API

    void page_data()
    {
        // page is the content to serve, empty for the default page; marker says whether the served
        // page holds the marker text.
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("marker");
        QTest::newRow("default page") << QByteArray() << 200 << true;
        QTest::newRow("other device") << QByteArray("<html><body>Router login</body></html>") << 200 << false;
        // A marker page served with 404 still counts as marked: status and content are set apart.
        QTest::newRow("marker with 404") << QByteArray("<html>GorvainOS not found</html>") << 404 << true;
        // The marker is matched with its exact case only.
        QTest::newRow("marker in other case") << QByteArray("<html>gorvainos</html>") << 200 << false;
    }
    void page()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, status);
        QFETCH(bool, marker);
        FakeFarm farm;
        FakeMinerConfig config;
        config.page = page;
        config.pageStatus = status;
        FakeMiner *miner = farm.addMiner(fakesAddress(1), config);
        QVERIFY2(miner, qPrintable(farm.errorString()));
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(send(nam, "GET", miner->baseUrl()));
        QVERIFY(finished(reply.get()));
        QCOMPARE(statusOf(reply.get()), status);
        QCOMPARE(reply->readAll().contains("GorvainOS"), marker);
        const HttpRequest request = miner->lastRequest(QStringLiteral("/"));
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.answerStatus, status);
        // The fake records the local address the connection came in on, which is the miner's own
        // address.
        QCOMPARE(request.localAddress, miner->address());
    }

    void info_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<int>("status");
        QTest::newRow("default") << false << 200;
        QTest::newRow("configured") << true << 200;
        // A forced status still serves the info object as the body.
        QTest::newRow("status 500") << false << 500;
    }
    void info()
    {
        QFETCH(bool, custom);
        QFETCH(int, status);
        FakeFarm farm;
        FakeMinerConfig config;
        config.infoStatus = status;
        if (custom)
            config.info = QJsonObject{{QStringLiteral("model"), QStringLiteral("Model X")}};
        FakeMiner *miner = farm.addMiner(fakesAddress(2), config);
        QVERIFY2(miner, qPrintable(farm.errorString()));
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(send(nam, "GET", miner->url(QStringLiteral("/api/v1/info"))));
        QVERIFY(finished(reply.get()));
        QCOMPARE(statusOf(reply.get()), status);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("application/json"));
        const QJsonObject info = QJsonDocument::fromJson(reply->readAll()).object();
        // Whatever the configuration, the served JSON equals the miner's infoObject().
        QCOMPARE(info, miner->infoObject());
        if (custom) {
            QCOMPARE(info.value(QStringLiteral("model")).toString(), QStringLiteral("Model X"));
            // A configured info object is served in place of the default, so the default fields
            // are not checked.
            return;
        }
        for (const char *key : {"model", "platform", "install_type", "build_name", "fw_version"})
            QVERIFY2(info.value(QLatin1String(key)).isString(), key);
        const QJsonObject network = info.value(QStringLiteral("system"))
                                        .toObject()
                                        .value(QStringLiteral("network_status"))
                                        .toObject();
        // The default hostname and MAC come from the address 127.0.10.2. The hostname takes its
        // last two bytes, and the MAC puts all four bytes in hex after 02:00, so 127 becomes 7f
        // and 10 becomes 0a.
        QCOMPARE(network.value(QStringLiteral("hostname")).toString(), QStringLiteral("miner-10-2"));
        QCOMPARE(network.value(QStringLiteral("mac")).toString(), QStringLiteral("02:00:7f:00:0a:02"));
    }

    // forcedStatus overrides the answer status but not the body: the forced 500 row still carries
    // the token.
    void unlock_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<int>>("forcedStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("token");
        QTest::newRow("right password")
            << QByteArray("{\"pw\":\"s3cret\"}") << std::optional<int>() << 200 << "tok-1";
        QTest::newRow("wrong password")
            << QByteArray("{\"pw\":\"admin\"}") << std::optional<int>() << 403 << QString();
        // A body that is not JSON is refused with 400.
        QTest::newRow("not JSON") << QByteArray("pw=s3cret") << std::optional<int>() << 400 << QString();
        QTest::newRow("forced 500") << QByteArray("{\"pw\":\"s3cret\"}") << std::optional<int>(500) << 500
                                    << "tok-1";
    }
    void unlock()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<int>, forcedStatus);
        QFETCH(int, status);
        QFETCH(QString, token);
        FakeFarm farm;
        FakeMinerConfig config;
        config.password = QStringLiteral("s3cret");
        config.token = QStringLiteral("tok-1");
        config.unlockStatus = forcedStatus;
        FakeMiner *miner = farm.addMiner(fakesAddress(3), config);
        QVERIFY2(miner, qPrintable(farm.errorString()));
        QNetworkAccessManager nam;
        // Mixed-case names in a set order, so the check below can see both order and case kept.
        const Headers headers = {{"Content-Type", "application/json; charset=utf-8"}, {"X-Trace", "a"}};
        std::unique_ptr<QNetworkReply> reply(
            send(nam, "POST", miner->url(QStringLiteral("/api/v1/unlock")), body, headers));
        QVERIFY(finished(reply.get()));
        QCOMPARE(statusOf(reply.get()), status);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("token")).toString(),
                 token);

        const HttpRequest request = miner->lastRequest(QStringLiteral("/api/v1/unlock"));
        QCOMPARE(request.body, body);
        // header() finds the name in any case, while the list itself keeps the client's spelling.
        QCOMPARE(request.header("content-type"), QByteArray("application/json; charset=utf-8"));
        // Headers keep their order and the case the client wrote them in.
        qsizetype contentType = -1, trace = -1;
        for (qsizetype i = 0; i < request.headers.size(); ++i) {
            if (request.headers.at(i).first == "Content-Type")
                contentType = i;
            if (request.headers.at(i).first == "X-Trace")
                trace = i;
        }
        QVERIFY(contentType >= 0 && trace > contentType);
        // The fake hashes the body exactly as it was received.
        QCOMPARE(request.bodySha256, QCryptographicHash::hash(body, QCryptographicHash::Sha256));
    }

    // The miner is set to demand a token, so a call without one gets 401. The other rows cover a
    // wrong method (405), bad JSON (400), an unknown path (404) and a plain-text log.
    void bridgeCalls_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("summary") << QByteArray("GET") << "/api/v1/summary" << QByteArray() << true << 200
                                 << QByteArray("application/json");
        QTest::newRow("restart") << QByteArray("POST") << "/api/v1/mining/restart" << QByteArray("null")
                                 << true << 200 << QByteArray("application/json");
        QTest::newRow("find miner") << QByteArray("POST") << "/api/v1/find-miner" << QByteArray("null")
                                    << true << 200 << QByteArray("application/json");
        QTest::newRow("reboot by GET") << QByteArray("GET") << "/api/v1/system/reboot" << QByteArray() << true
                                       << 405 << QByteArray("application/json");
        QTest::newRow("settings") << QByteArray("GET") << "/api/v1/settings" << QByteArray() << true << 200
                                  << QByteArray("application/json");
        QTest::newRow("change settings") << QByteArray("POST") << "/api/v1/settings"
                                         << QByteArray("{\"password\":{\"current\":\"a\",\"pw\":\"b\"}}")
                                         << true << 200 << QByteArray("application/json");
        QTest::newRow("settings not JSON") << QByteArray("POST") << "/api/v1/settings" << QByteArray("{")
                                           << true << 400 << QByteArray("application/json");
        QTest::newRow("autotune log") << QByteArray("GET") << "/api/v1/logs/autotune" << QByteArray() << true
                                      << 200 << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("summary without token") << QByteArray("GET") << "/api/v1/summary" << QByteArray()
                                               << false << 401 << QByteArray("application/json");
        QTest::newRow("unknown path") << QByteArray("GET") << "/api/v1/nothing" << QByteArray() << true << 404
                                      << QByteArray("application/json");
    }
    void bridgeCalls()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, withToken);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        FakeFarm farm;
        FakeMinerConfig config;
        config.apiRequiresToken = true;
        FakeMiner *miner = farm.addMiner(fakesAddress(4), config);
        QVERIFY2(miner, qPrintable(farm.errorString()));
        QNetworkAccessManager nam;
        // Content-Type is sent on every call, GET included.
        Headers headers = {{"Content-Type", "application/json"}};
        if (withToken)
            headers.append({"Authorization", "Bearer " + miner->token().toUtf8()});
        std::unique_ptr<QNetworkReply> reply(send(nam, method, miner->url(path), body, headers));
        QVERIFY(finished(reply.get()));
        QCOMPARE(statusOf(reply.get()), status);
        QCOMPARE(reply->rawHeader("Content-Type"), contentType);
        const QByteArray answer = reply->readAll();
        // For a refused call, only the status and Content-Type are checked.
        if (status != 200)
            return;
        // The settings answer reports the miner's own address.
        if (path == QStringLiteral("/api/v1/settings") && method == "GET") {
            const QJsonObject network =
                QJsonDocument::fromJson(answer).object().value(QStringLiteral("network")).toObject();
            QCOMPARE(network.value(QStringLiteral("ipaddress")).toString(), miner->host());
        } else if (contentType.startsWith("application/json")) {
            QVERIFY(QJsonDocument::fromJson(answer).isObject());
        } else {
            // The autotune log is served as the miner's log text, unchanged.
            QCOMPARE(answer, miner->logText(QStringLiteral("autotune")));
        }
    }

    // ---------------------------------------------------------------- firmware upload

    void multipartParserAnySplit()
    {
        // The body arrives in pieces of any size; a delimiter cut in two must still be found, and a
        // "\r\n--" inside the content that is not the boundary must stay content.
        const QByteArray content = "ab\r\n--QuarnBoundary7f3\r\n--Quarn\r\nz";
        // The content holds "\r\n--" followed by a leading part of the boundary, then again with a
        // shorter part: 34 bytes in all, more than the keep limit of 16 used below.
        const QByteArray body = multipartBody(plainBoundary, uploadParts("false", content));
        const QByteArray type = "multipart/form-data; boundary=" + plainBoundary;
        // Every pair of cut points, the second in steps of 7, splits the body into three pieces,
        // the first or last of which may be empty.
        for (qsizetype cut = 0; cut <= body.size(); ++cut) {
            for (qsizetype second = cut; second <= body.size(); second += 7) {
                // A fresh parser for each split, keeping at most 16 bytes of a part's content.
                MultipartParser parser(type, 16);
                parser.feed(QByteArrayView(body).first(cut));
                parser.feed(QByteArrayView(body).sliced(cut, second - cut));
                parser.feed(QByteArrayView(body).sliced(second));
                // finish() marks the end of input, after which ok() and parts() are read.
                parser.finish();
                QVERIFY2(parser.ok(), qPrintable(parser.error()));
                QCOMPARE(parser.parts().size(), 2);
                QCOMPARE(parser.parts().at(0).text(), QStringLiteral("false"));
                const MultipartPart &file = parser.parts().at(1);
                QCOMPARE(file.size, content.size());
                // Contents not kept are still measured and hashed as they pass.
                QCOMPARE(file.sha256, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
                QVERIFY(!file.contentKept); // larger than the keep limit of 16 bytes
            }
        }
        // One byte at a time, with the default keep limit, which holds these 34 bytes, so the
        // content itself can be compared.
        MultipartParser byteByByte(type);
        for (char c : body)
            byteByByte.feed(QByteArrayView(&c, 1));
        byteByByte.finish();
        QVERIFY(byteByByte.ok());
        QCOMPARE(byteByByte.parts().at(1).content, content);
    }

    void uploadAccepted_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("keepSettings");
        // 4096 bytes fits under the 1 MiB limits, so both the request body and the file part are
        // kept; 3 MiB + 17 bytes is only hashed.
        QTest::newRow("small, body kept") << qint64(4096) << QByteArray("true");
        QTest::newRow("3 MB, hashed only") << qint64(3 * 1024 * 1024 + 17) << QByteArray("false");
    }
    void uploadAccepted()
    {
        QFETCH(qint64, size);
        QFETCH(QByteArray, keepSettings);
        FakeFarm farm;
        FakeMiner *miner = farm.addMiner(fakesAddress(5));
        QVERIFY2(miner, qPrintable(farm.errorString()));
        QNetworkAccessManager nam;
        const QByteArray firmware = firmwareBytes(size);
        const QByteArray body = multipartBody(plainBoundary, uploadParts(keepSettings, firmware));
        std::unique_ptr<QNetworkReply> reply(
            send(nam, "POST", miner->url(uploadPath), body, uploadHeaders(miner->token())));
        // A longer timeout for the 3 MB body.
        QVERIFY(finished(reply.get(), 30000));
        QCOMPARE(statusOf(reply.get()), 200);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("after")).toInt(),
                 3);

        const HttpRequest request = miner->lastRequest(uploadPath);
        QVERIFY2(request.multipartError.isEmpty(), qPrintable(request.multipartError));
        QVERIFY(request.handlerError.isEmpty());
        // bodySize and bodySha256 cover the whole multipart body. bodyKept and contentKept follow
        // the 1 MiB limits on the whole body and on the file part.
        QCOMPARE(request.bodySize, body.size());
        QCOMPARE(request.bodyKept, body.size() <= 1024 * 1024);
        QCOMPARE(request.bodySha256, QCryptographicHash::hash(body, QCryptographicHash::Sha256));
        QCOMPARE(request.parts.size(), 2);
        QCOMPARE(request.parts.at(0).name, QByteArray("keep_settings"));
        QCOMPARE(request.parts.at(0).text(), QString::fromLatin1(keepSettings));
        // A text field carries no filename, and uploadParts writes none for the file either.
        QVERIFY(!request.parts.at(0).hasFilename);
        const MultipartPart *file = request.part("file");
        QVERIFY(file);
        QVERIFY(!file->hasFilename);
        QCOMPARE(file->contentType, QByteArray("application/octet-stream"));
        QCOMPARE(file->size, size);
        QCOMPARE(file->sha256, QCryptographicHash::hash(firmware, QCryptographicHash::Sha256));
        QCOMPARE(file->contentKept, size <= 1024 * 1024);
        // After the answer, the upload counts as received and no longer in flight; with one upload
        // at a time, the farm-wide peak is 1.
        QCOMPARE(miner->uploadsReceived(), 1);
        QCOMPARE(miner->uploadsInFlight(), 0);
        QCOMPARE(farm.maxUploadsInFlight(), 1);
    }

    void uploadRefused_data()
    {
        // Each row is an upload the miner must refuse, with its status and a piece of the
        // handler's error text. The failures are: boundary quoting or characters, missing or extra
        // parts, part order, a text field sent as a file, no closing delimiter, bare LF line ends,
        // a non-multipart type, or a wrong token.
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("rightToken");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QByteArray plainType = "multipart/form-data; boundary=" + plainBoundary;
        const QByteArray good = multipartBody(plainBoundary, uploadParts("true", "FW"));
        // The body is the good one; only the quotes around the boundary in the header differ.
        QTest::newRow("quoted boundary")
            << QByteArray("multipart/form-data; boundary=\"" + plainBoundary + '"') << good << true << 400
            << "quoted boundary";
        QTest::newRow("boundary with slash and plus")
            << QByteArray("multipart/form-data; boundary=ab/c+d")
            << multipartBody("ab/c+d", uploadParts("true", "FW")) << true << 400 << "letters and digits";
        QTest::newRow("no keep_settings")
            << plainType << multipartBody(plainBoundary, {{"file", "FW", "fw.bin", true}}) << true << 400
            << "keep_settings";
        QTest::newRow("no file part")
            << plainType << multipartBody(plainBoundary, {{"keep_settings", "true"}}) << true << 400
            << "\"file\"";
        // keep_settings sent with a filename counts as a file, not a text field.
        QTest::newRow("keep_settings as a file")
            << plainType
            << multipartBody(plainBoundary, {{"keep_settings", "true", "k.txt", true}, {"file", "FW"}})
            << true << 400 << "not a text field";
        // The firmware's parser takes the text field first, then the file, and nothing else.
        QTest::newRow("file before keep_settings")
            << plainType << multipartBody(plainBoundary, {{"file", "FW"}, {"keep_settings", "true"}}) << true
            << 400 << "not keep_settings, file";
        QTest::newRow("file named, before keep_settings")
            << plainType
            << multipartBody(plainBoundary, {{"file", "FW", "fw.bin", true}, {"keep_settings", "false"}})
            << true << 400 << "parts in the order file, keep_settings";
        QTest::newRow("a third part")
            << plainType
            << multipartBody(plainBoundary, {{"keep_settings", "true"}, {"file", "FW"}, {"note", "x"}})
            << true << 400 << "parts in the order keep_settings, file, note";
        QTest::newRow("two file parts")
            << plainType
            << multipartBody(plainBoundary, {{"keep_settings", "true"}, {"file", "A"}, {"file", "B"}}) << true
            << 400 << "two parts named";
        QTest::newRow("no closing boundary")
            << plainType << multipartBody(plainBoundary, uploadParts("true", "FW"), false) << true << 400
            << "before the closing boundary";
        // With every CRLF turned into LF, no delimiter line is found.
        QTest::newRow("LF line ends") << plainType << QByteArray(good).replace("\r\n", "\n") << true << 400
                                      << "malformed multipart body";
        QTest::newRow("not multipart")
            << QByteArray("application/octet-stream") << QByteArray("FW") << true << 400 << "not multipart";
        // A wrong token is refused with 401, whatever the body.
        QTest::newRow("wrong token") << plainType << good << false << 401 << "bearer token";
    }
    void uploadRefused()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, rightToken);
        QFETCH(int, status);
        QFETCH(QString, error);
        FakeFarm farm;
        FakeMiner *miner = farm.addMiner(fakesAddress(6));
        QVERIFY2(miner, qPrintable(farm.errorString()));
        QNetworkAccessManager nam;
        // "Bearer null" stands for the wrong token.
        const Headers headers = {{"Authorization", rightToken
                                                       ? QByteArray("Bearer " + miner->token().toUtf8())
                                                       : QByteArray("Bearer null")},
                                 {"Content-Type", contentType}};
        std::unique_ptr<QNetworkReply> reply(send(nam, "POST", miner->url(uploadPath), body, headers));
        QVERIFY(finished(reply.get()));
        QCOMPARE(statusOf(reply.get()), status);
        const HttpRequest request = miner->lastRequest(uploadPath);
        // error is matched as a piece of handlerError, not the whole text.
        QVERIFY2(request.handlerError.contains(error), qPrintable(request.handlerError));
        QCOMPARE(request.answerStatus, status);
        // A refused upload is not left counted as in flight.
        QCOMPARE(miner->uploadsInFlight(), 0);
    }

    void uploadFromQtMultipartIsRefused()
    {
        // QHttpMultiPart quotes its boundary; a miner's strict parser refuses that upload.
        FakeFarm farm;
        FakeMiner *miner = farm.addMiner(fakesAddress(6));
        QVERIFY2(miner, qPrintable(farm.errorString()));
        QNetworkAccessManager nam;
        // The reply owns it after setParent below, so it is freed when the reply goes.
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart keep;
        keep.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"keep_settings\""));
        keep.setBody("true");
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\""));
        file.setBody("FW");
        multiPart->append(keep);
        multiPart->append(file);
        QNetworkRequest request(miner->url(uploadPath));
        request.setRawHeader("Authorization", "Bearer " + miner->token().toUtf8());
        // QNetworkAccessManager writes the Content-Type from the multipart, boundary quoted, so no
        // such header is set here.
        std::unique_ptr<QNetworkReply> reply(nam.post(request, multiPart));
        multiPart->setParent(reply.get());
        QVERIFY(finished(reply.get()));
        QCOMPARE(statusOf(reply.get()), 400);
        // The refusal comes from the multipart check of the boundary.
        QCOMPARE(miner->lastRequest(uploadPath).multipartError, QStringLiteral("quoted boundary"));
    }

    void uploadsInFlightWithGate()
    {
        FakeFarm farm;
        // Hosts 20 to 22 in the Fakes slice.
        const QList<FakeMiner *> miners = farm.addMiners(TestSlice::Fakes, 20, 3);
        QVERIFY2(miners.size() == 3, qPrintable(farm.errorString()));
        // The farm-wide hold keeps back the answer to every upload on every miner until released.
        farm.hold(uploadPath);
        QNetworkAccessManager nam;
        const QByteArray body = multipartBody(plainBoundary, uploadParts("true", firmwareBytes(200000)));
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        for (FakeMiner *miner : miners)
            replies.emplace_back(
                send(nam, "POST", miner->url(uploadPath), body, uploadHeaders(miner->token())));
        // Two at once on the first miner as well.
        replies.emplace_back(
            send(nam, "POST", miners.at(0)->url(uploadPath), body, uploadHeaders(miners.at(0)->token())));

        // All four uploads have arrived and wait. Held uploads count as in flight, two of them on
        // the first miner.
        QTRY_COMPARE(farm.heldCount(uploadPath), 4);
        QCOMPARE(farm.uploadsInFlight(), 4);
        QCOMPARE(miners.at(0)->uploadsInFlight(), 2);
        QCOMPARE(miners.at(0)->maxUploadsInFlight(), 2);
        // None is answered while held.
        for (const auto &reply : replies)
            QVERIFY(!reply->isFinished());

        QVERIFY(farm.releaseOne(uploadPath)); // the oldest held answer goes
        // Releasing one answer lowers the count in flight to 3 and finishes exactly one reply.
        QTRY_COMPARE(farm.uploadsInFlight(), 3);
        QTRY_VERIFY(std::count_if(replies.begin(), replies.end(),
                                  [](const auto &r) { return r->isFinished(); }) == 1);

        // Releases the rest, after which every upload ends with 200.
        farm.releaseHeld();
        for (const auto &reply : replies) {
            QVERIFY(finished(reply.get()));
            QCOMPARE(statusOf(reply.get()), 200);
        }
        QCOMPARE(farm.uploadsInFlight(), 0);
        // The farm's peak was all four at once.
        QCOMPARE(farm.maxUploadsInFlight(), 4);
        QCOMPARE(farm.requestCount(uploadPath), 4);
        // Released means released: the next upload is answered at once.
        std::unique_ptr<QNetworkReply> next(
            send(nam, "POST", miners.at(1)->url(uploadPath), body, uploadHeaders(miners.at(1)->token())));
        QVERIFY(finished(next.get()));
        QCOMPARE(statusOf(next.get()), 200);
    }

    void uploadInFlightEndsWhenClientGoes()
    {
        FakeFarm farm;
        FakeMiner *miner = farm.addMiner(fakesAddress(7));
        QVERIFY2(miner, qPrintable(farm.errorString()));
        // A hold on this miner alone.
        miner->hold(uploadPath);
        QNetworkAccessManager nam;
        const QByteArray body = multipartBody(plainBoundary, uploadParts("true", "FW"));
        std::unique_ptr<QNetworkReply> reply(
            send(nam, "POST", miner->url(uploadPath), body, uploadHeaders(miner->token())));
        QTRY_COMPARE(miner->heldCount(uploadPath), 1);
        QCOMPARE(miner->uploadsInFlight(), 1);
        // The client drops the connection while the answer is held.
        reply->abort();
        // The in-flight count falls when the connection goes, without waiting for the held answer.
        QTRY_COMPARE(farm.uploadsInFlight(), 0);
        miner->releaseHeld(); // answering a connection that is gone does nothing
        QCOMPARE(miner->uploadsInFlight(), 0);
    }

    // ---------------------------------------------------------------- transport

    void keepAlive()
    {
        FakeFarm farm;
        FakeMiner *miner = farm.addMiner(fakesAddress(8));
        QVERIFY2(miner, qPrintable(farm.errorString()));
        QNetworkAccessManager nam;
        // Three GETs in turn through one manager reuse one connection.
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<QNetworkReply> reply(
                send(nam, "GET", miner->url(QStringLiteral("/api/v1/info"))));
            QVERIFY(finished(reply.get()));
            QCOMPARE(statusOf(reply.get()), 200);
        }
        const QList<HttpRequest> requests = miner->requests();
        QCOMPARE(requests.size(), 3);
        // The same connection id for all three; indexOnConnection counts from 1, so the third is
        // 3.
        QCOMPARE(requests.at(1).connectionId, requests.at(0).connectionId);
        QCOMPARE(requests.at(2).connectionId, requests.at(0).connectionId);
        QCOMPARE(requests.at(2).indexOnConnection, 3);

        // "Connection: close" ends the connection after the answer.
        std::unique_ptr<QNetworkReply> closing(
            send(nam, "GET", miner->baseUrl(), {}, {{"Connection", "close"}}));
        QVERIFY(finished(closing.get()));
        // The fake echoes Connection: close in its answer before closing.
        QCOMPARE(closing->rawHeader("Connection"), QByteArray("close"));
        std::unique_ptr<QNetworkReply> after(send(nam, "GET", miner->baseUrl()));
        QVERIFY(finished(after.get()));
        // The next request needs a new connection, so it has a new id and index 1.
        QVERIFY(miner->lastRequest(QStringLiteral("/")).connectionId != requests.at(0).connectionId);
        QCOMPARE(miner->lastRequest(QStringLiteral("/")).indexOnConnection, 1);
    }

    void pipelinedRequestsOnOneConnection()
    {
        FakeFarm farm;
        FakeMiner *miner = farm.addMiner(fakesAddress(8));
        QVERIFY2(miner, qPrintable(farm.errorString()));
        const QByteArray login = "{\"pw\":\"admin\"}";
        // All three requests go in one write. The unlock body's Content-Length is its exact size,
        // so the bytes after it begin the next request. The last request asks to close, which ends
        // rawExchange once its answer is out.
        const RawResult result = rawExchange(miner->address(), 80,
                                             "GET /api/v1/info HTTP/1.1\r\nHost: a\r\n\r\n"
                                             "POST /api/v1/unlock HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                                                 QByteArray::number(login.size()) + "\r\n\r\n" + login +
                                                 "GET /?x=1 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                                             5000);
        QVERIFY(result.closed);
        // Three answers in order, all 200; with the default configuration the unlock answer
        // carries the token.
        QCOMPARE(result.bytes.count("HTTP/1.1 200 OK\r\n"), 3);
        QVERIFY(result.bytes.contains(miner->token().toUtf8()));
        const QList<HttpRequest> requests = miner->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(1).body, login);
        // rawQuery is the text after '?', as sent.
        QCOMPARE(requests.at(2).rawQuery, QByteArray("x=1"));
    }

    void protocolErrors_data()
    {
        // Each row is a malformed request in raw bytes, the status the fake must answer, and a
        // piece of the recorded protocol error.
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Chunked bodies are refused with 411, Length Required.
        QTest::newRow("chunked body")
            << QByteArray("POST /api/v1/unlock HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
            << 411 << "Transfer-Encoding";
        QTest::newRow("no Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400 << "no Host";
        // Two spaces between method and target break the request line.
        QTest::newRow("bad request line")
            << QByteArray("GET  / HTTP/1.1\r\nHost: a\r\n\r\n") << 400 << "request line";
        // Only HTTP/1.1 is taken; 2.0 gets 505.
        QTest::newRow("HTTP/2.0") << QByteArray("GET / HTTP/2.0\r\nHost: a\r\n\r\n") << 505 << "version";
        // A full URL as target is refused; only a path is taken.
        QTest::newRow("absolute target")
            << QByteArray("GET http://127.0.10.9/ HTTP/1.1\r\nHost: a\r\n\r\n") << 400 << "not a path";
        // Two Content-Length headers that disagree are refused.
        QTest::newRow("two lengths") << QByteArray("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n"
                                                   "Content-Length: 2\r\n\r\nab")
                                     << 400 << "Content-Length";
        // A line starting with spaces would continue the header before it; such folding is
        // refused.
        QTest::newRow("folded header")
            << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nX-A: 1\r\n  2\r\n\r\n") << 400 << "folded";
    }
    void protocolErrors()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(QString, error);
        FakeFarm farm;
        FakeMiner *miner = farm.addMiner(fakesAddress(9));
        QVERIFY2(miner, qPrintable(farm.errorString()));
        const RawResult result = rawExchange(miner->address(), 80, raw, 5000);
        // After a protocol error the fake answers with Connection: close and then closes.
        QVERIFY(result.closed);
        QVERIFY2(result.bytes.startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(status) + ' ')),
                 result.bytes.constData());
        QVERIFY(result.bytes.contains("Connection: close\r\n"));
        // The bad request is still recorded, once, with its error and status.
        QCOMPARE(miner->requests().size(), 1);
        const HttpRequest request = miner->requests().first();
        QVERIFY2(request.protocolError.contains(error), qPrintable(request.protocolError));
        QCOMPARE(request.answerStatus, status);
    }

    void overrideStatusBodyAndDelay_data()
    {
        QTest::addColumn<FakeOverride>("override");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // This override replaces status, body and Content-Type, and adds a header.
        FakeOverride failing;
        failing.status = 503;
        failing.body = "busy";
        failing.contentType = "text/plain";
        failing.extraHeaders = {{"Retry-After", "5"}};
        QTest::newRow("status and body") << failing << 503 << QByteArray("busy");
        // A delay only: the default answer comes 250 ms late.
        FakeOverride slow;
        slow.delayMs = 250;
        QTest::newRow("delay only") << slow << 200 << QByteArray();
    }
    void overrideStatusBodyAndDelay()
    {
        QFETCH(FakeOverride, override);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        FakeFarm farm;
        FakeMinerConfig config;
        // The override applies to GET on this path only.
        config.setOverride("GET", QStringLiteral("/api/v1/summary"), override);
        FakeMiner *miner = farm.addMiner(fakesAddress(10), config);
        QVERIFY2(miner, qPrintable(farm.errorString()));
        QNetworkAccessManager nam;
        QElapsedTimer timer;
        // Started before sending, so the elapsed time includes the whole delay.
        timer.start();
        std::unique_ptr<QNetworkReply> reply(send(nam, "GET", miner->url(QStringLiteral("/api/v1/summary"))));
        // The override is for GET only: a POST to the same path is not touched.
        std::unique_ptr<QNetworkReply> other(
            send(nam, "POST", miner->url(QStringLiteral("/api/v1/summary")), "null"));
        QVERIFY(finished(reply.get()));
        QVERIFY(timer.elapsed() >= override.delayMs);
        QCOMPARE(statusOf(reply.get()), status);
        const QByteArray answer = reply->readAll();
        // With a body override the answer is the override's own body; with none, it is the default
        // summary.
        if (!body.isEmpty()) {
            QCOMPARE(answer, body);
            QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("text/plain"));
            QCOMPARE(reply->rawHeader("Retry-After"), QByteArray("5"));
        } else {
            QCOMPARE(QJsonDocument::fromJson(answer).object(), miner->summaryObject());
        }
        QVERIFY(finished(other.get()));
        // A POST to this path gets 405, untouched by the override.
        QCOMPARE(statusOf(other.get()), 405);
    }

    void trickledPageNeverCompletes()
    {
        FakeFarm farm;
        FakeMinerConfig config;
        // The page goes out 3 bytes every 10 ms, and the connection is cut at 400 ms.
        config.pageTrickle = true;
        config.trickleBytes = 3;
        config.trickleIntervalMs = 10;
        config.trickleLimitMs = 400;
        FakeMiner *miner = farm.addMiner(fakesAddress(11), config);
        QVERIFY2(miner, qPrintable(farm.errorString()));
        const RawResult result = rawExchange(miner->address(), 80, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 5000);
        // Many small pieces, cut off by the limit long before the announced length.
        QVERIFY(result.closed);
        // At least five separate reads show the page arrived in pieces.
        QVERIFY2(result.reads >= 5, QByteArray::number(result.reads).constData());
        QVERIFY(result.bytes.startsWith("HTTP/1.1 200 OK\r\n"));
        const qsizetype headEnd = result.bytes.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        // The head announces 524288 bytes, far more than can arrive before the cut.
        QVERIFY(result.bytes.contains("Content-Length: 524288\r\n"));
        QVERIFY(result.bytes.size() - headEnd - 4 < 524288);
        // The cut at 400 ms keeps the whole exchange under 1200 bytes.
        QVERIFY(result.bytes.size() < 3 * 400);
    }

    void silentMinerNeverAnswers()
    {
        FakeFarm farm;
        FakeMinerConfig config;
        // The miner reads the request, sends nothing, and closes after 300 ms.
        config.silent = true;
        config.silentLimitMs = 300;
        FakeMiner *miner = farm.addMiner(fakesAddress(12), config);
        QVERIFY2(miner, qPrintable(farm.errorString()));
        const RawResult result = rawExchange(miner->address(), 80, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 5000);
        QVERIFY(result.closed);
        QVERIFY(result.bytes.isEmpty());
        QCOMPARE(miner->requestCount(QStringLiteral("/")), 1);
        // answerStatus 0 marks a request that was never answered.
        QCOMPARE(miner->lastRequest(QStringLiteral("/")).answerStatus, 0);
    }

    // ---------------------------------------------------------------- update service over TLS

    void catalogue_data()
    {
        // The query is sent as written; the override, if set, goes to the route the query names;
        // versions are expected in answer order.
        QTest::addColumn<QString>("query");
        QTest::addColumn<std::optional<FakeRouteOverride>>("override");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("versions");
        QTest::newRow("default releases")
            << "minerName=Quarn+Q19&platform=xil&installationType=nand" << std::optional<FakeRouteOverride>()
            << 200 << QStringList{"2.0.1", "2.1.0-beta"};
        // In a query, '+' stands for a space and %2B for a plus, so "Model+X" and "a%2Bb" read as
        // "Model X" and "a+b"; the percent-encoded UTF-8 gives the configured "nänd".
        QTest::newRow("configured, encoded")
            << "minerName=Model+X&platform=a%2Bb&installationType=n%C3%A4nd"
            << std::optional<FakeRouteOverride>() << 200 << QStringList{"9.9"};
        // A model configured with no releases gets an empty list, not an error.
        QTest::newRow("empty list") << "minerName=Nobody&platform=xil&installationType=nand"
                                    << std::optional<FakeRouteOverride>() << 200 << QStringList();
        // The override sets only the status.
        QTest::newRow("status 500") << "minerName=Model+X&platform=a%2Bb&installationType=n%C3%A4nd"
                                    << std::optional<FakeRouteOverride>(FakeRouteOverride{500, {}, 0}) << 500
                                    << QStringList{"9.9"};
        // The versions call lists the versions of the default and the configured releases
        // together.
        QTest::newRow("versions") << "action=get_versions" << std::optional<FakeRouteOverride>() << 200
                                  << QStringList{"2.0.1", "2.1.0-beta", "9.9"};
        QTest::newRow("versions 404")
            << "action=get_versions" << std::optional<FakeRouteOverride>(FakeRouteOverride{404, {}, 0}) << 404
            << QStringList();
    }
    void catalogue()
    {
        QFETCH(QString, query);
        QFETCH(std::optional<FakeRouteOverride>, override);
        QFETCH(int, status);
        QFETCH(QStringList, versions);
        FakeUpdateService service;
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        // Releases are keyed by model, platform and installation type.
        service.setReleases(
            QStringLiteral("Model X"), QStringLiteral("a+b"), QStringLiteral("n\u00e4nd"),
            {{QStringLiteral("9.9"), QStringLiteral("next"), QStringLiteral("https://127.0.0.1:1/x.bin")}});
        service.setReleases(QStringLiteral("Nobody"), QStringLiteral("xil"), QStringLiteral("nand"), {});
        // A query starting with action= is the versions call.
        const bool versionsCall = query.startsWith(QStringLiteral("action="));
        if (override)
            service.setRouteOverride(versionsCall ? FakeUpdateService::Route::Versions
                                                  : FakeUpdateService::Route::Catalogue,
                                     *override);
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(
            send(nam, "GET", service.fileUrl(QStringLiteral("/updater/updater.php?") + query), {},
                 {{"Accept", "application/json"}, {"User-Agent", "QuarnHUB/1.0"}}));
        QVERIFY(finished(reply.get()));
        // Only a 200 counts as no error on the client side.
        QCOMPARE(reply->error() == QNetworkReply::NoError, status == 200);
        QCOMPARE(statusOf(reply.get()), status);
        const HttpRequest request = service.requests().last();
        // rawQuery keeps the query as sent, while query holds the decoded pairs.
        QCOMPARE(request.rawQuery, query.toUtf8());
        QCOMPARE(request.header("User-Agent"), QByteArray("QuarnHUB/1.0"));
        if (query.contains(QStringLiteral("Model+X"))) {
            const QList<QPair<QString, QString>> pairs = {{"minerName", "Model X"},
                                                          {"platform", "a+b"},
                                                          {"installationType", QStringLiteral("n\u00e4nd")}};
            QCOMPARE(request.query, pairs);
        }
        // Bodies of refused calls are not checked.
        if (status != 200)
            return;
        const QJsonArray answer = QJsonDocument::fromJson(reply->readAll()).array();
        QStringList got;
        for (const QJsonValue &value : answer) {
            // The versions call answers plain strings; the catalogue answers objects with a
            // version, a label and a URL on the service.
            if (versionsCall) {
                got << value.toString();
                continue;
            }
            const QJsonObject release = value.toObject();
            got << release.value(QStringLiteral("version")).toString();
            QVERIFY(release.value(QStringLiteral("label")).isString());
            QVERIFY(release.value(QStringLiteral("url"))
                        .toString()
                        .startsWith(QStringLiteral("https://127.0.0.1:")));
        }
        QCOMPARE(got, versions);
    }

    void catalogueRawBodyOverride()
    {
        FakeUpdateService service;
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        // No status means the normal 200; the body is replaced by JSON cut short and sent as is.
        service.setRouteOverride(FakeUpdateService::Route::Catalogue,
                                 {std::nullopt, QByteArray("[{\"version\":"), 0});
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(
            send(nam, "GET",
                 service.fileUrl(
                     QStringLiteral("/updater/updater.php?minerName=A&platform=b&installationType=c"))));
        QVERIFY(finished(reply.get()));
        QCOMPARE(statusOf(reply.get()), 200);
        QCOMPARE(reply->readAll(), QByteArray("[{\"version\":"));
    }

    void versionAndHub_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer"); // "BASE" stands for the service's base URL
        QTest::newRow("app version") << "/updater/version.php" << 200
                                     << QByteArray("{\"version\":\"0.2.0\"}");
        // With no configured answer, the hub call builds one from the catalogue: a firmware URL
        // under the service's base URL.
        QTest::newRow("hub from catalogue")
            << "/updater/hub.php?minerName=M&platform=xil&installationType=nand&version=2.0.1" << 200
            << QByteArray("[{\"url\":\"BASE/firmware/quarnos-2.0.1.bin\"}]");
        // A version the catalogue does not know gives an empty list.
        QTest::newRow("hub, unknown version")
            << "/updater/hub.php?minerName=M&platform=xil&installationType=nand&version=7" << 200
            << QByteArray("[]");
        // A configured answer is served as given.
        QTest::newRow("hub configured")
            << "/updater/hub.php?minerName=M&platform=p&installationType=i&version=1.0" << 200
            << QByteArray("[{\"url\":\"https://127.0.0.1:9/a.bin?x=1\"},{\"url\":\"b\"}]");
        QTest::newRow("unknown path") << "/updater/other.php" << 404 << QByteArray();
    }
    void versionAndHub()
    {
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        FakeUpdateService service;
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        service.setAppVersion(QStringLiteral("0.2.0"));
        service.setHubAnswer(
            QStringLiteral("M"), QStringLiteral("p"), QStringLiteral("i"), QStringLiteral("1.0"),
            QJsonArray{QJsonObject{{QStringLiteral("url"), QStringLiteral("https://127.0.0.1:9/a.bin?x=1")}},
                       QJsonObject{{QStringLiteral("url"), QStringLiteral("b")}}});
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(send(nam, "GET", service.fileUrl(target)));
        QVERIFY(finished(reply.get()));
        QCOMPARE(statusOf(reply.get()), status);
        if (status == 200) {
            const QByteArray expected =
                QByteArray(answer).replace("BASE", service.baseUrl().toString().toUtf8());
            // Compared as JSON documents, so spacing in the answer does not matter.
            QCOMPARE(QJsonDocument::fromJson(reply->readAll()), QJsonDocument::fromJson(expected));
        }
    }

    void download_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("cacheControl");
        QTest::addColumn<bool>("contentLength");
        QTest::newRow("no Cache-Control") << qint64(1000) << QByteArray() << true;
        QTest::newRow("max-age") << qint64(70000) << QByteArray("max-age=60") << true;
        // The file is sent without a Content-Length header.
        QTest::newRow("no-cache, no length") << qint64(300000) << QByteArray("no-cache") << false;
        QTest::newRow("8 MB") << qint64(8 * 1024 * 1024 + 3) << QByteArray("max-age=3600") << true;
    }
    void download()
    {
        QFETCH(qint64, size);
        QFETCH(QByteArray, cacheControl);
        QFETCH(bool, contentLength);
        FakeUpdateService service;
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        const QString path = QStringLiteral("/firmware/test.bin");
        FakeFirmwareFile file;
        file.size = size;
        file.cacheControl = cacheControl;
        file.sendContentLength = contentLength;
        service.addFile(path, file);
        QNetworkAccessManager nam;
        // Two downloads in turn, so the counters can be checked after each.
        for (int i = 1; i <= 2; ++i) {
            std::unique_ptr<QNetworkReply> reply(send(nam, "GET", service.fileUrl(path)));
            QVERIFY(finished(reply.get(), 30000));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(statusOf(reply.get()), 200);
            // The header is present only when configured, and then with its exact value.
            QCOMPARE(reply->hasRawHeader("Cache-Control"), !cacheControl.isEmpty());
            QCOMPARE(reply->rawHeader("Cache-Control"), cacheControl);
            QCOMPARE(reply->hasRawHeader("Content-Length"), contentLength);
            const QByteArray bytes = reply->readAll();
            QCOMPARE(bytes.size(), size);
            // The hash depends on path and size, so it checks every byte of the generated file.
            QCOMPARE(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256),
                     FakeUpdateService::fileSha256(path, size));
            QCOMPARE(service.downloadsStarted(path), i);
            // The completed count can trail the client's finish, hence QTRY.
            QTRY_COMPARE(service.downloadsCompleted(path), i);
        }
        // Downloads of one path leave another path's counter at zero.
        QCOMPARE(service.downloadsStarted(QStringLiteral("/firmware/quarnos-2.0.1.bin")), 0);
        QCOMPARE(service.concurrentDownloads(), 0);
        // One download at a time, so the peak is 1.
        QCOMPARE(service.maxConcurrentDownloads(), 1);
        // Generated content depends only on path and offset, so a slice made alone equals the same
        // bytes cut from a longer range.
        QCOMPARE(FakeUpdateService::fileContent(path, 5, 20),
                 FakeUpdateService::fileContent(path, 0, 40).mid(5, 20));
    }

    void downloadFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("failHalfway");
        // Status 200, then the connection breaks partway through.
        QTest::newRow("fail halfway") << 200 << true;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }
    void downloadFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, failHalfway);
        FakeUpdateService service;
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        const QString path = QStringLiteral("/firmware/broken.bin");
        FakeFirmwareFile file;
        file.size = 400000;
        file.status = status;
        file.failHalfway = failHalfway;
        service.addFile(path, file);
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(send(nam, "GET", service.fileUrl(path)));
        QVERIFY(finished(reply.get()));
        // Every row ends in a client error, whether from a broken body or an HTTP error status.
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QCOMPARE(service.downloadsStarted(path), 1);
        // The count of running downloads returns to 0 after a failure too.
        QTRY_COMPARE(service.concurrentDownloads(), 0);
        if (failHalfway) {
            // A broken download delivers fewer bytes and is never counted as complete.
            QVERIFY(reply->readAll().size() < file.size);
            QCOMPARE(service.downloadsCompleted(path), 0);
        } else {
            QCOMPARE(statusOf(reply.get()), status);
        }
    }

    void downloadsHeldAtTheGate()
    {
        FakeUpdateService service;
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        const QString path = QStringLiteral("/firmware/quarnos-2.0.1.bin");
        // Holds downloads of this path until released.
        service.hold(path);
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> first(send(nam, "GET", service.fileUrl(path)));
        std::unique_ptr<QNetworkReply> second(send(nam, "GET", service.fileUrl(path)));
        // Both requests are held, and held downloads count as running.
        QTRY_COMPARE(service.heldCount(path), 2);
        QCOMPARE(service.concurrentDownloads(), 2);
        QCOMPARE(service.downloadsCompleted(path), 0);
        service.releaseHeld();
        QVERIFY(finished(first.get()));
        QVERIFY(finished(second.get()));
        // The service serves this path with no addFile call, as 64 KiB of generated content.
        QCOMPARE(first->readAll(), FakeUpdateService::fileContent(path, 0, 64 * 1024));
        QTRY_COMPARE(service.downloadsCompleted(path), 2);
        // Both ran together, so the peak is 2.
        QCOMPARE(service.maxConcurrentDownloads(), 2);
    }

    void tlsIsVerified()
    {
        FakeUpdateService service;
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        QNetworkAccessManager nam;
        // Without the test CA the fake's certificate is not trusted: nothing here turns checks off.
        QNetworkRequest untrusting(service.fileUrl(QStringLiteral("/updater/version.php")));
        // Only the system CAs here: this request's configuration replaces the default that holds
        // the test CA.
        QSslConfiguration configuration = untrusting.sslConfiguration();
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates());
        untrusting.setSslConfiguration(configuration);
        std::unique_ptr<QNetworkReply> refused(nam.get(untrusting));
        QVERIFY(finished(refused.get()));
        QCOMPARE(refused->error(), QNetworkReply::SslHandshakeFailedError);

        // By host name as well as by address.
        QUrl byName = service.fileUrl(QStringLiteral("/updater/version.php"));
        // Reached by the name localhost as well, so the certificate matches that name and not only
        // the address.
        byName.setHost(QStringLiteral("localhost"));
        std::unique_ptr<QNetworkReply> named(nam.get(QNetworkRequest(byName)));
        QVERIFY(finished(named.get()));
        QCOMPARE(named->error(), QNetworkReply::NoError);
        // The peer certificate is the server certificate the test CA made.
        QCOMPARE(named->sslConfiguration().peerCertificate(), TestCa::instance().serverCertificate());
    }

    void exportedEnvironment()
    {
        FakeUpdateService service;
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        // Sets two environment variables for the process: one with the service's base URL and one
        // naming a file with the CA certificate.
        service.exportEnvironment();
        QCOMPARE(qEnvironmentVariable("QUARNHUB_UPDATE_URL"), service.baseUrl().toString());
        // The CA file holds exactly one certificate, the test CA's.
        QCOMPARE(QSslCertificate::fromPath(qEnvironmentVariable("QUARNHUB_CA_FILE")),
                 QList{TestCa::instance().caCertificate()});
    }
};

// Runs the slots under a QCoreApplication; nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestFakes)
#include "tst_fakes.moc"
