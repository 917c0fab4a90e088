#include "settings/preference_store.h"

#include "common/detached.h"
#include "common/endpoints.h"
#include "common/failure.h"
#include "common/shared_lock_file.h"
#include "event_log/event_log.h"
#include "settings/owner_only_file.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLockFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <qt6keychain/keychain.h>

#include <functional>

namespace {

const QString kPreferencesFile = QStringLiteral("preferences.json");
const QString kCredentialFile = QStringLiteral("secrets.json");
const QString kLockFile = QStringLiteral("preferences.lock");
const QString kCredentialStampFile = QStringLiteral("credentials.stamp");
// The other process holds the lock only while it merges and writes a file of a few hundred bytes.
constexpr int kLockWaitMs = 2000;
// A file modified longer ago than this cannot be written again with the same modification time unseen.
constexpr qint64 kSettledMs = 2000;
const QString kKeychainService = QStringLiteral("QuarnHUB");
const QString kLogSource = QStringLiteral("settings");
const QStringList kCredentialKeys = {QStringLiteral("miner_password"), QStringLiteral("api_key")};

// An integral JSON number as an integer; anything else is no integer.
std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() falls back to its default for a fraction or an out-of-range number: two different
    // defaults tell that case from a stored value.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

// Writes the object to the file atomically: a crash or a full disk leaves the previous file in place.
// An owner-only file gets its permissions before any content is written, and is checked afterwards: a file
// system that cannot keep it private does not keep it at all.
bool writeJsonFile(const QString &path, const QByteArray &bytes, bool ownerOnly, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (ownerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("Cannot restrict %1 to this user: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    file.write(bytes);
    if (!file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // On Windows the new file took the folder's inherited access list: it gets one of its own now.
    if (ownerOnly && !OwnerOnlyFile::check(path)) {
        OwnerOnlyFile::restrict(path);
        if (!OwnerOnlyFile::check(path)) {
            QFile::remove(path);
            *error = QStringLiteral("Cannot restrict %1 to this user; it was not kept").arg(path);
            return false;
        }
    }
    return true;
}

// Moves an unusable file out of the way under a name of its own, so that nothing the user had is lost.
QString keepAside(const QString &path, const QString &what)
{
    const QString base = path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target)) {
        throw Failure::general(QStringLiteral("The %1 %2 cannot be used and could not be kept aside as %3")
                                   .arg(what, path, target));
    }
    return target;
}

struct KeychainAnswer
{
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Runs one credential-store job to its end. The job is not deleted by itself: its end is delivered to us on
// a later turn of the event loop, and the job must still be there then.
QCoro::Task<KeychainAnswer> runKeychainJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    KeychainAnswer answer{job->error(), job->errorString(), {}};
    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
        answer.text = read->textData();
    job->deleteLater();
    co_return answer;
}

QCoro::Task<KeychainAnswer> keychainRead(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(kKeychainService);
    job->setKey(key);
    co_return co_await runKeychainJob(job);
}

QCoro::Task<KeychainAnswer> keychainWrite(QString key, QString text)
{
    auto *job = new QKeychain::WritePasswordJob(kKeychainService);
    job->setKey(key);
    job->setTextData(text);
    co_return co_await runKeychainJob(job);
}

QCoro::Task<KeychainAnswer> keychainDelete(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(kKeychainService);
    job->setKey(key);
    KeychainAnswer answer = co_await runKeychainJob(job);
    if (answer.error == QKeychain::EntryNotFound)
        answer = {};
    co_return answer;
}

QString keychainProblem(const KeychainAnswer &answer)
{
    return answer.errorString.isEmpty() ? QStringLiteral("credential store error %1").arg(int(answer.error))
                                        : answer.errorString;
}

std::optional<QJsonObject> parseObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The current content of a shared file, read under the lock before a merge: none for a missing file, the
// fallback for one that cannot be read or parsed (the merge then writes what this process knows).
QJsonObject currentObject(const QString &path, const QJsonObject &fallback)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    return parseObject(file.readAll()).value_or(fallback);
}

// The keys whose values differ between two objects.
QStringList differingKeys(const QJsonObject &before, const QJsonObject &after)
{
    QStringList keys;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (before.value(it.key()) != it.value())
            keys << it.key();
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            keys << it.key();
    }
    return keys;
}

