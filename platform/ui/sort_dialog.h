#pragma once
// The table control's own sort dialog: which column, which way.
#include <cstdint>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/export.h"
#include "platform/ui/table_rows.h"

class QRadioButton;

namespace osv::ui {

class DropDownList;

// Its ids.
inline constexpr std::uint32_t kSortDialogId = 20100;
inline constexpr std::uint32_t kSortColumnList = 20101;
inline constexpr std::uint32_t kSortAscending = 20102;
inline constexpr std::uint32_t kSortDescending = 20103;

class OSV_UI_API SortDialog : public Dialog {
    Q_OBJECT
  public:
    // Offers the columns that can sort; starts on `column` and `order`.
    SortDialog(QWidget* parent, const std::vector<TableColumn>& columns, std::uint32_t column,
               SortOrder order);

    std::uint32_t column() const;
    SortOrder order() const;

  private:
    DropDownList* columns_;
    QRadioButton* ascending_;
    QRadioButton* descending_;
};

}  // namespace osv::ui
