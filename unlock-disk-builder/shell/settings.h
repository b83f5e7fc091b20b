#pragma once
// TOBRINEL's settings: what it keeps between runs under
// HKEY_LOCAL_MACHINE\Software\Quenlark\Ostrival\Tavisk Emergency UnLock\Settings.
//   "Formatting"        1-byte binary: 1 full, 2 quick, 3 use available disk space
//   "IncludeEmergency"  1-byte binary: the check box, 0 off, 1 on, 2 mixed
//   "DestinationPath"   string of at most 259 bytes: the last successful destination
// A value that is missing or cannot be read leaves its default: full format,
// the check box on, no saved destination.
#include <cstdint>
#include <optional>
#include <string>

#include "unlock-disk-builder/builder.h"

namespace osv::tobrinel {

inline constexpr const char* kProduct = "Ostrival";
inline constexpr const char* kComponent = "Tavisk Emergency UnLock";
inline constexpr const char* kSettingsSection = "Settings";

enum class CheckState : std::uint8_t { Unchecked = 0, Checked = 1, Mixed = 2 };

struct StoredSettings {
    Formatting formatting = Formatting::Full;
    CheckState includeEmergency = CheckState::Checked;
    std::optional<std::string> destination;
};

// Reads the three values, each with its default when unreadable.
StoredSettings readSettings();

// The settings' save: the formatting choice when the destination is a floppy
// drive (on a folder the page shows "use available disk space" only because
// it must), and the check box unless `installMode` (where it is forced on).
// false when the store refused a write.
bool saveFormattingSettings(bool floppyDestination, bool installMode, Formatting formatting,
                            CheckState includeEmergency);

// After a successful build: the destination and the last-run stamp.
bool saveSuccessfulDestination(const std::string& destination);

}  // namespace osv::tobrinel
