#include "settings/settings_view.h"

#include "common/detached.h"
#include "common/failure.h"
#include "event_log/event_log.h"
#include "miner/miner_scan_range.h"
#include "quarn/quarn_update_api.h"
#include "settings/settings.h"
#include "settings/settings_validators.h"
#include "shared/async_dialog.h"
#include "shared/icons.h"
#include "shared/spinner.h"
#include "shared/switch.h"
#include "shared/theme.h"
#include "shared/ui_text.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace {

const QString kLoadSource = QStringLiteral("loadSettings");
const QString kSaveSource = QStringLiteral("saveSettings");

// The label of a form field in the language in effect; "API Key" is the same in every language.
QString labelText(const QString &name)
{
    const AppLocalizations text = uiText();
    if (name == QLatin1String("interval_first"))
        return text.ipRangeFirstAddress();
    if (name == QLatin1String("interval_last"))
        return text.ipRangeLastAddress();
    if (name == QLatin1String("scan_batch_size"))
        return text.scanBatchSize();
    if (name == QLatin1String("password"))
        return text.minerPassword();
    if (name == QLatin1String("api_key"))
        return QStringLiteral("API Key");
    if (name == QLatin1String("monitoring_server"))
        return text.selectServer();
    if (name == QLatin1String("software_version"))
        return text.selectFirmwareVersion();
    if (name == QLatin1String("self_refresh_interval"))
        return text.selfRefreshInterval();
    if (name == QLatin1String("max_parallel_updates"))
        return text.maxParallelUpdates();
    return {};
}

// The first message of a list of checks, or an empty text when all pass.
QString firstFailure(std::initializer_list<std::optional<QString>> checks)
{
    for (const std::optional<QString> &check : checks) {
        if (check)
            return *check;
    }
    return {};
}

// The confirmation after a save: a green check mark, the title and one "OK" button.
class SavedDialog : public QDialog
{
public:
    explicit SavedDialog(QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("settings_saved_dialog"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Theme::kSpacing * 2, Theme::kSpacing * 2, Theme::kSpacing * 2,
                                   Theme::kSpacing * 2);
        layout->setSpacing(Theme::kSpacing);
        m_icon = new QLabel(this);
        m_icon->setAlignment(Qt::AlignCenter);
        m_title = new QLabel(this);
        m_title->setObjectName(QStringLiteral("settings_saved_title"));
        m_title->setAlignment(Qt::AlignCenter);
        QFont font = m_title->font();
        font.setPointSizeF(font.pointSizeF() * 1.3);
        font.setBold(true);
        m_title->setFont(font);
        auto *ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setDefault(true);
        Theme::setPrimary(ok);
        ok->setMinimumWidth(96);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        layout->addWidget(m_icon);
        layout->addWidget(m_title);
        layout->addWidget(ok, 0, Qt::AlignHCenter);
        retranslate();
        paintIcon();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            retranslate();
        else if (event->type() == QEvent::PaletteChange)
            paintIcon();
        QDialog::changeEvent(event);
    }

private:
    void retranslate()
    {
        const QString title = uiText().settingsSavedMessage();
        m_title->setText(title);
        setWindowTitle(title);
    }
    void paintIcon()
    {
        m_icon->setPixmap(
            Icons::icon(Icons::Name::CheckCircle, Theme::successColor(palette())).pixmap(56, 56));
    }

    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
};

} // namespace

const QList<SettingsView::Server> &SettingsView::servers()
{
    return SettingsValidators::monitoringServers();
}

SettingsView::SettingsView(QWidget *parent) : QWidget(parent)
{
    buildForm();
    retranslate();
    alignTexts();
    detached(open(), kLoadSource);
}

SettingsView::~SettingsView() = default;

