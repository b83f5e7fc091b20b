#pragma once
#include <QListWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/export.h"

namespace osv::ui {

// An extended-selection (or multiple-selection) list with item data.
class OSV_UI_API MultiSelectList : public QListWidget {
    Q_OBJECT
  public:
    // Extended: clicks select one, Shift and Ctrl extend; Multiple: each click toggles.
    explicit MultiSelectList(QWidget* parent = nullptr, std::uint32_t id = 0, bool toggleOnClick = false);

    int addEntry(const std::string& text, std::intptr_t data);
    void insertEntry(int index, const std::string& text, std::intptr_t data);
    std::intptr_t itemData(int index) const;
    // Selected indices in list order.
    std::vector<int> selectedIndices() const;
    void setSelectedRange(int first, int last, bool selected);
};

}  // namespace osv::ui
