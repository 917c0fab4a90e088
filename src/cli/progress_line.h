#pragma once

#include <QList>
#include <QString>
#include <QTextStream>

#include <memory>

class TimerHandle;

// The one-line progress of a long command (a scan of a large range, an update of a whole farm) on
// standard error. On a terminal the line is rewritten in place; in a log file or a pipe it becomes a plain
// line now and then, so that a cron job's mail stays short.
namespace Cli {

// One named figure of a progress line: "3 found", "2 failed".
struct ProgressCount
{
    QString label;
    qint64 value = 0;
};

// Where a long command stands: `done` of `total` units (addresses settled, miners ended), and the
// figures the operator watches.
struct ProgressFigures
{
    QString action; // "Scanning", "Updating"
    QString unit;   // "addresses", "miners"
    qint64 done = 0;
    qint64 total = 0;
    QList<ProgressCount> counts;
};

// The line for the figures after `elapsedMs`:
//   "Scanning 1,200/65,536 addresses (1%), 3 found, 240/s, 4m 28s left"
// The rate and the time left appear once a second has passed and something is done; at the end the time
// left becomes the time taken ("done in 12s"). With a `width` above 0 the line fits in that many
// characters: the rate goes first, then the time, then the counts from the last; the head is cut last.
QString progressLine(const ProgressFigures &figures, qint64 elapsedMs, int width = 0);
// A duration as an operator reads it at a glance: "42s", "3m 05s", "2h 07m", "3d 04h".
QString durationText(qint64 seconds);

// Whether standard error is a terminal, and how wide it is (80 when it cannot tell).
bool standardErrorIsTerminal();
int standardErrorWidth();

// Shows progress figures on a stream: on a terminal, the line rewritten in place at most ten times a
// second (and every half second while nothing moves, so that the time left stays true), cleared at the
// end; otherwise a plain line at most every five seconds, and one at the end. Times are read on the Clock.
class ProgressDisplay
{
public:
    ProgressDisplay(QTextStream &stream, bool terminal, int width);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay &) = delete;
    ProgressDisplay &operator=(const ProgressDisplay &) = delete;

    static constexpr qint64 kTerminalIntervalMs = 100;
    static constexpr qint64 kPlainIntervalMs = 5000;

    // New figures; drawn now unless the last drawing was too recent.
    void show(const ProgressFigures &figures);
    // The last figures: the terminal line is cleared, a plain stream gets its final line.
    void finish(const ProgressFigures &figures);

    // The display drawn on standard error right now, if any: other lines for standard error go around it.
    static ProgressDisplay *active();
    // Takes the line off the terminal before another line is written, and puts it back after.
    void clearLine();
    void redraw();

private:
    void draw();

    QTextStream &m_stream;
    const bool m_terminal;
    const int m_width;
    const qint64 m_startedMs;
    qint64 m_lastDrawMs = -1;
    ProgressFigures m_figures;
    bool m_hasFigures = false;
    bool m_finished = false;
    qsizetype m_drawnLength = 0;
    std::unique_ptr<TimerHandle> m_tick;
};

} // namespace Cli
