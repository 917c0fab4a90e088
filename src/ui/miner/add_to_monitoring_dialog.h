#pragma once

#include <QDialog>

class QPushButton;

// Asks how the selected miners join the monitoring list: added to the miners monitored already ("keep"),
// or replacing them ("remove"). It has no title; the answer is the dialog's result code.
class AddToMonitoringDialog : public QDialog
{
    Q_OBJECT
public:
    enum Answer {
        NoAnswer = QDialog::Rejected, // closed without choosing (Escape, the window's close button)
        Keep = 100,
        Remove,
        Cancel,
    };

    explicit AddToMonitoringDialog(QWidget *parent = nullptr);

    // The answer a result code stands for; anything unknown is no answer.
    static Answer answerFor(int resultCode);
    static QString answerText(Answer answer); // "keep", "remove", "cancel" or ""

    QPushButton *keepButton() const { return m_keep; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QPushButton *m_keep;
    QPushButton *m_remove;
    QPushButton *m_cancel;
};
