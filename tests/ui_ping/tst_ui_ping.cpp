// The Ping page as an operator uses it, offscreen. Connections go to listeners on 127.0.0.1 only, and the
// system programs are stand-ins (a small program built with the tests) placed first on the PATH: no test
// resolves a name or reaches a pool.

#include "debug/ping_page.h"
#include "event_log/event_log.h"
#include "net_tools/ip_config.h"
#include "net_tools/system_program.h"
#include "shared/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Collects, in log order, the messages of Plain records at one level from the shared event log.
// Records of other kinds are skipped, so tests compare only the messages an operator reads.
// Because init clears the log, only the current test's records are returned.
QStringList records(EventRecord::Level level)
{
    QStringList found;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == EventRecord::Kind::Plain && record.level == level)
            found << record.message;
    }
    return found;
}

// Returns the whole file as UTF-8 text, or an empty string when it can't be opened. A missing
// argument record or a missing resolv.conf therefore reads as empty text instead of failing the
// test.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A listener on 127.0.0.1 that accepts and closes every connection, counting them.
class Listener : public QObject
{
public:
    // Public so that refusedAtTheThirdAttempt can close it partway through a run.
    QTcpServer server;
    // Raised only inside the newConnection handler, which runs on the event loop, so tests poll it
    // with qWaitFor instead of reading it right after the page finishes.
    int accepted = 0;

    bool start()
    {
        // One newConnection signal may stand for several queued connections, so the loop drains
        // every pending socket. Each one is counted, closed at once and handed to the event loop
        // for deletion.
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++accepted;
                socket->close();
                socket->deleteLater();
            }
        });
        // Port 0 lets the system pick a free port, which port() reads back afterwards. Binding
        // only the loopback address keeps every test off the network. Returns false if listening
        // fails, and callers check that with QVERIFY.
        return server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }
    quint16 port() const { return server.serverPort(); }
};

} // namespace

