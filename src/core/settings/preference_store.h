#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class CoalescedFileWrite;
class QFileSystemWatcher;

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
// The window and quarnhub-cli may run at once over one data folder. Each process writes only the keys it
// changed itself, merged into the file's current content under a lock file (preferences.lock), so that
// neither undoes the other's writes. A change that another process makes is read back when the file
// changes (a watch on the data folder) and whenever instance() is asked for the store; changed() tells
// the readers. Credentials follow the same rule: secrets.json is merged like preferences.json, and a
// write to the credential store touches credentials.stamp, which tells the other process to read the
// credential store again.
//
// A value read with another type than it was stored with reads as missing, so the caller's default
// applies; an integer read accepts any JSON number with an integral value.
class PreferenceStore : public QObject
{
    Q_OBJECT
public:
    enum class CredentialStore { Keychain, File };

    ~PreferenceStore() override;
    PreferenceStore(const PreferenceStore &) = delete;
    PreferenceStore &operator=(const PreferenceStore &) = delete;

    // The shared store; the first call loads it, and calls made while it loads share that load. A load
    // that fails throws Failure, and the next call tries again.
    static QCoro::Task<PreferenceStore *> instance();
    // Drops the shared store so that the next instance() loads again. For tests, with no write in flight.
    static void resetForTests();
    // A store of its own over the given data folder, beside the shared one: what a second process sees.
    // For tests and tools; the application uses instance().
    static QCoro::Task<std::unique_ptr<PreferenceStore>> open(QString dataDir);

    // Reads the files again if another process has changed them since this store last read or wrote
    // them; keys that this process changed and has not yet persisted keep their value. Emits changed()
    // and returns true when a value changed.
    bool reloadIfChanged();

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
    QString lockPath() const;

Q_SIGNALS:
    // Values changed: set by this process (at once, before they are persisted) or read back after
    // another process wrote them.
    void changed(const QStringList &keys);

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
    void watchFiles();
    void scheduleReload();
    QStringList reloadPreferences();
    QStringList reloadCredentialFile();
    QCoro::Task<> reloadKeychain();
    void touchCredentialStamp();
    // Whether the file at path may differ from what this store last saw of it, and its content if so.
    bool readIfChanged(const QString &path, QByteArray *bytes);
    void remember(const QString &path, const QByteArray &bytes);

    QString m_dataDir;
    QJsonObject m_values;
    QHash<QString, QString> m_credentials;
    CredentialStore m_credentialStore = CredentialStore::File;
    bool m_fileFallbackReported = false;
    QString m_lastError;
    std::unique_ptr<CoalescedFileWrite> m_preferencesWrite;
    std::unique_ptr<CoalescedFileWrite> m_credentialsWrite;
    // Keys changed by this process and not yet persisted: a merge writes them, a reload keeps them.
    QSet<QString> m_dirtyValues;
    QSet<QString> m_dirtyCredentials;
    // What this store last read or wrote of each file, by path, to tell another process's change.
    struct FileSeen
    {
        QByteArray bytes;
        QDateTime modified;
        qint64 size = -1;
        bool settled = false; // modified long enough ago that a later write must change the time
    };
    QHash<QString, FileSeen> m_seen;
    QFileSystemWatcher *m_watcher = nullptr;
    bool m_reloadScheduled = false;
    bool m_keychainReloading = false;
};
