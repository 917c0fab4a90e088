/*
 * Exercises the process-wide EventLog and the AuditFile that follows it. The slots cover plain,
 * network and navigation records, and the pairing of each response with an open request by id.
 * They also cover the masking of secrets in headers and bodies, the bound on records, the memory
 * budget and size bound for stored bodies, and the audit file's line format and rollover. Every
 * slot reaches the one instance through log(), so init() puts it back to an empty log with default
 * bounds before each slot. Network slots always record a request first and then its response,
 * because a response with no open request for its id is not kept.
 */
#include "event_log/audit_file.h"
#include "event_log/event_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestEventLog : public QObject
{
    Q_OBJECT

    EventLog &log() { return EventLog::instance(); }

    // Builds a request aimed at a fixed loopback URL with the current time; only the id and
    // headers vary, and the id is what a later response is matched on.
    static NetworkRequestRecord request(const QString &id, HeaderList headers = {})
    {
        return {id, QStringLiteral("http://127.0.0.1/api/v1/info"), QStringLiteral("GET"), std::move(headers),
                QDateTime::currentDateTime()};
    }
    // Builds a response with no headers; its id must equal that of a recorded request for its
    // status and body to be stored anywhere.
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
    // Qt Test calls this before every slot. Clearing alone would not do: several slots lower the
    // capacity to 2 or 3 or set a body budget, and without the defaults restored the next slot
    // would lose records or bodies it expects to keep.
    void init()
    {
        log().clear();
        log().setCapacity(EventLog::kDefaultCapacity);
        log().setBodyBudget(EventLog::kDefaultBodyBudget);
    }

    void plainRecords()
    {
        // The spy exists before the first call, so both additions are counted.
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
        // Serials grow in the order records are added, so the later record carries the larger one.
        QVERIFY(records[1].serial > records[0].serial);
    }

    void pairingIdFoldsTheSendTime_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("expected");
        // With t zero, both the value and its shifted copy are zero, so the id is "0".
        QTest::newRow("zero") << qint64(0) << "0";
        // Below 2^30 the shifted copy t >> 30 is zero, so folding leaves the value as it is:
        // 123456789 prints unchanged.
        QTest::newRow("below 2^30") << qint64(123456789) << "123456789";
        // t = 2^30 + 5: (t ^ 1) & mask = 4
        QTest::newRow("fold") << (qint64(1) << 30) + 5 << "4";
        // a real send time, 2026-12-16 12:00:00 UTC in microseconds
        const qint64 t = qint64(1797422400) * 1000000;
        // The expected id is worked out by the folding rule itself: t xor (t >> 30), kept to its
        // low 30 bits by the mask 0x3FFFFFFF and printed in decimal.
        QTest::newRow("real") << t << QString::number((quint64(t) ^ (quint64(t) >> 30)) & 0x3FFFFFFF);
    }
    void pairingIdFoldsTheSendTime()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, expected);
        QCOMPARE(EventLog::pairingId(micros), expected);
        // Whatever the input, the id read back as a number is at most 2^30 - 1.
        QVERIFY(EventLog::pairingId(micros).toLongLong() <= 0x3FFFFFFF);
    }

    // nowMicros must carry digits below the millisecond. A millisecond clock scaled by 1000 would
    // give only multiples of 1000, and the check below would fail.
    void sendTimesHaveMicrosecondResolution()
    {
        // Requests sent within one millisecond must not share a pairing id.
        QSet<qint64> seen;
        // Sampling stops at 50 distinct values, but never runs past 2000 calls, so a coarse clock
        // cannot keep the loop going.
        for (int i = 0; i < 2000 && seen.size() < 50; ++i)
            seen.insert(EventLog::nowMicros());
        bool subMillisecond = false;
        // One sample with a non-zero remainder modulo 1000 is enough to show sub-millisecond
        // digits.
        for (qint64 t : seen)
            subMillisecond = subMillisecond || t % 1000 != 0;
        QVERIFY(subMillisecond);
    }

    // The plain record in between shows that pairing goes by id and not by position: the response
    // still lands on the first record.
    void responseAttachesToItsRequestLater()
    {
        QSignalSpy changed(&log(), &EventLog::recordChanged);
        log().recordRequest(request(QStringLiteral("42")));
        log().info(QStringLiteral("between"));
        // Until its answer comes, the request record's response is empty.
        QVERIFY(!log().records().front().response);

        log().recordResponse(response(QStringLiteral("42"), 200, QStringLiteral("{}")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(log().records().size(), size_t(2)); // the response takes no place of its own
        const auto &record = log().records().front();
        QVERIFY(record.response);
        QCOMPARE(record.response->statusCode, 200);
        // recordChanged carries the serial of the request record that took the response; the
        // response gets no serial of its own.
        QCOMPARE(changed.at(0).at(0).toULongLong(), record.serial);
    }

    void responseWithoutRequestIsNotRecorded()
    {
        // No request "7" was ever recorded, so the response is dropped and the log stays empty.
        log().recordResponse(response(QStringLiteral("7"), 200));
        QCOMPARE(log().records().size(), size_t(0));
    }

    // Two requests share id "9": the first response goes to the older open request and the second
    // to the one still open, so 200 and 404 land in record order.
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
        // The header name is written in lower case here and is masked all the same; the other
        // header keeps its value and place.
        log().recordRequest(request(QStringLiteral("1"), {{"authorization", "Bearer secret-token"},
                                                          {"Content-Type", "application/json"}}));
        const auto &headers = log().records().front().request.headers;
        QCOMPARE(headers[0].second, EventLog::kMask.toUtf8());
        QCOMPARE(headers[1].second, QByteArray("application/json"));
    }

    // Each row gives a body as it arrives and as it must be stored. Bodies that parse as JSON are
    // written back from the parse, so key escapes come out plain and object keys come out in
    // QJsonObject's sorted order. Bodies that do not parse keep their text, and only the value
    // after a secret key is replaced by the mask in quotes. The rows cover escaped keys, values
    // inside JSON strings, cut-off bodies, repeated keys, key case and other secret names.
    void tokenInBodyIsMasked_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("login answer") << R"({"token":"abc123"})"
                                      << R"({"token":"********"})";
        QTest::newRow("nested") << R"({"data":{"token":"abc123","x":1}})"
                                << R"({"data":{"token":"********","x":1}})";
        // A null is no secret, so the value stays null and no mask is written.
        QTest::newRow("null token kept") << R"({"token":null})"
                                         << R"({"token":null})";
        QTest::newRow("no token") << R"({"after":3})"
                                  << R"({"after":3})";
        QTest::newRow("not json") << R"(<html>"token": "abc123"</html>)"
                                  << R"(<html>"token": "********"</html>)";
        QTest::newRow("escaped key") << "{\"\\u0074oken\":\"abc123\"}"
                                     << "{\"token\":\"********\"}";
        // The body does not parse, so the escape stays as written, yet the key is still read as
        // the secret one.
        QTest::newRow("escaped key, not json") << "x {\"t\\u006fken\":\"abc123\", "
                                               << "x {\"t\\u006fken\":\"********\", ";
        // An unquoted value is replaced up to the comma that ends it, and the mask is written in
        // quotes.
        QTest::newRow("number, not json") << "x \"token\": 12abc123, y"
                                          << "x \"token\": \"********\", y";
        // A value with no closing quote is masked to the end and given the closing quote it
        // lacked.
        QTest::newRow("broken off") << "{\"token\":\"abc123"
                                    << "{\"token\":\"********\"";
        // The frame value is JSON held inside a string; the secret in it is masked with its quotes
        // still escaped.
        QTest::newRow("inside a text value") << "{\"frame\":\"{\\\"token\\\":\\\"abc123\\\"}\"}"
                                             << "{\"frame\":\"{\\\"token\\\":\\\"********\\\"}\"}";
        // Cut off inside the nested string: the mask gets an escaped closing quote plus the
        // closing quote of the outer string.
        QTest::newRow("inside a text value, broken off") << "{\"frame\":\"{\\\"token\\\":\\\"abc123"
                                                         << "{\"frame\":\"{\\\"token\\\":\\\"********\\\"\"";
        QTest::newRow("escaped key inside a text value, broken off")
            << "{\"frame\":\"{\\\"\\\\u0074oken\\\":12abc123"
            << "{\"frame\":\"{\\\"\\\\u0074oken\\\":\\\"********\\\"\"";
        // Only the copy holding a string is masked; the second copy keeps its null.
        QTest::newRow("a key given twice") << "{\"token\":\"abc123\",\"token\":null}"
                                           << "{\"token\":\"********\",\"token\":null}";
        QTest::newRow("a key given twice, inside a text value")
            << "{\"frame\":\"{\\\"token\\\":\\\"abc123\\\"}\",\"frame\":1}"
            << "{\"frame\":\"{\\\"token\\\":\\\"********\\\"}\",\"frame\":1}";
        QTest::newRow("key in any case") << "{\"ToKeN\":\"abc123\"}"
                                         << "{\"ToKeN\":\"********\"}";
        // A number under a secret key becomes the quoted mask, so the stored value changes type.
        QTest::newRow("number, json") << "{\"api_key\":123456}"
                                      << "{\"api_key\":\"********\"}";
        QTest::newRow("a password")
            << "{\"pools\":[{\"url\":\"u\",\"pass\":\"abc123\"}]}"
            << "{\"pools\":[{\"pass\":\"********\",\"url\":\"u\"}]}"; // parsed: keys in order
    }

    // No length gives the masking up: a regular expression could fail silently on a long value.
    void aLongTokenIsMasked_data()
    {
        // Each row wraps a value of 30006 characters, either in JSON or in markup that does not
        // parse.
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("json") << QStringLiteral("{\"token\":\"") << QStringLiteral("\"}");
        QTest::newRow("not json") << QStringLiteral("<p>\"token\": \"") << QStringLiteral("\"</p>");
    }
    void aLongTokenIsMasked()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);
        // 30000 'k' characters then "abc123". Checking both the tail and a run of k's shows the
        // whole value was replaced, not just a bounded prefix or tail of it.
        const QString token = QString(30000, u'k') + u"abc123"_s;
        log().recordRequest(request(QStringLiteral("6")));
        log().recordResponse(response(QStringLiteral("6"), 200, prefix + token + suffix));
        const QString stored = log().records().front().response->body;
        QVERIFY(!stored.contains(u"abc123"_s));
        // No run of four k's may remain, so not even the start of the value survives.
        QVERIFY(!stored.contains(u"kkkk"_s));
        QVERIFY(stored.contains(EventLog::kMask));
    }
    // Each row is stored as the answer to request "5". Besides matching the expected text exactly,
    // the stored body must hold no trace of the raw secret.
    void tokenInBodyIsMasked()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        log().recordRequest(request(QStringLiteral("5")));
        log().recordResponse(response(QStringLiteral("5"), 200, body));
        QCOMPARE(log().records().front().response->body, expected);
        QVERIFY(!log().records().front().response->body.contains(QLatin1String("abc123")));
    }

    // With capacity 3, the fourth record pushes out the first request "1", which was never
    // answered. The records are then request "2", the plain record and the new request "1".
    // Response "1" must reach index 2 and response "2" index 0, so a dropped record no longer
    // takes answers for its id.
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

        // clear() also forgets open requests: the answer for "2" finds none and is not stored,
        // while a request recorded after the clear pairs as usual.
        log().clear();
        log().recordResponse(response(QStringLiteral("2"), 500));
        QCOMPARE(log().records().size(), size_t(0));
        log().recordRequest(request(QStringLiteral("2")));
        log().recordResponse(response(QStringLiteral("2"), 203));
        QCOMPARE(log().records()[0].response->statusCode, 203);
    }

    void oldestRecordsAreDroppedAtTheBound()
    {
        // Five records into a capacity of 3 leave "3", "4" and "5".
        log().setCapacity(3);
        QSignalSpy dropped(&log(), &EventLog::recordsDropped);
        for (int i = 1; i <= 5; ++i)
            log().info(QString::number(i));
        QCOMPARE(log().records().size(), size_t(3));
        QCOMPARE(log().records().front().message, QStringLiteral("3"));
        QCOMPARE(log().records().back().message, QStringLiteral("5"));
        // recordsDropped fired once for each of the two records pushed out here.
        QCOMPARE(dropped.count(), 2);
        // A serial just below the oldest kept one is not found; findBySerial gives nothing for a
        // dropped record.
        QVERIFY(!log().findBySerial(log().records().front().serial - 1));
        QCOMPARE(log().findBySerial(log().records().back().serial)->message, QStringLiteral("5"));
    }

    // ---- the memory the stored bodies may take

    // Bodies of n ASCII characters are stored in order under a budget; what stays of each, and the bytes
    // held.
    void bodiesFitTheBudgetOldestGoFirst_data()
    {
        // The budget is in bytes, the sizes are body lengths in characters stored oldest first,
        // and expectedBytes is what bodyBytes() must report at the end.
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QList<int>>("expectedStates"); // NetworkResponseRecord::BodyState, oldest first
        QTest::addColumn<qint64>("expectedBytes");

        using S = NetworkResponseRecord::BodyState;
        // States are compared as ints so the expected list can be a plain QList<int>. In the first
        // row, 100, 200 and 200 characters take 200 + 400 + 400 = 1000 bytes, exactly the budget,
        // so all stay whole.
        const int whole = int(S::Whole);
        const int dropped = int(S::Dropped);
        // Two bytes per stored character.
        QTest::newRow("every body fits")
            << qint64(1000) << QList<int>{100, 200, 200} << QList<int>{whole, whole, whole} << qint64(1000);
        // 100, 200, 200 and 50 characters make 1100 bytes. Dropping only the oldest body (200
        // bytes) brings that to 900, so the rest stay whole.
        QTest::newRow("the oldest body goes first")
            << qint64(1000) << QList<int>{100, 200, 200, 50} << QList<int>{dropped, whole, whole, whole}
            << qint64(900);
        // 200 + 200 + 400 + 600 = 1400 bytes: dropping the first leaves 1200, still over, so the
        // second goes as well, leaving exactly 1000.
        QTest::newRow("as many of the oldest as it takes")
            << qint64(1000) << QList<int>{100, 100, 200, 300} << QList<int>{dropped, dropped, whole, whole}
            << qint64(1000);
        // The second body alone needs 1200 bytes; even with the first dropped it cannot fit, so it
        // is dropped too and nothing is held.
        QTest::newRow("a body larger than the budget is not kept either")
            << qint64(1000) << QList<int>{100, 600} << QList<int>{dropped, dropped} << qint64(0);
        // With a budget of 0, every non-empty body is dropped, but the records and their responses
        // stay.
        QTest::newRow("a budget of nothing keeps only the records")
            << qint64(0) << QList<int>{1, 10} << QList<int>{dropped, dropped} << qint64(0);
        // Empty bodies take 0 bytes, so even a budget of 0 keeps them whole.
        QTest::newRow("empty bodies cost nothing")
            << qint64(0) << QList<int>{0, 0} << QList<int>{whole, whole} << qint64(0);
    }

    // Each body is the answer to its own request, with status 200 + i to tell the answers apart. A
    // dropped body is replaced by droppedMark of its size, while bodySize keeps the original
    // length. For these ASCII bodies, that length in characters equals the UTF-8 byte count.
    void bodiesFitTheBudgetOldestGoFirst()
    {
        QFETCH(qint64, budget);
        QFETCH(QList<int>, sizes);
        QFETCH(QList<int>, expectedStates);
        QFETCH(qint64, expectedBytes);
        log().setBodyBudget(budget);
        for (int i = 0; i < sizes.size(); ++i) {
            log().recordRequest(request(QString::number(i + 1)));
            log().recordResponse(response(QString::number(i + 1), 200 + i, QString(sizes.at(i), u'x')));
        }
        QCOMPARE(log().records().size(), size_t(sizes.size())); // every record stays
        QList<int> states;
        for (size_t i = 0; i < log().records().size(); ++i) {
            const NetworkResponseRecord &answer = *log().records()[i].response;
            states << int(answer.bodyState);
            QCOMPARE(answer.statusCode, 200 + int(i));
            QCOMPARE(answer.bodySize, qint64(sizes.at(qsizetype(i))));
            if (answer.bodyState == NetworkResponseRecord::BodyState::Dropped)
                QCOMPARE(answer.body, EventLog::droppedMark(sizes.at(qsizetype(i))));
            else
                QCOMPARE(answer.body, QString(sizes.at(qsizetype(i)), u'x'));
        }
        QCOMPARE(states, expectedStates);
        QCOMPARE(log().bodyBytes(), expectedBytes);
        QVERIFY(log().bodyBytes() <= budget || budget == 0);
    }

    // A body over the bound is stored cut, on a character boundary, with a mark that gives its full size.
    void longBodiesAreStoredCut_data()
    {
        // The columns are the body, its expected state, its full size in UTF-8 bytes, and the
        // start that must be kept before any cut mark.
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("expectedState");
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<QString>("expectedStart");

        // The bound counts UTF-8 bytes, not characters: the row of one 'a' and bound 'é'
        // characters reports a full size of 1 + 2 × bound.
        const qint64 bound = EventLog::kMaxStoredBodyBytes;
        using S = NetworkResponseRecord::BodyState;
        // A body of exactly the bound is kept whole; one byte more and it is cut back to the
        // bound.
        QTest::newRow("exactly the bound")
            << QString(bound, u'a') << int(S::Whole) << bound << QString(bound, u'a');
        QTest::newRow("one byte over")
            << QString(bound + 1, u'a') << int(S::Cut) << bound + 1 << QString(bound, u'a');
        // A 4 MiB body keeps only its first bound bytes, and its full size of 4194304 goes into
        // the mark.
        QTest::newRow("a log of 4 MiB") << QString(4 * 1024 * 1024, u'l') << int(S::Cut)
                                        << qint64(4 * 1024 * 1024) << QString(bound, u'l');
        // 'é' is two UTF-8 bytes: a body of one 'a' then 'é's has its last whole character at bound - 1.
        QTest::newRow("never half a character")
            << (u"a"_s + QString(bound, u'\u00e9')) << int(S::Cut) << 1 + 2 * bound
            << (u"a"_s + QString((bound - 2) / 2, u'\u00e9'));
        // bound / 3 characters of three bytes each take bound / 3 × 3 bytes, never more than the
        // bound, so this body stays whole.
        QTest::newRow("three-byte characters under the bound stay whole")
            << QString(bound / 3, u'\u20ac') << int(S::Whole) << bound / 3 * 3
            << QString(bound / 3, u'\u20ac');
    }

    // A cut body is stored as the kept start followed by cutMark of the full size; a whole body is
    // stored as it came.
    void longBodiesAreStoredCut()
    {
        QFETCH(QString, body);
        QFETCH(int, expectedState);
        QFETCH(qint64, expectedSize);
        QFETCH(QString, expectedStart);
        log().recordRequest(request(QStringLiteral("7")));
        log().recordResponse(response(QStringLiteral("7"), 200, body));
        const NetworkResponseRecord &answer = *log().records().front().response;
        QCOMPARE(int(answer.bodyState), expectedState);
        QCOMPARE(answer.bodySize, expectedSize);
        if (answer.bodyState == NetworkResponseRecord::BodyState::Cut)
            QCOMPARE(answer.body, expectedStart + EventLog::cutMark(expectedSize));
        else
            QCOMPARE(answer.body, expectedStart);
        // bodyBytes counts two bytes per stored QChar, so the cut mark's own characters count
        // against the budget too.
        QCOMPARE(log().bodyBytes(), answer.body.size() * qint64(sizeof(QChar)));
    }

    // cutMark starts with an ellipsis and writes the full size with thousands separators;
    // droppedMark gives the size in bytes as well.
    void theMarksSayWhatWasLeftOut()
    {
        QCOMPARE(EventLog::cutMark(4194304), u"\u2026 [cut: 4,194,304 bytes in all]"_s);
        QCOMPARE(EventLog::droppedMark(812), u"[dropped to save memory: 812 bytes in all]"_s);
    }

    // A token that straddles the cut is masked first: cut first, its key would have lost its closing quote
    // and the start of the token would stay readable.
    void aLongBodyIsMaskedBeforeItIsCut()
    {
        // The key starts 20 characters before the bound, so its 18-character value runs from 11
        // characters before the bound to 7 past it. A cut made before masking would split the
        // value.
        const QString body = QString(EventLog::kMaxStoredBodyBytes - 20, u'x') +
                             u"\"token\":\"abc123abc123abc123\""_s + QString(100, u'y');
        log().recordRequest(request(QStringLiteral("8")));
        log().recordResponse(response(QStringLiteral("8"), 200, body));
        const QString stored = log().records().front().response->body;
        QVERIFY(!stored.contains(u"abc"_s));
        QVERIFY(stored.contains(u"\"token\":\"****"_s));
        // The reported full size is that of the masked body: the 18 value characters become
        // kMask's characters, and since the body is ASCII, characters equal bytes.
        QVERIFY(stored.endsWith(EventLog::cutMark(body.size() - 18 + EventLog::kMask.size())));
    }

    // Records dropped at the bound on records give their bodies' bytes back.
    void droppedRecordsGiveTheirBodiesBack()
    {
        // Capacity 2 with bodies of 100, 200 and 300 characters: the first record is pushed out
        // along with its 200 bytes, leaving 400 + 600 = 1000.
        log().setCapacity(2);
        for (int i = 1; i <= 3; ++i) {
            log().recordRequest(request(QString::number(i)));
            log().recordResponse(response(QString::number(i), 200, QString(100 * i, u'x')));
        }
        QCOMPARE(log().bodyBytes(), qint64(2 * (200 + 300)));
        // Lowering the budget acts at once on bodies already stored. 1000 exceeds 700, so the
        // oldest remaining body (400 bytes) is dropped, leaving 600.
        log().setBodyBudget(700);
        QCOMPARE(int(log().records()[0].response->bodyState), int(NetworkResponseRecord::BodyState::Dropped));
        QCOMPARE(log().bodyBytes(), qint64(600));
        log().clear();
        // clear() gives back every body byte.
        QCOMPARE(log().bodyBytes(), qint64(0));
    }

    void navigationRecords()
    {
        // Navigation records are stored in the order given, with the action as the aggregate's
        // first field.
        log().recordNavigation(
            {QStringLiteral("push"), QStringLiteral("language dialog"), QStringLiteral("/"), {}, {}});
        log().recordNavigation(
            {QStringLiteral("pop"), QStringLiteral("language dialog"), QStringLiteral("/"), {}, {}});
        QCOMPARE(log().records().size(), size_t(2));
        QCOMPARE(log().records()[0].kind, EventRecord::Kind::Navigation);
        QCOMPARE(log().records()[1].navigation.action, QStringLiteral("pop"));
    }

    // ---- the audit file

    // Plain records only, one line each with time, level and source, secrets masked; network records and
    // their bodies stay in memory.
    void auditFileTakesPlainRecordsMasked()
    {
        // The directory, and everything written into it, goes away when dir leaves scope.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The logs subdirectory does not exist in the fresh directory; the file opens below, so
        // AuditFile creates it.
        AuditFile audit(dir.filePath(u"logs/quarnhub.log"_s));
        // follow() attaches the file to the log, so records added from here on are written; the
        // request and response in between add no line.
        audit.follow(log());
        log().info(u"Updated 127.0.0.7 to 2.0.1"_s, u"MinerQuarnOS.update"_s);
        log().recordRequest(request(QStringLiteral("9")));
        log().recordResponse(response(QStringLiteral("9"), 200, u"{\"token\":\"abc123\"}"_s));
        // No source is given, so the line has no bracketed part. The newline in the message is
        // written as backslash-n, keeping one record to one line, and the token is masked as in
        // stored bodies.
        log().error(u"Login answer {\"token\":\"abc123\"}\nsecond line"_s);

        QFile file(audit.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(!content.contains("abc123"));
        const QStringList lines = QString::fromUtf8(content).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // Each line starts with an ISO 8601 time to the millisecond, with Z or a UTC offset, then
        // a space.
        const QRegularExpression stamp(
            u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}(Z|[+-]\\d{2}:\\d{2}) "_s);
        QVERIFY2(stamp.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        // After the time come the level in capitals, the source in brackets, then the message.
        QVERIFY(lines[0].endsWith(u" INFO [MinerQuarnOS.update] Updated 127.0.0.7 to 2.0.1"_s));
        QVERIFY2(lines[1].endsWith(u" ERROR Login answer {\"token\":\"********\"}\\nsecond line"_s),
                 qPrintable(lines[1]));
    }

    // At the bound the file rolls over; the newest files are kept, the oldest lines go first.
    void auditFileRollsOver()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"quarnhub.log"_s);
        // Each file is bounded to 1000 bytes, and three files are kept: the live one and two
        // rolled ones, as the file list below shows.
        AuditFile audit(path, 1000, 3);
        for (int n = 0; n < 100; ++n) {
            EventRecord record;
            // Each message is "record", a three-digit number and 50 x's. A hundred such lines go
            // far past the 3000 bytes three files can hold, so the early lines must be lost.
            record.message = u"record %1 "_s.arg(n, 3, 10, QLatin1Char('0')) + QString(50, u'x');
            audit.append(record);
        }
        QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        // Sorted by name; the highest suffix holds the oldest lines.
        QCOMPARE(names, (QStringList{u"quarnhub.log"_s, u"quarnhub.log.1"_s, u"quarnhub.log.2"_s}));
        QString all;
        // Read oldest to newest, so the concatenated text is in the order the lines were written.
        for (const QString &name : {u"quarnhub.log.2"_s, u"quarnhub.log.1"_s, u"quarnhub.log"_s}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.size() <= 1000);
            all += QString::fromUtf8(file.readAll());
        }
        QVERIFY(all.contains(u"record 099 "_s));
        QVERIFY(!all.contains(u"record 000 "_s));
        // What is kept is the newest lines, in order, without a gap.
        const qsizetype first = all.indexOf(u"record "_s);
        // The number of the first kept line is the three digits after the seven characters of
        // "record ".
        const int firstKept = all.mid(first + 7, 3).toInt();
        // Every number from the first kept one to 99 must be present, so no line is lost across a
        // rollover.
        for (int n = firstKept; n < 100; ++n)
            QVERIFY(all.contains(u"record %1 "_s.arg(n, 3, 10, QLatin1Char('0'))));
    }
};

// Runs the slots under a QCoreApplication; nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_event_log.moc"
