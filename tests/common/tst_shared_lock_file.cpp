// A lock file shared by the window and quarnhub-cli is taken over when its holder is gone, however the holder
// died, and never while a live holder keeps it.
#include "common/shared_lock_file.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The process number of a program that has ended: a holder that died.
qint64 deadProcessId()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
    if (!child.waitForStarted(10000))
        return 0;
    const qint64 pid = child.processId();
    child.waitForFinished(10000);
    return pid;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class TestSharedLockFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // What a holder that died may leave: the wait it costs the next process is bounded by the wait asked
    // for, and only a lock file that names no one costs the whole wait.
    void takesOverWhatADeadHolderLeft_data()
    {
        QTest::addColumn<QByteArray>("lock");    // content of the lock file ("-": none)
        QTest::addColumn<QByteArray>("remover"); // content of its "<lock>.rmlock" ("-": none)
        QTest::addColumn<bool>("costsTheWait");
        QTest::newRow("no lock file") << QByteArray("-") << QByteArray("-") << false;
        QTest::newRow("a dead holder's lock") << QByteArray("dead") << QByteArray("-") << false;
        QTest::newRow("a lock killed while it was written") << QByteArray() << QByteArray("-") << true;
        QTest::newRow("a dead holder's lock, remover killed while it was written")
            << QByteArray("dead") << QByteArray() << true;
        QTest::newRow("a dead holder's lock, a dead remover's lock")
            << QByteArray("dead") << QByteArray("dead") << false;
    }
    void takesOverWhatADeadHolderLeft()
    {
        QFETCH(QByteArray, lock);
        QFETCH(QByteArray, remover);
        QFETCH(bool, costsTheWait);
        QVERIFY(m_dir.isValid());
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        const qint64 dead = deadProcessId();
        QVERIFY(dead > 0);
        const QByteArray deadHolder =
            QByteArray::number(dead) + "\nquarnhub\n" + QSysInfo::machineHostName().toUtf8() + '\n';
        const auto content = [&](const QByteArray &kind) { return kind == "dead" ? deadHolder : kind; };
        if (lock != "-")
            writeFile(path, content(lock));
        if (remover != "-")
            writeFile(path + QStringLiteral(".rmlock"), content(remover));

        constexpr int kWaitMs = 300;
        QLockFile file(path);
        file.setStaleLockTime(0);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(lockSharedFile(file, kWaitMs));
        // Without the remedy for an empty remover's lock the take-over fails outright; the time is a
        // coarse check that a dead holder's lock is not waited out.
        if (!costsTheWait)
            QVERIFY2(clock.elapsed() < kWaitMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(file.isLocked());
        QVERIFY(!QFile::exists(path + QStringLiteral(".rmlock")));
        qint64 pid = 0;
        QString host;
        QString app;
        QVERIFY(file.getLockInfo(&pid, &host, &app));
        QCOMPARE(pid, QCoreApplication::applicationPid());
        file.unlock();
    }

    // A live holder keeps its lock: neither its lock nor a remover's lock that names it is touched.
    void aLiveHolderKeepsItsLock()
    {
        const QString path = m_dir.filePath(QStringLiteral("live"));
        QLockFile holder(path);
        QVERIFY(holder.tryLock(0));
        writeFile(path + QStringLiteral(".rmlock"), QByteArray());

        QLockFile other(path);
        other.setStaleLockTime(0);
        QVERIFY(!lockSharedFile(other, 50));
        QVERIFY(holder.isLocked());
        qint64 pid = 0;
        QString host;
        QString app;
        QVERIFY(other.getLockInfo(&pid, &host, &app));
        QCOMPARE(pid, QCoreApplication::applicationPid());
        holder.unlock();
    }
};

QTEST_GUILESS_MAIN(TestSharedLockFile)
#include "tst_shared_lock_file.moc"
