#pragma once
// The boot-lock removal markers: two internal users, "\tREMOVE1" and
// "\tREMOVE2", whose presence asks the boot side to remove the boot lock.
// They are users only so that the boot side finds them in the mini
// database; their password is a setting that every installation shares, and
// the logon refuses internal users, so the markers log nobody on.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/secure_memory.h"
#include "security-library/kernel/kernel.h"

namespace osv::kvx {

inline constexpr std::string_view kFirstMarker = "\tREMOVE1";
inline constexpr std::string_view kSecondMarker = "\tREMOVE2";
inline constexpr std::string_view kMarkerPasswordValue = "BootLockMarkerPassword";

// The markers' password: the "BootLockMarkerPassword" setting, ten '\v' by
// default.
SecureString markerPassword();

// Which markers exist: 1 when either does (second set when "\tREMOVE2"
// does); code 10 when neither, 19 without a logon.
int QueryMarkers(CKVXKernel& kernel, std::int32_t& second);

}  // namespace osv::kvx
