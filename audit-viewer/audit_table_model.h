#pragma once
// The rows of one report for a table view: the records with a nonzero valid
// flag as a display order of row keys, the current columns by id, and cell
// texts formed only when the view asks for one. Sorting a column orders the
// rows exactly as CompareAuditRows does, through keys worked out once per load
// and column (ranks of the distinct folded names, of the activity texts,
// moments, times of day), so a large report sorts in a moment. Each model
// reads only its own report.
#include <QAbstractTableModel>
#include <cstdint>
#include <optional>
#include <vector>

#include "audit-viewer/audit_doc.h"

namespace osv::tesslor {

class AuditTableModel : public QAbstractTableModel {
  public:
    explicit AuditTableModel(const CHvAuditDoc& doc, QObject* parent = nullptr);
    ~AuditTableModel() override;

    const CHvAuditDoc& document() const { return doc_; }

    // Takes the report's records again after it was loaded or reloaded: the
    // rows shown in log order, then sorted by the column sorted last.
    void reload();

    // Adding the rows in steps, so that a large report shows while it is
    // filled: beginFill empties the table, appendRecords adds the shown
    // records among the row keys [from, to) in log order, endFill puts the
    // rows added so far in the order of the column sorted last.
    void beginFill();
    void appendRecords(std::size_t from, std::size_t to);
    void endFill();

    void setColumns(std::vector<std::uint32_t> columnIds);
    const std::vector<std::uint32_t>& columnIds() const { return columns_; }

    // The row keys in display order.
    const std::vector<std::int32_t>& rowKeys() const { return rows_; }
    std::int32_t rowKey(int row) const;
    // The display position of a row key, or -1 when it is not shown.
    int rowOf(std::int32_t rowKey) const;

    // Sorts the rows by a column id (ascending as the report's only order;
    // descending gives the reverse). False for an id that is no column.
    bool sortByColumnId(std::uint32_t columnId, Qt::SortOrder order = Qt::AscendingOrder);
    std::optional<std::uint32_t> sortedColumnId() const { return sortedBy_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // By the column at that position.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // How many cell texts the model has formed (for tests that make sure a
    // view asks only for what it shows).
    std::uint64_t textsFormed() const { return textsFormed_; }

  private:
    struct SortKeys;
    const SortKeys& keysFor(std::uint32_t columnId);
    void dropKeys();
    void reorder(std::vector<std::int32_t> order);

    const CHvAuditDoc& doc_;
    std::vector<std::uint32_t> columns_;
    std::vector<std::int32_t> rows_;
    std::optional<std::uint32_t> sortedBy_;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::vector<std::unique_ptr<SortKeys>> keys_;  // by column, for this load
    std::unique_ptr<std::vector<std::uint64_t>> moments_;
    std::uint64_t keysGeneration_ = 0;
    mutable std::uint64_t textsFormed_ = 0;
};

}  // namespace osv::tesslor