void SettingsView::buildForm()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    // Until the settings and the catalogue have answered: a spinner and nothing else.
    auto *loading = new QWidget(m_stack);
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new Spinner(loading, 40);
    spinner->setObjectName(QStringLiteral("loading"));
    spinner->setAccessibleName(QStringLiteral("Loading"));
    loadingLayout->addStretch();
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    m_stack->addWidget(loading);

    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("form"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form keeps a readable width at the leading edge of a wide window.
    auto *sheet = new QWidget(scroll);
    auto *sheetLayout = new QHBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    auto *form = new QWidget(sheet);
    form->setObjectName(QStringLiteral("form_column"));
    form->setMaximumWidth(Theme::kFormMaxWidth);
    sheetLayout->addWidget(form, 1);
    sheetLayout->addStretch(0);
    m_form = form;
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(Theme::kSpacing, Theme::kSpacing, Theme::kSpacing, Theme::kSpacing);
    layout->setSpacing(Theme::kSpacing);

    // A section: its heading, then its fields. Labels and controls all belong to the form, so that each
    // label names its buddy for a screen reader.
    auto addSection = [&](const QString &name) {
        auto *heading = new QLabel(form);
        heading->setObjectName(name);
        QFont font = heading->font();
        font.setPointSizeF(font.pointSizeF() * 1.15);
        font.setBold(true);
        heading->setFont(font);
        heading->setContentsMargins(0, layout->count() == 0 ? 0 : Theme::kSpacing / 2, 0, 0);
        m_sections.append(heading);
        layout->addWidget(heading);
    };
    // One field: its label, the control and the line that shows its message after a refused save.
    auto addField = [&](const QString &name, QWidget *control) {
        auto *group = new QVBoxLayout;
        group->setSpacing(4);
        auto *label = new QLabel(form);
        label->setObjectName(name + QStringLiteral("_label"));
        label->setWordWrap(true);
        label->setBuddy(control);
        m_labels.append({name, label});
        control->setObjectName(name);
        auto *message = new QLabel(form);
        message->setObjectName(name + QStringLiteral("_error"));
        message->setWordWrap(true);
        message->hide();
        group->addWidget(label);
        group->addWidget(control);
        group->addWidget(message);
        layout->addLayout(group);
    };
    auto textField = [&](const QString &name, bool address) {
        auto *edit = new QLineEdit(form);
        addField(name, edit);
        if (address) {
            QAction *icon = edit->addAction(Icons::icon(Icons::Name::Address), QLineEdit::LeadingPosition);
            // The icon only marks the field as an address; a screen reader still names what it is.
            icon->setText(QStringLiteral("IP address"));
            for (QToolButton *button : edit->findChildren<QToolButton *>()) {
                button->setAccessibleName(icon->text());
                button->setFocusPolicy(Qt::NoFocus);
            }
        }
        return edit;
    };

    // Sections in the order an operator sets a farm up: what to scan, how to reach the miners, where to
    // report, what to install.
    addSection(QStringLiteral("section_scanning"));
    m_intervalFirst = textField(QStringLiteral("interval_first"), true);
    m_intervalLast = textField(QStringLiteral("interval_last"), true);
    m_scanBatchSize = textField(QStringLiteral("scan_batch_size"), false);

    addSection(QStringLiteral("section_miners"));
    m_password = textField(QStringLiteral("password"), false);
    m_password->setEchoMode(QLineEdit::Password);
    m_selfRefreshInterval = textField(QStringLiteral("self_refresh_interval"), false);

    addSection(QStringLiteral("section_monitoring"));
    m_apiKey = textField(QStringLiteral("api_key"), false);
    m_server = new QComboBox(form);
    for (const Server &server : servers())
        m_server->addItem(server.text, server.code);
    addField(QStringLiteral("monitoring_server"), m_server);

    addSection(QStringLiteral("section_updates"));
    m_version = new QComboBox(form);
    addField(QStringLiteral("software_version"), m_version);
    m_keepSettings = new Switch(form);
    m_keepSettings->setObjectName(QStringLiteral("keep_settings"));
    layout->addWidget(m_keepSettings);
    m_maxParallelUpdates = textField(QStringLiteral("max_parallel_updates"), false);

    m_saveButton = new QPushButton(form);
    m_saveButton->setObjectName(QStringLiteral("save"));
    Theme::setPrimary(m_saveButton);
    paintSaveIcon();
    connect(m_saveButton, &QPushButton::clicked, this, [this] { detached(save(), kSaveSource); });
    layout->addSpacing(Theme::kSpacing / 2);
    layout->addWidget(m_saveButton, 0, Qt::AlignLeading);
    layout->addStretch();

    scroll->setWidget(sheet);
    m_stack->addWidget(scroll);
    m_stack->setCurrentIndex(0);
}

