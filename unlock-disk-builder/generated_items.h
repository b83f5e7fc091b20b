#pragma once
// The provider of the items the build generates: the new startup files
// (kinds 3 and 4) and the machine-data files (kinds 5 to 7). The program
// gives the script load and the build this provider.
//
// At load, a kind whose machine has no source at all (no CMOS source; no
// fixed drive standing on a volume; no hard disk) cannot be set up and is
// unavailable: nothing invented ever goes on an unlock disk. BOOTINFO.DAT and
// PARTINFO.DAT get their estimated sizes, CMOSINFO.DAT its fixed 576 bytes,
// the startup files the sizes of the files made from the script.
#include <memory>

#include "unlock-disk-builder/generated_item_provider.h"
#include "unlock-disk-builder/startup_files.h"

namespace osv::tobrinel {

class GeneratedItems : public SpecialItemProvider {
  public:
    bool setUp(UnlockItem& item) override;
    bool buildStartupFiles(q32::SysFile& script, const std::vector<IncludeEntry>& includes,
                           ItemTable& items) override;
    bool write(const UnlockItem& item, ItemTable& items, q32::Volume& volume, std::string_view name,
               std::uint32_t owner) override;

    StartupFiles& startupFiles() { return startup_; }

  private:
    StartupFiles startup_;
};

std::unique_ptr<SpecialItemProvider> makeGeneratedSpecialItems();

}  // namespace osv::tobrinel
