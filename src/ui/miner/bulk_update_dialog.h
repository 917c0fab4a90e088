#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// Asks before a bulk update flashes anything: how many miners are selected, the version they would get, and
// how many of them run it already. The answer is the dialog's result code: install on all of them, only on
// those that do not run the version yet, or nothing.
class BulkUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    enum Answer {
        NoAnswer = QDialog::Rejected, // closed without choosing (Escape, the window's close button)
        UpdateAll = 100,
        SkipCurrent,
        Cancel,
    };

    BulkUpdateDialog(qsizetype selected, qsizetype running, const QString &version,
                     QWidget *parent = nullptr);

    static Answer answerFor(int resultCode);

    // "Install firmware 2.0.1 on 800 selected miners?" and "120 of them already run 2.0.1.", in the
    // interface language.
    static QString questionText(qsizetype selected, const QString &version);
    static QString runningText(qsizetype running, const QString &version);

    QLabel *questionLabel() const { return m_question; }
    QLabel *runningLabel() const { return m_running; }
    QPushButton *updateAllButton() const { return m_updateAll; }
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    const qsizetype m_selected;
    const qsizetype m_runningCount;
    const QString m_version;
    QLabel *m_question;
    QLabel *m_running;
    QPushButton *m_updateAll;
    QPushButton *m_skip;
    QPushButton *m_cancel;
};
