#include "event_log/event_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <chrono>

const QString EventLog::kMask = QStringLiteral("********");

EventLog &EventLog::instance()
{
    static EventLog *log = new EventLog; // lives to the end of the process
    return *log;
}

void EventLog::info(const QString &message, const QString &source)
{
    EventRecord record;
    record.kind = EventRecord::Kind::Plain;
    record.level = EventRecord::Level::Info;
    record.message = message;
    record.source = source;
    append(std::move(record));
}

void EventLog::error(const QString &message, const QString &source)
{
    EventRecord record;
    record.kind = EventRecord::Kind::Plain;
    record.level = EventRecord::Level::Error;
    record.message = message;
    record.source = source;
    append(std::move(record));
}

void EventLog::recordRequest(NetworkRequestRecord request)
{
    EventRecord record;
    record.kind = EventRecord::Kind::Network;
    request.headers = maskHeaders(std::move(request.headers));
    record.time = request.sentAt.isValid() ? request.sentAt : QDateTime::currentDateTime();
    record.request = std::move(request);
    append(std::move(record));
}

void EventLog::recordResponse(NetworkResponseRecord response)
{
    EventRecord *target = nullptr;
    const auto serials = m_networkSerials.constFind(response.id);
    if (serials == m_networkSerials.cend())
        return;
    for (const quint64 serial : *serials) {
        EventRecord &record = m_records[serial - m_records.front().serial];
        if (!record.response) {
            target = &record;
            break;
        }
        if (!target)
            target = &record;
    }
    if (!target)
        return;
    response.body = maskBody(response.body);
    if (!response.receivedAt.isValid())
        response.receivedAt = QDateTime::currentDateTime();
    target->response = std::move(response);
    Q_EMIT recordChanged(target->serial);
}

void EventLog::recordNavigation(NavigationRecord navigation)
{
    EventRecord record;
    record.kind = EventRecord::Kind::Navigation;
    record.navigation = std::move(navigation);
    append(std::move(record));
}

const EventRecord *EventLog::findBySerial(quint64 serial) const
{
    if (m_records.empty() || serial < m_records.front().serial || serial > m_records.back().serial)
        return nullptr;
    return &m_records[serial - m_records.front().serial];
}

void EventLog::setCapacity(int capacity)
{
    m_capacity = std::max(1, capacity);
    trim();
}

void EventLog::clear()
{
    const int count = int(m_records.size());
    m_records.clear();
    m_networkSerials.clear();
    if (count > 0)
        Q_EMIT recordsDropped(count);
}

qint64 EventLog::nowMicros()
{
    // Microseconds, not milliseconds times 1000: requests sent within one millisecond must get their own ids.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString EventLog::pairingId(qint64 t)
{
    const quint64 u = quint64(t);
    return QString::number((u ^ (u >> 30)) & 0x3FFFFFFFu);
}

HeaderList EventLog::maskHeaders(HeaderList headers)
{
    for (auto &header : headers) {
        if (header.first.compare("authorization", Qt::CaseInsensitive) == 0)
            header.second = kMask.toUtf8();
    }
    return headers;
}

namespace {

bool maskTokens(QJsonValue &value)
{
    bool changed = false;
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == QLatin1String("token") && !it.value().isNull()) {
                it.value() = EventLog::kMask;
                changed = true;
            } else {
                QJsonValue inner = it.value();
                if (maskTokens(inner)) {
                    it.value() = inner;
                    changed = true;
                }
            }
        }
        if (changed)
            value = object;
    } else if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it) {
            QJsonValue inner = *it;
            if (maskTokens(inner)) {
                *it = inner;
                changed = true;
            }
        }
        if (changed)
            value = array;
    }
    return changed;
}

} // namespace

QString EventLog::maskBody(const QString &body)
{
    if (!body.contains(QLatin1String("token")))
        return body;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        // Not JSON (a page, a truncated answer): mask every "token": "..." pair it holds.
        static const QRegularExpression pair(QStringLiteral(R"re(("token"\s*:\s*)"(?:[^"\\]|\\.)*")re"));
        QString masked = body;
        return masked.replace(pair, QStringLiteral("\\1\"") + kMask + QStringLiteral("\""));
    }
    QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    if (!maskTokens(value))
        return body;
    const QJsonDocument masked =
        value.isObject() ? QJsonDocument(value.toObject()) : QJsonDocument(value.toArray());
    return QString::fromUtf8(masked.toJson(QJsonDocument::Compact));
}

void EventLog::append(EventRecord record)
{
    record.serial = m_nextSerial++;
    if (!record.time.isValid())
        record.time = QDateTime::currentDateTime();
    if (record.kind == EventRecord::Kind::Network)
        m_networkSerials[record.request.id].push_back(record.serial);
    m_records.push_back(std::move(record));
    Q_EMIT recordAdded(m_records.back().serial);
    trim();
}

void EventLog::trim()
{
    int dropped = 0;
    while (int(m_records.size()) > m_capacity) {
        const EventRecord &oldest = m_records.front();
        if (oldest.kind == EventRecord::Kind::Network) {
            const auto serials = m_networkSerials.find(oldest.request.id);
            if (serials != m_networkSerials.end()) {
                serials->pop_front(); // the oldest record is the oldest of its id
                if (serials->empty())
                    m_networkSerials.erase(serials);
            }
        }
        m_records.pop_front();
        ++dropped;
    }
    if (dropped > 0)
        Q_EMIT recordsDropped(dropped);
}
