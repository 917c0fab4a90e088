/*
 * Shows the devices a DeviceMonitor watches as a table and lets the user take one off the list
 * after a confirmation. MonitoredDeviceModel holds the monitor's list of shared device pointers
 * and answers each cell from it, with "N/A" for values not yet known. AddressCellDelegate paints
 * the address column in two lines from the model's IpRole and MacRole. The page stacks an
 * empty-list text over the table, and on every DeviceMonitor::changed signal follow() refreshes
 * the model, rebuilds the per-row remove buttons only when the model was reset, and picks the text
 * or the table. A remove button starts the removeDevice coroutine, which asks, rewrites the
 * monitor's list, stores it, and reports by snack bar and EventLog.
 */
#include "debug/device_manager_page.h"

#include "common/detached.h"
#include "event_log/event_log.h"
#include "monitor/device_monitor.h"
#include "monitor/monitored_device.h"
#include "shared/async_dialog.h"
#include "shared/snack_bar.h"
#include "shared/theme.h"
#include "shared/ui_text.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Asks before a device is taken off the list; its texts follow the interface language while it is open.
class RemoveDeviceDialog : public QMessageBox
{
public:
    // The buttons are added with empty texts in the member initialisers, which run in declaration
    // order (m_ip, m_remove, m_cancel); retranslate() then gives them their words.
    RemoveDeviceDialog(const QString &ip, QWidget *parent)
        : QMessageBox(parent), m_ip(ip), m_remove(addButton(QString(), QMessageBox::DestructiveRole)),
          m_cancel(addButton(QString(), QMessageBox::RejectRole))
    {
        setObjectName(QStringLiteral("removeDeviceDialog"));
        setIcon(QMessageBox::Question);
        setTextFormat(Qt::PlainText);
        // Cancel is the default, so pressing Enter on the open box keeps the device.
        setDefaultButton(m_cancel);
        retranslate();
    }

    QPushButton *removeButton() const { return m_remove; }

protected:
    // The texts are reread on every language change while the box is open; the base class still
    // gets the event afterwards.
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
        setWindowTitle(texts.removeDeviceTitle());
        setText(texts.removeDeviceQuestion(m_ip));
        // A button reads a single ampersand as a shortcut marker; the texts mean it literally.
        m_remove->setText(texts.removeDevice().replace(u'&', QStringLiteral("&&")));
        m_cancel->setText(texts.cancelButton().replace(u'&', QStringLiteral("&&")));
    }

    const QString m_ip;
    QPushButton *m_remove;
    QPushButton *m_cancel;
};

// Text sizes of the table, in pixels so that they keep their proportion to the 70-pixel rows.
constexpr int kHeadingPixels = 16;
constexpr int kCellPixels = 14;
constexpr int kMacPixels = 12;

// Starts from a default QFont, so only size, weight and slant differ from the application's font;
// a pixel size stays the same on every screen density, unlike a point size.
QFont pixelFont(int pixels, bool bold = false, bool italic = false)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// The application's style with room around the texts of the table's cells and headings.
class RoomyTableStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // Ten pixels on each side of a heading's text.
        if (metric == PM_HeaderMargin)
            return 10;
        if (metric == PM_FocusFrameHMargin) // item views take their text margin from it
            return 9;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The QPointer turns null if the style is ever deleted, and a new one is made on the next call.
// Parenting it to qApp ties its lifetime to the application; the parent check skips that step once
// done.
QStyle *roomyTableStyle()
{
    // One for the application; it follows the application's style.
    static QPointer<QStyle> style;
    if (!style)
        style = new RoomyTableStyle;
    if (!style->parent())
        style->setParent(qApp);
    return style;
}

// An absent value reads "N/A"; a present but empty string stays empty.
QString orNotAvailable(const std::optional<QString> &value)
{
    return value ? *value : MonitoredDeviceModel::kNotAvailable;
}

} // namespace

