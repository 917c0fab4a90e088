#include "settings/preference_store.h"

#include "common/endpoints.h"
#include "common/failure.h"
#include "event_log/event_log.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <qt6keychain/keychain.h>

#include <functional>

namespace {

const QString kPreferencesFile = QStringLiteral("preferences.json");
const QString kCredentialFile = QStringLiteral("secrets.json");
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

bool isOwnerOnly(const QString &path)
{
#ifdef Q_OS_WIN
    // Windows keeps the data folder private through the profile's access lists; Qt reports no owner bits.
    Q_UNUSED(path);
    return true;
#else
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return (QFile::permissions(path) & others) == 0;
#endif
}

// Writes the object to the file atomically: a crash or a full disk leaves the previous file in place.
// An owner-only file gets its permissions before any content is written, and is checked afterwards: a file
// system that cannot keep it private does not keep it at all.
bool writeJsonFile(const QString &path, const QJsonObject &object, bool ownerOnly, QString *error)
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
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (ownerOnly && !isOwnerOnly(path)) {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!isOwnerOnly(path)) {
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

QCoro::Task<PreferenceStore *> PreferenceStore::instance()
{
    if (s_store)
        co_return s_store.get();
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

QString PreferenceStore::keychainKey(const QString &key) const
{
    // Entries of different data folders never meet: a test's folder never touches the user's entries.
    const QByteArray folder = QDir(m_dataDir).absolutePath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    return QString::fromLatin1(hash) + QLatin1Char('/') + key;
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
    if (value.isUndefined())
        m_values.remove(key);
    else
        m_values.insert(key, value);
    co_return co_await m_preferencesWrite->request();
}

QCoro::Task<bool> PreferenceStore::setCredential(QString key, std::optional<QString> value)
{
    if (value)
        m_credentials.insert(key, *value);
    else
        m_credentials.remove(key);
    const QStringList keys{key};
    bool ok = co_await persistCredentials(keys);
    // A clear-text copy that an older version left in preferences.json goes once the credential is safe.
    if (ok && m_values.contains(key)) {
        m_values.remove(key);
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
        if (problem.isEmpty())
            co_return true;
        if (m_credentialStore == CredentialStore::Keychain)
            useCredentialFile(problem);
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
    return writeJsonFile(preferencesPath(), m_values, false, error);
}

bool PreferenceStore::writeCredentialFile(QString *error)
{
    QJsonObject object;
    for (auto it = m_credentials.cbegin(); it != m_credentials.cend(); ++it)
        object.insert(it.key(), it.value());
    return writeJsonFile(credentialFilePath(), object, true, error);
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
            const KeychainAnswer answer = co_await keychainRead(keychainKey(key));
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
        const bool persisted = co_await persistCredentials(toPersist);
        if (!persisted)
            co_return; // everything stays where it was; the next start tries again
    }
    if (hasClearTextCredentials) {
        for (const QString &key : kCredentialKeys)
            m_values.remove(key);
        writePreferences(&m_lastError);
    }
    if (m_credentialStore == CredentialStore::Keychain && fileExisted)
        QFile::remove(credentialFilePath());
}

#include "preference_store.moc"
