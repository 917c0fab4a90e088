/*
 * Appends plain event records to a size-bounded file, one line each. follow connects to a log's
 * recordAdded signal, and append formats the line. If the line would push the file past its bound,
 * append rolls the files over first, then appends. Rollover shifts the numbered files up one and
 * drops the oldest.
 */
#include "event_log/audit_file.h"

#include "event_log/event_log.h"
#include "event_log/secret_mask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

AuditFile::AuditFile(QString path, qint64 maxBytes, int files, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_maxBytes(maxBytes), m_files(std::max(1, files))
{}

void AuditFile::follow(const EventLog &log)
{
    connect(&log, &EventLog::recordAdded, this, [this, &log](quint64 serial) {
        if (const EventRecord *record = log.findBySerial(serial))
            append(*record);
    });
}

QString AuditFile::line(const EventRecord &record)
{
    const QDateTime time = record.time.isValid() ? record.time : QDateTime::currentDateTime();
    QString text =
        time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs) +
        (record.level == EventRecord::Level::Error ? QStringLiteral(" ERROR ") : QStringLiteral(" INFO "));
    if (!record.source.isEmpty())
        text += QLatin1Char('[') + record.source + QStringLiteral("] ");
    text += SecretMask::scan(record.message, EventLog::kMask);
    // Texts from outside may carry line breaks; a record stays one line.
    text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

void AuditFile::append(const EventRecord &record)
{
    if (record.kind != EventRecord::Kind::Plain)
        return;
    const QByteArray bytes = line(record).toUtf8() + '\n';
    // A missing file counts as size 0. A line larger than the bound still rolls over and starts a
    // fresh file on its own.
    if (QFileInfo(m_path).size() + bytes.size() > m_maxBytes)
        rollOver();
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // A failed open may mean a missing folder, so the folder is made and the open tried once
        // more.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
    }
    file.write(bytes);
}

void AuditFile::rollOver()
{
    const auto numbered = [this](int n) -> QString { return m_path + QLatin1Char('.') + QString::number(n); };
    // With m_files 5, .4 is removed, .3 down to .1 each move up one, and the current file becomes
    // .1.
    QFile::remove(numbered(m_files - 1));
    for (int n = m_files - 2; n >= 1; --n)
        QFile::rename(numbered(n), numbered(n + 1));
    if (m_files > 1)
        QFile::rename(m_path, numbered(1));
    else
        QFile::remove(m_path);
}
