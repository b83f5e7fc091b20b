#pragma once
// Who is using the builder, as the security library knows it, and the check
// made before the window opens. The builder asks through BuilderLogon only:
// the program binds it to the security library (program_logon.cpp), tests
// give it a fake.
#include <array>
#include <cstdint>
#include <memory>

namespace osv::tobrinel {

// A user's whole identifier.
using UserId = std::array<std::uint8_t, 20>;

// The guest: sixteen bytes 0x22 and a zero tail. The same sixteen bytes with
// another tail are another user.
inline constexpr UserId kGuestUserId = {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                                        0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x00, 0x00, 0x00, 0x00};

class BuilderLogon {
  public:
    virtual ~BuilderLogon() = default;
    // Starts the security library for this process; false when it is not
    // installed or cannot start.
    virtual bool init() = 0;
    // The logged-on user's identifier; false when nobody is logged on.
    virtual bool currentUser(UserId& id) = 0;
    // Stops the library again: owed after every init, whatever it answered.
    virtual void term() = 0;
};

enum class UserCheck {
    Passed,
    NotLoggedOn,         // message 1162
    InsufficientRights,  // message 1161: the guest
};

// The user check. In installation mode the library may not run yet, or
// nobody be logged on: both pass.
UserCheck checkUser(BuilderLogon& logon, bool installMode);

// The message the check's refusal shows; 0 when it passed.
unsigned userCheckMessage(UserCheck result);

// The program's binding (program_logon.cpp).
std::unique_ptr<BuilderLogon> makeProgramLogon();

}  // namespace osv::tobrinel
