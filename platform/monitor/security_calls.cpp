/*
 * Wraps the security library's calls so that result and status come back together in a CallAnswer.
 * Passwords that cannot fit a field never reach the library; the wrapper fills in a refusal status
 * itself, so logonOutcome and changeOutcome need no extra case for them. The two queries zero
 * their struct first and fall back to nullopt or default rules when the call returns 0.
 */
#include "platform/monitor/security_calls.h"

#include <algorithm>
#include <cstring>

#include "platform/win/secure_memory.h"

namespace osv::monitor {

namespace {

// Copies text into a field that keeps a terminator; false when it does not fit.
template <std::size_t N>
bool fillField(char (&field)[N], std::string_view text) {
    // A text of N bytes is refused too, since the last byte belongs to the terminator: a 256-byte
    // field takes 255. No terminator is written here, so the field must start zeroed.
    if (text.size() >= N || text.find('\0') != std::string_view::npos) return false;
    std::copy(text.begin(), text.end(), field);
    return true;
}

CallAnswer refusedLogon() {
    CallAnswer answer;
    answer.status.code = kCodeLoginFailure;
    return answer;
}

}  // namespace

CallAnswer authenticate(std::string_view name, std::string_view password) {
    win::Wiped<tdKVXLOGON> request;
    if (!fillField(request->name, name) || !fillField(request->password, password)) return refusedLogon();
    request->response = 0;
    CallAnswer answer;
    answer.result = KVXUserAuthenticate(&request.get(), &answer.status);
    return answer;
}

CallAnswer validate(std::string_view password) {
    win::SecureArray<256> field;
    if (password.size() >= field->size() || password.find('\0') != std::string_view::npos)
        return refusedLogon();
    std::copy(password.begin(), password.end(), field->begin());
    CallAnswer answer;
    answer.result = KVXUserValidate(reinterpret_cast<char*>(field->data()), &answer.status);
    return answer;
}

CallAnswer changePassword(std::string_view oldPassword, std::string_view newPassword) {
    win::Wiped<tdKVXPWCHANGE> change;
    CallAnswer answer;
    // The two fields fail differently: an old password that cannot fit is reported as a wrong one,
    // a new one as a break of the password rules, so the message points at the right field.
    if (!fillField(change->oldPassword, oldPassword)) {
        answer.status.code = kCodeLoginFailure;
        return answer;
    }
    if (!fillField(change->newPassword, newPassword)) {
        answer.status.code = kCodeValidate;
        answer.status.reason = kReasonNewPasswordClass;
        return answer;
    }
    answer.result = KVXPasswordSet(&change.get(), &answer.status);
    return answer;
}

std::optional<std::string> currentUserName() {
    tdKVXUSER user;
    std::memset(&user, 0, sizeof user);
    tdKVXVALIDATE status{};
    if (KVXUserGetCurrent(&user, &status) == 0) return std::nullopt;
    // A name that fills its field has no terminator.
    std::string name(user.name, strnlen(user.name, sizeof user.name));
    if (name.empty()) return std::nullopt;
    return name;
}

PasswordRulesText passwordRules() {
    tdKVXWSCONFIG config;
    std::memset(&config, 0, sizeof config);
    tdKVXVALIDATE status{};
    PasswordRulesText rules;
    if (KVXWSConfigGet(&config, &status) == 0) return rules;
    rules.minLength = config.minPasswordLength;
    rules.lettersAndOthers = config.lettersAndDigits != 0;
    rules.mixedCase = config.mixedCase != 0;
    return rules;
}

}  // namespace osv::monitor
