/*
 * Checks how Endpoints builds its service addresses, from built-in hosts and from environment
 * variables. An override that passes the checks replaces the built-in address. A refused one is
 * listed by overrideErrors and makes the getters throw a Failure with that same text. cleanup
 * unsets all five variables after each test, so no override carries into the next.
 */
#include "common/endpoints.h"
#include "common/failure.h"

#include <QTemporaryDir>
#include <QtTest>

class TestEndpoints : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        for (const char *name : {"QUARNHUB_UPDATE_URL", "QUARNHUB_DOWNLOAD_URL", "QUARNHUB_MONITORING_URL",
                                 "QUARNHUB_MONITORING_WEB_URL", "QUARNHUB_DATA_DIR"})
            qunsetenv(name);
    }

    void monitoringEndpointByServerCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("host");
        // Each server code picks a host by its prefix. An empty or unknown code falls back to de.,
        // and ru1 and ru2 share ru.
        QTest::newRow("de") << "de"
                            << "de.";
        QTest::newRow("empty") << ""
                               << "de.";
        QTest::newRow("unknown") << "xx"
                                 << "de.";
        QTest::newRow("ru1") << "ru1"
                             << "ru.";
        QTest::newRow("ru2") << "ru2"
                             << "ru.";
        QTest::newRow("fr") << "fr"
                            << "fr.";
        QTest::newRow("me") << "me"
                            << "me.";
    }
    void monitoringEndpointByServerCode()
    {
        QFETCH(QString, code);
        QFETCH(QString, host);
        const QUrl url = Endpoints::monitoringUrl(code);
        // Whatever the code, the address uses wss with the path /ws/.
        QCOMPARE(url.scheme(), QStringLiteral("wss"));
        QCOMPARE(url.path(), QStringLiteral("/ws/"));
        QVERIFY2(url.host().startsWith(host), qPrintable(url.toString()));
    }

    void overridesReplaceTheBuiltInHosts()
    {
        qputenv("QUARNHUB_UPDATE_URL", "https://127.0.0.1:8443");
        qputenv("QUARNHUB_MONITORING_URL", "wss://127.0.0.1:9443/ws/");
        QCOMPARE(Endpoints::updateBaseUrl(), QUrl("https://127.0.0.1:8443"));
        // The monitoring override is used whatever server code is asked for.
        QCOMPARE(Endpoints::monitoringUrl("fr"), QUrl("wss://127.0.0.1:9443/ws/"));
        QVERIFY(Endpoints::overrideErrors().isEmpty());
    }

    void insecureOverridesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        // Update and download overrides must be https with a host, and the monitoring override
        // must be wss, so ws and https are both refused. A file address is refused for the web
        // address.
        QTest::newRow("plain http update")
            << QByteArray("QUARNHUB_UPDATE_URL") << QByteArray("http://127.0.0.1:8080");
        QTest::newRow("ws monitoring")
            << QByteArray("QUARNHUB_MONITORING_URL") << QByteArray("ws://127.0.0.1/ws/");
        QTest::newRow("https monitoring")
            << QByteArray("QUARNHUB_MONITORING_URL") << QByteArray("https://127.0.0.1/ws/");
        QTest::newRow("no host") << QByteArray("QUARNHUB_DOWNLOAD_URL") << QByteArray("https://");
        QTest::newRow("file guide") << QByteArray("QUARNHUB_MONITORING_WEB_URL")
                                    << QByteArray("file:///etc/passwd");
    }
    void insecureOverridesAreRefused()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        qputenv(variable.constData(), value);
        const QStringList errors = Endpoints::overrideErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QString::fromLatin1(variable) + QStringLiteral(" is refused")),
                 qPrintable(errors.first()));
        bool threw = false;
        // The try stops at the first getter that throws. The test needs only one of them to throw,
        // with the message from overrideErrors.
        try {
            Endpoints::updateBaseUrl();
            Endpoints::downloadBaseUrl();
            Endpoints::monitoringUrl("de");
            Endpoints::monitoringWebUrl();
        } catch (const Failure &failure) {
            threw = true;
            QCOMPARE(failure.message(), errors.first());
        }
        QVERIFY(threw);
    }

    void dataDirOverrideIsCreated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nested/data"));
        qputenv("QUARNHUB_DATA_DIR", path.toUtf8());
        // dataDir returns the override as given and creates it, including the missing nested
        // parent.
        QCOMPARE(Endpoints::dataDir(), path);
        QVERIFY(QFileInfo(path).isDir());
    }
};

QTEST_GUILESS_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
