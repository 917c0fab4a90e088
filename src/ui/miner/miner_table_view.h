#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

class MinerTableModel;
class MinerTableProxy;
class SpinnerTicker;

// Paints the fleet table's cells: the selection box and the status ring in the first column, the address
// as a link, and a tint over the rows of selected miners.
class MinerTableDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kRingDiameter = 40;

    MinerTableDelegate(SpinnerTicker *ticker, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Mouse clicks are the view's (a click anywhere on a row toggles it); the keyboard's space bar on the
    // first column toggles through the model.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // Where the address text stands in its cell: the part that acts as a link.
    QRect linkRect(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    // The first column's width: the box, the ring and their margins.
    int progressColumnWidth(const QWidget *view) const;
    // Where the ring stands in the first column.
    QRect ringRect(const QStyleOptionViewItem &option, const QModelIndex &index) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    QPointer<SpinnerTicker> m_ticker;
};

// The fleet table. Clicking a row (or pressing space on it) toggles the miner's selection, clicking the
// address opens the miner's web page, clicking a header sorts by that column (a third click goes back to
// address order), and spinning rings turn only while some are on screen, repainting just their cells.
// The view shows the fleet through its own MinerTableProxy; row numbers here are the rows shown.
class MinerTableView : public QTableView
{
    Q_OBJECT
public:
    MinerTableView(MinerTableModel *model, SpinnerTicker *ticker, QWidget *parent = nullptr);
    ~MinerTableView() override;

    MinerTableModel *minerModel() const { return m_model; }
    MinerTableProxy *proxy() const { return m_proxy; }
    MinerTableDelegate *minerDelegate() const { return m_delegate; }
    // The address link's area of a row, in viewport coordinates.
    QRect linkRectAt(int row) const;
    // The rows on screen whose ring spins now.
    QList<int> visibleSpinningRows() const;

Q_SIGNALS:
    // The operator activated the address link of a miner (its name, the address).
    void addressActivated(const QString &name);

protected:
    // A change within one row (a miner's notification) repaints that row only.
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QStyleOptionViewItem optionFor(const QModelIndex &index) const;
    // Starts or stops this table's share of the ticker after anything that may change which rings spin.
    void updateSpinning();
    void onTick();

    MinerTableModel *m_model;
    MinerTableProxy *m_proxy;
    MinerTableDelegate *m_delegate;
    QPointer<SpinnerTicker> m_ticker;
    QPersistentModelIndex m_pressed;
    bool m_spinnerWanted = false;
};
