// The core's one JSON helper, URL join, https check and answer quoting.

#include "common/failure.h"
#include "common/json.h"
#include "common/url.h"

#include <QTest>

class TestJsonUrl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void join_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("joined");
        // join puts exactly one slash between base and path, and keeps the scheme, host, port and
        // base path.
        QTest::newRow("miner") << "http://10.0.0.7/"
                               << "api/v1/info"
                               << "http://10.0.0.7/api/v1/info";
        QTest::newRow("no slash on the base") << "http://10.0.0.7"
                                              << "api/v1/info"
                                              << "http://10.0.0.7/api/v1/info";
        // Repeated slashes at the end of the base and the one leading the path collapse into one.
        QTest::newRow("slashes on both") << "https://h:8443/base//"
                                         << "/updater/hub.php"
                                         << "https://h:8443/base/updater/hub.php";
        QTest::newRow("port and path kept") << "https://h:8443/x"
                                            << "y"
                                            << "https://h:8443/x/y";
    }

    void join()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, joined);
        QCOMPARE(Url::join(QUrl(base), path).toString(), joined);
    }

    void isHttps_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("https");
        QTest::newRow("https") << "https://example.test/fw.bin" << true;
        QTest::newRow("https with port and query") << "https://127.0.0.1:8443/fw.bin?v=1" << true;
        QTest::newRow("http") << "http://example.test/fw.bin" << false;
        QTest::newRow("upper-case scheme") << "HTTPS://example.test/fw.bin" << true;
        QTest::newRow("no host") << "https:///fw.bin" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("empty") << "" << false;
    }

    void isHttps()
    {
        QFETCH(QString, address);
        QFETCH(bool, https);
        QCOMPARE(Url::isHttps(address), https);
    }

    void quotedAnswer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("short") << "{after: 2}"
                               << "{after: 2}";
        // 512 characters pass unchanged. One more and the answer is cut to 512, followed by the
        // full length.
        QTest::newRow("exactly 512") << QString(512, QLatin1Char('a')) << QString(512, QLatin1Char('a'));
        QTest::newRow("513") << QString(513, QLatin1Char('a'))
                             << QString(512, QLatin1Char('a')) + QStringLiteral(" … (513 characters in all)");
        // A surrogate pair is not cut in two.
        QTest::newRow("surrogate at the cut")
            << QString(511, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("bbb")
            << QString(511, QLatin1Char('a')) + QStringLiteral(" … (516 characters in all)");
    }

    void quotedAnswer()
    {
        QFETCH(QString, answer);
        QFETCH(QString, quoted);
        QCOMPARE(::quotedAnswer(answer), quoted);
    }

    void rawObjectKeepsTheAnswersBytes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("raw"); // empty: refused
        // rawObject returns the object's bytes as received, keeping key order and number spellings
        // such as 65.0, 1e3 and -0.50.
        QTest::newRow("unsorted keys and number forms") << QByteArray("{\"z\":65.0,\"a\":1e3,\"m\":-0.50}")
                                                        << QByteArray("{\"z\":65.0,\"a\":1e3,\"m\":-0.50}");
        // Only the blanks around the object are trimmed.
        QTest::newRow("blanks around") << QByteArray(" \r\n{\"a\": 1}\n") << QByteArray("{\"a\": 1}");
        // Anything but exactly one JSON object is refused.
        QTest::newRow("an array") << QByteArray("[1]") << QByteArray();
        QTest::newRow("two values") << QByteArray("{} {}") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{\"a\":") << QByteArray();
    }

    void rawObjectKeepsTheAnswersBytes()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, raw);
        // On refused rows rawObject throws before QCOMPARE is reached. If it returned instead, the
        // comparison with the empty expectation would fail.
        try {
            QCOMPARE(Json::rawObject(body), raw);
            QVERIFY(!raw.isEmpty());
        } catch (const Failure &failure) {
            QVERIFY2(raw.isEmpty(), qPrintable(failure.text()));
            // A refusal is a general Failure, not a bare one.
            QVERIFY(!failure.isBare());
        }
    }

    void orderedObjectKeepsTheOrderGiven()
    {
        // Members are written in the order given, not sorted. std::nullopt becomes null, and the
        // quote in a key and the newline in a value are escaped.
        const QByteArray text = Json::orderedObject(
            Json::Members{{QLatin1String("z"), Json::text(QJsonValue(1))},
                          {QLatin1String("a\"b"), Json::text(std::nullopt)},
                          {QLatin1String("m"), Json::text(QJsonValue(QStringLiteral("t\n")))}});
        QCOMPARE(text, QByteArray("{\"z\":1,\"a\\\"b\":null,\"m\":\"t\\n\"}"));
    }
};

QTEST_GUILESS_MAIN(TestJsonUrl)
#include "tst_json_url.moc"
