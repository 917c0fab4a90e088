/*
 * Builds and runs the main window: a title band, one page area, a connection banner, a bottom
 * navigation bar and a side drawer, with the update, language and theme behaviour around them. The
 * constructor starts the saved-language load and a quiet update check as detached tasks, then
 * creates the device monitor and builds the widgets, in an order that later steps rely on. Only
 * one page lives at a time: showPage deletes the old one and asks createPage for the next. A
 * language change goes through applyLanguage, which sends LanguageChange to every window, and
 * changeEvent turns that into retranslate.
 */
#include "app/hub.h"

#include "app/app_update_checker.h"
#include "app/pages.h"
#include "common/detached.h"
#include "common/endpoints.h"
#include "common/failure.h"
#include "event_log/event_log.h"
#include "l10n/app_localizations.h"
#include "miner/miner_manager.h"
#include "monitor/device_monitor.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "shared/async_dialog.h"
#include "shared/connection_banner.h"
#include "shared/drawer.h"
#include "shared/hover_button.h"
#include "shared/icons.h"
#include "shared/navigation_bar.h"
#include "shared/navigation_observer.h"
#include "shared/theme.h"
#include "shared/ui_text.h"
#include "shared/url_launcher.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QPainter>
#include <QPushButton>
#include <QTranslator>
#include <QVBoxLayout>

namespace {

const QString kSource = QStringLiteral("HUB");

// "https://host[:port]" + "/path", whatever trailing slashes the base carries.
QString joinAddress(const QUrl &base, const QString &path)
{
    QString text = base.toString();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text + path;
}

// Shows the dialog; nobody waits for its answer. The task is named before it is awaited: GCC 12 mishandles
// the copy of a by-value argument made inside a co_await expression.
QCoro::Task<> openDialog(QPointer<QDialog> dialog)
{
    QCoro::Task<int> shown = showDialog(std::move(dialog));
    co_await std::move(shown);
}

// The title band at the top of the window: the menu button, the centred title and the theme toggle.
class TitleBar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Filled on every repaint from the current palette, so a theme switch needs no extra call
        // here.
        painter.fillRect(rect(), Theme::titleBarColor(palette()));
    }
};

// An icon-only button on the title band: a soft round highlight under the pointer or the keyboard focus,
// in the band's own text colour, so that it reads on both themes.
class TitleBarButton : public HoverButton
{
public:
    explicit TitleBarButton(QWidget *parent) : HoverButton(parent)
    {
        setIconSize(QSize(24, 24));
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = Theme::titleBarTextColor(palette());
        // Inset by 2 px, so in the 40 by 40 button the highlight circle is 36 px across; the focus
        // ring sits 1 px further in, so its 2 px pen stays inside the button.
        const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isDown() || isHovered()) {
            // Pressed shows a stronger shade than hover: 0.28 against 0.16 opacity of the text
            // colour.
            tint.setAlphaF(isDown() ? 0.28f : 0.16f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
            painter.drawEllipse(circle);
        }
        if (hasFocus()) {
            painter.setPen(QPen(Theme::titleBarTextColor(palette()), 2.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
        }
        // Centres the 24 px icon: (40 - 24) / 2 puts it 8 px from each edge.
        const QRect iconRect((width() - iconSize().width()) / 2, (height() - iconSize().height()) / 2,
                             iconSize().width(), iconSize().height());
        icon().paint(&painter, iconRect);
    }
};

// A message dialog in the application's look: its title in bold above the text, buttons below.
QDialog *makeMessageDialog(QWidget *parent, const QString &objectName, const QString &title,
                           const QString &text)
{
    // Parented to the given widget, so Qt deletes it with that widget if nothing deletes it
    // sooner.
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(Theme::kSpacing);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    auto *body = new QLabel(text, dialog);
    // The text may carry what the version endpoint sent: shown as it is, never read as markup.
    body->setTextFormat(Qt::PlainText);
    body->setObjectName(QStringLiteral("dialogText"));
    body->setWordWrap(true);
    body->setMinimumWidth(320);
    layout->addWidget(body);
    return dialog;
}

QPushButton *addDialogButton(QDialog *dialog, QDialogButtonBox *&box, const QString &text,
                             QDialogButtonBox::ButtonRole role)
{
    // The box is made for the first button and stored through the reference, so the caller starts
    // with a null pointer and later buttons join the same box below the text.
    if (!box) {
        box = new QDialogButtonBox(dialog);
        dialog->layout()->addWidget(box);
    }
    return box->addButton(text, role);
}

} // namespace

HUB::HUB(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("hub"));
    // Every start is light and English until the stored language arrives.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setLayoutDirection(Qt::LeftToRight);
    Theme::apply(m_isDarkMode);
    NavigationObserver::install();