// ---- the model ----

MonitoredDeviceModel::MonitoredDeviceModel(DeviceMonitor &monitor, QObject *parent)
    : QAbstractTableModel(parent), m_monitor(monitor), m_devices(monitor.monitoredMiners())
{}

// The model is flat: a valid parent has no rows under it.
int MonitoredDeviceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_devices.size());
}

int MonitoredDeviceModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Rows past the end give an empty QVariant rather than an out-of-range read; the MAC text is
// worked out once for every role below.
QVariant MonitoredDeviceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_devices.size())
        return {};
    const MonitoredDevice &device = *m_devices.at(index.row());
    const QString mac = orNotAvailable(device.macAddress);
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NumberColumn:
            // The number is the row plus one, so it counts from 1 and renumbers when devices
            // before it leave.
            return QString::number(index.row() + 1);
        case AddressColumn:
            // Both lines joined by a newline; the address column's delegate paints its own text,
            // and this value serves roles that fall back to the display text.
            return QString(device.ip + QLatin1Char('\n') + mac);
        case HostnameColumn:
            return orNotAvailable(device.hostname);
        case ModelColumn:
            return orNotAvailable(device.model);
        case BuildNameColumn:
            return orNotAvailable(device.build_name);
        }
        return {};
    // Screen readers hear the localised remove phrase for the button column and "address, MAC mac"
    // for the address; every other column reads its display text through the recursive call.
    case Qt::AccessibleTextRole:
        if (index.column() == RemoveColumn)
            return uiText().removeDeviceNamed(device.ip);
        if (index.column() == AddressColumn)
            return QString(device.ip + QStringLiteral(", MAC ") + mac);
        // The remove column has no display text, so its cell draws nothing under the button placed
        // there as an index widget.
        return data(index, Qt::DisplayRole);
    case IpRole:
        return device.ip;
    case MacRole:
        return mac;
    case Qt::FontRole:
        // Every cell uses the same 14-pixel font.
        return pixelFont(kCellPixels);
    case Qt::TextAlignmentRole:
        if (index.column() == NumberColumn)
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeading | Qt::AlignVCenter);
    }
    return {};
}

QVariant MonitoredDeviceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers carry nothing; the page hides them anyway.
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        // Fixed English headings, but for the remove action's, which speaks the interface language.
        switch (section) {
        case NumberColumn:
            return QStringLiteral("Number");
        case AddressColumn:
            return QStringLiteral("IP & MAC");
        case HostnameColumn:
            return QStringLiteral("Hostname");
        case ModelColumn:
            return QStringLiteral("Miner Model");
        case BuildNameColumn:
            return QStringLiteral("Build Name");
        case RemoveColumn:
            return uiText().removeDevice();
        }
    }
    if (role == Qt::FontRole)
        return pixelFont(kHeadingPixels, true);
    // The number column is centred, every other heading starts at the leading edge, as its cells
    // do.
    if (role == Qt::TextAlignmentRole)
        return int(section == NumberColumn ? Qt::AlignCenter : (Qt::AlignLeading | Qt::AlignVCenter));
    return {};
}

