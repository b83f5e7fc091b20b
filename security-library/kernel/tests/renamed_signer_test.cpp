// Records keep verifying when their signer is renamed: a signature block
// names its signer and carries the signer's identifier, and a renamed user
// keeps identifier and keys. A block whose signer is truly unknown, or whose
// identifier names a user who did not sign, still fails with 16.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win/byte_order.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {
namespace {

constexpr std::uint32_t kEveryRight = 0xFFFF;

class RenamedSigner : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each with a key pair of its own: a signature made by one user
        // must not verify under another's key.
        boss_ = ws().addUser(
            {.name = "boss", .password = "Boss-Pass1", .userClass = 4002, .keys = 2, .rights = kEveryRight});
        ws().addUser(
            {.name = "root", .password = "Root-Pass1", .userClass = 4001, .keys = 3, .rights = kEveryRight});
        sec_ = ws().addUser({.name = "sec", .password = "Sec-Pass1", .keys = 4});
    }
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }

    void logOn(std::string_view name, std::string_view password) {
        ws().newProcess();
        const auto [result, status] = ws().logOn(name, password);
        ASSERT_EQ(result, 1) << status.code << "/" << status.reason;
    }

    // Every live record of the five databases verifies; the count of them.
    int verifyEveryRecord() {
        int live = 0;
        for (CKVXDatabase* db : {static_cast<CKVXDatabase*>(kernel().UserDb.get()),
                                 static_cast<CKVXDatabase*>(kernel().MiniDb.get()),
                                 static_cast<CKVXDatabase*>(kernel().HistoryDb.get()),
                                 static_cast<CKVXDatabase*>(kernel().ConfigDb.get()),
                                 static_cast<CKVXDatabase*>(kernel().DeleteListDb.get())}) {
            for (int ok = db->FindFirst(); ok; ok = db->FindNext()) {
                tdKVXVALIDATE status{};
                EXPECT_EQ(db->VerifyRecord({db->RecordBuffer(), kRecordLimit}, 0, &status), 1)
                    << db->ClassName() << " record " << live << ": code " << status.code;
                ++live;
            }
        }
        return live;
    }

    // What the signature block of MADE's user record says about its signer,
    // patched in the file.
    void patchSigner(std::string_view name, const std::array<std::uint8_t, 20>& id) {
        std::uint32_t offset = 0;
        ASSERT_EQ(kernel().UserDb->FindByName("MADE", offset), 1);
        const std::string path = kernel().UserDb->FileName();
        const Bytes file = fileBytes(path);
        const std::size_t blockAt = offset + kSignedPartOffset + numberAt(file, offset + 22, 4);
        Bytes head(120, 0);
        std::memcpy(head.data(), name.data(), name.size());
        std::copy(id.begin(), id.end(), head.begin() + 100);
        patchFile(path, blockAt, head);
    }
    std::array<std::uint8_t, 20> signerIdOfMade() {
        std::uint32_t offset = 0;
        EXPECT_EQ(kernel().UserDb->FindByName("MADE", offset), 1);
        const Bytes file = fileBytes(kernel().UserDb->FileName());
        const std::size_t blockAt = offset + kSignedPartOffset + numberAt(file, offset + 22, 4);
        std::array<std::uint8_t, 20> id{};
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(blockAt + 100), 20, id.begin());
        return id;
    }
    int readMade(tdKVXVALIDATE& status) {
        SecureBytes data;
        return kernel().UserDb->GetUserRecord("MADE", nullptr, data, &status, 1);
    }

    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
    CKVXUSER boss_;
    CKVXUSER sec_;
};