    // 1. The saved language; it suspends on the preference store and is applied when that answers.
    detached(loadSavedLanguage(), QStringLiteral("Loading the saved language"));
    // 2.
    EventLog::instance().info(QStringLiteral("Application started."), kSource);
    // 3. The version check; it suspends on the network. The window shows what it finds.
    m_updateChecker = new AppUpdateChecker(this);
    connect(m_updateChecker, &AppUpdateChecker::updateAvailable, this, &HUB::showUpdateNotification);
    connect(m_updateChecker, &AppUpdateChecker::noUpdateAvailable, this, &HUB::showNoUpdateNotification);
    // false keeps this start-up check quiet when the version is current; only a different version
    // raises a dialog.
    detached(checkForUpdates(false), QStringLiteral("Checking for updates"));
    // 4. The monitor loads its settings and monitored miners and starts its heartbeat by itself. It
    // reloads whenever a setting it uses changes: saved on the settings page or by another process.
    m_deviceMonitor = std::make_unique<DeviceMonitor>();
    // The monitor has to exist before buildWindow, because the connection banner takes a reference
    // to it and deviceMonitor() dereferences it without a check.
    m_deviceMonitor->followSettings();
    // 5. The window, with the home page, which asks for the miner manager.
    buildWindow();
}

HUB::~HUB()
{
    // Pages hold references to the shared objects: they go first.
    delete m_page;
    m_page = nullptr;
    // Pages go first, then the miner manager, then the monitor, which is disposed before it is
    // freed.
    m_minerManager.reset();
    if (m_deviceMonitor)
        m_deviceMonitor->dispose();
    m_deviceMonitor.reset();
}

MinerManager &HUB::minerManager()
{
    // Made on the first request and kept until the destructor, so every page shares one manager.
    if (!m_minerManager)
        m_minerManager = std::make_unique<MinerManager>();
    return *m_minerManager;
}

DeviceMonitor &HUB::deviceMonitor()
{
    return *m_deviceMonitor;
}

int HUB::pageCount()
{
    return int(pageTable().size());
}

QString HUB::latestVersion() const
{
    return m_updateChecker->latestVersion();
}

QList<QPair<QString, QString>> HUB::languageChoices()
{
    QList<QPair<QString, QString>> choices;
    // Each pair is the native name to show, then the code to store; the language dialog reads them
    // in that order.
    for (const QString &code : AppLocalizations::supportedLanguageCodes())
        choices.append({AppLocalizations::nativeLanguageName(code), code});
    return choices;
}

QString HUB::effectiveLanguageCode() const
{
    const QLocale locale(m_languageCode);
    // An empty code, or one AppLocalizations does not support, falls back to the first supported
    // code, so the interface never runs in a language it has no texts for.
    if (m_languageCode.isEmpty() || !AppLocalizations::isSupported(locale))
        return AppLocalizations::supportedLanguageCodes().constFirst();
    return AppLocalizations::languageCode(locale);
}

QString HUB::installerAddress()
{
    return joinAddress(Endpoints::downloadBaseUrl(), QStringLiteral("/files/tools/hub_win.zip"));
}

QString HUB::connectionGuideAddress()
{
    return joinAddress(Endpoints::monitoringWebUrl(), QStringLiteral("/connect"));
}

// ---- language ----

QCoro::Task<> HUB::loadSavedLanguage()
{
    QPointer<HUB> self(this);
    // The code is read before the store is awaited, so a choice made through changeLanguage during
    // the wait is detected and wins over the stored value.
    const QString chosenBefore = m_languageCode;
    PreferenceStore *store = co_await PreferenceStore::instance();
    // A language the operator picked while the store was loading stays.
    if (!self || m_languageCode != chosenBefore)
        co_return;
    // With nothing stored, nothing is applied and the English start-up locale stays.
    if (const std::optional<QString> stored = store->getString(Settings::kLanguageKey)) {
        m_languageCode = *stored;
        applyLanguage();
    }
}

// The code is a by-value parameter, so the coroutine frame keeps its own copy across both
// suspensions.
QCoro::Task<> HUB::saveLanguage(QString code)
{
    PreferenceStore *store = co_await PreferenceStore::instance();
    co_await store->setString(Settings::kLanguageKey, code);
}

void HUB::changeLanguage(const QLocale &locale)
{
    m_languageCode = AppLocalizations::languageCode(locale);
    // Applied at once, and the save runs detached afterwards, so a slow or failed save never holds
    // up the new texts.
    applyLanguage();
    detached(saveLanguage(m_languageCode), QStringLiteral("Saving the interface language"));
}