// QList equality compares each shared_ptr, which compares pointers, so the lists match only when
// they hold the same device objects in the same order. Then every cell is redrawn from what those
// objects hold now; otherwise the model resets and returns true so the page rebuilds its buttons.
bool MonitoredDeviceModel::refresh()
{
    const auto devices = m_monitor.monitoredMiners();
    if (devices == m_devices) {
        // An empty list has no index(0, 0) to span, so no dataChanged is sent for it.
        if (!m_devices.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
        return false;
    }
    beginResetModel();
    m_devices = devices;
    endResetModel();
    return true;
}

QString MonitoredDeviceModel::ipAt(int row) const
{
    // A row out of range gives an empty string.
    return row >= 0 && row < m_devices.size() ? m_devices.at(row)->ip : QString();
}

// ---- the address cell ----

void AddressCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    // The model's text is cleared from a copy of the option, so the style draws only the cell's
    // background, alternating colour and focus; the two lines are painted below.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    // The style's focus-frame margin plus one is the text margin item views use, so the address
    // lines up with the other columns; with the roomy style that is 9 + 1 = 10 pixels.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = option.rect.adjusted(margin, 6, -margin, -6);
    const QFont ipFont = pixelFont(kCellPixels);
    const QFont macFont = pixelFont(kMacPixels, false, true);
    const int ipHeight = QFontMetrics(ipFont).height();
    const int macHeight = QFontMetrics(macFont).height();
    // The two lines and their 2-pixel gap are centred as a block. In a 70-pixel row the area is 58
    // high; lines of 17 and 15 pixels take 34, so the address starts 12 pixels below the area's
    // top.
    const int top = area.top() + (area.height() - ipHeight - 2 - macHeight) / 2;
    const Qt::Alignment align = Qt::AlignLeading | Qt::AlignVCenter;
    const QRect ipRect(area.left(), top, area.width(), ipHeight);
    const QRect macRect(area.left(), top + ipHeight + 2, area.width(), macHeight);

    // Saving and restoring the painter keeps the fonts and pens set here from reaching the cells
    // painted after this one.
    painter->save();
    painter->setFont(ipFont);
    painter->setPen(option.palette.color(QPalette::Text));
    const QString ip = index.data(MonitoredDeviceModel::IpRole).toString();
    // visualAlignment turns "leading" into right-aligned text in a right-to-left layout; a text
    // wider than the cell is cut with an ellipsis at its end.
    style->drawItemText(painter, ipRect, int(QStyle::visualAlignment(option.direction, align)),
                        option.palette, true,
                        QFontMetrics(ipFont).elidedText(ip, Qt::ElideRight, ipRect.width()));
    painter->setFont(macFont);
    // The MAC line takes the palette's placeholder colour, the same grey role the empty-list text
    // uses.
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    const QString mac = index.data(MonitoredDeviceModel::MacRole).toString();
    painter->drawText(macRect, int(QStyle::visualAlignment(option.direction, align)),
                      QFontMetrics(macFont).elidedText(mac, Qt::ElideRight, macRect.width()));
    painter->restore();
}

QSize AddressCellDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const QFontMetrics ip(pixelFont(kCellPixels));
    const QFontMetrics mac(pixelFont(kMacPixels, false, true));
    // The width is that of the wider line plus 24 pixels of room: an address 100 pixels wide over
    // a MAC 110 wide asks for 134. The height is always the fixed row height.
    const int width = qMax(ip.horizontalAdvance(index.data(MonitoredDeviceModel::IpRole).toString()),
                           mac.horizontalAdvance(index.data(MonitoredDeviceModel::MacRole).toString()));
    return {width + 24, DeviceManagerPage::kRowHeight};
}

// ---- the page ----

