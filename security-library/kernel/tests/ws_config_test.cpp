// The workstation configuration through KVXWSConfigGet, KVXWSConfigSet and
// KVXWSPasswordSet: defaults, what a change audits, the checks of values and
// rights, and changes made by another process in between.
#include <chrono>
#include <cstring>

#include "platform/win/testing/child_process.h"

#include "security-library/kernel/tests/failing_allocations.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/ws_config_update.h"

namespace osv::kvx::testing {
namespace {

// Drives the workstation configuration calls against a real store and checks three places after
// each one: the stored 321-byte record, the list of audit events and the values held in the kernel
// object. Each test starts logged on with the low eight rights bits set. Most tests then call
// baseline(), which stores the defaults and empties the event list, change fields in the returned
// copy and send it with set(). What follows can therefore be put down to that change alone. The
// tables reach fields by byte offset, so one loop can cover many of them.
class Config : public KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        logOnWithRights(0xFF);
    }
    // Writes the rights mask and the logon mark straight into the kernel object, so no user record
    // or password is needed. A test that wants nobody logged on has to clear LoggedOn itself
    // afterwards.
    void logOnWithRights(std::uint32_t rights) {
        kernel().CurrentUser.Rights.Set(rights);
        kernel().LoggedOn = 1;
    }
    // Reads the configuration; `expected` is the result (-1: either).
    tdKVXWSCONFIG get(int expected = 1) {
        tdKVXWSCONFIG c;
        // The fill pattern makes a field that the call did not write show up as 0xEE bytes instead
        // of a believable zero.
        std::memset(&c, 0xEE, sizeof c);
        tdKVXVALIDATE status{};
        const int result = KVXWSConfigGet(&c, &status);
        if (expected >= 0) {
            EXPECT_EQ(result, expected) << status.code;
        }
        return c;
    }
    // Sets the configuration; the status block's code (0 on success).
    int set(tdKVXWSCONFIG& c) {
        tdKVXVALIDATE status{};
        const int result = KVXWSConfigSet(&c, &status);
        // Ties the two ways of reporting together: the result must be 1 exactly when the status
        // code is 0. The record is passed by plain reference because a successful call also writes
        // into it.
        EXPECT_EQ(result == 1, status.code == 0) << status.code;
        lastReason_ = status.reason;
        return status.code;
    }
    // Record 1 as stored.
    Bytes stored() {
        std::array<std::uint8_t, 321> data{};
        tdKVXVALIDATE status{};
        // A failed read gives an empty buffer, so callers that index into the result rely on
        // record 1 being there.
        if (!ws().config().GetRecord(1, data, &status, 1)) return {};
        return Bytes(data.begin(), data.end());
    }
    static void put16(tdKVXWSCONFIG& c, std::size_t offset, std::uint16_t v) {
        // Goes through bytes because some fields lie at odd offsets, such as the idle minutes at
        // 313, where an ordinary 16-bit access would be misaligned.
        win::storeU16(bytesOf(c) + offset, v);
    }
    static std::uint16_t word(const tdKVXWSCONFIG& c, std::size_t offset) {
        return win::loadU16(bytesOf(c) + offset);
    }
    // Stores the defaults as record 1 and forgets the events.
    tdKVXWSCONFIG baseline() {
        tdKVXWSCONFIG c{};
        CKVXWSConfig().WSConfigToPublic(c);
        const std::uint32_t rights = kernel().CurrentUser.Rights.Get();
        // Raised only for this one write and put back below, so a test's own mask survives.
        // LoggedOn is not touched, so a user must already be logged on.
        kernel().CurrentUser.Rights.Set(0xFF);
        EXPECT_EQ(set(c), 0);
        kernel().CurrentUser.Rights.Set(rights);
        // Storing the defaults over other values can itself audit events. Without this they would
        // be counted with those of the test's own change.
        ws().audit().clear();
        return c;
    }

    // Reason from the latest set() call, kept because set() returns only the code. The next call
    // overwrites it.
    int lastReason_ = 0;
};

