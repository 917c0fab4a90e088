// A process killed at any moment (power cut, task manager, a crash elsewhere) while it saves settings and
// downloads release files leaves nothing that the next process trips over: the preference file parses,
// and the cache's index names only complete files whose size and hash match.
#include "fake_update_service.h"
#include "sha256.h"
#include "test_ca.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

class TestKillAtAnyMoment : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    FakeUpdateService m_service;
    QStringList m_urls;
    QHash<QString, QByteArray> m_hashes; // expected SHA-256 (hex) by address
    QHash<QString, qint64> m_sizes;

    QString dataDir() const { return m_root.filePath(QStringLiteral("data")); }
    QString tempDir() const { return m_root.filePath(QStringLiteral("tmp")); }
    QString childPath() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/quarnhub_kill_child");
    }
    QProcessEnvironment childEnvironment() const
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUARNHUB_DATA_DIR"), dataDir());
        environment.insert(QStringLiteral("TMPDIR"), tempDir());
        environment.insert(QStringLiteral("QUARNHUB_CREDENTIAL_STORE"), QStringLiteral("file"));
        environment.insert(QStringLiteral("QUARNHUB_UPDATE_URL"), m_service.baseUrl().toString());
        environment.insert(QStringLiteral("QUARNHUB_CA_FILE"), TestCa::instance().caPemPath());
        return environment;
    }

    // What the next process finds: a settings file that parses, and an index of complete, matching files.
    void checkWhatIsLeft(int round)
    {
        const QString where = QStringLiteral(" (after kill %1)").arg(round);
        QFile preferences(QDir(dataDir()).filePath(QStringLiteral("preferences.json")));
        if (preferences.exists()) {
            QVERIFY(preferences.open(QIODevice::ReadOnly));
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(preferences.readAll(), &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(),
                     qPrintable(error.errorString() + where));
        }
        QFile secrets(QDir(dataDir()).filePath(QStringLiteral("secrets.json")));
        if (secrets.exists()) {
            QVERIFY(secrets.open(QIODevice::ReadOnly));
            QVERIFY2(QJsonDocument::fromJson(secrets.readAll()).isObject(),
                     qPrintable(QStringLiteral("secrets") + where));
        }
        QFile index(QDir(dataDir()).filePath(QStringLiteral("quarnupdatecache.json")));
        if (!index.exists())
            return;
        QVERIFY(index.open(QIODevice::ReadOnly));
        const QJsonDocument document = QJsonDocument::fromJson(index.readAll());
        QVERIFY2(document.isObject(), qPrintable(QStringLiteral("index") + where));
        const QDir files(QDir(tempDir()).filePath(QStringLiteral("quarnupdatecache")));
        for (const QJsonValue &value : document.object().value(QStringLiteral("files")).toArray()) {
            const QJsonObject entry = value.toObject();
            const QString url = entry.value(QStringLiteral("url")).toString();
            QVERIFY2(m_sizes.contains(url), qPrintable(url + where));
            QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), m_sizes.value(url));
            QCOMPARE(entry.value(QStringLiteral("sha256")).toString().toLatin1(), m_hashes.value(url));
            // Stored under the hash of its address.
            const QString name = QString::fromLatin1(
                QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
            QFile stored(files.filePath(name));
            QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(url + where));
            QCOMPARE(stored.size(), m_sizes.value(url));
            QCOMPARE(QCryptographicHash::hash(stored.readAll(), QCryptographicHash::Sha256).toHex(),
                     m_hashes.value(url));
        }
    }

    // Every file of the cache folder with its size, and what each lock file says: enough to tell which
    // kill left a file behind.
    static QString folderReport(const QDir &dir)
    {
        QString report;
        for (const QFileInfo &file : dir.entryInfoList(QDir::Files, QDir::Name)) {
            report += QStringLiteral("\n  %1 (%2 bytes)").arg(file.fileName()).arg(file.size());
            if (file.fileName().contains(QStringLiteral(".lock"))) {
                QFile lock(file.filePath());
                if (lock.open(QIODevice::ReadOnly))
                    report += QStringLiteral(": ") + QString::fromLatin1(lock.readAll().toPercentEncoding());
            }
        }
        return report;
    }

