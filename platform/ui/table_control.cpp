/*
 * Joins a TableModel, a flat QTreeView and an optional strip of buttons into one widget. Header
 * clicks and the sort dialog both end in sortByColumn, which has the model reorder its rows and
 * then matches the header arrow to the result. Rows are addressed in two ways: by position, which
 * is the place on screen and changes with sorting, and by key, which the model supplies for a
 * position. View and button events leave as this widget's own signals.
 */
#include "platform/ui/table_control.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/control_id.h"
#include "platform/ui/sort_dialog.h"
#include "platform/win/message_box.h"

namespace osv::ui {

TableControl::TableControl(QWidget* parent, std::uint32_t id, std::vector<TableButton> buttons)
    : QWidget(parent) {
    if (id) setControlId(this, id);
    model_ = new TableModel(this);
    view_ = new QTreeView(this);
    view_->setObjectName("list");
    view_->setModel(model_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);  // a million rows must not be measured one by one
    view_->setAllColumnsShowFocus(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->header()->setSectionsClickable(true);
    view_->header()->setSortIndicatorShown(true);
    view_->header()->setStretchLastSection(true);

    connect(view_->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section < 0 || static_cast<std::size_t>(section) >= columns().size()) return;
        std::uint32_t id = columns()[static_cast<std::size_t>(section)].id;
        SortOrder order = SortOrder::Ascending;
        // A first click on a column sorts it ascending, a second descending, a third ascending
        // again; a click on another column starts over with ascending.
        if (model_->rows().sortedBy() == id && model_->rows().sortOrder() == SortOrder::Ascending)
            order = SortOrder::Descending;
        sortByColumn(id, order);
    });
    // This must follow setModel, which creates the selection model connected here; setting another
    // model would replace it and lose the connection.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit selectionChanged(); });
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
        if (i.isValid()) emit rowDoubleClicked(model_->keyAt(i.row()));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_, 1);
    if (!buttons.empty()) {
        auto* strip = new QHBoxLayout;
        layout->addLayout(strip);
        for (const auto& b : buttons) {
            auto* button = new QPushButton(b.caption, this);
            setControlId(button, b.id);
            // Inside a dialog an auto-default button could be pressed by Enter while the user is
            // working in the table.
            button->setAutoDefault(false);
            std::uint32_t bid = b.id;
            connect(button, &QPushButton::clicked, this, [this, bid] { emit buttonClicked(bid); });
            strip->addWidget(button);
            buttons_.push_back(button);
        }
        strip->addStretch(1);
    }
    // Focus given to the control goes on to the view, so the arrow keys work at once.
    setFocusProxy(view_);
}

void TableControl::setColumns(std::vector<TableColumn> columns) {
    model_->setColumns(std::move(columns));
    QFontMetrics fm(view_->font());
    // The parameter has been moved from and hides the member function, so the columns are read
    // back through this->. Widths count average characters: 12 at 7 pixels each gives 84, and a
    // width of 0 or less counts as 1.
    for (std::size_t i = 0; i < this->columns().size(); ++i)
        view_->setColumnWidth(static_cast<int>(i),
                              std::max(1, this->columns()[i].width) * fm.averageCharWidth());
    // Section -1 removes the arrow, since the new columns have not been sorted from here yet.
    view_->header()->setSortIndicator(-1, Qt::AscendingOrder);
}

// When the model refuses the sort, the function leaves before setting the arrow or emitting
// sorted, so listeners hear only of sorts that took place.
bool TableControl::sortByColumn(std::uint32_t columnId, SortOrder order) {
    if (!model_->sortBy(columnId, order)) return false;
    view_->header()->setSortIndicator(
        columnPosition(columnId), order == SortOrder::Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    emit sorted(columnId);
    return true;
}

void TableControl::runSortDialog() {
    auto by = model_->rows().sortedBy();
    // The dialog opens on the column sorted by now, or else on the first one; the 0 merely fills
    // the argument when there are no columns.
    SortDialog d(this, columns(), by ? *by : (columns().empty() ? 0 : columns().front().id),
                 model_->rows().sortOrder());
    if (d.runModal() == win::kIdOk) sortByColumn(d.column(), d.order());
}

std::vector<std::string> TableControl::rowTexts(int position) const {
    std::vector<std::string> out;
    for (int c = 0; c < model_->columnCount(); ++c) out.push_back(model_->cellText(position, c));
    return out;
}

std::vector<int> TableControl::selectedPositions() const {
    std::vector<int> out;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows()) out.push_back(i.row());
    // selectedRows() promises no order, so sorting makes the result run from top to bottom;
    // selectedKeys() inherits that order.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::int32_t> TableControl::selectedKeys() const {
    std::vector<std::int32_t> out;
    for (int p : selectedPositions()) out.push_back(model_->keyAt(p));
    return out;
}

void TableControl::selectAll() {
    view_->selectAll();
}

// Both ends are inclusive and clamped: with 10 rows, -3 to 20 becomes 0 to 9. In an empty table
// last becomes -1, and the call does nothing. Rows outside the range keep their selection, because
// no Clear flag is passed.
void TableControl::selectRange(int first, int last, bool selected) {
    first = std::max(first, 0);
    last = std::min(last, rowCount() - 1);
    if (first > last || model_->columnCount() == 0) return;
    QItemSelection range(model_->index(first, 0), model_->index(last, model_->columnCount() - 1));
    view_->selectionModel()->select(
        range,
        (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

// Finds only the strip's buttons, by control id; an unknown id gives nullptr, which callers must
// check.
QPushButton* TableControl::button(std::uint32_t id) const {
    for (QPushButton* b : buttons_)
        if (controlIdOf(b) == id) return b;
    return nullptr;
}

}  // namespace osv::ui
