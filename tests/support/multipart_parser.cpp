/*
 * Parses a multipart/form-data body as it streams in. The constructor takes the boundary from the
 * Content-Type through boundaryOf and builds the delimiter. Each feed appends its chunk to
 * m_pending, and process runs a state machine: Preamble, then AfterDelimiter, PartHeaders and
 * Content, looping back to AfterDelimiter for each further part, and finally Epilogue. Whatever is
 * too short to decide on stays in m_pending for the next chunk. Every fault goes through fail,
 * which keeps the first message and enters Failed so that later input is ignored. finish must
 * follow the last chunk so that a truncated body is reported.
 */
#include "multipart_parser.h"
#include "http_syntax.h"

namespace {

constexpr qsizetype maxBoundaryLength = 70;
// Bounds how much m_pending may hold while the blank line ending a part's headers has not yet been
// found.
constexpr qsizetype maxPartHeaderBytes = 8 * 1024;

// Splits "a; b=\"x;y\"; c" at the semicolons that lie outside double quotes.
QList<QByteArray> splitParameters(const QByteArray &value, bool *unbalanced)
{
    QList<QByteArray> items;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        // Inside quotes, a backslash and the byte after it are copied together, so an escaped
        // quote neither ends the quoting nor lets a semicolon split; unescaping is left to
        // parameterValue.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
            continue;
        }
        // The quote marks stay in the item. For example, a; b="x;y"; c gives a, b="x;y" and c.
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            items << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    // The last item is always appended, so the list is never empty, even for empty input; callers
    // rely on this for items.first().
    items << current.trimmed();
    *unbalanced = quoted;
    return items;
}

// The value of a parameter: a token, or a quoted string with backslash escapes.
bool parameterValue(const QByteArray &raw, QByteArray *value)
{
    // A quoted value loses its outer quotes and its escapes, so "x\"y" gives x"y; an unescaped
    // quote inside is refused.
    if (raw.startsWith('"')) {
        if (raw.size() < 2 || !raw.endsWith('"'))
            return false;
        value->clear();
        for (qsizetype i = 1; i < raw.size() - 1; ++i) {
            char c = raw.at(i);
            if (c == '\\' && i + 1 < raw.size() - 1)
                c = raw.at(++i);
            else if (c == '"')
                return false;
            *value += c;
        }
        return true;
    }
    // An unquoted value must be a token, so an empty value is refused.
    if (!isHttpToken(raw))
        return false;
    *value = raw;
    return true;
}

} // namespace

MultipartParser::MultipartParser(const QByteArray &contentType, qint64 keepLimit) : m_keepLimit(keepLimit)
{
    QString error;
    m_boundary = boundaryOf(contentType, &error);
    // On a bad content type m_state keeps its default of Failed, so every feed is ignored and
    // finish returns without overwriting the error.
    if (m_boundary.isEmpty()) {
        m_error = error;
        return;
    }
    // The CRLF before each later boundary belongs to the delimiter, not to the preceding part's
    // content.
    m_delimiter = "\r\n--" + m_boundary;
    m_state = State::Preamble;
}

QByteArray MultipartParser::boundaryOf(const QByteArray &contentType, QString *error)
{
    bool unbalanced = false;
    const QList<QByteArray> items = splitParameters(contentType, &unbalanced);
    // The media type is compared trimmed and case-insensitively, before the quote balance is
    // checked.
    if (items.first().toLower() != "multipart/form-data") {
        *error = QStringLiteral("content type is not multipart/form-data");
        return {};
    }
    if (unbalanced) {
        *error = QStringLiteral("unbalanced quotes in the content type");
        return {};
    }
    QByteArray boundary;
    // Parameters other than boundary are skipped, but each must still have a nonempty name before
    // its '='.
    for (qsizetype i = 1; i < items.size(); ++i) {
        const qsizetype eq = items.at(i).indexOf('=');
        if (eq <= 0) {
            *error = QStringLiteral("malformed content type parameter");
            return {};
        }
        if (items.at(i).left(eq).trimmed().toLower() != "boundary")
            continue;
        // A second boundary parameter is refused even when it repeats the same value.
        if (!boundary.isEmpty()) {
            *error = QStringLiteral("two boundary parameters");
            return {};
        }
        boundary = items.at(i).mid(eq + 1).trimmed();
        if (boundary.startsWith('"')) {
            *error = QStringLiteral("quoted boundary");
            return {};
        }
        if (boundary.isEmpty() || boundary.size() > maxBoundaryLength) {
            *error = QStringLiteral("boundary must have 1 to 70 characters");
            return {};
        }
        for (char c : std::as_const(boundary)) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum) {
                *error = QStringLiteral("boundary holds characters other than letters and digits");
                return {};
            }
        }
    }
    // The error is set only when no boundary was found, so a valid boundary comes back with *error
    // untouched.
    if (boundary.isEmpty())
        *error = QStringLiteral("no boundary parameter");
    return boundary;
}