private Q_SLOTS:
    void initTestCase()
    {
#ifndef Q_OS_UNIX
        QSKIP("kills with SIGKILL");
#endif
        QVERIFY(m_root.isValid());
        QVERIFY2(QFileInfo(childPath()).isExecutable(), qPrintable(childPath()));
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        QDir().mkpath(dataDir());
        QDir().mkpath(tempDir());
        // Sizes that take a few milliseconds each on loopback; "no-cache" makes every fetch download anew,
        // so that kills land in downloads, renames and index writes alike.
        for (const qint64 size : {qint64(300 * 1024), qint64(700 * 1024), qint64(1024 * 1024 + 7)}) {
            const QString path = QStringLiteral("/firmware/kill-%1.bin").arg(size);
            FakeFirmwareFile file;
            file.size = size;
            file.cacheControl = "no-cache";
            m_service.addFile(path, file);
            const QString url = m_service.fileUrl(path).toString();
            m_urls << url;
            m_sizes.insert(url, size);
            m_hashes.insert(url, FakeUpdateService::fileSha256(path, size).toHex());
        }
    }

    void killedAtAnyMomentLeavesSoundFiles()
    {
        constexpr int kKills = 200;
        auto *random = QRandomGenerator::global();
        int killedWhileRunning = 0;
        for (int round = 1; round <= kKills; ++round) {
            QProcess child;
            child.setProcessEnvironment(childEnvironment());
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(childPath(), m_urls);
            QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
            // A quarter of the kills land anywhere from the start-up on (loading, moving credentials, the
            // first writes); the others a moment after the child said it reached a stage of its work,
            // however long it took to get there on a busy machine: saving, downloading, later rounds.
            // The event loop serves the downloads meanwhile.
            static const char *const stages[] = {nullptr, "ready", "saved 1", "fetched 1"};
            if (const char *stage = stages[round % 4]) {
                QByteArray said;
                // The event loop runs meanwhile: the fake service serves the child's downloads.
                QVERIFY2(QTest::qWaitFor(
                             [&] {
                                 said += child.readAllStandardOutput();
                                 return said.contains(stage) || child.state() != QProcess::Running;
                             },
                             30000) &&
                             said.contains(stage),
                         stage);
            }
            QTest::qWait(int(random->bounded(round % 4 == 0 ? 180 : 60)));
            if (child.state() == QProcess::Running)
                ++killedWhileRunning;
            child.kill(); // SIGKILL
            QVERIFY(child.waitForFinished(10000));
            checkWhatIsLeft(round);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(killedWhileRunning, kKills); // none ended on its own: every kill landed mid-work
        int started = 0;
        int completed = 0;
        for (const QString &url : std::as_const(m_urls)) {
            started += m_service.downloadsStarted(QUrl(url).path());
            completed += m_service.downloadsCompleted(QUrl(url).path());
        }
        qInfo("%d kills; %d downloads started, %d sent whole", kKills, started, completed);
        QVERIFY(started > 0);

        // A new process takes over: stale locks and part files of the killed ones do not stop it.
        QProcess last;
        last.setProcessEnvironment(childEnvironment());
        last.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        last.start(childPath(), m_urls + QStringList{QStringLiteral("--once")});
        QVERIFY(last.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(last.state() == QProcess::NotRunning, 30000);
        QCOMPARE(last.exitStatus(), QProcess::NormalExit);
        QCOMPARE(last.exitCode(), 0);
        checkWhatIsLeft(kKills + 1);
        const QJsonObject preferences =
            QJsonDocument::fromJson([&] {
                QFile file(QDir(dataDir()).filePath(QStringLiteral("preferences.json")));
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }())
                .object();
        QCOMPARE(preferences.value(QStringLiteral("scan_batch_size")).toInteger(), 1);
        // No part file outlives the process that takes over.
        const QDir files(QDir(tempDir()).filePath(QStringLiteral("quarnupdatecache")));
        QVERIFY2(files.entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty(),
                 qPrintable(folderReport(files)));
    }
};

QTEST_MAIN(TestKillAtAnyMoment)
#include "tst_kill_at_any_moment.moc"
