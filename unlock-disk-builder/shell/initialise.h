#pragma once
// Loading the items at start: the boot drive is claimed (so that no other of
// the system's programs changes its startup files meanwhile) while the
// script is read, then released again.
#include "unlock-disk-builder/script_loader.h"

namespace osv::tobrinel {

// The owner name of the builder's claims and of its single copy.
inline constexpr const char* kInstanceName = "Brevoss";

enum class InitResult { Loaded, DriveOwned, ScriptFailed };

// Claims the boot drive (state 2 unattended, else 1), loads the script,
// releases the claim and selects every item. When another program holds the
// drive, its "already owned" text is shown with caption 1080 unless
// unattended. Every path releases the claim.
InitResult loadItemsUnderClaim(LoadContext& load, bool unattended);

}  // namespace osv::tobrinel
