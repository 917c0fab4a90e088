/*
 * Shows the event log as a filtered list and a detail view inside one widget, which keeps its own
 * English, left-to-right, light look. An EventLogModel over the EventLog singleton feeds an
 * EventLogFilter proxy, which the list draws through RecordDelegate; the tab bar, status box and
 * search field set the proxy's view, outcome and search text. Clicking or activating a row
 * remembers its record's serial and switches to the detail page, which refreshDetails rereads from
 * the log whenever the model's data changes. saveRecords asks for a path, through a replaceable
 * asker or a file dialog, and writes the details of the shown records to it in one piece.
 */
#include "debug/debug_view.h"

#include "shared/theme.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// showView casts the tab index to EventLogFilter::View, so this order must follow that enum's
// values.
const QStringList kViews{QStringLiteral("All"), QStringLiteral("Logs"), QStringLiteral("Network"),
                         QStringLiteral("Navigation")};
// The status box's index is cast to EventLogFilter::Outcome, so this order must follow that enum's
// values.
const QStringList kOutcomes{QStringLiteral("All"), QStringLiteral("Error"), QStringLiteral("Success")};

// The light palette with every role fixed, so that a switch of the window to the dark theme leaves it as it
// is.
QPalette fixedLightPalette()
{
    const QPalette light = Theme::palette(false);
    // Setting each brush in a fresh palette marks every role as explicitly set, which is what
    // stops colours being inherited from the parent.
    QPalette fixed;
    for (int group = 0; group < int(QPalette::NColorGroups); ++group) {
        for (int role = 0; role < int(QPalette::NColorRoles); ++role) {
            const auto colorGroup = QPalette::ColorGroup(group);
            const auto colorRole = QPalette::ColorRole(role);
            fixed.setBrush(colorGroup, colorRole, light.brush(colorGroup, colorRole));
        }
    }
    return fixed;
}

QColor markColor(EventLogModel::Mark mark, const QPalette &palette)
{
    switch (mark) {
    case EventLogModel::Mark::Info:
        return Theme::accent(palette);
    case EventLogModel::Mark::Error:
    case EventLogModel::Mark::Failed:
        return Theme::errorColor(palette);
    case EventLogModel::Mark::Success:
        return Theme::successColor(palette);
    case EventLogModel::Mark::Pending:
        return palette.color(QPalette::PlaceholderText);
    case EventLogModel::Mark::Navigation:
        return QColor(0x6a, 0x4f, 0xb3);
    }
    // Reached only for a mark value outside the enum, which falls back to the plain text colour.
    return palette.color(QPalette::Text);
}

