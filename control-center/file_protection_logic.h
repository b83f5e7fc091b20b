#pragma once
// The File Protection page and its Quivane Folders and Advanced dialogs,
// without their widgets: the re-encryption delay in the registry and the
// driver, the delay dialog's answer, and the lines of the folder list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control-center/change_password_page_logic.h"
#include "control-center/protection_driver.h"
#include "platform/ui/up_down_model.h"

namespace osv::mirka {

inline constexpr std::uint32_t kButtonLaunchExplorer = 4113;
inline constexpr std::uint32_t kButtonQuivaneFolders = 4169;
inline constexpr std::uint32_t kButtonAdvanced = 4175;
inline constexpr std::uint32_t kListQuivaneFolders = 4174;
inline constexpr std::uint32_t kTextPendingCount = 4180;
inline constexpr std::uint32_t kButtonRefresh = 4179;
inline constexpr std::uint32_t kButtonFullScan = 4181;
inline constexpr std::uint32_t kEditDelay = 4163;
inline constexpr std::uint32_t kSpinDelay = 4164;
inline constexpr std::uint32_t kButtonNeverEncrypted = 4161;
inline constexpr std::uint32_t kButtonNeverDecrypt = 4162;

inline constexpr std::uint32_t kDialogQuivaneFolders = 3131;
inline constexpr std::uint32_t kDialogAdvanced = 3132;

inline constexpr std::uint32_t kStrExplorer = 11206;
inline constexpr std::uint32_t kMsgDelayOutOfRange = 11368;
inline constexpr std::uint32_t kStrPendingCount = 11369;

// HKEY_LOCAL_MACHINE, REG_BINARY of 4 bytes, seconds.
inline constexpr const char* kAutocryptKey = "SOFTWARE\\Quenlark\\Ostrival\\AUTOCRYPT";
inline constexpr const char* kDelayValue = "TIMEOUT";
inline constexpr std::uint32_t kDefaultDelay = 20;
inline constexpr int kDelayLowest = 5;
inline constexpr int kDelayHighest = 120;
inline constexpr int kDelayStep = 5;

// The delay as stored: 20 when the key or the value is missing, or the value
// is not 4 bytes of binary.
std::uint32_t readReencryptionDelay();

// Writes the delay (the key created or opened, written and closed each
// time), then hands it to the driver. False when the registry refused it;
// the driver is told all the same, so it runs with what the page shows.
bool applyReencryptionDelay(std::uint32_t seconds, ProtectionDriver& driver);

// Opens the home folder in the desktop's file manager ("explore").
bool launchFileManager();

// The Advanced dialog's OK: the spin's answer word decides. When the edit
// does not show the spin's position it is reset to it.
struct DelayVerdict {
    PageVerdict verdict;                    // 11368 on the spin's edit when refused
    std::optional<std::uint32_t> accepted;  // the new delay when it changed
    bool close = false;                     // close the dialog (OK when `accepted`, else as Cancel)
};
DelayVerdict judgeDelay(ui::UpDownModel& spin, std::uint32_t oldDelay);

// The spin's range, position and step as the dialog opens.
void openDelaySpin(ui::UpDownModel& spin, std::uint32_t delay);

// The folder list: each folder's line, then its pending files as
// "    name" lines.
struct FolderListLine {
    std::string text;
    bool folder = false;
};
struct FolderListing {
    std::size_t pending = 0;  // the count of text 4180
    std::vector<FolderListLine> lines;
};
FolderListing listQuivaneFolders(ProtectionDriver& driver);

// The count text: "%u decrypted Quivane files awaiting re-encryption."
std::string pendingCountText(std::size_t count);

}  // namespace osv::mirka
