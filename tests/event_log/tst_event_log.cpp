#include "event_log/event_log.h"

#include <QSignalSpy>
#include <QtTest>

class TestEventLog : public QObject
{
    Q_OBJECT

    EventLog &log() { return EventLog::instance(); }

    static NetworkRequestRecord request(const QString &id, HeaderList headers = {})
    {
        return {id, QStringLiteral("http://127.0.0.1/api/v1/info"), QStringLiteral("GET"), std::move(headers),
                QDateTime::currentDateTime()};
    }
    static NetworkResponseRecord response(const QString &id, int status, const QString &body = {})
    {
        return {id,
                status,
                {},
                body,
                QDateTime::currentDateTime(),
                QStringLiteral("http://127.0.0.1/api/v1/info")};
    }

private Q_SLOTS:
    void init()
    {
        log().clear();
        log().setCapacity(EventLog::kDefaultCapacity);
    }

    void plainRecords()
    {
        QSignalSpy added(&log(), &EventLog::recordAdded);
        log().info(QStringLiteral("Application started."), QStringLiteral("start-up"));
        log().error(QStringLiteral("Failed to save settings."), QStringLiteral("settings"));
        QCOMPARE(added.count(), 2);
        const auto &records = log().records();
        QCOMPARE(records.size(), size_t(2));
        QCOMPARE(records[0].kind, EventRecord::Kind::Plain);
        QCOMPARE(records[0].level, EventRecord::Level::Info);
        QCOMPARE(records[0].message, QStringLiteral("Application started."));
        QCOMPARE(records[0].source, QStringLiteral("start-up"));
        QVERIFY(records[0].time.isValid());
        QCOMPARE(records[1].level, EventRecord::Level::Error);
        QVERIFY(records[1].serial > records[0].serial);
    }