void HUB::applyLanguage()
{
    // Uses the effective code, so an unsupported stored language still gets a supported locale,
    // translator and direction.
    const QString code = effectiveLanguageCode();
    const QLocale locale(code);
    QLocale::setDefault(locale);

    // Qt's own texts (standard buttons, context menus of text fields) in the same language.
    if (m_qtTranslator) {
        // Only one qtbase translator is installed at a time: the previous one is removed and
        // deleted before the next is loaded.
        QCoreApplication::removeTranslator(m_qtTranslator);
        delete m_qtTranslator;
        m_qtTranslator = nullptr;
    }
    auto *translator = new QTranslator(this);
    // Looks for a qtbase file for the locale in Qt's translations folder; when none loads, the
    // translator is discarded and Qt's built-in texts stay.
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        m_qtTranslator = translator;
    } else {
        delete translator;
    }

    // Only the code fa turns the layout right to left; a change reaches this window as
    // LayoutDirectionChange, which realigns the version label.
    QApplication::setLayoutDirection(code == QLatin1String("fa") ? Qt::RightToLeft : Qt::LeftToRight);
    // Every window reads its texts again now, not at the next turn of the event loop.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        QEvent change(QEvent::LanguageChange);
        // sendEvent delivers synchronously, so for this window changeEvent, and with it
        // retranslate, runs before the call returns.
        QCoreApplication::sendEvent(window, &change);
    }
}

// ---- theme ----

void HUB::toggleTheme()
{
    m_isDarkMode = !m_isDarkMode;
    applyTheme();
}

void HUB::applyTheme()
{
    Theme::apply(m_isDarkMode);
    // Before the title bar is built, only the global theme changes.
    if (!m_themeButton)
        return;
    const QColor onBar = Theme::titleBarTextColor(palette());
    // Icons are drawn in a given colour, so each theme switch makes them anew in the bar's text
    // colour.
    m_menuButton->setIcon(Icons::icon(Icons::Name::Menu, onBar));
    // The button shows the theme it leads back from: a sun while dark, a moon while light.
    m_themeButton->setIcon(Icons::icon(m_isDarkMode ? Icons::Name::Sun : Icons::Name::Moon, onBar));
    m_themeButton->setAccessibleName(m_isDarkMode ? QStringLiteral("Switch to the light theme")
                                                  : QStringLiteral("Switch to the dark theme"));
    m_themeButton->setToolTip(m_themeButton->accessibleName());
    // The title label gets the bar's text colour through its own palette.
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, onBar);
    m_title->setPalette(titlePalette);
}

// ---- pages ----

void HUB::navigateToPage(int index)
{
    // Out-of-range indexes are ignored, leaving the selection and the page as they were.
    if (index < 0 || index >= pageCount())
        return;
    m_selectedIndex = index;
    m_navigationBar->setCurrentIndex(index);
    // Keeps the drawer's page entries in step with the bar, so only the chosen entry stays
    // checked.
    for (int i = 0; i < m_pageEntries.size(); ++i)
        m_pageEntries[i]->setChecked(i == index);
    showPage(index);
}

void HUB::showPage(int index)
{
    // Choosing the shown page again keeps the widget and its state; the index is read from the
    // pageIndex property set below.
    if (m_page && m_page->property("pageIndex").toInt() == index)
        return; // already shown: it keeps its state
    if (m_page) {
        // Nothing of a page outlives the visit.
        delete m_page;
        m_page = nullptr;
    }
    // createPage may give no page; m_page then stays null and the area stays empty until another
    // choice.
    m_page = createPage(index, *this);
    if (!m_page)
        return;
    m_page->setProperty("pageIndex", index);
    m_pageLayout->addWidget(m_page);
    m_page->show();
}

// ---- the update check ----

QCoro::Task<> HUB::checkForUpdates(bool showNoUpdateNotification)
{
    // The checker announces what it finds; the connections above raise the dialogs.
    QCoro::Task<> check = m_updateChecker->check(showNoUpdateNotification);
    co_await std::move(check);
}

