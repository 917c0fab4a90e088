/*
 * Reads this process's peak memory and CPU time, tells whether the process that started it has
 * ended, and waits on real time while the event loop runs. Each reading has a Windows branch and a
 * Unix branch chosen at compile time. When the platform call fails or no branch applies, the
 * reading returns -1 rather than 0, so a caller can tell a missing figure from a real one.
 * parentHasGone records the parent on its first call, so that call has to come early, while the
 * parent still runs.
 */
#include "process_figures.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
// After windows.h: the two below need its types.
#include <psapi.h>
#include <tlhelp32.h>
#elif defined(Q_OS_UNIX)
#include <sys/resource.h>
#include <unistd.h>
#endif

#if defined(Q_OS_WIN)
namespace {

// A FILETIME holds 100 ns ticks split into two 32-bit halves; joining them through ULARGE_INTEGER
// and dividing by 1e7 gives seconds, e.g. 25,000,000 ticks give 2.5 s.
double seconds(const FILETIME &time)
{
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return double(value.QuadPart) / 1e7; // 100 ns units
}

// Walks a snapshot of every process to find this one's entry and read its parent's id; returns 0
// when the snapshot cannot be taken or no entry matches.
DWORD parentProcessId()
{
    const DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

} // namespace
#endif

double peakRssMiB()
{
#if defined(Q_OS_WIN)
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return -1;
    return double(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
    // On Linux the VmHWM line of /proc/self/status is the peak resident set in kB, e.g. "VmHWM:
    // 20480 kB" gives 20480 / 1024 = 20 MiB; where the file cannot be opened or lacks the line,
    // getrusage below is used.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
#if defined(Q_OS_UNIX)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
#if defined(Q_OS_MACOS)
        return double(usage.ru_maxrss) / (1024.0 * 1024.0); // bytes there
#else
        return double(usage.ru_maxrss) / 1024.0; // KiB
#endif
    }
#endif
    return -1;
#endif
}

double cpuSeconds()
{
#if defined(Q_OS_WIN)
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    return seconds(kernel) + seconds(user);
#elif defined(Q_OS_UNIX)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    // Seconds and microseconds are summed apart; a microsecond total above one million still comes
    // out right because it is divided, not carried.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#else
    return -1;
#endif
}

bool parentHasGone()
{
#if defined(Q_OS_WIN)
    // The parent's handle, opened once: a process id can be reused, a handle cannot.
    static const HANDLE parent = [] {
        const DWORD id = parentProcessId();
        return id ? OpenProcess(SYNCHRONIZE, FALSE, id) : HANDLE(nullptr);
    }();
    // A null handle (no parent id found, or OpenProcess failed) counts as gone; otherwise a
    // zero-timeout wait is signalled once the parent has exited.
    return !parent || WaitForSingleObject(parent, 0) == WAIT_OBJECT_0;
#elif defined(Q_OS_UNIX)
    // An ended parent makes the process be reparented, so getppid returns another id than the one
    // captured by the first call.
    static const pid_t parent = getppid();
    return getppid() != parent;
#else
    return false;
#endif
}

// `done` is tested before each step, so a condition already true returns at once; the limit is
// checked only between steps, so a wait can overrun limitMs by about one 10 ms step plus the time
// `done` takes.
bool waitForRealTime(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}
