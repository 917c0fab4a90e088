#pragma once

#include <QString>
#include <QStringView>

#include <functional>

// The monitoring bridge reports to the console only, one line per message, never to the event log.
// Every line goes through this one sink, so that tests can capture what an operator would see.
namespace MonitorConsole {

using Sink = std::function<void(const QString &line)>;

// Writes one message as one line to the sink: standard output, flushed at once, unless another sink is
// set. Line breaks inside the message are written as the two characters \r and \n.
void print(const QString &message);

// Replaces the sink and returns the previous one; an empty sink restores standard output.
Sink setSink(Sink sink);

// A text that came from outside (a frame of the service, an answer of a miner), ready to print: the
// values of the keys that carry secrets are replaced by "***" wherever they stand, in valid JSON as in a
// broken text, and inside JSON text carried as a string value (see SecretMask::scan). The rest of the text
// is left as it was.
QString maskSecrets(QStringView text);

} // namespace MonitorConsole
