#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdio>
#include <functional>

// The monitoring bridge reports to the console only, one line per message, never to the event log.
// Every line goes through this one sink, so that tests can capture what an operator would see.
//
// Lines are notable (link changes, commands from the service, updates, errors) or routine (heartbeats,
// logins, every answer of a miner). With 500 monitored miners the routine lines come to gigabytes a day,
// so standard output shows them only when the console is verbose. Each line on standard output begins
// with its local time stamp.
namespace MonitorConsole {

enum class Level { Notable, Routine };

using Sink = std::function<void(const QString &line)>;

// A console line quotes at most this many bytes (UTF-8) of its message, then says the message's size.
inline constexpr qsizetype kMaxLineBytes = 4096;

// Writes one notable message as one line to the sink: standard output, flushed at once, unless another
// sink is set. Line breaks inside the message are written as the two characters \r and \n.
void print(const QString &message);
// The same, at a chosen level.
void print(Level level, const QString &message);

// Replaces the sink and returns the previous one; an empty sink restores standard output. A sink set here
// receives the lines of both levels, without time stamps.
Sink setSink(Sink sink);

// Whether standard output shows the routine lines too (off by default).
void setVerbose(bool verbose);
bool isVerbose();
// Where standard output's lines go (stdout by default; a test gives a file of its own).
void setStream(std::FILE *stream);

// The message as one console line: line breaks escaped, cut at kMaxLineBytes with its full size.
QString line(const QString &message);
// A line as standard output writes it: "2026-05-04 13:07:09.042 " + line, in local time.
QString stamped(const QString &line, const QDateTime &localTime);

// A text that came from outside (a frame of the service, an answer of a miner), ready to print: the
// values of the keys that carry secrets are replaced by "***" wherever they stand, in valid JSON as in a
// broken text, and inside JSON text carried as a string value (see SecretMask::scan). The rest of the text
// is left as it was.
QString maskSecrets(QStringView text);
// An answer's body (UTF-8), masked, ready to print.
QString printable(const QByteArray &body);

} // namespace MonitorConsole
