// The command line's progress line: its text for given figures, time and width, and how often it is drawn on
// a terminal and in a log. Times run on the virtual clock.

#include "common/clock.h"
#include "progress_line.h"

#include <QBuffer>
#include <QtTest>

using Cli::ProgressCount;
using Cli::ProgressDisplay;
using Cli::ProgressFigures;

namespace {

// "found=3,failed=0" as counts.
QList<ProgressCount> countsOf(const QString &text)
{
    // Splits on commas and drops empty pieces. In each piece, the text before the first '=' is the
    // count's name, with spaces kept as in "in progress". The rest goes through toLongLong, so a
    // missing or non-numeric number becomes 0.
    QList<ProgressCount> counts;
    for (const QString &pair : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        counts.append({pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1).toLongLong()});
    return counts;
}

} // namespace

class TestProgressLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void line_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("width"); // 0: no limit
        QTest::addColumn<QString>("expected");

        const QString scanning = QStringLiteral("Scanning");
        const QString updating = QStringLiteral("Updating");
        QTest::newRow("start of a /16") << scanning << qint64(0) << qint64(65536) << "found=0" << qint64(0)
                                        << 0 << "Scanning 0/65,536 addresses (0%), 0 found";
        // At 999 ms neither a rate nor a time left is shown, only the figures.
        QTest::newRow("no rate within the first second")
            << scanning << qint64(100) << qint64(1000) << "found=3" << qint64(999) << 0
            << "Scanning 100/1,000 addresses (10%), 3 found";
        // 1,200 done in 5 s is 240/s. The 64,336 left take 268.07 s, shown as 4m 29s, so the time
        // left is rounded up. The 1.83% done shows as 1%, so the percentage is cut down, not
        // rounded.
        QTest::newRow("rate and time left")
            << scanning << qint64(1200) << qint64(65536) << "found=3" << qint64(5000) << 0
            << "Scanning 1,200/65,536 addresses (1%), 3 found, 240/s, 4m 29s left";
        // 25 in 10 s is 2.5/s, kept to one decimal. The 75 left at that rate take exactly 30s.
        QTest::newRow("fractional rate")
            << scanning << qint64(25) << qint64(100) << "found=1" << qint64(10000) << 0
            << "Scanning 25/100 addresses (25%), 1 found, 2.5/s, 30s left";
        // One miner in 60 s is shown per minute as 1.0/min. The 39 left take 39 minutes, written
        // with two-digit seconds. 1 of 40 is 2.5%, cut down to 2%.
        QTest::newRow("an update at a miner a minute")
            << updating << qint64(1) << qint64(40) << "updated=1,failed=0,in progress=2,waiting=37"
            << qint64(60000) << 0
            << "Updating 1/40 miners (2%), 1 updated, 0 failed, 2 in progress, 37 waiting, 1.0/min, 39m 00s "
               "left";
        // 10 in an hour is 0.1667/min, shown as 0.2/min. The 9,990 left take 3,596,400 s, which is
        // 41.625 days, so 41d 15h.
        QTest::newRow("days left") << updating << qint64(10) << qint64(10000) << "updated=10"
                                   << qint64(3600000) << 0
                                   << "Updating 10/10,000 miners (0%), 10 updated, 0.2/min, 41d 15h left";
        // Once done equals total, the rate and time left give way to the time taken: 1,500 ms is
        // shown as 2s.
        QTest::newRow("the end says the time taken")
            << scanning << qint64(12) << qint64(12) << "found=5" << qint64(1500) << 0
            << "Scanning 12/12 addresses (100%), 5 found, done in 2s";
        // With a total of 0 no percentage is given, and the range counts as finished at once.
        QTest::newRow("an empty range") << scanning << qint64(0) << qint64(0) << "found=0" << qint64(0) << 0
                                        << "Scanning 0/0 addresses, 0 found, done in 0s";
        // The full line is 65 characters. Without ", 240/s" it is 58, which fits in 60.
        QTest::newRow("narrow: the rate goes first")
            << scanning << qint64(1200) << qint64(65536) << "found=3" << qint64(5000) << 60
            << "Scanning 1,200/65,536 addresses (1%), 3 found, 4m 29s left";
        // Dropping the time left as well gives 45 characters, within 50.
        QTest::newRow("narrower: then the time")
            << scanning << qint64(1200) << qint64(65536) << "found=3" << qint64(5000) << 50
            << "Scanning 1,200/65,536 addresses (1%), 3 found";
        // The line up to the counts is already 61 characters here, so counts are dropped from the
        // end until "Updating 1/40 miners (2%), 1 updated, 0 failed", at 46 characters, fits.
        QTest::newRow("narrower still: then the counts")
            << updating << qint64(1) << qint64(40) << "updated=1,failed=0,in progress=2,waiting=37"
            << qint64(60000) << 50 << "Updating 1/40 miners (2%), 1 updated, 0 failed";
        // When even the head is too long, it is cut to its first 20 characters, mid-number.
        QTest::newRow("tiny: the head is cut") << scanning << qint64(1200) << qint64(65536) << "found=3"
                                               << qint64(5000) << 20 << "Scanning 1,200/65,53";
    }
    void line()
    {
        QFETCH(QString, action);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(QString, counts);
        QFETCH(qint64, elapsedMs);
        QFETCH(int, width);
        QFETCH(QString, expected);

        // Only the action text picks the unit noun, so any action other than "Scanning" counts
        // miners.
        const bool scan = action == QLatin1String("Scanning");
        const ProgressFigures figures{action, scan ? QStringLiteral("addresses") : QStringLiteral("miners"),
                                      done, total, countsOf(counts)};
        const QString line = Cli::progressLine(figures, elapsedMs, width);
        QCOMPARE(line, expected);
        // Besides matching the exact text, a limited width must bound the line's length.
        if (width > 0)
            QVERIFY(line.size() <= width);
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        // Negative seconds show as 0s. Under a minute, only seconds are given; under an hour,
        // minutes and two-digit seconds; under a day, hours and two-digit minutes; beyond that,
        // days and two-digit hours. Lower units are dropped, not rounded: 86,399 s is 23h 59m 59s
        // and shows as 23h 59m.
        QTest::newRow("negative") << qint64(-5) << "0s";
        QTest::newRow("zero") << qint64(0) << "0s";
        QTest::newRow("59 s") << qint64(59) << "59s";
        QTest::newRow("a minute") << qint64(60) << "1m 00s";
        QTest::newRow("under an hour") << qint64(3599) << "59m 59s";
        QTest::newRow("an hour") << qint64(3600) << "1h 00m";
        QTest::newRow("under a day") << qint64(86399) << "23h 59m";
        QTest::newRow("a week") << qint64(604800) << "7d 00h";
    }
    void duration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        QCOMPARE(Cli::durationText(seconds), expected);
    }

    // How often the line is drawn: on a terminal at most every 100 ms (and every 500 ms while nothing
    // moves), rewritten with \r and cleared at the end; in a log a plain line at most every 5 s, and one
    // at the end.
    void drawing_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QList<int>>("showAt"); // virtual ms of each new figure, done = the time / 100
        QTest::addColumn<int>("finishAt");
        QTest::addColumn<int>("draws"); // lines drawn before the end

        // Drawn at 0 and 100. The figures at 50, 150 and 180 come less than 100 ms after the last
        // drawing and are skipped, so 2.
        QTest::newRow("terminal, busy") << true << QList<int>{0, 50, 100, 150, 180} << 200 << 2;
        // With nothing moving after 0, the terminal is redrawn at 500 and 1,000 ms, so 3 drawings
        // come before the end at 1,200.
        QTest::newRow("terminal, stalled") << true << QList<int>{0} << 1200 << 3;
        // All four figures are at least 100 ms after the previous drawing, so each one is drawn.
        QTest::newRow("terminal, every 120 ms") << true << QList<int>{0, 120, 240, 360} << 400 << 4;
        // The figures at 1,000 and 4,000 fall within 5 s of the line at 0 and are skipped. The one
        // at 5,000 is drawn, and 9,000 is only 4 s after it, so 2.
        QTest::newRow("log, busy") << false << QList<int>{0, 1000, 4000, 5000, 9000} << 9500 << 2;
        // With no figures shown, the log gets only its final line.
        QTest::newRow("log, quiet") << false << QList<int>{} << 100 << 0;
        // A log does not repeat a stalled line: one line at 0, then only the end at 20 s.
        QTest::newRow("log, stalled") << false << QList<int>{0} << 20000 << 1;
    }
    void drawing()
    {
        QFETCH(bool, terminal);
        QFETCH(QList<int>, showAt);
        QFETCH(int, finishAt);
        QFETCH(int, draws);

        VirtualClock clock;
        Clock::setInstance(&clock);
        QString text;
        QTextStream stream(&text);
        // done is a tenth of the virtual milliseconds, capped at 100 of 100, and found counts
        // whole seconds. figures(10000) is therefore the finished state, 100/100 with 10 found.
        const auto figures = [](int atMs) {
            return ProgressFigures{QStringLiteral("Scanning"),
                                   QStringLiteral("addresses"),
                                   std::min(atMs / 100, 100),
                                   100,
                                   {{QStringLiteral("found"), atMs / 1000}}};
        };
        {
            ProgressDisplay display(stream, terminal, 80);
            // Only a terminal display makes itself the active one, and a log display never does.
            // After finish, no display is active in either case.
            QCOMPARE(ProgressDisplay::active(), terminal ? &display : nullptr);
            qint64 now = 0;
            for (const int at : std::as_const(showAt)) {
                // The clock moves by the gap since the previous figure, so each show runs at the
                // virtual time given in the data row.
                clock.advance(Clock::Duration(at - now));
                now = at;
                display.show(figures(at));
            }
            clock.advance(Clock::Duration(finishAt - now));
            display.finish(figures(10000));
            QCOMPARE(ProgressDisplay::active(), nullptr);
            // Nothing is drawn after the end.
            clock.advance(Clock::Duration(10000));
            // A show after finish must add no drawing, which the counts below check.
            display.show(figures(10000));
        }
        // The display's block has already ended, so it is gone before the virtual clock is
        // uninstalled. Uninstalling brings the default clock back for later tests.
        Clock::setInstance(nullptr);
        stream.flush();

        if (terminal) {
            // Every drawing starts with \r; the end clears the line with blanks between two more.
            QVERIFY2(!text.contains(QLatin1Char('\n')), qPrintable(text));
            // One \r per drawing, plus the two around the blanks: 2 drawings give 4.
            QCOMPARE(text.count(QLatin1Char('\r')), draws + 2);
            QVERIFY(text.endsWith(QLatin1Char('\r')));
            // Section -2 is the text between the last two \r, which must be blanks and not empty.
            const QString cleared = text.section(QLatin1Char('\r'), -2, -2);
            QVERIFY(!cleared.isEmpty() && cleared.trimmed().isEmpty());
            // The first drawing shows the figures at virtual 0.
            QVERIFY(text.startsWith(QStringLiteral("\rScanning 0/100 addresses (0%), 0 found")));
        } else {
            const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // One line per drawing plus the final one, which a log writes even when nothing else
            // was drawn.
            QCOMPARE(lines.size(), draws + 1);
            QVERIFY(!text.contains(QLatin1Char('\r')));
            // The last line has the final figures and the time taken.
            QCOMPARE(lines.constLast(),
                     QStringLiteral("Scanning 100/100 addresses (100%), 10 found, done in %1")
                         .arg(Cli::durationText((finishAt + 500) / 1000)));
        }
    }
};

QTEST_GUILESS_MAIN(TestProgressLine)
#include "tst_progress_line.moc"