TEST_F(Config, MissingRecordGivesCode10AndTheDefaults) {
    tdKVXWSCONFIG c;
    std::memset(&c, 0xEE, sizeof c);
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXWSConfigGet(&c, &status), 0);
    EXPECT_EQ(status.code, kNotFound);
    const std::uint8_t* b = bytesOf(c);
    EXPECT_EQ(numberAt(Bytes(b, b + 8), 0, 8), 0xEEEEEEEEEEEEEEEEull);  // date not written
    const std::uint16_t flags[] = {1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1};
    // The unary plus yields a temporary int, so the macro binds its reference to that and not to a
    // field that may be misaligned.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(+c.flagWords[i], flags[i]) << "flag word " << i + 1;
    EXPECT_EQ(+c.alarmDuration, 5);
    EXPECT_EQ(+c.badLockWord, 0);
    EXPECT_EQ(+c.maxPasswordLife, 90);
    EXPECT_EQ(+c.minPasswordLife, 30);
    EXPECT_EQ(+c.minPasswordLength, 6);
    EXPECT_EQ(+c.caseSensitive, 0);
    EXPECT_EQ(+c.flagWord13, 1);
    EXPECT_EQ(+c.rsaKeySizeNew, 512);
    EXPECT_EQ(+c.rsaKeySizeLargest, 512);
    EXPECT_EQ(+c.rsaKeySizeSmallest, 360);
    EXPECT_EQ(+c.auditing, 1);
    EXPECT_EQ(+c.historyDepth, 10);
    EXPECT_EQ(+c.cipherMethod, 1002);
    // The length is given explicitly because the text field need not end in a zero. This compares
    // all 255 bytes.
    EXPECT_EQ(std::string(c.consolePath, 255), std::string(255, '\0'));
    EXPECT_EQ(+c.idleMinutes, 10);
    EXPECT_EQ(+c.lettersAndDigits, 0);
    EXPECT_EQ(+c.mixedCase, 0);
    EXPECT_EQ(+c.recordNumber, 1);
}

// One field changed from its default to an accepted value. A row with event 0 expects no audit
// entry, and its text is a null pointer that is not read.
struct Change {
    const char* what;
    std::size_t offset;
    std::uint16_t from;  // the default, checked first
    std::uint16_t to;
    int event;  // 0: none
    const char* text;
};

// The first ten rows each audit one event and the other twelve audit none. Values are accepted one
// by one, not against each other: the largest key size may go to 500 while the size for new users
// stays at 512.
const Change kChanges[] = {
    {"history depth", 54, 10, 12, 55, "12"},
    {"minimum life", 38, 30, 31, 33, "31"},
    {"maximum life", 36, 90, 91, 34, "91"},
    {"minimum length 6 to 8", 40, 6, 8, 35, "8"},
    {"case sensitivity on", 42, 0, 1, 61, "On"},
    {"mixed case on", 317, 0, 1, 52, "On"},
    {"letters and digits on", 315, 0, 1, 53, "On"},
    {"flag word 2", 10, 1, 0, 62, ""},
    {"idle minutes", 313, 10, 15, 31, "15"},
    {"key size for new users", 46, 512, 400, 56, "400"},
    {"flag word 1", 8, 1, 0, 0, nullptr},
    {"flag word 3", 12, 1, 0, 0, nullptr},
    {"flag word 4", 14, 0, 1, 0, nullptr},
    {"flag word 8", 22, 0, 1, 0, nullptr},
    {"flag word 9", 24, 0, 1, 0, nullptr},
    {"flag word 13", 44, 1, 0, 0, nullptr},
    {"largest key size", 48, 512, 500, 0, nullptr},
    {"smallest key size", 50, 360, 400, 0, nullptr},
    {"auditing", 52, 1, 0, 0, nullptr},
    {"cipher", 56, 1002, 1012, 0, nullptr},
    {"alarm duration", 32, 5, 9, 0, nullptr},
    {"bad-lock word", 34, 0, 3, 0, nullptr},
};

