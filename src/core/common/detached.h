#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Starts a task that nobody awaits. Whatever escapes it is written to the event log as an error
// ("<what>: <failure text>") instead of being silently dropped.
void detached(QCoro::Task<> task, const QString &what);
