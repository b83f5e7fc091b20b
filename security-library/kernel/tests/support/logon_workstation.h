#pragma once
// A workstation laid out as the installation leaves it, for the logon and
// password tests: a workstation key, "KVX_KERNEL" sealed under its own
// password and current (so that it signs what follows), the
// one-time-password holder "KVX_OTP" and "KVX_CONSOLE" with public keys
// only, and users built as user creation builds them: digest, new keys,
// every key area sealed, user and mini records stored.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "security-library/kernel/tests/support/test_workstation.h"

namespace osv::kvx::testing {

inline constexpr const char* kKernelPassword = "Kernel-Pass1";
// Key pairs of the internal users.
inline constexpr int kKernelKeys = 0;
inline constexpr int kHolderKeys = 9;
inline constexpr int kConsoleKeys = 8;

struct UserToAdd {
    std::string name;
    std::string password;
    std::uint16_t userClass = 4003;
    int keys = 1;
    std::uint32_t rights = 0;
    std::uint16_t origin = 3501;
    bool mustChange = false;
    bool oneTime = false;
    bool disabled = false;
    std::uint16_t grace = 0;
    std::uint16_t guestLogons = 5;
    // The identifier (the guest's fixed one); made from the name otherwise.
    std::optional<tdKVXUUID> id = std::nullopt;
    // A key pair of its own in place of pair `keys`.
    std::optional<UserKeys> keyPair = std::nullopt;
};

// A new RSA key pair of that size (exponent 3).
UserKeys generateKeyPair(std::uint16_t bits);

class LogonWorkstation {
  public:
    struct Options {
        bool holder = true;
        bool console = true;
    };
    LogonWorkstation() : LogonWorkstation(Options{}) {}
    explicit LogonWorkstation(Options options);

    CKVXKernel& kernel() { return ws_->kernel(); }
    TestWorkstation& ws() { return *ws_; }
    std::vector<AuditEvent>& audit() { return ws_->audit(); }

    // Builds the user as creation does (the configuration's password rules,
    // the password digest, new own, second and one-time-password keys, the
    // kernel's workstation key), seals every area and stores the user and
    // mini records, signed by the current user. Returns the object as stored,
    // its keys unsealed.
    CKVXUSER addUser(const UserToAdd& toAdd);

    // Makes the configuration the kernel's and stores it as record 1.
    void storeConfig();

    // A new process on the same machine: another kernel over the same files
    // and shared block, configuration record 1 read; nobody current, nobody
    // logged on (the previous kernel goes; the shared block stays).
    void newProcess();

    // KVXUserAuthenticate with a password; the result and the status.
    std::pair<int, tdKVXVALIDATE> logOn(std::string_view name, std::string_view password);
    // KVXUserAuthenticate with a one-time-password response.
    std::pair<int, tdKVXVALIDATE> logOnWithResponse(std::string_view name, std::string_view response);

    // The logged-on state of the kernel gone, as after a restart of the
    // process (the test-only reset between logons).
    void forgetLogon();

  private:
    // The block lives while any process holds it: a process that stays (the
    // agent) holds it across the processes that come and go.
    std::unique_ptr<SharedUserBlock> heldBlock_;
    std::unique_ptr<TestWorkstation> ws_;
};

// A user record as the databases hold it now (signature checked).
CKVXUSER storedUser(CKVXKernel& kernel, std::string_view name);

}  // namespace osv::kvx::testing
