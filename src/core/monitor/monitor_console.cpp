#include "monitor/monitor_console.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace MonitorConsole {

namespace {

Sink &installedSink()
{
    static Sink sink;
    return sink;
}

bool isSecretKey(const QString &key)
{
    static const QStringList secrets = {
        QStringLiteral("pass"),         QStringLiteral("pw"),       QStringLiteral("current_password"),
        QStringLiteral("new_password"), QStringLiteral("password"), QStringLiteral("token"),
        QStringLiteral("api_key")};
    return secrets.contains(key, Qt::CaseInsensitive);
}

// Index just past the string that opens at `start` (a '"'), or the end of a text that breaks off inside it.
qsizetype stringEnd(QStringView text, qsizetype start)
{
    for (qsizetype i = start + 1; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\'))
            ++i;
        else if (text[i] == QLatin1Char('"'))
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
    if (first == QLatin1Char('"'))
        return stringEnd(text, start);
    if (first == QLatin1Char('{') || first == QLatin1Char('[')) {
        int depth = 0;
        for (qsizetype i = start; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('"')) {
                i = stringEnd(text, i) - 1;
            } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
                ++depth;
            } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return text.size();
    }
    qsizetype i = start;
    while (i < text.size() && !text[i].isSpace() && text[i] != QLatin1Char(',') &&
           text[i] != QLatin1Char('}') && text[i] != QLatin1Char(']'))
        ++i;
    return i;
}

// The text of a quoted key as JSON reads it, escapes resolved ("p\u0061ss" is "pass").
QString keyText(QStringView quoted)
{
    const QByteArray wrapped = "[" + quoted.toUtf8() + "]";
    const QJsonDocument document = QJsonDocument::fromJson(wrapped);
    if (document.isArray() && document.array().size() == 1 && document.array().at(0).isString())
        return document.array().at(0).toString();
    return quoted.mid(1).chopped(quoted.size() > 1 && quoted.endsWith(QLatin1Char('"')) ? 1 : 0).toString();
}

} // namespace

void print(const QString &message)
{
    // Texts from outside (answers, file names) may carry line breaks; a message stays one line.
    QString line = message;
    line.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    if (const Sink &sink = installedSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

Sink setSink(Sink sink)
{
    return std::exchange(installedSink(), std::move(sink));
}

QString maskSecrets(QStringView text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != QLatin1Char('"')) {
            out += text[i++];
            continue;
        }
        const qsizetype end = stringEnd(text, i);
        const QStringView quoted = text.mid(i, end - i);
        out += quoted;
        i = end;
        const qsizetype colon = skipSpace(text, i);
        if (colon >= text.size() || text[colon] != QLatin1Char(':') || !isSecretKey(keyText(quoted)))
            continue;
        const qsizetype valueStart = skipSpace(text, colon + 1);
        out += text.mid(i, valueStart - i);
        const qsizetype stop = valueEnd(text, valueStart);
        if (stop > valueStart)
            out += QLatin1String("\"***\"");
        i = stop;
    }
    return out;
}

} // namespace MonitorConsole
