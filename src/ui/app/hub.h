#pragma once

#include "common/build_config.h"

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>

#include <memory>

class AppUpdateChecker;
class ConnectionBanner;
class DeviceMonitor;
class Drawer;
class DrawerEntry;
class MinerManager;
class NavigationBar;
class QDialog;
class QLabel;
class HoverButton;
class QTranslator;
class QVBoxLayout;

// The application's main window and its state for the whole run: it starts the application, owns the one
// MinerManager and the one DeviceMonitor that the pages share, shows one page at a time (built afresh at
// every visit, from the page table of app/pages.h), offers the light and dark themes and the five interface
// languages, and shows what the application's update check (AppUpdateChecker) finds.
class HUB : public QMainWindow
{
    Q_OBJECT
public:
    // The application's own version, as the build names it.
    static inline const QString kAppVersion = QStringLiteral(QUARNHUB_VERSION);
    // The rows of the page table (app/pages.cpp), by index.
    enum Page { HomePage = 0, DeviceListPage, SettingsPage, PingPage, EventLogPage };
    static int pageCount();

    // Starts the application: the saved language starts loading, "Application started." is written, the
    // update check starts, the monitor is made, and the window is built with the home page.
    explicit HUB(QWidget *parent = nullptr);
    ~HUB() override;

    // The shared objects. The manager is made when a page first asks for it.
    MinerManager &minerManager();
    DeviceMonitor &deviceMonitor();
    bool hasMinerManager() const { return bool(m_minerManager); }

    int selectedIndex() const { return m_selectedIndex; }
    QWidget *currentPage() const { return m_page; }
    QWidget *pageArea() const { return m_pageArea; }
    bool isDarkMode() const { return m_isDarkMode; }
    // The interface language chosen (its code), and the one in effect (one of the five).
    QString languageCode() const { return m_languageCode; }
    QString effectiveLanguageCode() const;
    QString latestVersion() const;
    AppUpdateChecker *updateChecker() const { return m_updateChecker; }

    Drawer *drawer() const { return m_drawer; }
    NavigationBar *navigationBar() const { return m_navigationBar; }
    ConnectionBanner *connectionBanner() const { return m_banner; }

    // The language dialog's entries: the languages' own names (AppLocalizations::nativeLanguageName), and
    // their codes.
    static QList<QPair<QString, QString>> languageChoices();

    void changeLanguage(const QLocale &locale);
    void toggleTheme();
    void navigateToPage(int index);
    QCoro::Task<> checkForUpdates(bool showNoUpdateNotification = false);
    void showUpdateNotification();
    void showNoUpdateNotification();
    void showLanguageDialog();
    // Opens the address in the system's browser; fails with "Could not launch " + address when the system
    // cannot open it.
    QCoro::Task<> launchURL(QString address);

    // Where the installer and the connection guide are.
    static QString installerAddress();
    static QString connectionGuideAddress();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> loadSavedLanguage();
    QCoro::Task<> saveLanguage(QString code);
    void applyLanguage();
    void applyTheme();
    void buildWindow();
    QWidget *buildTitleBar();
    void buildDrawer();
    void retranslate();
    void alignVersionLabel();
    void showPage(int index);
    QCoro::Task<> runDialog(QPointer<QDialog> dialog);

    int m_selectedIndex = 0;
    bool m_isDarkMode = false;
    QString m_languageCode = QStringLiteral("en");
    std::unique_ptr<DeviceMonitor> m_deviceMonitor;
    std::unique_ptr<MinerManager> m_minerManager;
    AppUpdateChecker *m_updateChecker = nullptr;
    QTranslator *m_qtTranslator = nullptr;

    QWidget *m_page = nullptr;
    QWidget *m_pageArea = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QWidget *m_titleBar = nullptr;
    QLabel *m_title = nullptr;
    HoverButton *m_menuButton = nullptr;
    HoverButton *m_themeButton = nullptr;
    Drawer *m_drawer = nullptr;
    QList<DrawerEntry *> m_pageEntries;
    DrawerEntry *m_languageEntry = nullptr;
    DrawerEntry *m_guideEntry = nullptr;
    DrawerEntry *m_updateEntry = nullptr;
    QLabel *m_versionLabel = nullptr;
    ConnectionBanner *m_banner = nullptr;
    NavigationBar *m_navigationBar = nullptr;
};
