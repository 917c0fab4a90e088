#pragma once

#include "miner/miner_manager.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class DeviceMonitor;
class QLineEdit;
class MinerTableModel;
class MinerTableProxy;
class MinerTableView;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class Settings;
class SpinnerTicker;

// The home page: the fleet of the MinerManager as a table, one row per miner with its installation
// progress and its information, and the action bar: scan the network, install the chosen firmware on the
// selected miners, put the selected miners under cloud monitoring, and select or clear all.
//
// The page is rebuilt at every visit and keeps no state of its own beyond the two flags of its running
// actions; the fleet, the selection and the monitored devices live in the shared MinerManager and
// DeviceMonitor, which outlive it. An action still running when the page goes finishes its work and
// draws nothing.
class MinerQuarnOSView : public QWidget
{
    Q_OBJECT
public:
    MinerQuarnOSView(MinerManager &manager, DeviceMonitor &monitor, QWidget *parent = nullptr);
    ~MinerQuarnOSView() override;

    // Whether an address can be opened as a miner's web page: plain http with a host, nothing else.
    static bool canOpenUrl(const QUrl &url);
    // The line under the scan's progress bar: "Scanning: 312 of 1,018 addresses, 41 miners found".
    static QString scanProgressText(const MinerManager::ScanProgress &progress);
    // The bulk update's line: "Updating: 12 updated, 1 failed, 2 in progress, 785 waiting, of 800, about
    // 3m 05s left"; with the figures of the end once `running` is false.
    static QString updateProgressText(const MinerManager::UpdateProgress &progress, bool running);
    // What "Update Miners" needs before it can start, or nothing when it has all it needs.
    static QString missingForUpdate(bool selectionEmpty, const QString &version);
    // The refused addresses under the wrong-password dialog's fixed text.
    static QString refusedText(const QStringList &addresses);

    // Asks where to write the exported table, starting from a suggested path; an empty answer cancels.
    // The application asks with the platform's save dialog; tests answer with a path of their own.
    using SaveFileChooser = std::function<QCoro::Task<QString>(QWidget *parent, QString suggested)>;
    // Replaces the chooser for the whole process; an empty one restores the save dialog.
    static void setSaveFileChooser(SaveFileChooser chooser);

    bool isLoaded() const { return m_settings != nullptr; }
    bool isScanning() const { return m_scanning; }
    bool isUpdating() const { return m_updating; }
    int selectedCount() const { return m_selectedCount; }
    int minerCount() const { return m_minerCount; }

    MinerTableView *table() const { return m_table; }
    MinerTableModel *tableModel() const { return m_model; }
    MinerTableProxy *tableProxy() const;
    QLineEdit *filterBox() const { return m_filterBox; }
    SpinnerTicker *spinnerTicker() const { return m_ticker; }

protected:
    void changeEvent(QEvent *event) override;
    // Escape in the filter box clears the filter.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> loadSettings();
    QCoro::Task<> scanNetwork();
    QCoro::Task<> updateMiners();
    QCoro::Task<> addToMonitoring();
    QCoro::Task<> showWrongPasswordDialog(QStringList refused);
    void showUpdateProgress(const MinerManager::UpdateProgress &progress);
    void openMinerPage(const QString &name);
    void onSelectAllActivated();
    // The select-all box's state: over the rows shown while a filter is set, over the fleet otherwise.
    Qt::CheckState selectAllState() const;
    QCoro::Task<> exportShown();
    // The filter's count and the empty fleet's hint follow the rows.
    void updateShownCount();

    // Brings every control in line with the fleet, the selection and the flags; sets the refresh interval.
    void redraw();
    void setScanning(bool scanning);
    void setUpdating(bool updating);
    void retranslate();
    void refreshIcons();
    void updateScanSpinner();
    void fitColumns();
    // The thin bar under the table follows the manager's scan, whoever started it.
    void showScanProgress(const MinerManager::ScanProgress &progress);

    MinerManager &m_manager;
    DeviceMonitor &m_monitor;
    std::shared_ptr<Settings> m_settings;
    bool m_scanning = false;
    bool m_updating = false;
    int m_selectedCount = 0;
    int m_minerCount = 0;
    // Set between a miner's notification and the manager's change() that follows it.
    bool m_minerNotified = false;

    SpinnerTicker *m_ticker;
    QStackedWidget *m_stack;
    QWidget *m_loadingView;
    QLabel *m_loadingLabel;
    QWidget *m_contentView;
    QWidget *m_filterRow;
    QLineEdit *m_filterBox;
    QLabel *m_shownLabel;
    QPushButton *m_exportButton;
    QStackedWidget *m_tableStack;
    QLabel *m_emptyHint;
    MinerTableModel *m_model;
    MinerTableView *m_table;
    QWidget *m_scanProgressRow;
    QProgressBar *m_scanProgressBar;
    QLabel *m_scanProgressLabel;
    QPushButton *m_scanButton;
    QPushButton *m_updateButton;
    QPushButton *m_addButton;
    QWidget *m_updateProgressRow;
    QLabel *m_updateProgressLabel;
    QPushButton *m_stopButton;
    QCheckBox *m_selectAllBox;
};