void SettingsView::paintSaveIcon()
{
    // On the accent fill, in the accent's own text colour.
    m_saveButton->setIcon(Icons::icon(Icons::Name::Save, palette().color(QPalette::HighlightedText)));
}

void SettingsView::showServerTexts()
{
    // "1 - Germany" keeps its order in a right-to-left window.
    for (int i = 0; i < m_server->count() && i < servers().size(); ++i) {
        const QString text = servers().at(i).text;
        m_server->setItemText(i, isRightToLeft() ? AppLocalizations::isolateLeftToRight(text) : text);
    }
}

void SettingsView::retranslate()
{
    for (const auto &[name, label] : std::as_const(m_labels)) {
        label->setText(labelText(name));
        // Named by its label (a drop-down list would otherwise be read out by its current entry alone).
        label->buddy()->setAccessibleName(label->text().trimmed());
    }
    const AppLocalizations text = uiText();
    const QStringList headings{text.settingsScanning(), text.settingsMiners(), text.settingsMonitoring(),
                               text.settingsUpdates()};
    for (int i = 0; i < m_sections.size(); ++i)
        m_sections[i]->setText(headings.value(i));
    m_keepSettings->setText(text.keepSettings());
    m_saveButton->setText(text.settingsSaved());
}

void SettingsView::alignTexts()
{
    // A label aligns by its own text otherwise: "API Key" or an English message would stand at the left
    // of a right-to-left page.
    const Qt::Alignment leading = Qt::AlignAbsolute | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
    for (QLabel *label : m_form->findChildren<QLabel *>())
        label->setAlignment(leading | Qt::AlignVCenter);
    showServerTexts();
}

void SettingsView::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::LanguageChange:
        retranslate();
        break;
    case QEvent::LayoutDirectionChange:
        alignTexts();
        break;
    case QEvent::PaletteChange: {
        if (m_saveButton)
            paintSaveIcon();
        const QColor error = Theme::errorColor(palette());
        for (QLabel *message : findChildren<QLabel *>()) {
            if (!message->objectName().endsWith(QLatin1String("_error")))
                continue;
            QPalette colours = message->palette();
            colours.setColor(QPalette::WindowText, error);
            message->setPalette(colours);
        }
        break;
    }
    default:
        break;
    }
    QWidget::changeEvent(event);
}

QCoro::Task<> SettingsView::open()
{
    QPointer<SettingsView> self(this);
    EventLog &log = EventLog::instance();

    std::shared_ptr<Settings> settings;
    try {
        settings = co_await Settings::getInstance();
    } catch (const std::exception &error) {
        // The spinner stays: the page can do nothing without its settings. The next visit tries again.
        log.error(QStringLiteral("Failed to load settings: ") + failureText(error), kLoadSource);
        co_return;
    }
    if (!self)
        co_return;
    m_settings = settings;
    log.info(QStringLiteral("Settings loaded."), kLoadSource);

    try {
        const QStringList versions = co_await QuarnUpdateAPI::getAvailableVersions();
        // A page left while the catalogue answered does nothing more, not even store the default version:
        // the next visit loads afresh.
        if (!self)
            co_return;
        m_versions = versions;
        if (settings->softwareVersion().isEmpty() && !versions.isEmpty())
            co_await settings->setSoftwareVersion(versions.first());
    } catch (const std::exception &error) {
        log.error(QStringLiteral("Failed to load versions: ") + failureText(error), kLoadSource);
    }
    if (!self)
        co_return;

    fillForm();
    m_stack->setCurrentIndex(1);
    m_loaded = true;
    Q_EMIT loaded();
}

