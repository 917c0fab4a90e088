#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the console's requests to stop (SIGINT from Ctrl+C, SIGTERM from a service manager; Ctrl+C,
// Ctrl+Break and closing the console on Windows) into a Qt signal on the event loop, so that a long-running
// command can wind down in order instead of being cut off. While one object exists, those requests no longer
// end the process by themselves; its destruction restores the previous handling.
//
// On POSIX systems the signal handler only writes the signal's number into a pipe (the one thing it may do
// safely); a QSocketNotifier on the pipe's other end reads it on the event loop.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    // At most one at a time.
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // Whether the handlers are in place; false when the pipe or the handlers could not be set up.
    bool isActive() const { return m_active; }
    // The signal that arrived first (SIGINT or SIGTERM), or 0.
    int received() const { return m_received; }

Q_SIGNALS:
    // A stop was requested; `signal` is SIGINT or SIGTERM. Emitted for every request.
    void stopRequested(int signal);

private:
    void deliver(int signal);

    bool m_active = false;
    int m_received = 0;
    QSocketNotifier *m_notifier = nullptr;
};
