/*
 * Runs the miner fleet page: a spinner until the settings arrive, then a filter row, the miner
 * table (or a hint while the fleet is empty), progress rows for a scan and a bulk update, and an
 * action bar. Its buttons start coroutines for scanning, bulk updating, adding to monitoring and
 * exporting the shown rows as CSV; each keeps a QPointer to the page and touches the page only
 * while it still exists. Signals from the manager and the monitor drive redraw, which recomputes
 * the counts, the buttons' states and the select-all box and does nothing before the settings are
 * loaded. Texts, icons and column widths are rebuilt on language, palette and font changes.
 */
#include "miner/miner_manager_view.h"

#include "common/detached.h"
#include "common/failure.h"
#include "event_log/event_log.h"
#include "miner/add_to_monitoring_dialog.h"
#include "miner/bulk_update_dialog.h"
#include "miner/miner_manager.h"
#include "miner/miner_scan_range.h"
#include "miner/miner_table_model.h"
#include "miner/miner_table_proxy.h"
#include "miner/miner_table_view.h"
#include "miner/status_ring.h"
#include "monitor/device_monitor.h"
#include "settings/settings.h"
#include "shared/async_dialog.h"
#include "shared/icons.h"
#include "shared/snack_bar.h"
#include "shared/spinner.h"
#include "shared/theme.h"
#include "shared/ui_text.h"
#include "shared/url_launcher.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString kLogSource = u"MinerQuarnOSView"_s;

// One function-local static holds the chooser, so setSaveFileChooser replaces it for every page at
// once; while it is empty, exportShown uses the platform dialog.
MinerQuarnOSView::SaveFileChooser &saveFileChooser()
{
    static MinerQuarnOSView::SaveFileChooser chooser;
    return chooser;
}

// The platform's save dialog for the export; the chosen file lands in `chosen`.
QFileDialog *exportDialog(QWidget *parent, const QString &suggested, const std::shared_ptr<QString> &chosen)
{
    auto *dialog = new QFileDialog(parent, uiText().exportCsv(), suggested, u"CSV (*.csv)"_s);
    dialog->setObjectName(u"exportDialog"_s);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(u"csv"_s);
    // The chosen name goes into the shared string rather than being read from the dialog, so
    // askForSaveFile can return it once the dialog has finished.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString &file) { *chosen = file; });
    return dialog;
}

// Shows the save dialog window-modally, without a nested event loop.
QCoro::Task<QString> askForSaveFile(QWidget *parent, QString suggested)
{
    // Shared ownership keeps the string alive for both this coroutine and the dialog's connection,
    // whichever ends later.
    const auto chosen = std::make_shared<QString>();
    const int result = co_await showDialog(exportDialog(parent, suggested, chosen));
    // Any result other than Accepted gives an empty path, which exportShown takes as a cancel.
    co_return result == QDialog::Accepted ? *chosen : QString();
}

// A button reads a single ampersand as a shortcut marker; the texts mean it literally.
QString plainButtonText(QString text)
{
    return text.replace(QLatin1Char('&'), u"&&"_s);
}

// The select-all box: it never changes its own state. Activating it (click, space, a screen reader's
// toggle) asks the page, which changes the selection and shows the box's new state in its redraw.
class SelectAllBox : public QCheckBox
{
public:
    explicit SelectAllBox(std::function<void()> onActivated, QWidget *parent)
        : QCheckBox(parent), m_onActivated(std::move(onActivated))
    {
        // Tristate lets the page show PartiallyChecked when some but not all of the miners counted
        // are selected.
        setTristate(true);
    }

protected:
    // Overriding nextCheckState keeps QCheckBox from cycling its own state; the callback changes
    // the selection and the page then sets the state the box shows.
    void nextCheckState() override { m_onActivated(); }

private:
    std::function<void()> m_onActivated;
};

// The wrong-password dialog; its title and button follow the interface language while it is open. The
// body is the firmware's fixed wording and is not translated.
class WrongPasswordDialog : public QMessageBox
{
public:
    // The refused addresses are kept so retranslate can rebuild the informative text in a new
    // language.
    WrongPasswordDialog(const QStringList &refused, QWidget *parent) : QMessageBox(parent), m_refused(refused)
    {
        setObjectName(u"wrongPasswordDialog"_s);
        setIcon(QMessageBox::Warning);
        setText(u"Wrong Miner Password"_s);
        setTextFormat(Qt::PlainText);
        // The OK button starts with empty text; retranslate at the end of the constructor fills
        // it.
        m_ok = addButton(QString(), QMessageBox::AcceptRole);
        setDefaultButton(m_ok);
        // More than ten addresses put the full list, one per line, in the details, while the
        // informative text names only the first ten.
        if (refused.size() > kRefusedShown)
            setDetailedText(refused.join(u'\n'));
        retranslate();
    }

    // Addresses listed in the dialog itself; a longer list goes to its details.
    static constexpr qsizetype kRefusedShown = 10;

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            retranslate();
        QMessageBox::changeEvent(event);
    }

private:
    void retranslate()
    {
        const AppLocalizations texts = uiText();
        setWindowTitle(texts.wrongMinerPassword());
        m_ok->setText(plainButtonText(texts.ok()));
        // Which miners refused, after the fixed title and text.
        setInformativeText(MinerQuarnOSView::refusedText(m_refused));
    }

    const QStringList m_refused;
    QPushButton *m_ok = nullptr;
};