DeviceManagerPage::DeviceManagerPage(DeviceMonitor &monitor, QWidget *parent)
    : QWidget(parent), m_monitor(monitor), m_model(new MonitoredDeviceModel(monitor, this))
{
    setObjectName(QStringLiteral("deviceManagerPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Theme::kSpacing, Theme::kSpacing, Theme::kSpacing, Theme::kSpacing);
    layout->setSpacing(Theme::kSpacing);

    // The title stays in English whatever the interface language.
    m_title = new QLabel(QStringLiteral("Device Monitoring"), this);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_title->setFont(pixelFont(20, true));
    m_title->setAccessibleName(m_title->text());
    layout->addWidget(m_title);

    // The stack holds the empty text and the table; follow() decides which one shows.
    m_stack = new QStackedWidget(this);
    m_emptyText = new QLabel(QStringLiteral("No miners added yet"), m_stack);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setFont(pixelFont(kHeadingPixels));
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    m_stack->addWidget(m_emptyText);

    m_table = new QTableView(m_stack);
    m_table->setObjectName(QStringLiteral("deviceTable"));
    m_table->setAccessibleName(QStringLiteral("Monitored devices"));
    m_table->setModel(m_model);
    // A widget's style does not pass to its children, so the horizontal header gets the roomy
    // style on its own.
    m_table->setStyle(roomyTableStyle());
    m_table->horizontalHeader()->setStyle(roomyTableStyle());
    m_table->setItemDelegateForColumn(MonitoredDeviceModel::AddressColumn, new AddressCellDelegate(m_table));
    m_table->setAlternatingRowColors(true);
    // Rows cannot be selected or edited; the only action in a row is its remove button.
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->verticalHeader()->hide();
    // Every row is exactly kRowHeight pixels, the height the address delegate lays its two lines
    // out in.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    QHeaderView *header = m_table->horizontalHeader();
    header->setFixedHeight(kHeaderHeight);
    header->setFont(pixelFont(kHeadingPixels, true));
    header->setHighlightSections(false);
    header->setMinimumSectionSize(80);
    // The last section, the remove column, stretches to fill any width left over; the fixed widths
    // below add up to 1120 pixels.
    header->setStretchLastSection(true);
    header->resizeSection(MonitoredDeviceModel::NumberColumn, 100);
    header->resizeSection(MonitoredDeviceModel::AddressColumn, 230);
    header->resizeSection(MonitoredDeviceModel::HostnameColumn, 220);
    header->resizeSection(MonitoredDeviceModel::ModelColumn, 220);
    header->resizeSection(MonitoredDeviceModel::BuildNameColumn, 220);
    header->resizeSection(MonitoredDeviceModel::RemoveColumn, 130);
    m_stack->addWidget(m_table);
    layout->addWidget(m_stack, 1);

    // Each change of the monitor reaches follow(), so new devices and learned details show at
    // once.
    connect(&m_monitor, &DeviceMonitor::changed, this, &DeviceManagerPage::follow);
    // The model was just filled from the same list, so the follow() below finds no change and
    // places no buttons; the first rows get theirs here.
    placeRemoveButtons();
    follow();
    alignTitle();
}

// AlignAbsolute stops Qt from mirroring left and right, so choosing Right for a right-to-left page
// puts the title on that page's leading edge.
void DeviceManagerPage::alignTitle()
{
    // The fixed English title sits on the leading edge of the page, also when the page is mirrored.
    m_title->setAlignment(Qt::AlignVCenter | Qt::AlignAbsolute |
                          (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
}

void DeviceManagerPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutDirectionChange)
        alignTitle();
    // Only the remove heading and the buttons speak the interface language, so only they are
    // renamed; the header is told that one section changed.
    if (event->type() == QEvent::LanguageChange) {
        Q_EMIT m_model->headerDataChanged(Qt::Horizontal, MonitoredDeviceModel::RemoveColumn,
                                          MonitoredDeviceModel::RemoveColumn);
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (QPushButton *button = removeButton(row))
                nameRemoveButton(button, m_model->ipAt(row));
        }
    }
    QWidget::changeEvent(event);
}

bool DeviceManagerPage::isShowingEmptyText() const
{
    return m_stack->currentWidget() == m_emptyText;
}

// Buttons are placed anew only after a reset; while the same devices are listed the rows keep the
// buttons they have.
void DeviceManagerPage::follow()
{
    if (m_model->refresh())
        placeRemoveButtons();
    // Zero rows show the empty text instead of an empty table.
    m_stack->setCurrentWidget(m_model->rowCount() == 0 ? static_cast<QWidget *>(m_emptyText) : m_table);
}

void DeviceManagerPage::placeRemoveButtons()
{
    // A real button in each row, so that the keyboard and a screen reader reach it like any other.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QString ip = m_model->ipAt(row);
        auto *button = new QPushButton;
        button->setObjectName(QStringLiteral("removeDevice"));
        nameRemoveButton(button, ip);
        button->setAutoDefault(false);
        // The address is captured by value, so the click removes the device the row showed when
        // its button was made.
        connect(button, &QPushButton::clicked, this,
                [this, ip] { detached(removeDevice(ip), QStringLiteral("Remove from monitoring")); });
        // The button sits in a plain cell with 8-pixel side margins so that it is centred
        // vertically rather than stretched to the row's height.
        auto *cell = new QWidget;
        auto *cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(8, 0, 8, 0);
        cellLayout->addWidget(button, 0, Qt::AlignVCenter);
        // The view takes ownership of the cell widget.
        m_table->setIndexWidget(m_model->index(row, MonitoredDeviceModel::RemoveColumn), cell);
    }
}

