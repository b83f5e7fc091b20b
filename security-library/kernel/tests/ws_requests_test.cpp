// The workstation requests: the logon messages, the uninstall and boot-lock
// authorisations, the raw mini record, the deleted-identifier test and the
// group and product functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/tests/agent_window.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {
namespace {

using namespace std::chrono_literals;

// Folds both result words into one pair, so a single comparison checks them together and a failure
// prints both.
std::pair<int, int> codeOf(const tdKVXVALIDATE& status) {
    return {status.code, status.reason};
}

// Keeps the order in which the events were written, so comparing with a literal list checks
// number, order and codes at once.
std::vector<int> codes(const std::vector<AuditEvent>& events) {
    std::vector<int> out;
    for (const AuditEvent& e : events) out.push_back(e.code);
    return out;
}

// Leaves length at 0 and copies the text without a bounds check, so a caller must pass no more
// than the text field holds. The zero initialisation supplies the terminator when the text is
// shorter than the field.
tdKVXWSMESSAGE message(std::int16_t number, std::string_view text = {}) {
    tdKVXWSMESSAGE m{};
    m.number = number;
    if (!text.empty()) std::memcpy(m.text, text.data(), text.size());
    return m;
}

class WsRequestsTest : public ::testing::Test {
  protected:
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }

    // Declared before ws_ because members are built in order and destroyed in reverse: the
    // temporary root stands before the workstation is created and goes only after it.
    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

// ---- logon messages ---------------------------------------------------------------

TEST_F(WsRequestsTest, AMessageNeverWrittenIsEmpty) {
    tdKVXWSMESSAGE m = message(1003);
    // The text and length are filled with rubbish first, so the zeros checked below can only have
    // been written by the call.
    std::memset(m.text, 'x', sizeof m.text);
    m.length = 99;
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXWSMessageGet(&m, &status), 0);
    EXPECT_EQ(+m.length, 0);
    EXPECT_TRUE(std::all_of(std::begin(m.text), std::end(m.text), [](char c) { return c == 0; }));
    EXPECT_EQ(codeOf(status), std::make_pair(0, 0));
}

TEST_F(WsRequestsTest, MessagesAreStoredForTheBootLockAndOnlyTheFirstLineIsAudited) {
    // Right 0x02 is the logon-message bit, the one this user needs for KVXWSMessageSet.
    ws().addUser({.name = "editor", .password = "Pass-1", .rights = 0x02});
    ASSERT_EQ(ws().logOn("editor", "Pass-1").first, 1);
    ws().audit().clear();

    // 254 bytes is the longest text accepted; the refusal test below uses 255.
    const std::string longest(254, 'L');
    struct Row {
        std::int16_t number;
        std::string text;
        std::vector<int> events;
    };
    const Row rows[] = {
        {1001, "Authorised users only", {65}},
        {1002, "second line", {}},
        {1006, longest, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        // Cleared for each row, so the event list compared after the Set belongs to this message
        // alone.
        ws().audit().clear();
        tdKVXWSMESSAGE m = message(row.number, row.text);
        tdKVXVALIDATE status{};
        ASSERT_EQ(KVXWSMessageSet(&m, &status), 1) << status.code;
        EXPECT_EQ(codes(ws().audit()), row.events);

        // A fresh structure with empty text and length 0, so what is compared below comes from the
        // store and not from the request just sent.
        tdKVXWSMESSAGE back = message(row.number);
        ASSERT_EQ(KVXWSMessageGet(&back, &status), 1);
        EXPECT_EQ(+back.length, static_cast<int>(row.text.size()));
        EXPECT_EQ(std::string(back.text), row.text);

        // The boot lock reads its copy from the mini database's fixed block.
        const Bytes mini = fileBytes(kernel().MiniDb->FileName());
        // Each message has a 256-byte slot after the header, indexed by number less 1000: 1001
        // lies at kHeaderSize + 256 and 1006 at kHeaderSize + 1536.
        const std::size_t at = kHeaderSize + 256 * (row.number - 1000);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(mini.data() + at), row.text.size()), row.text);
    }
}