// One record in two lines: a coloured badge (level, method or NAV), the title and, for a request, its
// outcome at the end of the first line; the time and the source or address below.
class RecordDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kPadding = 8;
    static constexpr int kBadgeWidth = 64;

    // Every row gets the same height: two text lines, padding above and below, and a 4 px gap
    // between the lines. With a 16 px font height that is 16*2 + 8*2 + 4 = 52 px.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        const QFontMetrics metrics(option.font);
        return {option.rect.width(), metrics.height() * 2 + kPadding * 2 + 4};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The style draws only the selection and hover background from this copy; the text is
        // cleared because the delegate paints all the text itself.
        background.text.clear();
        const QWidget *widget = option.widget;
        // Without a view widget there is no style to ask, so no background is drawn.
        QStyle *style = widget ? widget->style() : nullptr;
        if (style)
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A painter takes the application's direction, not the view's: the viewer stays left to right.
        painter->setLayoutDirection(option.direction);
        const QPalette &palette = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        const QFontMetrics metrics(option.font);
        const QRect area = option.rect.adjusted(Theme::kSpacing, kPadding, -Theme::kSpacing, -kPadding);
        const int lineHeight = metrics.height();
        const QRect firstLine(area.left(), area.top(), area.width(), lineHeight);
        // The 4 px gap here matches the +4 in sizeHint.
        const QRect secondLine(area.left(), area.top() + lineHeight + 4, area.width(), lineHeight);

        const auto mark = EventLogModel::Mark(index.data(EventLogModel::MarkRole).toInt());
        const QColor colour = markColor(mark, palette);

        // The badge.
        QFont badgeFont = option.font;
        badgeFont.setBold(true);
        badgeFont.setPointSizeF(option.font.pointSizeF() * 0.85);
        const QRect badge(firstLine.left(), firstLine.top(), kBadgeWidth, lineHeight);
        QColor fill = colour;
        // An alpha of 36 out of 255 gives a faint tint of the mark colour behind badge text drawn
        // at full strength.
        fill.setAlpha(36);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(badge, 4, 4);
        painter->setFont(badgeFont);
        painter->setPen(colour);
        painter->drawText(badge, Qt::AlignCenter, index.data(EventLogModel::BadgeRole).toString());

        // The outcome of a request, at the end of the first line.
        const QString status = index.data(EventLogModel::StatusTextRole).toString();
        int statusWidth = 0;
        if (!status.isEmpty()) {
            // Reserves the status width on the right so that the title is elided before reaching
            // it. For example, a status 40 px wide makes the title rectangle 40 + kSpacing px
            // narrower.
            statusWidth = QFontMetrics(badgeFont).horizontalAdvance(status) + Theme::kSpacing;
            painter->setFont(badgeFont);
            painter->setPen(colour);
            // AlignAbsolute makes AlignRight mean the physical right edge whatever direction the
            // painter has.
            painter->drawText(firstLine, Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter, status);
        }

        const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // On a selected row the second line uses the highlighted text colour as well, because the
        // placeholder colour could fade into the highlight.
        QColor secondary = selected ? text : palette.color(QPalette::PlaceholderText);
        // badge.right() is left + 63, so +1 lands on the badge's end. With the line starting at
        // 20, textLeft is 84 + kSpacing/2 + 4.
        const int textLeft = badge.right() + 1 + Theme::kSpacing / 2 + 4;
        const QRect titleRect(textLeft, firstLine.top(), firstLine.right() - textLeft - statusWidth,
                              lineHeight);
        painter->setFont(option.font);
        painter->setPen(text);
        painter->drawText(titleRect, Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(index.data(EventLogModel::TitleRole).toString(), Qt::ElideRight,
                                             titleRect.width()));
        // The subtitle is elided in the middle, so both the start and the end of a long source or
        // address stay visible.
        const QRect subtitleRect(textLeft, secondLine.top(), secondLine.right() - textLeft, lineHeight);
        painter->setPen(secondary);
        painter->drawText(subtitleRect, Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(index.data(EventLogModel::SubtitleRole).toString(),
                                             Qt::ElideMiddle, subtitleRect.width()));

        QColor rule = palette.color(QPalette::Mid);
        rule.setAlpha(60);
        painter->setPen(rule);
        // A faint line at each row's bottom edge separates the records.
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

} // namespace

// The look is applied before any child exists, so every child inherits it. The list page is stack
// index 0 and the detail page index 1; showRecord and showList switch by these numbers. The tabs
// are added before currentChanged is connected, so the explicit showView(0) is what sets the
// filter's first view and hides the status controls.
DebugView::DebugView(QWidget *parent)
    : QWidget(parent), m_model(new EventLogModel(EventLog::instance(), this)),
      m_filter(new EventLogFilter(this))
{
    m_filter->setSourceModel(m_model);
    applyLook();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);
    auto *listPage = new QWidget(m_pages);
    auto *detailPage = new QWidget(m_pages);
    buildList(listPage);
    buildDetails(detailPage);
    m_pages->addWidget(listPage);
    m_pages->addWidget(detailPage);
    showView(0);
}

DebugView::~DebugView() = default;

void DebugView::applyLook()
{
    // The viewer keeps its own language, direction and colours; the window's choices stop here.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setLayoutDirection(Qt::LeftToRight);
    setPalette(fixedLightPalette());
    setAutoFillBackground(true);
}

