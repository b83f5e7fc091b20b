// Passwords: the digest (against OpenSSL's MD5), the history record, the
// own change (KVXPasswordSet) and an administrator's (KVXPasswordUserSet).
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_lock.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/password_change.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/password_history.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace osv::kvx::testing {
namespace {

using namespace std::chrono_literals;

// Checks passwords from the digest up to the exported calls, comparing results with OpenSSL, with
// raw record bytes and with what is stored. The first tests need no workstation and cover the
// digest and the history record alone. The others use a fixture whose workstation holds the user
// alice: a test logs on, runs a change, then reads the user record, the history, the shared block
// or the audit. A logon has to come before a change, because the change works on the kernel's
// current user. The configured history depth takes effect with the next change.
std::pair<int, int> codeOf(const tdKVXVALIDATE& status) {
    return {status.code, status.reason};
}

// One-shot digest, independent of the kernel's own code. The 16 bytes of the result are the size
// of an MD5 digest.
Bytes opensslMd5(const Bytes& in) {
    Bytes out(16);
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_md5(), nullptr);
    return out;
}

// The 256-byte buffer a password is digested in.
Bytes passwordBuffer(std::string_view text) {
    // Zero filling matters because all 256 bytes are digested, not just the text: a password of 8
    // characters is followed by 248 zero bytes. The copy is not bounded, so the text must fit the
    // buffer.
    Bytes buffer(256, 0);
    std::copy(text.begin(), text.end(), buffer.begin());
    return buffer;
}

Bytes bytesOf(const CKVXPASSHASH& digest) {
    return Bytes(digest->begin(), digest->end());
}

Bytes bytesOf(const std::uint8_t* p, std::size_t n) {
    return Bytes(p, p + n);
}

// Gives the expected digest for comparisons with what the kernel stored. The fold works on the
// local password object, so the caller's text stays as it was; with caseSensitive false, "pass-A1"
// and "pass-a1" give the same digest.
CKVXPASSHASH digestFor(std::string_view password, bool caseSensitive) {
    CKVXUSER user;
    user.CaseSensitive.Set(caseSensitive ? 1 : 0);
    CKVXPASSWORD p;
    p.Set(password);
    CKVXPASSHASH digest;
    PasswordDigest(p, user, digest);
    return digest;
}

// The new password comes first here, whereas change() takes the old one first. The block starts
// zeroed, which terminates both texts as long as each is shorter than its field.
tdKVXPWCHANGE changeBlock(std::string_view newPassword, std::string_view oldPassword) {
    tdKVXPWCHANGE block{};
    std::copy(newPassword.begin(), newPassword.end(), block.newPassword);
    std::copy(oldPassword.begin(), oldPassword.end(), block.oldPassword);
    return block;
}

// ---- the digest -----------------------------------------------------------------------------

TEST(PasswordDigest, IsMd5OfTheZeroFilledBufferAfterTheCaseFold) {
    // One row gives the expected text twice over: digested is both what the digest must cover and
    // what the password object must hold afterwards. The flag highAscii is the expected result,
    // not an input.
    struct Case {
        std::string password;
        bool caseSensitive;
        std::string digested;  // what the buffer holds
        bool highAscii;
    };
    const std::string longest(255, 'Q');
    const Case cases[] = {
        {"Secret-1", true, "Secret-1", false},
        {"Secret-1", false, "secret-1", false},
        {"", true, "", false},
        {"Caf\xC3\xA9", false, "caf\xC3\xA9", true},
        {"\xC3\x89T\xC3\x89", false, "\xC3\xA9t\xC3\xA9", true},
        {"\xC3\x89T\xC3\x89", true, "\xC3\x89T\xC3\x89", true},
        // 255 characters: the terminator is the last byte of the buffer.
        {longest, true, longest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        CKVXUSER user;
        user.CaseSensitive.Set(c.caseSensitive ? 1 : 0);
        // Starts the flag at the opposite of the expected value, so a digest call that leaves it
        // alone fails in either direction: "Secret-1" starts with 1 and must end with 0.
        user.HighAscii.Set(c.highAscii ? 0 : 1);
        CKVXPASSWORD password;
        password.Set(c.password);
        CKVXPASSHASH digest;
        PasswordDigest(password, user, digest);
        EXPECT_EQ(bytesOf(digest), opensslMd5(passwordBuffer(c.digested)));
        // The fold changes the password in place and reaches beyond ASCII: the bytes C3 89 become
        // C3 A9 for a user who is not case-sensitive and stay as they are for one who is.
        EXPECT_EQ(password.Get(), c.digested);
        EXPECT_EQ(user.HighAscii.IsSet(), c.highAscii);
    }
}

TEST(PasswordDigest, CaseMattersOnlyForCaseSensitiveUsers) {
    EXPECT_TRUE(SameDigest(digestFor("PassWord", false), digestFor("password", false)));
    EXPECT_FALSE(SameDigest(digestFor("PassWord", true), digestFor("password", true)));
    // Two users with the same password and setting: the same digest.
    EXPECT_TRUE(SameDigest(digestFor("same", true), digestFor("same", true)));
}

// ---- the history record ---------------------------------------------------------------------

TEST(PasswordHistory, RecordRoundTripsAndDamagedRecordsAreRefused) {
    PasswordHistory h;
    h.id = idOf("someone");
    // Each entry gets its own byte values, so a swapped order or a shifted field shows: the third
    // entry has a date of 3s and a digest of 0x30s.
    for (std::uint8_t i = 1; i <= 3; ++i) {
        HistoryEntry e;
        e.date.fill(i);
        e.digest.fill(static_cast<std::uint8_t>(0x10 * i));
        h.entries.push_back(e);
    }
    const SecureBytes data = EncodeHistory(h);
    // The fixed part takes 26 bytes and each entry 24, a date of 8 and a digest of 16, so three
    // entries make 98. The count sits at offset 20 and the total length at offset 22.
    ASSERT_EQ(data.size(), 26u + 24 * 3);
    EXPECT_EQ(win::loadU16(data.data() + 20), 3);
    EXPECT_EQ(win::loadU32(data.data() + 22), 26u + 24 * 3);
    EXPECT_EQ(data[26], 1);         // oldest entry's date first
    EXPECT_EQ(data[26 + 8], 0x10);  // then its digest
    const PasswordHistory back = DecodeHistory(data);
    EXPECT_EQ(back.id, h.id);
    ASSERT_EQ(back.entries.size(), 3u);
    EXPECT_EQ(back.entries[2].digest[0], 0x30);

    // Describes one way to spoil a good record: the count and length written over it, and the size
    // the bytes are cut to.
    struct Damage {
        const char* what;
        std::uint16_t count;
        std::uint32_t length;
        std::size_t size;
    };
    // A record is accepted only if count, length and actual size agree. Three entries need 98
    // bytes, so a length of 74 is refused; a count of 300 with its matching length of 7226 is
    // consistent in itself but exceeds the 98 bytes present. The last row is a consistent empty
    // record that is one byte short.
    const Damage damages[] = {
        {"length does not match the count", 3, 26 + 24 * 2, data.size()},
        {"count past the bytes", 300, 26 + 24 * 300, data.size()},
        {"huge count", 0xFFFF, 26 + 24 * 0xFFFF, data.size()},
        {"length wraps", 0, 0xFFFFFFFF, data.size()},
        {"shorter than the fixed part", 0, 26, 25},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        SecureBytes bad = data;
        win::storeU16(bad.data() + 20, d.count);
        win::storeU32(bad.data() + 22, d.length);
        // The cut comes after the two stores because the length field occupies bytes 22 to 25, and
        // a buffer of 25 bytes would no longer hold all of it.
        bad.resize(d.size);
        EXPECT_EQ(thrown([&] { DecodeHistory(bad); }), std::make_pair(7, 0));
    }
}

class PasswordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Not case-sensitive, minimum length 6, history 10: the defaults.
        ws_->addUser({.name = "alice", .password = "Start-1"});
    }
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }

    // Returns void because ASSERT_EQ needs it; a failure therefore ends this helper but not the
    // calling test. It demands result 1, so it does not suit a user who must change the password,
    // whose logon returns 0.
    void logOn(std::string_view name, std::string_view password) {
        ws().forgetLogon();
        const auto [result, status] = ws().logOn(name, password);
        ASSERT_EQ(result, 1) << status.code << "/" << status.reason;
    }
    // KVXPasswordSet from old to new: the status.
    std::pair<int, int> change(std::string_view from, std::string_view to) {
        tdKVXPWCHANGE block = changeBlock(to, from);
        tdKVXVALIDATE status{};
        const int result = KVXPasswordSet(&block, &status);
        // Ties the return value to the status on every call: 1 exactly when the code is 0.
        EXPECT_EQ(result, status.code == 0 ? 1 : 0);
        return codeOf(status);
    }
    // Returns the stored record as raw bytes, so a test can show that a refusal left every byte as
    // it was. The lookup uses the name as CKVXUSERNAME holds it, not the caller's spelling.
    Bytes userRecord(std::string_view name) {
        CKVXUSERNAME upper;
        upper.Set(name);
        SecureBytes data;
        tdKVXVALIDATE status{};
        EXPECT_TRUE(kernel().UserDb->GetUserRecord(upper.Get(), nullptr, data, &status, 1));
        return Bytes(data.begin(), data.end());
    }
    // Counts places, not passwords: unused places filled with zeros are included.
    std::size_t historyLength(std::string_view name) {
        return ReadHistory(kernel(), storedUser(kernel(), name)).entries.size();
    }

    // The order of these two members matters. The temporary root is constructed before the
    // workstation and destroyed after it, so the workstation's whole life falls within it.
    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

