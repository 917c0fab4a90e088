// The Event Log page as an operator uses it, offscreen, over the application's one EventLog: records are
// written the way the application's parts write them, and the test reads what the page shows.

#include "debug/debug_view.h"
#include "event_log/event_log.h"
#include "shared/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A request as the miner client writes it before sending.
QString writeRequest(const QString &url, const QString &method = QStringLiteral("GET"), qint64 offsetMs = 0)
{
    // The time in milliseconds is multiplied by 1000 so pairingId receives microseconds; offsets
    // such as the 1 and 2 ms that outcomeFilter passes give each request its own send time, and
    // with it an order in the list.
    const QDateTime sentAt = QDateTime::currentDateTime().addMSecs(offsetMs);
    const QString id = EventLog::pairingId(sentAt.toMSecsSinceEpoch() * 1000);
    NetworkRequestRecord request;
    request.id = id;
    request.url = url;
    request.method = method;
    // A bearer token that the tests later look for, to show it never appears in the page or in a
    // saved file.
    request.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer secret-token-123"}};
    request.sentAt = sentAt;
    EventLog::instance().recordRequest(request);
    return id;
}

// The request with this id must already be in the log: its send time is read to date the response.
void writeResponse(const QString &id, const QString &url, int status, const QString &body, qint64 afterMs)
{
    const EventRecord *request = nullptr;
    // Scans every record for the network record with this id; the last match is kept.
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Network && record.request.id == id)
            request = &record;
    }
    NetworkResponseRecord response;
    response.id = id;
    response.statusCode = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = body;
    // The response is dated afterMs after its request, which is the duration the page shows, e.g.
    // 35 gives "· 35 ms".
    response.receivedAt = request->request.sentAt.addMSecs(afterMs);
    response.url = url;
    EventLog::instance().recordResponse(response);
}

// A navigation record whose name is its route.
void writeNavigation(const QString &action, const QString &route, const QString &previous)
{
    NavigationRecord navigation;
    navigation.action = action;
    navigation.route = route;
    navigation.previousRoute = previous;
    navigation.name = route;
    EventLog::instance().recordNavigation(navigation);
}

} // namespace

// Drives the Event Log page through its widgets, found by object name, over the shared EventLog;
// each test writes records before or after opening the page to cover both the initial listing and
// live updates.
class TestUiDebug : public QObject
{
    Q_OBJECT

private:
    // The page under test, owned here and destroyed in cleanup so every test starts without one.
    std::unique_ptr<DebugView> m_view;

    // Replaces any earlier page with a fresh one, shown at a fixed size so geometry and grabbed
    // pictures come out the same on every run.
    DebugView &openView()
    {
        m_view = std::make_unique<DebugView>();
        m_view->resize(900, 600);
        m_view->show();
        return *m_view;
    }

    // Looks a widget up by object name; a missing name gives null.
    template <typename T> T *child(const QString &name) const { return m_view->findChild<T *>(name); }
    QListView *list() const { return child<QListView>(QStringLiteral("records")); }

    // Clicks the centre of the tab whose text matches, as an operator would, and checks that the
    // tab became current; a failed check or an unknown label makes QtTest return from this helper
    // and record the failure.
    void chooseView(const QString &label)
    {
        auto *tabs = child<QTabBar>(QStringLiteral("views"));
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == label) {
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
                QCOMPARE(tabs->currentIndex(), i);
                return;
            }
        }
        QFAIL(qPrintable("no view " + label));
    }

    // The combo box is shown only in the Network view; a label it lacks makes findText return -1,
    // which clears the selection.
    void chooseOutcome(const QString &label)
    {
        auto *outcome = child<QComboBox>(QStringLiteral("outcome"));
        QVERIFY(outcome->isVisible());
        outcome->setCurrentIndex(outcome->findText(label));
    }

    // The rows as the list shows them, top to bottom: the first line of each.
    QStringList rows() const
    {
        // An empty result while the list is hidden: the page shows its "No records" label instead,
        // so an empty list here means nothing is shown.
        QStringList shown;
        if (!list()->isVisible())
            return shown;
        QAbstractItemModel *model = list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            shown << model->index(row, 0).data().toString().section(QLatin1Char('\n'), 0, 0);
        return shown;
    }
    // The full text of a row, all its lines.
    QString rowText(int row) const { return list()->model()->index(row, 0).data().toString(); }

    void openRow(int row)
    {
        const QModelIndex index = list()->model()->index(row, 0);
        // Scrolled into view first, so the row's visual rectangle is on screen when it is clicked.
        list()->scrollTo(index);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(index).center());
        QVERIFY(child<QPlainTextEdit>(QStringLiteral("details"))->isVisible());
    }
    QString details() const { return child<QPlainTextEdit>(QStringLiteral("details"))->toPlainText(); }

