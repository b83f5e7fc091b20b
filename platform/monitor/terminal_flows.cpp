/*
 * Runs the logon and the password change as question-and-answer loops on a terminal, with the same
 * outcome decisions as the dialogs. When a user is already logged on, terminalLogon only validates
 * the password; otherwise it asks for name and password until a logon succeeds, and goes on to
 * terminalChangePassword when the library wants a new password. In both flows the end of the input
 * stops the loop.
 */
#include "platform/monitor/terminal_flows.h"

#include <string>

#include "platform/monitor/outcomes.h"
#include "platform/monitor/security_calls.h"

namespace osv::monitor {

namespace {

// A line the user may use, or nullopt at the end of the input. A line that
// does not fit a field is told and asked again.
std::optional<win::SecureString> askLine(Terminal& terminal, TextId prompt, bool secret) {
    // An empty line counts as usable, so the callers decide what it means.
    for (;;) {
        std::optional<TerminalLine> line = terminal.ask(text(prompt), secret);
        if (!line) return std::nullopt;
        if (line->usable()) return line->text();
        terminal.say(text(kPasswordTooLong));
    }
}

}  // namespace

int terminalLogon(Terminal& terminal) {
    if (const std::optional<std::string> user = currentUserName()) {
        terminal.say(text(kLogonIntroKnownUser, *user));
        for (;;) {
            const auto password = askLine(terminal, kTermPassword, true);
            if (!password) return 0;
            if (validate(*password).result != 0) return 1;
            terminal.say(text(kWrongLogon));
        }
    }
    terminal.say(text(kLogonIntro));
    for (;;) {
        const auto name = askLine(terminal, kTermUserName, false);
        if (!name) return 0;
        if (name->empty()) {
            terminal.say(text(kNameMissing));
            continue;
        }
        const auto password = askLine(terminal, kTermPassword, true);
        if (!password) return 0;
        const CallAnswer answer = authenticate(*name, *password);
        const LogonOutcome outcome = logonOutcome(answer.result, answer.status);
        switch (outcome.kind) {
            case LogonOutcome::LoggedOn:
                return 1;
            case LogonOutcome::ChangePassword:
                // The password just typed serves as the old one, so it is not asked for again. The
                // result is 1 whether or not the change goes through, as the user is logged on
                // already.
                terminalChangePassword(terminal, outcome.changeFlag, *password);
                return 1;
            case LogonOutcome::Refused:
                terminal.say(logonMessage(outcome));
                break;
        }
    }
}

void terminalChangePassword(Terminal& terminal, int flag,
                            const std::optional<win::SecureString>& oldPassword) {
    const std::optional<std::string> user = currentUserName();
    if (!user) {
        terminal.say(text(kNobodyLoggedOn));
        return;
    }
    ChangeForm form = changeForm(flag, oldPassword.has_value());
    std::string intro = text(kChangeIntro, *user);
    if (form.intro != kChangeIntro) intro += ' ' + text(form.intro);
    terminal.say(intro);
    for (;;) {
        // Copied anew in each round; when askOld is false the caller gave a password, so old is
        // set by the time it is dereferenced.
        std::optional<win::SecureString> old = oldPassword;
        if (form.askOld) {
            old = askLine(terminal, kTermOldPassword, true);
            if (!old) return;
        }
        const auto fresh = askLine(terminal, form.canStop ? kTermNewPasswordOrLater : kTermNewPassword, true);
        if (!fresh) return;
        if (fresh->empty()) {
            // Where stopping is allowed, an empty line does the work of the dialog's Later button;
            // otherwise the round starts over, with the old password too if the form asks for it.
            if (form.canStop) return;
            terminal.say(text(kNewPasswordMissing));
            continue;
        }
        const auto confirm = askLine(terminal, kTermConfirm, true);
        if (!confirm) return;
        if (*confirm != *fresh) {
            terminal.say(text(kConfirmMismatch));
            continue;
        }
        const CallAnswer answer = changePassword(*old, *fresh);
        const ChangeOutcome outcome = changeOutcome(answer.result, answer.status);
        if (outcome.changed) {
            terminal.say(text(kPasswordChanged));
            return;
        }
        terminal.say(changeMessage(outcome, passwordRules()));
        if (outcome.message == kNobodyLoggedOn || outcome.message == kChangeNotAllowed) return;
        // From here on each round asks for the old password, or the caller's refused one would be
        // sent again.
        if (outcome.oldWrong) form.askOld = true;
    }
}

}  // namespace osv::monitor
