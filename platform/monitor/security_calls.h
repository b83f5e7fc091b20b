#pragma once
// The security library of the calling process, as the dialogs use it: every
// password goes into a wiped request of the library's own layout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/monitor/outcomes.h"
#include "security-library/kvx.h"

namespace osv::monitor {

struct CallAnswer {
    std::int32_t result = 0;
    tdKVXVALIDATE status{};
};

// KVXUserAuthenticate with a password. A name or password too long for the
// request is refused as a failed logon without asking the library.
CallAnswer authenticate(std::string_view name, std::string_view password);
// KVXUserValidate: the current user's password.
CallAnswer validate(std::string_view password);
// KVXPasswordSet for the current user.
CallAnswer changePassword(std::string_view oldPassword, std::string_view newPassword);
// The name of the user logged on in this process; nullopt when nobody is.
std::optional<std::string> currentUserName();
// The workstation's password rules (none known when the configuration
// cannot be read).
PasswordRulesText passwordRules();

}  // namespace osv::monitor