private Q_SLOTS:
    // Starts from the light theme, which cleanup also restores after every test.
    void initTestCase() { Theme::apply(false); }

    // EventLog is one instance for the whole process, so each test resets its capacity and empties
    // it; fullLogFollowsItsBound fills it to capacity.
    void init()
    {
        EventLog::instance().setCapacity(EventLog::kDefaultCapacity);
        EventLog::instance().clear();
    }

    // The page goes first, then theme, locale and layout direction return to what
    // staysEnglishAndLightUnderPersianAndDark changes, so no test sees another's settings.
    void cleanup()
    {
        m_view.reset();
        Theme::apply(false);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }

    void emptyLogThenTheFirstRecord()
    {
        openView();
        auto *empty = child<QLabel>(QStringLiteral("empty"));
        // Every view of an empty log shows the label and no rows.
        for (const QString &view : QStringList{"All", "Logs", "Network", "Navigation"}) {
            chooseView(view);
            QVERIFY2(empty->isVisible(), qPrintable(view));
            QCOMPARE(empty->text(), QStringLiteral("No records"));
            QVERIFY(rows().isEmpty());
        }

        // Written while the page is shown: it appears at once where it belongs.
        EventLog::instance().info(QStringLiteral("Application started."), QStringLiteral("initState"));
        // The loop ended on Navigation, which an info record does not belong to, so the rows stay
        // empty there.
        QCOMPARE(rows(), QStringList());
        chooseView(QStringLiteral("All"));
        QCOMPARE(rows(), QStringList{QStringLiteral("INFO Application started.")});
        chooseView(QStringLiteral("Logs"));
        QCOMPARE(rows(), QStringList{QStringLiteral("INFO Application started.")});
        QVERIFY(!empty->isVisible());
        chooseView(QStringLiteral("Navigation"));
        QVERIFY(rows().isEmpty());
        QVERIFY(empty->isVisible());
    }

    // All four records are written before the page opens, so the page lists what the log already
    // holds, newest first.
    void viewsNewestFirst()
    {
        EventLog::instance().info(QStringLiteral("Settings loaded."), QStringLiteral("loadSettings"));
        const QString url = QStringLiteral("http://127.0.53.4/api/v1/info");
        const QString id = writeRequest(url);
        writeResponse(id, url, 200, QStringLiteral("{\"hostname\":\"rig-4\"}"), 35);
        writeNavigation(QStringLiteral("push"), QStringLiteral("dropdown:Status"), QStringLiteral("/"));
        EventLog::instance().error(QStringLiteral("Failed to load versions: Exception: offline"),
                                   QStringLiteral("loadSettings"));
        openView();

        // The network row shows 35 ms because the response was dated 35 ms after its request.
        QCOMPARE(rows(),
                 (QStringList{"ERROR Failed to load versions: Exception: offline", "NAV push dropdown:Status",
                              "GET /api/v1/info · 200 · 35 ms", "INFO Settings loaded."}));
        // A plain record: time, level, message and source.
        const QString plain = rowText(3);
        // The second line of a plain record is the time as hh:mm:ss.zzz and the source.
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^INFO Settings loaded\\.\\n[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} · "
                                    "loadSettings$"))
                     .match(plain)
                     .hasMatch(),
                 qPrintable(plain));
        // A network record: method and path, the full address, the time and how long it took.
        const QString network = rowText(2);
        QVERIFY2(network.contains(QStringLiteral("\n")) && network.endsWith(QStringLiteral(" · ") + url),
                 qPrintable(network));
        // A 200 response is marked as a success.
        QCOMPARE(list()->model()->index(2, 0).data(EventLogModel::MarkRole).toInt(),
                 int(EventLogModel::Mark::Success));

        chooseView(QStringLiteral("Logs"));
        QCOMPARE(rows(),
                 (QStringList{"ERROR Failed to load versions: Exception: offline", "INFO Settings loaded."}));
        chooseView(QStringLiteral("Network"));
        QCOMPARE(rows(), QStringList{"GET /api/v1/info · 200 · 35 ms"});
        chooseView(QStringLiteral("Navigation"));
        QCOMPARE(rows(), QStringList{"NAV push dropdown:Status"});
        // The outcome filter is hidden outside the Network view.
        QVERIFY(
            !child<QComboBox>(QStringLiteral("outcome"))->isVisible()); // the filter is the network view's

        chooseView(QStringLiteral("All"));
        // A picture of the page in the temporary folder for a person to look at; the test checks
        // only that it was saved.
        QVERIFY(m_view->grab().save(QDir::temp().filePath(QStringLiteral("quarnhub_event_log.png"))));
    }

    // A request with no response yet shows as waiting, and updates in place when the response
    // arrives.
    void requestUnansweredUntilItsResponse()
    {
        openView();
        const QString url = QStringLiteral("http://127.0.53.7/api/v1/firmware/update");
        const QString id = writeRequest(url, QStringLiteral("POST"));
        chooseView(QStringLiteral("Network"));
        QCOMPARE(rows(), QStringList{"POST /api/v1/firmware/update · Waiting for response"});
        // A request with no response is marked as pending.
        QCOMPARE(list()->model()->index(0, 0).data(EventLogModel::MarkRole).toInt(),
                 int(EventLogModel::Mark::Pending));

        // Open it: the request in full, credentials masked, and no response yet.
        openRow(0);
        // The request's headers are shown with the Authorization value replaced by
        // EventLog::kMask.
        QString text = details();
        QVERIFY2(text.startsWith(QStringLiteral("POST ") + url), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Accept: application/json")));
        QVERIFY(text.contains(QStringLiteral("Authorization: ") + EventLog::kMask));
        QVERIFY(!text.contains(QStringLiteral("secret-token-123")));
        QVERIFY(text.contains(QStringLiteral("No response yet.")));

        // The answer arrives while the record is open: the detail view and the list follow.
        writeResponse(id, url, 200, QStringLiteral("{\"token\":\"abc-should-not-show\",\"status\":\"ok\"}"),
                      1250);
        // The open details follow it: status, the 1250 ms since the request, the response headers,
        // and the body laid out with "\"status\": \"ok\"" while the token value in it stays
        // hidden.
        text = details();
        QVERIFY2(text.contains(QStringLiteral("Status: 200")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Duration: 1250 ms")));
        QVERIFY(text.contains(QStringLiteral("Content-Type: application/json")));
        QVERIFY(text.contains(QStringLiteral("\"status\": \"ok\"")));
        QVERIFY(!text.contains(QStringLiteral("abc-should-not-show")));
        QVERIFY(!text.contains(QStringLiteral("No response yet.")));
        QTest::qWait(50); // let the text's layout settle before the picture is taken
        QVERIFY(m_view->grab().save(QDir::temp().filePath(QStringLiteral("quarnhub_event_log_details.png"))));

        QTest::mouseClick(child<QPushButton>(QStringLiteral("back")), Qt::LeftButton);
        QVERIFY(list()->isVisible());
        // Index 2 is "Network" in the tab order All, Logs, Network, Navigation.
        QCOMPARE(child<QTabBar>(QStringLiteral("views"))->currentIndex(), 2); // the view chosen is kept
        QCOMPARE(rows(), QStringList{"POST /api/v1/firmware/update · 200 · 1250 ms"});
    }

    // Three requests sent 0, 1 and 2 ms apart: one answered 200, one answered 404, one left
    // waiting.
    void outcomeFilter()
    {
        const QString ok = QStringLiteral("http://127.0.53.1/api/v1/info");
        const QString missing = QStringLiteral("http://127.0.53.2/api/v1/unknown");
        const QString waiting = QStringLiteral("http://127.0.53.3/api/v1/summary");
        writeResponse(writeRequest(ok), ok, 200, QStringLiteral("{}"), 10);
        writeResponse(writeRequest(missing, QStringLiteral("GET"), 1), missing, 404,
                      QStringLiteral("not found"), 12);
        const QString pending = writeRequest(waiting, QStringLiteral("GET"), 2);
        openView();
        chooseView(QStringLiteral("Network"));
        // All three are listed while the outcome filter is not narrowed.
        QCOMPARE(rows().size(), 3);

        // Only the 404 answer counts as an error.
        chooseOutcome(QStringLiteral("Error"));
        QCOMPARE(rows(), QStringList{"GET /api/v1/unknown · 404 · 12 ms"});
        QCOMPARE(list()->model()->index(0, 0).data(EventLogModel::MarkRole).toInt(),
                 int(EventLogModel::Mark::Failed));
        // Only the 200 answer counts as a success; the pending request is in neither list.
        chooseOutcome(QStringLiteral("Success"));
        QCOMPARE(rows(), QStringList{"GET /api/v1/info · 200 · 10 ms"});

        // A pending request joins its outcome's list when the answer comes.
        writeResponse(pending, waiting, 503, QStringLiteral("busy"), 40);
        // A 503 is not a success, so the Success list is unchanged.
        QCOMPARE(rows(), QStringList{"GET /api/v1/info · 200 · 10 ms"});
        chooseOutcome(QStringLiteral("Error"));
        // The 503 request was sent 2 ms after the 404 one, so it is listed above it.
        QCOMPARE(rows(),
                 (QStringList{"GET /api/v1/summary · 503 · 40 ms", "GET /api/v1/unknown · 404 · 12 ms"}));
        QVERIFY(m_view->grab().save(QDir::temp().filePath(QStringLiteral("quarnhub_event_log_errors.png"))));
        // Back to all outcomes, all three requests are listed again.
        chooseOutcome(QStringLiteral("All"));
        QCOMPARE(rows().size(), 3);
    }

    // The search field matches a record's message, source, address, response body and route,
    // whatever the case.
    void searchOverEveryText()
    {
        EventLog::instance().info(QStringLiteral("Starting optimized network scan."),
                                  QStringLiteral("findMiners"));
        const QString url = QStringLiteral("http://127.0.53.9/api/v1/info");
        writeResponse(writeRequest(url), url, 200, QStringLiteral("{\"hostname\":\"Rig-Nine\"}"), 5);
        writeNavigation(QStringLiteral("push"), QStringLiteral("settings_saved_dialog"), QStringLiteral("/"));
        EventLog::instance().error(QStringLiteral("Error updating miner 127.0.53.9: refused"),
                                   QStringLiteral("bulk"));
        openView();

        auto *search = child<QLineEdit>(QStringLiteral("search"));
        QTest::keyClicks(search, QStringLiteral("rig-nine")); // in a response body, whatever the case
        QCOMPARE(rows(), QStringList{"GET /api/v1/info · 200 · 5 ms"});
        search->clear();
        // The address is in the error's message and in the request's URL, so both records match.
        QTest::keyClicks(search, QStringLiteral("127.0.53.9"));
        QCOMPARE(rows(), (QStringList{"ERROR Error updating miner 127.0.53.9: refused",
                                      "GET /api/v1/info · 200 · 5 ms"}));
        // The Logs view keeps the search and drops the network record.
        chooseView(QStringLiteral("Logs")); // the search stays while the view changes
        QCOMPARE(rows(), QStringList{"ERROR Error updating miner 127.0.53.9: refused"});
        chooseView(QStringLiteral("All"));
        search->clear();
        // A capitalised search still finds the lower-case source.
        QTest::keyClicks(search, QStringLiteral("FINDMINERS")); // a source
        QCOMPARE(rows(), QStringList{"INFO Starting optimized network scan."});
        search->clear();
        QTest::keyClicks(search, QStringLiteral("saved_dialog"));
        QCOMPARE(rows(), QStringList{"NAV push settings_saved_dialog"});
        search->clear();
        // A search that matches nothing shows the empty label instead of the list.
        QTest::keyClicks(search, QStringLiteral("nothing like this"));
        QVERIFY(rows().isEmpty());
        QVERIFY(child<QLabel>(QStringLiteral("empty"))->isVisible());
        search->clear();
        // Clearing the search brings back all four records.
        QCOMPARE(rows().size(), 4);
    }

    // "Save…" writes the records the list shows, each in full (bodies included), newest first; the path
    // comes from the seam that stands in for the file dialog.
    void saveWritesTheRecordsShown()
    {
        EventLog::instance().info(QStringLiteral("Bulk Update started for selected miners."),
                                  QStringLiteral("home"));
        const QString url = QStringLiteral("http://127.0.53.9/api/v1/info");
        writeResponse(writeRequest(url), url, 200, QStringLiteral("{\"hostname\":\"Rig-Nine\"}"), 5);
        EventLog::instance().error(QStringLiteral("Error updating miner 127.0.53.9: refused"),
                                   QStringLiteral("bulk"));
        openView();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString asked = dir.filePath(QStringLiteral("events.txt"));
        // The lambda captures `asked` by reference, so each change to it below sets the path the
        // next click saves to.
        DebugView::setSavePathAsker([&asked](QWidget *) { return asked; });
        // The default asker comes back however this test ends, so later tests do not save to the
        // temporary folder.
        const auto restore = qScopeGuard([] { DebugView::setSavePathAsker({}); });
        const auto readBack = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                                  : QStringLiteral("<none>");
        };

        auto *save = child<QPushButton>(QStringLiteral("save"));
        QVERIFY(save && save->isVisible());
        QCOMPARE(save->text(), QStringLiteral("Save…"));
        QVERIFY(!save->accessibleName().isEmpty());
        QTest::mouseClick(save, Qt::LeftButton);
        QString text = readBack(asked);
        const qsizetype error = text.indexOf(QStringLiteral("Error updating miner 127.0.53.9: refused"));
        const qsizetype body = text.indexOf(QStringLiteral("Rig-Nine"));
        const qsizetype info = text.indexOf(QStringLiteral("Bulk Update started for selected miners."));
        // Newest first in the file: the error, then the network record with its body, then the
        // info record.
        QVERIFY2(error >= 0 && body > error && info > body, qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Authorization: ")));
        QVERIFY2(!text.contains(QStringLiteral("secret-token-123")), qPrintable(text));
        // Three records: the info record, the request with its response, and the error.
        QCOMPARE(child<QLabel>(QStringLiteral("saveResult"))->text(),
                 QStringLiteral("Saved 3 records to %1").arg(asked));

        // Only what the view shows.
        chooseView(QStringLiteral("Logs"));
        asked = dir.filePath(QStringLiteral("logs.txt"));
        QTest::mouseClick(save, Qt::LeftButton);
        text = readBack(asked);
        QVERIFY(text.contains(QStringLiteral("Error updating miner")));
        QVERIFY(!text.contains(QStringLiteral("Rig-Nine")));

        // A cancelled dialog writes nothing; a path that cannot be written says so.
        asked.clear();
        QTest::mouseClick(save, Qt::LeftButton);
        // The folders named here do not exist, so the file cannot be created.
        asked = dir.filePath(QStringLiteral("no/such/folder/x.txt"));
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY2(child<QLabel>(QStringLiteral("saveResult"))
                     ->text()
                     .startsWith(QStringLiteral("Could not save to ")),
                 qPrintable(child<QLabel>(QStringLiteral("saveResult"))->text()));
    }

    // A message of two lines is shown on one line in the list and in full in the details.
    void plainRecordInFull()
    {
        EventLog::instance().error(
            QStringLiteral("Failed to save settings: Exception: disk full\nsecond line"),
            QStringLiteral("saveSettings"));
        openView();
        // In the row the line break becomes a space.
        QCOMPARE(rows(), QStringList{"ERROR Failed to save settings: Exception: disk full second line"});
        openRow(0);
        const QString text = details();
        QVERIFY(text.contains(QStringLiteral("Level: ERROR")));
        QVERIFY(text.contains(QStringLiteral("Source: saveSettings")));
        QVERIFY(text.contains(QStringLiteral("Failed to save settings: Exception: disk full\nsecond line")));
    }

    void staysEnglishAndLightUnderPersianAndDark()
    {
        EventLog::instance().info(QStringLiteral("Application started."));
        DebugView &view = openView();
        // The light colours are taken before the switch, to compare against afterwards.
        const QColor lightWindow = Theme::palette(false).color(QPalette::Window);
        const QColor lightBase = Theme::palette(false).color(QPalette::Base);

        // What the shell does on a switch to Persian and the dark theme.
        Theme::apply(true);
        QLocale::setDefault(QLocale(QLocale::Persian, QLocale::Iran));
        QApplication::setLayoutDirection(Qt::RightToLeft);
        // Each top-level widget gets a LanguageChange event, the way the shell tells widgets of a
        // language switch.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(widget, &change);
        }
        // Lets pending palette and locale events reach the page before it is checked.
        QCoreApplication::processEvents();
        QVERIFY(Theme::isDarkPalette(QApplication::palette()));

        QCOMPARE(view.layoutDirection(), Qt::LeftToRight);
        QCOMPARE(list()->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(view.locale().language(), QLocale::English);
        QCOMPARE(view.palette().color(QPalette::Window), lightWindow);
        QCOMPARE(list()->palette().color(QPalette::Base), lightBase);
        QCOMPARE(child<QLineEdit>(QStringLiteral("search"))->palette().color(QPalette::Base), lightBase);
        QCOMPARE(child<QTabBar>(QStringLiteral("views"))->tabText(2), QStringLiteral("Network"));
        QCOMPARE(child<QLineEdit>(QStringLiteral("search"))->placeholderText(), QStringLiteral("Search"));
        QCOMPARE(rows(), QStringList{"INFO Application started."});

        // And so it looks: a light page, its tabs at the left.
        const QImage image = view.grab().toImage();
        // A pixel near the bottom centre must be light: lightness above 200 on QColor's 0 to 255
        // scale.
        QVERIFY(image.pixelColor(image.width() / 2, image.height() - 4).lightness() > 200);
        QVERIFY(image.save(QDir::temp().filePath(QStringLiteral("quarnhub_event_log_fa_dark.png"))));
        // The tab bar starts in the left quarter of the page, as it does left to right.
        QVERIFY(child<QTabBar>(QStringLiteral("views"))->geometry().left() < view.width() / 4);

        // A page made while Persian and dark are on is English and light from the start.
        m_view.reset();
        DebugView &fresh = openView();
        QCOMPARE(fresh.palette().color(QPalette::Window), lightWindow);
        QCOMPARE(fresh.layoutDirection(), Qt::LeftToRight);
    }

    void fullLogFollowsItsBound()
    {
        EventLog &log = EventLog::instance();
        QElapsedTimer timer;
        timer.start();
        // Fills the log to exactly its capacity; the expected rows assume 20000, batches 0 to
        // 19999.
        for (int i = 0; i < EventLog::kDefaultCapacity; ++i)
            log.info(QStringLiteral("Processed batch %1").arg(i), QStringLiteral("findMiners"));
        // The times are only printed below, not checked.
        const qint64 fillMs = timer.restart();
        openView();
        const qint64 openMs = timer.restart();
        QCOMPARE(list()->model()->rowCount(), EventLog::kDefaultCapacity);

        // Written with the page open and the log full: the newest on top, the oldest gone from the end.
        for (int i = 0; i < 100; ++i)
            log.info(QStringLiteral("Late record %1").arg(i), QStringLiteral("findMiners"));
        const qint64 appendMs = timer.restart();
        QAbstractItemModel *model = list()->model();
        QCOMPARE(model->rowCount(), EventLog::kDefaultCapacity);
        QCOMPARE(model->index(0, 0).data().toString().section('\n', 0, 0),
                 QStringLiteral("INFO Late record 99"));
        QCOMPARE(model->index(model->rowCount() - 1, 0).data().toString().section('\n', 0, 0),
                 QStringLiteral("INFO Processed batch 100"));

        // Typed one key at a time, as an operator would; "batch 1999" matches batch 1999 and
        // batches 19990 to 19999, eleven rows, newest first.
        QTest::keyClicks(child<QLineEdit>(QStringLiteral("search")), QStringLiteral("batch 1999"));
        const qint64 searchMs = timer.restart();
        QCOMPARE(rows(), (QStringList{"INFO Processed batch 19999", "INFO Processed batch 19998",
                                      "INFO Processed batch 19997", "INFO Processed batch 19996",
                                      "INFO Processed batch 19995", "INFO Processed batch 19994",
                                      "INFO Processed batch 19993", "INFO Processed batch 19992",
                                      "INFO Processed batch 19991", "INFO Processed batch 19990",
                                      "INFO Processed batch 1999"}));
        qInfo("20000 records: log filled in %lld ms, page opened in %lld ms, 100 appended in %lld ms, "
              "search typed (10 keys) in %lld ms",
              fillMs, openMs, appendMs, searchMs);
    }
};

// With QtWidgets included, QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(TestUiDebug)
#include "tst_ui_debug.moc"
