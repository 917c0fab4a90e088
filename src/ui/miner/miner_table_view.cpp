/*
 * Draws and drives the fleet table. MinerTableDelegate paints each cell: the selection tint, a
 * focus line along the whole row, the underlined address, and the status ring copied from a pixmap
 * cache. MinerTableView owns the MinerTableProxy it shows. It turns mouse and key input into row
 * toggles on the MinerTableModel or into addressActivated signals, mapping proxy rows back to
 * source rows first. It asks the SpinnerTicker for ticks only while some row on screen has no
 * known progress, checks this again after data, layout, scroll, resize, show and hide changes, and
 * on each tick repaints just those rows' ring cells.
 */
#include "miner/miner_table_view.h"

#include "miner/miner_table_model.h"
#include "miner/miner_table_proxy.h"
#include "miner/status_ring.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

MinerTableDelegate::MinerTableDelegate(SpinnerTicker *ticker, QObject *parent)
    : QStyledItemDelegate(parent), m_ticker(ticker)
{}

void MinerTableDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base call fills in text, font, palette and check state first; everything below only
    // adjusts what it set.
    QStyledItemDelegate::initStyleOption(option, index);
    // A selected miner's row is tinted with the accent colour, so the selection reads at a glance.
    const QModelIndex box = index.siblingAtColumn(MinerTableModel::Progress);
    // The tint reads the check state of the row's Progress cell, so every cell of a checked row is
    // tinted, not only the box.
    if (box.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked) {
        QColor tint = option->palette.color(QPalette::Highlight);
        tint.setAlphaF(0.18);
        option->backgroundBrush = tint;
    }
    // Keyboard focus is shown for the whole row (see paint()), not for one cell.
    option->state &= ~QStyle::State_HasFocus;
    // The Progress cell's text is cleared because paint() draws the ring there instead; the check
    // box indicator still comes from the base style.
    if (index.column() == MinerTableModel::Progress) {
        option->text.clear();
        // A locked box (bulk update running) looks disabled; the row itself stays readable.
        if (!(index.flags() & Qt::ItemIsUserCheckable))
            option->state &= ~QStyle::State_Enabled;
    } else if (index.column() == MinerTableModel::IpAddress) {
        // linkRect() runs this same method, so the clickable area is measured with the underlined
        // font and the text actually drawn.
        option->font.setUnderline(true);
        option->palette.setColor(QPalette::Text, option->palette.color(QPalette::Link));
    }
}

void MinerTableDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    // The base paint comes first so the focus lines and the ring land on top of the cell's
    // background and box.
    QStyledItemDelegate::paint(painter, option, index);
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // Each cell of the current row draws its own top and bottom edge, and side by side they form
    // one line across the row; it shows only while the view has focus.
    if (view && view->hasFocus() && view->currentIndex().row() == index.row()) {
        painter->save();
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1));
        const QRect cell = option.rect;
        painter->drawLine(cell.topLeft(), cell.topRight());
        painter->drawLine(cell.bottomLeft(), cell.bottomRight());
        painter->restore();
    }
    if (index.column() != MinerTableModel::Progress)
        return;
    const auto status = index.data(MinerTableModel::StatusRole).value<MinerStatus>();
    const QWidget *widget = option.widget;
    const QPalette &palette = widget ? widget->palette() : option.palette;
    // Without a ticker the phase stays 0, so a spinner is drawn still at one angle.
    const int phase = m_ticker ? m_ticker->phase() : 0;
    const QRect ring = ringRect(option, index);
    // Rings repeat from row to row (0 %, 100 %, the spinner's few angles): each look is drawn once and
    // then copied, which keeps scrolling and the refreshes of a large farm cheap.
    const qreal ratio = painter->device()->devicePixelRatio();
    // Progress is clamped and quantised to 5760 steps (360 × 16, the arc's resolution in paint):
    // 0.5 gives 2880, and 1.3 gives the same 5760 as 1.0. A spinner's look is -1 - phase, negative
    // for any non-negative phase, so it never matches a progress look.
    const qint64 look =
        status.hasProgress ? std::lround(std::clamp(status.progress, 0.0, 1.0) * 5760.0) : -1 - phase;
    // The key carries every input of the drawing (size, pixel ratio, ring colour, text colour,
    // look, and the accessible text holding the percentage), so a palette change or a new status
    // yields a new key rather than a stale pixmap.
    const QString key = u"quarnhub-ring:%1:%2:%3:%4:%5:%6"_s.arg(ring.width())
                            .arg(ratio)
                            .arg(StatusRing::colour(status, palette).rgba())
                            .arg(palette.color(QPalette::Text).rgba())
                            .arg(look)
                            .arg(StatusRing::accessibleText(status));
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        // The pixmap is sized in device pixels with its ratio set, so it stays sharp at the ring's
        // logical size on high-density screens; the transparent fill lets the row tint show
        // through.
        pixmap = QPixmap(ring.size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter ringPainter(&pixmap);
        StatusRing::paint(ringPainter, QRectF(QPointF(0, 0), QSizeF(ring.size())), status, palette, phase);
        ringPainter.end();
        // Even if the cache refuses the pixmap, the local copy is still drawn below this time.
        QPixmapCache::insert(key, pixmap);
    }
    painter->drawPixmap(ring.topLeft(), pixmap);
}

