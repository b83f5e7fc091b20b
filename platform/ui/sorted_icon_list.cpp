/*
 * Keeps a QListWidget in order by finding each item's place with a binary search before inserting
 * it. The text and the owner's number live in the widget item, the number under kDataRole, and
 * entry() rebuilds a ListEntry from them for every comparison. The search relies on the items
 * already present being sorted, so a new comparator forces a full resort.
 */
#include "platform/ui/sorted_icon_list.h"

#include <vector>

#include "platform/ui/control_id.h"
#include "platform/ui/sorted_insert.h"
#include "platform/win/text.h"

namespace osv::ui {

namespace {

constexpr int kDataRole = Qt::UserRole;

}  // namespace

SortedIconList::SortedIconList(QWidget* parent, std::uint32_t id) : QListWidget(parent) {
    if (id) setControlId(this, id);
    setSelectionMode(QAbstractItemView::SingleSelection);
    compare_ = [](const ListEntry& a, const ListEntry& b) { return win::compareNoCase(a.text, b.text); };
}

void SortedIconList::setComparator(Compare compare) {
    compare_ = std::move(compare);
    resort();
}

ListEntry SortedIconList::entry(int index) const {
    const QListWidgetItem* it = item(index);
    if (!it) return {};
    return {it->text().toStdString(), static_cast<std::intptr_t>(it->data(kDataRole).toLongLong())};
}

int SortedIconList::addEntry(const std::string& text, const QIcon& icon, std::intptr_t data) {
    ListEntry e{text, data};
    // With no comparator every comparison gives 0, which puts the new item at the end.
    std::size_t at = sortedInsertPosition(static_cast<std::size_t>(count()), [&](std::size_t i) {
        return compare_ ? compare_(e, entry(static_cast<int>(i))) : 0;
    });
    auto* it = new QListWidgetItem(icon, QString::fromStdString(text));
    it->setData(kDataRole, static_cast<qlonglong>(data));
    insertItem(static_cast<int>(at), it);
    return static_cast<int>(at);
}

int SortedIconList::findData(std::intptr_t data) const {
    for (int i = 0; i < count(); ++i)
        if (itemData(i) == data) return i;
    return -1;
}

// Empties the list first, so that each search sees only items already placed by the current
// comparator. takeItem hands over ownership and insertItem gives it back, so the items keep their
// icons and data. Taking them from the top preserves the order of equal ones.
void SortedIconList::resort() {
    std::vector<QListWidgetItem*> items;
    QListWidgetItem* current = currentItem();
    while (count() > 0) items.push_back(takeItem(0));
    for (QListWidgetItem* it : items) {
        ListEntry e{it->text().toStdString(), static_cast<std::intptr_t>(it->data(kDataRole).toLongLong())};
        std::size_t at = sortedInsertPosition(static_cast<std::size_t>(count()), [&](std::size_t i) {
            return compare_ ? compare_(e, entry(static_cast<int>(i))) : 0;
        });
        insertItem(static_cast<int>(at), it);
    }
    // Taking items out moves the current item, hence the pointer saved before the loop.
    if (current) setCurrentItem(current);
}

}  // namespace osv::ui
