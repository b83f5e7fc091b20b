/*
 * Turns a dialog id into a newly made property page by searching a table that pairs ids with
 * factory functions. The factories are declared here by hand rather than through a header, so a
 * definition whose parameters or namespace differ from these declarations shows up only as a link
 * error.
 */
#include "control-center/page_table.h"
#include "control-center/widgets/mirka_pages.h"

namespace osv::mirka {

ui::PropertyPage* makeChangePasswordPage(ControlCenterSession& session);
ui::PropertyPage* makeRulesPage(ControlCenterSession& session);
ui::PropertyPage* makeKeySizePage(ControlCenterSession& session);
ui::PropertyPage* makeAuditPage(ControlCenterSession& session);
ui::PropertyPage* makeAboutPage(ControlCenterSession& session);
ui::PropertyPage* makeUserManagementPage(ControlCenterSession& session);
ui::PropertyPage* makeKeyChainPage(ControlCenterSession& session);
ui::PropertyPage* makeScreenLockPage(ControlCenterSession& session);
ui::PropertyPage* makeLogonMessagePage(ControlCenterSession& session);
ui::PropertyPage* makeFileProtectionPage(ControlCenterSession& session);

ui::PropertyPage* makePage(std::uint32_t dialogId, ControlCenterSession& session) {
    struct Maker {
        std::uint32_t id;
        ui::PropertyPage* (*make)(ControlCenterSession&);
    };
    // The ids are compared one by one, so the order of the rows doesn't matter. A new page needs
    // both a declaration above and a row here; without the row its id ends in nullptr.
    static const Maker makers[] = {
        {kPageChangePassword, &makeChangePasswordPage},
        {kPagePasswordRules, &makeRulesPage},
        {kPageKeySize, &makeKeySizePage},
        {kPageAuditManagement, &makeAuditPage},
        {kPageUserManagement, &makeUserManagementPage},
        {kPageKeyChain, &makeKeyChainPage},
        {kPageAbout, &makeAboutPage},
        {kPageScreenLock, &makeScreenLockPage},
        {kPageLogonMessage, &makeLogonMessagePage},
        {kPageFileProtection, &makeFileProtectionPage},
    };
    for (const Maker& m : makers)
        if (m.id == dialogId) return m.make(session);
    return nullptr;
}

}  // namespace osv::mirka