// A duration at a glance: "42s", "3m 05s", "2h 07m".
QString durationText(qint64 seconds)
{
    // Examples: 42 gives "42s"; 185 gives "3m 05s" (185 / 60 = 3, 185 % 60 = 5, padded to two
    // digits); 7620 gives "2h 07m", the seconds dropped once an hour is reached.
    if (seconds < 60)
        return u"%1s"_s.arg(seconds);
    if (seconds < 3600)
        return u"%1m %2s"_s.arg(seconds / 60).arg(qlonglong(seconds % 60), 2, 10, QLatin1Char('0'));
    return u"%1h %2m"_s.arg(seconds / 3600).arg(qlonglong((seconds % 3600) / 60), 2, 10, QLatin1Char('0'));
}

QIcon spinnerIcon(const QSize &size, qreal pixelRatio, const QColor &colour, int phase)
{
    // The pixmap is sized in device pixels and tagged with the ratio, so the spinner stays sharp
    // on a high-density screen.
    QPixmap pixmap(size * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    StatusRing::paintSpinner(painter, QRectF(QPointF(0, 0), QSizeF(size)), colour, phase);
    painter.end();
    QIcon icon;
    // The same pixmap serves the disabled mode, so the scan button, disabled while a scan runs,
    // shows the spinner without greying it out.
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

} // namespace

// Every child is created in the initialiser list with its final parent; the code below only names
// and places them.
MinerQuarnOSView::MinerQuarnOSView(MinerManager &manager, DeviceMonitor &monitor, QWidget *parent)
    : QWidget(parent), m_manager(manager), m_monitor(monitor), m_ticker(new SpinnerTicker(this)),
      m_stack(new QStackedWidget(this)), m_loadingView(new QWidget(m_stack)),
      m_loadingLabel(new QLabel(m_loadingView)), m_contentView(new QWidget(m_stack)),
      m_filterRow(new QWidget(m_contentView)), m_filterBox(new QLineEdit(m_filterRow)),
      m_shownLabel(new QLabel(m_filterRow)), m_exportButton(new QPushButton(m_filterRow)),
      m_tableStack(new QStackedWidget(m_contentView)), m_emptyHint(new QLabel(m_tableStack)),
      m_model(new MinerTableModel(manager, this)),
      m_table(new MinerTableView(m_model, m_ticker, m_tableStack)),
      m_scanProgressRow(new QWidget(m_contentView)), m_scanProgressBar(new QProgressBar(m_scanProgressRow)),
      m_scanProgressLabel(new QLabel(m_scanProgressRow)), m_scanButton(new QPushButton(m_contentView)),
      m_updateButton(new QPushButton(m_contentView)), m_addButton(new QPushButton(m_contentView)),
      m_updateProgressRow(new QWidget(m_contentView)), m_updateProgressLabel(new QLabel(m_updateProgressRow)),
      m_stopButton(new QPushButton(m_updateProgressRow)),
      m_selectAllBox(new SelectAllBox([this] { onSelectAllActivated(); }, m_contentView))
{
    setObjectName(u"minerManagerView"_s);

    // Loading: a spinner above "Loading..." until the settings are at hand.
    auto *spinner = new Spinner(m_loadingView, 40, m_ticker);
    spinner->setObjectName(u"loadingSpinner"_s);
    spinner->setAccessibleName(u"Loading..."_s);
    m_loadingView->setObjectName(u"loadingView"_s);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    auto *loadingLayout = new QVBoxLayout(m_loadingView);
    loadingLayout->addStretch();
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addSpacing(16);
    loadingLayout->addWidget(m_loadingLabel, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();

    m_contentView->setObjectName(u"contentView"_s);
    m_table->setObjectName(u"minerTable"_s);

    // Above the table: the filter, how many rows it lets through, and the export of what is shown.
    m_filterBox->setObjectName(u"filterBox"_s);
    m_filterBox->setMinimumWidth(280);
    // The page watches the filter box's key presses so Escape can clear a non-empty filter (see
    // eventFilter).
    m_filterBox->installEventFilter(this);
    m_shownLabel->setObjectName(u"shownCount"_s);
    m_shownLabel->setTextFormat(Qt::PlainText);
    m_exportButton->setObjectName(u"exportButton"_s);
    m_exportButton->setAutoDefault(false);
    m_exportButton->setMinimumHeight(36);
    // Each change of the text refilters, then recounts the shown rows and redraws, since the
    // select-all box depends on which rows are shown.
    connect(m_filterBox, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_table->proxy()->setFilterText(text);
        updateShownCount();
        redraw();
    });
    connect(m_exportButton, &QPushButton::clicked, this,
            [this] { detached(exportShown(), u"Export CSV"_s); });
    // WidgetWithChildrenShortcut fires the find key only while focus is inside this page; the
    // visibility check ignores it while the loading view is current.
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        if (!m_contentView->isVisible())
            return;
        m_filterBox->setFocus(Qt::ShortcutFocusReason);
        m_filterBox->selectAll();
    });

    // An empty fleet says how to fill it instead of showing an empty grid.
    m_tableStack->setObjectName(u"tableStack"_s);
    m_emptyHint->setObjectName(u"emptyFleetHint"_s);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setTextFormat(Qt::PlainText);
    m_emptyHint->setMargin(32);
    m_tableStack->addWidget(m_table);
    m_tableStack->addWidget(m_emptyHint);
    // The rows shown change with a scan, a refresh (a changed row may leave the filter) and the filter.
    MinerTableProxy *proxy = m_table->proxy();
    // Insertions and removals in the proxy cover both fleet changes and rows entering or leaving
    // the filter; a model reset covers a rebuilt table.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(proxy, signal, this, &MinerQuarnOSView::updateShownCount);
    connect(proxy, &QAbstractItemModel::modelReset, this, &MinerQuarnOSView::updateShownCount);
    m_scanButton->setObjectName(u"scanButton"_s);
    m_updateButton->setObjectName(u"updateButton"_s);
    m_addButton->setObjectName(u"addToMonitoringButton"_s);
    m_selectAllBox->setObjectName(u"selectAllBox"_s);
    for (QPushButton *button : {m_scanButton, m_updateButton, m_addButton}) {
        button->setMinimumHeight(36);
        button->setAutoDefault(false);
    }
    // Scanning is what the page is for: its button carries the accent, the other two stay quiet.
    Theme::setPrimary(m_scanButton);

    // The scan's progress: a thin bar and one line of figures, shown only while a scan runs.
    m_scanProgressRow->setObjectName(u"scanProgress"_s);
    m_scanProgressBar->setObjectName(u"scanProgressBar"_s);
    m_scanProgressLabel->setObjectName(u"scanProgressLabel"_s);
    m_scanProgressBar->setTextVisible(false);
    m_scanProgressBar->setFixedHeight(6);
    m_scanProgressBar->setAccessibleName(u"Scan progress"_s);
    auto *progressLayout = new QVBoxLayout(m_scanProgressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(4);
    progressLayout->addWidget(m_scanProgressBar);
    progressLayout->addWidget(m_scanProgressLabel);
    // The row starts hidden; scanningChanged, or a scan already running at construction, shows it.
    m_scanProgressRow->hide();

    // The bulk update's figures and its Stop button, shown from the first bulk update on.
    m_updateProgressRow->setObjectName(u"updateProgress"_s);
    m_updateProgressLabel->setObjectName(u"updateProgressLabel"_s);
    m_updateProgressLabel->setTextFormat(Qt::PlainText);
    m_updateProgressLabel->setAccessibleName(u"Bulk update progress"_s);
    m_stopButton->setObjectName(u"stopUpdateButton"_s);
    m_stopButton->setMinimumHeight(36);
    m_stopButton->setAutoDefault(false);
    auto *updateLayout = new QHBoxLayout(m_updateProgressRow);
    updateLayout->setContentsMargins(0, 0, 0, 0);
    updateLayout->setSpacing(16);
    updateLayout->addWidget(m_updateProgressLabel, 1);
    updateLayout->addWidget(m_stopButton);
    // Both start hidden; updatingChanged, or the check further down for an update already under
    // way, shows them.
    m_stopButton->hide();
    m_updateProgressRow->hide();

    auto *actions = new QHBoxLayout;
    actions->setSpacing(16);
    actions->addWidget(m_scanButton);
    actions->addWidget(m_updateButton);
    actions->addWidget(m_addButton);
    actions->addStretch();
    actions->addWidget(m_selectAllBox);

    m_filterRow->setObjectName(u"filterRow"_s);
    auto *filterRow = new QHBoxLayout(m_filterRow);
    filterRow->setContentsMargins(0, 0, 0, 0);
    filterRow->setSpacing(16);
    filterRow->addWidget(m_filterBox);
    filterRow->addWidget(m_shownLabel);
    filterRow->addStretch();
    filterRow->addWidget(m_exportButton);

    auto *contentLayout = new QVBoxLayout(m_contentView);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(16);
    contentLayout->addWidget(m_filterRow);
    contentLayout->addWidget(m_tableStack, 1);
    contentLayout->addWidget(m_scanProgressRow);
    contentLayout->addWidget(m_updateProgressRow);
    contentLayout->addLayout(actions);

    // Tab goes in reading order: the filter row, the table, the bulk update's Stop, then the action bar.
    setTabOrder(m_filterBox, m_exportButton);
    setTabOrder(m_exportButton, m_table);
    setTabOrder(m_table, m_stopButton);
    setTabOrder(m_stopButton, m_scanButton);
    setTabOrder(m_scanButton, m_updateButton);
    setTabOrder(m_updateButton, m_addButton);
    setTabOrder(m_addButton, m_selectAllBox);

    m_stack->addWidget(m_loadingView);
    m_stack->addWidget(m_contentView);
    // The loading view stays current until loadSettings switches to the content view.
    m_stack->setCurrentWidget(m_loadingView);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(m_stack);

    connect(m_scanButton, &QPushButton::clicked, this,
            [this] { detached(scanNetwork(), u"Network scan"_s); });
    connect(m_updateButton, &QPushButton::clicked, this,
            [this] { detached(updateMiners(), u"Bulk Update"_s); });
    connect(m_addButton, &QPushButton::clicked, this,
            [this] { detached(addToMonitoring(), u"Add to Monitoring"_s); });
    // Stop is disabled at once, so a second click cannot repeat the request; updatingChanged
    // enables it again when the next update starts.
    connect(m_stopButton, &QPushButton::clicked, this, [this] {
        m_stopButton->setEnabled(false);
        m_manager.stopUpdate();
    });
    connect(m_table, &MinerTableView::addressActivated, this, &MinerQuarnOSView::openMinerPage);
    connect(m_ticker, &SpinnerTicker::tick, this, &MinerQuarnOSView::updateScanSpinner);

    // The page redraws whenever the fleet, the selection or the monitor notifies. A miner's own
    // notification changes nothing but that miner's row, which the table repaints by itself.
    connect(&m_manager, &MinerManager::minerChanged, this, [this] { m_minerNotified = true; });
    // A minerChanged sets the flag, and the next changed signal then skips its redraw;
    // std::exchange clears the flag, so only that one signal is skipped.
    connect(&m_manager, &MinerManager::changed, this, [this] {
        if (std::exchange(m_minerNotified, false))
            return;
        redraw();
    });
    connect(&m_monitor, &DeviceMonitor::changed, this, &MinerQuarnOSView::redraw);
    connect(&m_manager, &MinerManager::scanProgressChanged, this, &MinerQuarnOSView::showScanProgress);
    // A starting scan fills the bar before the row appears, so figures from an earlier scan never
    // show; the count is refreshed because the empty hint depends on whether a scan runs.
    connect(&m_manager, &MinerManager::scanningChanged, this, [this](bool scanning) {
        if (scanning)
            showScanProgress(m_manager.scanProgress());
        m_scanProgressRow->setVisible(scanning);
        updateShownCount();
    });
    connect(&m_manager, &MinerManager::updateProgressChanged, this, &MinerQuarnOSView::showUpdateProgress);
    // The row stays visible once an update ends, with Stop hidden, so its final figures remain
    // readable.
    connect(&m_manager, &MinerManager::updatingChanged, this, [this](bool running) {
        m_stopButton->setVisible(running);
        m_stopButton->setEnabled(running);
        m_updateProgressRow->show();
        showUpdateProgress(m_manager.updateProgress());
    });
    // A page created while an update runs, or after one has left a non-zero total, shows the
    // figures at once instead of waiting for the next signal.
    if (m_manager.isUpdating() || m_manager.updateProgress().total > 0) {
        m_stopButton->setVisible(m_manager.isUpdating());
        m_updateProgressRow->show();
        showUpdateProgress(m_manager.updateProgress());
    }
    // A page opened while a scan runs shows where it stands.
    if (m_manager.isScanning()) {
        showScanProgress(m_manager.scanProgress());
        m_scanProgressRow->show();
    }

    // Texts, icons and counts are set once here; loadSettings then switches to the content view
    // and redraws.
    retranslate();
    refreshIcons();
    updateShownCount();
    detached(loadSettings(), u"MinerQuarnOSView"_s);
}

