#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

// Suspends the calling task until a later turn of the event loop, so that long work on the one thread
// lets the window and the network breathe between slices.
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};
