/*
 * Tests the update catalogue client against a local fake HTTPS service. It covers query encoding,
 * the exact request that reaches the service, parsing of releases and versions, failure texts, and
 * the sharing of identical calls made at once. It also covers TLS trust, a deadline on a virtual
 * clock, and a refused connection. Each call is wrapped by record, which stores either the list or
 * the thrown Failure in an Outcome and then sets done. wait spins the event loop until done is
 * set. initTestCase makes the test CA trusted and points the client at the service through
 * environment variables. init clears holds, records and route overrides, so that every test starts
 * from a plain service.
 */
#include "common/clock.h"
#include "common/failure.h"
#include "fake_update_service.h"
#include "quarn/quarn_update.h"
#include "quarn/quarn_update_api.h"
#include "test_ca.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

using Pairs = QList<QPair<QString, QString>>;

// From common/http.h, whose HttpResponse shares its name with the fake server's.
namespace Http {
// Declared here rather than included, to reach the client's shared network manager;
// untrustedServiceFails clears its connection cache around the change of trust.
QNetworkAccessManager &manager();
}

namespace {

// The outcome of a catalogue call: the list, or the failure.
struct Outcome
{
    // Filled only by a getAvailableUpdates call that succeeded; stays empty when the call threw,
    // because the assignment never ran.
    QList<QuarnUpdate> updates;
    // Filled only by a getAvailableVersions call that succeeded, with the same rule as the release
    // list.
    QStringList versions;
    // Set only when the awaited task threw a Failure; an empty list with no failure is a
    // successful call.
    std::optional<Failure> failure;
    // Set last, after the list or the failure is stored, so a poller that sees true can read
    // either.
    bool done = false;
};

// QCoro::waitFor never returns when the task throws, so the call is caught inside and awaited here.
QCoro::Task<> record(QCoro::Task<QList<QuarnUpdate>> updates, QCoro::Task<QStringList> versions, bool which,
                     Outcome *outcome)
{
    try {
        // which picks the versions task; the other argument is a filler task whose value is never
        // read.
        if (which)
            outcome->versions = co_await std::move(versions);
        else
            outcome->updates = co_await std::move(updates);
    } catch (const Failure &failure) {
        // Only Failure is caught, and the list assignment did not happen, so a failing call leaves
        // no partial list.
        outcome->failure = failure;
    }
    // Reached on success and on a caught Failure alike, so wait's poll ends in both cases.
    outcome->done = true;
}

// Filler for the releases argument of record when versions are asked for.
QCoro::Task<QList<QuarnUpdate>> noUpdates()
{
    co_return {};
}

// Filler for the versions argument of record when releases are asked for.
QCoro::Task<QStringList> noVersions()
{
    co_return {};
}

// `running` is held here until the call has ended.
Outcome wait(QCoro::Task<> running, Outcome &outcome)
{
    // The task is kept alive as a parameter until wait returns; the coroutine writes into outcome
    // until then.
    Q_UNUSED(running);
    // Polls for up to 20000 ms. qFatal ends the process, so no later test runs while the coroutine
    // can still write into the caller's outcome.
    if (!QTest::qWaitFor([&] { return outcome.done; }, 20000))
        qFatal("a catalogue call did not end within 20 s");
    return outcome;
}

Outcome callUpdates(const QString &minerName, const QString &platform, const QString &installationType)
{
    Outcome outcome;
    // QCoro tasks start eagerly, so the request is already under way before wait begins to poll.
    return wait(record(QuarnUpdateAPI::getAvailableUpdates(minerName, platform, installationType),
                       noVersions(), false, &outcome),
                outcome);
}

Outcome callVersions()
{
    Outcome outcome;
    return wait(record(noUpdates(), QuarnUpdateAPI::getAvailableVersions(), true, &outcome), outcome);
}

} // namespace

// Each private slot runs as one test; initTestCase runs once first, and init runs before every
// test.
class TestQuarnUpdateApi : public QObject
{
    Q_OBJECT

private:
    // One service for the whole run; its base URL is exported to the client in initTestCase and
    // restored by unreachableServiceFails.
    FakeUpdateService m_service;
    // The client's data folder, exported as QUARNHUB_DATA_DIR; it is removed with the test object.
    QTemporaryDir m_dataDir;

