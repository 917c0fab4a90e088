#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <optional>

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct NetworkRequestRecord
{
    QString id;
    QString url;
    QString method;
    HeaderList headers;
    QDateTime sentAt;
};

struct NetworkResponseRecord
{
    QString id;
    int statusCode = 0;
    HeaderList headers;
    QString body;
    QDateTime receivedAt;
    QString url;
};

struct NavigationRecord
{
    QString action; // "push", "pop", "replace" or "remove"
    QString route;
    QString previousRoute;
    QString name;
    QVariantMap arguments;
};

struct EventRecord
{
    enum class Kind { Plain, Network, Navigation };
    enum class Level { Info, Error };

    quint64 serial = 0; // grows by one per record, never reused
    Kind kind = Kind::Plain;
    QDateTime time;

    // plain records
    Level level = Level::Info;
    QString message;
    QString source;

    // network records
    NetworkRequestRecord request;
    std::optional<NetworkResponseRecord> response;

    // navigation records
    NavigationRecord navigation;
};

// The one in-memory event log of the application. Writers never wait and never see a failure.
// Credentials are masked before anything is stored: the value of an "Authorization" header, and
// the value of every "token" member of a JSON response body.
class EventLog : public QObject
{
    Q_OBJECT
public:
    // Records kept before the oldest are dropped: about an hour of refreshes of a large farm.
    static constexpr int kDefaultCapacity = 20000;
    static const QString kMask;

    static EventLog &instance();

    void info(const QString &message, const QString &source = {});
    void error(const QString &message, const QString &source = {});
    void recordRequest(NetworkRequestRecord request);
    // Attaches the response to the oldest unanswered network record with the same id; a response
    // whose request is not in the log is not recorded.
    void recordResponse(NetworkResponseRecord response);
    void recordNavigation(NavigationRecord navigation);

    // The records in the order written, oldest first.
    const std::deque<EventRecord> &records() const { return m_records; }
    const EventRecord *findBySerial(quint64 serial) const;

    int capacity() const { return m_capacity; }
    void setCapacity(int capacity);
    void clear();

    // Microseconds since the epoch, the send time of a request.
    static qint64 nowMicros();
    // The pairing id of a request sent at t: decimal ((t XOR (t >> 30)) AND 0x3FFFFFFF).
    static QString pairingId(qint64 sentAtMicros);
    static HeaderList maskHeaders(HeaderList headers);
    static QString maskBody(const QString &body);

Q_SIGNALS:
    void recordAdded(quint64 serial);
    void recordChanged(quint64 serial); // a response was attached
    void recordsDropped(int count);     // the oldest records were dropped (or all, on clear)

private:
    EventLog() = default;
    void append(EventRecord record);
    void trim();

    std::deque<EventRecord> m_records;
    // Serials of the network records kept, by pairing id, oldest first: a response finds its request
    // without walking the whole log (a refresh of a large farm answers thousands of requests at once).
    QHash<QString, std::deque<quint64>> m_networkSerials;
    quint64 m_nextSerial = 1;
    int m_capacity = kDefaultCapacity;
};