void DebugView::buildList(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(Theme::kSpacing, Theme::kSpacing, Theme::kSpacing, Theme::kSpacing);
    layout->setSpacing(Theme::kSpacing / 2);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(Theme::kSpacing);
    m_views = new QTabBar(page);
    m_views->setObjectName(QStringLiteral("views"));
    m_views->setAccessibleName(QStringLiteral("Views"));
    m_views->setDrawBase(false);
    m_views->setExpanding(false);
    // The tabs are added before the connection below is made, so their addition never reaches
    // showView.
    for (const QString &view : kViews)
        m_views->addTab(view);
    connect(m_views, &QTabBar::currentChanged, this, &DebugView::showView);
    bar->addWidget(m_views);

    m_outcomeLabel = new QLabel(QStringLiteral("Status"), page);
    m_outcome = new QComboBox(page);
    m_outcome->setObjectName(QStringLiteral("outcome"));
    m_outcome->setAccessibleName(QStringLiteral("Status"));
    m_outcome->addItems(kOutcomes);
    m_outcomeLabel->setBuddy(m_outcome);
    connect(m_outcome, &QComboBox::currentIndexChanged, this, [this](int index) {
        // std::max turns an index of -1, meaning no current item, into 0, the All outcome. The
        // empty state is refreshed because the filter's row count may have changed.
        m_filter->setOutcome(EventLogFilter::Outcome(std::max(0, index)));
        updateEmptyState();
    });
    bar->addWidget(m_outcomeLabel);
    bar->addWidget(m_outcome);
    bar->addStretch();

    m_search = new QLineEdit(page);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setAccessibleName(QStringLiteral("Search"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(220);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Spaces typed before or after the search text do not change which records match.
        m_filter->setSearchText(text.trimmed());
        updateEmptyState();
    });
    bar->addWidget(m_search);
    m_save = new QPushButton(QStringLiteral("Save…"), page);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setAccessibleName(QStringLiteral("Save the records shown to a file"));
    m_save->setToolTip(m_save->accessibleName());
    connect(m_save, &QPushButton::clicked, this, &DebugView::saveRecords);
    bar->addWidget(m_save);
    layout->addLayout(bar);
    m_saveResult = new QLabel(page);
    m_saveResult->setObjectName(QStringLiteral("saveResult"));
    // Plain text makes a path or error message show exactly as written, even if it contains markup
    // characters.
    m_saveResult->setTextFormat(Qt::PlainText);
    m_saveResult->setWordWrap(true);
    m_saveResult->hide();
    layout->addWidget(m_saveResult);

    m_list = new QListView(page);
    m_list->setObjectName(QStringLiteral("records"));
    m_list->setAccessibleName(QStringLiteral("Records"));
    m_list->setModel(m_filter);
    m_list->setItemDelegate(new RecordDelegate(m_list));
    // This is valid because RecordDelegate::sizeHint ignores the index, so the view can measure
    // one row and use it for all.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(m_list, &QListView::clicked, this, &DebugView::showRecord);
    // Both a click and activation, such as Enter, open the record.
    connect(m_list, &QListView::activated, this, &DebugView::showRecord);

    m_empty = new QLabel(QStringLiteral("No records"), page);
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setAlignment(Qt::AlignCenter);

    // Swaps between the list and the "No records" label; updateEmptyState picks which one is
    // shown.
    m_listOrEmpty = new QStackedWidget(page);
    m_listOrEmpty->addWidget(m_list);
    m_listOrEmpty->addWidget(m_empty);
    layout->addWidget(m_listOrEmpty, 1);

    connect(m_filter, &QAbstractItemModel::rowsInserted, this, &DebugView::updateEmptyState);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &DebugView::updateEmptyState);
    connect(m_filter, &QAbstractItemModel::modelReset, this, &DebugView::updateEmptyState);
    // Every change to the filter's rows can empty it or fill it again, so each one re-checks the
    // empty state.
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &DebugView::updateEmptyState);
    // An answer that arrives while its request is open shows at once.
    connect(m_model, &QAbstractItemModel::dataChanged, this, &DebugView::refreshDetails);
}

void DebugView::buildDetails(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(Theme::kSpacing, Theme::kSpacing, Theme::kSpacing, Theme::kSpacing);
    layout->setSpacing(Theme::kSpacing / 2);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(Theme::kSpacing);
    m_back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Back"), page);
    m_back->setObjectName(QStringLiteral("back"));
    connect(m_back, &QPushButton::clicked, this, &DebugView::showList);
    bar->addWidget(m_back);
    m_detailTitle = new QLabel(page);
    m_detailTitle->setObjectName(QStringLiteral("detail_title"));
    m_detailTitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = m_detailTitle->font();
    bold.setBold(true);
    m_detailTitle->setFont(bold);
    bar->addWidget(m_detailTitle, 1);
    layout->addLayout(bar);

    m_details = new QPlainTextEdit(page);
    m_details->setObjectName(QStringLiteral("details"));
    m_details->setAccessibleName(QStringLiteral("Record details"));
    m_details->setReadOnly(true);
    // The fixed-width system font keeps the columns of the details text aligned.
    m_details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_details, 1);
}

void DebugView::changeEvent(QEvent *event)
{
    // Nothing to translate: the viewer speaks English only. A window palette or direction set from outside
    // is put back (the own palette has every role fixed, so this happens only if someone set it directly).
    if (event->type() == QEvent::PaletteChange && palette() != fixedLightPalette())
        setPalette(fixedLightPalette());
    QWidget::changeEvent(event);
}

