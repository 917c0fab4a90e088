#include "miner/miner_table_proxy.h"

#include "miner/miner_table_model.h"

#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// The text of an information column, empty while the miner has not told it yet.
QString infoText(const Miner &miner, int column)
{
    qsizetype position = -1;
    switch (column) {
    case MinerTableModel::MinerModel:
        position = 0;
        break;
    case MinerTableModel::Platform:
        position = 1;
        break;
    case MinerTableModel::InstallationType:
        position = 2;
        break;
    case MinerTableModel::BuildName:
        position = 3;
        break;
    case MinerTableModel::HostName:
        position = 4;
        break;
    default:
        return {};
    }
    return position < miner.infos().size() ? miner.infos().at(position) : QString();
}

// Failed installations first, then those whose progress is not known, then by progress.
auto statusKey(const MinerStatus &status)
{
    return std::make_tuple(status.hasError ? 0 : 1, status.hasProgress ? 1 : 0,
                           status.hasProgress ? status.progress : 0.0);
}

// Compares two texts where an empty one (not known) comes after every known one.
int compareKnown(const QString &a, const QString &b)
{
    if (a.isEmpty() != b.isEmpty())
        return a.isEmpty() ? 1 : -1;
    return MinerTableProxy::naturalCompare(a, b);
}

} // namespace

MinerTableProxy::MinerTableProxy(MinerTableModel *model, QObject *parent)
    : QSortFilterProxyModel(parent), m_model(model)
{
    setSourceModel(model);
    // Rows follow the fleet as it changes: a scan's batch lands where the order puts it, and a changed
    // version moves its row. Unchanged rows are not touched.
    setDynamicSortFilter(true);
    // Until a header is clicked the rows stand in the fleet's order, by address.
    sort(-1);
}

void MinerTableProxy::setFilterText(const QString &text)
{
    const QString filter = text.trimmed();
    if (filter == m_filter)
        return;
    m_filter = filter;
    invalidateRowsFilter();
}

MinerPtr MinerTableProxy::minerAt(int row) const
{
    const QModelIndex source = mapToSource(index(row, 0));
    return source.isValid() ? m_model->minerAt(source.row()) : MinerPtr();
}

QList<MinerPtr> MinerTableProxy::shownMiners() const
{
    QList<MinerPtr> miners;
    const int rows = rowCount();
    miners.reserve(rows);
    for (int row = 0; row < rows; ++row)
        miners.append(minerAt(row));
    return miners;
}

bool MinerTableProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_filter.isEmpty())
        return true;
    for (int column = 0; column < MinerTableModel::ColumnCount; ++column) {
        const QModelIndex cell = m_model->index(sourceRow, column, sourceParent);
        if (cell.data(Qt::DisplayRole).toString().contains(m_filter, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool MinerTableProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const MinerPtr a = m_model->minerAt(left.row());
    const MinerPtr b = m_model->minerAt(right.row());
    if (!a || !b)
        return left.row() < right.row();
    int order = 0;
    switch (left.column()) {
    case MinerTableModel::Progress: {
        const auto keyA = statusKey(a->status());
        const auto keyB = statusKey(b->status());
        order = keyA < keyB ? -1 : (keyB < keyA ? 1 : 0);
        break;
    }
    case MinerTableModel::CurrentVersion:
        order = compareKnown(a->fwVersion().value_or(QString()), b->fwVersion().value_or(QString()));
        break;
    case MinerTableModel::HostName:
    case MinerTableModel::MinerModel:
    case MinerTableModel::Platform:
    case MinerTableModel::InstallationType:
    case MinerTableModel::BuildName:
        order = compareKnown(infoText(*a, left.column()), infoText(*b, left.column()));
        break;
    default:
        // The address, and the version to install (the same in every row): the fleet's order.
        break;
    }
    // Equal keys keep the fleet's order, by address.
    return order != 0 ? order < 0 : left.row() < right.row();
}

int MinerTableProxy::naturalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            // Whole runs of digits compare by value: leading zeros aside, the longer run is the larger.
            qsizetype endA = i;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            qsizetype endB = j;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            qsizetype startA = i;
            while (startA + 1 < endA && a.at(startA) == u'0')
                ++startA;
            qsizetype startB = j;
            while (startB + 1 < endB && b.at(startB) == u'0')
                ++startB;
            if (endA - startA != endB - startB)
                return endA - startA < endB - startB ? -1 : 1;
            if (const int digits = QStringView(a)
                                       .sliced(startA, endA - startA)
                                       .compare(QStringView(b).sliced(startB, endB - startB));
                digits != 0)
                return digits < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        const QChar ca = a.at(i).toCaseFolded();
        const QChar cb = b.at(j).toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Texts that differ only in case or leading zeros still have one order.
    const int exact = a.compare(b);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

QString MinerTableProxy::csvField(const QString &text)
{
    QString field = text;
    // A leading =, +, -, @, tab or carriage return makes a spreadsheet read the cell as a formula.
    static const QString formulaStarts = u"=+-@\t\r"_s;
    if (!field.isEmpty() && formulaStarts.contains(field.front()))
        field.prepend(u'\'');
    const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
                       field.contains(u'\r') ||
                       (!field.isEmpty() && (field.front().isSpace() || field.back().isSpace()));
    if (!quote)
        return field;
    field.replace(u"\""_s, u"\"\""_s);
    return u'"' + field + u'"';
}

QByteArray MinerTableProxy::toCsv() const
{
    const int columns = columnCount();
    QString csv;
    const auto line = [&csv](const QStringList &fields) {
        csv += fields.join(u',');
        csv += u"\r\n"_s;
    };
    QStringList fields;
    for (int column = 0; column < columns; ++column)
        fields << csvField(headerData(column, Qt::Horizontal).toString());
    line(fields);
    for (int row = 0; row < rowCount(); ++row) {
        fields.clear();
        for (int column = 0; column < columns; ++column) {
            const int role = column == MinerTableModel::Progress ? Qt::AccessibleTextRole : Qt::DisplayRole;
            fields << csvField(index(row, column).data(role).toString());
        }
        line(fields);
    }
    return csv.toUtf8();
}
