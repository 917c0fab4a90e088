#pragma once

#include "event_log/event_log.h"

#include <QAbstractListModel>
#include <QSortFilterProxyModel>

// The application's event log as a list model, the newest record first. It follows the log as it is
// written: a new record appears as row 0, an answered request changes in place, and the oldest records
// leave from the end when the log drops them. Rows are mapped to records by serial, so the model reads the
// log in constant time per row and never copies it (the log holds up to 20,000 records).
class EventLogModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        SerialRole = Qt::UserRole + 1, // quint64
        KindRole,                      // EventRecord::Kind as int
        TitleRole,                     // the first line of a row
        SubtitleRole,                  // the second line of a row
        MarkRole,                      // Mark as int: what the badge of the row says
        BadgeRole,                     // the badge's text: "INFO", "ERROR", the method, "NAV"
        StatusTextRole,                // network: "200 · 35 ms", "Waiting for response"; empty otherwise
    };
    enum class Mark { Info, Error, Pending, Success, Failed, Navigation };

    explicit EventLogModel(EventLog &log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The record shown in a row, or nullptr once the log has dropped it.
    const EventRecord *record(int row) const;
    const EventRecord *record(const QModelIndex &index) const { return record(index.row()); }

    // How a record reads. Times are local, as written; durations in whole milliseconds.
    static Mark mark(const EventRecord &record);
    static QString badge(const EventRecord &record);
    static QString title(const EventRecord &record);
    static QString subtitle(const EventRecord &record);
    static QString statusText(const EventRecord &record);
    // Whether any text of the record (bodies and headers included) holds the needle, ignoring case.
    static bool matches(const EventRecord &record, const QString &needle);
    // Everything the record holds, for its detail view: a request and its response in full.
    static QString details(const EventRecord &record);
    // The path of a request's address with its query, "/" when it has none.
    static QString requestPath(const QString &url);

private:
    void onRecordAdded(quint64 serial);
    void onRecordChanged(quint64 serial);
    void onRecordsDropped(int count);
    quint64 serialAt(int row) const { return m_lastSerial - quint64(row); }

    EventLog &m_log;
    // The rows are the records m_lastSerial down to m_lastSerial - m_count + 1.
    quint64 m_lastSerial = 0;
    int m_count = 0;
};

// The views of the log page: all records or one kind, the network records by outcome, and a text search.
class EventLogFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    enum class View { All, Logs, Network, Navigation };
    enum class Outcome { All, Error, Success };

    explicit EventLogFilter(QObject *parent = nullptr);

    void setView(View view);
    View view() const { return m_view; }
    // Applies to the network view only.
    void setOutcome(Outcome outcome);
    Outcome outcome() const { return m_outcome; }
    // Case-insensitive; an empty text shows every record of the view.
    void setSearchText(const QString &text);
    QString searchText() const { return m_search; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    View m_view = View::All;
    Outcome m_outcome = Outcome::All;
    QString m_search;
};