MinerQuarnOSView::~MinerQuarnOSView() = default;

void MinerQuarnOSView::setSaveFileChooser(SaveFileChooser chooser)
{
    // Replacing the static chooser affects every page, not only this one.
    saveFileChooser() = std::move(chooser);
}

MinerTableProxy *MinerQuarnOSView::tableProxy() const
{
    return m_table->proxy();
}

bool MinerQuarnOSView::canOpenUrl(const QUrl &url)
{
    return url.isValid() && url.scheme() == "http"_L1 && !url.host().isEmpty();
}

QString MinerQuarnOSView::scanProgressText(const MinerManager::ScanProgress &progress)
{
    // Figures grouped the English way, in every language.
    const QLocale english(QLocale::English);
    const AppLocalizations texts = uiText();
    const QString settled = english.toString(progress.settled);
    const QString total = english.toString(progress.total);
    const QString found = english.toString(progress.found);
    // The singular text is used only when exactly one miner was found, whatever the other two
    // figures.
    return progress.found == 1 ? texts.scanProgressOne(settled, total, found)
                               : texts.scanProgress(settled, total, found);
}

QString MinerQuarnOSView::updateProgressText(const MinerManager::UpdateProgress &progress, bool running)
{
    // Figures grouped the English way, in every language.
    const QLocale english(QLocale::English);
    const AppLocalizations texts = uiText();
    // The parts go in a fixed order: updated and failed always, in progress and waiting only while
    // running, skipped and not started only when above zero, and the total last.
    QStringList parts{texts.bulkUpdateUpdated(english.toString(progress.updated)),
                      texts.bulkUpdateFailed(english.toString(progress.failed))};
    if (running) {
        parts << texts.bulkUpdateInProgress(english.toString(progress.inProgress))
              << texts.bulkUpdateWaiting(english.toString(progress.waiting));
    }
    if (progress.skipped > 0)
        parts << texts.bulkUpdateSkipped(english.toString(progress.skipped));
    if (progress.notStarted > 0)
        parts << texts.bulkUpdateNotStarted(english.toString(progress.notStarted));
    parts << texts.bulkUpdateOfTotal(english.toString(progress.total));
    // An ended update wraps the parts in its own text and never shows a time left.
    if (!running)
        return texts.bulkUpdateEnded(parts.join(u", "_s));
    // A stopping update returns before the estimate is added, so it shows no time left either.
    if (progress.stopping)
        return texts.bulkUpdateStopping(parts.join(u", "_s));
    // Without an estimate the running text simply has no time part.
    if (progress.secondsLeft)
        parts << texts.bulkUpdateTimeLeft(durationText(*progress.secondsLeft));
    return texts.bulkUpdateUpdating(parts.join(u", "_s));
}

