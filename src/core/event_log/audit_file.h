#pragma once

#include <QObject>
#include <QString>

class EventLog;
struct EventRecord;

// The operator's trail on disk, which outlives the in-memory event log: which miner was flashed to which
// version, when, and with what outcome is asked about the day after. Every plain record (information and
// errors; no network exchange, no body) is appended as one line with its local time, level and source,
// with secrets masked as in the event log. The file rolls over at a size bound and the newest files are
// kept: "quarnhub.log", then "quarnhub.log.1" (the previous one) and so on. A file that cannot be written
// costs the line, never the operation that logged it.
class AuditFile : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 10 * 1024 * 1024;
    static constexpr int kFiles = 5;

    explicit AuditFile(QString path, qint64 maxBytes = kMaxBytes, int files = kFiles,
                       QObject *parent = nullptr);

    // Appends every plain record that the log adds from now on.
    void follow(const EventLog &log);
    void append(const EventRecord &record);

    const QString &path() const { return m_path; }
    // "2026-12-17T00:40:00.123+01:00 ERROR [MinerQuarnOS.update] Failed ...": one line, no line break.
    static QString line(const EventRecord &record);

private:
    void rollOver();

    QString m_path;
    qint64 m_maxBytes;
    int m_files;
};