TEST_F(Config, EachChangeAuditsItsEvent) {
    for (const Change& c : kChanges) {
        SCOPED_TRACE(c.what);
        tdKVXWSCONFIG cfg = baseline();
        // Proves that the offset points at the intended field before anything is written there. A
        // wrong offset stops the test here instead of changing a neighbouring field.
        ASSERT_EQ(word(cfg, c.offset), c.from);
        put16(cfg, c.offset, c.to);
        ASSERT_EQ(set(cfg), 0);
        // A successful call writes back into the caller's record, so this checks that the new
        // value survived that.
        EXPECT_EQ(word(cfg, c.offset), c.to);
        if (c.event == 0) {
            EXPECT_TRUE(ws().audit().empty());
        } else {
            ASSERT_EQ(ws().audit().size(), 1u);
            EXPECT_EQ(ws().audit()[0].code, c.event);
            EXPECT_EQ(ws().audit()[0].text1, c.text);
            EXPECT_EQ(ws().audit()[0].text2, "");
            EXPECT_EQ(ws().audit()[0].value, 0u);
        }
        // Setting the same again audits nothing.
        ws().audit().clear();
        ASSERT_EQ(set(cfg), 0);
        EXPECT_TRUE(ws().audit().empty());
        // Back to the default for the next row.
        put16(cfg, c.offset, c.from);
        ASSERT_EQ(set(cfg), 0);
    }
}

TEST_F(Config, SwitchingOffSaysOffAndEventsComeInTableOrder) {
    tdKVXWSCONFIG cfg = baseline();
    cfg.caseSensitive = 1;
    ASSERT_EQ(set(cfg), 0);
    // Drops the event from switching case sensitivity on, leaving only those of the next call.
    ws().audit().clear();
    cfg.caseSensitive = 0;
    cfg.rsaKeySizeNew = 448;
    cfg.historyDepth = 3;
    cfg.idleMinutes = 2;
    ASSERT_EQ(set(cfg), 0);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& e : ws().audit()) got.emplace_back(e.code, e.text1);
    // The fields were assigned as case sensitivity, key size, history, idle minutes, yet the
    // events come as history, case sensitivity, idle minutes, key size. The order belongs to the
    // library, not to the caller.
    const std::vector<std::pair<int, std::string>> want = {{55, "3"}, {61, "Off"}, {31, "2"}, {56, "448"}};
    EXPECT_EQ(got, want);
}

TEST_F(Config, DirectoryOf255And254Characters) {
    tdKVXWSCONFIG cfg = baseline();
    // Fills the field to its last byte, leaving no room for a terminating zero. Code that looked
    // for one would run on into the idle minutes.
    std::memset(cfg.consolePath, 'p', 255);
    ASSERT_EQ(set(cfg), 0);
    tdKVXWSCONFIG back = get();
    EXPECT_EQ(std::string(back.consolePath, 255), std::string(255, 'p'));  // no terminator
    EXPECT_EQ(+back.idleMinutes, 10);                                      // nothing ran over
    EXPECT_EQ(kernel().Config.ConsolePath.Get(), std::string(255, 'p'));

    std::memset(cfg.consolePath, 0, 255);
    std::memset(cfg.consolePath, 'q', 254);
    ASSERT_EQ(set(cfg), 0);
    back = get();
    EXPECT_EQ(std::string(back.consolePath, 254), std::string(254, 'q'));
    EXPECT_EQ(back.consolePath[254], 0);

    // A shorter text is followed by zeros only, whatever the caller's
    // buffer held after its end and whatever the text held before.
    std::memset(cfg.consolePath, 'r', 255);
    // Leaves three characters, a zero and then 251 stale 'r' bytes. The call must clear those in
    // the caller's own buffer as well as in the record, giving 3 + 252 = 255 bytes.
    cfg.consolePath[3] = 0;
    ASSERT_EQ(set(cfg), 0);
    EXPECT_EQ(std::string(cfg.consolePath, 255), "rrr" + std::string(252, '\0'));
    back = get();
    EXPECT_EQ(std::string(back.consolePath, 255), "rrr" + std::string(252, '\0'));
}

