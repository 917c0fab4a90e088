/*
 * Presents the MinerManager's fleet as a Qt table model: it keeps its own copy of the miner
 * pointers, sorted by Miner::compare, and a parallel vector of selection flags, so that rows can
 * be changed one batch at a time. The manager's insert, clear and per-miner signals update that
 * copy and set m_changeHandled, so onChanged skips the change() that follows each of them once.
 * Any other change() rereads the selection, or reloads every row when the row count no longer
 * matches. Ticking a box goes through toggleRow to the manager, whose change() then reaches
 * refreshSelection, which repaints the box.
 */
#include "miner/miner_table_model.h"

#include "miner/miner_manager.h"
#include "miner/status_ring.h"
#include "shared/ui_text.h"

#include <algorithm>

namespace {

// Strict ordering for lower_bound; the binary searches in this file rely on m_rows staying sorted
// by it.
bool fleetLess(const MinerPtr &a, const MinerPtr &b)
{
    return Miner::compare(*a, *b) < 0;
}

// Why the miner's last installation failed, while its ring shows the failure; nothing otherwise.
QVariant failureReason(const Miner &miner)
{
    // Gives an empty QVariant, so no tooltip or description appears, unless the status has an
    // error and a failure text was recorded.
    if (!miner.status().hasError || miner.lastFailure().isEmpty())
        return {};
    return miner.lastFailure();
}

} // namespace

MinerTableModel::MinerTableModel(MinerManager &manager, QObject *parent)
    : QAbstractTableModel(parent), m_manager(manager)
{
    // Each precise handler sets m_changeHandled, so the change() that the manager emits next is
    // not handled twice.
    connect(&manager, &MinerManager::minersInserted, this, &MinerTableModel::onMinersInserted);
    connect(&manager, &MinerManager::minersCleared, this, &MinerTableModel::onMinersCleared);
    connect(&manager, &MinerManager::minerChanged, this, &MinerTableModel::onMinerChanged);
    connect(&manager, &MinerManager::changed, this, &MinerTableModel::onChanged);
    // Starts from the manager's current fleet, so a model built after a scan shows the miners
    // already found.
    resetRows();
}

int MinerTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MinerTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MinerTableModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of other models, out-of-range rows and indexes that have a parent.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Miner &miner = *m_rows.at(index.row());
    const int column = index.column();

    switch (role) {
    case StatusRole:
        return QVariant::fromValue(miner.status());
    case NameRole:
        return miner.name();
    case Qt::CheckStateRole:
        if (column == Progress)
            return m_selected[size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::AccessibleTextRole:
        if (column == Progress)
            return StatusRing::accessibleText(miner.status());
        // The other columns are read as their display text; the recursive call ends at
        // DisplayRole.
        return data(index, Qt::DisplayRole);
    case Qt::ToolTipRole:
        if (column == IpAddress)
            return QString(QStringLiteral("http://") + miner.name());
        if (column == Progress)
            return failureReason(miner);
        return {};
    case Qt::AccessibleDescriptionRole:
        // A screen reader hears why the ring is red, after the status itself.
        if (column == Progress)
            return failureReason(miner);
        return {};
    case Qt::DisplayRole:
        break;
    default:
        return {};
    }

    // Information, by position: model, platform, installation type, build name, host name.
    const auto info = [&miner](qsizetype position) {
        // Missing positions give an empty string: a miner with three infos shows an empty build
        // name and host name.
        return position < miner.infos().size() ? miner.infos().at(position) : QString();
    };
    switch (column) {
    case Progress:
        return {};
    case IpAddress:
        return miner.name();
    case HostName:
        return info(4);
    case MinerModel:
        return info(0);
    case Platform:
        return info(1);
    case InstallationType:
        return info(2);
    case BuildName:
        return info(3);
    case CurrentVersion:
        return miner.fwVersion().value_or(QStringLiteral("unknown"));
    case SelectedVersion:
        return m_selectedVersion;
    default:
        return {};
    }
}

QVariant MinerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles get the base class's default.
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    const AppLocalizations texts = uiText();
    switch (section) {
    case Progress:
        return texts.progress();
    case IpAddress:
        return texts.ipAddress();
    case HostName:
        return texts.hostName();
    case MinerModel:
        return texts.minerModel();
    case Platform:
        return texts.platForm();
    case InstallationType:
        return texts.installationType();
    case BuildName:
        return texts.buildName();
    case CurrentVersion:
        return texts.CurrentVersion();
    case SelectedVersion:
        return texts.selectedVersionButton();
    default:
        return {};
    }
}

Qt::ItemFlags MinerTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // While locked, the box is shown but cannot be ticked.
    if (index.column() == Progress && !m_locked)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool MinerTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != Progress ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    // A partially checked value counts as wanted.
    const bool wanted = value.value<Qt::CheckState>() != Qt::Unchecked;
    if (wanted == isRowSelected(index.row()))
        return true;
    return toggleRow(index.row());
}

MinerPtr MinerTableModel::minerAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : MinerPtr();
}

int MinerTableModel::rowOf(const Miner &miner) const
{
    // Finds the miner by comparison rather than by pointer, so an equal miner from elsewhere still
    // maps to its row.
    const auto it =
        std::lower_bound(m_rows.cbegin(), m_rows.cend(), miner,
                         [](const MinerPtr &a, const Miner &b) { return Miner::compare(*a, b) < 0; });
    if (it == m_rows.cend() || Miner::compare(**it, miner) != 0)
        return -1;
    return int(it - m_rows.cbegin());
}

bool MinerTableModel::isRowSelected(int row) const
{
    return row >= 0 && size_t(row) < m_selected.size() && m_selected[size_t(row)];
}

