/*
 * Presents an ordered list of row keys to Qt views and fetches cell text through the owner's
 * callback at the moment a view asks for it. Changes to rows or columns are bracketed by the
 * matching Qt notifications, which attached views rely on to keep their own state in step. A sort
 * is announced as a layout change instead of a reset, so selection and current row can survive it.
 */
#include "platform/ui/table_model.h"

#include <unordered_map>

namespace osv::ui {

void TableModel::setColumns(std::vector<TableColumn> columns) {
    beginResetModel();
    rows_.setColumns(std::move(columns));
    endResetModel();
}

void TableModel::addRows(const std::vector<std::int32_t>& keys) {
    // An empty list must stop here, because the range announced below would end before it starts,
    // which Qt does not allow.
    if (keys.empty()) return;
    int first = static_cast<int>(rows_.rowCount());
    // The last row is inclusive: with 3 rows present and 2 new keys, rows 3 to 4 are announced.
    beginInsertRows({}, first, first + static_cast<int>(keys.size()) - 1);
    for (auto k : keys) rows_.addRow(k);
    endInsertRows();
}

void TableModel::clearRows() {
    beginResetModel();
    rows_.clearRows();
    endResetModel();
}

bool TableModel::sortBy(std::uint32_t columnId, SortOrder order) {
    int pos = rows_.columnPosition(columnId);
    // Checked before the first signal, so a refused sort never leaves views waiting for a
    // layoutChanged.
    if (pos < 0 || !rows_.columns()[static_cast<std::size_t>(pos)].compare) return false;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes (selection, current row) follow their row keys.
    QModelIndexList before = persistentIndexList();
    // The keys are read while the old order still stands; after the sort the old row numbers would
    // point at other keys.
    std::vector<std::int32_t> keys;
    keys.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& i : before) keys.push_back(keyAt(i.row()));
    rows_.sortBy(columnId, order);
    QModelIndexList after;
    if (!before.isEmpty()) {
        std::unordered_map<std::int32_t, int> rowOf;
        rowOf.reserve(rows_.rowCount());
        // One pass builds the key-to-row map, which spares a linear search for each persistent
        // index.
        for (std::size_t r = 0; r < rows_.rowCount(); ++r) rowOf.emplace(rows_.keyAt(r), static_cast<int>(r));
        for (qsizetype n = 0; n < before.size(); ++n)
            after.push_back(index(rowOf[keys[static_cast<std::size_t>(n)]], before[n].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

void TableModel::refresh() {
    // Without rows or columns there is no valid corner index to report.
    if (rows_.rowCount() == 0 || rows_.columns().empty()) return;
    emit dataChanged(
        index(0, 0),
        index(static_cast<int>(rows_.rowCount()) - 1, static_cast<int>(rows_.columns().size()) - 1),
        {Qt::DisplayRole});
}

std::string TableModel::cellText(int row, int column) const {
    // Negative values are rejected before the casts, which would turn them into huge unsigned
    // numbers.
    if (!source_ || row < 0 || column < 0 || static_cast<std::size_t>(row) >= rows_.rowCount() ||
        static_cast<std::size_t>(column) >= rows_.columns().size())
        return {};
    return source_(keyAt(row), rows_.columns()[static_cast<std::size_t>(column)].id);
}

int TableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat, so a valid parent, meaning a cell, has no children; a tree view would
    // otherwise try to nest rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.rowCount());
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.columns().size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return QString::fromStdString(cellText(index.row(), index.column()));
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        static_cast<std::size_t>(section) >= rows_.columns().size())
        return {};
    return QString::fromStdString(rows_.columns()[static_cast<std::size_t>(section)].heading);
}

}  // namespace osv::ui
