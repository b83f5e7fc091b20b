// Names held by records of a version other than 1.7: no converter ships, so
// such a record reads as 32 and the name index leaves it out, yet its name
// is taken.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {
namespace {

void setName(tdKVXUSER& record, std::string_view name) {
    std::memset(record.name, 0, sizeof record.name);
    std::memcpy(record.name, name.data(), name.size());
}

// The stored record of `name` put back as a record of version 1.6, signed as
// stored: no converter ships, so the index leaves it out.
void makeOlderVersion(CKVXKernel& kernel, CKVXDatabase& db, std::string_view name) {
    std::uint32_t offset = 0;
    ASSERT_TRUE(db.FindByName(name, offset));
    tdKVXDBIO read;
    Bytes slot(8192, 0);
    read.buffer = slot.data();
    read.length = 8192;
    read.offset = offset;
    ASSERT_EQ(db.ReadRecordAt(read), 1);
    const std::size_t dataLength = win::loadU32(slot.data() + 22) - 16;
    const Bytes data(slot.begin() + 28, slot.begin() + 28 + static_cast<std::ptrdiff_t>(dataLength));
    ASSERT_EQ(db.DeleteByName(name), 1);
    db.buildRecord(data);
    std::uint8_t* r = db.RecordBuffer();
    win::storeU16(r + 16, 6);
    const std::uint32_t signedLength = win::loadU32(r + 22);
    const std::size_t blockAt = 12 + signedLength;
    kernel.SignRecord(std::span<const std::uint8_t>(r + 12, signedLength), r + blockAt, 8192 - blockAt);
    ASSERT_EQ(db.AddRecord(r), 1);
    ASSERT_FALSE(db.FindByName(name, offset));
}

TEST(OlderRecordNames, ANameHeldByARecordOfAnotherVersionIsNotAddedImportedOrTakenAgain) {
    osv::testing::TempRoot root;
    LogonWorkstation ws;
    CKVXKernel& kernel = ws.kernel();
    ws.addUser({.name = "root", .password = "Root-Pass1", .userClass = 4001, .keys = 1, .rights = 0x20});
    ws.addUser({.name = "sec", .password = "Sec-Pass1", .keys = 3});
    ws.addUser({.name = "old", .password = "Old-Pass1", .keys = 5});
    ws.addUser({.name = "older", .password = "Old-Pass2", .keys = 6});
    ASSERT_EQ(ws.logOn("root", "Root-Pass1").first, 1);
    // An export of another user, renamed, is the record to import.
    tdKVXUSERTRANSFER exportRequest{};
    std::memcpy(exportRequest.name, "SEC", 3);
    exportRequest.fullRecord = 1;
    Bytes exported(8192, 0);
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserExport(&exportRequest, exported.data(), 8192, &status), 1) << status.code;
    std::memset(exported.data() + 28, 0, 100);
    std::memcpy(exported.data() + 28, "OLD", 3);

    // OLD: its user record of the other version; OLDER: only a mini record,
    // of the other version.
    makeOlderVersion(kernel, *kernel.UserDb, "OLD");
    makeOlderVersion(kernel, *kernel.MiniDb, "OLDER");
    ASSERT_EQ(kernel.UserDb->DeleteByName("OLDER"), 1);
    const Bytes usersBefore = fileBytes(kernel.UserDb->FileName());
    const Bytes miniBefore = fileBytes(kernel.MiniDb->FileName());

    const auto add = [](std::string_view name) {
        return [name](tdKVXVALIDATE* s) {
            tdKVXUSER record{};
            setName(record, name);
            record.userClass = 4003;
            record.origin = 3501;
            record.loggable = 1;
            tdKVXPWCHANGE password{};
            std::memcpy(password.newPassword, "New-Pass1", 9);
            return KVXUserAdd(&record, password.newPassword, s);
        };
    };
    struct Case {
        const char* what;
        std::function<int(tdKVXVALIDATE*)> call;
    };
    const Case cases[] = {
        {"add", add("old")},
        {"add over a mini record", add("Older")},
        {"import",
         [&](tdKVXVALIDATE* s) {
             tdKVXUSERTRANSFER request{};
             request.acceptUnsigned = 1;
             return KVXUserImport(&request, exported.data(), s);
         }},
        {"rename",
         [&](tdKVXVALIDATE* s) {
             tdKVXUSER record = publicOf(storedUser(kernel, "sec"));
             setName(record, "Old");
             return KVXUserSet(&record, s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tdKVXVALIDATE refused{};
        EXPECT_EQ(c.call(&refused), 0);
        EXPECT_EQ(codeOf(refused), std::make_pair(22, 0));
        EXPECT_EQ(fileBytes(kernel.UserDb->FileName()), usersBefore);
        EXPECT_EQ(fileBytes(kernel.MiniDb->FileName()), miniBefore);
    }
    // A name nobody holds is added as before.
    tdKVXVALIDATE added{};
    EXPECT_EQ(add("new")(&added), 1) << added.code;
}

}  // namespace
}  // namespace osv::kvx::testing