QSize MinerTableDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.column() == MinerTableModel::Progress)
        size.setWidth(progressColumnWidth(option.widget));
    // Every cell is at least the ring's diameter plus 6, i.e. 46 pixels tall.
    size.setHeight(std::max(size.height(), kRingDiameter + 6));
    return size;
}

int MinerTableDelegate::progressColumnWidth(const QWidget *view) const
{
    const QStyle *style = view ? view->style() : QApplication::style();
    const int check = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view);
    // Margins in order: 8 before the box, 10 between box and ring (the same gap ringRect uses),
    // then the ring, then 12 after. With a 16-pixel indicator: 8 + 16 + 10 + 40 + 12 = 86.
    return 8 + check + 10 + kRingDiameter + 12;
}

bool MinerTableDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                     const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Mouse events return false so the delegate never toggles on a click;
    // MinerTableView::mouseReleaseEvent does that instead. Other events, such as keys, still reach
    // the base handler.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return false;
    default:
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
}

QRect MinerTableDelegate::linkRect(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A copy is styled with initStyleOption so the font and text match what paint() drew.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    const QFontMetrics metrics(opt.font);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    // The width is capped at the text area so an elided address never reaches past its cell; the
    // focus-frame margin plus 1 pads each side.
    const QSize text(std::min(area.width(), metrics.horizontalAdvance(opt.text) + 2 * margin),
                     metrics.height());
    // The box follows the cell's alignment and layout direction, so the hit area sits over the
    // text as drawn.
    return QStyle::alignedRect(opt.direction, opt.displayAlignment, text, area);
}

QRect MinerTableDelegate::ringRect(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, opt.widget);
    // In the 48-pixel rows the view sets, the height less 4 is 44, so the ring keeps its full 40
    // and top sits 4 below the cell's top; shorter rows shrink the ring to keep 2 pixels above and
    // below.
    const int diameter = std::min(kRingDiameter, opt.rect.height() - 4);
    const int top = opt.rect.top() + (opt.rect.height() - diameter) / 2;
    // After the box on the reading side: right of it left to right, left of it right to left.
    const int left = opt.direction == Qt::RightToLeft ? check.left() - 10 - diameter : check.right() + 10;
    return {left, top, diameter, diameter};
}