TEST_F(WsRequestsTest, MessagesOutsideTheLogonTextsOrWithoutAnEndAreRefused) {
    ws().addUser({.name = "editor", .password = "Pass-1", .rights = 0x02});
    ASSERT_EQ(ws().logOn("editor", "Pass-1").first, 1);
    ws().audit().clear();
    // Taken after the logon, so whatever the logon itself writes is not counted as a change made
    // by the refused calls.
    const Bytes configBefore = fileBytes(kernel().ConfigDb->FileName());

    tdKVXWSMESSAGE unterminated = message(1002);
    // The whole field is overwritten, including the zero that message() left at its end, so no
    // terminator remains.
    std::memset(unterminated.text, 'u', sizeof unterminated.text);
    tdKVXWSMESSAGE tooLong = message(1002, std::string(255, 'v'));
    struct Row {
        const char* what;
        tdKVXWSMESSAGE m;
    };
    // 1 is the configuration record and 2000 the random seed.
    const Row rows[] = {
        {"the configuration's number", message(1, "x")},
        {"the seed's number", message(2000, "x")},
        {"just below", message(1000, "x")},
        {"the last user's number", message(1007, "x")},
        {"negative", message(-1001, "x")},
        {"no terminator", unterminated},
        {"255 bytes", tooLong},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows are const while the call takes a pointer it may write through, so each row is
        // sent as a copy.
        tdKVXWSMESSAGE m = row.m;
        tdKVXVALIDATE status{};
        EXPECT_EQ(KVXWSMessageSet(&m, &status), 0);
        EXPECT_EQ(status.code, 7);
    }
    // Reading refuses the same foreign numbers with the same code, so the configuration record and
    // the seed cannot be fetched as if they were messages.
    for (const std::int16_t number : {1, 2000, 1000, 1007}) {
        tdKVXWSMESSAGE m = message(number);
        tdKVXVALIDATE status{};
        EXPECT_EQ(KVXWSMessageGet(&m, &status), 0) << number;
        EXPECT_EQ(status.code, 7) << number;
    }
    // Comparing the whole file shows that none of the refused calls wrote even part of a record.
    EXPECT_EQ(fileBytes(kernel().ConfigDb->FileName()), configBefore);
    EXPECT_TRUE(ws().audit().empty());
}

