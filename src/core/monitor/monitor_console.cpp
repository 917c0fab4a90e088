#include "monitor/monitor_console.h"

#include "event_log/secret_mask.h"

namespace MonitorConsole {

namespace {

struct Console
{
    Sink sink;
    bool verbose = false;
    std::FILE *stream = nullptr; // stdout
};

Console &console()
{
    static Console state;
    return state;
}

} // namespace

QString line(const QString &message)
{
    // Texts from outside (answers, file names) may carry line breaks; a message stays one line.
    QString escaped = message;
    escaped.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    // Cheap test first: a line of up to a quarter of the limit in characters is within it in bytes.
    if (escaped.size() * 4 <= kMaxLineBytes)
        return escaped;
    const QByteArray bytes = escaped.toUtf8();
    if (bytes.size() <= kMaxLineBytes)
        return escaped;
    // Cut on a character's first byte, never inside one.
    qsizetype cut = kMaxLineBytes;
    while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(bytes.left(cut)) + QStringLiteral(" … (%1 bytes in all)").arg(bytes.size());
}

QString stamped(const QString &line, const QDateTime &localTime)
{
    return localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + line;
}

void print(const QString &message)
{
    print(Level::Notable, message);
}

void print(Level level, const QString &message)
{
    Console &state = console();
    if (state.sink) {
        state.sink(line(message));
        return;
    }
    if (level == Level::Routine && !state.verbose)
        return;
    const QByteArray bytes = stamped(line(message), QDateTime::currentDateTime()).toUtf8() + '\n';
    std::FILE *stream = state.stream ? state.stream : stdout;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

Sink setSink(Sink sink)
{
    return std::exchange(console().sink, std::move(sink));
}

void setVerbose(bool verbose)
{
    console().verbose = verbose;
}

bool isVerbose()
{
    return console().verbose;
}

void setStream(std::FILE *stream)
{
    console().stream = stream;
}

QString maskSecrets(QStringView text)
{
    return SecretMask::scan(text, u"***");
}

QString printable(const QByteArray &body)
{
    return maskSecrets(QString::fromUtf8(body));
}

} // namespace MonitorConsole