MinerTableView::MinerTableView(MinerTableModel *model, SpinnerTicker *ticker, QWidget *parent)
    : QTableView(parent), m_model(model), m_proxy(new MinerTableProxy(model, this)),
      m_delegate(new MinerTableDelegate(ticker, this)), m_ticker(ticker)
{
    // The proxy is the view's model, so every index and row number in the view refers to the
    // proxy.
    setModel(m_proxy);
    setItemDelegate(m_delegate);
    // Qt's own selection is off; a miner's selection is its check state, shown by the tint.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAlternatingRowColors(false);
    setShowGrid(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);

    // Every row has the same height, which keeps scrolling through thousands of rows cheap.
    verticalHeader()->hide();
    // Fixed, equal row heights let the header find rows by arithmetic instead of measuring each
    // one.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(MinerTableDelegate::kRingDiameter + 8);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    horizontalHeader()->setMinimumHeight(36);
    // Address order until a header is clicked; clicks go ascending, descending, then back to it.
    horizontalHeader()->setSortIndicatorClearable(true);
    // No sort column at first, matching the proxy's sort(-1).
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting sorts at once by the header's indicator section, so the indicator must
    // already be -1 here or the table would start sorted by column 0.
    setSortingEnabled(true);

    // Only a change on screen can start or stop a visible spinner; a refresh pass changes thousands of
    // rows, nearly all of them out of sight.
    connect(m_proxy, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) {
                // rowAt gives -1 where no row stands. With rows 10 to 30 on screen, a change to
                // rows 40 to 50 is ignored while 25 to 60 triggers a check; a last of -1 means the
                // rows end above the viewport's bottom.
                const int first = rowAt(0);
                const int last = rowAt(viewport()->height() - 1);
                if (first >= 0 && to.row() >= first && (last < 0 || from.row() <= last))
                    updateSpinning();
            });
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &MinerTableView::updateSpinning);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, &MinerTableView::updateSpinning);
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &MinerTableView::updateSpinning);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, &MinerTableView::updateSpinning);
    // With no ticker the view never animates and only ever draws a still spinner.
    if (m_ticker)
        connect(m_ticker, &SpinnerTicker::tick, this, &MinerTableView::onTick);
}

MinerTableView::~MinerTableView()
{
    // Withdraws this view's request so the ticker no longer counts it once it is gone.
    if (m_ticker)
        m_ticker->setWanted(this, false);
}

QStyleOptionViewItem MinerTableView::optionFor(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    // The view's font, palette and widget come from initViewItemOption; the rect is the cell's, in
    // viewport coordinates.
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return option;
}

QRect MinerTableView::linkRectAt(int row) const
{
    const QModelIndex index = m_proxy->index(row, MinerTableModel::IpAddress);
    return m_delegate->linkRect(optionFor(index), index);
}

QList<int> MinerTableView::visibleSpinningRows() const
{
    QList<int> rows;
    const int count = m_proxy->rowCount();
    // An empty or hidden table reports no spinning rows, so updateSpinning then releases the
    // ticker.
    if (count == 0 || !isVisible())
        return rows;
    const int first = std::max(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    // When the rows end above the viewport's bottom, every row from first to the last one is on
    // screen.
    if (last < 0)
        last = count - 1;
    for (int row = first; row <= last; ++row) {
        // Any row without known progress counts as spinning, since paint() draws it as a spinner.
        const auto status = m_proxy->index(row, 0).data(MinerTableModel::StatusRole).value<MinerStatus>();
        if (!status.hasProgress)
            rows.append(row);
    }
    return rows;
}

void MinerTableView::updateSpinning()
{
    const bool wanted = !visibleSpinningRows().isEmpty();
    // The ticker is told only when the answer changes, so the many calls from scrolling and
    // refreshes stay cheap.
    if (wanted == m_spinnerWanted || !m_ticker)
        return;
    m_spinnerWanted = wanted;
    m_ticker->setWanted(this, wanted);
}

void MinerTableView::onTick()
{
    const QList<int> rows = visibleSpinningRows();
    for (int row : rows)
        viewport()->update(visualRect(m_proxy->index(row, MinerTableModel::Progress)));
    // If every spinner has finished or left the screen, this tick releases the ticker.
    if (rows.isEmpty())
        updateSpinning();
}

void MinerTableView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                 const QList<int> &roles)
{
    // The item view repaints its whole viewport for any change of more than one cell; during a refresh
    // pass of a large farm that would repaint the screen thousands of times for rows mostly off screen.
    if (!topLeft.isValid() || topLeft.row() != bottomRight.row()) {
        QTableView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (isVisible()) {
        const QRect first = visualRect(topLeft);
        const QRect last = visualRect(bottomRight);
        // The union of the first and last cells, clipped to the viewport; it is empty when the row
        // is off screen, and then nothing repaints.
        const QRect row = first.united(last).intersected(viewport()->rect());
        if (!row.isEmpty())
            viewport()->update(row);
    }
#if QT_CONFIG(accessibility)
    // Skipping the base call also skips its accessibility notice, so assistive tools are told of
    // the change here.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(bottomRight.row());
        event.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&event);
    }