QString lockProblem(const QLockFile &lock, const QString &path)
{
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        return QStringLiteral("The settings are being written by another process (%1 stays locked)")
            .arg(path);
    case QLockFile::PermissionError:
        return QStringLiteral("Cannot create the lock file %1: permission denied").arg(path);
    default:
        return QStringLiteral("Cannot create the lock file %1").arg(path);
    }
}

QCoro::Task<bool> refuseNonText(QString key)
{
    throw Failure::general(QStringLiteral("%1 is a credential and is kept as text only").arg(key));
    co_return false;
}

} // namespace

// One pending write of a file, shared by every writer that asked for it before it ran.
class WriteBatch : public QObject
{
    Q_OBJECT
public:
    bool ok = false;

Q_SIGNALS:
    void finished();
};

// Coalesces the writes requested within one turn of the event loop into one write of the file on the next
// turn: the settings screen saves ten settings at once, and they need one file write, not ten.
class CoalescedFileWrite
{
public:
    explicit CoalescedFileWrite(std::function<bool()> write) : m_write(std::move(write)) {}
    ~CoalescedFileWrite()
    {
        // Whoever still waits learns that nothing was written.
        if (auto batch = std::exchange(m_pending, nullptr))
            Q_EMIT batch->finished();
    }

    QCoro::Task<bool> request()
    {
        if (!m_pending) {
            m_pending = std::make_shared<WriteBatch>();
            QMetaObject::invokeMethod(
                &m_context, [this] { run(); }, Qt::QueuedConnection);
        }
        const std::shared_ptr<WriteBatch> batch = m_pending;
        co_await qCoro(batch.get(), &WriteBatch::finished);
        co_return batch->ok;
    }

private:
    void run()
    {
        // Writes requested from here on belong to the next batch.
        const std::shared_ptr<WriteBatch> batch = std::exchange(m_pending, nullptr);
        if (!batch)
            return;
        batch->ok = m_write();
        Q_EMIT batch->finished();
    }

    std::function<bool()> m_write;
    std::shared_ptr<WriteBatch> m_pending;
    QObject m_context; // drops the scheduled run when the store goes away
};

namespace {

// The loading store, shared by every instance() call made while it loads.
class LoadState : public QObject
{
    Q_OBJECT
public:
    PreferenceStore *store = nullptr;
    std::optional<Failure> failure;

Q_SIGNALS:
    void finished();
};

std::unique_ptr<PreferenceStore> s_store;
std::shared_ptr<LoadState> s_loading;

} // namespace

PreferenceStore::PreferenceStore(QString dataDir) : m_dataDir(std::move(dataDir))
{
    m_preferencesWrite =
        std::make_unique<CoalescedFileWrite>([this] { return writePreferences(&m_lastError); });
    m_credentialsWrite =
        std::make_unique<CoalescedFileWrite>([this] { return writeCredentialFile(&m_lastError); });
}

PreferenceStore::~PreferenceStore() = default;

QCoro::Task<std::unique_ptr<PreferenceStore>> PreferenceStore::open(QString dataDir)
{
    std::unique_ptr<PreferenceStore> store(new PreferenceStore(std::move(dataDir)));
    co_await store->load();
    co_return store;
}

