/*
 * Decides which sheet pages a user gets: pagesFor walks the fixed table once and drops the rows
 * the user's class or rights don't cover, so row order becomes page order.
 */
#include "control-center/page_table.h"

#include "control-center/security_library.h"

namespace osv::mirka {

const std::vector<PageEntry>& pageTable() {
    // kKeyChainPageIndex is 3 and counts rows here, so adding or moving a row ahead of
    // kPageKeyChain means changing it too.
    static const std::vector<PageEntry> table = {
        {kPageScreenLock, false, 0},
        {kPageChangePassword, false, 0},
        {kPageFileProtection, false, 0},
        {kPageKeyChain, false, 0},
        {kPageUserManagement, true, kRightManageUsers},
        {kPagePasswordRules, true, kRightConfiguration},
        {kPageKeySize, true, kRightKeyLength},
        {kPageLogonMessage, true, kRightLogonMessage},
        {kPageAuditManagement, true, 0},
        {kPageAbout, false, 0},
    };
    return table;
}

std::vector<std::uint32_t> pagesFor(std::uint16_t userClass, std::uint32_t rights) {
    const bool administrator = userClass == kSuperUserClass || userClass == kPrimaryUserClass;
    std::vector<std::uint32_t> pages;
    for (const PageEntry& e : pageTable()) {
        if (e.administrative && !administrator) continue;
        // Class and right must both pass: a primary user with rights 0x08 gets kPagePasswordRules,
        // but not kPageKeySize, which needs 0x40.
        if (e.right != 0 && (rights & e.right) == 0) continue;
        pages.push_back(e.dialogId);
    }
    return pages;
}

}  // namespace osv::mirka