// ---- KVXPasswordSet ---------------------------------------------------------------------------

TEST_F(PasswordTest, TheOwnChangeSealsAnewAndLaterProcessesTakeTheNewDigest) {
    logOn("alice", "Start-1");
    tdKVXPWCHANGE block = changeBlock("Second-2", "Start-1");
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXPasswordSet(&block, &status), 1) << status.code << "/" << status.reason;
    // Both digests come back, made as OpenSSL makes MD5 (folded: the
    // workstation is not case-sensitive, and the folded text is handed back).
    EXPECT_EQ(bytesOf(block.newDigest, 16), opensslMd5(passwordBuffer("second-2")));
    EXPECT_EQ(bytesOf(block.oldDigest, 16), opensslMd5(passwordBuffer("start-1")));
    EXPECT_STREQ(block.newPassword, "second-2");
    // A single record for the logon and the change together, so the logon itself adds none.
    ASSERT_EQ(ws().audit().size(), 1u);
    EXPECT_EQ(ws().audit()[0].code, 5);

    const CKVXUSER stored = storedUser(kernel(), "alice");
    EXPECT_EQ(stored.MustChange.Get(), 0u);
    EXPECT_EQ(stored.History.Get(), 10);
    // One change already gives ten entries, since the record is laid out at the full depth stored
    // with the user.
    EXPECT_EQ(historyLength("alice"), 10u);
    // The current user in memory has to follow the stored record, or the next change in this
    // process would check the old password against an outdated digest.
    EXPECT_TRUE(SameDigest(kernel().CurrentUser.PasswordDigest, digestFor("second-2", false)));

    // A later process logs on with the new digest from the shared block.
    ws().newProcess();
    // No password is passed here; the name and digest left by the earlier process are all it has
    // to work with.
    ASSERT_EQ(StartupLogon(kernel(), &status), 1) << status.code << "/" << status.reason;
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "ALICE");
    // The old password no longer unseals, the new one does.
    ws().forgetLogon();
    EXPECT_EQ(ws().logOn("alice", "Start-1").second.code, 9);
    EXPECT_EQ(ws().logOn("alice", "second-2").first, 1);
}

