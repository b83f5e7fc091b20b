#pragma once
// The library's texts, by number, and the filling of their one "%s" or "%u".
#include <cstdint>
#include <string>
#include <string_view>

namespace osv::monitor {

enum TextId : std::uint32_t {
    kLogonCaption = 100,
    kLogonIntro = 101,
    kLogonIntroKnownUser = 102,
    kUserNameLabel = 103,
    kPasswordLabel = 104,
    kOkText = 105,
    kCancelText = 106,
    kWrongLogon = 110,
    kUserDisabled = 111,
    kLogonFailedWith = 112,
    kNameMissing = 113,
    kPasswordTooLong = 114,
    kLoggedOnAlready = 115,
    kLockCaption = 200,
    kLockIntro = 201,
    kUnlockText = 202,
    kWrongPassword = 203,
    kSuspendCaption = 210,
    kSuspendIntro = 211,
    kChangeCaption = 300,
    kChangeIntro = 301,
    kChangeIntroShould = 302,
    kChangeIntroMust = 303,
    kOldPasswordLabel = 304,
    kNewPasswordLabel = 305,
    kConfirmLabel = 306,
    kLaterText = 307,
    kConfirmMismatch = 310,
    kOldPasswordWrong = 311,
    kRulesBroken = 312,
    kPasswordReused = 313,
    kChangeNotAllowed = 314,
    kNobodyLoggedOn = 315,
    kChangeFailedWith = 316,
    kPasswordChanged = 317,
    kNewPasswordMissing = 318,
    kRuleMinLength = 320,
    kRuleLettersAndOthers = 321,
    kRuleMixedCase = 322,
    kTermUserName = 400,
    kTermPassword = 401,
    kTermOldPassword = 402,
    kTermNewPasswordOrLater = 403,
    kTermNewPassword = 404,
    kTermConfirm = 405,
};

// The text of that number (empty when there is none).
std::string text(TextId id);
// The text with its "%s" replaced by `value`.
std::string text(TextId id, std::string_view value);

}  // namespace osv::monitor
