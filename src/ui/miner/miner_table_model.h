#pragma once

#include "miner/miner.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

#include <vector>

class MinerManager;

Q_DECLARE_METATYPE(MinerStatus)

// The fleet of the MinerManager as a table, one row per miner in fleet order. It follows the manager's
// notifications precisely, so that a large farm stays smooth: a scan batch inserts its rows, emptying the
// fleet resets the table, a miner's notification changes that miner's row only, and a change of the
// selection changes the rows whose selection box changed.
class MinerTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        Progress,
        IpAddress,
        HostName,
        MinerModel,
        Platform,
        InstallationType,
        BuildName,
        CurrentVersion,
        SelectedVersion,
        ColumnCount
    };
    enum Role {
        StatusRole = Qt::UserRole + 1, // MinerStatus of the row's miner
        NameRole,                      // the miner's name (its address)
    };

    explicit MinerTableModel(MinerManager &manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Qt::CheckStateRole on the first column selects or deselects the row's miner.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    MinerPtr minerAt(int row) const;
    // The row of the fleet miner equal to the given one, or -1.
    int rowOf(const Miner &miner) const;
    bool isRowSelected(int row) const;
    // Fleet miners that the manager counts as selected.
    int selectedCount() const { return m_selectedCount; }

    // Selects the row's miner when it is not selected, deselects it otherwise; false while locked.
    bool toggleRow(int row);
    // While a bulk update runs the rows can be neither selected nor deselected.
    void setSelectionLocked(bool locked);
    bool isSelectionLocked() const { return m_locked; }
    // The version a bulk update installs, shown in every row.
    void setSelectedVersion(const QString &version);
    // The header texts follow the interface language.
    void retranslate();

private:
    void onMinersInserted(const QList<MinerPtr> &miners);
    void onMinersCleared();
    void onMinerChanged(const MinerPtr &miner);
    void onChanged();
    // Rereads the selection of every row and announces the rows whose box changed.
    void refreshSelection();
    void resetRows();
    void emitRowsChanged(int first, int last, const QList<int> &roles);

    MinerManager &m_manager;
    QList<MinerPtr> m_rows;
    // Row of each miner object, rebuilt after the rows moved: a refresh pass of a large farm looks up
    // thousands of rows, and comparing addresses along a binary search costs more than a hash lookup.
    mutable QHash<const Miner *, int> m_rowIndex;
    mutable bool m_rowIndexValid = false;
    std::vector<char> m_selected;
    int m_selectedCount = 0;
    bool m_locked = false;
    QString m_selectedVersion;
    // Set while the manager's change() that follows a notification we handled precisely is due.
    bool m_changeHandled = false;
};
