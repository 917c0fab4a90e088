/*
 * Checks OwnerOnlyFile and CredentialKeys against real files in one temporary folder.
 * OwnerOnlyFile::restrict must turn a file that group and others can read into one that
 * OwnerOnlyFile::check accepts, while the owner can still open it for reading and writing. check
 * must refuse any permission bit beyond the owner's read and write, and must refuse a file that
 * does not exist. CredentialKeys::forFolder must give one name for every spelling of the same
 * folder and a different name for another folder or setting. earlierNames gives only the name
 * built from the hash of the absolute path as given.
 */
#include "settings/owner_only_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestOwnerOnlyFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes the two bytes {} into a file of the shared temporary folder and returns its path, or
    // an empty path when opening or writing fails. WriteOnly truncates an existing file, so every
    // data row can reuse bits.json.
    QString makeFile(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("{}") != 2)
            return {};
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void aRestrictedFileIsOwnerOnly()
    {
        const QString path = makeFile(QStringLiteral("secrets.json"));
        QVERIFY(!path.isEmpty());
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
#if defined(Q_OS_UNIX)
        QVERIFY(!OwnerOnlyFile::check(path));
#endif
        QString error;
        // restrict reports its reason through error when it fails. After it succeeds, check must
        // accept the file.
        QVERIFY2(OwnerOnlyFile::restrict(path, &error), qPrintable(error));
        QVERIFY(OwnerOnlyFile::check(path));
        // Still the user's own: readable and writable.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
    }

    void theCheckRefusesWhatOthersCanReach_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<bool>("ownerOnly");
        // Each row adds one bit to the owner's read and write. Execute for the group counts as
        // reach too, so only the bare owner mask is expected to pass.
        const int owner = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QTest::newRow("owner only") << owner << true;
        QTest::newRow("group may read") << (owner | int(QFileDevice::ReadGroup)) << false;
        QTest::newRow("others may write") << (owner | int(QFileDevice::WriteOther)) << false;
        QTest::newRow("group may run") << (owner | int(QFileDevice::ExeGroup)) << false;
    }

    void theCheckRefusesWhatOthersCanReach()
    {
#if !defined(Q_OS_UNIX)
        QSKIP("permission bits; Windows keeps the access list, checked by aRestrictedFileIsOwnerOnly");
#else
        QFETCH(int, permissions);
        QFETCH(bool, ownerOnly);
        const QString path = makeFile(QStringLiteral("bits.json"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(permissions)));
        QCOMPARE(OwnerOnlyFile::check(path), ownerOnly);
#endif
    }

    void aMissingFileIsNotOwnerOnly()
    {
        // Nothing exists at this path, so there are no permissions to judge, and check answers
        // false.
        QVERIFY(!OwnerOnlyFile::check(m_dir.filePath(QStringLiteral("absent.json"))));
    }

    // The same folder written differently names the same credential; another folder another one.
    void credentialNamesFollowTheCanonicalFolder()
    {
        const QString folder = m_dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        // The key starts with QuarnHUB/ and ends with the setting name. The middle depends on the
        // folder, so the comparisons below decide which spellings count as the same folder.
        const QString key = CredentialKeys::forFolder(folder, QStringLiteral("miner_password"));
        QVERIFY2(key.startsWith(QStringLiteral("QuarnHUB/")), qPrintable(key));
        QVERIFY(key.endsWith(QStringLiteral("/miner_password")));
        QCOMPARE(
            CredentialKeys::forFolder(folder + QStringLiteral("/sub/.."), QStringLiteral("miner_password")),
            key);
        QCOMPARE(CredentialKeys::forFolder(folder + QStringLiteral("/"), QStringLiteral("miner_password")),
                 key);
#if defined(Q_OS_UNIX)
        const QString link = m_dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(folder, link));
        QCOMPARE(CredentialKeys::forFolder(link, QStringLiteral("miner_password")), key);
#endif
#if defined(Q_OS_WIN)
        QCOMPARE(CredentialKeys::forFolder(folder.toUpper(), QStringLiteral("miner_password")), key);
#endif
        // A real subfolder and a different setting name must each give a different key.
        QVERIFY(CredentialKeys::forFolder(folder + QStringLiteral("/sub"),
                                          QStringLiteral("miner_password")) != key);
        QVERIFY(CredentialKeys::forFolder(folder, QStringLiteral("api_key")) != key);
    }

    // What the earlier versions stored, under the hash of the folder as it was given, is still found.
    void earlierNamesAreTheOnesStoredBefore()
    {
        const QString folder = m_dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(folder));
        // The expected earlier name is rebuilt here: take the SHA-256 hex of the absolute path,
        // uncanonicalised, keep its first 16 digits, and add /setting. The list must hold only
        // that one name, and never forFolder's current one.
        const QByteArray hash =
            QCryptographicHash::hash(QDir(folder).absolutePath().toUtf8(), QCryptographicHash::Sha256)
                .toHex();
        const QString stored = QString::fromLatin1(hash.left(16)) + QStringLiteral("/api_key");
        QCOMPARE(CredentialKeys::earlierNames(folder, QStringLiteral("api_key")), QStringList{stored});
        QVERIFY(!CredentialKeys::earlierNames(folder, QStringLiteral("api_key"))
                     .contains(CredentialKeys::forFolder(folder, QStringLiteral("api_key"))));
    }
};

QTEST_GUILESS_MAIN(TestOwnerOnlyFile)
#include "tst_owner_only_file.moc"
