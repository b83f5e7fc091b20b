#pragma once
// What the control center asks of the security library, as one interface:
// the program binds it to libkvx.so (program_library.cpp), tests give it a
// fake that counts what it was asked.
#include <cstdint>
#include <memory>
#include <vector>

#include "security-library/kvx.h"

namespace osv::mirka {

inline constexpr std::uint16_t kGuestUserClass = 4004;
inline constexpr std::uint16_t kSuperUserClass = 4001;
inline constexpr std::uint16_t kPrimaryUserClass = 4002;
inline constexpr std::uint16_t kSecondaryUserClass = 4003;

inline constexpr std::uint32_t kRightClearAudit = 0x01;
inline constexpr std::uint32_t kRightLogonMessage = 0x02;
inline constexpr std::uint32_t kRightIdleMinutes = 0x04;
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

    // The users of the workstation. Each is false on failure; where the
    // caller acts on the reason, the status code is handed out in `code`.
    virtual bool userCount(std::uint16_t& count) = 0;
    // `count` names of 100 bytes each into `names`.
    virtual bool userList(char* names, std::uint16_t count) = 0;
    virtual bool userGet(tdKVXUSER& user) = 0;
    virtual bool userSet(tdKVXUSER& user, std::int32_t& code) = 0;
    // The temporary password in the first 256 bytes of `password`.
    virtual bool userAdd(tdKVXUSER& user, tdKVXPWCHANGE& password) = 0;
    virtual bool userImport(tdKVXUSERTRANSFER& request, const std::uint8_t* record, std::int32_t& code) = 0;
    virtual bool userDelete(tdKVXUSER& user) = 0;
    virtual bool passwordUserSet(tdKVXUSER& user, tdKVXPWCHANGE& change) = 0;
    // The exported record into the `size`-byte `buffer`.
    virtual bool userExport(tdKVXUSERTRANSFER& request, std::uint8_t* buffer, std::uint32_t size) = 0;
    // The stored user's public key in DER, at most `room` bytes.
    virtual bool publicKey(const tdKVXUSER& user, std::vector<std::uint8_t>& der, std::uint16_t room) = 0;

    // The logon message's lines (by the record's number) and the agent's
    // notice that the screen-lock settings changed. A text never stored
    // fails with code 0 and length 0.
    virtual bool messageGet(tdKVXWSMESSAGE& message, std::int32_t& code) = 0;
    virtual bool messageSet(tdKVXWSMESSAGE& message) = 0;
    virtual void screenLockConfigurationChange() = 0;
};

std::unique_ptr<SecurityLibrary> makeProgramLibrary();

}  // namespace osv::mirka
