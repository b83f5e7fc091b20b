#pragma once
// A list of icons and texts kept sorted by the owner's comparator (names
// ignoring case when none is given), each item carrying the owner's data.
#include <QIcon>
#include <QListWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/export.h"

namespace osv::ui {

struct ListEntry {
    std::string text;
    std::intptr_t data = 0;
};

class OSV_UI_API SortedIconList : public QListWidget {
    Q_OBJECT
  public:
    // Negative when a sorts before b.
    using Compare = std::function<int(const ListEntry& a, const ListEntry& b)>;

    explicit SortedIconList(QWidget* parent = nullptr, std::uint32_t id = 0);

    void setComparator(Compare compare);
    // Inserts the item in its sorted place, after items that compare equal;
    // returns its index.
    int addEntry(const std::string& text, const QIcon& icon, std::intptr_t data);
    ListEntry entry(int index) const;
    std::intptr_t itemData(int index) const { return entry(index).data; }
    // The index of the first item with that data, or -1.
    int findData(std::intptr_t data) const;
    // Sorts again (after the comparator changed).
    void resort();

  private:
    Compare compare_;
};

}  // namespace osv::ui
