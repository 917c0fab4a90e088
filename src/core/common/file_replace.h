#pragma once

#include <QString>

#include <chrono>
#include <functional>

// Replacing a file that another process holds open: on Windows the replace is refused while, say, a
// virus scanner or the other QuarnHUB process (window or command line) reads the file, and that hold is
// usually over within a fraction of a second. On Unix a replace is never refused for that reason.
namespace FileReplace {

struct RetryPlan
{
    int attempts = 1;
    std::chrono::milliseconds pause{0}; // between two attempts
};

// Six attempts within about a quarter of a second on Windows; one elsewhere.
RetryPlan platformPlan();

// Runs `attempt` until it succeeds or the plan's attempts are used up; returns whether it succeeded.
bool retrying(const std::function<bool()> &attempt, RetryPlan plan = platformPlan());

// Moves `from` over `to` (replacing it), retrying by the plan. On failure `error`, if given, says why.
bool rename(const QString &from, const QString &to, QString *error = nullptr,
            RetryPlan plan = platformPlan());

} // namespace FileReplace