void HUB::showUpdateNotification()
{
    const AppLocalizations text = uiText();
    // latestVersion() reads the checker, which stores the version before it emits updateAvailable,
    // so the text names the version just found.
    QDialog *dialog = makeMessageDialog(this, QStringLiteral("updateAvailableDialog"), text.updateAvailable(),
                                        text.newVersionAvailable(latestVersion()));
    QDialogButtonBox *box = nullptr;
    QPushButton *download = addDialogButton(dialog, box, text.download(), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = addDialogButton(dialog, box, text.cancel(), QDialogButtonBox::RejectRole);
    download->setObjectName(QStringLiteral("downloadButton"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    download->setDefault(true);
    Theme::setPrimary(download);
    // The dialog is the connection's context, so the lambda is dropped with the dialog; the
    // download address opens in a detached task before the dialog closes.
    connect(download, &QPushButton::clicked, dialog, [this, dialog] {
        detached(launchURL(installerAddress()), QStringLiteral("Opening the installer download"));
        dialog->accept();
    });
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Shown without waiting, so this slot returns while the dialog is still open.
    detached(openDialog(dialog), QStringLiteral("Update dialog"));
}

void HUB::showNoUpdateNotification()
{
    const AppLocalizations text = uiText();
    QDialog *dialog = makeMessageDialog(this, QStringLiteral("noUpdateAvailableDialog"),
                                        text.noUpdateAvailable(), text.usingLatestVersion());
    QDialogButtonBox *box = nullptr;
    QPushButton *ok = addDialogButton(dialog, box, text.ok(), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    Theme::setPrimary(ok);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    detached(openDialog(dialog), QStringLiteral("Update dialog"));
}

void HUB::showLanguageDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("languageDialog"));
    dialog->setWindowTitle(uiText().selectLanguage());
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 20, 16, 16);
    layout->setSpacing(4);
    auto *heading = new QLabel(dialog->windowTitle(), dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    heading->setFont(font);
    heading->setContentsMargins(8, 0, 8, 8);
    layout->addWidget(heading);
    for (const auto &[label, code] : languageChoices()) {
        auto *entry = new QPushButton(label, dialog);
        entry->setObjectName(QStringLiteral("language_") + code);
        entry->setFlat(true);
        entry->setMinimumHeight(40);
        entry->setMinimumWidth(260);
        entry->setCheckable(true);
        // Marks the language in effect, which after a fallback is the first supported one rather
        // than the stored code.
        entry->setChecked(code == effectiveLanguageCode());
        // The code is copied by init-capture, so each button keeps its own QString after the
        // loop's temporary list is gone.
        connect(entry, &QPushButton::clicked, dialog, [this, dialog, code = code] {
            changeLanguage(QLocale(code));
            dialog->accept();
        });
        layout->addWidget(entry);
    }
    detached(openDialog(dialog), QStringLiteral("Language dialog"));
}

QCoro::Task<> HUB::launchURL(QString address)
{
    if (!UrlLauncher::open(QUrl(address)))
        throw Failure::general(QStringLiteral("Could not launch ") + address);
    // co_return makes this a coroutine, so the Failure above travels in the returned task to
    // whoever awaits it instead of escaping the call.
    co_return;
}

// ---- the window ----

void HUB::buildWindow()
{
    resize(1280, 800);
    setMinimumSize(900, 600);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("hubCentral"));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar());

    m_pageArea = new QWidget(central);
    m_pageArea->setObjectName(QStringLiteral("pageArea"));
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the page area all spare height, while the banner and the navigation bar keep
    // their own.
    layout->addWidget(m_pageArea, 1);

    m_banner = new ConnectionBanner(*m_deviceMonitor, central);
    layout->addWidget(m_banner);

    QList<NavigationBar::Destination> destinations;
    // Object names come from the page table: navigation followed by the page's name. They are
    // added in table order, so the bar's index matches the page index.
    for (const PageSpec &page : pageTable())
        destinations.append({page.icon, QStringLiteral("navigation") + page.name});
    m_navigationBar = new NavigationBar(destinations, central);
    connect(m_navigationBar, &NavigationBar::destinationChosen, this, &HUB::navigateToPage);
    layout->addWidget(m_navigationBar);
    setCentralWidget(central);

    // Order matters here. The drawer is parented to the central widget set just above. applyTheme
    // and retranslate need the buttons and drawer entries to exist, and navigateToPage then
    // creates the first page.
    buildDrawer();
    applyTheme();
    retranslate();
    navigateToPage(m_selectedIndex);
}

