#include "shared/async_dialog.h"

#include <QCoro/QCoroSignal>

QCoro::Task<int> showDialog(QPointer<QDialog> dialog)
{
    if (!dialog)
        co_return QDialog::Rejected;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<QObject> guard = dialog.data();
    int result = QDialog::Rejected;
    // destroyed() also ends the wait, so a dialog torn down with its window never leaves the task hanging.
    QObject::connect(dialog, &QDialog::finished, dialog, [&result](int code) { result = code; });
    dialog->open();
    co_await qCoro(guard.data(), &QObject::destroyed);
    co_return result;
}
