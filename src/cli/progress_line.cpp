/*
 * Formats a long command's progress figures into one line and keeps that line on standard error.
 * progressLine builds the line from a head, the named counts, a rate and a time, then drops parts
 * in a fixed order until it fits a width; durationText and rateText render the time and speed
 * pieces. ProgressDisplay stores the latest figures and draws them when the Clock says enough time
 * has passed since the last drawing. On a terminal it rewrites the line in place with a carriage
 * return and padding, and a half-second tick redraws it; elsewhere it writes whole lines. A
 * file-level pointer names the terminal display being drawn so other writers can clear and redraw
 * it; the constructor sets it, and finish or the destructor clears it.
 */
#include "progress_line.h"

#include "common/clock.h"

#include <QLocale>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>

#if defined(Q_OS_UNIX)
#include <sys/ioctl.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#include <windows.h>
#endif

namespace Cli {

namespace {

// Set only by a terminal display; a newer terminal display replaces an older one here.
ProgressDisplay *g_active = nullptr;

QString number(qint64 value)
{
    // A fixed English locale groups thousands with commas whatever the system locale: 65536
    // becomes "65,536".
    return QLocale(QLocale::English).toString(value);
}

// Units per second, or per minute when fewer than one a second (a farm's updates go at minutes each).
QString rateText(double perSecond)
{
    // Fast rates are truncated to whole units (240.7 gives "240/s"); at 1 to 10 a second one
    // decimal is kept.
    if (perSecond >= 10)
        return QString::number(qint64(perSecond)) + QStringLiteral("/s");
    if (perSecond >= 1)
        return QString::number(perSecond, 'f', 1) + QStringLiteral("/s");
    // Below one a second the rate is given per minute: 0.05/s is 3.0/min and 0.5/s is 30/min.
    const double perMinute = perSecond * 60;
    return (perMinute >= 10 ? QString::number(qint64(perMinute)) : QString::number(perMinute, 'f', 1)) +
           QStringLiteral("/min");
}

} // namespace

QString durationText(qint64 seconds)
{
    // A negative duration reads as "0s".
    seconds = std::max<qint64>(0, seconds);
    // Pads the lower unit to two digits, so 5 becomes "05".
    const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (seconds < 60)
        return QStringLiteral("%1s").arg(seconds);
    // Each step keeps only two units: 185 gives "3m 05s", 7620 gives "2h 07m", 100800 gives "1d
    // 04h".
    if (seconds < 3600)
        return QStringLiteral("%1m %2s").arg(seconds / 60).arg(two(seconds % 60));
    if (seconds < 86400)
        return QStringLiteral("%1h %2m").arg(seconds / 3600).arg(two(seconds % 3600 / 60));
    return QStringLiteral("%1d %2h").arg(seconds / 86400).arg(two(seconds % 86400 / 3600));
}

QString progressLine(const ProgressFigures &figures, qint64 elapsedMs, int width)
{
    // done is clamped into 0..total, and a negative total counts as 0, so the percentage and the
    // time left never see done above total.
    const qint64 done = std::clamp<qint64>(figures.done, 0, std::max<qint64>(0, figures.total));
    QString head =
        QStringLiteral("%1 %2/%3 %4").arg(figures.action, number(done), number(figures.total), figures.unit);
    // The percentage is truncated, and skipped when total is 0 to avoid dividing by zero: 1200 of
    // 65536 gives 1%.
    if (figures.total > 0)
        head += QStringLiteral(" (%1%)").arg(done * 100 / figures.total);

    QStringList counts;
    for (const ProgressCount &count : figures.counts)
        counts.append(QStringLiteral("%1 %2").arg(number(count.value), count.label));

    QString rate;
    QString time;
    // With a total of 0 the figures count as ended from the start.
    const bool ended = done >= figures.total;
    // Elapsed time is rounded to the nearest second: 12499 ms gives 12s and 12500 ms gives 13s.
    if (ended && elapsedMs >= 0) {
        time = QStringLiteral("done in ") + durationText((elapsedMs + 500) / 1000);
    } else if (elapsedMs >= 1000 && done > 0) {
        // The rate is the average over the whole run: 1200 done in 5000 ms is 240 a second.
        const double perSecond = double(done) * 1000.0 / double(elapsedMs);
        rate = rateText(perSecond);
        // Adding 0.999 rounds the time left up: 64336 left at 240/s is 268.07 s, shown as 269 s,
        // "4m 29s".
        const qint64 left = qint64(double(figures.total - done) / perSecond + 0.999);
        time = durationText(left) + QStringLiteral(" left");
    }

    // The parts are rebuilt on each call, so clearing the rate, the time or a count shortens the
    // next result.
    const auto compose = [&] {
        QStringList parts{head};
        parts += counts;
        if (!rate.isEmpty())
            parts.append(rate);
        if (!time.isEmpty())
            parts.append(time);
        return parts.join(QStringLiteral(", "));
    };
    QString line = compose();
    // A width of 0 or less, as plain streams use, returns the full line.
    if (width <= 0)
        return line;
    if (line.size() > width) {
        rate.clear();
        line = compose();
    }
    if (line.size() > width) {
        time.clear();
        line = compose();
    }
    while (line.size() > width && !counts.isEmpty()) {
        counts.removeLast();
        line = compose();
    }
    // If the head alone is still too long, it is cut at the width.
    return line.left(width);
}

bool standardErrorIsTerminal()
{
#if defined(Q_OS_UNIX)
    return ::isatty(STDERR_FILENO) == 1;
#elif defined(Q_OS_WIN)
    return _isatty(_fileno(stderr)) != 0;
#else
    return false;
#endif
}

int standardErrorWidth()
{
#if defined(Q_OS_UNIX)
    winsize size{};
    // A zero column count from the terminal falls through to COLUMNS.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#elif defined(Q_OS_WIN)
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The visible window's width is used, not the screen buffer's.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#endif
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    // A missing, unparsable or non-positive COLUMNS gives 80.
    return ok && columns > 0 ? columns : 80;
}

// The width is raised to at least 10, so the terminal line still gets 9 columns.
ProgressDisplay::ProgressDisplay(QTextStream &stream, bool terminal, int width)
    : m_stream(stream), m_terminal(terminal), m_width(std::max(10, width)),
      m_startedMs(Clock::instance().elapsedMs())
{
    if (m_terminal) {
        // Only a terminal display registers itself and gets the redraw tick.
        g_active = this;
        // While nothing settles (a slow batch of absent addresses) the rate and the time left still move.
        m_tick = Clock::instance().periodic(Clock::Duration(500), [this] { redraw(); });
    }
}

ProgressDisplay::~ProgressDisplay()
{
    // After finish the line is already gone; otherwise a display destroyed mid-run takes its line
    // off the terminal.
    if (!m_finished && m_terminal)
        clearLine();
    // Another display may have taken the pointer meanwhile; only this display's own entry is
    // cleared.
    if (g_active == this)
        g_active = nullptr;
}

ProgressDisplay *ProgressDisplay::active()
{
    return g_active;
}

void ProgressDisplay::show(const ProgressFigures &figures)
{
    if (m_finished)
        return;
    // Figures are stored even when the drawing is skipped, so the tick or finish shows them later.
    m_figures = figures;
    m_hasFigures = true;
    const qint64 now = Clock::instance().elapsedMs();
    const qint64 interval = m_terminal ? kTerminalIntervalMs : kPlainIntervalMs;
    // The first show always draws, because m_lastDrawMs starts at -1; after that a terminal draws
    // at most every 100 ms and a plain stream every 5000 ms.
    if (m_lastDrawMs < 0 || now - m_lastDrawMs >= interval)
        draw();
}

void ProgressDisplay::finish(const ProgressFigures &figures)
{
    if (m_finished)
        return;
    m_figures = figures;
    m_hasFigures = true;
    // The tick stops before the line is cleared, so it cannot draw the line again afterwards.
    m_tick.reset();
    if (m_terminal)
        clearLine();
    else
        draw();
    m_finished = true;
    if (g_active == this)
        g_active = nullptr;
}

void ProgressDisplay::clearLine()
{
    // With nothing on the terminal line, nothing is written.
    if (!m_terminal || m_drawnLength == 0)
        return;
    // Spaces overwrite the longest line drawn; the second carriage return leaves the cursor at
    // column 0 for the next writer.
    m_stream << '\r' << QString(m_drawnLength, QLatin1Char(' ')) << '\r';
    m_stream.flush();
    m_drawnLength = 0;
}

void ProgressDisplay::redraw()
{
    // A tick before the first show has no figures and draws nothing.
    if (!m_finished && m_hasFigures)
        draw();
}

void ProgressDisplay::draw()
{
    const qint64 now = Clock::instance().elapsedMs();
    m_lastDrawMs = now;
    if (!m_terminal) {
        // A plain stream gets the full line with no width limit.
        m_stream << progressLine(m_figures, now - m_startedMs) << '\n';
        m_stream.flush();
        return;
    }
    // One column short of the width: a line that fills the last column makes some terminals wrap.
    const QString line = progressLine(m_figures, now - m_startedMs, m_width - 1);
    m_stream << '\r' << line;
    // Pads a shorter line over the remains of a longer one: after 60 characters, a 55-character
    // line gets 5 spaces.
    if (line.size() < m_drawnLength)
        m_stream << QString(m_drawnLength - line.size(), QLatin1Char(' '));
    m_stream.flush();
    // Holds the longest line since the last clear, so clearLine erases every character drawn.
    m_drawnLength = std::max(m_drawnLength, line.size());
}

} // namespace Cli
