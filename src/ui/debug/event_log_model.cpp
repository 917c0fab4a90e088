/*
 * Presents the application's EventLog to item views, newest record first, and filters it.
 * EventLogModel keeps no copies of records: only their count and the newest serial, with a row's
 * record looked up in the log by serial, and onRecordChanged placing serial s at row newest − s.
 * The log's added, changed and dropped signals keep that count and serial in step, inserting at
 * the top and removing from the bottom. Static helpers build each record's badge, title, subtitle,
 * status, full details and search match. EventLogFilter sits on the model and keeps rows by view,
 * network outcome and search text, rechecking rows as records change.
 */
#include "debug/event_log_model.h"

#include <QJsonDocument>
#include <QUrl>

namespace {

const QString kSeparator = QStringLiteral(" · ");

QString shortTime(const QDateTime &time)
{
    return time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString fullTime(const QDateTime &time)
{
    // An invalid time reads "-" instead of an empty string.
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QStringLiteral("-");
}

// Every level other than Error reads "INFO".
QString levelText(EventRecord::Level level)
{
    return level == EventRecord::Level::Error ? QStringLiteral("ERROR") : QStringLiteral("INFO");
}

// Line breaks become spaces so a message fits the one title line of its row.
QString singleLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Needs a response; callers check for one first. QDateTime::msecsTo gives 0 when either time is
// invalid.
qint64 durationMs(const EventRecord &record)
{
    return record.request.sentAt.msecsTo(record.response->receivedAt);
}

// Each header goes on its own line indented by two spaces, names decoded as Latin-1 and values as
// UTF-8; an empty list reads "(none)".
QString headerLines(const HeaderList &headers)
{
    if (headers.isEmpty())
        return QStringLiteral("  (none)\n");
    QString text;
    for (const auto &[name, value] : headers)
        text += QStringLiteral("  ") + QString::fromLatin1(name) + QStringLiteral(": ") +
                QString::fromUtf8(value) + QLatin1Char('\n');
    return text;
}

// A JSON body indented for reading; any other body as it is.
QString readableBody(const QString &body)
{
    if (body.isEmpty())
        return QStringLiteral("(empty)");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && !document.isNull())
        return QString::fromUtf8(document.toJson(QJsonDocument::Indented)).trimmed();
    return body;
}

// A case-insensitive substring test, shared by every field the search looks at.
bool holds(const QString &text, const QString &needle)
{
    return text.contains(needle, Qt::CaseInsensitive);
}

bool headersHold(const HeaderList &headers, const QString &needle)
{
    for (const auto &[name, value] : headers) {
        if (holds(QString::fromLatin1(name), needle) || holds(QString::fromUtf8(value), needle))
            return true;
    }
    return false;
}

} // namespace

EventLogModel::EventLogModel(EventLog &log, QObject *parent) : QAbstractListModel(parent), m_log(log)
{
    // Records already in the log become rows at once; the log's newest record is its last.
    if (!log.records().empty()) {
        m_lastSerial = log.records().back().serial;
        m_count = int(log.records().size());
    }
    connect(&log, &EventLog::recordAdded, this, &EventLogModel::onRecordAdded);
    connect(&log, &EventLog::recordChanged, this, &EventLogModel::onRecordChanged);
    connect(&log, &EventLog::recordsDropped, this, &EventLogModel::onRecordsDropped);
}

int EventLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

const EventRecord *EventLogModel::record(int row) const
{
    if (row < 0 || row >= m_count)
        return nullptr;
    // A serial the log no longer holds gives nullptr, which data() turns into an empty value.
    return m_log.findBySerial(serialAt(row));
}

QVariant EventLogModel::data(const QModelIndex &index, int role) const
{
    const EventRecord *shown = index.isValid() ? record(index.row()) : nullptr;
    if (!shown)
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        // Two lines, as in "GET /status · 200 · 35 ms" over the time and URL; the status part is
        // left out for records without one.
        QString text = badge(*shown) + QLatin1Char(' ') + title(*shown);
        const QString status = statusText(*shown);
        if (!status.isEmpty())
            text += kSeparator + status;
        return QString(text + QLatin1Char('\n') + subtitle(*shown));
    }
    case Qt::ToolTipRole:
        return subtitle(*shown);
    case SerialRole:
        return shown->serial;
    case KindRole:
        return int(shown->kind);
    case TitleRole:
        return title(*shown);
    case SubtitleRole:
        return subtitle(*shown);
    case MarkRole:
        return int(mark(*shown));
    case BadgeRole:
        return badge(*shown);
    case StatusTextRole:
        return statusText(*shown);
    default:
        return {};
    }
}

// The newest record is always row 0, so each addition inserts at the top and becomes the newest
// serial.
void EventLogModel::onRecordAdded(quint64 serial)
{
    beginInsertRows(QModelIndex(), 0, 0);
    m_lastSerial = serial;
    ++m_count;
    endInsertRows();
}

