/*
 * Keeps an integer with each row under Qt's user role and reports the selection by walking the
 * rows in order.
 */
#include "platform/ui/multi_select_list.h"

#include <algorithm>

#include "platform/ui/control_id.h"

namespace osv::ui {

namespace {

constexpr int kDataRole = Qt::UserRole;

}  // namespace

MultiSelectList::MultiSelectList(QWidget* parent, std::uint32_t id, bool toggleOnClick)
    : QListWidget(parent) {
    if (id) setControlId(this, id);
    setSelectionMode(toggleOnClick ? QAbstractItemView::MultiSelection
                                   : QAbstractItemView::ExtendedSelection);
}

// The returned index is the last row, which is the new entry as long as sorting is off.
int MultiSelectList::addEntry(const std::string& text, std::intptr_t data) {
    insertEntry(count(), text, data);
    return count() - 1;
}

void MultiSelectList::insertEntry(int index, const std::string& text, std::intptr_t data) {
    auto* it = new QListWidgetItem(QString::fromStdString(text));
    it->setData(kDataRole, static_cast<qlonglong>(data));
    // The list owns the item from here on.
    insertItem(index, it);
}

std::intptr_t MultiSelectList::itemData(int index) const {
    const QListWidgetItem* it = item(index);
    // An index outside the list gives 0, the same answer as a stored 0.
    return it ? static_cast<std::intptr_t>(it->data(kDataRole).toLongLong()) : 0;
}

std::vector<int> MultiSelectList::selectedIndices() const {
    std::vector<int> out;
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected()) out.push_back(i);
    return out;
}

void MultiSelectList::setSelectedRange(int first, int last, bool selected) {
    // With 5 rows, a range of -2 to 9 becomes 0 to 4; in an empty list last is -1 and the loop
    // does not run.
    first = std::max(first, 0);
    last = std::min(last, count() - 1);
    for (int i = first; i <= last; ++i) item(i)->setSelected(selected);
}

}  // namespace osv::ui