void MultipartParser::fail(const QString &error)
{
    if (m_error.isEmpty())
        m_error = error;
    m_state = State::Failed;
    // Buffered input is dropped, since nothing is parsed after a failure.
    m_pending.clear();
}

void MultipartParser::feed(QByteArrayView chunk)
{
    if (m_state == State::Failed || chunk.isEmpty())
        return;
    m_pending.append(chunk);
    process();
}

void MultipartParser::process()
{
    // Each case either changes state and breaks to run the loop again, or returns when it needs
    // more input or has failed.
    for (;;) {
        switch (m_state) {
        case State::Failed:
            return;
        case State::Preamble: {
            const QByteArray first = "--" + m_boundary;
            // Only the bytes that have arrived are compared, so a wrong start fails early. With
            // boundary abc and pending "--a", the three bytes match and parsing waits for more.
            const qsizetype have = std::min(m_pending.size(), first.size());
            if (QByteArrayView(m_pending).first(have) != QByteArrayView(first).first(have)) {
                fail(QStringLiteral("body does not start with the boundary"));
                return;
            }
            if (have < first.size())
                return;
            m_pending.remove(0, first.size());
            m_state = State::AfterDelimiter;
            break;
        }
        case State::AfterDelimiter:
            // Two bytes are needed to tell CRLF, which starts a part, from "--", which closes the
            // body.
            if (m_pending.size() < 2)
                return;
            if (m_pending.startsWith("\r\n")) {
                m_pending.remove(0, 2);
                // The part is appended before its headers are parsed, because parseHeaders and
                // appendContent work on m_parts.last().
                m_parts.append(MultipartPart{});
                m_state = State::PartHeaders;
            } else if (m_pending.startsWith("--")) {
                m_pending.remove(0, 2);
                m_state = State::Epilogue;
            } else {
                fail(QStringLiteral("boundary not followed by CRLF or \"--\""));
                return;
            }
            break;
        case State::PartHeaders: {
            // The delimiter's CRLF has already been consumed, so a CRLF here means the header
            // block is empty.
            if (m_pending.startsWith("\r\n")) {
                fail(QStringLiteral("part without headers"));
                return;
            }
            const qsizetype end = m_pending.indexOf("\r\n\r\n");
            if (end < 0) {
                // The size limit is checked only while the terminating blank line is missing.
                if (m_pending.size() > maxPartHeaderBytes)
                    fail(QStringLiteral("part headers too long"));
                return;
            }
            const QByteArray block = m_pending.left(end);
            m_pending.remove(0, end + 4);
            if (!parseHeaders(block))
                return;
            // The hash starts afresh for each part's content.
            m_hash.reset();
            m_state = State::Content;
            break;
        }
        case State::Content: {
            const qsizetype end = m_pending.indexOf(m_delimiter);
            if (end >= 0) {
                appendContent(QByteArrayView(m_pending).first(end));
                m_pending.remove(0, end + m_delimiter.size());
                closePart();
                m_state = State::AfterDelimiter;
                break;
            }
            // Keep a tail that may be the start of the delimiter.
            const qsizetype safe = m_pending.size() - (m_delimiter.size() - 1);
            if (safe > 0) {
                appendContent(QByteArrayView(m_pending).first(safe));
                m_pending.remove(0, safe);
            }
            return;
        }
        case State::Epilogue:
            // Pending data must be a prefix of CRLF (empty, a lone CR, or CRLF). finish later
            // refuses the lone CR.
            if (!QByteArrayView("\r\n").startsWith(m_pending))
                fail(QStringLiteral("data after the closing boundary"));
            return;
        }
    }
}