void EventLogModel::onRecordChanged(quint64 serial)
{
    // Only serials the rows cover are redrawn. With newest serial 50 and 10 rows the rows hold 50
    // down to 41: serial 45 is row 5, and serial 40 gives 10, not below 10, so it is ignored.
    if (m_count == 0 || serial > m_lastSerial || m_lastSerial - serial >= quint64(m_count))
        return;
    const QModelIndex changed = index(int(m_lastSerial - serial));
    Q_EMIT dataChanged(changed, changed);
}

void EventLogModel::onRecordsDropped(int count)
{
    // The log is read afresh instead, so the count can never go negative.
    if (count >= m_count) {
        // Cleared (or more dropped than shown): start again from what the log holds now.
        beginResetModel();
        m_count = int(m_log.records().size());
        m_lastSerial = m_count > 0 ? m_log.records().back().serial : 0;
        endResetModel();
        return;
    }
    // The oldest records are the last rows.
    beginRemoveRows(QModelIndex(), m_count - count, m_count - 1);
    m_count -= count;
    endRemoveRows();
}

EventLogModel::Mark EventLogModel::mark(const EventRecord &record)
{
    switch (record.kind) {
    case EventRecord::Kind::Plain:
        return record.level == EventRecord::Level::Error ? Mark::Error : Mark::Info;
    case EventRecord::Kind::Network:
        if (!record.response)
            return Mark::Pending;
        // Only 200 to 299 count as success; any other status, a redirect included, is Failed.
        return record.response->statusCode >= 200 && record.response->statusCode <= 299 ? Mark::Success
                                                                                        : Mark::Failed;
    case EventRecord::Kind::Navigation:
        return Mark::Navigation;
    }
    return Mark::Info;
}

QString EventLogModel::badge(const EventRecord &record)
{
    switch (record.kind) {
    case EventRecord::Kind::Plain:
        return levelText(record.level);
    case EventRecord::Kind::Network:
        // A request without a method is badged "HTTP".
        return record.request.method.isEmpty() ? QStringLiteral("HTTP") : record.request.method;
    case EventRecord::Kind::Navigation:
        return QStringLiteral("NAV");
    }
    return {};
}

// Only the path and query appear, without scheme or host; an empty path becomes "/", so a bare
// host with query q=1 reads "/?q=1".
QString EventLogModel::requestPath(const QString &url)
{
    const QUrl parsed(url);
    QString path = parsed.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (parsed.hasQuery())
        path += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
    return path;
}

QString EventLogModel::title(const EventRecord &record)
{
    switch (record.kind) {
    case EventRecord::Kind::Plain:
        return singleLine(record.message);
    case EventRecord::Kind::Network:
        return requestPath(record.request.url);
    case EventRecord::Kind::Navigation:
        return record.navigation.action + QLatin1Char(' ') + record.navigation.route;
    }
    return {};
}

QString EventLogModel::subtitle(const EventRecord &record)
{
    switch (record.kind) {
    case EventRecord::Kind::Plain:
        return record.source.isEmpty() ? shortTime(record.time)
                                       : shortTime(record.time) + kSeparator + record.source;
    case EventRecord::Kind::Network:
        // The send time is preferred, falling back to the record's own time when no valid send
        // time was recorded.
        return shortTime(record.request.sentAt.isValid() ? record.request.sentAt : record.time) + kSeparator +
               record.request.url;
    case EventRecord::Kind::Navigation: {
        QString text = shortTime(record.time);
        if (!record.navigation.previousRoute.isEmpty())
            text += kSeparator + QStringLiteral("from ") + record.navigation.previousRoute;
        // The name is added only when it says something the route does not.
        if (!record.navigation.name.isEmpty() && record.navigation.name != record.navigation.route)
            text += kSeparator + record.navigation.name;
        return text;
    }
    }
    return {};
}

QString EventLogModel::statusText(const EventRecord &record)
{
    if (record.kind != EventRecord::Kind::Network)
        return {};
    // A pending request reads "Waiting for response", and a search for those words finds it.
    if (!record.response)
        return QStringLiteral("Waiting for response");
    return QString::number(record.response->statusCode) + kSeparator + QString::number(durationMs(record)) +
           QStringLiteral(" ms");
}

bool EventLogModel::matches(const EventRecord &record, const QString &needle)
{
    // An empty search matches every record.
    if (needle.isEmpty())
        return true;
    switch (record.kind) {
    case EventRecord::Kind::Plain:
        return holds(record.message, needle) || holds(record.source, needle) ||
               holds(levelText(record.level), needle);
    case EventRecord::Kind::Network:
        if (holds(record.request.url, needle) || holds(record.request.method, needle) ||
            headersHold(record.request.headers, needle))
            return true;
        if (!record.response)
            return holds(statusText(record), needle);
        // Searches the raw response body, not the indented form the details show.
        return holds(QString::number(record.response->statusCode), needle) ||
               headersHold(record.response->headers, needle) || holds(record.response->body, needle);
    case EventRecord::Kind::Navigation: {
        const NavigationRecord &navigation = record.navigation;
        if (holds(navigation.action, needle) || holds(navigation.route, needle) ||
            holds(navigation.previousRoute, needle) || holds(navigation.name, needle))
            return true;
        // Argument keys and their values as text are searched too.
        for (auto it = navigation.arguments.cbegin(); it != navigation.arguments.cend(); ++it) {
            if (holds(it.key(), needle) || holds(it.value().toString(), needle))
                return true;
        }
        return false;
    }
    }
    return false;
}

