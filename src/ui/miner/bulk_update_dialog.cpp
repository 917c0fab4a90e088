/*
 * Shows the confirmation before a bulk firmware update, built from three values fixed at
 * construction: how many miners are selected, how many of them already run the target version, and
 * the version. Two plain-text labels carry the question and the running count, and three buttons
 * end the dialog with a code from Answer that answerFor maps back to an answer. The static text
 * builders choose singular or plural wording and format the counts; retranslate feeds them the
 * stored values from the constructor and on every language change, so the numbers never change
 * while the dialog is open.
 */
#include "miner/bulk_update_dialog.h"

#include "shared/ui_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// English grouping in every language, so 1234 reads "1,234" even under an interface language that
// groups differently.
QString grouped(qsizetype count)
{
    return QLocale(QLocale::English).toString(qint64(count));
}

} // namespace

BulkUpdateDialog::BulkUpdateDialog(qsizetype selected, qsizetype running, const QString &version,
                                   QWidget *parent)
    : QDialog(parent), m_selected(selected), m_runningCount(running), m_version(version),
      m_question(new QLabel(this)), m_running(new QLabel(this)), m_updateAll(new QPushButton(this)),
      m_skip(new QPushButton(this)), m_cancel(new QPushButton(this))
{
    setObjectName(u"bulkUpdateDialog"_s);
    setWindowTitle(uiText().updateSelectedMiners());
    m_question->setObjectName(u"bulkUpdateQuestion"_s);
    m_running->setObjectName(u"bulkUpdateRunning"_s);
    m_updateAll->setObjectName(u"bulkUpdateAll"_s);
    m_skip->setObjectName(u"bulkUpdateSkip"_s);
    m_cancel->setObjectName(u"bulkUpdateCancel"_s);

    // The figures are plain text: a version comes from the catalogue and is never read as markup.
    for (QLabel *label : {m_question, m_running}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // Wide enough for the question on one line; a long version wraps.
        label->setMinimumWidth(420);
    }
    // The bold font is copied from the label's own font, so only the weight differs from the
    // running-count label.
    QFont bold = m_question->font();
    bold.setBold(true);
    m_question->setFont(bold);

    // Skipping changes nothing when none runs the version, and leaves nothing to do when all do.
    m_skip->setEnabled(running > 0 && running < selected);
    // With auto-default off on every button, Cancel stays the only default whichever button has
    // focus.
    for (QPushButton *button : {m_updateAll, m_skip, m_cancel})
        button->setAutoDefault(false);
    // Enter does the harmless thing.
    m_cancel->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The stretch pushes the buttons to the right edge, in the order Cancel, Skip, Update all.
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_skip);
    buttons->addWidget(m_updateAll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->addWidget(m_question);
    layout->addWidget(m_running);
    layout->addSpacing(16);
    layout->addLayout(buttons);
    // SetFixedSize keeps the dialog at its layout's size hint, which with the labels' minimum
    // width of 420 lets a long version wrap instead of widening it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The codes start at 100 (UpdateAll 100, SkipCurrent 101, Cancel 102), clear of
    // QDialog::Rejected and Accepted, so answerFor can tell a chosen answer from Escape or the
    // close button.
    connect(m_updateAll, &QPushButton::clicked, this, [this] { done(UpdateAll); });
    connect(m_skip, &QPushButton::clicked, this, [this] { done(SkipCurrent); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(Cancel); });
    retranslate();
    // Focus starts on Cancel, so Space as well as Enter picks the harmless answer.
    m_cancel->setFocus();
}

BulkUpdateDialog::Answer BulkUpdateDialog::answerFor(int resultCode)
{
    switch (resultCode) {
    case UpdateAll:
    case SkipCurrent:
    case Cancel:
        return Answer(resultCode);
    default:
        return NoAnswer;
    }
}

QString BulkUpdateDialog::questionText(qsizetype selected, const QString &version)
{
    const AppLocalizations texts = uiText();
    // Only a count of exactly one takes the singular text; zero and two or more take the plural.
    return selected == 1 ? texts.bulkUpdateQuestionOne(version, grouped(selected))
                         : texts.bulkUpdateQuestion(version, grouped(selected));
}

QString BulkUpdateDialog::runningText(qsizetype running, const QString &version)
{
    const AppLocalizations texts = uiText();
    // No miner running the version gets its own wording, which carries the version but no count.
    if (running == 0)
        return texts.bulkUpdateNoneRunning(version);
    // Example: 1 gives the singular text with "1", 1500 the plural text with "1,500".
    return running == 1 ? texts.bulkUpdateOneRunning(grouped(running), version)
                        : texts.bulkUpdateSomeRunning(grouped(running), version);
}

void BulkUpdateDialog::retranslate()
{
    const AppLocalizations texts = uiText();
    m_question->setText(questionText(m_selected, m_version));
    m_running->setText(runningText(m_runningCount, m_version));
    // A button reads a single ampersand as a shortcut marker; the texts mean it literally.
    m_updateAll->setText(texts.bulkUpdateAll().replace(u'&', u"&&"_s));
    m_skip->setText(texts.bulkUpdateSkip(m_version).replace(u'&', u"&&"_s));
    m_cancel->setText(texts.cancelButton().replace(u'&', u"&&"_s));
    // The title is set again here, as well as in the constructor, so it follows a language change.
    setWindowTitle(texts.updateSelectedMiners());
}

void BulkUpdateDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}