    // Rebuilds the address that the client puts in failure texts, for example base +
    // /updater/updater.php?action=get_versions.
    QString catalogueAddress(const QByteArray &rawQuery) const
    {
        return m_service.baseUrl().toString() + QStringLiteral("/updater/updater.php?") +
               QString::fromLatin1(rawQuery);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const TestCa &ca = TestCa::instance();
        QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
        // Makes the fake service's certificate verify; untrustedServiceFails drops this trust for
        // one call.
        ca.installAsDefault();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        // The client reads this to find the service.
        qputenv("QUARNHUB_UPDATE_URL", m_service.baseUrl().toString().toUtf8());
        QVERIFY(m_dataDir.isValid());
        qputenv("QUARNHUB_DATA_DIR", m_dataDir.path().toLocal8Bit());
    }

    void init()
    {
        // Releases any request a previous test left held before the records are cleared, so it
        // cannot answer into this test.
        m_service.releaseHeld();
        m_service.clearRecords();
        // Overrides set by catalogueFailures and callsAtOnceShareOneRequest would otherwise change
        // the answers of later tests.
        m_service.clearRouteOverride(FakeUpdateService::Route::Catalogue);
        m_service.clearRouteOverride(FakeUpdateService::Route::Versions);
    }

    void parseAndTextForm()
    {
        // The size key is accepted and dropped; only version, label and url form the update.
        const QuarnUpdate update = QuarnUpdate::parse(QJsonObject{{"version", "1.2.3"},
                                                                  {"label", "stable"},
                                                                  {"url", "https://h/f.bin"},
                                                                  {"size", 12}}); // other keys are ignored
        QCOMPARE(update, QuarnUpdate("1.2.3", "stable", "https://h/f.bin"));
        // The text form is label-version@url.
        QCOMPARE(update.toString(), QStringLiteral("stable-1.2.3@https://h/f.bin"));
    }

    void formEncoding_data()
    {
        QTest::addColumn<Pairs>("pairs");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("space as plus") << Pairs{{"minerName", "Model X"}} << QByteArray("minerName=Model+X");
        QTest::newRow("unreserved as is") << Pairs{{"v", "aZ09-._~"}} << QByteArray("v=aZ09-._~");
        // Every reserved character becomes %XX, including +, which would otherwise decode as a
        // space.
        QTest::newRow("delimiters escaped")
            << Pairs{{"a&b", "c=d+e/f?g#h%"}} << QByteArray("a%26b=c%3Dd%2Be%2Ff%3Fg%23h%25");
        // Ä is UTF-8 C3 84 and € is E2 82 AC, each byte written as an upper-case escape.
        QTest::newRow("utf-8 bytes upper-case hex")
            << Pairs{{"m", QStringLiteral("Ä€")}} << QByteArray("m=%C3%84%E2%82%AC");
        // An empty value drops the = but keeps the key in place between its neighbours.
        QTest::newRow("empty value as key alone")
            << Pairs{{"a", "1"}, {"b", ""}, {"c", "3"}} << QByteArray("a=1&b&c=3");
        // No pairs give an empty array.
        QTest::newRow("nothing") << Pairs{} << QByteArray();
    }
    void formEncoding()
    {
        QFETCH(Pairs, pairs);
        QFETCH(QByteArray, expected);
        QCOMPARE(QuarnUpdateAPI::formEncode(pairs), expected);
    }

