#pragma once
// The Field Definition dialog (120): which columns a report shows, in which
// order. Fields offers the seven columns; Selected Fields holds the choice,
// which may name a column more than once. Entries are added with Add or by
// dragging them from Fields to their place, reordered by dragging them inside
// Selected Fields, and kept in field files with Load and Save.
#include <cstdint>
#include <vector>

#include "audit-viewer/field_file.h"
#include "platform/ui/dialog.h"
#include "platform/ui/drag_order.h"

class QPushButton;
namespace osv::ui {
class DragList;
class DropDownList;
}  // namespace osv::ui

class CFieldDefinitionDlg : public osv::ui::Dialog {
    Q_OBJECT
  public:
    CFieldDefinitionDlg(const std::vector<std::uint32_t>& columnIds, QWidget* parent = nullptr);

    // After OK: the chosen column ids in order, at least one.
    const std::vector<std::uint32_t>& result() const { return result_; }
    // The ids of Selected Fields now.
    std::vector<std::uint32_t> selectedIds() const;

    void accept() override;

    void OnAdd();
    void OnDelete();
    void OnClearAll();
    void LoadFieldFile();
    void SaveFieldFile();

  private:
    int onDragList(const osv::ui::DragListNotify& n);
    void DropFields(std::size_t position, int sourceId);
    void setSelected(const std::vector<std::uint32_t>& ids, const std::vector<std::size_t>& chosen = {});
    void updateButtons();

    osv::ui::DropDownList* categories_;
    osv::ui::DragList* fields_;
    osv::ui::DragList* selected_;
    QPushButton* add_;
    QPushButton* delete_;
    QPushButton* ok_;
    std::vector<std::uint32_t> result_;
};
