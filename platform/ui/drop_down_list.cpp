/*
 * Fills a combo box whose entries carry an integer, finding each new index by a case-insensitive
 * comparison when the list is sorted and appending otherwise.
 */
#include "platform/ui/drop_down_list.h"

#include "platform/ui/control_id.h"
#include "platform/ui/sorted_insert.h"
#include "platform/win/text.h"

namespace osv::ui {

DropDownList::DropDownList(QWidget* parent, std::uint32_t id, bool sorted)
    : QComboBox(parent), sorted_(sorted) {
    if (id) setControlId(this, id);
    setEditable(false);
    setInsertPolicy(QComboBox::NoInsert);
}

int DropDownList::addEntry(const std::string& text, std::intptr_t data) {
    int at = count();
    // The search takes the present entries to be in order already, so it holds only while they are
    // added through here.
    if (sorted_)
        at = static_cast<int>(sortedInsertPosition(static_cast<std::size_t>(count()), [&](std::size_t i) {
            return win::compareNoCase(text, textAt(static_cast<int>(i)));
        }));
    insertItem(at, QString::fromStdString(text), QVariant::fromValue<qlonglong>(data));
    return at;
}

std::intptr_t DropDownList::itemDataAt(int index) const {
    // An index without an entry yields an invalid QVariant, which converts to 0.
    return static_cast<std::intptr_t>(itemData(index).toLongLong());
}

bool DropDownList::selectText(const std::string& text) {
    for (int i = 0; i < count(); ++i)
        if (textAt(i) == text) {
            setCurrentIndex(i);
            return true;
        }
    return false;
}

}  // namespace osv::ui