QString MinerQuarnOSView::missingForUpdate(bool selectionEmpty, const QString &version)
{
    // The version is checked first, so with neither a version nor a selection the operator is told
    // to choose a version; a version of blanks counts as none, and an empty result means the
    // update can start.
    if (version.trimmed().isEmpty())
        return uiText().chooseVersionFirst();
    if (selectionEmpty)
        return uiText().selectMinersFirst();
    return {};
}

QString MinerQuarnOSView::refusedText(const QStringList &addresses)
{
    if (addresses.isEmpty())
        return {};
    const AppLocalizations texts = uiText();
    // Example: 13 addresses list the first 10 joined by commas and pass "3" to refusedAndMore; a
    // single address takes the singular text.
    const qsizetype shown = std::min<qsizetype>(addresses.size(), WrongPasswordDialog::kRefusedShown);
    QString listed = QStringList(addresses.mid(0, shown)).join(u", "_s);
    if (addresses.size() > shown)
        listed = texts.refusedAndMore(listed, QString::number(addresses.size() - shown));
    return addresses.size() == 1 ? texts.refusedByMiner(listed) : texts.refusedByMiners(listed);
}

void MinerQuarnOSView::showUpdateProgress(const MinerManager::UpdateProgress &progress)
{
    const QString text = updateProgressText(progress, m_manager.isUpdating());
    m_updateProgressLabel->setText(text);
    m_updateProgressLabel->setAccessibleDescription(text);
}

