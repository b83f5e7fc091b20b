/*
 * Reads the script while the boot drive is held in two layers, the drive state and then the
 * logical volume lock, released in reverse order.
 */
#include "unlock-disk-builder/shell/initialise.h"

#include "platform/q32/drive_claim.h"
#include "platform/q32/drive_table.h"
#include "platform/win/message_box.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {

InitResult loadItemsUnderClaim(LoadContext& load, bool unattended) {
    const char boot = q32::DiskGetBootDrive();
    bool claimed = q32::QuenStatSetDriveState(boot, unattended ? 2 : 1, kInstanceName) != 0;
    bool locked = claimed && q32::VolumeLockLogical(boot, 1, 1) != 0;
    if (!locked) {
        // The text names the holder, so it is read before our own release.
        std::string text = q32::QuenStatAlreadyOwnedText(boot);
        // Also undoes a claim that succeeded when only the volume lock failed.
        q32::QuenStatSetDriveState(boot, q32::kDriveStateFree, kInstanceName);
        if (!unattended)
            win::messageBox(text, loadString(kStrErrorCaption), win::kMbOk | win::kMbIconStop,
                            load.ui.owner());
        return InitResult::DriveOwned;
    }
    int loaded = loadScript(load);
    // Both layers are released before the result is looked at, so a failed load gives the drive
    // back too.
    q32::VolumeUnlockLogical(boot);
    q32::QuenStatSetDriveState(boot, q32::kDriveStateFree, kInstanceName);
    if (!loaded) return InitResult::ScriptFailed;
    load.items.selectAll();
    return InitResult::Loaded;
}

}  // namespace osv::tobrinel