TEST_F(Config, SetWritesTheDateIntoTheCallersRecord) {
    tdKVXWSCONFIG cfg = baseline();
    // The record from baseline() already carries a date, which could pass for a new one if it were
    // not cleared.
    std::memset(&cfg.date, 0, 8);
    const tdKVXDATE before = CKVXDATE().Get();
    ASSERT_EQ(set(cfg), 0);
    const tdKVXDATE after = CKVXDATE().Get();
    EXPECT_EQ(+cfg.date.year, before.year);
    // Folding day and time into seconds keeps the order across midnight: day 5 at 23:59:59 is
    // 518399 and day 6 at 00:00:00 is 518400. The written date must lie between the two clock
    // readings.
    EXPECT_GE(cfg.date.day * 86400 + cfg.date.hour * 3600 + cfg.date.minute * 60 + cfg.date.second,
              before.day * 86400 + before.hour * 3600 + before.minute * 60 + before.second);
    EXPECT_LE(cfg.date.day * 86400 + cfg.date.hour * 3600 + cfg.date.minute * 60 + cfg.date.second,
              after.day * 86400 + after.hour * 3600 + after.minute * 60 + after.second);
    EXPECT_EQ(cfg.date.flag, 0);
}

struct RightsCase {
    const char* what;
    std::size_t offset;
    std::uint16_t to;
    std::uint32_t rights;
    int code;
};

// Masks such as 0xF7, 0xBF and 0xFE are all eight bits less the one needed (0x08, 0x40, 0x01),
// which shows that no other right stands in for it. The last row sends the default 6 again and
// passes with no rights, since only a changed field asks for one.
const RightsCase kRightsCases[] = {
    {"rule with 0x08", 40, 8, 0x08, 0},
    {"rule without 0x08", 40, 8, 0xF7, kNoRights},
    {"flag word with 0x08", 16, 0, 0x08, 0},
    {"flag word without", 16, 0, 0x40, kNoRights},
    {"cipher without 0x08", 56, 1006, 0x04, kNoRights},
    {"alarm without 0x08", 32, 1, 0x01, kNoRights},
    {"bad-lock word without 0x08", 34, 1, 0x01, kNoRights},
    {"key size with 0x40", 46, 400, 0x40, 0},
    {"key size with 0x08 only", 46, 400, 0x08, kNoRights},
    {"largest key size without 0x40", 48, 400, 0xBF, kNoRights},
    {"idle minutes with 0x04", 313, 3, 0x04, 0},
    {"idle minutes with 0x08 only", 313, 3, 0x08, kNoRights},
    {"auditing with 0x01", 52, 0, 0x01, 0},
    {"auditing without", 52, 0, 0xFE, kNoRights},
    {"nothing changed, no rights", 40, 6, 0, 0},
};

TEST_F(Config, ChangesNeedTheirRights) {
    for (const RightsCase& c : kRightsCases) {
        SCOPED_TRACE(c.what);
        logOnWithRights(0xFF);
        tdKVXWSCONFIG cfg = baseline();
        const Bytes before = stored();
        logOnWithRights(c.rights);
        put16(cfg, c.offset, c.to);
        // Copied after the new value is put in, so the comparison below shows that a refused call
        // neither reverts the caller's change nor writes a new date.
        const tdKVXWSCONFIG sent = cfg;
        EXPECT_EQ(set(cfg), c.code);
        if (c.code != 0) {
            EXPECT_EQ(stored(), before);
            EXPECT_TRUE(ws().audit().empty());
            EXPECT_EQ(std::memcmp(&cfg, &sent, sizeof cfg), 0);  // the caller's record as it was
        } else {
            EXPECT_EQ(word(cfg, c.offset), c.to);
        }
    }
}

TEST_F(Config, NobodyLoggedOnGets19AndTheLibraryWritesUnchecked) {
    tdKVXWSCONFIG cfg = baseline();
    // The rights mask stays at 0xFF here, so the refusal comes from the missing logon alone.
    kernel().LoggedOn = 0;
    cfg.minPasswordLength = 9;
    EXPECT_EQ(set(cfg), kNoIandA);
    EXPECT_EQ(win::loadU16(stored().data() + 40), 6);
    // Installation and the first user's import write without a logon.
    kernel().CurrentUser.Rights.Set(0);
    // With nobody logged on and no rights, this takes the same record that was just refused, and
    // the stored minimum length goes from 6 to 9.
    writeWorkstationConfig(kernel(), std::span<std::uint8_t, 321>(bytesOf(cfg), 321), ConfigWriter::Library);
    EXPECT_EQ(win::loadU16(stored().data() + 40), 9);
}

