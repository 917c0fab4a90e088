/*
 * Checks FileReplace, which renames a file onto its target and retries while the target is held,
 * plus two helpers from the test environment. retrying calls an action until it returns true or
 * the plan's attempts run out. rename takes its own plan, so the two can be nested, as in the
 * refused-rename test. Plans here use a zero pause so no test waits. The last tests cover
 * withUnixLineEnds and setTemporaryFolder.
 */
#include "common/file_replace.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

class TestFileReplace : public QObject
{
    Q_OBJECT

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        // An unreadable file reads as "<missing>", so a comparison fails with a visible value
        // instead of matching empty content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static bool write(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        // True only when the file opened and every byte was written.
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

private Q_SLOTS:
    // A hold that ends within the plan is ridden out; one that outlasts it fails after exactly the plan's
    // attempts, never more.
    void retriesWhileTheFileIsHeld_data()
    {
        QTest::addColumn<int>("failuresBeforeSuccess");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("calls");
        // The action fails its first failuresBeforeSuccess calls. Held for 2 calls, the third
        // succeeds, so 3 calls of 6. Held for 50, the plan stops after its 6 attempts.
        QTest::newRow("free at once") << 0 << 6 << true << 1;
        QTest::newRow("held for two attempts") << 2 << 6 << true << 3;
        QTest::newRow("held for the whole plan") << 6 << 6 << false << 6;
        QTest::newRow("held longer than the plan") << 50 << 6 << false << 6;
        QTest::newRow("single attempt, held") << 1 << 1 << false << 1;
    }

    void retriesWhileTheFileIsHeld()
    {
        QFETCH(int, failuresBeforeSuccess);
        QFETCH(int, attempts);
        QFETCH(bool, succeeds);
        QFETCH(int, calls);
        int made = 0;
        const bool done =
            FileReplace::retrying([&] { return ++made > failuresBeforeSuccess; }, {attempts, 0ms});
        QCOMPARE(done, succeeds);
        QCOMPARE(made, calls);
    }

    void thePlatformPlanRetriesOnlyWhereHoldsRefuseAReplace()
    {
        const FileReplace::RetryPlan plan = FileReplace::platformPlan();
#if defined(Q_OS_WIN)
        // On Windows several attempts are planned, with their total pause kept within half a
        // second. Elsewhere there is a single attempt.
        QVERIFY(plan.attempts > 1);
        QVERIFY(plan.attempts * plan.pause <= 500ms);
#else
        QCOMPARE(plan.attempts, 1);
#endif
    }

    void renameReplacesAnExistingFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString from = dir.filePath(QStringLiteral("index.json.part"));
        const QString to = dir.filePath(QStringLiteral("index.json"));
        QVERIFY(write(from, "new"));
        QVERIFY(write(to, "old"));
        QString error;
        QVERIFY2(FileReplace::rename(from, to, &error), qPrintable(error));
        QCOMPARE(read(to), QByteArray("new"));
        QVERIFY(!QFile::exists(from));
    }

    // A replace that cannot happen leaves both files as they were and says why.
    void aRefusedRenameKeepsBothAndSaysWhy()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString from = dir.filePath(QStringLiteral("file.part"));
        const QString to = dir.filePath(QStringLiteral("file"));
        QVERIFY(write(from, "new"));
        // A directory with content sits where the file should go, so the rename cannot replace it.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("file/inside")));
        int calls = 0;
        QString error;
        const bool done = FileReplace::retrying(
            [&] {
                ++calls;
                // The inner rename tries once, and the outer plan repeats it 3 times. So calls
                // counts 3, and error holds a reason.
                return FileReplace::rename(from, to, &error, {1, 0ms});
            },
            {3, 0ms});
        QVERIFY(!done);
        QCOMPARE(calls, 3);
        QVERIFY(!error.isEmpty());
        QCOMPARE(read(from), QByteArray("new"));
        QVERIFY(QFileInfo(to).isDir());
    }

    void lineEndsAreComparedTheUnixWay_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("expected");
        // Each CRLF becomes LF. A lone CR, as a rewritten progress line has, stays as it is.
        QTest::newRow("windows") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
        QTest::newRow("unix") << QByteArray("a\nb\n") << QByteArray("a\nb\n");
        QTest::newRow("mixed") << QByteArray("a\r\nb\nc") << QByteArray("a\nb\nc");
        QTest::newRow("lone carriage return kept") << QByteArray("50%\r60%\n") << QByteArray("50%\r60%\n");
    }

    void lineEndsAreComparedTheUnixWay()
    {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, expected);
        QCOMPARE(withUnixLineEnds(output), expected);
        QCOMPARE(withUnixLineEnds(QString::fromLatin1(output)), QString::fromLatin1(expected));
    }

    void theTemporaryFolderIsSetForEveryPlatform()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const char *names[] = {"TMPDIR", "TMP", "TEMP"};
        // The three values are saved so the environment can be put back at the end.
        QByteArray before[3];
        for (int i = 0; i < 3; ++i)
            before[i] = qgetenv(names[i]);
        setTemporaryFolder(dir.path());
        // Canonical paths resolve links, so a temp folder reached through a link still compares
        // equal.
        QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(dir.path()).canonicalPath());
        for (const char *name : names)
            QCOMPARE(QDir::fromNativeSeparators(qEnvironmentVariable(name)), dir.path());
        for (int i = 0; i < 3; ++i) {
            // qgetenv returns a null array for an unset variable, so a variable that was unset is
            // unset again rather than set to empty.
            if (before[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], before[i]);
        }
    }
};

QTEST_GUILESS_MAIN(TestFileReplace)
#include "tst_file_replace.moc"