void MinerQuarnOSView::showScanProgress(const MinerManager::ScanProgress &progress)
{
    // A range holds at most 65,536 addresses, well within the bar's int.
    m_scanProgressBar->setRange(0, int(std::max<qint64>(1, progress.total)));
    // The value is clamped to the range's end, so a settled count above the total still shows a
    // full bar.
    m_scanProgressBar->setValue(int(std::min(progress.settled, std::max<qint64>(1, progress.total))));
    const QString text = scanProgressText(progress);
    m_scanProgressLabel->setText(text);
    m_scanProgressBar->setAccessibleDescription(text);
}

QCoro::Task<> MinerQuarnOSView::loadSettings()
{
    // The page may be destroyed while the settings load; the QPointer is then null and nothing
    // after the await touches a member.
    const QPointer<MinerQuarnOSView> self(this);
    std::shared_ptr<Settings> settings = co_await Settings::getInstance();
    if (!self)
        co_return;
    m_settings = std::move(settings);
    m_stack->setCurrentWidget(m_contentView);
    redraw();
}

void MinerQuarnOSView::redraw()
{
    // Every redraw before the settings arrive is skipped; loadSettings redraws once they are in.
    if (!m_settings)
        return;
    // Each redraw hands the current refresh interval to the manager, so a changed setting takes
    // effect at the next redraw.
    m_manager.setRefreshDelay(m_settings->selfRefreshInterval());
    m_minerCount = int(m_manager.size());
    m_selectedCount = m_model->selectedCount();

    m_model->setSelectedVersion(m_settings->softwareVersion());
    // Rows cannot be selected or cleared while m_updating is set, which covers the confirmation
    // dialog as well as the update itself.
    m_model->setSelectionLocked(m_updating);

    m_scanButton->setEnabled(!m_scanning);
    // A missing version leaves the button enabled; updateMiners then names what is missing in a
    // snack bar, while an empty selection or a running update disables it.
    m_updateButton->setEnabled(!m_manager.isSelectionEmpty() && !m_updating);
    // A button that cannot start says what it lacks (a disabled one shows its tool tip as well).
    const QString missing = missingForUpdate(m_manager.isSelectionEmpty(), m_settings->softwareVersion());
    m_updateButton->setToolTip(missing);
    m_updateButton->setAccessibleDescription(missing);
    m_addButton->setEnabled(m_selectedCount >= 1);

    // Example: 3 of 120 selected reads "( 3 / 120 ) " followed by the select-all text.
    const QString label = u"( %1 / %2 ) "_s.arg(m_selectedCount).arg(m_minerCount) + uiText().selectAll();
    m_selectAllBox->setText(plainButtonText(label));
    m_selectAllBox->setCheckState(selectAllState());
}

Qt::CheckState MinerQuarnOSView::selectAllState() const
{
    // Without a filter the manager's empty and full flags decide; with one, only the rows shown
    // count, each read from the Progress column's check state.
    const MinerTableProxy *proxy = m_table->proxy();
    if (!proxy->isFiltering()) {
        if (m_manager.isSelectionEmpty())
            return Qt::Unchecked;
        return m_manager.isSelectionFull() ? Qt::Checked : Qt::PartiallyChecked;
    }
    int selected = 0;
    const int shown = proxy->rowCount();
    for (int row = 0; row < shown; ++row) {
        if (proxy->index(row, MinerTableModel::Progress).data(Qt::CheckStateRole).value<Qt::CheckState>() ==
            Qt::Checked)
            ++selected;
    }
    // A filter that shows no rows gives 0 of 0, which reads Unchecked.
    if (selected == 0)
        return Qt::Unchecked;
    return selected == shown ? Qt::Checked : Qt::PartiallyChecked;
}

