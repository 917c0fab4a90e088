#pragma once

#include <QLockFile>
#include <QString>

// Takes a lock file shared with another process of this application (the window and quarnhub-cli over one
// data folder), waiting at most waitMs. A holder that died leaves its lock file behind: one that names its
// process is taken over at once, as QLockFile sees that the process is gone; one that a process was killed
// in the middle of writing (empty or unreadable) names no one, and is taken over once it has stayed so for
// the whole wait, which a live holder never lets happen: it writes its name as it creates the file.
inline bool lockSharedFile(QLockFile &lock, int waitMs)
{
    if (lock.tryLock(waitMs))
        return true;
    if (lock.error() != QLockFile::LockFailedError)
        return false;
    qint64 pid = 0;
    QString hostName;
    QString appName;
    if (lock.getLockInfo(&pid, &hostName, &appName))
        return false; // a live holder that says who it is
    lock.removeStaleLockFile();
    return lock.tryLock(0);
}
