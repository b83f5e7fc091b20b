#pragma once
// The item model behind a table control: rows are row keys in display order
// (TableRows), and every cell text is asked of the owner when it is shown,
// never kept.
#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/export.h"
#include "platform/ui/table_rows.h"

namespace osv::ui {

// The text of one cell.
using CellTextSource = std::function<std::string(std::int32_t rowKey, std::uint32_t columnId)>;

class OSV_UI_API TableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void setCellTextSource(CellTextSource source) { source_ = std::move(source); }
    const TableRows& rows() const { return rows_; }

    void setColumns(std::vector<TableColumn> columns);
    void addRows(const std::vector<std::int32_t>& keys);
    void clearRows();
    // Sorts keeping the selection and the current row on their rows.
    bool sortBy(std::uint32_t columnId, SortOrder order);
    // Asks the owner again for every text.
    void refresh();

    std::int32_t keyAt(int row) const { return rows_.keyAt(static_cast<std::size_t>(row)); }
    std::string cellText(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    TableRows rows_;
    CellTextSource source_;
};

}  // namespace osv::ui
