/*
 * Asks a child process to stop as Ctrl+C or Ctrl+Break would, first giving it a process group of
 * its own on Windows.
 */
#include "child_process.h"

#include <QProcess>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#elif defined(Q_OS_UNIX)
#include <csignal>
#include <sys/types.h>
#endif

void makeStoppable([[maybe_unused]] QProcess &process)
{
#if defined(Q_OS_WIN)
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NEW_PROCESS_GROUP; });
#endif
}

bool askToStop(QProcess &process)
{
    const qint64 id = process.processId();
    // Zero means the process is not running, so no stop request is sent.
    if (id <= 0)
        return false;
#if defined(Q_OS_WIN)
    // The group's id is the id of the process that leads it.
    return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(id)) != 0;
#elif defined(Q_OS_UNIX)
    return ::kill(pid_t(id), SIGINT) == 0;
#else
    return false;
#endif
}
