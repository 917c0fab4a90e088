/*
 * Moves one file over another, repeating the attempt on a per-platform plan: retrying is the loop,
 * and rename runs std::filesystem::rename inside it and reports the error of the last try.
 */
#include "file_replace.h"

#include <QFile>
#include <QThread>

#include <filesystem>
#include <system_error>

namespace {

std::filesystem::path nativePath(const QString &path)
{
#if defined(Q_OS_WIN)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

namespace FileReplace {

RetryPlan platformPlan()
{
#if defined(Q_OS_WIN)
    // Six attempts with five pauses of 50 ms between them come to about 250 ms of waiting.
    return {6, std::chrono::milliseconds(50)};
#else
    return {1, std::chrono::milliseconds(0)};
#endif
}

bool retrying(const std::function<bool()> &attempt, RetryPlan plan)
{
    // The attempt limit is checked only after a try, so a plan with zero or fewer attempts still
    // runs once.
    for (int n = 1;; ++n) {
        if (attempt())
            return true;
        if (n >= plan.attempts)
            return false;
        // The pause blocks the calling thread; a zero pause retries at once.
        if (plan.pause.count() > 0)
            QThread::msleep(static_cast<unsigned long>(plan.pause.count()));
    }
}

bool rename(const QString &from, const QString &to, QString *error, RetryPlan plan)
{
    std::error_code failure;
    const bool done = retrying(
        [&] {
            // The error is cleared on each try, so the message reported describes the last
            // attempt.
            failure.clear();
            // std::filesystem replaces an existing target on every platform (MoveFileEx with
            // MOVEFILE_REPLACE_EXISTING on Windows); QFile::rename refuses to.
            std::filesystem::rename(nativePath(from), nativePath(to), failure);
            return !failure;
        },
        plan);
    if (!done && error)
        *error = QString::fromLocal8Bit(failure.message().c_str());
    return done;
}

} // namespace FileReplace