QString EventLogModel::details(const EventRecord &record)
{
    QString text;
    switch (record.kind) {
    case EventRecord::Kind::Plain:
        text += QStringLiteral("Time: ") + fullTime(record.time) + QLatin1Char('\n');
        text += QStringLiteral("Level: ") + levelText(record.level) + QLatin1Char('\n');
        text += QStringLiteral("Source: ") + (record.source.isEmpty() ? QStringLiteral("-") : record.source) +
                QStringLiteral("\n\n");
        text += record.message + QLatin1Char('\n');
        break;
    case EventRecord::Kind::Network: {
        const NetworkRequestRecord &request = record.request;
        text += request.method + QLatin1Char(' ') + request.url + QLatin1Char('\n');
        text += QStringLiteral("Id: ") + request.id + QStringLiteral("\n\n");
        text += QStringLiteral("REQUEST\n");
        text += QStringLiteral("Sent at: ") + fullTime(request.sentAt) + QLatin1Char('\n');
        text += QStringLiteral("Headers:\n") + headerLines(request.headers);
        // Request bodies are never kept, so the details always say so.
        text += QStringLiteral("Body: not recorded\n\n");
        text += QStringLiteral("RESPONSE\n");
        // A pending request's details stop after the RESPONSE heading.
        if (!record.response) {
            text += QStringLiteral("No response yet.\n");
            break;
        }
        const NetworkResponseRecord &response = *record.response;
        text += QStringLiteral("Status: ") + QString::number(response.statusCode) + QLatin1Char('\n');
        text += QStringLiteral("Received at: ") + fullTime(response.receivedAt) + QLatin1Char('\n');
        text += QStringLiteral("Duration: ") + QString::number(durationMs(record)) + QStringLiteral(" ms\n");
        text += QStringLiteral("Headers:\n") + headerLines(response.headers);
        text += QStringLiteral("Body:\n") + readableBody(response.body) + QLatin1Char('\n');
        break;
    }
    case EventRecord::Kind::Navigation: {
        const NavigationRecord &navigation = record.navigation;
        auto orDash = [](const QString &value) { return value.isEmpty() ? QStringLiteral("-") : value; };
        text += QStringLiteral("Time: ") + fullTime(record.time) + QLatin1Char('\n');
        text += QStringLiteral("Action: ") + navigation.action + QLatin1Char('\n');
        text += QStringLiteral("Route: ") + orDash(navigation.route) + QLatin1Char('\n');
        text += QStringLiteral("Previous route: ") + orDash(navigation.previousRoute) + QLatin1Char('\n');
        text += QStringLiteral("Name: ") + orDash(navigation.name) + QLatin1Char('\n');
        if (!navigation.arguments.isEmpty()) {
            text += QStringLiteral("Arguments:\n");
            for (auto it = navigation.arguments.cbegin(); it != navigation.arguments.cend(); ++it)
                text += QStringLiteral("  ") + it.key() + QStringLiteral(": ") + it.value().toString() +
                        QLatin1Char('\n');
        }
        break;
    }
    }
    return text;
}

EventLogFilter::EventLogFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    // A network record moves into "Error" or "Success" when its response arrives.
    setDynamicSortFilter(true);
}

// Each setter does nothing for an unchanged value and otherwise refilters every row.
void EventLogFilter::setView(View view)
{
    if (view == m_view)
        return;
    m_view = view;
    invalidateFilter();
}

void EventLogFilter::setOutcome(Outcome outcome)
{
    if (outcome == m_outcome)
        return;
    m_outcome = outcome;
    invalidateFilter();
}

void EventLogFilter::setSearchText(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    invalidateFilter();
}

bool EventLogFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    // The source model must be an EventLogModel; the cast is not checked.
    const auto *model = static_cast<const EventLogModel *>(sourceModel());
    const EventRecord *record = model->record(sourceRow);
    if (!record)
        return false;
    switch (m_view) {
    case View::All:
        break;
    case View::Logs:
        if (record->kind != EventRecord::Kind::Plain)
            return false;
        break;
    case View::Network: {
        if (record->kind != EventRecord::Kind::Network)
            return false;
        const EventLogModel::Mark mark = EventLogModel::mark(*record);
        // The outcome filter applies only in the Network view. "Error" keeps Failed records and
        // "Success" keeps Success records; pending requests show only under "All".
        if (m_outcome == Outcome::Error && mark != EventLogModel::Mark::Failed)
            return false;
        if (m_outcome == Outcome::Success && mark != EventLogModel::Mark::Success)
            return false;
        break;
    }
    case View::Navigation:
        if (record->kind != EventRecord::Kind::Navigation)
            return false;
        break;
    }
    // Rows that pass the view and outcome are kept only if they also match the search text.
    return EventLogModel::matches(*record, m_search);
}
