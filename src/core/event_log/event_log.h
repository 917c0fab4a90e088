#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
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
    enum class BodyState {
        Whole,   // the body as it arrived
        Cut,     // its first EventLog::kMaxStoredBodyBytes, then the cut mark
        Dropped, // only the drop mark: the log's budget for bodies went to newer answers
    };

    QString id;
    int statusCode = 0;
    HeaderList headers;
    QString body;
    QDateTime receivedAt;
    QString url;
    // Set by the log: what it kept of the body, and the body's full size in UTF-8 bytes.
    BodyState bodyState = BodyState::Whole;
    qint64 bodySize = 0;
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
    // Bytes of response bodies kept in memory (two per character of the stored text). Past it the
    // oldest bodies give way to a mark with their size; their records stay. A farm of thousands of
    // miners answers a few hundred bytes each per refresh, which this holds for the last passes.
    static constexpr qint64 kDefaultBodyBudget = qint64(32) * 1024 * 1024;
    // A longer body (a log file, a misbehaving device's page) is stored cut to this many UTF-8 bytes.
    static constexpr qint64 kMaxStoredBodyBytes = 64 * 1024;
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
    qint64 bodyBudget() const { return m_bodyBudget; }
    void setBodyBudget(qint64 bytes);
    // Bytes held by the stored bodies (whole or cut; the marks of dropped bodies are not counted).
    qint64 bodyBytes() const { return m_bodyBytes; }
    void clear();

    // Microseconds since the epoch, the send time of a request.
    static qint64 nowMicros();
    // The pairing id of a request sent at t: decimal ((t XOR (t >> 30)) AND 0x3FFFFFFF).
    static QString pairingId(qint64 sentAtMicros);
    static HeaderList maskHeaders(HeaderList headers);
    static QString maskBody(const QString &body);
    // The marks that stand for what the log did not keep, e.g. "… [cut: 4,194,304 bytes in all]".
    static QString cutMark(qint64 fullSize);
    static QString droppedMark(qint64 fullSize);

Q_SIGNALS:
    void recordAdded(quint64 serial);
    void recordChanged(quint64 serial); // a response was attached
    void recordsDropped(int count);     // the oldest records were dropped (or all, on clear)

private:
    EventLog() = default;
    void append(EventRecord record);
    void trim();
    // Drops the oldest stored bodies until the bodies fit the budget.
    void trimBodies();
    static qint64 heldBytes(const NetworkResponseRecord &response);
    // One shared copy of a text that recurs across records: header names and common values, methods,
    // a miner's addresses. A farm's log holds thousands of records that differ only in a few fields.
    QString interned(const QString &text);
    QByteArray interned(const QByteArray &bytes);
    HeaderList interned(HeaderList headers);

    std::deque<EventRecord> m_records;
    // Serials of the network records kept, by pairing id, oldest first: a response finds its request
    // without walking the whole log (a refresh of a large farm answers thousands of requests at once).
    QHash<QString, std::deque<quint64>> m_networkSerials;
    quint64 m_nextSerial = 1;
    int m_capacity = kDefaultCapacity;
    // Serials of the records whose response holds a body, in the order the bodies were stored.
    std::deque<quint64> m_bodySerials;
    qint64 m_bodyBytes = 0;
    qint64 m_bodyBudget = kDefaultBodyBudget;
    QSet<QString> m_texts;
    QSet<QByteArray> m_bytes;
};