TEST_F(PasswordTest, RefusalsStoreNothing) {
    ws().addUser({.name = "GUEST", .password = "Guest-1", .userClass = 4004, .id = guestIdentifier()});
    struct Row {
        const char* what;
        const char* user;  // logged on first; null: nobody
        const char* password;
        std::string from;
        std::string to;
        std::pair<int, int> status;
    };
    std::string grows;
    // 127 two-byte characters are 254 bytes and still fit the 256-byte field with a terminator.
    // Each lower-case form takes three bytes, which makes 381, so the length has to be checked
    // after the fold as well.
    for (int i = 0; i < 127; ++i) grows += "\xC8\xBA";  // folds to 381 bytes
    // Each row breaks one rule. "START-1" folds to the same text as the current password and gives
    // 21 although no history exists yet; "abc" has 3 characters where 6 are required.
    const Row rows[] = {
        {"nobody logged on", nullptr, nullptr, "Start-1", "Next-22", {19, 0}},
        {"the guest", "GUEST", "Guest-1", "Guest-1", "Next-22", {31, 0}},
        {"wrong old password", "alice", "Start-1", "Wrong-1", "Next-22", {9, 0}},
        {"the current password again", "alice", "Start-1", "Start-1", "START-1", {21, 0}},
        {"too short", "alice", "Start-1", "Start-1", "abc", {2, 78}},
        {"folds past the field", "alice", "Start-1", "Start-1", grows, {2, 78}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.user) {
            logOn(row.user, row.password);
        } else {
            ws().forgetLogon();
        }
        // Read after the logon, so anything the logon might write is not mistaken for an effect of
        // the refused change.
        const Bytes before = userRecord("alice");
        EXPECT_EQ(change(row.from, row.to), row.status);
        EXPECT_EQ(userRecord("alice"), before);
        EXPECT_EQ(historyLength("alice"), 0u);
    }
    // Holds for all rows together: neither the logons nor the refusals leave an audit record.
    EXPECT_TRUE(ws().audit().empty());

    // A new-password field that fills its 256 bytes holds no password.
    logOn("alice", "Start-1");
    tdKVXPWCHANGE block = changeBlock("", "Start-1");
    // Overwrites the terminator too, so no end of text can be found within the field.
    std::memset(block.newPassword, 'n', sizeof block.newPassword);
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXPasswordSet(&block, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(2, 78));
}

