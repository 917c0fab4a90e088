/*
 * Unit tests for walking an IPv4 interval with MinerScanRange and for the InternetAddressUtils
 * helpers it relies on: stepping an address while holding masked bits fixed, ordering addresses,
 * and round-tripping raw bytes. Each checked slot has a matching _data slot that declares columns
 * and rows, and the slot reads each row back with QFETCH. Every row builds its own range or
 * address from strings, so no state passes between tests. The final slot times a walk of the
 * default range and checks its size.
 */
#include "common/failure.h"
#include "miner/miner_scan_range.h"

#include <QtTest>

// Pure computations on address values: nothing here is contacted.
class TestMinerScanRange : public QObject
{
    Q_OBJECT

    static QStringList texts(const QList<QHostAddress> &addresses)
    {
        // Turning addresses into strings lets a walk be compared directly with the plain string
        // lists in the data rows.
        QStringList out;
        for (const auto &address : addresses)
            out << address.toString();
        return out;
    }

private Q_SLOTS:
    void walk_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QStringList>("expected");

        QStringList defaultRange;
        // Hosts 2 to 254 inclusive give 253 addresses, the same count the benchmark expects at the
        // end.
        for (int host = 2; host <= 254; ++host)
            defaultRange << QStringLiteral("192.168.1.%1").arg(host);
        QTest::newRow("default scan range") << "192.168.1.2"
                                            << "192.168.1.254" << defaultRange;
        QTest::newRow("equal ends") << "192.168.1.7"
                                    << "192.168.1.7" << QStringList{"192.168.1.7"};
        // A range whose first lies after its last still yields its first address once, then stops.
        QTest::newRow("first after last") << "192.168.1.10"
                                          << "192.168.1.5" << QStringList{"192.168.1.10"};
        // 254, 255, then 0 with a carry into the third byte: the walk counts across the whole
        // 32-bit value, not within the last byte.
        QTest::newRow("carry across bytes")
            << "10.0.0.254"
            << "10.0.1.1" << QStringList{"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"};
        QTest::newRow("carry across three bytes") << "9.255.255.255"
                                                  << "10.0.0.0" << QStringList{"9.255.255.255", "10.0.0.0"};
        QTest::newRow("ends at the top")
            << "255.255.255.253"
            << "255.255.255.255" << QStringList{"255.255.255.253", "255.255.255.254", "255.255.255.255"};
        QTest::newRow("only the top") << "255.255.255.255"
                                      << "255.255.255.255" << QStringList{"255.255.255.255"};
        // 0.0.0.0 is a real first address here, not the iterator's "not started yet".
        QTest::newRow("starts at the any-address")
            << "0.0.0.0"
            << "0.0.0.2" << QStringList{"0.0.0.0", "0.0.0.1", "0.0.0.2"};
    }
    void walk()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QStringList, expected);
        const auto range = MinerScanRange::fromInterval(QHostAddress(first), QHostAddress(last));

        // Both ways of walking, toList and range-for, must give the same sequence for every row.
        QCOMPARE(texts(range->toList()), expected);

        QStringList viaRangeFor;
        for (const QHostAddress &address : *range)
            viaRangeFor << address.toString();
        QCOMPARE(viaRangeFor, expected);

        // A range can be walked again: nothing of a walk stays in the range.
        QCOMPARE(texts(range->toList()), expected);
    }

    void currentBeforeAndAfterTheWalk_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("moves");
        QTest::addColumn<QString>("lastYielded");
        QTest::newRow("ordinary") << "10.0.0.1"
                                  << "10.0.0.3" << 3 << "10.0.0.3";
        QTest::newRow("first after last") << "10.0.0.9"
                                          << "10.0.0.3" << 1 << "10.0.0.9";
        QTest::newRow("overflow at the top") << "255.255.255.254"
                                             << "255.255.255.255" << 2 << "255.255.255.255";
    }
    void currentBeforeAndAfterTheWalk()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(int, moves);
        QFETCH(QString, lastYielded);
        // The range is a temporary here, so from this statement on only the iterator refers to it;
        // before the first moveNext, current is the IPv4 any-address.
        auto walker = MinerScanRange::fromInterval(QHostAddress(first), QHostAddress(last))->iterator();
        QCOMPARE(walker.current(), QHostAddress(QHostAddress::AnyIPv4));
        // The move count equals the number of yielded addresses: three for .1 to .3, one when
        // first is after last, two at the top.
        for (int i = 0; i < moves; ++i)
            QVERIFY(walker.moveNext());
        QCOMPARE(walker.current().toString(), lastYielded);
        // Once exhausted, moveNext keeps returning false and current keeps the last yielded
        // address instead of resetting.
        QVERIFY(!walker.moveNext());
        QCOMPARE(walker.current().toString(), lastYielded);
        QVERIFY(!walker.moveNext()); // stays at the end
        QCOMPARE(walker.current().toString(), lastYielded);
    }

    void iteratorKeepsItsRangeAlive()
    {
        // Nothing but the iterator holds the temporary range past this statement, so these moves
        // only work if the iterator keeps it alive.
        auto walker =
            MinerScanRange::fromInterval(QHostAddress("10.0.0.1"), QHostAddress("10.0.0.2"))->iterator();
        QVERIFY(walker.moveNext());
        QVERIFY(walker.moveNext());
        QCOMPARE(walker.current().toString(), QStringLiteral("10.0.0.2"));
        QVERIFY(!walker.moveNext());
    }

    void rangeWithAnIPv6EndFails_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("both IPv6") << "fe80::1"
                                   << "fe80::5";
        QTest::newRow("IPv4 to IPv6") << "192.168.1.2"
                                      << "::1"; // would otherwise walk to 255.255.255.255
        QTest::newRow("IPv6 to IPv4") << "::1"
                                      << "192.168.1.254";
        // An unparsable string gives a null QHostAddress, which must fail the same IPv4 check as
        // the IPv6 rows.
        QTest::newRow("unparsable end") << "192.168.1.2"
                                        << "192.168.1.x";
    }
    void rangeWithAnIPv6EndFails()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        const auto range = MinerScanRange::fromInterval(QHostAddress(first), QHostAddress(last));
        // fromInterval sits outside the try, so the failure is expected while the range is walked,
        // not when it is built.
        try {
            range->toList();
            QFAIL("walking the range should have failed");
        } catch (const Failure &failure) {
            QVERIFY2(failure.text().startsWith(
                         QStringLiteral("Exception: Scan range must run between two IPv4 addresses, not ")),
                     qPrintable(failure.text()));
        }
    }

    void nextInternetAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("expected"); // empty: no next address
        // Set mask bits stay fixed and the increment lands on the free bits above them: the last
        // byte stays 7 and the third byte goes from 0 to 1.
        QTest::newRow("last byte held fixed") << "10.0.0.7"
                                              << "0.0.0.255"
                                              << "10.0.1.7";
        // With the lowest bit held at 0, 6 steps to 8 and 7 is skipped.
        QTest::newRow("lowest bit held at 0") << "10.0.0.6"
                                              << "0.0.0.1"
                                              << "10.0.0.8";
        QTest::newRow("lowest bit held at 1") << "10.0.0.7"
                                              << "0.0.0.1"
                                              << "10.0.0.9";
        QTest::newRow("carry over a fixed byte") << "10.0.255.7"
                                                 << "0.0.0.255"
                                                 << "10.1.0.7";
        QTest::newRow("plain increment") << "192.168.1.41"
                                         << "0.0.0.0"
                                         << "192.168.1.42";
        QTest::newRow("plain carry") << "10.0.0.255"
                                     << "0.0.0.0"
                                     << "10.0.1.0";
        QTest::newRow("overflow at the top") << "255.255.255.255"
                                             << "0.0.0.0"
                                             << "";
        // With only the last byte free and already 255, the free bits cannot be incremented, so
        // there is no next address.
        QTest::newRow("host part exhausted") << "192.168.1.255"
                                             << "255.255.255.0"
                                             << "";
        QTest::newRow("no free bit") << "10.0.0.7"
                                     << "255.255.255.255"
                                     << "";
        // An all-zero IPv6 mask gives a plain 16-byte increment with a carry: ffff plus one
        // becomes 1:0.
        QTest::newRow("IPv6 with IPv6 mask") << "fe80::ffff"
                                             << "::"
                                             << "fe80::1:0";
        QTest::newRow("IPv6 overflow") << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
                                       << "::"
                                       << "";
    }
    void nextInternetAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, mask);
        QFETCH(QString, expected);
        const auto next =
            InternetAddressUtils::nextInternetAddress(QHostAddress(address), QHostAddress(mask));
        if (expected.isEmpty()) {
            // If an address was returned where none was expected, it is printed as the failure
            // message.
            QVERIFY2(!next, qPrintable(next ? next->toString() : QString()));
        } else {
            QVERIFY(next);
            QCOMPARE(*next, QHostAddress(expected));
        }
    }

    void maskShorterThanAddressFails()
    {
        const QByteArray ipv6 = InternetAddressUtils::rawBytes(QHostAddress("fe80::1"));
        QCOMPARE(ipv6.size(), 16);
        // A 4-byte mask is shorter than the 16-byte address, so stepping throws Failure rather
        // than returning nothing.
        QVERIFY_THROWS_EXCEPTION(Failure, InternetAddressUtils::nextAddress(ipv6, QByteArray(4, '\0')));
        QVERIFY_THROWS_EXCEPTION(Failure, InternetAddressUtils::nextInternetAddress(
                                              QHostAddress("fe80::1"), QHostAddress(QHostAddress::AnyIPv4)));
        // A longer mask is fine: the address's length governs the step.
        const auto stepped =
            InternetAddressUtils::nextAddress(QByteArray::fromHex("0a000001"), QByteArray(16, '\0'));
        QVERIFY(stepped);
        // Only the 4 address bytes are stepped; the surplus mask bytes do not change the result
        // length.
        QCOMPARE(stepped->toHex(), QByteArray("0a000002"));
    }

    void compare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("third byte decides") << "10.0.0.9"
                                            << "10.0.1.0" << -1;
        QTest::newRow("reversed") << "10.0.1.0"
                                  << "10.0.0.9" << 1;
        QTest::newRow("equal") << "192.168.1.7"
                               << "192.168.1.7" << 0;
        // -252 is 2 minus 254, so compare returns the signed difference of the first differing
        // byte, not just its sign.
        QTest::newRow("byte difference") << "192.168.1.2"
                                         << "192.168.1.254" << -252;
        // Bytes are compared from the most significant end, so 11 beats 10 whatever the lower
        // bytes are.
        QTest::newRow("most significant first") << "11.0.0.0"
                                                << "10.255.255.255" << 1;
        // -12 is 4 minus 16: the byte lengths are compared before any byte, even though 255 would
        // otherwise outrank 0.
        QTest::newRow("IPv4 before IPv6") << "255.255.255.255"
                                          << "::1" << -12;
        QTest::newRow("IPv6 after IPv4") << "::"
                                         << "0.0.0.0" << 12;
        QTest::newRow("IPv6 bytes") << "fe80::2"
                                    << "fe80::1" << 1;
    }
    void compare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(InternetAddressUtils::compare(QHostAddress(a), QHostAddress(b)), expected);
    }

    void rawBytesRoundTrip_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("hex");
        // rawBytes puts the most significant byte first, so 192 appears as the leading c0.
        QTest::newRow("IPv4, most significant first") << "192.168.1.7" << QByteArray("c0a80107");
        QTest::newRow("IPv6") << "fe80::1" << QByteArray("fe800000000000000000000000000001");
    }
    void rawBytesRoundTrip()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, hex);
        const QByteArray bytes = InternetAddressUtils::rawBytes(QHostAddress(address));
        QCOMPARE(bytes.toHex(), hex);
        // fromRawBytes must rebuild an address equal to the one the bytes came from, for both
        // lengths.
        QCOMPARE(InternetAddressUtils::fromRawBytes(bytes), QHostAddress(address));
    }

    void walkDefaultRangeBenchmark()
    {
        const auto range =
            MinerScanRange::fromInterval(QHostAddress("192.168.1.2"), QHostAddress("192.168.1.254"));
        qsizetype count = 0;
        // QBENCHMARK may run the block several times; count keeps the size from the last run.
        QBENCHMARK
        {
            count = range->toList().size();
        }
        QCOMPARE(count, 253);
    }
};

// A QCoreApplication is enough: nothing in these tests needs a GUI.
QTEST_GUILESS_MAIN(TestMinerScanRange)
#include "tst_miner_scan_range.moc"