#endif
}

void MinerTableView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    // The focus line runs along the whole row.
    for (const QModelIndex &index : {previous, current}) {
        if (!index.isValid())
            continue;
        const QRect cell = visualRect(index);
        viewport()->update(QRect(0, cell.top(), viewport()->width(), cell.height()));
    }
}

void MinerTableView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // Gaining or losing focus changes whether paint() draws the focus line, so the current row
    // repaints; an invalid previous index repaints only that row.
    if (currentIndex().isValid())
        currentChanged(currentIndex(), QModelIndex());
}

void MinerTableView::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    if (currentIndex().isValid())
        currentChanged(currentIndex(), QModelIndex());
}

void MinerTableView::mousePressEvent(QMouseEvent *event)
{
    // A persistent index follows the row if a sort moves it between press and release.
    m_pressed = indexAt(event->position().toPoint());
    QTableView::mousePressEvent(event);
}

void MinerTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second click of a double click counts as a click of its own.
    m_pressed = indexAt(event->position().toPoint());
    QTableView::mouseDoubleClickEvent(event);
}

void MinerTableView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    // Only a left release over the cell that was pressed counts as a click; dragging off cancels
    // it.
    const bool click = event->button() == Qt::LeftButton && index.isValid() && index == m_pressed;
    m_pressed = QPersistentModelIndex();
    QTableView::mouseReleaseEvent(event);
    if (!click)
        return;
    // Outside the link's text, even inside the address cell, a click toggles the row like anywhere
    // else.
    if (index.column() == MinerTableModel::IpAddress && linkRectAt(index.row()).contains(position))
        Q_EMIT addressActivated(index.data(MinerTableModel::NameRole).toString());
    else
        m_model->toggleRow(m_proxy->mapToSource(index).row());
}

void MinerTableView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    const bool overLink = index.isValid() && index.column() == MinerTableModel::IpAddress &&
                          linkRectAt(index.row()).contains(position);
    if (overLink)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
    QTableView::mouseMoveEvent(event);
}

void MinerTableView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        switch (event->key()) {
        // Space or Select toggles the current row from any column, and accepting stops the base
        // view from also acting on the key.
        case Qt::Key_Space:
        case Qt::Key_Select:
            m_model->toggleRow(m_proxy->mapToSource(current).row());
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter in any other column falls through to the base view's handling.
            if (current.column() == MinerTableModel::IpAddress) {
                Q_EMIT addressActivated(current.data(MinerTableModel::NameRole).toString());
                event->accept();
                return;
            }
            break;
        default:
            break;
        }
    }
    QTableView::keyPressEvent(event);
}

void MinerTableView::showEvent(QShowEvent *event)
{
    QTableView::showEvent(event);
    updateSpinning();
}

void MinerTableView::hideEvent(QHideEvent *event)
{
    QTableView::hideEvent(event);
    // The ticker is released directly, without waiting for visibleSpinningRows to report nothing.
    if (m_ticker && m_spinnerWanted)
        m_ticker->setWanted(this, false);
    m_spinnerWanted = false;
}

void MinerTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    updateSpinning();
}

void MinerTableView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // Only vertical scrolling changes which rows are on screen.
    if (dy != 0)
        updateSpinning();
}