QCoro::Task<PreferenceStore *> PreferenceStore::instance()
{
    if (s_store) {
        // A settings object is made when a screen opens or an operation starts: it sees what another
        // process wrote even where no file watch is available.
        s_store->reloadIfChanged();
        co_return s_store.get();
    }
    if (const std::shared_ptr<LoadState> loading = s_loading) {
        co_await qCoro(loading.get(), &LoadState::finished);
        if (loading->failure)
            throw *loading->failure;
        co_return loading->store;
    }

    const auto loading = std::make_shared<LoadState>();
    s_loading = loading;
    std::unique_ptr<PreferenceStore> store(new PreferenceStore(Endpoints::dataDir()));
    try {
        co_await store->load();
    } catch (const Failure &failure) {
        loading->failure = failure;
    } catch (const std::exception &error) {
        loading->failure = Failure::bare(failureText(error));
    }
    if (s_loading == loading)
        s_loading.reset();
    if (!loading->failure) {
        s_store = std::move(store);
        loading->store = s_store.get();
    }
    Q_EMIT loading->finished();
    if (loading->failure)
        throw *loading->failure;
    co_return loading->store;
}

void PreferenceStore::resetForTests()
{
    s_store.reset();
    s_loading.reset();
}

bool PreferenceStore::isCredentialKey(const QString &key)
{
    return kCredentialKeys.contains(key);
}

QString PreferenceStore::preferencesPath() const
{
    return QDir(m_dataDir).filePath(kPreferencesFile);
}

QString PreferenceStore::credentialFilePath() const
{
    return QDir(m_dataDir).filePath(kCredentialFile);
}

QString PreferenceStore::lockPath() const
{
    return QDir(m_dataDir).filePath(kLockFile);
}

QString PreferenceStore::keychainKey(const QString &key) const
{
    // Entries of different data folders never meet: a test's folder never touches the user's entries.
    return CredentialKeys::forFolder(m_dataDir, key);
}