struct RangeCase {
    const char* what;
    std::size_t offset;
    std::uint16_t value;
    int reason;  // 0: accepted
};

// Rows sit on both sides of the limits: key sizes run from 360 to 512, history depth up to 20,
// minimum length up to 255. The value 0x100 has a zero low byte, so a check of that byte alone
// would take it for an off switch.
const RangeCase kRangeCases[] = {
    {"flag word 2 = 2", 10, 2, 82},
    {"flag word 13 = 0x100", 44, 0x100, 82},
    {"case-sensitive = 2", 42, 2, 82},
    {"auditing = 2", 52, 2, 82},
    {"mixed case = 2", 317, 2, 82},
    {"letters and digits = 2", 315, 2, 82},
    {"key size 359", 46, 359, 71},
    {"key size 513", 46, 513, 71},
    {"largest key size 1024", 48, 1024, 71},
    {"smallest key size 0", 50, 0, 71},
    {"key size 360", 46, 360, 0},
    {"cipher 1003", 56, 1003, 62},
    {"cipher 999", 56, 999, 62},
    {"cipher 1014", 56, 1014, 0},
    {"history 20", 54, 20, 0},
    {"history 21", 54, 21, 22},
    {"history 3501", 54, 3501, 22},
    {"minimum length 255", 40, 255, 0},
    {"minimum length 256", 40, 256, 18},
    {"idle minutes 65535", 313, 65535, 0},
    {"maximum life 0", 36, 0, 0},
};

TEST_F(Config, ValuesOutOfRangeAreRefused) {
    for (const RangeCase& c : kRangeCases) {
        SCOPED_TRACE(c.what);
        // Stores the defaults again for each row, because accepted rows leave their value in the
        // record.
        tdKVXWSCONFIG cfg = baseline();
        const Bytes before = stored();
        put16(cfg, c.offset, c.value);
        const int code = set(cfg);
        if (c.reason == 0) {
            EXPECT_EQ(code, 0);
            continue;
        }
        EXPECT_EQ(code, kValidate);
        EXPECT_EQ(lastReason_, c.reason);
        EXPECT_EQ(stored(), before);
        EXPECT_TRUE(ws().audit().empty());
    }
}

TEST_F(Config, AFailedWriteAuditsNothingAndKeepsTheHeldValues) {
    tdKVXWSCONFIG cfg = baseline();
    // Closing the store makes the write itself fail after rights and values have nothing to object
    // to. The held minimum length must still be 6 afterwards, so the process copy may only follow
    // a write that succeeded.
    ws().config().Close(nullptr);
    cfg.minPasswordLength = 12;
    cfg.historyDepth = 4;
    EXPECT_EQ(set(cfg), kNotOpen);
    EXPECT_TRUE(ws().audit().empty());
    EXPECT_EQ(kernel().Config.MinLength.Get(), 6);
    EXPECT_EQ(+cfg.minPasswordLength, 12);  // the caller's record as it was
}

TEST_F(Config, PasswordSetNeedsRight8) {
    tdKVXWSCONFIG cfg = baseline();
    const Bytes before = stored();
    logOnWithRights(0xF7);
    cfg.minPasswordLength = 7;
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXWSPasswordSet(&cfg, &status), 0);
    EXPECT_EQ(status.code, kNoRights);
    // A reason of 0 sets this refusal apart from a value out of range, which carries a reason.
    EXPECT_EQ(status.reason, 0);
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(ws().audit().empty());

    // The same record goes in again with 0x08 as the only right, so the mask alone decides between
    // refusal and success.
    logOnWithRights(0x08);
    status = {};
    EXPECT_EQ(KVXWSPasswordSet(&cfg, &status), 1);
    EXPECT_EQ(win::loadU16(stored().data() + 40), 7);
}

