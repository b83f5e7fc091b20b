// The logon at start over a script of the driver's and library's answers:
// who ends up logged on, what is audited, when the password change and the
// logon dialog come, and how the boot lock's fields are read.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "agent/logon_at_start.h"
#include "platform/driver/records.h"
#include "platform/monitor/tests/support/library_status.h"

namespace osv::korvid {
namespace {

using monitor::testing::statusOf;

// The boot lock's credentials as the driver hands them over.
std::vector<std::uint8_t> credentials(const std::string& name, const std::string& password,
                                      std::uint32_t responseWord = 0) {
    // Zeroing the whole record first ends a short name or password with a zero byte, because the
    // copies below leave their terminators out. A value that fills its field therefore has no
    // terminator at all, which the unterminated case relies on.
    std::vector<std::uint8_t> bytes(driver::kBootLockLogonSize, 0);
    // The record holds the name at offset 0, the password one field width on and the response word
    // two widths on. Lengths aren't checked, so a name longer than one width would run into the
    // password's field and be overwritten there by the next copy.
    std::memcpy(bytes.data(), name.data(), name.size());
    std::memcpy(bytes.data() + driver::kBootLockFieldWidth, password.data(), password.size());
    // The word goes in as four raw bytes in the machine's own order, so on a little-endian machine
    // 0x01000000 sets only the last of them.
    std::memcpy(bytes.data() + 2 * driver::kBootLockFieldWidth, &responseWord, 4);
    return bytes;
}

// Stands in for the driver, the library and the dialog during one run of logOnAtStart. The first
// group of fields decides each answer, the second keeps what was asked. The records only grow, so
// each run needs a fresh object.
class ScriptedSteps : public LogonSteps {
  public:
    // What the script answers.
    bool readable = true;
    std::vector<std::uint8_t> bootLock;  // empty: the driver wrote 0 bytes
    bool authenticates = false;
    // Reaches the caller only when authenticates is false; on success the status stays as the
    // caller set it.
    tdKVXVALIDATE failure{};
    bool dialogLogsOn = false;

    // What was called.
    std::vector<int> bootsafe;
    // Stays empty when the run ends without reaching authenticate, which is how a test sees that
    // no logon was tried.
    std::optional<tdKVXLOGON> request;
    std::vector<std::string> audited;
    // Optional because 0 is a real flag here: an empty value means that no password change was
    // started, 0 that one was started with that flag.
    std::optional<int> changeFlag;
    std::string changeOldPassword;
    int dialogs = 0;