std::optional<QString> PreferenceStore::getString(const QString &key) const
{
    if (isCredentialKey(key)) {
        const auto it = m_credentials.constFind(key);
        if (it == m_credentials.cend())
            return std::nullopt;
        return *it;
    }
    const QJsonValue value = m_values.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> PreferenceStore::getInt(const QString &key) const
{
    if (isCredentialKey(key))
        return std::nullopt;
    return integerOf(m_values.value(key));
}

std::optional<bool> PreferenceStore::getBool(const QString &key) const
{
    if (isCredentialKey(key))
        return std::nullopt;
    const QJsonValue value = m_values.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

bool PreferenceStore::contains(const QString &key) const
{
    return isCredentialKey(key) ? m_credentials.contains(key) : m_values.contains(key);
}

QCoro::Task<bool> PreferenceStore::setString(QString key, QString value)
{
    if (isCredentialKey(key))
        return setCredential(std::move(key), std::move(value));
    return setValue(std::move(key), QJsonValue(value));
}

QCoro::Task<bool> PreferenceStore::setInt(QString key, qint64 value)
{
    if (isCredentialKey(key))
        return refuseNonText(std::move(key));
    return setValue(std::move(key), QJsonValue(value));
}

QCoro::Task<bool> PreferenceStore::setBool(QString key, bool value)
{
    if (isCredentialKey(key))
        return refuseNonText(std::move(key));
    return setValue(std::move(key), QJsonValue(value));
}

QCoro::Task<bool> PreferenceStore::remove(QString key)
{
    if (isCredentialKey(key))
        return setCredential(std::move(key), std::nullopt);
    return setValue(std::move(key), QJsonValue(QJsonValue::Undefined));
}

QCoro::Task<bool> PreferenceStore::setValue(QString key, QJsonValue value)
{
    const bool differs = m_values.value(key) != value;
    if (value.isUndefined())
        m_values.remove(key);
    else
        m_values.insert(key, value);
    m_dirtyValues.insert(key);
    if (differs)
        Q_EMIT changed({key});
    co_return co_await m_preferencesWrite->request();
}

QCoro::Task<bool> PreferenceStore::setCredential(QString key, std::optional<QString> value)
{
    const bool differs =
        m_credentials.contains(key) != value.has_value() || (value && m_credentials.value(key) != *value);
    if (value)
        m_credentials.insert(key, *value);
    else
        m_credentials.remove(key);
    m_dirtyCredentials.insert(key);
    if (differs)
        Q_EMIT changed({key});
    const QStringList keys{key};
    bool ok = co_await persistCredentials(keys);
    // A clear-text copy that an older version left in preferences.json goes once the credential is safe.
    if (ok && m_values.contains(key)) {
        m_values.remove(key);
        m_dirtyValues.insert(key);
        ok = co_await m_preferencesWrite->request();
    }
    co_return ok;
}

QCoro::Task<bool> PreferenceStore::persistCredentials(QStringList keys)
{
    if (m_credentialStore == CredentialStore::Keychain) {
        QString problem;
        for (const QString &key : keys) {
            KeychainAnswer answer;
            if (const auto it = m_credentials.constFind(key); it != m_credentials.cend()) {
                const QString text = *it;
                answer = co_await keychainWrite(keychainKey(key), text);
            } else {
                answer = co_await keychainDelete(keychainKey(key));
            }
            if (answer.error != QKeychain::NoError) {
                problem = keychainProblem(answer);
                break;
            }
        }
        if (problem.isEmpty()) {
            for (const QString &key : keys)
                m_dirtyCredentials.remove(key);
            touchCredentialStamp();
            co_return true;
        }
        if (m_credentialStore == CredentialStore::Keychain) {
            useCredentialFile(problem);
            // The file holds every credential from now on, not only the one that failed.
            for (auto it = m_credentials.cbegin(); it != m_credentials.cend(); ++it)
                m_dirtyCredentials.insert(it.key());
        }
    }
    co_return co_await m_credentialsWrite->request();
}

void PreferenceStore::useCredentialFile(const QString &reason)
{
    m_credentialStore = CredentialStore::File;
    if (m_fileFallbackReported)
        return;
    m_fileFallbackReported = true;
    EventLog::instance().info(
        QStringLiteral("No credential store available (%1); credentials are kept in a file "
                       "only this user can read: %2")
            .arg(reason, QDir::toNativeSeparators(credentialFilePath())),
        kLogSource);
}

bool PreferenceStore::writePreferences(QString *error)
{
    QLockFile lock(lockPath());
    if (!lockSharedFile(lock, kLockWaitMs)) {
        *error = lockProblem(lock, lockPath());
        return false;
    }
    // What another process wrote stays; only the keys this process changed go over it.
    QJsonObject merged = currentObject(preferencesPath(), m_values);
    for (const QString &key : std::as_const(m_dirtyValues)) {
        if (const auto it = m_values.constFind(key); it != m_values.constEnd())
            merged.insert(key, *it);
        else
            merged.remove(key);
    }
    const QByteArray bytes = QJsonDocument(merged).toJson(QJsonDocument::Indented);
    if (!writeJsonFile(preferencesPath(), bytes, false, error))
        return false;
    remember(preferencesPath(), bytes);
    m_dirtyValues.clear();
    for (const QString &key : kCredentialKeys)
        merged.remove(key); // a clear-text copy of an older version is never read as a value
    const QStringList fromOthers = differingKeys(m_values, merged);
    m_values = merged;
    if (!fromOthers.isEmpty())
        Q_EMIT changed(fromOthers);
    return true;
}

bool PreferenceStore::writeCredentialFile(QString *error)
{
    QLockFile lock(lockPath());
    if (!lockSharedFile(lock, kLockWaitMs)) {
        *error = lockProblem(lock, lockPath());
        return false;
    }
    QJsonObject known;
    for (auto it = m_credentials.cbegin(); it != m_credentials.cend(); ++it)
        known.insert(it.key(), it.value());
    QJsonObject merged = currentObject(credentialFilePath(), known);
    for (const QString &key : std::as_const(m_dirtyCredentials)) {
        if (const auto it = m_credentials.constFind(key); it != m_credentials.cend())
            merged.insert(key, *it);
        else
            merged.remove(key);
    }
    const QByteArray bytes = QJsonDocument(merged).toJson(QJsonDocument::Indented);
    if (!writeJsonFile(credentialFilePath(), bytes, true, error))
        return false;
    remember(credentialFilePath(), bytes);
    m_dirtyCredentials.clear();
    QStringList fromOthers;
    for (const QString &key : kCredentialKeys) {
        const QJsonValue value = merged.value(key);
        const bool had = m_credentials.contains(key);
        if (value.isString() && (!had || m_credentials.value(key) != value.toString())) {
            m_credentials.insert(key, value.toString());
            fromOthers << key;
        } else if (!value.isString() && had) {
            m_credentials.remove(key);
            fromOthers << key;
        }
    }
    if (!fromOthers.isEmpty())
        Q_EMIT changed(fromOthers);
    return true;
}

void PreferenceStore::touchCredentialStamp()
{
    // The credential store tells no one of a change; this file does, to the other process's watch.
    const QString path = QDir(m_dataDir).filePath(kCredentialStampFile);
    const QByteArray bytes = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QString ignored;
    if (writeJsonFile(path, bytes, false, &ignored))
        remember(path, bytes);
}

void PreferenceStore::remember(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    m_seen.insert(path, FileSeen{bytes, info.lastModified(), info.exists() ? info.size() : -1, false});
}

bool PreferenceStore::readIfChanged(const QString &path, QByteArray *bytes)
{
    const QFileInfo info(path);
    const bool exists = info.exists();
    const qint64 size = exists ? info.size() : -1;
    const QDateTime modified = exists ? info.lastModified() : QDateTime();
    FileSeen &seen = m_seen[path];
    if (seen.settled && size == seen.size && modified == seen.modified)
        return false; // the cheap check: a change would have moved the modification time
    QByteArray now;
    if (exists) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        now = file.readAll();
    }
    const bool differs = (size < 0) != (seen.size < 0) || now != seen.bytes;
    // Two writes within the resolution of the file time could look alike: the content decides until
    // the time lies far enough back.
    const bool settled = modified.isValid() && modified.msecsTo(QDateTime::currentDateTime()) > kSettledMs;
    seen = FileSeen{now, modified, size, settled || !exists};
    *bytes = now;
    return differs;
}

QStringList PreferenceStore::reloadPreferences()
{
    QByteArray bytes;
    if (!readIfChanged(preferencesPath(), &bytes))
        return {};
    QJsonObject fresh;
    if (QFileInfo::exists(preferencesPath())) {
        const auto parsed = parseObject(bytes);
        if (!parsed)
            return {}; // not ours to judge while it runs; the next load keeps it aside
        fresh = *parsed;
    }
    for (const QString &key : kCredentialKeys)
        fresh.remove(key);
    for (const QString &key : std::as_const(m_dirtyValues)) {
        if (const auto it = m_values.constFind(key); it != m_values.constEnd())
            fresh.insert(key, *it);
        else
            fresh.remove(key);
    }
    const QStringList keys = differingKeys(m_values, fresh);
    m_values = fresh;
    return keys;
}

QStringList PreferenceStore::reloadCredentialFile()
{
    QByteArray bytes;
    if (!readIfChanged(credentialFilePath(), &bytes))
        return {};
    QJsonObject fresh;
    if (QFileInfo::exists(credentialFilePath())) {
        const auto parsed = parseObject(bytes);
        if (!parsed)
            return {};
        fresh = *parsed;
    }
    QStringList keys;
    for (const QString &key : kCredentialKeys) {
        if (m_dirtyCredentials.contains(key))
            continue;
        const QJsonValue value = fresh.value(key);
        const bool had = m_credentials.contains(key);
        if (value.isString() && (!had || m_credentials.value(key) != value.toString())) {
            m_credentials.insert(key, value.toString());
            keys << key;
        } else if (!value.isString() && had) {
            m_credentials.remove(key);
            keys << key;
        }
    }
    return keys;
}

QCoro::Task<> PreferenceStore::reloadKeychain()
{
    if (m_keychainReloading)
        co_return;
    m_keychainReloading = true;
    QPointer<PreferenceStore> self(this);
    QStringList keys;
    for (const QString &key : kCredentialKeys) {
        if (m_dirtyCredentials.contains(key))
            continue;
        const KeychainAnswer answer = co_await keychainRead(keychainKey(key));
        if (!self)
            co_return;
        if (m_dirtyCredentials.contains(key))
            continue; // set here meanwhile: this process's value wins
        const bool had = m_credentials.contains(key);
        if (answer.error == QKeychain::NoError) {
            if (!had || m_credentials.value(key) != answer.text) {
                m_credentials.insert(key, answer.text);
                keys << key;
            }
        } else if (answer.error == QKeychain::EntryNotFound) {
            if (had) {
                m_credentials.remove(key);
                keys << key;
            }
        } else {
            break; // unchanged until the store answers again
        }
    }
    m_keychainReloading = false;
    if (!keys.isEmpty())
        Q_EMIT changed(keys);
}

bool PreferenceStore::reloadIfChanged()
{
    QStringList keys = reloadPreferences();
    if (m_credentialStore == CredentialStore::File) {
        keys += reloadCredentialFile();
    } else {
        QByteArray stamp;
        if (readIfChanged(QDir(m_dataDir).filePath(kCredentialStampFile), &stamp))
            detached(reloadKeychain(), QStringLiteral("Reading the credentials again"));
    }
    if (keys.isEmpty())
        return false;
    Q_EMIT changed(keys);
    return true;
}

void PreferenceStore::watchFiles()
{
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { scheduleReload(); });
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { scheduleReload(); });
    }
    // A file replaced by an atomic write is a new file: its watch is set again after every change.
    QStringList paths{m_dataDir};
    for (const QString &name : {kPreferencesFile, kCredentialFile, kCredentialStampFile}) {
        const QString path = QDir(m_dataDir).filePath(name);
        if (QFileInfo::exists(path))
            paths << path;
    }
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    for (const QString &path : std::as_const(paths)) {
        if (!watched.contains(path))
            m_watcher->addPath(path);
    }
}

