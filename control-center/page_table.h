#pragma once
// Which pages the sheet holds, in sheet order, for the user's class and
// rights. The pages of the other control-center areas have their places here
// too; the sheet builds the ones it has widgets for.
#include <cstdint>
#include <vector>

namespace osv::mirka {

inline constexpr std::uint32_t kPageScreenLock = 3100;
inline constexpr std::uint32_t kPageChangePassword = 3103;
inline constexpr std::uint32_t kPageFileProtection = 3101;
inline constexpr std::uint32_t kPageKeyChain = 3104;
inline constexpr std::uint32_t kPageUserManagement = 3105;
inline constexpr std::uint32_t kPagePasswordRules = 3106;
inline constexpr std::uint32_t kPageKeySize = 3109;
inline constexpr std::uint32_t kPageLogonMessage = 3107;
inline constexpr std::uint32_t kPageAuditManagement = 3108;
inline constexpr std::uint32_t kPageAbout = 100;

struct PageEntry {
    std::uint32_t dialogId;  // also the string id of the title
    bool administrative;     // only for super and primary users
    std::uint32_t right;     // 0: no right needed
};

// The whole table, in sheet order.
const std::vector<PageEntry>& pageTable();

// The dialog ids of the pages a user of this class and these rights sees.
std::vector<std::uint32_t> pagesFor(std::uint16_t userClass, std::uint32_t rights);

// The index of the Key Chain page, where import mode starts the sheet.
inline constexpr int kKeyChainPageIndex = 3;

}  // namespace osv::mirka
