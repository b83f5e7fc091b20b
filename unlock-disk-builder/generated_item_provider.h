#pragma once
// The items the build generates rather than copies: the new startup files
// (kinds 3 and 4) and the machine-data files (kinds 5 to 7). The script load
// and the build reach them through this interface; the startup-file and
// machine-data writers implement it. Until they are present the default
// provider marks kinds 3-7 unavailable.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/q32/sysd/sysfile.h"
#include "platform/q32/volume.h"
#include "unlock-disk-builder/item_table.h"
#include "unlock-disk-builder/unlock_item.h"

namespace osv::tobrinel {

class SpecialItemProvider {
  public:
    virtual ~SpecialItemProvider() = default;

    // Sets up a new item of kind 3-7 when the script names it: its size (the
    // estimate used for planning) and anything else it needs. false marks
    // the item unavailable.
    virtual bool setUp(UnlockItem& item) = 0;

    // Load step 6: builds the new startup files from the script's sections
    // and the include table, adding the carried-over programs and drivers as
    // items. false gives message 1067.
    virtual bool buildStartupFiles(q32::SysFile& script, const std::vector<IncludeEntry>& includes,
                                   ItemTable& items) = 0;

    // Writes an item of kind 3-7 as `name` on the destination volume. Shows
    // its own messages; on failure deletes what it wrote and returns false
    // (the build reports the item as not saved, code 202). `owner` is the
    // window messages belong to. The new startup files bring their items'
    // sizes up to date (deselected programs leave them first).
    virtual bool write(const UnlockItem& item, ItemTable& items, q32::Volume& volume, std::string_view name,
                       std::uint32_t owner) = 0;
};

// The provider of a builder without the generators: kinds 3-7 unavailable,
// no startup files (success), and nothing written.
std::unique_ptr<SpecialItemProvider> makeUnavailableSpecialItems();

}  // namespace osv::tobrinel