TEST_F(WsRequestsTest, SettingAMessageNeedsTheLogonMessageRight) {
    // 0xFD is the low eight rights without 0x02, so the refusal can only come from the missing
    // logon-message bit and not from a lack of rights in general.
    ws().addUser({.name = "plain", .password = "Pass-1", .rights = 0xFD});
    ASSERT_EQ(ws().logOn("plain", "Pass-1").first, 1);
    tdKVXWSMESSAGE m = message(1001, "hello");
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXWSMessageSet(&m, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(31, 0));
    ws().forgetLogon();
    // The second case is a process without a user: the current user goes back to a new object's
    // values, and the answer must be the same 31 with reason 0.
    kernel().CurrentUser.Clear();
    // Reset so that the 31 left by the first call cannot satisfy the second check.
    status = {};
    EXPECT_EQ(KVXWSMessageSet(&m, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(31, 0));
}

// ---- the two authorisations ------------------------------------------------------

constexpr std::uint32_t kUninstallRight = 0x10;
// These two repeat the values of kRightUninstall and kRightBootLock as literals, so a changed bit
// in the header does not silently change what the tests ask for.
constexpr std::uint32_t kBootLockRight = 0x80;

// Adds three users and an agent window to the workstation. Each table row calls start() for a
// fresh process, sends a request, and then checks the result, the password field, the audit and
// the commands the agent received.
class AuthorisationTest : public WsRequestsTest {
  protected:
    void SetUp() override {
        ws().addUser({.name = "holder", .password = "Holder-1", .rights = kUninstallRight | kBootLockRight});
        // 0x6F is 0xFF without 0x10 and 0x80, so this user holds the other low rights but neither
        // of the two under test.
        ws().addUser({.name = "plain", .password = "Plain-1", .rights = 0x6F});
        ws().addUser({.name = "fresh",
                      .password = "Fresh-1",
                      .rights = kUninstallRight | kBootLockRight,
                      .mustChange = true});
        // Done once per test, before start() opens new processes; the uninstall test therefore
        // also shows that the registration outlives the process that made it.
        ASSERT_EQ(PrepareForUninstall(agent_.handle(), 13138), 1);
    }
    // A new process; with a name, that user logged on in it.
    void start(const char* loggedOn) {
        ws().newProcess();
        if (loggedOn) {
            // Any name but holder gets the password of plain, so only these two can be passed to
            // start().
            const char* password = std::string(loggedOn) == "holder" ? "Holder-1" : "Plain-1";
            ASSERT_EQ(ws().logOn(loggedOn, password).first, 1);
        }
        // Cleared last, so events written by the logon above do not appear in a row's expected
        // list.
        ws().audit().clear();
    }
    // Both fields are copied without a length check; the zero initialisation ends them, so name
    // and password must be shorter than their fields.
    static tdKVXLOGON request(std::string_view name, std::string_view password) {
        tdKVXLOGON r{};
        std::memcpy(r.name, name.data(), name.size());
        std::memcpy(r.password, password.data(), password.size());
        return r;
    }
    // Whether the password field holds the workstation key and zeros after it.
    bool holdsKey(const tdKVXLOGON& r) {
        // The password field is both input and output: on success the 16 key bytes replace the
        // typed password, and the remaining 240 bytes must be zero so that no tail of the password
        // survives.
        return std::memcmp(r.password, kernel().WorkstationKey.GetBytes(), 16) == 0 &&
               std::all_of(r.password + 16, r.password + 256, [](char c) { return c == 0; });
    }
    // The expected state when no key is handed out: the typed password must be gone from the
    // caller's buffer even when the request is refused.
    static bool zeroed(const tdKVXLOGON& r) {
        return std::all_of(std::begin(r.password), std::end(r.password), [](char c) { return c == 0; });
    }

    AgentWindowThread agent_;
};

TEST_F(AuthorisationTest, UninstallGivesTheKeyOnlyToAProvedUserWithTheRight) {
    struct Row {
        const char* what;
        const char* loggedOn;  // null: nobody logged on in the process
        bool unattended;
        const char* name;
        const char* password;
        int result;
        // Code and reason; a reason of -1 means that it is not compared for this row.
        std::pair<int, int> code;
        // The expected keyReturned, compared only in the unattended rows; the 0 in the others is
        // not checked.
        int word24;
        bool key;
    };
    // Three rows are easy to misread. A user who must change the password still gets result 1 and
    // the key, although the code is 27. With holder logged on, the request naming plain succeeds
    // with Holder-1, because the password is tested against the logged-on user. Unattended
    // requests ignore the password but need a logged-on user with the right, so valid credentials
    // alone are refused.
    const Row rows[] = {
        {"logon by request", nullptr, false, "holder", "Holder-1", 1, {0, 0}, 0, true},
        {"logon by request, wrong password", nullptr, false, "holder", "Wrong-1", 0, {9, -1}, 0, false},
        {"logon by request, no right", nullptr, false, "plain", "Plain-1", 0, {31, 0}, 0, false},
        {"logon by request, must change", nullptr, false, "fresh", "Fresh-1", 1, {27, 2007}, 0, true},
        {"logged on, request names another", "holder", false, "plain", "Holder-1", 1, {0, 0}, 0, true},
        {"logged on, wrong password", "holder", false, "holder", "Plain-1", 0, {9, 0}, 0, false},
        {"logged on, no right", "plain", false, "plain", "Plain-1", 0, {31, 0}, 0, false},
        {"unattended, nobody logged on", nullptr, true, "holder", "Holder-1", 0, {31, 0}, 0, false},
        {"unattended, no right", "plain", true, "", "", 0, {31, 0}, 0, false},
        {"unattended, with the right", "holder", true, "", "ignored", 1, {0, 0}, 1, true},
    };
    // Runs across all rows, because the agent's command list is not emptied between them.
    std::size_t posted = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        start(row.loggedOn);
        tdKVXLOGON r = request(row.name, row.password);
        tdKVXVALIDATE status{};
        status.unattended = row.unattended ? 1 : 0;
        // Preset to a value that is neither 0 nor 1, so the unattended rows prove that the call
        // writes the word on refusal as well as on success.
        status.keyReturned = 7;
        EXPECT_EQ(KVXIsOkToUninstall(&r, &status), row.result);
        EXPECT_EQ(status.code, row.code.first);
        if (row.code.second >= 0) {
            EXPECT_EQ(status.reason, row.code.second);
        }
        if (row.unattended) {
            EXPECT_EQ(status.keyReturned, row.word24);
        }
        EXPECT_EQ(row.key ? holdsKey(r) : zeroed(r), true);
        if (row.key) {
            // With an all-zero key, holdsKey() and zeroed() would both hold for the same buffer
            // and the check above would prove nothing.
            EXPECT_FALSE(kernel().WorkstationKey.IsZero());
        }
        // Success writes event 60 alone, also when the request itself did the logon; a refusal
        // writes nothing.
        EXPECT_EQ(codes(ws().audit()), row.result ? std::vector<int>{60} : std::vector<int>{});
        if (row.result) {
            ++posted;
            // The command arrives on the agent's own thread, so the test waits for the running
            // total instead of reading the list at once.
            EXPECT_TRUE(agent_.waitFor(posted));
        }
    }
    // Nothing else reached the agent.
    std::this_thread::sleep_for(100ms);
    // Four rows succeed, so the list must be 13138 four times; a refused row that posted would
    // make it longer.
    EXPECT_EQ(agent_.commands(), std::vector<int>(posted, 13138));
}

