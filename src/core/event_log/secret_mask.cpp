#include "event_log/secret_mask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace SecretMask {

namespace {

constexpr std::array<QLatin1StringView, 7> kSecretKeys = {
    QLatin1StringView("pass"),         QLatin1StringView("pw"),       QLatin1StringView("current_password"),
    QLatin1StringView("new_password"), QLatin1StringView("password"), QLatin1StringView("token"),
    QLatin1StringView("api_key")};

// JSON text inside JSON text inside ...: deeper than this is not unwrapped further.
constexpr int kMaxDepth = 4;

// Index just past the string that opens at `start` (a '"'), or the end of a text that breaks off inside it.
qsizetype stringEnd(QStringView text, qsizetype start)
{
    for (qsizetype i = start + 1; i < text.size(); ++i) {
        if (text[i] == u'\\')
            ++i;
        else if (text[i] == u'"')
            return i + 1;
    }
    return text.size();
}

qsizetype skipSpace(QStringView text, qsizetype i)
{
    while (i < text.size() && text[i].isSpace())
        ++i;
    return i;
}

// Index just past the value that starts at `start`: a string, a nested object or array, or a bare word.
qsizetype valueEnd(QStringView text, qsizetype start)
{
    if (start >= text.size())
        return start;
    const QChar first = text[start];
    if (first == u'"')
        return stringEnd(text, start);
    if (first == u'{' || first == u'[') {
        int depth = 0;
        for (qsizetype i = start; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'"') {
                i = stringEnd(text, i) - 1;
            } else if (c == u'{' || c == u'[') {
                ++depth;
            } else if (c == u'}' || c == u']') {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return text.size();
    }
    qsizetype i = start;
    while (i < text.size() && !text[i].isSpace() && text[i] != u',' && text[i] != u'}' && text[i] != u']')
        ++i;
    return i;
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The text of a quoted string as JSON reads it, escapes resolved ("p\u0061ss" is "pass"), also for a
// string that breaks off, whose JSON text inside must be masked as well; an escape that is broken is taken
// as it stands.
QString stringText(QStringView quoted)
{
    QString out;
    out.reserve(quoted.size());
    for (qsizetype i = 1; i < quoted.size(); ++i) {
        const QChar c = quoted[i];
        if (c == u'"')
            break; // the closing quote
        if (c != u'\\' || i + 1 >= quoted.size()) {
            out += c;
            continue;
        }
        const QChar escaped = quoted[++i];
        switch (escaped.unicode()) {
        case u'b':
            out += u'\b';
            break;
        case u'f':
            out += u'\f';
            break;
        case u'n':
            out += u'\n';
            break;
        case u'r':
            out += u'\r';
            break;
        case u't':
            out += u'\t';
            break;
        case u'u': {
            int code = 0;
            qsizetype digits = 0;
            while (digits < 4 && i + 1 + digits < quoted.size() && hexValue(quoted[i + 1 + digits]) >= 0)
                code = code * 16 + hexValue(quoted[i + 1 + digits++]);
            if (digits == 4) {
                out += QChar(char16_t(code));
                i += 4;
            } else {
                out += u'\\';
                out += escaped;
            }
            break;
        }
        default:
            out += escaped; // \" \\ \/, and any other letter as itself
        }
    }
    return out;
}

QString quotedText(const QString &text)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QString scanAt(QStringView text, QStringView mask, int depth);

// A string value that holds JSON text with a secret in it (a frame that carries a miner's answer as text)
// is masked inside and quoted again.
QString maskedString(QStringView quoted, QStringView mask, int depth)
{
    if (depth >= kMaxDepth || !quoted.contains(QLatin1StringView("\\\"")) || !mayHoldSecret(quoted))
        return quoted.toString();
    const QString inner = stringText(quoted);
    const QString masked = scanAt(inner, mask, depth + 1);
    return masked == inner ? quoted.toString() : quotedText(masked);
}

QString scanAt(QStringView text, QStringView mask, int depth)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype quote = text.indexOf(u'"', i);
        if (quote < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, quote - i);
        const qsizetype end = stringEnd(text, quote);
        const QStringView quoted = text.mid(quote, end - quote);
        i = end;
        const qsizetype colon = skipSpace(text, i);
        if (colon >= text.size() || text[colon] != u':') {
            out += maskedString(quoted, mask, depth);
            continue;
        }
        out += quoted;
        if (!isSecretKey(stringText(quoted)))
            continue;
        const qsizetype valueStart = skipSpace(text, colon + 1);
        out += text.mid(i, valueStart - i);
        const qsizetype stop = valueEnd(text, valueStart);
        if (stop > valueStart && text.mid(valueStart, stop - valueStart) != QLatin1StringView("null")) {
            out += u'"';
            out += mask;
            out += u'"';
        } else {
            out += text.mid(valueStart, stop - valueStart);
        }
        i = stop;
    }
    return out;
}

bool maskJsonAt(QJsonValue &value, const QString &mask, int depth)
{
    bool changed = false;
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            QJsonValue inner = it.value();
            if (isSecretKey(it.key())) {
                if (!inner.isNull()) {
                    it.value() = mask;
                    changed = true;
                }
            } else if (maskJsonAt(inner, mask, depth)) {
                it.value() = inner;
                changed = true;
            }
        }
        if (changed)
            value = object;
    } else if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it) {
            QJsonValue inner = *it;
            if (maskJsonAt(inner, mask, depth)) {
                *it = inner;
                changed = true;
            }
        }
        if (changed)
            value = array;
    } else if (value.isString() && depth < kMaxDepth) {
        const QString text = value.toString();
        if (text.contains(u'"') && mayHoldSecret(text)) {
            const QString masked = scanAt(text, mask, depth + 1);
            if (masked != text) {
                value = masked;
                changed = true;
            }
        }
    }
    return changed;
}

} // namespace

bool isSecretKey(QStringView key)
{
    for (const QLatin1StringView secret : kSecretKeys) {
        if (key.compare(secret, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool mayHoldSecret(QStringView text)
{
    // "pass" is within the three password keys; a "\u" escape may spell any key.
    return text.contains(QLatin1StringView("pw"), Qt::CaseInsensitive) ||
           text.contains(QLatin1StringView("pass"), Qt::CaseInsensitive) ||
           text.contains(QLatin1StringView("token"), Qt::CaseInsensitive) ||
           text.contains(QLatin1StringView("api_key"), Qt::CaseInsensitive) ||
           text.contains(QLatin1StringView("\\u"), Qt::CaseInsensitive);
}

QString scan(QStringView text, QStringView mask)
{
    return scanAt(text, mask, 0);
}

bool maskJson(QJsonValue &value, const QString &mask)
{
    return maskJsonAt(value, mask, 0);
}

} // namespace SecretMask