void PreferenceStore::scheduleReload()
{
    // A burst of file events (the audit file, the cache index in the same folder) costs one check.
    if (m_reloadScheduled)
        return;
    m_reloadScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reloadScheduled = false;
            watchFiles();
            reloadIfChanged();
        },
        Qt::QueuedConnection);
}

QJsonObject PreferenceStore::readObjectFile(const QString &path, const QString &what, bool *existed)
{
    *existed = QFileInfo::exists(path);
    if (!*existed)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure::general(
            QStringLiteral("The %1 %2 cannot be read: %3").arg(what, path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure::general(
            QStringLiteral("The %1 %2 cannot be read: %3").arg(what, path, file.errorString()));
    file.close();
    QByteArray seen;
    readIfChanged(path, &seen); // the state this store starts from, to tell later changes by others

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject())
        return document.object();

    // Unusable content must neither stop the application nor be overwritten by the next save.
    const QString reason = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                        : QStringLiteral("not an object");
    const QString kept = keepAside(path, what);
    *existed = false;
    EventLog::instance().error(
        QStringLiteral("The %1 %2 could not be read (%3); it was kept as %4 and the "
                       "defaults are used.")
            .arg(what, QDir::toNativeSeparators(path), reason, QDir::toNativeSeparators(kept)),
        kLogSource);
    return {};
}

QCoro::Task<> PreferenceStore::load()
{
    if (!QFileInfo(m_dataDir).isDir())
        throw Failure::general(QStringLiteral("The data folder %1 is not a folder").arg(m_dataDir));

    bool preferencesExisted = false;
    m_values = readObjectFile(preferencesPath(), QStringLiteral("settings file"), &preferencesExisted);

    // Credentials that an older version kept in preferences.json are moved out of it.
    QStringList toPersist;
    bool hasClearTextCredentials = false;
    QHash<QString, QString> clearText;
    for (const QString &key : kCredentialKeys) {
        hasClearTextCredentials = hasClearTextCredentials || m_values.contains(key);
        if (const QJsonValue value = m_values.value(key); value.isString())
            clearText.insert(key, value.toString());
    }

    // QUARNHUB_CREDENTIAL_STORE=file: keep credentials in secrets.json and never ask the credential store.
    QString problem;
    if (qEnvironmentVariable("QUARNHUB_CREDENTIAL_STORE") == QLatin1String("file")) {
        problem = QStringLiteral("QUARNHUB_CREDENTIAL_STORE=file");
    } else {
        for (const QString &key : kCredentialKeys) {
            KeychainAnswer answer = co_await keychainRead(keychainKey(key));
            // An entry that an earlier version stored under its own name moves to the current name.
            for (const QString &earlier : CredentialKeys::earlierNames(m_dataDir, key)) {
                if (answer.error != QKeychain::EntryNotFound)
                    break;
                KeychainAnswer old = co_await keychainRead(earlier);
                if (old.error == QKeychain::NoError) {
                    const KeychainAnswer moved = co_await keychainWrite(keychainKey(key), old.text);
                    if (moved.error == QKeychain::NoError)
                        co_await keychainDelete(earlier);
                }
                answer = std::move(old);
            }
            if (answer.error == QKeychain::NoError) {
                m_credentials.insert(key, answer.text);
            } else if (answer.error != QKeychain::EntryNotFound) {
                problem = keychainProblem(answer);
                break;
            }
        }
    }

    bool fileExisted = false;
    const QJsonObject fromFile =
        readObjectFile(credentialFilePath(), QStringLiteral("credentials file"), &fileExisted);
    // What secrets.json holds is newer than the credential store's copy: it is written only while the store
    // does not answer.
    for (const QString &key : kCredentialKeys) {
        if (const QJsonValue value = fromFile.value(key); value.isString()) {
            m_credentials.insert(key, value.toString());
            if (problem.isEmpty())
                toPersist << key;
        }
    }
    // A clear-text credential left in preferences.json is the newest of all: only an older version writes it.
    for (auto it = clearText.cbegin(); it != clearText.cend(); ++it) {
        m_credentials.insert(it.key(), it.value());
        if (!toPersist.contains(it.key()))
            toPersist << it.key();
    }

    if (problem.isEmpty())
        m_credentialStore = CredentialStore::Keychain;
    else
        useCredentialFile(problem);

    if (!toPersist.isEmpty()) {
        for (const QString &key : std::as_const(toPersist))
            m_dirtyCredentials.insert(key);
        const bool persisted = co_await persistCredentials(toPersist);
        if (!persisted) {
            watchFiles();
            co_return; // everything stays where it was; the next start tries again
        }
    }
    if (hasClearTextCredentials) {
        for (const QString &key : kCredentialKeys) {
            m_values.remove(key);
            m_dirtyValues.insert(key);
        }
        writePreferences(&m_lastError);
    }
    if (m_credentialStore == CredentialStore::Keychain && fileExisted)
        QFile::remove(credentialFilePath());
    if (m_credentialStore == CredentialStore::Keychain) {
        QByteArray stamp;
        readIfChanged(QDir(m_dataDir).filePath(kCredentialStampFile), &stamp);
    }
    watchFiles();
}

#include "preference_store.moc"