TEST_F(PasswordTest, TheHistoryRefusesRecentPasswordsAndDropsTheOldest) {
    kernel().Config.History.Set(3);
    logOn("alice", "Start-1");
    // Each change is stored with the configuration's depth: 3.
    struct Step {
        const char* from;
        const char* to;
        std::pair<int, int> status;
    };
    // The steps form one chain: each "from" must be the password current at that point, so a
    // refused step is followed by one with the same "from". A change records the new password, not
    // the one it replaces, which is why Start-1 is accepted when it returns and is in the history
    // only from then on.
    const Step steps[] = {
        {"Start-1", "pass-a1", {0, 0}},   // history: a1
        {"pass-a1", "pass-a1", {21, 0}},  // the current one
        {"pass-a1", "pass-b2", {0, 0}},   // a1 b2
        {"pass-b2", "pass-a1", {21, 0}},  // in the history
        {"pass-b2", "pass-c3", {0, 0}},   // a1 b2 c3
        {"pass-c3", "pass-d4", {0, 0}},   // b2 c3 d4: a1 dropped
        {"pass-d4", "pass-a1", {0, 0}},   // so a1 comes back: c3 d4 a1
        {"pass-a1", "pass-b2", {0, 0}},   // d4 a1 b2
        {"pass-b2", "Start-1", {0, 0}},   // never recorded (set before the history): a1 b2 start-1
        {"Start-1", "pass-b2", {21, 0}}, {"Start-1", "pass-d4", {0, 0}},  // b2 start-1 d4
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.from) + " -> " + s.to);
        EXPECT_EQ(change(s.from, s.to), s.status);
    }
    EXPECT_EQ(historyLength("alice"), 3u);
}

TEST_F(PasswordTest, DepthZeroRecordsNothingAndRefusesOnlyTheCurrentPassword) {
    kernel().Config.History.Set(0);
    logOn("alice", "Start-1");
    EXPECT_EQ(change("Start-1", "pass-a1"), std::make_pair(0, 0));
    // The current password is compared separately from the history, so it is refused even at depth
    // 0, while the one before it may return at once.
    EXPECT_EQ(change("pass-a1", "pass-a1"), std::make_pair(21, 0));
    EXPECT_EQ(change("pass-a1", "Start-1"), std::make_pair(0, 0));
    EXPECT_EQ(change("Start-1", "pass-a1"), std::make_pair(0, 0));
    EXPECT_EQ(historyLength("alice"), 0u);
}