TEST_F(RenamedSigner, EverythingARenamedUserSignedStillVerifies) {
    // BOSS signs a new user, a changed user and the configuration.
    logOn("boss", "Boss-Pass1");
    {
        CKVXUSER made;
        made.Name.Set("made");
        made.UserClass.Set(4003);
        tdKVXUSER record = publicOf(made);
        char password[546] = "Made-Pass1";
        tdKVXVALIDATE status{};
        ASSERT_EQ(KVXUserAdd(&record, password, &status), 1) << status.code << "/" << status.reason;
        record = publicOf(sec_);
        std::memcpy(record.description, "changed by boss", 15);
        ASSERT_EQ(KVXUserSet(&record, &status), 1) << status.code;
        tdKVXWSCONFIG config{};
        ASSERT_EQ(KVXWSConfigGet(&config, &status), 1) << status.code;
        config.idleMinutes = static_cast<std::uint16_t>(config.idleMinutes + 7);
        ASSERT_EQ(KVXWSConfigSet(&config, &status), 1) << status.code;
    }
    const std::array<std::uint8_t, 20> bossId = signerIdOfMade();

    // ROOT renames BOSS to CHIEF.
    logOn("root", "Root-Pass1");
    tdKVXUSER renamed = publicOf(boss_);
    std::memset(renamed.name, 0, sizeof renamed.name);
    std::memcpy(renamed.name, "chief", 5);
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserSet(&renamed, &status), 1) << status.code;

    const auto everythingReads = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_GT(verifyEveryRecord(), 0);
        EXPECT_EQ(storedUser(kernel(), "made").Name.Get(), "MADE");
        EXPECT_EQ(storedUser(kernel(), "sec").Description.Get(), "changed by boss");
        tdKVXWSCONFIG config{};
        tdKVXVALIDATE read{};
        EXPECT_EQ(KVXWSConfigGet(&config, &read), 1) << read.code;
        EXPECT_EQ(read.code, 0);
    };
    everythingReads("in the renaming process");
    ws().newProcess();
    everythingReads("in a fresh kernel");
    {
        // Another process of the workstation, which only reads the files.
        osv::testing::ChildProcess child({OSV_LOGON_CHILD});
        EXPECT_EQ(child.ask("start").substr(0, 6), "start ");
        const std::string verified = child.ask("verify");
        EXPECT_EQ(verified.substr(verified.rfind(' ')), " 0") << verified;
        EXPECT_NE(verified, "verify 0 0");
        child.send("quit");
        EXPECT_EQ(child.wait(), 0);
    }
    logOn("chief", "Boss-Pass1");
    everythingReads("with the renamed user logged on");

    // The old name passes to a new user: the identifier still finds the
    // signer.
    // (The test workstation makes identifiers from names: this user gets
    // one of its own.)
    const tdKVXUUID newcomer = {{0x4E, 0x45, 0x57, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {0, 0, 0, 0}};
    ws().addUser({.name = "boss", .password = "New-Boss1", .keys = 5, .id = newcomer});
    everythingReads("with the old name taken by another user");

    // The block names its signer and carries an identifier; only a user who
    // really signed makes the record verify.
    std::array<std::uint8_t, 20> stranger{};
    stranger.fill(0xEE);
    std::array<std::uint8_t, 20> secId{};
    sec_.Id.Get20(secId.data());
    struct Row {
        const char* what;
        const char* name;
        std::array<std::uint8_t, 20> id;
        int code;
    };
    const Row rows[] = {
        {"former name, signer's identifier", "BOSS", bossId, 0},
        {"another user's name, signer's identifier", "SEC", bossId, 0},
        {"unknown name, unknown identifier", "NOBODY", stranger, 16},
        {"unknown name, no identifier", "NOBODY", {}, 16},
        {"former name now another user's, no identifier", "BOSS", {}, 16},
        {"unknown name, identifier of a user who did not sign", "NOBODY", secId, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        patchSigner(row.name, row.id);
        status = {};
        EXPECT_EQ(readMade(status), row.code == 0 ? 1 : 0);
        EXPECT_EQ(status.code, row.code);
    }
}

}  // namespace
}  // namespace osv::kvx::testing