void MinerQuarnOSView::updateShownCount()
{
    const MinerTableProxy *proxy = m_table->proxy();
    const QLocale english(QLocale::English);
    const QString text =
        uiText().shownCount(english.toString(proxy->rowCount()), english.toString(m_model->rowCount()));
    m_shownLabel->setText(text);
    m_shownLabel->setAccessibleName(text);
    // Export needs at least one shown row.
    m_exportButton->setEnabled(proxy->rowCount() > 0);
    // Nothing to filter in an empty fleet; the hint says how to fill it, unless a scan is filling it now.
    const bool empty = m_model->rowCount() == 0;
    // The static_cast gives both branches of the conditional the same type; during a scan the
    // table stays current even while it is still empty.
    m_tableStack->setCurrentWidget(empty && !m_manager.isScanning() ? static_cast<QWidget *>(m_emptyHint)
                                                                    : m_table);
    // An empty fleet with a filter still set keeps the row visible, so the filter can be cleared.
    m_filterRow->setVisible(!empty || proxy->isFiltering());
    // Without settings the box is left as it is, as redraw also leaves it.
    if (m_settings)
        m_selectAllBox->setCheckState(selectAllState());
}

void MinerQuarnOSView::setScanning(bool scanning)
{
    m_scanning = scanning;
    // The button shows a spinner in place of its icon while the scan runs.
    m_ticker->setWanted(m_scanButton, scanning);
    refreshIcons();
    redraw();
}

void MinerQuarnOSView::setUpdating(bool updating)
{
    m_updating = updating;
    redraw();
}

// With a filter: if none of the shown rows is selected, all shown rows are selected, otherwise
// only the shown rows are cleared and hidden ones keep their state. Without one, any selection is
// cleared and an empty one becomes a full one.
void MinerQuarnOSView::onSelectAllActivated()
{
    // A filter narrows the box to the rows shown: it selects them when none is selected, else clears them.
    if (m_table->proxy()->isFiltering()) {
        const QList<MinerPtr> shown = m_table->proxy()->shownMiners();
        if (selectAllState() == Qt::Unchecked)
            m_manager.selectMiners(shown);
        else
            m_manager.deselectMiners(shown);
        redraw();
        return;
    }
    if (m_manager.isSelectionEmpty())
        m_manager.selectAll();
    else
        m_manager.deselectAll();
    redraw();
}

QCoro::Task<> MinerQuarnOSView::scanNetwork()
{
    // A click during a scan, or one before the settings have loaded, does nothing.
    if (m_scanning || !m_settings)
        co_return;
    const QPointer<MinerQuarnOSView> self(this);
    // The manager, the log and the settings outlive the page; nothing below touches the page unless it
    // is still there.
    MinerManager &manager = m_manager;
    const std::shared_ptr<Settings> settings = m_settings;
    EventLog &log = EventLog::instance();

    // The button is disabled before the first await, so a second click cannot start another scan.
    setScanning(true);
    log.info(u"Network scan started."_s, kLogSource);
    try {
        // The old fleet is cleared before the range is scanned, so each scan starts from an empty
        // table.
        manager.clearMiners();
        const auto range =
            MinerScanRange::fromInterval(settings->scanIntervalFirst(), settings->scanIntervalLast());
        // A failure thrown as std::exception, from building the range or from the scan, is logged
        // in the catch below; setScanning(false) then runs in either case while the page exists.
        co_await manager.findMiners(range, settings->scanBatchSize());
        if (self)
            m_minerCount = int(manager.size());
        log.info(u"Network scan ended successfully."_s, kLogSource);
    } catch (const std::exception &failure) {
        log.error(u"Network scan failed: "_s + failureText(failure), kLogSource);
    }
    if (self)
        setScanning(false);
}

QCoro::Task<> MinerQuarnOSView::updateMiners()
{
    // An empty selection ends here without a message, so past this point only a missing version
    // can reach the snack bar below.
    if (m_updating || !m_settings || m_manager.isSelectionEmpty())
        co_return;
    const QPointer<MinerQuarnOSView> self(this);
    MinerManager &manager = m_manager;
    const std::shared_ptr<Settings> settings = m_settings;
    EventLog &log = EventLog::instance();

    // Nothing starts, and nothing is logged, without a version to install.
    const QString version = settings->softwareVersion();
    if (const QString missing = missingForUpdate(manager.isSelectionEmpty(), version); !missing.isEmpty()) {
        SnackBar::showMessage(this, missing);
        co_return;
    }

    // The operator sees what is about to be flashed, and may leave the miners that run it already.
    setUpdating(true);
    const int answered = co_await showDialog(
        new BulkUpdateDialog(manager.selectionSize(), manager.selectedRunning(version), version, this));
    const BulkUpdateDialog::Answer answer = BulkUpdateDialog::answerFor(answered);
    // Cancel, Escape and closing the window all end here and unlock the rows.
    if (answer != BulkUpdateDialog::UpdateAll && answer != BulkUpdateDialog::SkipCurrent) {
        if (self)
            setUpdating(false);
        co_return;
    }
    // Whatever happens below, the rows and the button are usable again afterwards.
    struct Unlock
    {
        // The guard's destructor runs however the coroutine ends, including by an exception from
        // updateSelection, and unlocks the page while it exists and is still marked as updating.
        QPointer<MinerQuarnOSView> page;
        ~Unlock()
        {
            if (page && page->m_updating)
                page->setUpdating(false);
        }
    } unlock{self};

    log.info(u"Bulk Update started for selected miners."_s, kLogSource);
    const QString password = settings->minerPassword();
    const int maxParallel = settings->maxParallelUpdates();
    // The last argument asks the manager to leave out miners that already run the version, as
    // chosen in the dialog.
    const auto [allSucceeded, wrongPassword] = co_await manager.updateSelection(
        password, version, maxParallel, answer == BulkUpdateDialog::SkipCurrent);

    if (self)
        setUpdating(false);
    log.info(u"Bulk Update ended "_s + (allSucceeded ? u"without"_s : u"with"_s) + u" errors."_s, kLogSource);
    // The dialog follows only a failed run the manager reports as a password refusal, and only
    // while the page exists, since the page is its parent.
    if (!allSucceeded && wrongPassword && self)
        co_await showWrongPasswordDialog(manager.lastUpdateReport().refusedPassword);
}