TEST_F(Config, ComparesWithWhatAnotherProcessStored) {
    tdKVXWSCONFIG mine = baseline();
    // A second process changes the minimum length after this one read.
    osv::testing::ChildProcess other({OSV_DATABASE_CHILD, "config-min-length", "8"});
    ASSERT_EQ(other.wait(std::chrono::seconds(60)), 0) << other.output();
    EXPECT_EQ(other.output(), "ok 1\n");
    EXPECT_EQ(win::loadU16(stored().data() + 40), 8);
    // This process writes its old minimum length back along with its own
    // change: both are changes of what is stored, and both are audited.
    mine.historyDepth = 12;
    ASSERT_EQ(set(mine), 0);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& e : ws().audit()) got.emplace_back(e.code, e.text1);
    // The 35 event proves that the comparison uses the stored record. Against the values this
    // process held, 6 would equal 6 and the step from 8 back to 6 would go unaudited.
    const std::vector<std::pair<int, std::string>> want = {{55, "12"}, {35, "6"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(win::loadU16(stored().data() + 40), 6);
}

TEST_F(Config, ReadingRefreshesTheProcessCopy) {
    baseline();
    // Changes only the copy in memory. The read must return the stored 6 and also overwrite the
    // 99.
    kernel().Config.MinLength.Set(99);
    const tdKVXWSCONFIG c = get();
    EXPECT_EQ(+c.minPasswordLength, 6);
    EXPECT_EQ(kernel().Config.MinLength.Get(), 6);
}

TEST_F(Config, GetReportsMemoryAsCode5) {
    baseline();
    tdKVXWSCONFIG c;
    tdKVXVALIDATE status{};
    int result = -1;
    {
        // Lives in its own block so that allocations work again before the checks below, which may
        // allocate themselves.
        FailingAllocations failing(4096);
        result = KVXWSConfigGet(&c, &status);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(status.code, kMemory);
}

TEST_F(Config, ObjectConversionsAndRecords1And2000) {
    CKVXWSConfig a;
    a.MinLength.Set(11);
    a.RecordNumber = 2000;
    // The object carries its own record number, so this stores record 2000 and leaves record 1
    // missing. The later read of record 1 depends on that to fail.
    ASSERT_EQ(ws().config().PutRecord(a), 1);
    CKVXWSConfig b;
    b.RecordNumber = 2000;
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().config().GetRecord(b, &status, 1), 1);
    EXPECT_EQ(b.MinLength.Get(), 11);
    b.RecordNumber = 1;
    EXPECT_EQ(ws().config().GetRecord(b, &status, 1), 0);
    EXPECT_EQ(status.code, kNotFound);
    EXPECT_EQ(b.MinLength.Get(), 11);  // left as it was

    // Conversion keeps the low 16 bits of a switch and widens without sign.
    CKVXWSConfig c;
    // Bit 16 is lost in the 16-bit field, so 0x18000 becomes 0x8000. Read back it must stay 0x8000
    // and not turn into 0xFFFF8000. Flag word 5 lies at 8 + 2 * 4 = 16.
    c.FlagWord(5).Assign(0x00018000);
    Bytes r(321, 0);
    c.WSConfigToPublic(r.data());
    EXPECT_EQ(win::loadU16(r.data() + 16), 0x8000);
    CKVXWSConfig d;
    d.WSConfigFromPublic(r.data());
    EXPECT_EQ(d.FlagWord(5).Get(), 0x8000u);
    // Defaults again: only the members the defaults name.
    d.FlagWord(3).Assign(0);
    d.MinLength.Set(1);
    // Brings the minimum length back to 6 but leaves flag word 3 at 0, although a fresh object
    // starts with 1 there. Resetting a used object is therefore not the same as making a new one.
    d.WSConfigSetDefaults();
    EXPECT_EQ(d.MinLength.Get(), 6);
    EXPECT_EQ(d.FlagWord(3).Get(), 0u);
    CKVXWSConfig e;
    // Copies flag word 3 as 0 over the 1 that a fresh object holds, so the switches are carried
    // over as well.
    e.WSConfigAssign(d);
    EXPECT_EQ(e.FlagWord(3).Get(), 0u);
    EXPECT_EQ(e.FlagWord(5).Get(), 0x8000u);
}

}  // namespace
}  // namespace osv::kvx::testing
