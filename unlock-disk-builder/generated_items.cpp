// Setting up and writing the generated items.
#include "unlock-disk-builder/generated_items.h"

#include "unlock-disk-builder/machine_data_files.h"

namespace osv::tobrinel {

// Sets the planning size where it is known at this point and returns whether the item can be made
// on this machine.
bool GeneratedItems::setUp(UnlockItem& item) {
    switch (item.specialKind) {
        case kSpecialAutoexecRsc:
        case kSpecialConfigRsc:
            // The size is left alone here, since the startup files are only made later, in
            // buildStartupFiles.
            return true;
        case kSpecialCmosInfo:
            // This size is fixed and needs no source, so it is set even when the result marks the
            // item unavailable.
            item.size = kCmosInfoSize;
            return hasCmosSource();
        case kSpecialBootInfo:
            // The source is tested first, so no estimate is made for a machine that has none.
            if (!hasBootSource()) return false;
            item.size = estimateBootInfoSize();
            return true;
        case kSpecialPartInfo:
            if (!hasPartitionSource()) return false;
            item.size = estimatePartInfoSize();
            return true;
        default:
            return false;
    }
}

bool GeneratedItems::buildStartupFiles(q32::SysFile& script, const std::vector<IncludeEntry>& includes,
                                       ItemTable& items) {
    // write uses this same startup_ object, so the load and the build must share one provider.
    return startup_.build(script, includes, items);
}

bool GeneratedItems::write(const UnlockItem& item, ItemTable& items, q32::Volume& volume,
                           std::string_view name, std::uint32_t owner) {
    switch (item.specialKind) {
        case kSpecialAutoexecRsc:
            return startup_.write(StartupKind::Autoexec, items, volume, name, owner);
        case kSpecialConfigRsc:
            return startup_.write(StartupKind::Config, items, volume, name, owner);
        case kSpecialCmosInfo:
            return writeCmosInfo(volume, name, owner);
        case kSpecialBootInfo:
            return writeBootInfo(volume, name, owner);
        case kSpecialPartInfo:
            return writePartInfo(volume, name, owner);
        // An item of another kind counts as not saved.
        default:
            return false;
    }
}

std::unique_ptr<SpecialItemProvider> makeGeneratedSpecialItems() {
    return std::make_unique<GeneratedItems>();
}

}  // namespace osv::tobrinel
