/*
 * Logs the user on at start from the credentials the driver hands over, else through the dialog.
 * logOnAtStart makes the decisions and reaches driver, library and dialog only through the steps
 * it is given; LibraryLogonSteps forwards some of them to the real calls. The marker clean-up is
 * separate, and the agent runs it once the logon has not failed.
 */
#include "agent/logon_at_start.h"

#include <cstring>
#include <optional>

#include "audit-log-library/trelmark.h"
#include "platform/driver/records.h"
#include "platform/monitor/outcomes.h"
#include "platform/win/secure_memory.h"
#include "security-library/driver-client/sk_functions.h"

namespace osv::korvid {

namespace {

// Audit event: the user the boot-lock credentials logged on.
constexpr std::int16_t kAuditCurrentUser = 58;

}  // namespace

void LibraryLogonSteps::setBootsafePresent(int present) {
    KVXSetBootsafePresent(present);
}

bool LibraryLogonSteps::readBootLockLogon(std::uint8_t* buffer, std::uint32_t& count) {
    return SKGetBootLockLogon(buffer, &count) == 0;
}

bool LibraryLogonSteps::authenticate(tdKVXLOGON& request, tdKVXVALIDATE& status) {
    return KVXUserAuthenticate(&request, &status) != 0;
}

void LibraryLogonSteps::auditCurrentUser(const char* name) {
    tagAuditEvent event{};
    event.code = kAuditCurrentUser;
    event.text1 = name;
    tdKVXVALIDATE status{};
    KVXAuditAdd(&event, &status);
}

LogonOutcome logOnAtStart(LogonSteps& steps) {
    bool loggedOn = false;
    steps.setBootsafePresent(0);
    win::SecureArray<driver::kBootLockLogonSize> credentials;
    std::uint32_t count = 0;
    // Only a failed read ends in Failed, which stops the agent; a count of 0 goes on to the
    // dialog.
    if (!steps.readBootLockLogon(credentials->data(), count)) return LogonOutcome::Failed;
    if (count > 0) {
        win::Wiped<tdKVXLOGON> request;
        // Each field is read only within its own bytes, whether or not it
        // holds its terminating zero.
        const char* name = reinterpret_cast<const char*>(credentials->data());
        std::memcpy(request->name, name, strnlen(name, sizeof request->name - 1));
        const char* password =
            reinterpret_cast<const char*>(credentials->data() + driver::kBootLockFieldWidth);
        std::memcpy(request->password, password, strnlen(password, driver::kBootLockFieldWidth - 1));
        const std::uint8_t* word = credentials->data() + 2 * driver::kBootLockFieldWidth;
        // Any non-zero byte counts, so byte order does not matter: 0, 0, 1, 0 gives 1.
        request->response = (word[0] | word[1] | word[2] | word[3]) != 0 ? 1 : 0;
        tdKVXVALIDATE status{};
        const bool ok = steps.authenticate(request.get(), status);
        // A refusal that only demands a password change still counts as logged on.
        const std::optional<int> change = ok ? std::nullopt : monitor::passwordChangeFlag(status);
        if (ok || change) {
            loggedOn = true;
            steps.auditCurrentUser(request->name);
        }
        if (change) steps.changePassword(*change, request->password);
        // Set even after a refusal, and before the dialog below opens.
        steps.setBootsafePresent(1);
    }
    if (!loggedOn) loggedOn = steps.logonDialog();
    return loggedOn ? LogonOutcome::LoggedOn : LogonOutcome::NobodyLoggedOn;
}

void deleteBootLockMarkers() {
    for (const char* marker : {"\tREMOVE1", "\tREMOVE2"}) {
        tdKVXUSER user;
        // Zeroing first keeps the name terminated, as the copy leaves the last byte alone.
        std::memset(&user, 0, sizeof user);
        std::strncpy(user.name, marker, sizeof user.name - 1);
        tdKVXVALIDATE status{};
        if (KVXUserGet(&user, &status)) KVXUserDelete(&user, &status);
    }
}

}  // namespace osv::korvid
