#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

// Shows a dialog window-modally and suspends the calling task until it closes, without a nested event
// loop: other tasks, redraws and timers go on meanwhile. Returns the dialog's result code, or
// QDialog::Rejected when the dialog was destroyed before it closed. The dialog deletes itself on close.
// The argument is a plain pointer on purpose: GCC 12 destroys a by-value argument with a destructor of its
// own (such as a QPointer) twice when the call stands inside a co_await expression.
QCoro::Task<int> showDialog(QDialog *dialog);