void SettingsView::fillForm()
{
    const Settings &settings = *m_settings;
    m_intervalFirst->setText(settings.scanIntervalFirst().toString());
    m_intervalLast->setText(settings.scanIntervalLast().toString());
    m_scanBatchSize->setText(QString::number(settings.scanBatchSize()));
    m_password->setText(settings.minerPassword());
    m_apiKey->setText(settings.apiKey());
    // A stored code that is none of the five shows no server, so "required" asks the operator to pick one.
    m_server->setCurrentIndex(m_server->findData(settings.monitoringServer()));

    m_version->clear();
    m_version->addItems(m_versions);
    const QString stored = settings.softwareVersion();
    m_version->setCurrentIndex(!stored.isEmpty() && m_versions.contains(stored) ? m_versions.indexOf(stored)
                               : m_versions.isEmpty()                           ? -1
                                                                                : 0);

    m_keepSettings->setChecked(settings.keepSettings());
    m_selfRefreshInterval->setText(QString::number(settings.selfRefreshInterval().count()));
    m_maxParallelUpdates->setText(QString::number(settings.maxParallelUpdates()));
}

void SettingsView::setSaving(bool saving)
{
    m_isSaving = saving;
    m_saveButton->setEnabled(!saving);
}

void SettingsView::showFieldMessage(const QString &name, const QString &message)
{
    auto *line = findChild<QLabel *>(name + QStringLiteral("_error"));
    if (!line)
        return;
    QPalette colours = line->palette();
    colours.setColor(QPalette::WindowText, Theme::errorColor(palette()));
    line->setPalette(colours);
    line->setText(message);
    line->setVisible(!message.isEmpty());
}

