#pragma once

#include "quarn/quarn_update.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

// Progress and outcome of a miner's last firmware installation, shown in every row of the home page.
struct MinerStatus
{
    double progress = 0.0;   // 0.0 to 1.0
    bool hasProgress = true; // false: work without measurable progress (a spinner)
    bool hasSuccess = false;
    bool hasError = false;

    // hasProgress is always assigned; the others only when given.
    void set(bool hasProgress, std::optional<double> progress = {}, std::optional<bool> hasSuccess = {},
             std::optional<bool> hasError = {});

    // A progress as the operator reads it: whole percent, rounded down ("29%").
    static QString percentText(double progress);
    // The status in words: the percentage, or "in progress" while there is no measurable progress, then
    // ", failed" or ", succeeded" once it ended ("100%, succeeded").
    QString text() const;

    bool operator==(const MinerStatus &) const = default;
};

// A device on the farm's network that serves the firmware's web interface. Observable: `changed` is
// emitted after its information, its releases or its status changed. Miners are held by shared
// pointers, and every task that works on one keeps a strong reference across its waits.
class Miner : public QObject, public std::enable_shared_from_this<Miner>
{
    Q_OBJECT
public:
    ~Miner() override = default;

    // Asks the address for its web page (at most 5 s for the whole exchange) and makes a miner when the
    // page carries the firmware's marker "GorvainOS". Never fails: no answer, no marker -> nullptr.
    static QCoro::Task<std::shared_ptr<Miner>> fromService(QString host);

    // The fleet order: kind, then the host as an IP address (numerically) or as text, port, scheme, path.
    static int compare(const Miner &a, const Miner &b);
    static size_t hash(const Miner &miner);
    int compareTo(const Miner &other) const { return compare(*this, other); }
    bool operator==(const Miner &other) const { return compare(*this, other) == 0; }

    // Kind name + "@" + base URI, e.g. "MinerQuarnOS@http://10.0.0.5/".
    QString toString() const;

    virtual QString kindName() const = 0;
    virtual int kindKey() const = 0;

    // scheme "http", the address as host, default port, path "/".
    const QUrl &baseUri() const { return m_baseUri; }
    // The host of baseUri, the address in text form.
    const QString &name() const { return m_name; }
    const MinerStatus &status() const { return m_status; }
    // Model, platform, installation type, build name, host name; empty until the first read.
    const QStringList &infos() const { return m_infos; }
    const std::optional<QString> &fwVersion() const { return m_fwVersion; }
    const QList<QuarnUpdate> &updates() const { return m_updates; }

    // Rereads the information and the available releases; never fails (failures are logged).
    virtual QCoro::Task<> refresh() = 0;
    // Take and give back the miner's own lock: one installation at a time on a miner.
    virtual QCoro::Task<> acquire() = 0;
    virtual void release() = 0;
    // Installs the release of that version: true on success, false on failure, except that a login
    // refused by the miner is thrown on (its text contains "Wrong Miner Password").
    virtual QCoro::Task<bool> update(QString password, QString version) = 0;

    // Whether a refresh has ended since the miner was made, read or failed: its first information read
    // (started when the miner was made) is over.
    bool hasRefreshed() const { return m_refreshesEnded > 0; }

    // Why the miner's last installation failed, in the words the operator reads on its row; empty once a
    // new installation starts and while none has failed.
    const QString &lastFailure() const { return m_lastFailure; }
    // Records the reason of a failure found outside the installation itself (no release for the miner,
    // the password refused) and shows the status as failed; tells the listeners.
    void recordFailure(const QString &reason);
    // Forgets the last failure before a new installation; tells nobody.
    void clearFailure() { m_lastFailure.clear(); }

Q_SIGNALS:
    void changed();
    // A refresh ended, whether it read anything or not; after the `changed` of whatever it read.
    void refreshEnded();

protected:
    explicit Miner(QUrl baseUri);
    // A kind calls this at the end of every refresh, whichever way it ended.
    void finishRefresh();
    // A failure as the operator reads it on the miner's row: its message, without the "Exception: " that
    // the event log writes before a general failure.
    static QString reasonText(const std::exception &error);

    QUrl m_baseUri;
    QString m_name;
    MinerStatus m_status;
    QStringList m_infos;
    std::optional<QString> m_fwVersion;
    QList<QuarnUpdate> m_updates;
    int m_refreshesEnded = 0;
    QString m_lastFailure;
};

using MinerPtr = std::shared_ptr<Miner>;

// For hash containers of miners keyed by miner equality.
struct MinerPtrHash
{
    size_t operator()(const MinerPtr &miner) const { return Miner::hash(*miner); }
};
struct MinerPtrEqual
{
    bool operator()(const MinerPtr &a, const MinerPtr &b) const { return Miner::compare(*a, *b) == 0; }
};
