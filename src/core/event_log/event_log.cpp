#include "event_log/event_log.h"

#include "event_log/secret_mask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <chrono>

const QString EventLog::kMask = QStringLiteral("********");

namespace {

qint64 utf8Size(QStringView text)
{
    qint64 size = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // A surrogate pair is four bytes, two for each half.
        size += unit < 0x80 ? 1 : unit < 0x800 || c.isSurrogate() ? 2 : 3;
    }
    return size;
}

QString withSeparators(qint64 value)
{
    return QLocale(QLocale::English).toString(value);
}

} // namespace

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
    request.headers = interned(maskHeaders(std::move(request.headers)));
    request.url = interned(request.url);
    request.method = interned(request.method);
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
    if (target->response && target->response->bodyState != NetworkResponseRecord::BodyState::Dropped)
        m_bodyBytes -= heldBytes(*target->response); // a second answer to one id replaces the first
    // Masked before it is cut: a cut could split a token from its key, and the mask would miss it.
    response.body = maskBody(response.body);
    response.bodyState = NetworkResponseRecord::BodyState::Whole;
    // Three UTF-8 bytes at most per UTF-16 unit: most bodies need no count at all.
    response.bodySize = response.body.size();
    if (response.body.size() * 3 > kMaxStoredBodyBytes) {
        QByteArray utf8 = response.body.toUtf8();
        response.bodySize = utf8.size();
        if (utf8.size() > kMaxStoredBodyBytes) {
            qsizetype cut = kMaxStoredBodyBytes;
            while (cut > 0 && (uchar(utf8.at(cut)) & 0xC0) == 0x80)
                --cut; // never in the middle of a character
            utf8.truncate(cut);
            response.body = QString::fromUtf8(utf8) + cutMark(response.bodySize);
            response.bodyState = NetworkResponseRecord::BodyState::Cut;
        }
    } else {
        response.bodySize = utf8Size(response.body);
    }
    if (!response.receivedAt.isValid())
        response.receivedAt = QDateTime::currentDateTime();
    response.id = target->request.id;
    response.url = response.url == target->request.url ? target->request.url : interned(response.url);
    response.headers = interned(std::move(response.headers));
    target->response = std::move(response);
    m_bodyBytes += heldBytes(*target->response);
    m_bodySerials.push_back(target->serial);
    trimBodies();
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

void EventLog::setBodyBudget(qint64 bytes)
{
    m_bodyBudget = std::max<qint64>(0, bytes);
    trimBodies();
}

void EventLog::clear()
{
    const int count = int(m_records.size());
    m_records.clear();
    m_networkSerials.clear();
    m_bodySerials.clear();
    m_bodyBytes = 0;
    m_texts.clear();
    m_bytes.clear();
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

QString EventLog::maskBody(const QString &body)
{
    if (!SecretMask::mayHoldSecret(body))
        return body;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !(document.isObject() || document.isArray())) {
        // Not JSON (a page, a truncated answer): masked by a scan of the text as it stands.
        return SecretMask::scan(body, kMask);
    }
    QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    if (!SecretMask::maskJson(value, kMask)) {
        // Nothing to mask in the parsed view; but a key given twice keeps only its last value there, and
        // the text still holds the first: the scan masks every one as it stands.
        return SecretMask::scan(body, kMask);
    }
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
        if (oldest.response && oldest.response->bodyState != NetworkResponseRecord::BodyState::Dropped)
            m_bodyBytes -= heldBytes(*oldest.response);
        m_records.pop_front();
        ++dropped;
    }
    // Serials of records gone with them; the deque is in body order, which is nearly record order.
    while (!m_bodySerials.empty() && (m_records.empty() || m_bodySerials.front() < m_records.front().serial))
        m_bodySerials.pop_front();
    if (dropped > 0)
        Q_EMIT recordsDropped(dropped);
}

void EventLog::trimBodies()
{
    while (m_bodyBytes > m_bodyBudget && !m_bodySerials.empty()) {
        const quint64 serial = m_bodySerials.front();
        m_bodySerials.pop_front();
        if (m_records.empty() || serial < m_records.front().serial || serial > m_records.back().serial)
            continue; // its record was dropped, and its bytes with it
        EventRecord &record = m_records[serial - m_records.front().serial];
        if (!record.response || record.response->bodyState == NetworkResponseRecord::BodyState::Dropped)
            continue;
        m_bodyBytes -= heldBytes(*record.response);
        record.response->body = droppedMark(record.response->bodySize);
        record.response->bodyState = NetworkResponseRecord::BodyState::Dropped;
        Q_EMIT recordChanged(serial);
    }
}

qint64 EventLog::heldBytes(const NetworkResponseRecord &response)
{
    return response.body.size() * qint64(sizeof(QChar));
}

namespace {

// Texts longer than this are rarely repeated; the tables are emptied when they reach their bound, so that
// a long run of distinct values (dates, addresses of a scan) cannot grow them without end.
constexpr qsizetype kMaxInternedLength = 96;
constexpr qsizetype kMaxInterned = 16384;

template <typename Text> Text internIn(QSet<Text> &table, const Text &text)
{
    if (text.size() > kMaxInternedLength)
        return text;
    if (const auto found = table.constFind(text); found != table.cend())
        return *found;
    if (table.size() >= kMaxInterned)
        table.clear();
    table.insert(text);
    return text;
}

} // namespace

QString EventLog::interned(const QString &text)
{
    return internIn(m_texts, text);
}

QByteArray EventLog::interned(const QByteArray &bytes)
{
    return internIn(m_bytes, bytes);
}

HeaderList EventLog::interned(HeaderList headers)
{
    for (auto &[name, value] : headers) {
        name = interned(name);
        value = interned(value);
    }
    return headers;
}

QString EventLog::cutMark(qint64 fullSize)
{
    return QStringLiteral("\u2026 [cut: %1 bytes in all]").arg(withSeparators(fullSize));
}

QString EventLog::droppedMark(qint64 fullSize)
{
    return QStringLiteral("[dropped to save memory: %1 bytes in all]").arg(withSeparators(fullSize));
}