QCoro::Task<> SettingsView::save()
{
    if (m_isSaving || !m_settings)
        co_return;
    setSaving(true);

    using namespace SettingsValidators;
    bool valid = true;
    auto check = [&](const QString &name, const QString &message) {
        showFieldMessage(name, message);
        valid = valid && message.isEmpty();
    };

    // Every field runs its checks in order; a value that passes them but cannot be stored as its setting
    // is refused at its field too, so that a save either writes all ten settings or none.
    auto addressField = [&](const QString &name, const QString &text) {
        const Address address = toIpv4Address(text);
        const QString failure = firstFailure({required(text), ipv4(text)});
        check(name, failure.isEmpty() ? address.message : failure);
        return address.value;
    };
    const std::optional<QHostAddress> firstAddress =
        addressField(QStringLiteral("interval_first"), m_intervalFirst->text());
    const std::optional<QHostAddress> lastAddress =
        addressField(QStringLiteral("interval_last"), m_intervalLast->text());
    // A range beyond a /16 is a typing mistake that would flood the farm's network with probes; it is
    // refused at the last address, the far end the operator typed. The ends are not compared otherwise: a
    // first address after the last scans that first address alone.
    if (firstAddress && lastAddress) {
        if (const std::optional<QString> refusal =
                MinerScanRange::fromInterval(*firstAddress, *lastAddress)->tooLarge())
            check(QStringLiteral("interval_last"), *refusal);
    }

    auto wholeNumberField = [&](const QString &name, const QString &text,
                                std::initializer_list<std::optional<QString>> checks) {
        const WholeNumber number = toWholeNumber(text);
        const QString failure = firstFailure(checks);
        check(name, failure.isEmpty() ? number.message : failure);
        return number.value;
    };
    const QString batch = m_scanBatchSize->text();
    const std::optional<int> batchSize = wholeNumberField(
        QStringLiteral("scan_batch_size"), batch, {numeric(batch), atLeast(batch, 1), atMost(batch, 200)});

    const QString password = m_password->text();
    check(QStringLiteral("password"), firstFailure({required(password)}));
    const QString apiKey = m_apiKey->text();
    check(QStringLiteral("api_key"), firstFailure({required(apiKey)}));
    const QString server = m_server->currentData().toString();
    check(QStringLiteral("monitoring_server"), firstFailure({required(server)}));
    const QString version = m_version->currentIndex() < 0 ? QString() : m_version->currentText();
    check(QStringLiteral("software_version"), firstFailure({required(version)}));
    const bool keepSettings = m_keepSettings->isChecked();

    const QString refresh = m_selfRefreshInterval->text();
    const int longestRefresh = int(Settings::kMaxSelfRefreshInterval.count());
    const std::optional<int> refreshSeconds =
        wholeNumberField(QStringLiteral("self_refresh_interval"), refresh,
                         {numeric(refresh), atLeast(refresh, 0), atMost(refresh, longestRefresh)});
    const QString parallel = m_maxParallelUpdates->text();
    const std::optional<int> maxParallel = wholeNumberField(QStringLiteral("max_parallel_updates"), parallel,
                                                            {numeric(parallel), atLeast(parallel, 1)});

    if (!valid) {
        // The operator sees the first refusal: the page scrolls to its field, which takes the focus.
        for (const auto &[name, label] : std::as_const(m_labels)) {
            const auto *line = findChild<QLabel *>(name + QStringLiteral("_error"));
            if (line && !line->isHidden()) {
                if (auto *scroll = findChild<QScrollArea *>(QStringLiteral("form")))
                    scroll->ensureWidgetVisible(label, 0, Theme::kSpacing);
                label->buddy()->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
        setSaving(false);
        Q_EMIT saveFinished();
        co_return;
    }

    // From here on the page may be left at any wait: the writes run to their end, the
    // records are written, and only the dialog needs the page.
    QPointer<SettingsView> self(this);
    const std::shared_ptr<Settings> settings = m_settings;
    EventLog &log = EventLog::instance();

    std::vector<QCoro::Task<bool>> writes;
    writes.reserve(10);
    writes.push_back(settings->setMinerPassword(password));
    writes.push_back(settings->setScanIntervalFirst(*firstAddress));
    writes.push_back(settings->setScanIntervalLast(*lastAddress));
    writes.push_back(settings->setSelfRefreshInterval(std::chrono::seconds(*refreshSeconds)));
    writes.push_back(settings->setSoftwareVersion(version));
    writes.push_back(settings->setKeepSettings(keepSettings));
    writes.push_back(settings->setMaxParallelUpdates(*maxParallel));
    writes.push_back(settings->setApiKey(apiKey));
    writes.push_back(settings->setMonitoringServer(server));
    writes.push_back(settings->setScanBatchSize(*batchSize));

    bool persisted = true;
    QString failure;
    for (QCoro::Task<bool> &write : writes) {
        try {
            if (!co_await std::move(write))
                persisted = false;
        } catch (const std::exception &error) {
            if (failure.isEmpty())
                failure = failureText(error);
        }
    }

    // The monitoring bridge has seen the new values as they were set, and reloads by itself.
    const bool saved = failure.isEmpty() && persisted;
    if (!failure.isEmpty())
        log.error(QStringLiteral("Failed to save settings: ") + failure, kSaveSource);
    else if (!persisted)
        log.error(QStringLiteral("Failed to save settings."), kSaveSource);
    else
        log.info(QStringLiteral("Settings saved."), kSaveSource);

    if (!self)
        co_return;
    setSaving(false);
    Q_EMIT saveFinished();
    if (saved)
        co_await showDialog(new SavedDialog(this));
}
