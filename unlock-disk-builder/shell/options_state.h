#pragma once
// The item and formatting state the options sheet and the main window's
// check box work on: the selection rules of the Items page, the three states
// of "Include Emergency Programs", adding files by dialog or drop, and what
// Cancel puts back.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/item_table.h"
#include "unlock-disk-builder/shell/settings.h"

namespace osv::tobrinel {

// The check box follows the emergency items: all selected checked, none
// unchecked, some mixed. Without emergency items it stays checked.
CheckState emergencyCheckState(const ItemTable& items);

// Selecting or deselecting a line of the Items page. An unavailable item
// cannot be selected and a required one cannot be deselected; false when the
// item's flag did not change.
bool setItemSelected(ItemTable& items, std::uint32_t id, bool selected);

// The listed item that is the same file as `path`: the same device and
// inode, else (for files that cannot be looked at) the same canonical path.
// Names that differ only in case are different files.
const UnlockItem* findListedFile(const ItemTable& items, const std::string& path);

struct AddOutcome {
    enum Kind { Added, AlreadyListed, Ignored } kind = Ignored;
    std::uint32_t id = 0;  // the line to select
};

// A file chosen in Add New Item or dropped on the list: a new one becomes a
// selected item, a listed one is selected; anything but an existing regular
// file is ignored.
AddOutcome addOrSelectFile(ItemTable& items, const std::string& path);

// What the options sheet puts back on Cancel: every item's flags, the
// formatting choice, and the table itself (items added while the sheet was
// open are removed again).
class OptionsSnapshot {
  public:
    void take(ItemTable& items, Formatting formatting);
    // Restores the table and returns the formatting choice of the opening.
    Formatting restore(ItemTable& items) const;

  private:
    std::set<std::uint32_t> ids_;
    Formatting formatting_ = Formatting::Full;
};

}  // namespace osv::tobrinel