TEST_F(AuthorisationTest, TheBootLockKeyGoesOutOnlyForARemoval) {
    struct Row {
        const char* what;
        const char* loggedOn;
        const char* name;
        const char* password;
        std::uint16_t operation;
        int result;
        int code;
        bool key;
        std::vector<int> events;
    };
    // Operation 1 is authorised and audited as 48 but hands out no key. Operation 2 gives the key
    // with event 49, and 0 is treated the same way. An unknown name gives the same code 9 as a
    // wrong password.
    const Row rows[] = {
        {"add", nullptr, "holder", "Holder-1", 1, 1, 0, false, {48}},
        {"remove", nullptr, "holder", "Holder-1", 2, 1, 0, true, {49}},
        {"remove, operation 0", "holder", "holder", "Holder-1", 0, 1, 0, true, {49}},
        {"remove, wrong password", "holder", "holder", "Holder-2", 2, 0, 9, false, {}},
        {"remove, no right", "plain", "plain", "Plain-1", 2, 0, 31, false, {}},
        {"remove, logon by request fails", nullptr, "nobody", "Holder-1", 2, 0, 9, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        start(row.loggedOn);
        tdKVXLOGON r = request(row.name, row.password);
        // A local copy, since the call takes the operation by pointer and the row is const.
        std::uint16_t operation = row.operation;
        tdKVXVALIDATE status{};
        EXPECT_EQ(KVXIsOkToChangeBootLock(&r, &operation, &status), row.result);
        EXPECT_EQ(status.code, row.code);
        EXPECT_EQ(row.key ? holdsKey(r) : zeroed(r), true);
        EXPECT_EQ(codes(ws().audit()), row.events);
    }
    std::this_thread::sleep_for(50ms);
    // The agent is new for each test, so an empty list covers all the rows: a boot-lock
    // authorisation, granted or not, posts no uninstall command.
    EXPECT_TRUE(agent_.commands().empty());
}

// ---- the raw mini record -------------------------------------------------------------

TEST_F(WsRequestsTest, AMiniRecordComesAsStoredWithNothingOfAnEarlierLongerOne) {
    TestWorkstation& raw = ws().ws();
    raw.mini().putMiniRecord(miniRecordData("LONGER", 3000));
    raw.mini().putMiniRecord(miniRecordData("SHORT", 10));
    std::vector<std::uint8_t> buffer(8192);
    tdKVXVALIDATE status{};
    // The long record is read first, so that anything kept from it would show in the short one.
    // The lower-case name must find the record stored in upper case.
    ASSERT_EQ(KVXWSGetMiniUser(const_cast<char*>("longer"), buffer.data(), &status), 1);

    // 0xEE is neither the stored data nor the expected zero fill, so bytes the call fails to write
    // stand out.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_EQ(KVXWSGetMiniUser(const_cast<char*>("short"), buffer.data(), &status), 1);
    const KVXDBRecordPrefix prefix = decodePrefix(buffer.data());
    ASSERT_GT(prefix.usedSize, kPrefixSize);
    // The short record must end well below the 3000 data bytes of the long one; otherwise the zero
    // check on the tail would not cover the region where leftovers could lie.
    ASSERT_LT(prefix.usedSize, 1000u);
    std::uint32_t offset = 0;
    ASSERT_TRUE(raw.mini().FindByName("SHORT", offset));
    const Bytes file = fileBytes(raw.mini().FileName());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + prefix.usedSize, file.begin() + offset));
    EXPECT_TRUE(
        std::all_of(buffer.begin() + prefix.usedSize, buffer.end(), [](std::uint8_t b) { return b == 0; }));

    // An unknown user: 0, and the buffer is cleared.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_EQ(KVXWSGetMiniUser(const_cast<char*>("nobody"), buffer.data(), &status), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
}

