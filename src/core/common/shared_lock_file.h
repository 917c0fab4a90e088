#pragma once

#include <QFile>
#include <QLockFile>
#include <QString>

// QLockFile removes a dead holder's lock under a second lock file, "<lock>.rmlock". A process killed while it
// was creating that one leaves it empty, and QLockFile then refuses to take over the dead holder's lock until
// the empty file is 30 s old: every process in between waits its whole wait for nothing. An empty remover's
// lock names no one, so it is removed here. True when there was one.
inline bool removeBlankRemoverLock(const QString &lockPath)
{
    const QString removerPath = lockPath + QStringLiteral(".rmlock");
    if (!QFile::exists(removerPath))
        return false;
    QLockFile remover(removerPath);
    qint64 pid = 0;
    QString hostName;
    QString appName;
    if (remover.getLockInfo(&pid, &hostName, &appName))
        return false; // a remover that says who it is: QLockFile judges it
    return QFile::remove(removerPath);
}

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
    if (lock.getLockInfo(&pid, &hostName, &appName)) {
        // A holder that says who it is: alive, or dead with its removal blocked by an empty remover's lock.
        return removeBlankRemoverLock(lock.fileName()) && lock.tryLock(0);
    }
    lock.removeStaleLockFile();
    return lock.tryLock(0);
}