void DeviceManagerPage::nameRemoveButton(QPushButton *button, const QString &ip)
{
    const AppLocalizations texts = uiText();
    // A button reads a single ampersand as a shortcut marker; the text means it literally.
    button->setText(texts.removeDevice().replace(u'&', QStringLiteral("&&")));
    // The accessible name and tooltip name the device's address, so buttons in different rows can
    // be told apart.
    button->setAccessibleName(texts.removeDeviceNamed(ip));
    button->setToolTip(button->accessibleName());
}

QPushButton *DeviceManagerPage::removeButton(int row) const
{
    QWidget *cell = m_table->indexWidget(m_model->index(row, MonitoredDeviceModel::RemoveColumn));
    // A row with no cell widget, or a cell without the named button, gives nullptr.
    return cell ? cell->findChild<QPushButton *>(QStringLiteral("removeDevice")) : nullptr;
}

QCoro::Task<> DeviceManagerPage::removeDevice(QString ip)
{
    // The page can be destroyed while the box is open or while storing runs, so later steps check
    // this pointer before touching it, and the monitor reference is taken up front.
    const QPointer<DeviceManagerPage> self(this);
    DeviceMonitor &monitor = m_monitor;

    auto *confirm = new RemoveDeviceDialog(ip, this);
    QPushButton *remove = confirm->removeButton();
    // Told before the box closes, and so before the wait below ends.
    const auto confirmed = std::make_shared<bool>(false);
    // The flag is set only when the clicked button is the remove button; Cancel, or closing the
    // box without a button click, leaves it false.
    connect(confirm, &QMessageBox::buttonClicked, confirm,
            [confirmed, remove](QAbstractButton *button) { *confirmed = button == remove; });
    co_await showDialog(confirm);
    if (!*confirmed)
        co_return;

    // The monitor offers no removal of one device: the others are put back in their order, each with a
    // fresh link.
    QStringList kept;
    // Every entry with the removed address is left out; all others keep their order.
    for (const auto &device : monitor.monitoredMiners()) {
        if (device->ip != ip)
            kept.append(device->ip);
    }
    monitor.removeAllDevices();
    for (const QString &address : std::as_const(kept))
        monitor.addDevice(address);
    // Subscribers hear of the change once, after the list is complete, not once per re-added
    // device.
    monitor.notifyChanged();

    const QString source = QStringLiteral("DeviceManagerPage");
    // Storing is awaited and yields a failure text or nothing. The monitor's list has already
    // changed, so on failure the device is gone from monitoring but not from the stored list.
    if (const std::optional<QString> failure = co_await monitor.storeMonitoredMiners()) {
        if (self)
            SnackBar::showMessage(self, uiText().snackbarSaveFailed());
        // The failure is logged even when the page no longer exists.
        EventLog::instance().error(QStringLiteral("Failed to store the monitored miners: ") + *failure,
                                   source);
        co_return;
    }
    if (self)
        SnackBar::showMessage(self, uiText().deviceRemoved(ip));
    EventLog::instance().info(QStringLiteral("Removed miner %1 from the monitoring list.").arg(ip), source);
}
