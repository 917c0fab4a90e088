#pragma once

#include "miner/miner.h"

#include <QByteArray>
#include <QList>
#include <QSortFilterProxyModel>

class MinerTableModel;

// The fleet table as the operator arranges it: sorted by a column when a header is clicked (by address,
// the fleet's own order, until then) and narrowed to the rows whose text contains the filter. The
// fleet itself, and the MinerTableModel over it, stay in address order.
//
// Sorting and filtering follow the fleet as it changes (a refresh pass, a scan batch). A changed row is
// checked against the filter and moved only when its sort key moved it past a neighbour, so a refresh of
// a large farm with unchanged values neither resets nor reorders the view.
class MinerTableProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit MinerTableProxy(MinerTableModel *model, QObject *parent = nullptr);

    MinerTableModel *minerModel() const { return m_model; }

    // Rows whose text in any column contains `text`, ignoring case and blanks around it; empty shows all.
    void setFilterText(const QString &text);
    QString filterText() const { return m_filter; }
    bool isFiltering() const { return !m_filter.isEmpty(); }

    MinerPtr minerAt(int row) const;
    // The miners shown, in the order shown.
    QList<MinerPtr> shownMiners() const;
    int shownCount() const { return rowCount(); }

    // The rows shown, in the order shown, as CSV (RFC 4180): a header row of the column titles, then one
    // line per row; CRLF line ends, UTF-8. The status column holds what a screen reader says for the ring.
    QByteArray toCsv() const;
    // One CSV field, quoted when it holds a comma, a quote, a line break or blanks at either end. A text
    // that a spreadsheet would run as a formula (a host name is whatever the miner says) gets a leading
    // apostrophe, so that opening the file never runs what a device wrote.
    static QString csvField(const QString &text);

    // Orders two texts as a person reads them: runs of digits by their value ("2.10" after "2.9"),
    // the rest ignoring case.
    static int naturalCompare(const QString &a, const QString &b);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    MinerTableModel *m_model;
    QString m_filter;
};
