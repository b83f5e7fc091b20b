#pragma once
// Q32STAT's drive claims: a program that must have a drive to itself for a
// while (the unlock-disk builder reading the boot drive) claims it by letter.
// A claim is a lock on run/drive.<letter>.lock under the machine root that
// records the state and the owner's name; another process's claim on the
// same drive is refused until it is released or its holder dies (the lock
// goes with the process). Within one process, a later claim replaces the
// state and owner of an earlier one.
//
// Linux gives an ordinary user no lock on a mounted volume, so the volume
// lock and unlock calls succeed without effect: the claim is what keeps the
// system's programs apart.
#include <string>
#include <string_view>

#include "platform/q32/q32_export.h"

namespace osv::q32 {

// States as the callers pass them: 0 releases the claim.
inline constexpr int kDriveStateFree = 0;

// Claims the drive with a nonzero state, or releases this process's claim
// with state 0 (releasing an unclaimed drive succeeds). Nonzero on success;
// 0 when another live process holds the drive or the lock file cannot be
// opened.
OSV_Q32_API int QuenStatSetDriveState(char letter, int state, std::string_view owner);

// The owner recorded by the drive's current holder (this process or
// another); empty when nobody holds it.
OSV_Q32_API std::string QuenStatDriveOwner(char letter);

// The text of the "already owned" message: which program holds the drive.
OSV_Q32_API std::string QuenStatAlreadyOwnedText(char letter);

// The volume lock and unlock: nonzero, and nothing else happens.
OSV_Q32_API int VolumeLockLogical(char letter, int level, int permissions);
OSV_Q32_API int VolumeUnlockLogical(char letter);

}  // namespace osv::q32
