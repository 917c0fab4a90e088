#include "shared/async_dialog.h"

#include <QCoreApplication>

#include <coroutine>
#include <memory>

namespace {

// Resumes the waiting task on a later turn of the event loop once the dialog is gone. (QCoro's signal
// awaiter delivers through the sender itself, so an awaited destroyed() would never arrive.)
struct DialogGone
{
    QPointer<QDialog> dialog;

    bool await_ready() const noexcept { return dialog.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QObject::connect(dialog.data(), &QObject::destroyed, [waiting] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<int> showDialog(QDialog *shown)
{
    const QPointer<QDialog> dialog = shown;
    if (!dialog)
        co_return QDialog::Rejected;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Shared with the connection, which must not point into this frame once the dialog is gone.
    const auto result = std::make_shared<int>(QDialog::Rejected);
    QObject::connect(dialog, &QDialog::finished, dialog, [result](int code) { *result = code; });
    dialog->open();
    // Waiting for destroyed() also ends the wait when the dialog is torn down with its window.
    // A named awaiter: GCC 12 miscopies a braced temporary inside a co_await expression.
    const DialogGone gone{dialog};
    co_await gone;
    co_return *result;
}
