#pragma once
// The unlock disk's own AUTOEXEC.BAT and CONFIG.SYS. They are made while the
// script loads, from its [AUTOEXEC] and [CONFIG] lines, and from the
// programs and drivers its [INCLUDE] lines name, carried over with their
// arguments from the machine's own startup files; each carried-over file
// becomes an unlock item (copy early, 0x2000 or 0x4000), so that it lands on
// the disk beside the line that starts it. The files stay in memory while the
// user chooses items and are written at build time as the special items
// @AUTOEXEC.RSC and @CONFIG.RSC.
//
// Carried-over lines name their program on the unlock disk's drive:
// "A:\MOUSE.COM /Y". The letter is the floppy drive's for a diskette, and A:
// for a folder, since a folder set is meant to be put on a diskette.
//
// A floppy's CONFIG.SYS also gets the last SHELL line of the machine's
// CONFIG.SYS, so the unlock disk starts the same command interpreter. The
// line is taken while the files are made (the machine's files are not kept)
// and added to the text that is written, never to the file kept in memory, so
// repeated builds do not collect SHELL lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/q32/sysd/sysfile.h"
#include "platform/q32/volume.h"
#include "unlock-disk-builder/item_table.h"
#include "unlock-disk-builder/unlock_item.h"

namespace osv::tobrinel {

enum class StartupKind { Autoexec, Config };

class StartupFiles {
  public:
    StartupFiles();

    // Makes the new files (the load's step 6); the carried-over programs and
    // drivers are added to `items`. Always true: a startup file the machine
    // lacks contributes nothing.
    bool build(q32::SysFile& script, const std::vector<IncludeEntry>& includes, ItemTable& items);

    // Brings back every line an earlier removal took out, then takes out the
    // lines of the deselected items of that file, and sets the sizes of the
    // @AUTOEXEC.RSC and @CONFIG.RSC items.
    void removeDeselected(StartupKind which, ItemTable& items);

    // Writes a new file as `name` on the volume. Not built: nothing to write,
    // true. A folder that is a drive root asks 1036 before an existing file
    // is replaced; No leaves it and counts as done. false when the write
    // fails (the file is deleted).
    bool write(StartupKind which, ItemTable& items, q32::Volume& volume, std::string_view name,
               std::uint32_t owner);

    void free();

    bool built() const { return built_; }
    const q32::SysFile& file(StartupKind which) const;

    // Whether a folder is the root of a drive: "/", a mount point, or the
    // folder of a drive of the drive table.
    static bool isDriveRoot(const std::string& folder);

  private:
    q32::SysFile& record(StartupKind which) { return which == StartupKind::Autoexec ? autoexec_ : config_; }
    void carryOver(const IncludeEntry& entry, bool fromAutoexec, q32::SysFile& machine, ItemTable& items);
    void updateSizes(ItemTable& items) const;

    q32::SysFile autoexec_;
    q32::SysFile config_;
    std::optional<std::string> shellLine_;  // the machine's CONFIG.SYS SHELL line, if it had one
    bool built_ = false;
};

}  // namespace osv::tobrinel
