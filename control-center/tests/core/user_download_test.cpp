// Downloads from the enterprise user database: when they are offered, the
// names the library hands back, and a downloaded record joining the list.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

#include "control-center/tests/core/exported_record.h"
#include "control-center/user_download.h"
#include "platform/win/testing/temp_root.h"

namespace osv::mirka::testing {
namespace {

// Each prompt is written down as a line of text in the order it comes, so a test can compare the
// complete course of a download, and an empty log means that the user saw none of the logged
// prompts. All questions are answered with yes, so a download that fails here was not declined by
// the user.
class LoggedPrompts : public UserPrompts {
  public:
    void message(std::uint32_t id) override { log.push_back("msg " + std::to_string(id)); }
    bool ask(std::uint32_t id) override {
        log.push_back("ask " + std::to_string(id));
        return true;
    }
    bool acceptUnvalidated(const std::string& name) override {
        log.push_back("3122 " + name);
        return true;
    }
    void importError(const std::string& name, std::uint32_t reason) override {
        log.push_back("3133 " + name + " " + std::to_string(reason));
    }
    void keysDialog(bool) override {}
    std::vector<std::string> log;
};

// A database that hands out one record, or fails the read.
class FakeDatabase : public UserDatabase {
  public:
    // The empty braces make an empty optional, which is a failed listing and not a list without
    // names.
    std::optional<std::vector<std::string>> userIds(const std::string&, bool) override { return {}; }
    // The read is noted before its outcome is known, so failed reads appear in the list too. The
    // buffer is brought to its full size and zeroed in either case, then the record is copied to
    // its front. A record must not be longer than the buffer, and the bytes behind it stay zero.
    bool readUser(const std::string& path, const std::string& id, bool systemUsers,
                  win::SecureBytes& buffer) override {
        reads.push_back(path + " " + id + (systemUsers ? " system" : " key-chain"));
        buffer.assign(kImportBufferSize, 0);
        if (!record) return false;
        std::copy(record->begin(), record->end(), buffer.begin());
        return true;
    }
    // Left empty, this makes the read fail.
    std::optional<std::vector<std::uint8_t>> record;
    std::vector<std::string> reads;
};

TEST(MirkaUserDownload, OfferedOnlyWhenTheDirectoryHoldsTheDatabase) {
    osv::testing::TempRoot root;
    const auto withFile = root.dir() / "console";
    const auto withoutFile = root.dir() / "empty";
    std::filesystem::create_directories(withFile);
    std::filesystem::create_directories(withoutFile);
    std::ofstream(withFile / "THVDUSER.DB") << "x";
    // A directory filling the whole field has no terminator; the field
    // after it must not be read as part of the path.
    std::string full = root.dir().string() + "/";
    // The name is padded until the path has 255 bytes, which needs a root path shorter than that.
    // The database file is not created there, so no path is expected.
    full += std::string(255 - full.size(), 'd');
    // A trailing slash makes no difference to the result, and an empty directory offers nothing.
    const struct {
        std::string directory;
        std::optional<std::string> expected;
    } rows[] = {
        {"", std::nullopt},
        {withoutFile.string(), std::nullopt},
        {withFile.string(), (withFile / "THVDUSER.DB").string()},
        {withFile.string() + "/", (withFile / "THVDUSER.DB").string()},
        {full, std::nullopt},
    };
    for (const auto& row : rows) {
        // The structure starts zeroed, so each directory shorter than the field is terminated by
        // the bytes behind it.
        tdKVXWSCONFIG config{};
        std::memcpy(config.consolePath, row.directory.data(),
                    std::min(row.directory.size(), sizeof config.consolePath));
        // These bytes are two letters 'A' and not zero, so a read running past the field would
        // pick them up as part of the path.
        config.idleMinutes = 0x4141;  // what follows the field
        EXPECT_EQ(userDatabasePath(config), row.expected) << row.directory;
    }
}

TEST(MirkaUserDownload, AListingKeepsNamesOfAtMostAHundredBytes) {
    const std::string longest(100, 'L');
    const std::string tooLong(101, 'T');
    const auto listed = collectUserIds([&](UserIdCallback add) {
        // The names live only as long as this loop, while the result is compared after it, so the
        // listing has to copy each one. The name of 101 bytes is skipped without ending the
        // listing, as "BOB" after it shows.
        for (const std::string& name : {std::string("ANN"), longest, tooLong, std::string("BOB")})
            add(name.c_str());
        // A null name is ignored and adds no entry; the 0 returned afterwards reports success.
        add(nullptr);
        return 0;
    });
    EXPECT_EQ(listed, (std::vector<std::string>{"ANN", longest, "BOB"}));
    // A failed listing offers nothing, and the callback forgets the list.
    EXPECT_EQ(collectUserIds([](UserIdCallback add) {
                  add("ANN");
                  return 1;
              }),
              std::nullopt);
    // With no listing under way the callback has nowhere to put a name; it still has to return
    // normally.
    EXPECT_EQ(AddUserIdProc("LATE"), 0);
}

// Each row is one download into a new list, checked by its prompts, the read it made and the node
// it added. A key size of 1024 is refused with 11360 for a system user but accepted for the key
// chain.
TEST(MirkaUserDownload, ARecordJoinsAsADownloadOrFailsWithItsMessage) {
    auto tooShort = makeExportedRecord({.name = "EVE"});
    // Only the number stored at kUsedAt is changed to 20; the record keeps all its bytes, so it
    // contradicts itself and is not merely cut short.
    win::storeU32(tooShort.data() + kUsedAt, 20);
    const struct {
        const char* what;
        std::optional<std::vector<std::uint8_t>> record;
        bool keyChain;
        std::vector<std::string> log;
        bool added;
        std::uint16_t userClass;
    } rows[] = {
        {"read fails", std::nullopt, false, {"msg 11337"}, false, 0},
        // Outside input: a broken record is the download's failure, not an
        // import's message.
        {"broken record", tooShort, false, {"msg 11337"}, false, 0},
        {"wrong type", makeExportedRecord({.name = "EVE", .type = 3002}), false, {"msg 11337"}, false, 0},
        {"key too large",
         makeExportedRecord({.name = "EVE", .keySize = 1024}),
         false,
         {"msg 11360"},
         false,
         0},
        {"system user", makeExportedRecord({.name = "EVE"}), false, {}, true, kSecondaryUserClass},
        {"key chain",
         makeExportedRecord({.name = "EVE", .keySize = 1024}),
         true,
         {},
         true,
         kKeyChainUserClass},
    };
    for (const auto& row : rows) {
        UserList list;
        FakeDatabase database;
        database.record = row.record;
        LoggedPrompts prompts;
        // The target names the secondary class in all rows, yet the key chain row ends with the
        // key chain's class: the keyChain flag outweighs the class given here.
        const ImportTarget target{.keyChain = row.keyChain, .userClass = kSecondaryUserClass};
        UserNode* node = downloadUser(list, database, "/db/THVDUSER.DB", "EVE", target, prompts);
        EXPECT_EQ(prompts.log, row.log) << row.what;
        ASSERT_EQ(node != nullptr, row.added) << row.what;
        // There must be exactly one read, with the path and name handed in, and it asks for system
        // users or the key chain according to the target.
        EXPECT_EQ(database.reads, std::vector<std::string>{std::string("/db/THVDUSER.DB EVE ") +
                                                           (row.keyChain ? "key-chain" : "system")})
            << row.what;
        // A failed download returns null, so there is no node to look at further.
        if (!node) continue;
        EXPECT_EQ(node->state, UserState::Imported) << row.what;
        EXPECT_EQ(node->user.userClass, row.userClass) << row.what;
        // This has to stop the test when it fails, because the request is dereferenced right after
        // it.
        ASSERT_TRUE(node->importRequest.has_value()) << row.what;
        // A download is taken without the exporter's signature checked.
        EXPECT_EQ(node->importRequest->acceptUnsigned, 1) << row.what;
    }
}

}  // namespace
}  // namespace osv::mirka::testing