bool MultipartParser::parseHeaders(const QByteArray &block)
{
    MultipartPart &part = m_parts.last();
    bool disposition = false;
    QList<QByteArray> lines;
    for (qsizetype from = 0;;) {
        const qsizetype end = block.indexOf("\r\n", from);
        lines << block.mid(from, end < 0 ? -1 : end - from);
        if (end < 0)
            break;
        from = end + 2;
    }
    for (const QByteArray &text : std::as_const(lines)) {
        // A bare CR or LF left inside a line means that line was not ended by CRLF.
        if (text.contains('\r') || text.contains('\n')) {
            fail(QStringLiteral("part header line not ended by CRLF"));
            return false;
        }
        if (text.startsWith(' ') || text.startsWith('\t')) {
            fail(QStringLiteral("folded part header line"));
            return false;
        }
        const qsizetype colon = text.indexOf(':');
        // The header name must be a nonempty token; a colon at position 0 is refused.
        if (colon <= 0 || !isHttpToken(QByteArrayView(text).first(colon))) {
            fail(QStringLiteral("malformed part header line"));
            return false;
        }
        const QByteArray name = text.left(colon);
        const QByteArray value = text.mid(colon + 1).trimmed();
        // Every header is recorded, including unknown ones. A repeated Content-Type overwrites the
        // earlier one.
        part.headers.append({name, value});
        const QByteArray lower = name.toLower();
        if (lower == "content-type") {
            part.contentType = value;
        } else if (lower == "content-disposition") {
            if (disposition) {
                fail(QStringLiteral("two Content-Disposition headers in one part"));
                return false;
            }
            disposition = true;
            bool unbalanced = false;
            const QList<QByteArray> items = splitParameters(value, &unbalanced);
            if (unbalanced || items.first().toLower() != "form-data") {
                fail(QStringLiteral("Content-Disposition is not form-data"));
                return false;
            }
            bool named = false;
            for (qsizetype i = 1; i < items.size(); ++i) {
                const qsizetype eq = items.at(i).indexOf('=');
                QByteArray parameter;
                if (eq <= 0 || !parameterValue(items.at(i).mid(eq + 1).trimmed(), &parameter)) {
                    fail(QStringLiteral("malformed Content-Disposition parameter"));
                    return false;
                }
                const QByteArray key = items.at(i).left(eq).trimmed().toLower();
                // Other Content-Disposition parameters are validated and then ignored; a repeated
                // name or filename keeps its last value.
                if (key == "name") {
                    part.name = parameter;
                    named = true;
                } else if (key == "filename") {
                    part.filename = parameter;
                    part.hasFilename = true;
                }
            }
            // A name parameter that is present but empty is refused as well.
            if (!named || part.name.isEmpty()) {
                fail(QStringLiteral("part without a name"));
                return false;
            }
        }
    }
    if (!disposition) {
        fail(QStringLiteral("part without Content-Disposition"));
        return false;
    }
    // The part is compared byte for byte with every earlier part; the last entry is itself, so it
    // is excluded.
    for (qsizetype i = 0; i + 1 < m_parts.size(); ++i) {
        if (m_parts.at(i).name == part.name) {
            fail(QStringLiteral("two parts named \"%1\"").arg(QString::fromUtf8(part.name)));
            return false;
        }
    }
    return true;
}

void MultipartParser::appendContent(QByteArrayView data)
{
    if (data.isEmpty())
        return;
    MultipartPart &part = m_parts.last();
    // Size and hash always cover the whole content, so they stay correct when the content is not
    // kept.
    part.size += data.size();
    m_hash.addData(data);
    if (part.contentKept) {
        // Once the running size passes the limit, the content is dropped for good. With a limit of
        // 10, chunks of 6 and 6 bytes leave it empty and contentKept false.
        if (part.size <= m_keepLimit) {
            part.content.append(data);
        } else {
            part.content.clear();
            part.content.squeeze();
            part.contentKept = false;
        }
    }
}

void MultipartParser::closePart()
{
    // Runs only when the part's delimiter is found, so a part cut off by the end of the body keeps
    // an empty sha256.
    m_parts.last().sha256 = m_hash.result();
}

void MultipartParser::finish()
{
    if (m_state == State::Failed)
        return;
    // Any state other than Epilogue means the closing delimiter was never reached.
    if (m_state != State::Epilogue) {
        fail(QStringLiteral("body ended before the closing boundary"));
        return;
    }
    if (!m_pending.isEmpty() && m_pending != "\r\n")
        fail(QStringLiteral("data after the closing boundary"));
}