TEST_F(PasswordTest, AnyDepthKeepsAtMostTwentyEntries) {
    // Imported users carry any depth; 26 + 24 n would pass the record
    // limit near 339.
    kernel().Config.History.Set(3501);
    logOn("alice", "Start-1");
    std::string from = "Start-1";
    for (int i = 0; i < 25; ++i) {
        const std::string to = "pass-" + std::to_string(i);
        // Stops at the first failure, because the next change needs this one's password as its old
        // password.
        ASSERT_EQ(change(from, to), std::make_pair(0, 0)) << i;
        from = to;
    }
    const PasswordHistory h = ReadHistory(kernel(), storedUser(kernel(), "alice"));
    // The 25 changes run from pass-0 to pass-24. With 20 places the first five, pass-0 to pass-4,
    // have dropped out, which leaves pass-5 as the oldest.
    ASSERT_EQ(h.entries.size(), 20u);
    // The newest twenty, oldest first.
    EXPECT_EQ(bytesOf(h.entries.back().digest.data(), 16), bytesOf(digestFor("pass-24", false)));
    EXPECT_EQ(bytesOf(h.entries.front().digest.data(), 16), bytesOf(digestFor("pass-5", false)));
    // The refusal has to be tested first. An accepted pass-4 would push pass-5 out of the history
    // and replace the current password that "from" stands for.
    EXPECT_EQ(change(from, "pass-5"), std::make_pair(21, 0));
    EXPECT_EQ(change(from, "pass-4"), std::make_pair(0, 0));
}

TEST_F(PasswordTest, AShallowerHistoryKeepsTheNewestEntries) {
    kernel().Config.History.Set(5);
    logOn("alice", "Start-1");
    std::string from = "Start-1";
    for (const char* to : {"pass-1", "pass-2", "pass-3", "pass-4", "pass-5"}) {
        ASSERT_EQ(change(from, to), std::make_pair(0, 0));
        from = to;
    }
    // The new depth applies at the next change: five entries plus pass-6 shrink to the last two,
    // pass-5 and pass-6.
    kernel().Config.History.Set(2);
    ASSERT_EQ(change(from, "pass-6"), std::make_pair(0, 0));
    const PasswordHistory h = ReadHistory(kernel(), storedUser(kernel(), "alice"));
    ASSERT_EQ(h.entries.size(), 2u);
    EXPECT_EQ(bytesOf(h.entries[0].digest.data(), 16), bytesOf(digestFor("pass-5", false)));
    EXPECT_EQ(bytesOf(h.entries[1].digest.data(), 16), bytesOf(digestFor("pass-6", false)));
    // Growing again leaves zero places before the newest.
    kernel().Config.History.Set(4);
    ASSERT_EQ(change("pass-6", "pass-7"), std::make_pair(0, 0));
    const PasswordHistory g = ReadHistory(kernel(), storedUser(kernel(), "alice"));
    ASSERT_EQ(g.entries.size(), 4u);
    // The change from depth 2 to 4 still drops the oldest entry: pass-5, pass-6 becomes pass-6,
    // zero, zero, pass-7. The newest is always at the end.
    EXPECT_EQ(bytesOf(g.entries[0].digest.data(), 16), bytesOf(digestFor("pass-6", false)));
    EXPECT_EQ(g.entries[1].digest, (std::array<std::uint8_t, 16>{}));
    EXPECT_EQ(g.entries[2].digest, (std::array<std::uint8_t, 16>{}));
    EXPECT_EQ(bytesOf(g.entries[3].digest.data(), 16), bytesOf(digestFor("pass-7", false)));
}

TEST_F(PasswordTest, SkipHistoryChangesWithoutTheOldPasswordOnce) {
    logOn("alice", "Start-1");
    // Set after the logon, on the current user in memory. It lifts the check of the old password
    // for one successful change, which clears it; the second wrong old password therefore gives 9.
    kernel().CurrentUser.SkipHistory.Set(1);
    EXPECT_EQ(change("not the old one", "pass-a1"), std::make_pair(0, 0));
    EXPECT_FALSE(kernel().CurrentUser.SkipHistory.IsSet());
    EXPECT_EQ(change("not the old one", "pass-b2"), std::make_pair(9, 0));
}

