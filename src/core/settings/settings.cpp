/*
 * Gives typed access to the values of a preference store. Each getter reads one key and falls back
 * to its setting's default when the value is missing or unusable. Each setter hands the store a
 * key and a value and returns the store's own task. getInstance waits for the shared store and
 * over takes a given one; both build a fresh object, never a cached one. The object forwards the
 * store's changed signal as its own, so a listener also hears writes made through any other object
 * over the same store.
 */
#include "settings/settings.h"

#include "settings/preference_store.h"

#include <algorithm>
#include <limits>

QStringList Settings::allKeys()
{
    // Includes the language and monitored-miner keys, which no getter or setter here reads or
    // writes.
    return {kMinerPasswordKey,    kScanIntervalFirstKey,  kScanIntervalLastKey, kSelfRefreshIntervalKey,
            kApiKeyKey,           kMaxParallelUpdatesKey, kKeepSettingsKey,     kSoftwareVersionKey,
            kMonitoringServerKey, kScanBatchSizeKey,      kLanguageKey,         kMonitoredMinersKey};
}

QCoro::Task<std::shared_ptr<Settings>> Settings::getInstance()
{
    PreferenceStore *store = co_await PreferenceStore::instance();
    co_return std::shared_ptr<Settings>(new Settings(store));
}

std::shared_ptr<Settings> Settings::over(PreferenceStore *store)
{
    return std::shared_ptr<Settings>(new Settings(store));
}

// The two default addresses are parsed once here from their texts, so readAddress can hand back a
// ready QHostAddress.
Settings::Settings(PreferenceStore *store)
    : m_store(store), m_defaultScanIntervalFirst(kDefaultScanIntervalFirst),
      m_defaultScanIntervalLast(kDefaultScanIntervalLast)
{
    connect(m_store, &PreferenceStore::changed, this, &Settings::changed);
}

QHostAddress Settings::readAddress(const QString &key, const QHostAddress &fallback) const
{
    const auto text = m_store->getString(key);
    if (!text)
        return fallback;
    QHostAddress address;
    // Stored text that QHostAddress cannot parse gives the fallback, never an unparsed address.
    if (!address.setAddress(*text))
        return fallback;
    return address;
}

// An integer setting as an int; a stored value beyond int's range saturates instead of wrapping around.
int Settings::readInt(const QString &key, int fallback) const
{
    const auto value = m_store->getInt(key);
    if (!value)
        return fallback;
    if (*value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (*value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(*value);
}

QString Settings::minerPassword() const
{
    return m_store->getString(kMinerPasswordKey).value_or(kDefaultMinerPassword);
}

QHostAddress Settings::scanIntervalFirst() const
{
    return readAddress(kScanIntervalFirstKey, m_defaultScanIntervalFirst);
}

QHostAddress Settings::scanIntervalLast() const
{
    return readAddress(kScanIntervalLastKey, m_defaultScanIntervalLast);
}

std::chrono::seconds Settings::selfRefreshInterval() const
{
    const auto seconds = m_store->getInt(kSelfRefreshIntervalKey);
    // Example: a stored 700000 is capped at 604800 s, one week, and a stored -5 gives 30 s.
    if (!seconds || *seconds < 0)
        return kDefaultSelfRefreshInterval;
    return std::min(std::chrono::seconds(*seconds), kMaxSelfRefreshInterval);
}

QString Settings::apiKey() const
{
    return m_store->getString(kApiKeyKey).value_or(kDefaultApiKey);
}

int Settings::maxParallelUpdates() const
{
    const int value = readInt(kMaxParallelUpdatesKey, kDefaultMaxParallelUpdates);
    // readInt has already saturated huge values, so only negatives need the default here: -1 reads
    // as 2, and 0 stays 0.
    return value < 0 ? kDefaultMaxParallelUpdates : value;
}

bool Settings::keepSettings() const
{
    return m_store->getBool(kKeepSettingsKey).value_or(kDefaultKeepSettings);
}

QString Settings::softwareVersion() const
{
    return m_store->getString(kSoftwareVersionKey).value_or(kDefaultSoftwareVersion);
}

QString Settings::monitoringServer() const
{
    return m_store->getString(kMonitoringServerKey).value_or(kDefaultMonitoringServer);
}

int Settings::scanBatchSize() const
{
    return readInt(kScanBatchSizeKey, kDefaultScanBatchSize);
}

QCoro::Task<bool> Settings::setMinerPassword(const QString &value)
{
    // Each setter returns the store's task unchanged, so the bool and any Failure come straight
    // from the store.
    return m_store->setString(kMinerPasswordKey, value);
}

QCoro::Task<bool> Settings::setScanIntervalFirst(const QHostAddress &value)
{
    return m_store->setString(kScanIntervalFirstKey, value.toString());
}

QCoro::Task<bool> Settings::setScanIntervalLast(const QHostAddress &value)
{
    return m_store->setString(kScanIntervalLastKey, value.toString());
}

// No range check on the way in: a negative duration is stored as it is and reads back as the
// default, and more than a week reads back as the week.
QCoro::Task<bool> Settings::setSelfRefreshInterval(std::chrono::microseconds value)
{
    // duration_cast rounds toward zero: 90.9 s is 90 s.
    return m_store->setInt(kSelfRefreshIntervalKey,
                           std::chrono::duration_cast<std::chrono::seconds>(value).count());
}

QCoro::Task<bool> Settings::setApiKey(const QString &value)
{
    return m_store->setString(kApiKeyKey, value);
}

QCoro::Task<bool> Settings::setMaxParallelUpdates(int value)
{
    return m_store->setInt(kMaxParallelUpdatesKey, value);
}

QCoro::Task<bool> Settings::setKeepSettings(bool value)
{
    return m_store->setBool(kKeepSettingsKey, value);
}

QCoro::Task<bool> Settings::setSoftwareVersion(const QString &value)
{
    return m_store->setString(kSoftwareVersionKey, value);
}

QCoro::Task<bool> Settings::setMonitoringServer(const QString &value)
{
    return m_store->setString(kMonitoringServerKey, value);
}

QCoro::Task<bool> Settings::setScanBatchSize(int value)
{
    return m_store->setInt(kScanBatchSizeKey, value);
}