// While a user must change the password, the mini record holds the
// workstation key unsealed: it reaches only that user and a holder of the
// uninstall right; everybody else gets the record with those bytes zeroed.
TEST_F(WsRequestsTest, TheUnsealedWorkstationKeyOfAMiniRecordGoesOnlyToItsUserOrTheUninstallRight) {
    ws().addUser({.name = "fresh", .password = "Pass-1", .mustChange = true});
    // 0xEF lacks only 0x10 of the low eight rights, so this user shows that no other right opens
    // the key; remover below holds 0x10 alone.
    ws().addUser({.name = "plain", .password = "Pass-2", .rights = 0xEF});
    ws().addUser({.name = "remover", .password = "Pass-3", .rights = 0x10});
    ws().addUser({.name = "sealed", .password = "Pass-4"});
    std::uint8_t key[16];
    std::memcpy(key, kernel().WorkstationKey.GetBytes(), 16);

    // Returns the used bytes of a user's mini record as they are in the file now. The used size is
    // the 4-byte number at offset 4 of the record, and the file is read again on each call.
    const auto storedSlot = [&](std::string_view name) {
        std::uint32_t offset = 0;
        EXPECT_TRUE(kernel().MiniDb->FindByName(name, offset));
        const Bytes file = fileBytes(kernel().MiniDb->FileName());
        const std::size_t used = numberAt(file, offset + 4, 4);
        return Bytes(file.begin() + offset, file.begin() + offset + static_cast<std::ptrdiff_t>(used));
    };
    // The workstation key area: after the key check value.
    const Bytes fresh = storedSlot("FRESH");
    // The fixed part of the data is 152 bytes after a 28-byte prefix, then comes the key check
    // value, whose 2-byte length is at data offset 126. With a check value of 4 bytes the key
    // would start at 28 + 152 + 4 = 184.
    const std::size_t keyAt = 28 + 152 + numberAt(fresh, 28 + 126, 2);
    // An area of 16 bytes equal to the key shows that it really is stored bare; without that the
    // rows below would test nothing.
    ASSERT_EQ(numberAt(fresh, 28 + 128, 2), 16u);
    ASSERT_TRUE(std::equal(key, key + 16, fresh.begin() + static_cast<std::ptrdiff_t>(keyAt)));
    // The expected answer for other callers: the same record with just these 16 bytes zeroed, the
    // length word and all else unchanged.
    Bytes cleared = fresh;
    std::fill_n(cleared.begin() + static_cast<std::ptrdiff_t>(keyAt), 16, 0);

    struct Row {
        const char* who;  // logged on, or nobody
        const char* password;
        const char* asked;
        bool whole;
    };
    const Row rows[] = {
        {nullptr, nullptr, "FRESH", false},
        {"plain", "Pass-2", "FRESH", false},
        {"fresh", "Pass-1", "FRESH", true},
        {"remover", "Pass-3", "FRESH", true},
        // A sealed area is no key: it comes as stored to anyone.
        {nullptr, nullptr, "SEALED", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.who ? row.who : "nobody") + " asks for " + row.asked);
        ws().newProcess();
        if (row.who) ws().logOn(row.who, row.password);
        std::vector<std::uint8_t> buffer(8192, 0xEE);
        tdKVXVALIDATE status{};
        ASSERT_EQ(KVXWSGetMiniUser(const_cast<char*>(row.asked), buffer.data(), &status), 1);
        const Bytes stored = storedSlot(row.asked);
        // The stored form is read anew for each row, while the cleared one dates from before the
        // loop, so rows expecting the cleared form rely on FRESH's record being unchanged since
        // then.
        const Bytes& expected = row.whole ? stored : cleared;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(expected.size()), buffer.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
}