    // What reaches the service, byte for byte: Qt must not re-encode the query.
    void catalogueOnTheWire_data()
    {
        QTest::addColumn<QStringList>("arguments"); // empty: the versions call
        QTest::addColumn<QByteArray>("rawQuery");
        QTest::newRow("releases") << QStringList{"Model X", "aml", "sd"}
                                  << QByteArray("minerName=Model+X&platform=aml&installationType=sd");
        QTest::newRow("releases, awkward texts")
            << QStringList{QStringLiteral("Ü 1+1"), "a/b&c=d", "100%"}
            << QByteArray("minerName=%C3%9C+1%2B1&platform=a%2Fb%26c%3Dd&installationType=100%25");
        // An empty platform stays in its position as a bare key.
        QTest::newRow("releases, empty platform")
            << QStringList{"S19", "", "nand"} << QByteArray("minerName=S19&platform&installationType=nand");
        QTest::newRow("versions") << QStringList{} << QByteArray("action=get_versions");
    }
    void catalogueOnTheWire()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, rawQuery);
        // Empty arguments pick callVersions; otherwise the three texts go to getAvailableUpdates
        // in order.
        const Outcome outcome =
            arguments.isEmpty() ? callVersions() : callUpdates(arguments[0], arguments[1], arguments[2]);
        QVERIFY2(!outcome.failure, outcome.failure ? qPrintable(outcome.failure->text()) : "");

        const QList<HttpRequest> requests = m_service.requests();
        // Exactly one request per call; nothing else reached the service.
        QCOMPARE(requests.size(), 1);
        const HttpRequest &request = requests.first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QStringLiteral("/updater/updater.php"));
        // Both the raw query and the full target are compared, so any re-encoding between
        // formEncode and the wire shows as a mismatch.
        QCOMPARE(request.rawQuery, rawQuery);
        QCOMPARE(request.target, "/updater/updater.php?" + rawQuery);
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("QuarnHUB/1.0"));
        QCOMPARE(request.bodySize, 0);
    }

    void releasesInOrder_data()
    {
        QTest::addColumn<QList<FakeRelease>>("releases");
        QTest::newRow("none") << QList<FakeRelease>{};
        // The versions are out of sort order, so a client that sorted or deduplicated the list
        // would fail the comparison.
        QTest::newRow("order kept") << QList<FakeRelease>{{"2.0.0", "stable", "https://h/2.0.0.bin"},
                                                          {"1.0.0", "old", "https://h/1.0.0.bin"},
                                                          {"3.0.0-rc", "beta", "https://h/3.0.0-rc.bin"}};
    }
    void releasesInOrder()
    {
        QFETCH(QList<FakeRelease>, releases);
        m_service.setReleases("Model X", "aml", "sd", releases);
        const Outcome outcome = callUpdates("Model X", "aml", "sd");
        QVERIFY(!outcome.failure);
        QCOMPARE(outcome.updates.size(), releases.size());
        for (int i = 0; i < releases.size(); ++i)
            QCOMPARE(outcome.updates[i],
                     QuarnUpdate(releases[i].version, releases[i].label, releases[i].url));
    }

    void versionsInOrder()
    {
        // Unsorted on purpose: the list must come back exactly as the service sent it.
        const QStringList versions{"2.1.0", "1.9.9", "2.0.0"};
        m_service.setVersions(versions);
        const Outcome outcome = callVersions();
        QVERIFY(!outcome.failure);
        QCOMPARE(outcome.versions, versions);
    }

    void catalogueFailures_data()
    {
        QTest::addColumn<bool>("versions");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");  // empty: the service's own body
        QTest::addColumn<QString>("expected"); // %1: the full address with its query

        QTest::newRow("releases 500")
            << false << 500 << QByteArray() << "Exception: [%1] server returned 500";
        QTest::newRow("releases 404")
            << false << 404 << QByteArray() << "Exception: [%1] server returned 404";
        QTest::newRow("versions 404") << true << 404 << QByteArray() << "Exception: [%1] server returned 404";
        // A truncated array: status 200 but a body that does not parse.
        QTest::newRow("not JSON") << false << 200 << QByteArray("[{\"version\": ")
                                  << "Exception: The update catalogue did not answer with JSON";
        QTest::newRow("not an array")
            << false << 200 << QByteArray(R"({"version":"1","label":"a","url":"u"})")
            << "Exception: The update catalogue did not answer with a JSON array";
        // An object that wraps the list still counts as not an array.
        QTest::newRow("versions not an array")
            << true << 200 << QByteArray(R"({"versions":["1.0"]})")
            << "Exception: The update catalogue did not answer with a JSON array";
        // The first element is sound and the second lacks label; the whole call fails instead of
        // returning the first release.
        QTest::newRow("element without label")
            << false << 200
            << QByteArray(R"([{"version":"1","label":"a","url":"u"},{"version":"2","url":"v"}])")
            << "Exception: Invalid release in the update catalogue: \"label\" is missing";
        QTest::newRow("url not a string")
            << false << 200 << QByteArray(R"([{"version":"1","label":"a","url":5}])")
            << "Exception: Invalid release in the update catalogue: \"url\" is "
               "not a string";
        QTest::newRow("version null")
            << false << 200 << QByteArray(R"([{"version":null,"label":"a","url":"u"}])")
            << "Exception: Invalid release in the update catalogue: \"version\" is "
               "not a string";
        QTest::newRow("element not an object")
            << false << 200 << QByteArray(R"([{"version":"1","label":"a","url":"u"},"2"])")
            << "Exception: Invalid release in the update catalogue: not a JSON object";
        QTest::newRow("version not a string")
            << true << 200 << QByteArray(R"(["1.0",2])")
            << "Exception: Invalid version in the update catalogue: not a string";
    }
    void catalogueFailures()
    {
        QFETCH(bool, versions);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);

        // Only the status is always replaced; the body is left unset when the row gives none, so
        // 404 and 500 keep the service's own body.
        FakeRouteOverride override;
        override.status = status;
        if (!body.isEmpty())
            override.body = body;
        m_service.setRouteOverride(
            versions ? FakeUpdateService::Route::Versions : FakeUpdateService::Route::Catalogue, override);
        const Outcome outcome = versions ? callVersions() : callUpdates("Model X", "aml", "sd");
        QVERIFY(outcome.failure);
        QVERIFY(outcome.updates.isEmpty()); // no partial list
        QVERIFY(outcome.versions.isEmpty());
        // One request even on failure: the client does not retry.
        QCOMPARE(m_service.requests().size(), 1);
        const QString address = catalogueAddress(
            versions ? "action=get_versions" : "minerName=Model+X&platform=aml&installationType=sd");
        const QString text = outcome.failure->text();
        // Rows with %1 are compared whole after the address is filled in; the rest only as a
        // prefix, so any detail the parser appends is allowed.
        if (expected.contains(QLatin1String("%1")))
            QCOMPARE(text, expected.arg(address));
        else
            QVERIFY2(text.startsWith(expected), qPrintable(text));
    }

    // Miners of one kind that refresh at once share one catalogue request: its answer, or its failure.
    void callsAtOnceShareOneRequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("answered") << 200;
        QTest::newRow("failed") << 500;
    }
    void callsAtOnceShareOneRequest()
    {
        QFETCH(int, status);
        const QList<FakeRelease> releases{{"2.0.0", "stable", "https://h/2.0.0.bin"}};
        m_service.setReleases("Model X", "aml", "sd", releases);
        // Model Y has no releases, so its caller gets zero updates while the Model X callers get
        // one each.
        m_service.setReleases("Model Y", "aml", "sd", {});
        if (status != 200) {
            FakeRouteOverride override;
            override.status = status;
            m_service.setRouteOverride(FakeUpdateService::Route::Catalogue, override);
        }
        // Every catalogue request is held unanswered, so all four calls are in flight together.
        m_service.hold(QStringLiteral("/updater/updater.php"));
        const QStringList models{"Model X", "Model X", "Model Y", "Model X"};
        // Sized up front so that the Outcome pointers given to record stay valid; growing the
        // vector would move them.
        std::vector<Outcome> outcomes(size_t(models.size()));
        // Keeps the four tasks alive until the end of the test.
        std::vector<QCoro::Task<>> calls;
        for (qsizetype i = 0; i < models.size(); ++i)
            calls.push_back(record(QuarnUpdateAPI::getAvailableUpdates(models[i], "aml", "sd"), noVersions(),
                                   false, &outcomes[size_t(i)]));
        // One request per question asked, not one per caller.
        QTRY_COMPARE(m_service.heldCount(), 2);
        m_service.releaseHeld();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome &o) { return o.done; });
            },
            20000));
        // Still two after all four ended: the callers that joined sent nothing of their own.
        QCOMPARE(m_service.requests().size(), 2);
        for (qsizetype i = 0; i < models.size(); ++i) {
            const Outcome &outcome = outcomes[size_t(i)];
            if (status != 200) {
                QVERIFY(outcome.failure);
                QVERIFY2(outcome.failure->text().endsWith(QLatin1String("server returned 500")),
                         qPrintable(outcome.failure->text()));
            } else {
                QVERIFY(!outcome.failure);
                QCOMPARE(outcome.updates.size(), models[i] == QLatin1String("Model X") ? 1 : 0);
            }
        }
        // Once answered, the next call asks the service again.
        const Outcome later = callUpdates("Model X", "aml", "sd");
        // A third request shows that a shared answer is not kept once it is delivered.
        QCOMPARE(bool(later.failure), status != 200);
        QCOMPARE(m_service.requests().size(), 3);
    }

    // A service whose certificate comes from a CA this process does not trust is refused, with the
    // client's own text; verification is never switched off, the CA is simply not trusted.
    void untrustedServiceFails()
    {
        const QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        QSslConfiguration untrusting = trusting;
        // Trusts only the system CAs, which leaves out the test CA.
        untrusting.setCaCertificates(QSslConfiguration::systemCaCertificates());
        QSslConfiguration::setDefaultConfiguration(untrusting);
        // No kept-alive connection of an earlier, trusted exchange may carry this one.
        Http::manager().clearConnectionCache();

        const Outcome outcome = callVersions();
        // Restored before any check, so a failing QVERIFY cannot leave later tests without trust.
        QSslConfiguration::setDefaultConfiguration(trusting);
        // Cleared again so the next call opens a fresh connection under the trusted configuration.
        Http::manager().clearConnectionCache();

        QVERIFY(outcome.failure);
        QVERIFY(outcome.failure->isBare());
        QVERIFY2(outcome.failure->text().contains(QLatin1String("SSL"), Qt::CaseInsensitive),
                 qPrintable(outcome.failure->text()));
        QCOMPARE(m_service.requests().size(), 0); // the request never left the handshake

        QVERIFY(!callVersions().failure); // trusted again
    }

    // A service that takes the question and never answers fails it after 30 s on the clock.
    void aSilentServiceFailsAtTheDeadline()
    {
        VirtualClock clock;
        Clock::setInstance(&clock);
        // Removes the virtual clock on every exit, including the early return of a failed check.
        const auto restore = qScopeGuard([] { Clock::setInstance(nullptr); });
        m_service.hold(QStringLiteral("/updater/updater.php"));
        Outcome outcome;
        QCoro::Task<> call = record(QuarnUpdateAPI::getAvailableUpdates("Model Z", "aml", "sd"), noVersions(),
                                    false, &outcome);
        // Time moves only after the request reached the service.
        QTRY_COMPARE(m_service.heldCount(), 1);
        // One millisecond short of 30 s; the 20 ms real wait gives a timer that fires too early
        // the chance to show.
        clock.advance(std::chrono::milliseconds(29999));
        QTest::qWait(20);
        QVERIFY(!outcome.done);
        // Reaches exactly 30000 ms, where the call must fail.
        clock.advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(outcome.done);
        QVERIFY(outcome.failure);
        // Said as the service that did not answer, with its address.
        QCOMPARE(outcome.failure->text(),
                 QStringLiteral("Could not reach the update service at https://127.0.0.1:%1: No answer from "
                                "127.0.0.1:%1 within 30 s")
                     .arg(m_service.baseUrl().port()));
        // Frees the held request so the service does not keep it into the next test.
        m_service.releaseHeld();
    }

    void unreachableServiceFails()
    {
        FakeUpdateService stopped;
        QVERIFY(stopped.start());
        const QByteArray url = stopped.baseUrl().toString().toUtf8();
        // Stopping the service leaves its port with nothing listening, so connecting to it is
        // refused.
        stopped.stop();
        qputenv("QUARNHUB_UPDATE_URL", url);
        const Outcome outcome = callUpdates("Model X", "aml", "sd");
        // Restored right after the call and before the checks, so a failed check cannot leave the
        // client pointed at the dead port.
        qputenv("QUARNHUB_UPDATE_URL", m_service.baseUrl().toString().toUtf8());
        QVERIFY(outcome.failure);
        QVERIFY(outcome.failure->isBare());
        QVERIFY2(outcome.failure->text().contains(QLatin1String("refused"), Qt::CaseInsensitive),
                 qPrintable(outcome.failure->text()));
        // The text starts with the address as configured and a colon, followed by the transport's
        // own message.
        QVERIFY2(outcome.failure->text().startsWith(QStringLiteral("Could not reach the update service at ") +
                                                    QString::fromUtf8(url) + u':'),
                 qPrintable(outcome.failure->text()));
    }
};

// Builds a QCoreApplication, whose event loop the coroutines and network calls need, without a
// GUI.
QTEST_GUILESS_MAIN(TestQuarnUpdateApi)
#include "tst_quarn_update_api.moc"
