#include "common/detached.h"

#include "common/failure.h"
#include "event_log/event_log.h"

namespace {

QCoro::Task<> guard(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        EventLog::instance().error(what + QStringLiteral(": ") + failureText(error), what);
    } catch (...) {
        EventLog::instance().error(what + QStringLiteral(": unknown failure"), what);
    }
}

} // namespace

void detached(QCoro::Task<> task, const QString &what)
{
    guard(std::move(task), what); // runs on by itself; QCoro frees the frame when it ends
}