// Each test gets a fresh temporary folder, a PATH that starts with that folder's bin, and an empty
// event log from init; cleanup undoes all three. Tests build one PingPage at a time through
// openPage and drive it by its children's object names.
class TestUiPing : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PingPage> m_page;
    // The PATH as it was before init changed it, used both to build the new value and to restore
    // the old one in cleanup.
    QByteArray m_path;

    QString binDir() const { return m_dir->filePath(QStringLiteral("bin")); }

    // What a stand-in program does; see support/stand_in_program.cpp. It always records its arguments.
    struct StandIn
    {
        QString out;     // "%1" stands for the first argument
        QString outFile; // its bytes follow `out`
        QString err;
        // Written into the plan as "exit".
        int exitCode = 0;
        QString touch;
        QString waitFor;
        int sleepMs = 0;
    };

    // Puts the stand-in under the program's name first on the search path, with its plan beside it.
    void writeStandIn(const QString &name, const StandIn &standIn)
    {
        // STAND_IN_SUFFIX and STAND_IN_PROGRAM come from the build. The copy takes the real
        // program's name plus that suffix, so a search along the PATH finds it in bin.
        const QString program = QDir(binDir()).filePath(name + QStringLiteral(STAND_IN_SUFFIX));
        QFile::remove(program);
        QVERIFY(QFile::copy(QStringLiteral(STAND_IN_PROGRAM), program));
        QJsonObject plan{{QStringLiteral("record"), m_dir->filePath(name + QStringLiteral(".args"))},
                         {QStringLiteral("out"), standIn.out},
                         {QStringLiteral("outFile"), standIn.outFile},
                         {QStringLiteral("err"), standIn.err},
                         {QStringLiteral("exit"), standIn.exitCode},
                         {QStringLiteral("touch"), standIn.touch},
                         {QStringLiteral("waitFor"), standIn.waitFor},
                         {QStringLiteral("sleepMs"), standIn.sleepMs}};
        // The plan sits beside the program as name.plan. Truncate keeps a shorter plan from
        // leaving the tail of an older one behind.
        QFile file(QDir(binDir()).filePath(name + QStringLiteral(".plan")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(plan).toJson());
    }

    // Reads the recorded arguments one per line. A trailing newline leaves an empty last piece,
    // which is dropped. A missing record reads as "", which splits into one empty piece and so
    // yields an empty list. Tests expect the line "1" first, then the arguments themselves.
    QStringList argumentsSeen(const QString &name) const
    {
        QStringList lines =
            readFile(m_dir->filePath(name + QStringLiteral(".args"))).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // Replaces any page made earlier in the same test, and the unique_ptr destroys the old one.
    // The platform is set before show, and it decides which program each button runs. The default
    // is the platform the tests run on.
    PingPage &openPage(PingPage::Platform platform = PingPage::currentPlatform())
    {
        m_page = std::make_unique<PingPage>();
        m_page->setPlatform(platform);
        m_page->resize(900, 640);
        m_page->show();
        return *m_page;
    }

    // findChild returns null for an unknown name, and callers use the result directly, so every
    // object name used in the tests must exist on the page.
    template <typename T> T *child(const QString &name) const { return m_page->findChild<T *>(name); }
    QPushButton *button(const QString &name) const { return child<QPushButton>(name); }
    QStringList outputLines() const
    {
        const QString text = child<QPlainTextEdit>(QStringLiteral("output"))->toPlainText();
        // Splitting an empty string yields one empty piece, so empty output becomes an empty list
        // and line counts stay exact.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    void typeInto(const QString &name, const QString &text)
    {
        // Clears the field, then types key by key, so the text reaches the line edit through its
        // key handling as an operator's typing would.
        auto *edit = child<QLineEdit>(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    // Clicks the button and waits until the operation it started has ended.
    void runAndWait(const QString &name)
    {
        // The spy is made before the click because the signal can be emitted during the click
        // itself, for example when a program is missing. count() catches that case; otherwise
        // wait() allows up to ten seconds.
        QSignalSpy finished(m_page.get(), &PingPage::operationFinished);
        QTest::mouseClick(button(name), Qt::LeftButton);
        QVERIFY(finished.count() > 0 || finished.wait(10000));
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("bin")));
        m_path = qgetenv("PATH");
        qputenv("PATH",
                QDir::toNativeSeparators(binDir()).toLocal8Bit() + QDir::listSeparator().toLatin1() + m_path);
        // The log is a process-wide singleton, so clearing it keeps one test's records out of the
        // next test's comparisons.
        EventLog::instance().clear();
    }

    void cleanup()
    {
        // The page goes first, as it may still have a program from the folder running. The layout
        // direction is reset here because a failed comparison in rightToLeftWindow returns before
        // its own reset. Then the PATH is restored and the folder removed.
        m_page.reset();
        QApplication::setLayoutDirection(Qt::LeftToRight);
        qputenv("PATH", m_path);
        m_dir.reset();
    }

    void controlsAndDefaults()
    {
        PingPage &page = openPage();
        auto *pools = child<QComboBox>(QStringLiteral("pool_address"));
        // The pool list has seven presets with the last one selected. The ports are 3333, 443 and
        // 25 in that order, with the first selected.
        QCOMPARE(pools->count(), 7);
        QCOMPARE(pools->currentIndex(), 6);
        QCOMPARE(pools->currentText(), PingPage::poolAddresses().last());
        auto *ports = child<QComboBox>(QStringLiteral("port"));
        QCOMPARE(ports->count(), 3);
        QCOMPARE(ports->itemText(0), QStringLiteral("3333"));
        QCOMPARE(ports->itemText(1), QStringLiteral("443"));
        QCOMPARE(ports->itemText(2), QStringLiteral("25"));
        QCOMPARE(ports->currentText(), QStringLiteral("3333"));
        QCOMPARE(child<QLineEdit>(QStringLiteral("custom_pool_address"))->text(), QString());
        QCOMPARE(child<QLineEdit>(QStringLiteral("custom_port"))->text(), QString());
        QVERIFY(child<QRadioButton>(QStringLiteral("stratum"))->isChecked());
        QCOMPARE(child<QRadioButton>(QStringLiteral("stratum"))->text(), QStringLiteral("Stratum"));
        QCOMPARE(child<QRadioButton>(QStringLiteral("nslookup"))->text(), QStringLiteral("nslookup"));
        QCOMPARE(button(QStringLiteral("run"))->text(), QStringLiteral("Ping Stratum Address"));
        QCOMPARE(button(QStringLiteral("flush_dns"))->text(), QStringLiteral("Flush DNS"));
        QCOMPARE(button(QStringLiteral("ip_config"))->text(), QStringLiteral("IP Config"));
        QVERIFY(outputLines().isEmpty());
        // Until the first run the output says what will appear there; the run button is the page's primary
        // action.
        QVERIFY(!child<QPlainTextEdit>(QStringLiteral("output"))->placeholderText().isEmpty());
        QVERIFY(Theme::isPrimary(button(QStringLiteral("run"))));
        QVERIFY(!Theme::isPrimary(button(QStringLiteral("flush_dns"))));

        // Clicks at a fixed point near the button's top-left corner rather than at its centre.
        // Choosing nslookup renames the run button after the mode.
        QTest::mouseClick(child<QRadioButton>(QStringLiteral("nslookup")), Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(button(QStringLiteral("run"))->text(), QStringLiteral("Ping nslookup Address"));

        // The custom port accepts any text; a screen reader names every field by its label.
        typeInto(QStringLiteral("custom_port"), QStringLiteral("abc"));
        QCOMPARE(child<QLineEdit>(QStringLiteral("custom_port"))->text(), QStringLiteral("abc"));
        const QList<QPair<QString, QString>> named{
            {QStringLiteral("custom_pool_address"), "Custom Pool Address"},
            {QStringLiteral("custom_port"), "Custom Port"},
            {QStringLiteral("output"), "Output"}};
        for (const auto &[name, label] : named)
            QCOMPARE(QAccessible::queryAccessibleInterface(child<QWidget>(name))->text(QAccessible::Name),
                     label);
        // For each combo box, keeps the name of the last object related to it as label or
        // labelled. The caption is therefore found through the accessibility relation, since the
        // box has no name of its own there.
        for (QComboBox *list : {pools, ports}) {
            QString labelled;
            for (const auto &[other, relation] : QAccessible::queryAccessibleInterface(list)->relations()) {
                if (relation & (QAccessible::Label | QAccessible::Labelled))
                    labelled = other->text(QAccessible::Name);
            }
            QCOMPARE(labelled, list == pools ? QStringLiteral("Pool Address") : QStringLiteral("Port"));
        }
        // The screenshot goes to the system temp folder, not the test's own folder, so it remains
        // after cleanup.
        QVERIFY(page.grab().save(QDir::temp().filePath(QStringLiteral("quarnhub_ping_defaults.png"))));
    }

    void rightToLeftWindow()
    {
        // The window in Persian: the page mirrors, its English captions stand over their fields' leading
        // edge.
        QApplication::setLayoutDirection(Qt::RightToLeft);
        PingPage &page = openPage();
        QCOMPARE(page.layoutDirection(), Qt::RightToLeft);
        // In a right-to-left window the leading edge is the right one. AlignAbsolute makes that
        // right literal, so Qt does not mirror it a second time.
        for (QLabel *caption : page.findChildren<QLabel *>()) {
            QCOMPARE(caption->alignment() & (Qt::AlignLeft | Qt::AlignRight), Qt::AlignRight);
            QVERIFY(caption->alignment() & Qt::AlignAbsolute);
        }
        QCOMPARE(button(QStringLiteral("run"))->text(), QStringLiteral("Ping Stratum Address"));
        // Switching the direction back at run time moves every caption to the left, so the page
        // follows direction changes made after it was built.
        QApplication::setLayoutDirection(Qt::LeftToRight);
        for (QLabel *caption : page.findChildren<QLabel *>())
            QCOMPARE(caption->alignment() & (Qt::AlignLeft | Qt::AlignRight), Qt::AlignLeft);
    }

    void fiveRepliesFromALoopbackListener()
    {
        Listener listener;
        QVERIFY(listener.start());
        openPage();
        typeInto(QStringLiteral("custom_pool_address"), QStringLiteral("127.0.0.1"));
        // The port is typed with a space on each side, and the run still reaches the listener, so
        // surrounding spaces are tolerated.
        typeInto(QStringLiteral("custom_port"), QStringLiteral(" ") + QString::number(listener.port()) + " ");

        QSignalSpy finished(m_page.get(), &PingPage::operationFinished);
        // While pinging, only the run button is disabled and shows "Pinging..."; Flush DNS and IP
        // Config stay usable.
        QTest::mouseClick(button(QStringLiteral("run")), Qt::LeftButton);
        QCOMPARE(button(QStringLiteral("run"))->text(), QStringLiteral("Pinging..."));
        QVERIFY(!button(QStringLiteral("run"))->isEnabled());
        QVERIFY(button(QStringLiteral("flush_dns"))->isEnabled());
        QVERIFY(button(QStringLiteral("ip_config"))->isEnabled());
        QVERIFY(finished.wait(10000));

        const QString target = QStringLiteral("127.0.0.1:") + QString::number(listener.port());
        const QStringList lines = outputLines();
        // Five attempts, and each one yields one Reply line with its response time.
        QCOMPARE(lines.size(), 5);
        const QRegularExpression reply(QStringLiteral("^Reply : \\*Pinging Stratum ") +
                                       QRegularExpression::escape(target) +
                                       QStringLiteral(" : Response Time=[0-9]+\\*ms$"));
        for (const QString &line : lines)
            QVERIFY2(reply.match(line).hasMatch(), qPrintable(line));

        const QStringList info = records(EventRecord::Level::Info);
        // Each attempt logs two Info records: "Pinging …" before it and "Successfully pinged …"
        // after it. Attempt n's pair therefore sits at 2(n-1) and 2(n-1)+1; attempt 3 reads
        // indices 4 and 5, and five attempts give 10 records.
        QCOMPARE(info.size(), 10);
        for (int attempt = 1; attempt <= 5; ++attempt) {
            QCOMPARE(info.at((attempt - 1) * 2), QStringLiteral("Pinging 127.0.0.1 on port %1 (Attempt %2)")
                                                     .arg(listener.port())
                                                     .arg(attempt));
            QVERIFY2(QRegularExpression(QStringLiteral("^Successfully pinged %1\\. Response time: [0-9]+ ms "
                                                       "\\(Attempt %2\\)$")
                                            .arg(QRegularExpression::escape(target))
                                            .arg(attempt))
                         .match(info.at((attempt - 1) * 2 + 1))
                         .hasMatch(),
                     qPrintable(info.at((attempt - 1) * 2 + 1)));
        }
        QVERIFY(records(EventRecord::Level::Error).isEmpty());
        // The listener counts connections in its own handler on the event loop, which may run
        // after the page has finished, so the count is polled for up to five seconds.
        QVERIFY(QTest::qWaitFor([&] { return listener.accepted == 5; }, 5000));
        QCOMPARE(button(QStringLiteral("run"))->text(), QStringLiteral("Ping Stratum Address"));
        QVERIFY(button(QStringLiteral("run"))->isEnabled());
    }

    void refusedAtTheThirdAttempt()
    {
        Listener listener;
        QVERIFY(listener.start());
        // The listener goes away as the third attempt starts.
        connect(&EventLog::instance(), &EventLog::recordAdded, &listener, [&listener](quint64 serial) {
            if (EventLog::instance().findBySerial(serial)->message.endsWith(QLatin1String("(Attempt 3)")))
                listener.server.close();
        });
        openPage();
        typeInto(QStringLiteral("custom_pool_address"), QStringLiteral("127.0.0.1"));
        typeInto(QStringLiteral("custom_port"), QString::number(listener.port()));
        runAndWait(QStringLiteral("run"));

        const QStringList lines = outputLines();
        // Two replies, then one failure line: the run stops at the first failure.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).startsWith(QStringLiteral("Reply : *Pinging Stratum 127.0.0.1:")));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("Reply : *Pinging Stratum 127.0.0.1:")));
        QCOMPARE(lines.at(2), QStringLiteral("Failed to ping Stratum address: Connection refused"));
        QCOMPARE(records(EventRecord::Level::Error),
                 QStringList{QStringLiteral("SocketException: Connection refused")});
        // No fourth attempt.
        QVERIFY(
            !records(EventRecord::Level::Info).join(QLatin1Char('|')).contains(QLatin1String("(Attempt 4)")));
        QVERIFY(button(QStringLiteral("run"))->isEnabled());
    }

    void portFailures_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("record");
        // Counts Info records. Text that is not a whole number fails before any attempt is logged,
        // giving 0. A number outside 0 to 65535, or a refused connection, fails after the "Attempt
        // 1" record, giving 1.
        QTest::addColumn<int>("attemptsLogged");

        QTest::newRow("letters") << "abc"
                                 << "Invalid port number: \"abc\" is not a whole number"
                                 << "FormatException: \"abc\" is not a whole number" << 0;
        QTest::newRow("digits and letters") << "33a3"
                                            << "Invalid port number: \"33a3\" is not a whole number"
                                            << "FormatException: \"33a3\" is not a whole number" << 0;
        // 70000 parses as a number, so it is reported through the general error wording instead of
        // as an invalid port number.
        QTest::newRow("70000") << "70000"
                               << "An error occurred: Port 70000 is outside the range 0 to 65535."
                               << "Unexpected error: Port 70000 is outside the range 0 to 65535." << 1;
        QTest::newRow("negative") << "-1"
                                  << "An error occurred: Port -1 is outside the range 0 to 65535."
                                  << "Unexpected error: Port -1 is outside the range 0 to 65535." << 1;
        QTest::newRow("closed port") << "closed"
                                     << "Failed to ping Stratum address: Connection refused"
                                     << "SocketException: Connection refused" << 1;
    }

    void portFailures()
    {
        QFETCH(QString, port);
        QFETCH(QString, line);
        QFETCH(QString, record);
        QFETCH(int, attemptsLogged);

        // Binding port 0 and closing the probe leaves a port number on which nothing listens, so
        // the connection is refused.
        if (port == QLatin1String("closed")) {
            // A port that was just free on 127.0.0.1 and is closed again.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
            port = QString::number(probe.serverPort());
            probe.close();
        }
        openPage();
        typeInto(QStringLiteral("custom_pool_address"), QStringLiteral("127.0.0.1"));
        typeInto(QStringLiteral("custom_port"), port);
        runAndWait(QStringLiteral("run"));

        // Each row gives exactly one output line and one error record, and the page returns to
        // idle.
        QCOMPARE(outputLines(), QStringList{line});
        QCOMPARE(records(EventRecord::Level::Error), QStringList{record});
        QCOMPARE(records(EventRecord::Level::Info).size(), attemptsLogged);
        QCOMPARE(button(QStringLiteral("run"))->text(), QStringLiteral("Ping Stratum Address"));
        QVERIFY(button(QStringLiteral("run"))->isEnabled());
        QVERIFY(!m_page->isPinging());
    }

    void nameLookUpThroughTheSystemProgram()
    {
        StandIn lookUp;
        lookUp.out = QStringLiteral(
            "Server:\t\t127.0.0.53\nAddress:\t127.0.0.53#53\n\nName:\t%1\nAddress: 127.0.0.1\n");
        lookUp.err = QStringLiteral("diagnostics on the error output\n");
        lookUp.exitCode = 1;
        writeStandIn(QStringLiteral("nslookup"), lookUp);
        openPage();
        QTest::mouseClick(child<QRadioButton>(QStringLiteral("nslookup")), Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(button(QStringLiteral("run"))->text(), QStringLiteral("Ping nslookup Address"));

        QSignalSpy finished(m_page.get(), &PingPage::operationFinished);
        QTest::mouseClick(button(QStringLiteral("run")), Qt::LeftButton);
        QCOMPARE(button(QStringLiteral("run"))->text(), QStringLiteral("Pinging..."));
        QVERIFY(!button(QStringLiteral("run"))->isEnabled());
        QVERIFY(finished.wait(10000));

        // The selected preset host is the one argument; the exit code and the error output are not used.
        const QString host = PingPage::poolAddresses().last();
        // No custom address was typed, so the default preset, the last one, is the argument.
        QCOMPARE(argumentsSeen(QStringLiteral("nslookup")), (QStringList{QStringLiteral("1"), host}));
        // The whole answer becomes a single results entry, prefixed "nslookup Result:" and a
        // newline.
        QCOMPARE(m_page->results().size(), 1);
        QCOMPARE(
            m_page->results().first(),
            QStringLiteral("nslookup Result:\nServer:\t\t127.0.0.53\nAddress:\t127.0.0.53#53\n\nName:\t") +
                host + QStringLiteral("\nAddress: 127.0.0.1\n"));
        QVERIFY(!child<QPlainTextEdit>(QStringLiteral("output"))
                     ->toPlainText()
                     .contains(QLatin1String("diagnostics")));
        QCOMPARE(records(EventRecord::Level::Info),
                 QStringList{QStringLiteral("Successfully performed nslookup on ") + host});
        QCOMPARE(button(QStringLiteral("run"))->text(), QStringLiteral("Ping nslookup Address"));
    }

    void typedAddressStaysOneArgument()
    {
        writeStandIn(QStringLiteral("nslookup"), {});
        openPage();
        QTest::mouseClick(child<QRadioButton>(QStringLiteral("nslookup")), Qt::LeftButton, {}, QPoint(8, 8));
        const QString marker = m_dir->filePath(QStringLiteral("INJECTED"));
        // The text mixes a separator, quotes, a chain operator and command substitutions of two
        // kinds.
        const QString typed =
            QStringLiteral("pool.example; touch '") + marker + QStringLiteral("' && echo $(id) `id`");
        typeInto(QStringLiteral("custom_pool_address"), typed);
        runAndWait(QStringLiteral("run"));
        // The whole text arrives as one unchanged argument, and the marker file it names is never
        // created, so no shell interpreted it. The log message carries it verbatim too.
        QCOMPARE(argumentsSeen(QStringLiteral("nslookup")), (QStringList{QStringLiteral("1"), typed}));
        QVERIFY(!QFile::exists(marker));
        QCOMPARE(records(EventRecord::Level::Info),
                 QStringList{QStringLiteral("Successfully performed nslookup on ") + typed});
    }

    void missingProgramIsSaidPlainly_data()
    {
        // The platform is passed as an int and converted back with PingPage::Platform(platform)
        // when the page is opened.
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("program");
        QTest::newRow("nslookup") << int(PingPage::Platform::Linux) << "run"
                                  << "nslookup";
        QTest::newRow("ipconfig on Windows") << int(PingPage::Platform::Windows) << "ip_config"
                                             << "ipconfig";
        QTest::newRow("flush on Windows") << int(PingPage::Platform::Windows) << "flush_dns"
                                          << "ipconfig";
        QTest::newRow("flush on Linux") << int(PingPage::Platform::Linux) << "flush_dns"
                                        << "resolvectl";
        QTest::newRow("flush on macOS") << int(PingPage::Platform::MacOS) << "flush_dns"
                                        << "dscacheutil";
    }

    void missingProgramIsSaidPlainly()
    {
        QFETCH(int, platform);
        QFETCH(QString, button);
        QFETCH(QString, program);
        qputenv("PATH",
                QDir::toNativeSeparators(binDir()).toLocal8Bit()); // an empty folder: no program at all
        openPage(PingPage::Platform(platform));
        // The "run" row needs nslookup mode, since only nslookup uses a program there.
        if (button == QLatin1String("run"))
            QTest::mouseClick(child<QRadioButton>(QStringLiteral("nslookup")), Qt::LeftButton, {},
                              QPoint(8, 8));
        runAndWait(button);
        const QString text = program + QStringLiteral(" is not available on this system.");
        QCOMPARE(outputLines(), QStringList{QStringLiteral("An error occurred: ") + text});
        QCOMPARE(records(EventRecord::Level::Error),
                 QStringList{QStringLiteral("Unexpected error: ") + text});
        // After the failure, all three busy flags are clear, whichever button was used.
        QVERIFY(!m_page->isPinging() && !m_page->isFlushing() && !m_page->isRunningIpconfig());
    }

    void flushDns_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("record");

        // Success keeps the program's output, \r\n included, after "Flush DNS result:\n"; with
        // empty output only that header remains. A nonzero exit with error text becomes an error
        // naming the program, the code and the text without its trailing newline. Unlike nslookup,
        // the exit code matters here.
        QTest::newRow("Windows")
            << int(PingPage::Platform::Windows) << "ipconfig"
            << "Windows IP Configuration\r\n\r\nSuccessfully flushed the DNS Resolver Cache.\r\n"
            << "" << 0 << "/flushdns"
            << QStringList{"Flush DNS result:\nWindows IP Configuration\r\n\r\nSuccessfully flushed the DNS "
                           "Resolver Cache.\r\n"}
            << "Successfully flushed DNS";
        QTest::newRow("Linux") << int(PingPage::Platform::Linux) << "resolvectl"
                               << ""
                               << "" << 0 << "flush-caches" << QStringList{"Flush DNS result:\n"}
                               << "Successfully flushed DNS";
        QTest::newRow("Linux, refused")
            << int(PingPage::Platform::Linux) << "resolvectl"
            << ""
            << "Failed to flush caches: Access denied\n"
            << 1 << "flush-caches"
            << QStringList{"An error occurred: resolvectl ended with exit code 1: Failed to flush caches: "
                           "Access denied"}
            << "Unexpected error: resolvectl ended with exit code 1: Failed to flush caches: Access denied";
        QTest::newRow("macOS") << int(PingPage::Platform::MacOS) << "dscacheutil"
                               << ""
                               << "" << 0 << "-flushcache" << QStringList{"Flush DNS result:\n"}
                               << "Successfully flushed DNS";
    }

    void flushDns()
    {
        QFETCH(int, platform);
        QFETCH(QString, program);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exitCode);
        QFETCH(QString, argument);
        QFETCH(QStringList, lines);
        QFETCH(QString, record);

        StandIn standIn;
        standIn.out = out;
        standIn.err = err;
        standIn.exitCode = exitCode;
        writeStandIn(program, standIn);
        openPage(PingPage::Platform(platform));
        QSignalSpy finished(m_page.get(), &PingPage::operationFinished);
        QTest::mouseClick(button(QStringLiteral("flush_dns")), Qt::LeftButton);
        // During a flush, only the flush button is busy; Run stays usable.
        QCOMPARE(button(QStringLiteral("flush_dns"))->text(), QStringLiteral("Flushing..."));
        QVERIFY(!button(QStringLiteral("flush_dns"))->isEnabled());
        QVERIFY(button(QStringLiteral("run"))->isEnabled());
        QVERIFY(finished.wait(10000));

        QCOMPARE(argumentsSeen(program), (QStringList{QStringLiteral("1"), argument}));
        QCOMPARE(m_page->results(), lines);
        // Shown with the line ends of this system.
        QVERIFY(!child<QPlainTextEdit>(QStringLiteral("output"))->toPlainText().contains(QLatin1Char('\r')));
        // Success and failure alike leave exactly one record, Info or Error.
        const QStringList logged = records(EventRecord::Level::Info) + records(EventRecord::Level::Error);
        QCOMPARE(logged, QStringList{record});
        QCOMPARE(button(QStringLiteral("flush_dns"))->text(), QStringLiteral("Flush DNS"));
        QVERIFY(button(QStringLiteral("flush_dns"))->isEnabled());
    }

    // Parsing always yields five lines: host name, IPv4 address, subnet mask, default gateway and
    // DNS servers. A missing item gives an empty line. A sample whose labels use other words gives
    // five empty lines.
    void ipconfigAllSamples_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("two adapters: the second's lines")
            << "ipconfig_all_two_adapters.txt"
            << QStringList{"Host Name . . . . . . . . . . . . : FARM-OPS-01",
                           "IPv4 Address. . . . . . . . . . . : 192.168.1.23(Preferred)",
                           "Subnet Mask . . . . . . . . . . . : 255.255.255.0",
                           "Default Gateway . . . . . . . . . : 192.168.1.1",
                           "DNS Servers . . . . . . . . . . . : 192.168.1.1"};
        QTest::newRow("no gateway: an empty fourth line")
            << "ipconfig_all_no_gateway.txt"
            << QStringList{"Host Name . . . . . . . . . . . . : RIG-BENCH",
                           "IPv4 Address. . . . . . . . . . . : 172.20.4.7(Preferred)",
                           "Subnet Mask . . . . . . . . . . . : 255.255.252.0", "",
                           "DNS Servers . . . . . . . . . . . : 172.20.4.1"};
        QTest::newRow("other words: five empty lines")
            << "ipconfig_all_german.txt" << QStringList{"", "", "", "", ""};
    }

    // Windows' console programs write the OEM code page into a pipe: the same bytes read as Windows reads
    // them, whatever this system's own encoding.
    void oemCodePageOutput_data()
    {
        QTest::addColumn<QByteArray>("codePage");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // "Имя узла" (Host Name) of a Russian ipconfig, in code page 866.
        QTest::newRow("866") << QByteArray("CP866") << QByteArray("\x88\xac\xef \xe3\xa7\xab\xa0 . . : pc")
                             << QStringLiteral("Имя узла . . : pc");
        // "Gerät" of a German adapter name and a box-drawing line, in code page 437.
        QTest::newRow("437") << QByteArray("IBM437") << QByteArray("Ger\x84t \xc4\xc4 \x81")
                             << QStringLiteral("Gerät ── ü");
        QTest::newRow("850") << QByteArray("CP850")
                             << QByteArray("Verbindungsspezifisches DNS-Suffix: \x81\xe1")
                             << QStringLiteral("Verbindungsspezifisches DNS-Suffix: üß");
    }

    void oemCodePageOutput()
    {
        QFETCH(QByteArray, codePage);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // The code page is passed by name, so this check runs on every system.
        QCOMPARE(SystemProgram::decodeCodePage(bytes, codePage), text);
#if !defined(Q_OS_WIN)
        // Elsewhere programs write the locale's encoding.
        QCOMPARE(SystemProgram::decodeConsoleOutput(QByteArray("plain ascii")),
                 QStringLiteral("plain ascii"));
#endif
    }

    void ipconfigAllSamples()
    {
        QFETCH(QString, sample);
        QFETCH(QStringList, lines);
        // PING_TEST_DATA comes from the build and names the folder of recorded samples.
        const QString path = QStringLiteral(PING_TEST_DATA "/") + sample;
        QVERIFY2(QFile::exists(path), qPrintable(path));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Confirms the sample kept its CRLF line ends, so the parser is tested on text as Windows
        // writes it.
        QVERIFY(file.readAll().contains("\r\n")); // as Windows writes it
        QCOMPARE(IpConfig::parseIpconfigAll(readFile(path)).lines(), lines);

        // The same through the page, with a stand-in ipconfig that prints the recording.
        StandIn ipconfig;
        ipconfig.outFile = path;
        writeStandIn(QStringLiteral("ipconfig"), ipconfig);
        openPage(PingPage::Platform::Windows);
        QSignalSpy finished(m_page.get(), &PingPage::operationFinished);
        QTest::mouseClick(button(QStringLiteral("ip_config")), Qt::LeftButton);
        QCOMPARE(button(QStringLiteral("ip_config"))->text(), QStringLiteral("Running..."));
        QVERIFY(finished.wait(10000));
        QCOMPARE(argumentsSeen(QStringLiteral("ipconfig")),
                 (QStringList{QStringLiteral("1"), QStringLiteral("/all")}));
        // Through the page the same five lines become five separate results entries, not one block
        // as with nslookup.
        QCOMPARE(m_page->results(), lines);
        QCOMPARE(records(EventRecord::Level::Info), QStringList{QStringLiteral("Successfully ran ipconfig")});
        QCOMPARE(button(QStringLiteral("ip_config"))->text(), QStringLiteral("IP Config"));
    }

    void systemSources_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("resolvConf");
        QTest::addColumn<QStringList>("lines");

        // A tab-separated route table with hexadecimal fields. The first row has two wlan0 default
        // rows with different metrics, and its expected gateway line fixes which of them wins.
        const QString header = QStringLiteral(
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
        QTest::newRow("default route on the second interface")
            << header + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                        "wlan0\t00000000\t01010A0A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
            << "# written by the resolver\nnameserver 10.10.1.1\nsearch lan\nnameserver  10.10.1.2 \n"
            << QStringList{"Host Name . . . . . . . . . . . . : rig-host",
                           "IPv4 Address. . . . . . . . . . . : 10.10.1.50",
                           "Subnet Mask . . . . . . . . . . . : 255.255.255.0",
                           "Default Gateway . . . . . . . . . : 10.10.1.1",
                           "DNS Servers . . . . . . . . . . . : 10.10.1.1, 10.10.1.2"};
        QTest::newRow("no default route, no resolver")
            << header + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
            << ""
            << QStringList{"Host Name . . . . . . . . . . . . : rig-host",
                           "IPv4 Address. . . . . . . . . . . : 192.168.0.9",
                           "Subnet Mask . . . . . . . . . . . : 255.255.255.0", "", ""};
    }

    void systemSources()
    {
        QFETCH(QString, route);
        QFETCH(QString, resolvConf);
        QFETCH(QStringList, lines);

        // Each interface entry gives a name, two flags, an address and a mask. The expected IPv4
        // line comes from wlan0 when wlan0 holds the default route and from eth0 when there is
        // none; lo's address never appears.
        IpConfig::SystemSources sources;
        sources.hostName = QStringLiteral("rig-host");
        sources.interfaces = {
            {QStringLiteral("lo"), true, true, QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")},
            {QStringLiteral("eth0"), true, false, QStringLiteral("192.168.0.9"),
             QStringLiteral("255.255.255.0")},
            {QStringLiteral("wlan0"), true, false, QStringLiteral("10.10.1.50"),
             QStringLiteral("255.255.255.0")},
        };
        sources.resolvConf = resolvConf;
        const IpConfig::DefaultRoute defaultRoute = IpConfig::parseProcNetRoute(route);
        sources.defaultInterface = defaultRoute.interfaceName;
        sources.defaultGateway = defaultRoute.gateway;
        // Without a default route the gateway line is empty, and an empty resolver text empties
        // the DNS line, but there are still five lines.
        QCOMPARE(IpConfig::summarize(sources).lines(), lines);

        // Route output as macOS prints it: "key: value" lines padded on the left. Gateway and
        // interface come back trimmed.
        const IpConfig::DefaultRoute mac = IpConfig::parseRouteGetDefault(
            QStringLiteral("   route to: default\ndestination: default\n       mask: default\n    gateway: "
                           "10.10.1.1\n  interface: en0\n      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n"));
        QCOMPARE(mac.gateway, QStringLiteral("10.10.1.1"));
        QCOMPARE(mac.interfaceName, QStringLiteral("en0"));
    }

    void ipConfigFromTheSystemItself()
    {
        openPage(PingPage::Platform::Linux);
        runAndWait(QStringLiteral("ip_config"));
        const QStringList lines = m_page->results();
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0),
                 QStringLiteral("Host Name . . . . . . . . . . . . : ") + QSysInfo::machineHostName());
        const QStringList labels{QString(), QStringLiteral("IPv4 Address. . . . . . . . . . . : "),
                                 QStringLiteral("Subnet Mask . . . . . . . . . . . : "),
                                 QStringLiteral("Default Gateway . . . . . . . . . : "),
                                 QStringLiteral("DNS Servers . . . . . . . . . . . : ")};
        for (int i = 1; i < 5; ++i)
            QVERIFY2(lines.at(i).isEmpty() || lines.at(i).startsWith(labels.at(i)), qPrintable(lines.at(i)));
        // A missing resolv.conf reads as empty text, which gives no servers and an empty DNS line.
        const QStringList servers = IpConfig::nameServers(readFile(QStringLiteral("/etc/resolv.conf")));
        QCOMPARE(lines.at(4),
                 servers.isEmpty() ? QString() : labels.at(4) + servers.join(QStringLiteral(", ")));
        QCOMPARE(records(EventRecord::Level::Info), QStringList{QStringLiteral("Successfully ran ipconfig")});
    }

    void otherOperationWhileALookUpWaits()
    {
        // A look-up that answers only once the test says so (bounded: two seconds at most).
        const QString go = m_dir->filePath(QStringLiteral("go"));
        StandIn lookUp;
        lookUp.waitFor = go;
        lookUp.out = QStringLiteral("Name: answered\n");
        writeStandIn(QStringLiteral("nslookup"), lookUp);
        StandIn ipconfig;
        ipconfig.outFile = QStringLiteral(PING_TEST_DATA "/ipconfig_all_two_adapters.txt");
        writeStandIn(QStringLiteral("ipconfig"), ipconfig);
        openPage(PingPage::Platform::Windows);
        QTest::mouseClick(child<QRadioButton>(QStringLiteral("nslookup")), Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseClick(button(QStringLiteral("run")), Qt::LeftButton);
        // Still true right after the click, because the look-up is held until go exists.
        QVERIFY(m_page->isPinging());

        // IP Config and Flush DNS stay usable; the look-up goes on.
        QVERIFY(button(QStringLiteral("ip_config"))->isEnabled());
        QVERIFY(button(QStringLiteral("flush_dns"))->isEnabled());
        // runAndWait's own spy sees ip_config finish while the look-up is still pending.
        runAndWait(QStringLiteral("ip_config"));
        QVERIFY(m_page->isPinging());
        QCOMPARE(button(QStringLiteral("run"))->text(), QStringLiteral("Pinging..."));
        QCOMPARE(m_page->results().size(), 5);

        // A new spy is made before releasing the look-up, so the finish it waits for is
        // nslookup's.
        QSignalSpy finished(m_page.get(), &PingPage::operationFinished);
        // Opening for writing creates the empty file; the temporary QFile closes at the end of the
        // statement.
        QFile(go).open(QIODevice::WriteOnly);
        QVERIFY(finished.wait(10000));
        const QStringList results = m_page->results();
        // Results accumulate in the order operations finish: ipconfig's five lines first, then
        // nslookup's answer last.
        QCOMPARE(results.size(), 6);
        QCOMPARE(results.first(), QStringLiteral("Host Name . . . . . . . . . . . . : FARM-OPS-01"));
        QCOMPARE(results.last(), QStringLiteral("nslookup Result:\nName: answered\n"));
        QVERIFY(!m_page->isPinging());
        QVERIFY(m_page->grab().save(QDir::temp().filePath(QStringLiteral("quarnhub_ping_output.png"))));
    }

    void pageLeftWhileAProgramRuns()
    {
        const QString started = m_dir->filePath(QStringLiteral("started"));
        StandIn slow;
        slow.touch = started;
        // Two seconds keeps the program running well past the moment the page is destroyed.
        slow.sleepMs = 2000;
        slow.out = QStringLiteral("late\n");
        writeStandIn(QStringLiteral("nslookup"), slow);
        openPage();
        QTest::mouseClick(child<QRadioButton>(QStringLiteral("nslookup")), Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseClick(button(QStringLiteral("run")), Qt::LeftButton);
        // Waiting for the marker makes sure the program is running before the page goes away.
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(started); }, 5000));
        m_page.reset(); // the operator goes to another page: the program is stopped with it
        // A short wait lets queued events run. With no records afterwards, the stopped program
        // logged neither a result nor an error.
        QTest::qWait(50);
        QVERIFY(records(EventRecord::Level::Info).isEmpty());
        QVERIFY(records(EventRecord::Level::Error).isEmpty());
    }
};

// Creates the application object and runs each test slot between init and cleanup. The moc include
// is needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestUiPing)
#include "tst_ui_ping.moc"