bool MinerTableModel::toggleRow(int row)
{
    const MinerPtr miner = minerAt(row);
    // A locked table or a row out of range changes nothing.
    if (m_locked || !miner)
        return false;
    // The manager notifies; onChanged() then repaints the row and recounts.
    if (m_manager.isSelected(*miner))
        m_manager.deselect(miner);
    else
        m_manager.select(miner);
    return true;
}

void MinerTableModel::setSelectionLocked(bool locked)
{
    if (locked == m_locked)
        return;
    m_locked = locked;
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, Progress), index(int(m_rows.size()) - 1, Progress), {Qt::CheckStateRole});
}

void MinerTableModel::setSelectedVersion(const QString &version)
{
    if (version == m_selectedVersion)
        return;
    m_selectedVersion = version;
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, SelectedVersion), index(int(m_rows.size()) - 1, SelectedVersion),
                           {Qt::DisplayRole});
}

void MinerTableModel::retranslate()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void MinerTableModel::onMinersInserted(const QList<MinerPtr> &miners)
{
    m_changeHandled = true;
    // The new miners arrive in fleet order; each run of them that lands at one place in the table is
    // inserted in one step (a scan in address order appends one run per batch).
    qsizetype next = 0;
    // For example, with rows [A,E] and new miners [B,C,D], B lands at 1 and C and D are both less
    // than E, so rows 1 to 3 are inserted in one step. With rows [A,C] and [B,D], B forms a run of
    // its own because D is not less than C.
    while (next < miners.size()) {
        const auto at = std::lower_bound(m_rows.cbegin(), m_rows.cend(), miners.at(next), fleetLess);
        const qsizetype position = at - m_rows.cbegin();
        qsizetype end = next + 1;
        while (end < miners.size() &&
               (position == m_rows.size() || fleetLess(miners.at(end), m_rows.at(position))))
            ++end;

        // The rows below shift, so the pointer-to-row hash must be rebuilt before its next use.
        m_rowIndexValid = false;
        beginInsertRows({}, int(position), int(position + end - next - 1));
        for (qsizetype i = next; i < end; ++i) {
            const bool selected = m_manager.isSelected(*miners.at(i));
            m_rows.insert(position + (i - next), miners.at(i));
            // m_selected is inserted at the same position as m_rows so that the two stay parallel.
            m_selected.insert(m_selected.begin() + (position + (i - next)), char(selected));
            m_selectedCount += selected ? 1 : 0;
        }
        endInsertRows();
        next = end;
    }
}

void MinerTableModel::onMinersCleared()
{
    m_changeHandled = true;
    beginResetModel();
    m_rowIndexValid = false;
    m_rows.clear();
    m_selected.clear();
    m_selectedCount = 0;
    endResetModel();
}

void MinerTableModel::onMinerChanged(const MinerPtr &miner)
{
    m_changeHandled = true;
    // Rebuilt lazily, once after rows move, so later notifications cost one hash lookup each.
    if (!m_rowIndexValid) {
        m_rowIndex.clear();
        m_rowIndex.reserve(m_rows.size());
        for (int row = 0; row < m_rows.size(); ++row)
            m_rowIndex.insert(m_rows.at(row).get(), row);
        m_rowIndexValid = true;
    }
    // A miner not in the table gives -1 and is ignored.
    const int row = m_rowIndex.value(miner.get(), -1);
    if (row >= 0)
        emitRowsChanged(row, row, {});
}

void MinerTableModel::onChanged()
{
    if (m_changeHandled) {
        // Clears the flag so that the next unannounced change() is handled.
        m_changeHandled = false;
        return;
    }
    // Our copy of the fleet follows the precise signals; should it ever differ, start again from the
    // manager's fleet rather than show a wrong row.
    if (m_rows.size() != m_manager.size()) {
        resetRows();
        return;
    }
    refreshSelection();
}

void MinerTableModel::refreshSelection()
{
    int count = 0;
    int runStart = -1;
    // Consecutive changed rows are announced together: if rows 1, 2 and 5 of six changed, this
    // emits 1 to 2 inside the loop and 5 to 5 after it.
    for (int row = 0; row < m_rows.size(); ++row) {
        const char selected = m_manager.isSelected(*m_rows.at(row)) ? 1 : 0;
        count += selected;
        const bool differs = selected != m_selected[size_t(row)];
        m_selected[size_t(row)] = selected;
        if (differs && runStart < 0)
            runStart = row;
        if (!differs && runStart >= 0) {
            emitRowsChanged(runStart, row - 1, {Qt::CheckStateRole});
            runStart = -1;
        }
    }
    if (runStart >= 0)
        emitRowsChanged(runStart, int(m_rows.size()) - 1, {Qt::CheckStateRole});
    // Recounted from scratch rather than adjusted, so the count always matches the flags.
    m_selectedCount = count;
}

void MinerTableModel::resetRows()
{
    beginResetModel();
    m_rowIndexValid = false;
    m_rows = m_manager.miners();
    // Sized before filling, so m_selected matches m_rows before the reset ends.
    m_selected.assign(size_t(m_rows.size()), 0);
    m_selectedCount = 0;
    for (int row = 0; row < m_rows.size(); ++row) {
        m_selected[size_t(row)] = m_manager.isSelected(*m_rows.at(row)) ? 1 : 0;
        m_selectedCount += m_selected[size_t(row)];
    }
    endResetModel();
}

void MinerTableModel::emitRowsChanged(int first, int last, const QList<int> &roles)
{
    // Spans every column of the rows, since the status, ring and information can all change
    // together.
    Q_EMIT dataChanged(index(first, 0), index(last, ColumnCount - 1), roles);
}
