#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class PreferenceStore;

// The typed view of the preference store: every setting's key, stored type, default and read rule.
// Getters are memory reads and never fail; a missing value, or one of another type than its setting's,
// reads as the default. Setters change the value for every reader at once and complete with true once it is
// persisted, false (or a Failure) when it is not; the new value stays in memory for this run either way.
class Settings : public QObject
{
    Q_OBJECT
public:
    // Every key the application keeps in the preference store.
    static inline const QString kMinerPasswordKey = QStringLiteral("miner_password");
    static inline const QString kScanIntervalFirstKey = QStringLiteral("scan_interval_first");
    static inline const QString kScanIntervalLastKey = QStringLiteral("scan_interval_last");
    static inline const QString kSelfRefreshIntervalKey = QStringLiteral("self_refresh_interval");
    static inline const QString kApiKeyKey = QStringLiteral("api_key");
    static inline const QString kMaxParallelUpdatesKey = QStringLiteral("max_parallel_updates");
    static inline const QString kKeepSettingsKey = QStringLiteral("keep_settings");
    static inline const QString kSoftwareVersionKey = QStringLiteral("software_version");
    static inline const QString kMonitoringServerKey = QStringLiteral("monitoring_server");
    static inline const QString kScanBatchSizeKey = QStringLiteral("scan_batch_size");
    static inline const QString kLanguageKey = QStringLiteral("language"); // owned by the shell
    static inline const QString kMonitoredMinersKey =
        QStringLiteral("monitored_miners"); // owned by the monitor
    static QStringList allKeys();

    // The firmware's factory password, used until the operator sets the farm's own.
    static inline const QString kDefaultMinerPassword = QStringLiteral("tovel");
    static inline const QString kDefaultScanIntervalFirst = QStringLiteral("192.168.1.2");
    static inline const QString kDefaultScanIntervalLast = QStringLiteral("192.168.1.254");
    static constexpr std::chrono::seconds kDefaultSelfRefreshInterval{30};
    // The longest refresh interval the settings accept: a week. Longer is a typing mistake, and the
    // platform's timers count an int of milliseconds, which a few more days would overflow.
    static constexpr std::chrono::seconds kMaxSelfRefreshInterval{7 * 24 * 3600};
    static inline const QString kDefaultApiKey;
    static constexpr int kDefaultMaxParallelUpdates = 2;
    static constexpr bool kDefaultKeepSettings = true;
    static inline const QString kDefaultSoftwareVersion;
    static inline const QString kDefaultMonitoringServer = QStringLiteral("de");
    static constexpr int kDefaultScanBatchSize = 50;

    // A new object over the one shared store; loads the store on first use. Throws Failure when the store
    // cannot be loaded (a later call tries again).
    static QCoro::Task<std::shared_ptr<Settings>> getInstance();
    // A settings object over a store of one's own (PreferenceStore::open), for tests and tools.
    static std::shared_ptr<Settings> over(PreferenceStore *store);

    QString minerPassword() const;
    // Stored address text that does not parse gives the default.
    QHostAddress scanIntervalFirst() const;
    QHostAddress scanIntervalLast() const;
    // Negative gives the default; zero means no periodic refresh. A stored value above
    // kMaxSelfRefreshInterval (written by hand or by an older version) reads as that maximum, so that it
    // can never wrap into a refresh that runs without pause.
    std::chrono::seconds selfRefreshInterval() const;
    QString apiKey() const;
    // Negative gives the default; 0 and above as stored.
    int maxParallelUpdates() const;
    bool keepSettings() const;
    QString softwareVersion() const;
    QString monitoringServer() const;
    // Any stored value as stored, negative included; the caller bounds it.
    int scanBatchSize() const;

    QCoro::Task<bool> setMinerPassword(const QString &value);
    // Stores the address's dotted text form.
    QCoro::Task<bool> setScanIntervalFirst(const QHostAddress &value);
    QCoro::Task<bool> setScanIntervalLast(const QHostAddress &value);
    // Stores whole seconds, the fraction dropped (90.9 s stores 90). Milliseconds and seconds convert
    // implicitly; a floating-point duration needs a duration_cast.
    QCoro::Task<bool> setSelfRefreshInterval(std::chrono::microseconds value);
    QCoro::Task<bool> setApiKey(const QString &value);
    QCoro::Task<bool> setMaxParallelUpdates(int value);
    QCoro::Task<bool> setKeepSettings(bool value);
    QCoro::Task<bool> setSoftwareVersion(const QString &value);
    QCoro::Task<bool> setMonitoringServer(const QString &value);
    QCoro::Task<bool> setScanBatchSize(int value);

    PreferenceStore *store() const { return m_store; }

Q_SIGNALS:
    // Settings changed (their preference keys): set through any settings object of this process, at once
    // and before they are persisted, or written by another process (quarnhub-cli beside the window) and
    // read back.
    void changed(const QStringList &keys);

private:
    explicit Settings(PreferenceStore *store);
    QHostAddress readAddress(const QString &key, const QHostAddress &fallback) const;
    int readInt(const QString &key, int fallback) const;

    PreferenceStore *m_store;
    QHostAddress m_defaultScanIntervalFirst;
    QHostAddress m_defaultScanIntervalLast;
};
