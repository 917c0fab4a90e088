/*
 * Shows a small untitled dialog of three stacked, equally wide buttons, each ending the dialog
 * with its own result code from Answer. answerFor turns any result code back into an answer, and
 * answerText gives each answer a short lowercase word. The button texts are set by retranslate,
 * which runs once from the constructor and again on every language change.
 */
#include "miner/add_to_monitoring_dialog.h"

#include "shared/ui_text.h"

#include <QEvent>
#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

AddToMonitoringDialog::AddToMonitoringDialog(QWidget *parent)
    : QDialog(parent), m_keep(new QPushButton(this)), m_remove(new QPushButton(this)),
      m_cancel(new QPushButton(this))
{
    setObjectName(QStringLiteral("addToMonitoringDialog"));
    setWindowTitle(QString());

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->addWidget(m_keep);
    layout->addWidget(m_remove);
    layout->addSpacing(8);
    layout->addWidget(divider);
    layout->addSpacing(8);
    layout->addWidget(m_cancel);
    // SetFixedSize holds the dialog at its layout's size hint, so it cannot be resized by hand but
    // still grows or shrinks with the length of a translation.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // With auto-default off, no button becomes the default on taking focus, so Enter alone never
    // picks an answer.
    for (QPushButton *button : {m_keep, m_remove, m_cancel}) {
        button->setAutoDefault(false);
        button->setMinimumWidth(260);
    }

    // The codes start at 100 (Keep 100, Remove 101, Cancel 102), clear of QDialog::Rejected (0)
    // and Accepted (1); Escape and the close button still end with Rejected.
    connect(m_keep, &QPushButton::clicked, this, [this] { done(Keep); });
    connect(m_remove, &QPushButton::clicked, this, [this] { done(Remove); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(Cancel); });
    retranslate();
}

AddToMonitoringDialog::Answer AddToMonitoringDialog::answerFor(int resultCode)
{
    switch (resultCode) {
    case Keep:
    case Remove:
    case Cancel:
        // Example: 101 gives Remove, while 0, 1 or 99 all fall to NoAnswer.
        return Answer(resultCode);
    default:
        return NoAnswer;
    }
}

QString AddToMonitoringDialog::answerText(Answer answer)
{
    switch (answer) {
    case Keep:
        return QStringLiteral("keep");
    case Remove:
        return QStringLiteral("remove");
    case Cancel:
        return QStringLiteral("cancel");
    default:
        // NoAnswer, like any value outside the three answers, gets an empty string.
        return {};
    }
}

void AddToMonitoringDialog::retranslate()
{
    // "Add & Keep olders": a button would take the ampersand for a shortcut marker.
    const auto plain = [](QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); };
    // The lambda takes its text by value, so replace works on its own copy: "A & B" becomes "A &&
    // B", which the button shows with one ampersand.
    const AppLocalizations texts = uiText();
    m_keep->setText(plain(texts.addAndKeep()));
    m_remove->setText(plain(texts.addAndRemove()));
    m_cancel->setText(plain(texts.cancelButton()));
}

void AddToMonitoringDialog::changeEvent(QEvent *event)
{
    // The texts are rebuilt before the event goes on to QDialog, so the base class's own handling
    // is unchanged.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}
