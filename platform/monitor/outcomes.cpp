/*
 * Turns the result and status of a security call into plain values that a form can act on, without
 * asking or showing anything itself. A non-zero result settles the matter before the status is
 * looked at; otherwise the status picks a message id, and a code where the text has to name one.
 * logonMessage() and changeMessage() later make the final wording from those values.
 */
#include "platform/monitor/outcomes.h"

namespace osv::monitor {

LogonOutcome logonOutcome(std::int32_t result, const tdKVXVALIDATE& status) {
    LogonOutcome out;
    if (result != 0) {
        out.kind = LogonOutcome::LoggedOn;
        return out;
    }
    // Has to come before the failure codes: the result is 0 here too, and a user who is logged on
    // would otherwise be told that the logon failed.
    if (const std::optional<int> flag = passwordChangeFlag(status)) {
        // The user is logged on; only the password is due.
        out.kind = LogonOutcome::ChangePassword;
        out.changeFlag = *flag;
        return out;
    }
    // Every other failure of a logon comes as code 9 with the inner reason;
    // a wrong name and a wrong password are not told apart.
    if (status.code == kCodeLoginFailure) {
        out.message = status.reason == kCodeUserDisable ? kUserDisabled
                      : status.reason == kCodeNoRelogon ? kLoggedOnAlready
                                                        : kWrongLogon;
    } else {
        out.message = kLogonFailedWith;
        out.code = status.code;
    }
    return out;
}

std::string logonMessage(const LogonOutcome& outcome) {
    // Just this text carries a number: an outcome with code 12 fills in "12".
    if (outcome.message == kLogonFailedWith) return text(kLogonFailedWith, std::to_string(outcome.code));
    return text(outcome.message);
}

// Flag 1 wins over `oldGiven`: with both, the old password is not asked for, but the form cannot
// be put off. Flag 0 with an old password gives the "later" form, and flag 0 without one keeps the
// form's default intro and stop text.
ChangeForm changeForm(std::int32_t flag, bool oldGiven) {
    ChangeForm form;
    form.askOld = !oldGiven;
    if (flag == 1) {
        form.canStop = false;
        form.intro = kChangeIntroMust;
    } else if (oldGiven) {
        // Offered after a logon: the user may put it off.
        form.stopText = kLaterText;
        form.intro = kChangeIntroShould;
    }
    return form;
}

ChangeOutcome changeOutcome(std::int32_t result, const tdKVXVALIDATE& status) {
    ChangeOutcome out;
    if (result != 0) {
        out.changed = true;
        return out;
    }
    switch (status.code) {
        case kCodeLoginFailure:
            out.oldWrong = true;
            out.message = kOldPasswordWrong;
            break;
        case kCodeValidate:
            // Only this one reason means that the new password broke the rules; other reasons
            // under the same code are reported by number.
            out.message = status.reason == kReasonNewPasswordClass ? kRulesBroken : kChangeFailedWith;
            break;
        case kCodePasswordReuse:
            out.message = kPasswordReused;
            break;
        case kCodeNoRights:
            out.message = kChangeNotAllowed;
            break;
        case kCodeNoIandA:
            out.message = kNobodyLoggedOn;
            break;
        default:
            out.message = kChangeFailedWith;
            break;
    }
    // Set once for both ways to the general message, an unlisted code and a validation failure
    // with another reason.
    if (out.message == kChangeFailedWith) out.code = status.code;
    return out;
}

std::string changeMessage(const ChangeOutcome& outcome, const PasswordRulesText& rules) {
    if (outcome.message == kChangeFailedWith) return text(kChangeFailedWith, std::to_string(outcome.code));
    std::string out = text(outcome.message);
    if (outcome.message == kRulesBroken) {
        // Only rules in force are named, so a minimum length of 0 adds nothing. The parts are
        // joined with nothing between them, so any spacing has to come from the texts.
        if (rules.minLength > 0) out += text(kRuleMinLength, std::to_string(rules.minLength));
        if (rules.lettersAndOthers) out += text(kRuleLettersAndOthers);
        if (rules.mixedCase) out += text(kRuleMixedCase);
    }
    return out;
}

}  // namespace osv::monitor