QWidget *HUB::buildTitleBar()
{
    m_titleBar = new TitleBar(this);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setFixedHeight(56);
    auto *layout = new QHBoxLayout(m_titleBar);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);

    m_menuButton = new TitleBarButton(m_titleBar);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    // The drawer is built after the title bar, so the lambda reads m_drawer only when clicked.
    connect(m_menuButton, &QAbstractButton::clicked, this, [this] { m_drawer->open(); });
    layout->addWidget(m_menuButton);

    m_title = new QLabel(m_titleBar);
    m_title->setObjectName(QStringLiteral("appTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    m_title->setFont(font);
    layout->addWidget(m_title, 1);

    m_themeButton = new TitleBarButton(m_titleBar);
    m_themeButton->setObjectName(QStringLiteral("themeButton"));
    connect(m_themeButton, &QAbstractButton::clicked, this, &HUB::toggleTheme);
    layout->addWidget(m_themeButton);
    return m_titleBar;
}

void HUB::buildDrawer()
{
    m_drawer = new Drawer(centralWidget());
    m_drawer->setHeaderPicture(QPixmap(QStringLiteral(":/icons/hub.png")));

    // Entry i stands for page i, and retranslate labels the entries by the same index.
    for (int i = 0; i < pageCount(); ++i) {
        const PageSpec &page = pageTable().at(i);
        DrawerEntry *entry = m_drawer->addEntry(page.icon, QStringLiteral("drawer") + page.name);
        entry->setCheckable(true);
        connect(entry, &DrawerEntry::clicked, this, [this, i] {
            navigateToPage(i);
            m_drawer->close();
        });
        m_pageEntries.append(entry);
    }
    // The language dialog opens above the drawer, which stays open beneath it.
    m_languageEntry = m_drawer->addEntry(Icons::Name::Language, QStringLiteral("drawerLanguage"));
    connect(m_languageEntry, &DrawerEntry::clicked, this, &HUB::showLanguageDialog);
    m_drawer->addStretch();
    m_guideEntry = m_drawer->addEntry(Icons::Name::Help, QStringLiteral("drawerHowToConnect"));
    connect(m_guideEntry, &DrawerEntry::clicked, this, [this] {
        QString address;
        try {
            // The address may throw; the error is then logged and nothing opens.
            address = connectionGuideAddress();
        } catch (const std::exception &error) {
            EventLog::instance().error(QStringLiteral("Opening the connection guide: ") + failureText(error),
                                       kSource);
            return;
        }
        detached(launchURL(address), QStringLiteral("Opening the connection guide"));
    });
    m_updateEntry = m_drawer->addEntry(Icons::Name::SystemUpdate, QStringLiteral("drawerCheckForUpdates"));
    connect(m_updateEntry, &DrawerEntry::clicked, this, [this] {
        EventLog::instance().info(QStringLiteral("Checked For Update Manually"), kSource);
        // true makes this manual check also confirm when the version is already current.
        detached(checkForUpdates(true), QStringLiteral("Checking for updates"));
        m_drawer->close();
    });
    m_versionLabel = new QLabel(QStringLiteral("App Version: ") + kAppVersion);
    m_versionLabel->setObjectName(QStringLiteral("appVersion"));
    m_versionLabel->setContentsMargins(20, 8, 20, 0);
    m_versionLabel->setForegroundRole(QPalette::PlaceholderText);
    m_drawer->addWidget(m_versionLabel);
    // Aligned once now for the current direction; changeEvent repeats it on each direction change.
    alignVersionLabel();
}

void HUB::retranslate()
{
    if (!m_title)
        return; // the window is not built yet; it reads its texts when it is
    const AppLocalizations text = uiText();
    setWindowTitle(text.appTitle());
    m_title->setText(text.appTitle());
    m_menuButton->setAccessibleName(QStringLiteral("Open the navigation menu"));
    m_menuButton->setToolTip(m_menuButton->accessibleName());

    QStringList labels;
    // Labels follow the page table order, which is also the order of the bar's destinations and of
    // the drawer's page entries.
    for (const PageSpec &page : pageTable())
        labels.append(text.text(page.titleKey));
    m_navigationBar->setLabels(labels);
    m_navigationBar->setAccessibleName(QStringLiteral("Pages"));
    for (int i = 0; i < m_pageEntries.size(); ++i)
        m_pageEntries[i]->setText(labels[i]);
    m_languageEntry->setText(text.changeLanguage());
    m_guideEntry->setText(text.HowToConnect());
    m_updateEntry->setText(text.checkForUpdates());
    m_drawer->setAccessibleName(QStringLiteral("Navigation menu"));
    m_drawer->panel()->setAccessibleName(QStringLiteral("Navigation menu"));
}

void HUB::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::LayoutDirectionChange)
        alignVersionLabel();
    // The base class still handles every change event after this window's own reaction.
    QMainWindow::changeEvent(event);
}

void HUB::alignVersionLabel()
{
    // A Latin text alone would stay at the left of a right-to-left drawer.
    if (m_versionLabel)
        Theme::alignLeading(m_versionLabel);
}
