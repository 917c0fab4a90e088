#pragma once

#include <QAbstractTableModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>

class DeviceMonitor;
struct MonitoredDevice;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;

// The monitored devices as a table: number, address with MAC address, host name, model, build name.
// Every value the monitor has not learned yet reads "N/A".
class MonitoredDeviceModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        NumberColumn,
        AddressColumn,
        HostnameColumn,
        ModelColumn,
        BuildNameColumn,
        RemoveColumn, // a button that takes the device off the list, after a confirmation
        ColumnCount
    };
    // The two lines of the address cell.
    enum Role { IpRole = Qt::UserRole + 1, MacRole };

    static inline const QString kNotAvailable = QStringLiteral("N/A");

    explicit MonitoredDeviceModel(DeviceMonitor &monitor, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Reads the monitor's list again: rows are redrawn in place while the same devices are listed, and
    // the table is rebuilt when devices came or went. Returns whether it was rebuilt.
    bool refresh();
    // The address of a row's device.
    QString ipAt(int row) const;

private:
    DeviceMonitor &m_monitor;
    QList<std::shared_ptr<const MonitoredDevice>> m_devices;
};

// Paints the address cell: the address, and under it the MAC address in smaller grey italics.
class AddressCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The page of the miners under cloud monitoring. Miners are put under monitoring from the home page; here
// each can be taken off the list from its row, after a confirmation, and the list is stored as the home
// page stores it. It follows the monitor, so a device appears as soon as it is added and its details fill
// in as soon as they are learned.
class DeviceManagerPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 60;
    static constexpr int kRowHeight = 70;

    explicit DeviceManagerPage(DeviceMonitor &monitor, QWidget *parent = nullptr);

    QTableView *table() const { return m_table; }
    MonitoredDeviceModel *model() const { return m_model; }
    // Whether the "No miners added yet" text is shown instead of the table.
    bool isShowingEmptyText() const;
    // The remove button of a row, or nullptr.
    QPushButton *removeButton(int row) const;
    // Asks whether to take the device at `ip` off the list and, if so, does and stores the list.
    QCoro::Task<> removeDevice(QString ip);

protected:
    void changeEvent(QEvent *event) override;

private:
    void follow();
    void alignTitle();
    void placeRemoveButtons();
    static void nameRemoveButton(QPushButton *button, const QString &ip);

    DeviceMonitor &m_monitor;
    MonitoredDeviceModel *m_model;
    QLabel *m_title;
    QStackedWidget *m_stack;
    QLabel *m_emptyText;
    QTableView *m_table;
};
