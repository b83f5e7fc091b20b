#pragma once
// The table control: column headings over an extended-selection list whose
// items are row keys in display order, and a strip of buttons beneath. The
// owner defines the columns (heading, id, compare function), adds rows by
// key and answers every request for a cell's text; the table sorts by a
// column's compare function (stably, in bounds whatever it answers) from a
// heading click, a call or its sort dialog, and reports selection changes,
// double-clicks, sorts and button presses.
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/export.h"
#include "platform/ui/table_model.h"

class QPushButton;
class QTreeView;

namespace osv::ui {

struct TableButton {
    std::uint32_t id;
    QString caption;
};

class OSV_UI_API TableControl : public QWidget {
    Q_OBJECT
  public:
    TableControl(QWidget* parent, std::uint32_t id, std::vector<TableButton> buttons = {});

    void setCellTextSource(CellTextSource source) { model_->setCellTextSource(std::move(source)); }
    void setColumns(std::vector<TableColumn> columns);
    const std::vector<TableColumn>& columns() const { return model_->rows().columns(); }
    // The position of a column in the current order, or -1.
    int columnPosition(std::uint32_t columnId) const { return model_->rows().columnPosition(columnId); }

    void addRow(std::int32_t key) { model_->addRows({key}); }
    void addRows(const std::vector<std::int32_t>& keys) { model_->addRows(keys); }
    void clearRows() { model_->clearRows(); }
    int rowCount() const { return model_->rowCount(); }
    std::int32_t keyAt(int position) const { return model_->keyAt(position); }
    const std::vector<std::int32_t>& displayOrder() const { return model_->rows().order(); }

    // Sorts by the column and reports it with sorted(); false when the column
    // is unknown or has no compare function.
    bool sortByColumn(std::uint32_t columnId, SortOrder order = SortOrder::Ascending);
    // Runs the sort dialog; OK sorts.
    void runSortDialog();
    // Redraws the rows, asking the owner for their texts again.
    void refresh() { model_->refresh(); }
    // The texts of the row at a display position, in column order (asked of the owner).
    std::vector<std::string> rowTexts(int position) const;

    // The list of rows.
    QTreeView* listBox() const { return view_; }
    std::vector<int> selectedPositions() const;
    std::vector<std::int32_t> selectedKeys() const;
    void selectAll();
    void selectRange(int first, int last, bool selected);

    QPushButton* button(std::uint32_t id) const;

  signals:
    void selectionChanged();
    void rowDoubleClicked(std::int32_t key);
    void sorted(std::uint32_t columnId);
    void buttonClicked(std::uint32_t id);

  private:
    TableModel* model_;
    QTreeView* view_;
    std::vector<QPushButton*> buttons_;
};

}  // namespace osv::ui