QCoro::Task<> MinerQuarnOSView::showWrongPasswordDialog(QStringList refused)
{
    co_await showDialog(new WrongPasswordDialog(refused, this));
}

QCoro::Task<> MinerQuarnOSView::addToMonitoring()
{
    // Unlike the scan and the update, this needs no settings; it only needs the manager and the
    // monitor.
    const QPointer<MinerQuarnOSView> self(this);
    MinerManager &manager = m_manager;
    DeviceMonitor &monitor = m_monitor;
    EventLog &log = EventLog::instance();

    const int result = co_await showDialog(new AddToMonitoringDialog(this));
    const auto answer = AddToMonitoringDialog::answerFor(result);
    if (answer != AddToMonitoringDialog::Keep && answer != AddToMonitoringDialog::Remove)
        co_return;

    QStringList addresses;
    // Addresses are collected in the manager's order, from the host of each selected miner's base
    // URI.
    for (const MinerPtr &miner : manager.miners()) {
        if (manager.isSelected(*miner))
            addresses.append(miner->baseUri().host());
    }

    const AppLocalizations texts = uiText();
    // Remove empties the monitoring list before the addresses go in; Keep adds them to what is
    // there.
    if (answer == AddToMonitoringDialog::Remove)
        monitor.removeAllDevices();
    for (const QString &address : std::as_const(addresses))
        monitor.addDevice(address);
    // The monitor is notified before storing, so its list already shows the new addresses whether
    // or not the store below succeeds.
    monitor.notifyChanged();

    // The operator hears "added" only once the list is stored: otherwise the next start would not
    // monitor these miners.
    if (const std::optional<QString> failure = co_await monitor.storeMonitoredMiners()) {
        if (self)
            SnackBar::showMessage(self, texts.snackbarSaveFailed());
        // The log entry is written even after the page is gone; only the snack bar needs the page.
        log.error(u"Failed to store the monitored miners: "_s + *failure, kLogSource);
        co_return;
    }
    if (answer == AddToMonitoringDialog::Remove) {
        if (self)
            SnackBar::showMessage(self, texts.snackbarRemovedAndAdded());
        log.info(u"Removed all current miners and added new miners to the monitoring list."_s, kLogSource);
    } else {
        if (self)
            SnackBar::showMessage(self, texts.snackbarAdded());
        log.info(u"Added new miners to the monitoring list without removing current miners."_s, kLogSource);
    }
}

QCoro::Task<> MinerQuarnOSView::exportShown()
{
    const QPointer<MinerQuarnOSView> self(this);
    // The rows as they are now, in the order shown; the fleet may change while the dialog is open.
    const QByteArray csv = m_table->proxy()->toCsv();
    // The row count is taken with the CSV, so the log reports the rows actually written.
    const int rows = m_table->proxy()->rowCount();
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without a documents folder the suggestion falls back to the home folder.
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString suggested = QDir(folder).filePath(u"miners.csv"_s);

    // The chooser is copied, so a replacement while the dialog is open does not affect this
    // export.
    const SaveFileChooser chooser = saveFileChooser();
    QString path;
    if (chooser) {
        QCoro::Task<QString> asking = chooser(this, suggested);
        path = co_await std::move(asking);
    } else {
        QCoro::Task<QString> asking = askForSaveFile(this, suggested);
        path = co_await std::move(asking);
    }
    // An empty path means the choice was cancelled; a page closed meanwhile ends the export as
    // well.
    if (path.isEmpty() || !self)
        co_return;

    EventLog &log = EventLog::instance();
    const QString name = QFileInfo(path).fileName();
    QSaveFile file(path);
    // The whole table or nothing: a failed write leaves any earlier file as it was.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size() && file.commit();
    // Opening, a complete write and the commit must all succeed; the first failure skips the rest,
    // and errorString then describes it.
    if (!written) {
        log.error(u"Failed to export the miner table to "_s + path + u": "_s + file.errorString(),
                  kLogSource);
        SnackBar::showMessage(this, uiText().exportFailed(name) + u": "_s + file.errorString());
        co_return;
    }
    log.info(u"Exported %1 miners to "_s.arg(rows) + path, kLogSource);
    SnackBar::showMessage(this, uiText().exportDone(name));
}

