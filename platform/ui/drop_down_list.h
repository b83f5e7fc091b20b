#pragma once
// A drop-down list (no typing) with item data, optionally kept sorted by
// name ignoring case.
#include <QComboBox>
#include <cstdint>
#include <string>

#include "platform/ui/export.h"

namespace osv::ui {

class OSV_UI_API DropDownList : public QComboBox {
    Q_OBJECT
  public:
    explicit DropDownList(QWidget* parent = nullptr, std::uint32_t id = 0, bool sorted = false);

    // Adds an entry (in its sorted place for a sorted list); returns its index.
    int addEntry(const std::string& text, std::intptr_t data = 0);
    std::intptr_t itemDataAt(int index) const;
    std::string textAt(int index) const { return itemText(index).toStdString(); }
    std::string selectedText() const { return currentText().toStdString(); }
    // Selects the first entry with exactly that text; false when there is none.
    bool selectText(const std::string& text);

  private:
    bool sorted_;
};

}  // namespace osv::ui
