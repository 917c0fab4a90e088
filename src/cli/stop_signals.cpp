#include "stop_signals.h"

#include <QCoreApplication>
#include <QPointer>

#include <csignal>

#if defined(Q_OS_UNIX)
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

QPointer<StopSignals> &current()
{
    static QPointer<StopSignals> instance;
    return instance;
}

#if defined(Q_OS_UNIX)

int pipeEnds[2] = {-1, -1};
struct sigaction previousInt;
struct sigaction previousTerm;

extern "C" void onStopSignal(int signal)
{
    // Only async-signal-safe calls here: write() and errno.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = savedErrno;
}

bool makePipe()
{
    if (::pipe(pipeEnds) != 0)
        return false;
    for (const int end : pipeEnds) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC); // programs started later do not inherit it
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void closePipe()
{
    for (int &end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

#elif defined(Q_OS_WIN)

// How long closing the console, logging off or shutting down waits for the command to wind down: Windows
// ends the process as soon as the handler returns, and it allows about 5 s in all.
constexpr DWORD kCloseGraceMs = 4000;

// Set when the watcher goes away, which is when the command has wound down (the bridge has closed its
// links). Made once and never closed, since the handler's thread may still wait on it at exit.
HANDLE woundDown()
{
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI onConsoleControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        // The system calls this on a thread of its own: hand the request to the event loop's thread.
        const int signal = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [signal] {
                    if (StopSignals *watcher = current())
                        Q_EMIT watcher->stopRequested(signal);
                },
                Qt::QueuedConnection);
        }
        // After a close, log-off or shut-down the process ends when this returns: wait, a few seconds at
        // most, until the command has closed what it holds open.
        if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && woundDown())
            WaitForSingleObject(woundDown(), kCloseGraceMs);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

#endif

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (current())
        return;
    current() = this;
    connect(this, &StopSignals::stopRequested, this, [this](int signal) {
        if (m_received == 0)
            m_received = signal;
    });

#if defined(Q_OS_UNIX)
    if (!makePipe())
        return;
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [] {
        unsigned char number = 0;
        while (::read(pipeEnds[0], &number, 1) == 1) {
            if (StopSignals *watcher = current())
                watcher->deliver(number);
        }
    });

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const bool ok =
        ::sigaction(SIGINT, &action, &previousInt) == 0 && ::sigaction(SIGTERM, &action, &previousTerm) == 0;
    m_active = ok;
#elif defined(Q_OS_WIN)
    if (woundDown())
        ResetEvent(woundDown());
    m_active = SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
#endif
}

StopSignals::~StopSignals()
{
    if (current() != this)
        return;
#if defined(Q_OS_UNIX)
    if (m_active) {
        ::sigaction(SIGINT, &previousInt, nullptr);
        ::sigaction(SIGTERM, &previousTerm, nullptr);
    }
    delete m_notifier;
    m_notifier = nullptr;
    closePipe();
#elif defined(Q_OS_WIN)
    if (woundDown())
        SetEvent(woundDown());
    if (m_active)
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
#endif
    current() = nullptr;
}

void StopSignals::deliver(int signal)
{
    Q_EMIT stopRequested(signal);
}