    void setBootsafePresent(int present) override { bootsafe.push_back(present); }
    bool readBootLockLogon(std::uint8_t* buffer, std::uint32_t& count) override {
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes. The caller's buffer has to hold the whole record, as its size isn't passed
        // in.
        if (!bootLock.empty()) std::memcpy(buffer, bootLock.data(), bootLock.size());
        // The count is set even when the read is scripted to fail. A count of 0 with a true return
        // means no credentials; a false return is a failure whatever the count.
        count = static_cast<std::uint32_t>(bootLock.size());
        return readable;
    }
    bool authenticate(tdKVXLOGON& logon, tdKVXVALIDATE& status) override {
        request = logon;
        if (!authenticates) status = failure;
        return authenticates;
    }
    void auditCurrentUser(const char* name) override { audited.emplace_back(name); }
    void changePassword(int flag, const char* oldPassword) override {
        changeFlag = flag;
        // Copied into a string, so the check after the run doesn't depend on how long the caller
        // keeps the password's buffer.
        changeOldPassword = oldPassword;
    }
    bool logonDialog() override {
        ++dialogs;
        return dialogLogsOn;
    }
};

TEST(LogonAtStartTest, OutcomesByTheAnswersOfTheBootLockAndTheLibrary) {
    struct Case {
        const char* what;
        bool hasCredentials;
        bool authenticates;
        tdKVXVALIDATE failure;
        bool dialogLogsOn;
        LogonOutcome outcome;
        bool audited;
        std::optional<int> changeFlag;
        int dialogs;
    };
    // Status 27 still logs the user on and audits the name without a dialog; its second number
    // picks the change flag, 0 for 2003 and 1 for 2006, 2007 and 2008. Status 11 and 12 fall
    // through to the dialog, whose answer then decides the outcome, and a logon made there isn't
    // audited by this path.
    const Case cases[] = {
        {"no credentials, dialog logs on", false, false, {}, true, LogonOutcome::LoggedOn, false, {}, 1},
        {"no credentials, dialog cancelled",
         false,
         false,
         {},
         false,
         LogonOutcome::NobodyLoggedOn,
         false,
         {},
         1},
        {"credentials accepted", true, true, {}, false, LogonOutcome::LoggedOn, true, {}, 0},
        {"password due (2003): Later offered", true, false, statusOf(27, 2003), false, LogonOutcome::LoggedOn,
         true, 0, 0},
        {"password expired (2006)", true, false, statusOf(27, 2006), false, LogonOutcome::LoggedOn, true, 1,
         0},
        {"password reset (2007)", true, false, statusOf(27, 2007), false, LogonOutcome::LoggedOn, true, 1, 0},
        {"password too weak (2008)", true, false, statusOf(27, 2008), false, LogonOutcome::LoggedOn, true, 1,
         0},
        {"wrong password, dialog logs on",
         true,
         false,
         statusOf(11),
         true,
         LogonOutcome::LoggedOn,
         false,
         {},
         1},
        {"user locked out, dialog cancelled",
         true,
         false,
         statusOf(12),
         false,
         LogonOutcome::NobodyLoggedOn,
         false,
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSteps steps;
        // Without credentials the vector stays empty, so the read succeeds with a count of 0.
        if (c.hasCredentials) steps.bootLock = credentials("ALICE", "Pass-ALICE1");
        steps.authenticates = c.authenticates;
        steps.failure = c.failure;
        steps.dialogLogsOn = c.dialogLogsOn;
        EXPECT_EQ(logOnAtStart(steps), c.outcome);
        const std::vector<std::string> audited =
            c.audited ? std::vector<std::string>{"ALICE"} : std::vector<std::string>{};
        // Comparing the whole list also catches a second audit of the same name, or an audit in a
        // row that expects none.
        EXPECT_EQ(steps.audited, audited);
        EXPECT_EQ(steps.changeFlag, c.changeFlag);
        // The password change starts from the password typed at the boot lock.
        if (c.changeFlag) {
            EXPECT_EQ(steps.changeOldPassword, "Pass-ALICE1");
        }
        EXPECT_EQ(steps.dialogs, c.dialogs);
        // The boot lock counts as present again once its logon was tried.
        const std::vector<int> bootsafe = c.hasCredentials ? std::vector<int>{0, 1} : std::vector<int>{0};
        EXPECT_EQ(steps.bootsafe, bootsafe);
    }
}

// The dialog is scripted to succeed, so a run that fell back to it would end as LoggedOn. Failed
// with no dialog shows that a read error isn't treated like missing credentials.
TEST(LogonAtStartTest, CredentialsThatCannotBeReadFailWithoutAsking) {
    ScriptedSteps steps;
    steps.readable = false;
    steps.dialogLogsOn = true;
    EXPECT_EQ(logOnAtStart(steps), LogonOutcome::Failed);
    EXPECT_FALSE(steps.request);
    EXPECT_EQ(steps.dialogs, 0);
}

TEST(LogonAtStartTest, FieldsAreReadWithinTheirOwnBytes) {
    struct Case {
        const char* what;
        std::string name;
        std::string password;
        std::uint32_t responseWord;
        std::size_t nameLength;
        std::size_t passwordLength;
        std::int16_t response;
    };
    // The response is expected to be 1 for any of the word's bytes tried here. 0x01000000 has zero
    // in its low 16 bits, so simply narrowing the word to the 16-bit field would give 0 and fail
    // that row.
    const Case cases[] = {
        {"ordinary", "BOB", "Bob-pass1", 0, 3, 9, 0},
        {"one-time response", "BOB", "123456", 1, 3, 6, 1},
        {"response word's high byte", "BOB", "123456", 0x01000000, 3, 6, 1},
        // Fields filled to their last byte have no terminator: the name
        // stops at 99 bytes, the password at 127, never running into the
        // next field.
        {"unterminated fields", std::string(128, 'N'), std::string(128, 'p'), 0, 99, 127, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSteps steps;
        steps.bootLock = credentials(c.name, c.password, c.responseWord);
        // An accepted logon ends the run without the dialog; only the recorded request matters
        // here.
        steps.authenticates = true;
        logOnAtStart(steps);
        // Has to be fatal, since the checks below dereference the optional.
        ASSERT_TRUE(steps.request);
        // strnlen stops at the end of the array, so a missing terminator shows up as a wrong
        // length and not as a read into the next member.
        EXPECT_EQ(strnlen(steps.request->name, sizeof steps.request->name), c.nameLength);
        EXPECT_EQ(strnlen(steps.request->password, sizeof steps.request->password), c.passwordLength);
        EXPECT_EQ(steps.request->response, c.response);
    }
}

}  // namespace
}  // namespace osv::korvid