TEST_F(PasswordTest, TheChangeKeepsTheKeyProviderRecord) {
    CKVXUSER withProvider = storedUser(kernel(), "alice");
    tdKVXVALIDATE read{};
    ASSERT_TRUE(kernel().MiniDb->GetMini(withProvider, &read, 1));
    withProvider.KeyProvider.ClassId().fill(0xC1);
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    withProvider.KeyProvider.Data().Set(data, sizeof data);
    // Stored directly in the database before the logon. The change then rewrites the whole user
    // record and must carry the class id and the five data bytes over.
    kernel().UserDb->PutUser(withProvider);

    logOn("alice", "Start-1");
    ASSERT_EQ(change("Start-1", "pass-a1"), std::make_pair(0, 0));
    const CKVXUSER after = storedUser(kernel(), "alice");
    EXPECT_EQ(after.KeyProvider.ClassId()[0], 0xC1);
    EXPECT_EQ(bytesOf(after.KeyProvider.Data().GetPointer(), after.KeyProvider.Data().GetLength()),
              bytesOf(data, sizeof data));
}

// The history is stored before the user record, and the shared block names
// the new digest only after both records: a change held up at the user
// database has its history stored and the block still on the old digest.
TEST_F(PasswordTest, HistoryFirstThenTheRecordsThenTheSharedBlock) {
    logOn("alice", "Start-1");
    DatabaseLockFile reader;
    reader.open(kernel().UserDb->FileName());
    // -1 means the change is still running; the thread replaces it with 0 or 1 when it ends.
    std::atomic<int> result{-1};
    std::thread changer;
    {
        // Held before the change starts; the change reads the user record
        // (shared) and then waits to store it.
        reader.lockShared();
        // Calls PasswordSet directly on the kernel, with a block of the thread's own. The shared
        // lock lets it read the user record but keeps it from writing.
        changer = std::thread([&] {
            tdKVXPWCHANGE block = changeBlock("pass-a1", "Start-1");
            tdKVXVALIDATE status{};
            result = PasswordSet(ws().kernel(), block) ? 1 : 0;
            (void)status;
        });
        // Gives the change time to reach the lock. A slow start cannot fail the next check,
        // because the result is -1 before the change begins as well.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(result.load(), -1);
        auto block = SharedUserBlock::openOrCreate();
        std::string name;
        SecureArray<16> digest;
        ASSERT_TRUE(block->readUser(name, digest));
        // The block must still match the stored record. If it named the new digest already, a
        // process starting now would try to log on with a digest that does not unseal the old
        // record.
        EXPECT_TRUE(SameDigest(digest->data(), digestFor("Start-1", false)->data()));
        // Must come before the join: the thread waits for this lock, and joining first would leave
        // both waiting for each other.
        reader.unlock();
    }
    changer.join();
    EXPECT_EQ(result.load(), 1);
    auto block = SharedUserBlock::openOrCreate();
    std::string name;
    SecureArray<16> digest;
    ASSERT_TRUE(block->readUser(name, digest));
    EXPECT_TRUE(SameDigest(digest->data(), digestFor("pass-a1", false)->data()));
}

// ---- KVXPasswordUserSet ------------------------------------------------------------------------

