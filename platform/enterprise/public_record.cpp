/*
 * Fills a CKVXUSER, exports it to 318 bytes and imports those bytes into a second object, so a
 * record that fails its own import is never returned. A CKVXException from any of these steps
 * leaves as an EnterpriseError carrying its code and reason.
 */
#include "platform/enterprise/public_record.h"

#include "platform/enterprise/backend.h"
#include "security-library/core/status.h"
#include "security-library/kernel/new_identifiers.h"
#include "security-library/kernel/user.h"
#include "security-library/kernel/user_record_fields.h"

namespace osv::enterprise {

std::array<std::uint8_t, 318> newPublicRecord(std::string_view name) {
    std::array<std::uint8_t, 318> record{};
    if (name.empty()) throw EnterpriseError("a user needs a name");
    try {
        CKVXUSER user;
        user.Name.Set(name);
        user.UserClass.Set(osv::kvx::kPrimaryUserClass);
        // The identifier is made from the name as user.Name holds it, not from the argument, so
        // Name must be set first.
        osv::kvx::newUuidFromName(user.Name.Get(), user.Id);
        user.UserToPublic(record.data());
        // What the workstation will do with it: the record must pass.
        CKVXUSER check;
        check.UserFromPublic(record.data());
    } catch (const CKVXException& e) {
        throw EnterpriseError("a user record cannot hold the name \"" + std::string(name) + "\" (code " +
                              std::to_string(e.code) + ", reason " + std::to_string(e.reason) + ")");
    }
    return record;
}

}  // namespace osv::enterprise
