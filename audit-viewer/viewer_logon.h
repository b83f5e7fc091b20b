#pragma once
// Who is using the viewer, as the security library knows it. The viewer asks
// through this interface only: the program binds it to the security library
// (program_logon.cpp), tests give it a fake.
#include <cstdint>
#include <string>

namespace osv::tesslor {

// What the check reads of the logged-on user's record.
struct ViewerUser {
    std::string name;
    std::uint32_t userClass = 0;
    std::uint32_t rights = 0;
};

inline constexpr std::uint32_t kGuestUserClass = 4004;
// The right to clear the audit log.
inline constexpr std::uint32_t kRightClearAuditLog = 0x01;

class ViewerLogon {
  public:
    virtual ~ViewerLogon() = default;
    // Starts the security library for this process; false when it is not
    // installed or cannot start.
    virtual bool init() = 0;
    // The logged-on user; false when nobody is logged on.
    virtual bool currentUser(ViewerUser& user) = 0;
    // Stops the library again; called once at every end of the program,
    // also when init failed.
    virtual void term() = 0;
};

}  // namespace osv::tesslor
