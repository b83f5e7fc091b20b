#pragma once
// The numbers the agent shares with its peers and its string table: the
// commands its window "KORVID" takes as WM_COMMAND ids, and the ids of its
// texts in korvid.strings. Each number is declared once, here.
#include <cstdint>

namespace osv::korvid {

namespace cmd {
constexpr std::uint32_t kStartUp = 13131;
constexpr std::uint32_t kScreenLockChanged = 13132;
constexpr std::uint32_t kFoldersChanged = 13133;
constexpr std::uint32_t kOpenControlCenter = 13134;
constexpr std::uint32_t kAuditSettingsChanged = 13135;
constexpr std::uint32_t kOverrideDecrypt = 13136;
constexpr std::uint32_t kResumeDecrypt = 13137;
constexpr std::uint32_t kUninstall = 13138;
constexpr std::uint32_t kLockAll = 13139;
constexpr std::uint32_t kVerify = 13140;
constexpr std::uint32_t kResumeEncrypt = 13141;
constexpr std::uint32_t kOverrideEncrypt = 13142;
// Posted by the tray icon; the second also starts a check of the files.
constexpr std::uint32_t kRefreshTray = 14000;
constexpr std::uint32_t kRefreshTrayAndVerify = 14001;
}  // namespace cmd

namespace text {
// Error boxes and their captions.
constexpr std::uint32_t kErrorCaption = 600;
constexpr std::uint32_t kOpenFailed = 604;
constexpr std::uint32_t kInitFailed = 605;
constexpr std::uint32_t kAlreadyRunning = 606;
constexpr std::uint32_t kDriverCallFailed = 608;
constexpr std::uint32_t kListUnreadable = 620;
constexpr std::uint32_t kAddFailed = 621;
constexpr std::uint32_t kThreadFailed = 624;
constexpr std::uint32_t kKvxFailed = 625;
constexpr std::uint32_t kAuditFailed = 626;
constexpr std::uint32_t kHookFailed = 627;
constexpr std::uint32_t kAuditUploadFailed = 628;
constexpr std::uint32_t kTimerFailed = 629;
constexpr std::uint32_t kHotKeyTaken = 630;
constexpr std::uint32_t kNoUserName = 631;
constexpr std::uint32_t kNoConfiguration = 634;
constexpr std::uint32_t kControlCenterFailed = 635;
constexpr std::uint32_t kDeleteUsersFailed = 636;
constexpr std::uint32_t kCouldNotSecure = 637;
constexpr std::uint32_t kFatalCaption = 650;
constexpr std::uint32_t kNotAvailable = 651;

// The agent's title and the texts of its tray icon and menu.
constexpr std::uint32_t kTitle = 800;
constexpr std::uint32_t kOpen = 802;
constexpr std::uint32_t kResumeDecrypt = 803;
constexpr std::uint32_t kOverrideDecrypt = 804;
constexpr std::uint32_t kDecryptOn = 805;
constexpr std::uint32_t kDecryptOff = 806;
constexpr std::uint32_t kLockAll = 807;
constexpr std::uint32_t kChecking = 808;
constexpr std::uint32_t kReencrypting = 809;
constexpr std::uint32_t kAwaiting = 810;
constexpr std::uint32_t kJoin = 811;
constexpr std::uint32_t kSecured = 812;
constexpr std::uint32_t kVerify = 813;
constexpr std::uint32_t kNobody = 816;

// The control center's program file name, below the product folder.
constexpr std::uint32_t kControlCenterName = 1000;
}  // namespace text

}  // namespace osv::korvid
