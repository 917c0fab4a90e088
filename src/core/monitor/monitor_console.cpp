#include "monitor/monitor_console.h"

#include "event_log/secret_mask.h"

#include <cstdio>

namespace MonitorConsole {

namespace {

Sink &installedSink()
{
    static Sink sink;
    return sink;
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
    return SecretMask::scan(text, u"***");
}

} // namespace MonitorConsole
