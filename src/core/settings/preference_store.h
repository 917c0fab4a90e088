#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class CoalescedFileWrite;

// The one key-value store of the application, loaded into memory on first use and shared by every
// reader. Reads are synchronous memory reads; writes change memory at once and persist afterwards.
//
// On disk, in the data folder (Endpoints::dataDir()):
//   preferences.json  one JSON object, values typed (text, integer, boolean), written atomically.
//   secrets.json      only where no credential store answers: the credentials, readable by this user only.
//
// The credentials ("miner_password", "api_key") never go into preferences.json. They are kept in the
// platform's credential store (QtKeychain), service "QuarnHUB", key "<hash of the data folder>/<key>", so
// that two data folders (a test's and the user's) never share an entry. Any error of the credential store
// counts as "no credential store": the credentials then go to secrets.json, and the event log says so once.
// The environment variable QUARNHUB_CREDENTIAL_STORE=file skips the credential store altogether (headless
// machines, tests); any other value, or none, tries it first.
//
// A value read with another type than it was stored with reads as missing, so the caller's default
// applies; an integer read accepts any JSON number with an integral value.
class PreferenceStore
{
public:
    enum class CredentialStore { Keychain, File };

    ~PreferenceStore();
    PreferenceStore(const PreferenceStore &) = delete;
    PreferenceStore &operator=(const PreferenceStore &) = delete;

    // The shared store; the first call loads it, and calls made while it loads share that load. A load
    // that fails throws Failure, and the next call tries again.
    static QCoro::Task<PreferenceStore *> instance();
    // Drops the shared store so that the next instance() loads again. For tests, with no write in flight.
    static void resetForTests();

    std::optional<QString> getString(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    bool contains(const QString &key) const;

    // The new value is visible to readers at once. The task completes with true once it is persisted,
    // false when it could not be (lastError() says why); the value stays in memory either way. Writes
    // made in the same turn of the event loop are persisted by one file write.
    QCoro::Task<bool> setString(QString key, QString value);
    QCoro::Task<bool> setInt(QString key, qint64 value);
    QCoro::Task<bool> setBool(QString key, bool value);
    QCoro::Task<bool> remove(QString key);

    // Keys kept in the credential store (or secrets.json) instead of preferences.json.
    static bool isCredentialKey(const QString &key);

    QString dataDir() const { return m_dataDir; }
    QString preferencesPath() const;
    QString credentialFilePath() const;
    CredentialStore credentialStore() const { return m_credentialStore; }
    // Why the last write that failed did not persist.
    QString lastError() const { return m_lastError; }

private:
    explicit PreferenceStore(QString dataDir);

    QCoro::Task<> load();
    QJsonObject readObjectFile(const QString &path, const QString &what, bool *existed);
    QCoro::Task<bool> setValue(QString key, QJsonValue value);
    QCoro::Task<bool> setCredential(QString key, std::optional<QString> value);
    QCoro::Task<bool> persistCredentials(QStringList keys);
    void useCredentialFile(const QString &reason);
    bool writePreferences(QString *error);
    bool writeCredentialFile(QString *error);
    QString keychainKey(const QString &key) const;

    QString m_dataDir;
    QJsonObject m_values;
    QHash<QString, QString> m_credentials;
    CredentialStore m_credentialStore = CredentialStore::File;
    bool m_fileFallbackReported = false;
    QString m_lastError;
    std::unique_ptr<CoalescedFileWrite> m_preferencesWrite;
    std::unique_ptr<CoalescedFileWrite> m_credentialsWrite;
};
