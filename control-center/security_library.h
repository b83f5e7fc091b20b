#pragma once
// What the control center asks of the security library, as one interface:
// the program binds it to libkvx.so (program_library.cpp), tests give it a
// fake that counts what it was asked.
#include <cstdint>
#include <memory>

#include "security-library/kvx.h"

namespace osv::mirka {

inline constexpr std::uint16_t kGuestUserClass = 4004;
inline constexpr std::uint16_t kSuperUserClass = 4001;
inline constexpr std::uint16_t kPrimaryUserClass = 4002;
inline constexpr std::uint16_t kSecondaryUserClass = 4003;

inline constexpr std::uint32_t kRightClearAudit = 0x01;
inline constexpr std::uint32_t kRightLogonMessage = 0x02;
inline constexpr std::uint32_t kRightConfiguration = 0x08;
inline constexpr std::uint32_t kRightManageUsers = 0x20;
inline constexpr std::uint32_t kRightKeyLength = 0x40;

// The status code of a password found in the user's history.
inline constexpr std::int32_t kCodePasswordReused = 21;

class SecurityLibrary {
  public:
    virtual ~SecurityLibrary() = default;
    // KVXIntlInit(1): false when the library did not start fully.
    virtual bool init() = 0;
    // KVXTerm, owed after every init, a failed one included.
    virtual void term() = 0;
    virtual bool configGet(tdKVXWSCONFIG& cfg) = 0;
    virtual bool configSet(tdKVXWSCONFIG& cfg) = 0;
    // False when nobody is logged on.
    virtual bool currentUser(tdKVXUSER& user) = 0;
    // The current user's password, in a zero-terminated 256-byte buffer.
    virtual bool userValidate(char* password) = 0;
    // False with the status code in `code`.
    virtual bool passwordSet(tdKVXPWCHANGE& change, std::int32_t& code) = 0;
    virtual bool purgeLog() = 0;
    virtual void auditConfigurationChange() = 0;
};

std::unique_ptr<SecurityLibrary> makeProgramLibrary();

}  // namespace osv::mirka