    void pairingIdFoldsTheSendTime_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "0";
        QTest::newRow("below 2^30") << qint64(123456789) << "123456789";
        // t = 2^30 + 5: (t ^ 1) & mask = 4
        QTest::newRow("fold") << (qint64(1) << 30) + 5 << "4";
        // a real send time, 2026-12-16 12:00:00 UTC in microseconds
        const qint64 t = qint64(1797422400) * 1000000;
        QTest::newRow("real") << t << QString::number((quint64(t) ^ (quint64(t) >> 30)) & 0x3FFFFFFF);
    }
    void pairingIdFoldsTheSendTime()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, expected);
        QCOMPARE(EventLog::pairingId(micros), expected);
        QVERIFY(EventLog::pairingId(micros).toLongLong() <= 0x3FFFFFFF);
    }

    void sendTimesHaveMicrosecondResolution()
    {
        // Requests sent within one millisecond must not share a pairing id.
        QSet<qint64> seen;
        for (int i = 0; i < 2000 && seen.size() < 50; ++i)
            seen.insert(EventLog::nowMicros());
        bool subMillisecond = false;
        for (qint64 t : seen)
            subMillisecond = subMillisecond || t % 1000 != 0;
        QVERIFY(subMillisecond);
    }

    void responseAttachesToItsRequestLater()
    {
        QSignalSpy changed(&log(), &EventLog::recordChanged);
        log().recordRequest(request(QStringLiteral("42")));
        log().info(QStringLiteral("between"));
        QVERIFY(!log().records().front().response);

        log().recordResponse(response(QStringLiteral("42"), 200, QStringLiteral("{}")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(log().records().size(), size_t(2)); // the response takes no place of its own
        const auto &record = log().records().front();
        QVERIFY(record.response);
        QCOMPARE(record.response->statusCode, 200);
        QCOMPARE(changed.at(0).at(0).toULongLong(), record.serial);
    }

    void responseWithoutRequestIsNotRecorded()
    {
        log().recordResponse(response(QStringLiteral("7"), 200));
        QCOMPARE(log().records().size(), size_t(0));
    }

    void sameIdAnswersOldestOpenRequestFirst()
    {
        log().recordRequest(request(QStringLiteral("9")));
        log().recordRequest(request(QStringLiteral("9")));
        log().recordResponse(response(QStringLiteral("9"), 200));
        log().recordResponse(response(QStringLiteral("9"), 404));
        QCOMPARE(log().records()[0].response->statusCode, 200);
        QCOMPARE(log().records()[1].response->statusCode, 404);
    }

    void authorizationHeaderIsMasked()
    {
        log().recordRequest(request(QStringLiteral("1"), {{"authorization", "Bearer secret-token"},
                                                          {"Content-Type", "application/json"}}));
        const auto &headers = log().records().front().request.headers;
        QCOMPARE(headers[0].second, EventLog::kMask.toUtf8());
        QCOMPARE(headers[1].second, QByteArray("application/json"));
    }

    void tokenInBodyIsMasked_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("login answer") << R"({"token":"abc123"})"
                                      << R"({"token":"********"})";
        QTest::newRow("nested") << R"({"data":{"token":"abc123","x":1}})"
                                << R"({"data":{"token":"********","x":1}})";
        QTest::newRow("null token kept") << R"({"token":null})"
                                         << R"({"token":null})";
        QTest::newRow("no token") << R"({"after":3})"
                                  << R"({"after":3})";
        QTest::newRow("not json") << R"(<html>"token": "abc123"</html>)"
                                  << R"(<html>"token": "********"</html>)";
    }
    void tokenInBodyIsMasked()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        log().recordRequest(request(QStringLiteral("5")));
        log().recordResponse(response(QStringLiteral("5"), 200, body));
        QCOMPARE(log().records().front().response->body, expected);
        QVERIFY(!log().records().front().response->body.contains(QLatin1String("abc123")));
    }

    void responsesPairAfterTheOldestRecordsWereDropped()
    {
        log().setCapacity(3);
        log().recordRequest(request(QStringLiteral("1"))); // dropped below, never answered
        log().recordRequest(request(QStringLiteral("2")));
        log().info(QStringLiteral("between"));
        log().recordRequest(request(QStringLiteral("1")));
        QCOMPARE(log().records().size(), size_t(3));
        log().recordResponse(response(QStringLiteral("1"), 201));
        log().recordResponse(response(QStringLiteral("2"), 202));
        QCOMPARE(log().records()[0].response->statusCode, 202);
        QCOMPARE(log().records()[2].response->statusCode, 201);

        log().clear();
        log().recordResponse(response(QStringLiteral("2"), 500));
        QCOMPARE(log().records().size(), size_t(0));
        log().recordRequest(request(QStringLiteral("2")));
        log().recordResponse(response(QStringLiteral("2"), 203));
        QCOMPARE(log().records()[0].response->statusCode, 203);
    }

    void oldestRecordsAreDroppedAtTheBound()
    {
        log().setCapacity(3);
        QSignalSpy dropped(&log(), &EventLog::recordsDropped);
        for (int i = 1; i <= 5; ++i)
            log().info(QString::number(i));
        QCOMPARE(log().records().size(), size_t(3));
        QCOMPARE(log().records().front().message, QStringLiteral("3"));
        QCOMPARE(log().records().back().message, QStringLiteral("5"));
        QCOMPARE(dropped.count(), 2);
        QVERIFY(!log().findBySerial(log().records().front().serial - 1));
        QCOMPARE(log().findBySerial(log().records().back().serial)->message, QStringLiteral("5"));
    }

    void navigationRecords()
    {
        log().recordNavigation(
            {QStringLiteral("push"), QStringLiteral("language dialog"), QStringLiteral("/"), {}, {}});
        log().recordNavigation(
            {QStringLiteral("pop"), QStringLiteral("language dialog"), QStringLiteral("/"), {}, {}});
        QCOMPARE(log().records().size(), size_t(2));
        QCOMPARE(log().records()[0].kind, EventRecord::Kind::Navigation);
        QCOMPARE(log().records()[1].navigation.action, QStringLiteral("pop"));
    }
};

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_event_log.moc"