TEST_F(PasswordTest, AnAdministratorSetsALocalUsersPasswordForOneUse) {
    ws().addUser({.name = "admin", .password = "Admin-1", .userClass = 4002, .keys = 2, .rights = 0x20});
    const CKVXUSER target = ws().addUser({.name = "bob", .password = "Bob-pass1", .keys = 3});
    logOn("admin", "Admin-1");

    tdKVXUSER record{};
    target.UserToPublic(record);
    // The old password stays empty, since an administrator sets a password without knowing the
    // user's.
    tdKVXPWCHANGE block = changeBlock("Fresh-1", "");
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXPasswordUserSet(&record, &block, &status), 1) << status.code << "/" << status.reason;
    EXPECT_EQ(bytesOf(block.newDigest, 16), opensslMd5(passwordBuffer("fresh-1")));
    ASSERT_EQ(ws().audit().size(), 1u);
    EXPECT_EQ(ws().audit()[0].code, 21);
    EXPECT_EQ(ws().audit()[0].text1, "BOB");
    // The administrator stays current.
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "ADMIN");

    const CKVXUSER stored = storedUser(kernel(), "bob");
    EXPECT_TRUE(stored.MustChange.IsSet());
    EXPECT_TRUE(stored.OneTime.IsSet());

    // The old password is gone; the new one logs on and must be changed. The
    // private key recovered and sealed again is the user's own.
    ws().newProcess();
    EXPECT_EQ(ws().logOn("bob", "Bob-pass1").second.code, 9);
    const auto [result, logon] = ws().logOn("bob", "Fresh-1");
    EXPECT_EQ(result, 0);
    // Result 0 does not mean a rejected password here: 27 with 2007 asks for a change, and the
    // user is current all the same, as the private key read next and the change at the end show.
    EXPECT_EQ(codeOf(logon), std::make_pair(27, 2007));
    const CKVXBuffer& key = kernel().CurrentUser.PrivateKey.GetBytes();
    EXPECT_EQ(bytesOf(key.GetPointer(), key.GetLength()), userKeys(3).privateDer);
    // With the workstation key it had.
    EXPECT_EQ(bytesOf(kernel().WorkstationKey.GetBytes(), 16), bytesOf(target.WorkstationKey.GetBytes(), 16));

    // And can change it to one of its own.
    EXPECT_EQ(change("Fresh-1", "Mine-22"), std::make_pair(0, 0));
}

TEST_F(PasswordTest, WhoMaySetWhosePassword) {
    struct Row {
        std::uint16_t adminClass;
        std::uint32_t rights;
        std::uint16_t targetOrigin;
        std::pair<int, int> status;
    };
    // 0xDF is every bit of the low byte except 0x20, so the fourth row shows that no other right
    // in it stands in for that one. Classes 4003 and 4004 are refused even with it.
    const Row rows[] = {
        {4001, 0x20, 3501, {0, 0}},
        {4002, 0x20, 3501, {0, 0}},
        {4001, 0x00, 3501, {31, 0}},
        {4002, 0xDF, 3501, {31, 0}},
        {4003, 0x20, 3501, {31, 0}},
        {4004, 0x20, 3501, {31, 0}},
        // An imported user's own key is not sealed for this workstation's
        // kernel user: refused for every administrator.
        {4001, 0x20, 3502, {31, 0}},
        {4002, 0x20, 3502, {31, 0}},
    };
    // Every user is made first, by the installation's kernel user: super and
    // primary users get the kernel key area only from someone who holds the
    // kernel's private key.
    std::vector<CKVXUSER> targets;
    // Each row gets its own administrator and target, so a password set in one row cannot
    // influence another.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        ws().addUser({.name = "admin" + std::to_string(i),
                      .password = "Admin-1",
                      .userClass = row.adminClass,
                      .keys = 2,
                      .rights = row.rights});
        targets.push_back(ws().addUser({.name = "target" + std::to_string(i),
                                        .password = "Target-1",
                                        .keys = 3,
                                        .origin = row.targetOrigin}));
    }
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(::testing::Message()
                     << row.adminClass << " rights " << row.rights << " origin " << row.targetOrigin);
        const std::string target = "target" + std::to_string(i);
        logOn("admin" + std::to_string(i), "Admin-1");
        const Bytes before = userRecord(target);
        tdKVXUSER record{};
        targets[i].UserToPublic(record);
        tdKVXPWCHANGE block = changeBlock("Fresh-1", "");
        tdKVXVALIDATE status{};
        const int result = KVXPasswordUserSet(&record, &block, &status);
        EXPECT_EQ(codeOf(status), row.status);
        EXPECT_EQ(result, row.status.first == 0 ? 1 : 0);
        // Only a refusal must leave the record untouched; a successful set rewrites it.
        if (row.status.first != 0) {
            EXPECT_EQ(userRecord(target), before);
        }
    }

    // Nobody logged on.
    ws().forgetLogon();
    tdKVXUSER record{};
    // The target and the new password are the ones that worked in the first row, so 19 can only
    // come from the missing logon.
    storedUser(kernel(), "target0").UserToPublic(record);
    tdKVXPWCHANGE block = changeBlock("Fresh-1", "");
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXPasswordUserSet(&record, &block, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(19, 0));
}

}  // namespace
}  // namespace osv::kvx::testing
