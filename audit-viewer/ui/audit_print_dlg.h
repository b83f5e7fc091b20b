#pragma once
// The report's print dialog: the printing system's own with a tab of the
// report's options (header, selected range, grid lines, heading shading,
// subtotals). The options are read from the tab when the dialog is done.
#include <QPrintDialog>

#include "audit-viewer/print_layout.h"

class QCheckBox;
class QLineEdit;

namespace osv::tesslor {

inline constexpr std::uint32_t kIdcPrintSelectedRange = 1102;
inline constexpr std::uint32_t kIdcPrintHeader = 1104;
inline constexpr std::uint32_t kIdcPrintGridLines = 1105;
inline constexpr std::uint32_t kIdcPrintShading = 1106;
inline constexpr std::uint32_t kIdcPrintSubtotal = 1107;
inline constexpr std::uint32_t kIdcPrintOnlySubtotals = 1108;
inline constexpr std::uint32_t kIddPrint = 122;

class CAuditPrintDlg : public QPrintDialog {
    Q_OBJECT
  public:
    CAuditPrintDlg(QPrinter* printer, int selectedRows, QWidget* parent = nullptr);

    // The tab of the report's options.
    QWidget* optionTab() const { return options_; }
    int selectedRows() const { return selectedRows_; }
    // What the tab holds now.
    PrintOptions printOptions() const;

  private:
    QWidget* options_;
    QLineEdit* header_;
    QCheckBox* selectedRange_;
    QCheckBox* gridLines_;
    QCheckBox* shading_;
    QCheckBox* subtotal_;
    QCheckBox* onlySubtotals_;
    int selectedRows_;
};

}  // namespace osv::tesslor