// ---- identifiers, groups and products -------------------------------------------

TEST_F(WsRequestsTest, AnIdentifierIsDeletedOnceOnTheDeletedList) {
    CKVXUSER gone = ws().addUser({.name = "gone", .password = "Pass-1"});
    const CKVXUSER kept = ws().addUser({.name = "kept", .password = "Pass-2"});
    tdKVXUUID goneId = gone.Id.Get();
    tdKVXUUID keptId = kept.Id.Get();
    EXPECT_EQ(KVXIsUuidDeleted(&goneId), 0);
    // The user is only put on the list and not removed from the database, so the changed answer
    // below comes from the list alone.
    ASSERT_EQ(kernel().DeletedList.Add(gone), 1);
    EXPECT_NE(KVXIsUuidDeleted(&goneId), 0);
    EXPECT_EQ(KVXIsUuidDeleted(&keptId), 0);
    // All 20 bytes count.
    goneId.extra[3] ^= 1;
    // The flipped bit is in the four bytes after the sixteen-byte identifier, so a comparison of
    // sixteen bytes would still find the entry.
    EXPECT_EQ(KVXIsUuidDeleted(&goneId), 0);
    EXPECT_EQ(KVXIsUuidDeleted(nullptr), 0);
}

TEST_F(WsRequestsTest, GroupAndProductFunctionsAnswerYesAndChangeNothing) {
    const Bytes usersBefore = fileBytes(kernel().UserDb->FileName());
    const Bytes configBefore = fileBytes(kernel().ConfigDb->FileName());
    // One list can hold them because they share a single function type; giving one of them a
    // parameter would stop this loop from compiling.
    for (auto* f : {KVXWSGroupAdd, KVXWSGroupDelete, KVXWSGroupGet, KVXWSGroupGetCount, KVXWSGroupGetList,
                    KVXWSGroupSet, KVXWSProductAdd, KVXWSProductDelete, KVXWSProductGet, KVXWSProductGetCount,
                    KVXWSProductGetList, KVXWSProductSet})
        EXPECT_EQ(f(), 1);
    EXPECT_EQ(fileBytes(kernel().UserDb->FileName()), usersBefore);
    EXPECT_EQ(fileBytes(kernel().ConfigDb->FileName()), configBefore);
}

}  // namespace
}  // namespace osv::kvx::testing