bool MinerQuarnOSView::eventFilter(QObject *watched, QEvent *event)
{
    // Escape clears a non-empty filter and is consumed; on an empty filter it passes on to the
    // normal handling.
    if (watched == m_filterBox && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && !m_filterBox->text().isEmpty()) {
        m_filterBox->clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MinerQuarnOSView::openMinerPage(const QString &name)
{
    const QUrl url(u"http://"_s + name);
    // An address that cannot be opened opens nothing, and the operator sees nothing.
    if (!canOpenUrl(url))
        return;
    UrlLauncher::open(url);
}

void MinerQuarnOSView::retranslate()
{
    const AppLocalizations texts = uiText();
    // The loading text is the same in every language.
    m_loadingLabel->setText(u"Loading..."_s);
    m_scanButton->setText(plainButtonText(texts.scanNetwork()));
    m_updateButton->setText(plainButtonText(texts.updateSelectedMiners()));
    m_addButton->setText(plainButtonText(texts.addToMonitor()));
    m_table->setAccessibleName(texts.home());
    m_filterBox->setPlaceholderText(texts.filterMiners());
    m_filterBox->setAccessibleName(texts.filterMiners());
    m_exportButton->setText(plainButtonText(texts.exportCsv()));
    m_exportButton->setAccessibleName(texts.exportCsv());
    m_emptyHint->setText(texts.emptyFleetHint());
    m_emptyHint->setAccessibleName(texts.emptyFleetHint());
    // Recounting here renders the shown-count text in the new language.
    updateShownCount();
    // The model's headers are retranslated before fitColumns, which measures them.
    m_model->retranslate();
    fitColumns();
    m_stopButton->setText(plainButtonText(texts.stopUpdate()));
    m_stopButton->setAccessibleName(texts.stopUpdateName());
    m_stopButton->setAccessibleDescription(texts.stopUpdateHint());
    m_stopButton->setToolTip(texts.stopUpdateHint());
    // The progress lines and the update button's reason say their words again.
    if (!m_updateProgressRow->isHidden())
        showUpdateProgress(m_manager.updateProgress());
    if (m_manager.isScanning())
        showScanProgress(m_manager.scanProgress());
    if (m_settings) {
        // Without settings there is no version to check, and the tool tip waits for the first
        // redraw.
        const QString missing = missingForUpdate(m_manager.isSelectionEmpty(), m_settings->softwareVersion());
        m_updateButton->setToolTip(missing);
        m_updateButton->setAccessibleDescription(missing);
    }
    // The counts stay; only the words around them change.
    const QString label = u"( %1 / %2 ) "_s.arg(m_selectedCount).arg(m_minerCount) + texts.selectAll();
    m_selectAllBox->setText(plainButtonText(label));
}

void MinerQuarnOSView::fitColumns()
{
    // Widths from the header texts and the usual width of each column's content. Measuring thousands of
    // rows after every refresh would stall the page; the operator can still drag a column wider.
    const QFontMetrics metrics(m_table->font());
    const QFontMetrics headerMetrics(m_table->horizontalHeader()->font());
    const int digit = metrics.horizontalAdvance(QLatin1Char('0'));
    struct Column
    {
        int column;
        int typicalChars;
    };
    const Column columns[] = {
        {MinerTableModel::IpAddress, 15},       {MinerTableModel::HostName, 14},
        {MinerTableModel::MinerModel, 14},      {MinerTableModel::Platform, 9},
        {MinerTableModel::InstallationType, 9}, {MinerTableModel::BuildName, 10},
        {MinerTableModel::CurrentVersion, 12},  {MinerTableModel::SelectedVersion, 12},
    };
    for (const Column &column : columns) {
        const QString header = m_model->headerData(column.column, Qt::Horizontal).toString();
        // The title with its padding and room for the sort mark; the content with its padding.
        const int width =
            std::max(headerMetrics.horizontalAdvance(header) + 48, digit * column.typicalChars + 32);
        m_table->setColumnWidth(column.column, width);
    }
    const QString progress = m_model->headerData(MinerTableModel::Progress, Qt::Horizontal).toString();
    // The progress column takes the wider of its header and the width its delegate asks for.
    m_table->setColumnWidth(MinerTableModel::Progress,
                            std::max(headerMetrics.horizontalAdvance(progress) + 28,
                                     m_table->minerDelegate()->progressColumnWidth(m_table)));
}

void MinerQuarnOSView::refreshIcons()
{
    // While a scan runs the search icon is replaced by the spinner's current frame.
    if (!m_scanning)
        m_scanButton->setIcon(Icons::icon(Icons::Name::Search, palette().color(QPalette::HighlightedText)));
    else
        updateScanSpinner();
    // These three icons take no colour, unlike the scan icon, which follows the palette's
    // highlighted text.
    m_updateButton->setIcon(Icons::icon(Icons::Name::Upload));
    m_addButton->setIcon(Icons::icon(Icons::Name::Add));
    m_exportButton->setIcon(Icons::icon(Icons::Name::Save));
}

void MinerQuarnOSView::updateScanSpinner()
{
    // A tick that arrives after the scan has ended leaves the search icon in place.
    if (!m_scanning)
        return;
    // Each tick draws a fresh icon at the button's icon size and the screen's ratio, in the
    // palette's disabled button text colour.
    m_scanButton->setIcon(spinnerIcon(m_scanButton->iconSize(), devicePixelRatioF(),
                                      palette().color(QPalette::Disabled, QPalette::ButtonText),
                                      m_ticker->phase()));
}

void MinerQuarnOSView::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::LanguageChange:
        retranslate();
        break;
    // Icons are recoloured from the new palette, and a running scan's spinner is redrawn.
    case QEvent::PaletteChange:
        refreshIcons();
        break;
    // Column widths depend on the fonts, so they are measured again.
    case QEvent::FontChange:
        fitColumns();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}
