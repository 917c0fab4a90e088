// The monitoring protocol's frames and the bridge's console, without sockets: incoming frames parsed into
// commands (or refused with a reason), outgoing frames and miner bodies byte for byte, the reconnect
// delays, and the console's lines (time stamp, length bound, verbosity).

#include "common/failure.h"
#include "monitor/monitor_console.h"
#include "monitor/monitor_frames.h"
#include "monitor/monitor_link.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>

using Kind = MonitorFrames::Command::Kind;
// Registers the command kind with Qt's meta-type system, which QTest::addColumn<Kind> and QFETCH
// need before a data column can hold it.
Q_DECLARE_METATYPE(Kind)

class TestMonitorFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a frame with the kind it must parse to and a detail string that the test
    // function rebuilds from that kind's fields, so one text column checks every kind; rows whose
    // kind has no fields carry an empty detail.
    void incomingFramesBecomeCommands_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("detail");

        // Plain commands keep only a path: "restart" and "pause" become paths under "mining/",
        // "reboot" one under "system/", and "find-miner" stays as it is.
        QTest::newRow("restart") << QStringLiteral("{\"command\":\"restart\"}") << Kind::Plain
                                 << QStringLiteral("mining/restart");
        QTest::newRow("pause") << QStringLiteral("{\"command\":\"pause\"}") << Kind::Plain
                               << QStringLiteral("mining/pause");
        QTest::newRow("reboot") << QStringLiteral("{\"command\":\"reboot\"}") << Kind::Plain
                                << QStringLiteral("system/reboot");
        QTest::newRow("find-miner") << QStringLiteral("{\"command\":\"find-miner\"}") << Kind::Plain
                                    << QStringLiteral("find-miner");
        // An absent "preset_switcher" and an explicit null both leave the switcher unset, which
        // the test function renders as "none".
        QTest::newRow("preset without switcher")
            << QStringLiteral("{\"command\":\"change_preset\",\"preset\":\"eco\"}") << Kind::ChangePreset
            << QStringLiteral("eco|none");
        QTest::newRow("preset with null switcher")
            << QStringLiteral("{\"command\":\"change_preset\",\"preset\":\"eco\",\"preset_switcher\":null}")
            << Kind::ChangePreset << QStringLiteral("eco|none");
        QTest::newRow("preset with switcher")
            << QStringLiteral(
                   "{\"command\":\"change_preset\",\"preset\":\"p2\",\"preset_switcher\":{\"enabled\":true}}")
            << Kind::ChangePreset << QStringLiteral("p2|{\"enabled\":true}");
        // An absent and a null "keep_settings" both come out as true; only an explicit false gives
        // false.
        QTest::newRow("update, keep_settings absent")
            << QStringLiteral("{\"command\":\"update_firmware\",\"firmware_version\":\"2.0.1\"}")
            << Kind::UpdateFirmware << QStringLiteral("2.0.1|true");
        QTest::newRow("update, keep_settings null")
            << QStringLiteral(
                   "{\"command\":\"update_firmware\",\"firmware_version\":\"2.0.1\",\"keep_settings\":null}")
            << Kind::UpdateFirmware << QStringLiteral("2.0.1|true");
        QTest::newRow("update, keep_settings false")
            << QStringLiteral(
                   "{\"command\":\"update_firmware\",\"firmware_version\":\"2.0.1\",\"keep_settings\":false}")
            << Kind::UpdateFirmware << QStringLiteral("2.0.1|false");
        QTest::newRow("dns, elements in their text form")
            << QStringLiteral("{\"command\":\"change_dns\",\"dns\":[\"1.1.1.1\",8,null]}") << Kind::ChangeDns
            << QStringLiteral("1.1.1.1,8,null");
        QTest::newRow("password") << QStringLiteral(
                                         "{\"command\":\"change_password\",\"current_password\":\"a\","
                                         "\"new_password\":\"b\"}")
                                  << Kind::ChangePassword << QStringLiteral("a|b");
        // Neither the heartbeat answer nor an unknown command carries fields, so only their kind
        // is compared.
        QTest::newRow("heartbeat answer")
            << QStringLiteral("{\"command\":\"heartbeat_response\"}") << Kind::HeartbeatResponse << QString();
        QTest::newRow("unknown command")
            << QStringLiteral("{\"command\":\"dance\"}") << Kind::Other << QString();
    }

    void incomingFramesBecomeCommands()
    {
        QFETCH(QString, frame);
        QFETCH(Kind, kind);
        QFETCH(QString, detail);
        // The switch picks the fields to compare from the expected kind; HeartbeatResponse and
        // Other fall to the default branch and are checked by kind alone.
        const MonitorFrames::Command command = MonitorFrames::parse(frame);
        QCOMPARE(command.kind, kind);
        switch (kind) {
        case Kind::Plain:
            QCOMPARE(command.path, detail);
            break;
        case Kind::ChangePreset:
            // The switcher object is written compactly so that {"enabled":true} compares byte for
            // byte with the row; an empty optional stands for "none".
            QCOMPARE(command.preset + QLatin1Char('|') +
                         (command.presetSwitcher
                              ? QString::fromUtf8(
                                    QJsonDocument(*command.presetSwitcher).toJson(QJsonDocument::Compact))
                              : QStringLiteral("none")),
                     detail);
            break;
        case Kind::UpdateFirmware:
            QCOMPARE(command.version + QLatin1Char('|') +
                         (command.keepSettings ? QStringLiteral("true") : QStringLiteral("false")),
                     detail);
            break;
        case Kind::ChangeDns:
            QCOMPARE(command.dns.join(QLatin1Char(',')), detail);
            break;
        case Kind::ChangePassword:
            QCOMPARE(command.currentPassword + QLatin1Char('|') + command.newPassword, detail);
            break;
        default:
            break;
        }
    }

    // Each row holds a frame that parse must refuse and the beginning of its refusal text; for
    // invalid JSON only the text up to the colon is fixed, since the JSON parser's own message
    // follows it.
    void badFramesAreRefusedWithTheirReason_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QStringLiteral("{\"command\":")
                                  << QStringLiteral("the frame is not JSON: ");
        QTest::newRow("an array") << QStringLiteral("[1]")
                                  << QStringLiteral("the frame is not a JSON object");
        QTest::newRow("no command") << QStringLiteral("{\"x\":1}")
                                    << QStringLiteral("\"command\" is required and must be a string");
        QTest::newRow("preset missing") << QStringLiteral("{\"command\":\"change_preset\"}")
                                        << QStringLiteral("\"preset\" is required and must be a string");
        QTest::newRow("switcher a text")
            << QStringLiteral("{\"command\":\"change_preset\",\"preset\":\"a\",\"preset_switcher\":\"x\"}")
            << QStringLiteral("\"preset_switcher\" must be an object");
        // pool1 and pool2 are present but pool3 is not, so the refusal names pool3.
        QTest::newRow("pool missing")
            << QStringLiteral("{\"command\":\"change_pools\",\"pools\":{\"pool1\":{},\"pool2\":{}}}")
            << QStringLiteral("\"pools\" must hold \"pool3\" as an object");
        QTest::newRow("keep_settings a text")
            << QStringLiteral(
                   "{\"command\":\"update_firmware\",\"firmware_version\":\"1\",\"keep_settings\":\"no\"}")
            << QStringLiteral("\"keep_settings\" must be a boolean");
        QTest::newRow("dns not an array")
            << QStringLiteral("{\"command\":\"change_dns\",\"dns\":\"8.8.8.8\"}")
            << QStringLiteral("\"dns\" is required and must be an array");
        QTest::newRow("new password a number")
            << QStringLiteral(
                   "{\"command\":\"change_password\",\"current_password\":\"a\",\"new_password\":1}")
            << QStringLiteral("\"new_password\" is required and must be a string");
    }

    // parse has to throw a Failure, and reaching QFAIL means it returned instead. The failure must
    // be bare and its text must start with the row's reason; the full text is printed when it does
    // not.
    void badFramesAreRefusedWithTheirReason()
    {
        QFETCH(QString, frame);
        QFETCH(QString, reason);
        try {
            MonitorFrames::parse(frame);
            QFAIL("the frame was accepted");
        } catch (const Failure &failure) {
            QVERIFY(failure.isBare());
            QVERIFY2(failure.text().startsWith(reason), qPrintable(failure.text()));
        }
    }

    // Each row holds the bytes built by a frame or body function and the exact bytes expected, so
    // key order, escaping and nulls are all fixed. An empty optional key or MAC is written as JSON
    // null.
    void outgoingFramesAndBodiesByteForByte_data()
    {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("expected");
        const std::optional<QString> key = QStringLiteral("KEY");
        const std::optional<QString> mac = QStringLiteral("aa:bb");
        QTest::newRow("hello before the MAC is known")
            << MonitorFrames::hello(key, std::nullopt)
            << QByteArray("{\"api_key\":\"KEY\",\"mac_address\":null}");
        QTest::newRow("hello without a key") << MonitorFrames::hello(std::nullopt, mac)
                                             << QByteArray("{\"api_key\":null,\"mac_address\":\"aa:bb\"}");
        QTest::newRow("heartbeat") << MonitorFrames::heartbeat() << QByteArray("{\"command\":\"heartbeat\"}");
        // The miner's answer goes on as it came: unsorted keys, 65.0 and 1e3 unchanged.
        QTest::newRow("data, the answer unchanged")
            << MonitorFrames::data(key, mac,
                                   QByteArray("{\"z\":65.0,\"a\":[1e3,-0.50],\"m\":{\"y\":1,\"b\":2}}"))
            << QByteArray(
                   "{\"api_key\":\"KEY\",\"mac_address\":\"aa:bb\",\"data\":{\"z\":65.0,\"a\":[1e3,-0.50],"
                   "\"m\":{\"y\":1,\"b\":2}}}");
        // An empty answer from the miner becomes an empty object under "data", so the frame keeps
        // its shape before any summary has arrived.
        QTest::newRow("data before the first summary")
            << MonitorFrames::data(key, std::nullopt, QByteArray())
            << QByteArray("{\"api_key\":\"KEY\",\"mac_address\":null,\"data\":{}}");
        // The log texts are escaped as JSON strings: the newline becomes \n, the double quote \",
        // and an empty text gives "".
        QTest::newRow("logs") << MonitorFrames::logs(key, mac,
                                                     MonitoredDeviceLogs{QStringLiteral("s\n"),
                                                                         QStringLiteral("m\"q"), QString()})
                              << QByteArray(
                                     "{\"api_key\":\"KEY\",\"mac_address\":\"aa:bb\",\"logs\":{\"status\":"
                                     "\"s\\n\",\"miner\":\"m\\\"q\",\"autotune\":\"\"}}");
        // With no switcher given, presetBody writes a full switcher with fixed values (disabled,
        // decrease_temp 75, rise_temp 55, check_time 300, top and min presets null), its keys in
        // the order shown rather than sorted.
        QTest::newRow("default preset")
            << MonitorFrames::presetBody(QStringLiteral("eco"), std::nullopt)
            << QByteArray(
                   "{\"miner\":{\"overclock\":{\"preset\":\"eco\",\"preset_switcher\":{\"enabled\":false,"
                   "\"top_preset\":null,\"decrease_temp\":75,\"rise_temp\":55,\"check_time\":300,"
                   "\"autochange_top_preset\":false,\"ignore_fan_speed\":false,\"min_preset\":null}}}}");
        // pool2 lacks user and pass and pool3 is empty; the body lists the three pools in order
        // pool1 to pool3 as an array, each missing key written as null.
        const QJsonObject pools =
            QJsonDocument::fromJson(
                "{\"pool1\":{\"url\":\"u1\",\"user\":\"w1\",\"pass\":\"x\"},\"pool2\":{\"url\":"
                "\"u2\"},\"pool3\":{}}")
                .object();
        QTest::newRow("pools, missing keys as null")
            << MonitorFrames::poolsBody(pools)
            << QByteArray(
                   "{\"miner\":{\"pools\":[{\"url\":\"u1\",\"user\":\"w1\",\"pass\":\"x\"},{\"url\":\"u2\","
                   "\"user\":null,\"pass\":null},{\"url\":null,\"user\":null,\"pass\":null}]}}");
        // The current network settings have dhcp true; the DNS body sets dhcp to false, copies the
        // address, netmask, gateway and hostname, and adds the given servers as "dnsservers".
        const QJsonObject network =
            QJsonDocument::fromJson("{\"hostname\":\"h\",\"gateway\":\"10.0.0.1\",\"netmask\":"
                                    "\"255.0.0.0\",\"ipaddress\":\"10.0.0.7\",\"dhcp\":true}")
                .object();
        QTest::newRow("dns")
            << MonitorFrames::dnsBody(network, {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")})
            << QByteArray(
                   "{\"network\":{\"dhcp\":false,\"ipaddress\":\"10.0.0.7\",\"netmask\":\"255.0.0.0\","
                   "\"gateway\":\"10.0.0.1\",\"hostname\":\"h\",\"dnsservers\":[\"1.1.1.1\",\"8.8.8.8\"]}}");
        // The current password goes under "current" and the new one under "pw", its double quote
        // escaped.
        QTest::newRow("password") << MonitorFrames::passwordBody(QStringLiteral("old"),
                                                                 QStringLiteral("n\"w"))
                                  << QByteArray("{\"password\":{\"current\":\"old\",\"pw\":\"n\\\"w\"}}");
    }

    void outgoingFramesAndBodiesByteForByte()
    {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, expected);
        QCOMPARE(built, expected);
    }

    // Starting from kFirstDelay, ten calls to next trace 8, 16, 32, 64, 128, 256, 512 by doubling,
    // and the value after 512 is 8 again, so the cycle starts over instead of staying at the top.
    void reconnectDelaysDoubleUpTo512ThenStartAgain()
    {
        QList<int> waits;
        int delay = ReconnectBackoff::kFirstDelay;
        for (int attempt = 0; attempt < 10; ++attempt) {
            waits << delay;
            delay = ReconnectBackoff::next(delay);
        }
        QCOMPARE(waits, (QList<int>{8, 16, 32, 64, 128, 256, 512, 8, 16, 32}));
    }

    // A console line is bounded at 4096 UTF-8 bytes: up to that length it passes whole, beyond it
    // the text is cut and " … (N bytes in all)" is appended, N being the full byte length. CR and
    // LF become the two-character escapes \r and \n, so the line stays one line.
    void consoleLinesAreOneLineAndBounded_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("short") << QStringLiteral("Pools changed for 10.0.0.7")
                               << QStringLiteral("Pools changed for 10.0.0.7");
        QTest::newRow("line breaks") << QStringLiteral("a\r\nb") << QStringLiteral("a\\r\\nb");
        // Exactly 4096 bytes is within the bound and nothing is cut; 4097 bytes is the shortest
        // text that gets the suffix.
        QTest::newRow("exactly 4 KB") << QString(4096, QLatin1Char('x')) << QString(4096, QLatin1Char('x'));
        QTest::newRow("one byte over")
            << QString(4097, QLatin1Char('x'))
            << QString(4096, QLatin1Char('x')) + QStringLiteral(" … (4097 bytes in all)");
        // Two bytes per character: cut on a character, never inside one.
        QTest::newRow("multi-byte") << QString(3000, QChar(0x00e9))
                                    << QString(2048, QChar(0x00e9)) +
                                           QStringLiteral(" … (6000 bytes in all)");
        // The 15-byte prefix plus 4194304 braces gives 4194319 bytes in all; the kept part is the
        // prefix and 4081 braces, 4096 bytes together.
        QTest::newRow("a 4 MB answer")
            << QStringLiteral("Info response: ") + QString(4 * 1024 * 1024, QLatin1Char('{'))
            << QStringLiteral("Info response: ") + QString(4096 - 15, QLatin1Char('{')) +
                   QStringLiteral(" … (4194319 bytes in all)");
    }

    void consoleLinesAreOneLineAndBounded()
    {
        QFETCH(QString, message);
        QFETCH(QString, line);
        QCOMPARE(MonitorConsole::line(message), line);
    }

    // The same three prints run once with verbose off and once with it on.
    void standardOutputStampsEachLineAndHidesRoutineUnlessVerbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("default") << false;
        QTest::newRow("verbose") << true;
    }

    void standardOutputStampsEachLineAndHidesRoutineUnlessVerbose()
    {
        QFETCH(bool, verbose);
        // The console writes to a C stream opened separately on the temporary file's name; the
        // QTemporaryFile gives the name and reads back what was written.
        QTemporaryFile file;
        QVERIFY(file.open());
        std::FILE *stream = std::fopen(file.fileName().toLocal8Bit().constData(), "w");
        QVERIFY(stream);
        // With no sink set, the prints are expected on the stream; the previous sink is kept so
        // that it, the stream and verbosity can all be put back before any check runs.
        const MonitorConsole::Sink previous = MonitorConsole::setSink({});
        MonitorConsole::setStream(stream);
        MonitorConsole::setVerbose(verbose);
        // before and after bracket the three prints; each stamp must fall between them, one
        // millisecond of slack on each side allowing for the stamp's millisecond resolution.
        const QDateTime before = QDateTime::currentDateTime();
        MonitorConsole::print(QStringLiteral("WebSocket connection closed for 10.0.0.7"));
        // A Routine line appears on the stream only when verbose is on; the two prints without a
        // level appear in both rows.
        MonitorConsole::print(MonitorConsole::Level::Routine,
                              QStringLiteral("Heartbeat sent to server for 10.0.0.7"));
        MonitorConsole::print(QStringLiteral("Pools changed for 10.0.0.7"));
        const QDateTime after = QDateTime::currentDateTime();
        MonitorConsole::setStream(nullptr);
        MonitorConsole::setVerbose(false);
        MonitorConsole::setSink(previous);
        // Closing the stream flushes it, so readAll sees every line written.
        std::fclose(stream);

        // Splitting on '\n' with SkipEmptyParts drops the empty piece after the last line's
        // newline.
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList expected = {QStringLiteral("WebSocket connection closed for 10.0.0.7")};
        if (verbose)
            expected << QStringLiteral("Heartbeat sent to server for 10.0.0.7");
        expected << QStringLiteral("Pools changed for 10.0.0.7");
        QCOMPARE(lines.size(), expected.size());
        // A stamp is the local date and time to the millisecond, then one space, then the message;
        // group 1 is the stamp and group 2 the message.
        static const QRegularExpression stamp(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) (.*)$"));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = stamp.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(match.captured(2), expected[i]);
            // Local time, within the span of the prints (to the millisecond of the stamp).
            const QDateTime at =
                QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            QVERIFY(at.isValid());
            QVERIFY(at >= before.addMSecs(-1) && at <= after.addMSecs(1));
        }
    }

    // A sink set by a test receives every print, Routine ones too, as the bare message without a
    // stamp and in the order printed.
    void aTestSinkHearsBothLevels()
    {
        QStringList lines;
        const MonitorConsole::Sink previous =
            MonitorConsole::setSink([&](const QString &line) { lines << line; });
        MonitorConsole::print(MonitorConsole::Level::Routine, QStringLiteral("routine"));
        MonitorConsole::print(QStringLiteral("notable"));
        // The previous sink is restored before the comparison, so a failing check cannot leave
        // installed a lambda that refers to this function's local list.
        MonitorConsole::setSink(previous);
        QCOMPARE(lines, (QStringList{QStringLiteral("routine"), QStringLiteral("notable")}));
    }
};

// QTEST_GUILESS_MAIN builds a main around a QCoreApplication; the .moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestMonitorFrames)
#include "tst_monitor_frames.moc"
