#pragma once
// What the dialogs do with the security library's answers: plain decisions,
// the same for the dialogs and the terminal.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/monitor/monitor_texts.h"
#include "security-library/kvx.h"

namespace osv::monitor {

// Status codes and reasons of the security library that the dialogs tell
// apart.
inline constexpr std::int16_t kCodeValidate = 2;
inline constexpr std::int16_t kCodeLoginFailure = 9;
inline constexpr std::int16_t kCodeNoIandA = 19;
inline constexpr std::int16_t kCodeNoRelogon = 20;
inline constexpr std::int16_t kCodePasswordReuse = 21;
inline constexpr std::int16_t kCodePasswordChange = 27;
inline constexpr std::int16_t kCodeUserDisable = 28;
inline constexpr std::int16_t kCodeNoRights = 31;
inline constexpr std::int16_t kReasonPasswordAged = 2003;
inline constexpr std::int16_t kReasonNewPasswordClass = 78;

// A logon that needs a new password (code 27) still logs the user on; the
// change may be put off (flag 0) only for a password merely aged. Nothing
// for any other answer.
inline std::optional<int> passwordChangeFlag(const tdKVXVALIDATE& status) {
    if (status.code != kCodePasswordChange) return std::nullopt;
    return status.reason == kReasonPasswordAged ? 0 : 1;
}

// A logon attempt: refused (with the text to show), logged on, or logged on
// with a password that should (flag 0) or must (flag 1) change.
struct LogonOutcome {
    enum Kind { Refused, LoggedOn, ChangePassword } kind = Refused;
    int changeFlag = 0;
    TextId message = kWrongLogon;
    // For kLogonFailedWith: the status code shown in the text.
    std::int16_t code = 0;
};
LogonOutcome logonOutcome(std::int32_t result, const tdKVXVALIDATE& status);
// The text a refused logon shows.
std::string logonMessage(const LogonOutcome& outcome);

// How the password change asks: whether it asks for the old password,
// whether it offers to stop (and under which name), and its first line.
struct ChangeForm {
    bool askOld = true;
    bool canStop = true;
    TextId stopText = kCancelText;
    TextId intro = kChangeIntro;
};
ChangeForm changeForm(std::int32_t flag, bool oldGiven);

// A password-change attempt: done, or the text to show. `oldWrong` asks the
// form to ask for the old password after all.
struct ChangeOutcome {
    bool changed = false;
    bool oldWrong = false;
    TextId message = kPasswordChanged;
    std::int16_t code = 0;
};
ChangeOutcome changeOutcome(std::int32_t result, const tdKVXVALIDATE& status);

// The workstation's password rules as they are told to a user.
struct PasswordRulesText {
    std::uint16_t minLength = 0;
    bool lettersAndOthers = false;
    bool mixedCase = false;
};
// The text of a change outcome; a rule break names the rules.
std::string changeMessage(const ChangeOutcome& outcome, const PasswordRulesText& rules);

}  // namespace osv::monitor