void DebugView::showView(int index)
{
    // The clamp maps -1, meaning no current tab, to 0 and any index past the last tab to 3, before
    // the cast to View.
    const auto view = EventLogFilter::View(std::clamp(index, 0, int(kViews.size()) - 1));
    m_filter->setView(view);
    // The status filter applies to network records only, so its controls appear only in the
    // Network view.
    const bool network = view == EventLogFilter::View::Network;
    m_outcomeLabel->setVisible(network);
    m_outcome->setVisible(network);
    updateEmptyState();
}

void DebugView::showRecord(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // The serial, unlike the row, still names the same record after filtering or new records move
    // the rows.
    m_openSerial = index.data(EventLogModel::SerialRole).toULongLong();
    refreshDetails();
    m_pages->setCurrentIndex(1);
    // Focus moves to Back so that the keyboard can return to the list at once.
    m_back->setFocus();
}

void DebugView::showList()
{
    // 0 marks that no record is open; refreshDetails then does nothing.
    m_openSerial = 0;
    m_pages->setCurrentIndex(0);
    m_list->setFocus();
}

void DebugView::refreshDetails()
{
    if (m_openSerial == 0)
        return;
    const EventRecord *record = EventLog::instance().findBySerial(m_openSerial);
    if (!record)
        return; // dropped from the log meanwhile: the text already shown stays
    const QString title = EventLogModel::badge(*record) + QLatin1Char(' ') + EventLogModel::title(*record);
    const QString text = EventLogModel::details(*record);
    m_detailTitle->setText(title);
    // The text is only replaced when it has changed. A dataChanged for another row therefore does
    // not reset the scroll position and selection, which setPlainText would lose.
    if (m_details->toPlainText() != text)
        m_details->setPlainText(text);
}

void DebugView::updateEmptyState()
{
    // The cast gives both branches of the conditional one pointer type, since QLabel and QListView
    // differ.
    m_listOrEmpty->setCurrentWidget(m_filter->rowCount() == 0 ? static_cast<QWidget *>(m_empty) : m_list);
}

namespace {

DebugView::SavePathAsker &savePathAsker()
{
    // One asker is shared by every DebugView. It is empty until setSavePathAsker is called, and
    // while it is empty saveRecords uses the file dialog.
    static DebugView::SavePathAsker asker;
    return asker;
}

} // namespace

void DebugView::setSavePathAsker(SavePathAsker asker)
{
    savePathAsker() = std::move(asker);
}

// Returns nothing on success, or the file's error text at the first failed step.
std::optional<QString> DebugView::saveShownRecords(const QString &path) const
{
    // Written whole or not at all: a full disk never leaves half a file that looks complete.
    QSaveFile file(path);
    // Text mode turns "\n" into the platform's line ending when writing.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return file.errorString();
    QByteArray text;
    int written = 0;
    // Walks the rows in the order shown, mapping each one to the source model to reach its record.
    // Rows without a record are skipped, and a separator goes only between records actually
    // written: written++ is 0 for the first.
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        const QModelIndex source = m_filter->mapToSource(m_filter->index(row, 0));
        const EventRecord *record = m_model->record(source);
        if (!record)
            continue;
        if (written++ > 0)
            text += "\n----------------------------------------\n\n";
        text += EventLogModel::details(*record).toUtf8();
    }
    // A short write returns before commit, so QSaveFile discards its temporary file and leaves any
    // existing file untouched.
    if (file.write(text) != text.size())
        return file.errorString();
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

void DebugView::saveRecords()
{
    const SavePathAsker &asker = savePathAsker();
    const QString path = asker ? asker(this)
                               : QFileDialog::getSaveFileName(this, QStringLiteral("Save the records shown"),
                                                              QStringLiteral("quarnhub-events.txt"),
                                                              QStringLiteral("Text files (*.txt)"));
    // An empty path means the dialog was cancelled or the asker returned nothing, and nothing is
    // written.
    if (path.isEmpty())
        return;
    const int shown = m_filter->rowCount();
    const std::optional<QString> failure = saveShownRecords(path);
    // For example, a successful save gives "Saved 12 records to /tmp/events.txt"; the count is the
    // filter's row count taken before writing.
    m_saveResult->setText(failure ? QStringLiteral("Could not save to %1: %2").arg(path, *failure)
                                  : QStringLiteral("Saved %1 records to %2").arg(shown).arg(path));
    // The result's text is set as its accessible name as well, so that assistive tools read out
    // the outcome.
    m_saveResult->setAccessibleName(m_saveResult->text());
    m_saveResult->show();
}
