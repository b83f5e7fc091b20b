// The library as a workstation uses it: loaded from its folder by the
// platform's loader and called through the names the system looks up.
#include "platform/enterprise/hvadb32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/enterprise/backend.h"
#include "platform/enterprise/public_record.h"
#include "platform/enterprise/tests/enterprise_fixture.h"
#include "platform/win/byte_order.h"
#include "platform/win/library.h"

using namespace osv::enterprise;
using namespace osv::enterprise::testing;
using osv::kvx::testing::TestWorkstation;
namespace fs = std::filesystem;

namespace {

using ReadFn = int32_t(const char*, const char*, int32_t, uint8_t*);
using WriteFn = int32_t(const char*, const uint8_t*);
using DeletedFn = int32_t(const char*, const uint8_t*);

class EnterpriseLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        lib_ = osv::win::Library::load(fs::path(OSV_HVADB32).parent_path(), "HVADB32.DLL");
        ASSERT_TRUE(lib_);
        read_ = lib_->function<ReadFn>("_HVADB_KVXReadUserRecord@16");
        write_ = lib_->function<WriteFn>("_HVADB_WSInstallWriteUserRecord@8");
        deleted_ = lib_->function<DeletedFn>("_HVADB_IsUserDeletedByConsole@8");
        ASSERT_TRUE(read_ && write_ && deleted_);
        ws_.emplace();
        ws_->installSigner();
        path_ = (root_.dir() / "THVDUSER.DB").string();
        openBackend(path_, OpenMode::Create)->createTables();
    }

    osv::testing::TempRoot root_;
    std::unique_ptr<osv::win::Library> lib_;
    ReadFn* read_ = nullptr;
    WriteFn* write_ = nullptr;
    DeletedFn* deleted_ = nullptr;
    std::optional<TestWorkstation> ws_;
    std::string path_;
};

}  // namespace

TEST_F(EnterpriseLibrary, LooksUsersUpAsTheConsoleOffersThem) {
    const Bytes alice = exportedSlot(*ws_, "ALICE");
    const std::uint32_t aliceSize = osv::win::loadU32(alice.data());
    const auto bob = newPublicRecord("BOB");
    {
        auto db = openBackend(path_, OpenMode::Existing);
        db->putUser({"ALICE", UserKind::Exported, Bytes(alice.begin(), alice.begin() + aliceSize),
                     identifierOf("ALICE")});
        db->putUser({"BOB", UserKind::Public, Bytes(bob.begin(), bob.end()), std::nullopt});
        db->putUser({"CAROL", UserKind::Refused, {}, std::nullopt});
        // A damaged entry is unknown, never copied.
        Bytes damaged(alice.begin(), alice.begin() + aliceSize);
        osv::win::storeU32(damaged.data(), 9000);
        db->putUser({"DAMAGED", UserKind::Exported, damaged, std::nullopt});
    }
    const std::string missing = (root_.dir() / "NONE.DB").string();
    struct Case {
        const char* db;
        const char* name;
        int32_t result;
        Bytes expected;  // the buffer's first bytes; the rest must be zero
    };
    const Case cases[] = {
        {path_.c_str(), "ALICE", 0, Bytes(alice.begin(), alice.begin() + aliceSize)},
        {path_.c_str(), "alice", 0, Bytes(alice.begin(), alice.begin() + aliceSize)},
        {path_.c_str(), "Bob", 71, Bytes(bob.begin(), bob.end())},
        {path_.c_str(), "carol", 65, {}},
        {path_.c_str(), "DAVE", 1, {}},
        {path_.c_str(), "DAMAGED", 1, {}},
        {path_.c_str(), "", 1, {}},
        {missing.c_str(), "ALICE", 1, {}},
        {"", "ALICE", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(8192, 0xCD);
        EXPECT_EQ(read_(c.db, c.name, 1, buffer.data()), c.result);
        if (c.result == 0 || c.result == 71) {
            Bytes want = c.expected;
            want.resize(8192, 0);
            EXPECT_EQ(buffer, want);
        }
    }
    EXPECT_FALSE(fs::exists(missing));
    Bytes buffer(8192);
    EXPECT_EQ(read_(nullptr, "ALICE", 1, buffer.data()), 1);
    EXPECT_EQ(read_(path_.c_str(), nullptr, 1, buffer.data()), 1);
    EXPECT_EQ(read_(path_.c_str(), "ALICE", 1, nullptr), 1);
    EXPECT_EQ(read_(path_.c_str(), std::string(101, 'A').c_str(), 1, buffer.data()), 1);
}

TEST_F(EnterpriseLibrary, StoresReportsReplacingTheEarlierOne) {
    const Bytes first = exportedSlot(*ws_, "ALICE", 1);
    const Bytes second = exportedSlot(*ws_, "alice", 2);
    ASSERT_NE(first, second);
    EXPECT_NE(write_(path_.c_str(), first.data()), 0);
    EXPECT_NE(write_(path_.c_str(), second.data()), 0);
    const auto report = openBackend(path_, OpenMode::Existing)->findReport("ALICE");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->record, Bytes(second.begin(), second.begin() + osv::win::loadU32(second.data())));
    EXPECT_EQ(openBackend(path_, OpenMode::Existing)->reports().size(), 1u);

    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        std::string db;
    };
    const std::string missing = (root_.dir() / "NONE.DB").string();
    const Case refused[] = {
        {"a slot over 8192 bytes", [](Bytes& b) { osv::win::storeU32(b.data(), 8193); }, path_},
        {"a zero buffer", [](Bytes& b) { std::fill(b.begin(), b.end(), 0); }, path_},
        {"no name", [](Bytes& b) { b[28] = 0; }, path_},
        {"a missing store", [](Bytes&) {}, missing},
    };
    for (const auto& c : refused) {
        Bytes b = exportedSlot(*ws_, "BOB");
        c.edit(b);
        EXPECT_EQ(write_(c.db.c_str(), b.data()), 0) << c.what;
    }
    EXPECT_FALSE(openBackend(path_, OpenMode::Existing)->findReport("BOB"));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(write_(nullptr, first.data()), 0);
    EXPECT_EQ(write_(path_.c_str(), nullptr), 0);
}

TEST_F(EnterpriseLibrary, TellsWhomTheConsoleDeleted) {
    openBackend(path_, OpenMode::Existing)->deleteUser("ALICE", identifierOf("ALICE"));
    const Identifier alice = identifierOf("ALICE");
    const Identifier bob = identifierOf("BOB");
    const std::string missing = (root_.dir() / "NONE.DB").string();
    EXPECT_EQ(deleted_(path_.c_str(), alice.data()), 1);
    EXPECT_EQ(deleted_(path_.c_str(), bob.data()), 0);
    EXPECT_LT(deleted_(missing.c_str(), alice.data()), 0);
    EXPECT_LT(deleted_(nullptr, alice.data()), 0);
    EXPECT_LT(deleted_(path_.c_str(), nullptr), 0);
}

TEST(EnterpriseLibraryFile, ExportsOnlyTheSystemsCalls) {
    auto lib = osv::win::Library::load(fs::path(OSV_HVADB32).parent_path(), "hvadb32.dll");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->find("_HVADB_Nothing@4"), nullptr);
    // Only the C exports are visible.
    EXPECT_EQ(lib->find("_ZN3osv10enterprise11openBackendERKNSt7__cxx1112basic_stringIcSt11char_"
                        "traitsIcESaIcEEENS0_8OpenModeE"),
              nullptr);
}

namespace {

std::vector<std::string>* gListed = nullptr;

int32_t addUserId(const char* id) {
    gListed->push_back(id);
    return 1;
}

}  // namespace

TEST_F(EnterpriseLibrary, OffersUsersWithKeysForDownload) {
    using EnumFn = int32_t(const char*, int32_t, HVADB_AddUserIdProc);
    using ReadRecordFn = int32_t(const char*, const char*, int32_t, uint8_t*);
    auto enumerate = lib_->function<EnumFn>("_HVADB_EnumUserIDs@12");
    auto download = lib_->function<ReadRecordFn>("_HVADB_ReadUserRecord@16");
    ASSERT_TRUE(enumerate && download);
    const Bytes zed = exportedSlot(*ws_, "ZED");
    const Bytes amy = exportedSlot(*ws_, "AMY");
    const auto bob = newPublicRecord("BOB");
    {
        auto db = openBackend(path_, OpenMode::Existing);
        db->putUser({"ZED", UserKind::Exported,
                     Bytes(zed.begin(), zed.begin() + osv::win::loadU32(zed.data())), identifierOf("ZED")});
        db->putUser({"AMY", UserKind::Exported,
                     Bytes(amy.begin(), amy.begin() + osv::win::loadU32(amy.data())), identifierOf("AMY")});
        db->putUser({"BOB", UserKind::Public, Bytes(bob.begin(), bob.end()), std::nullopt});
        db->putUser({"CAROL", UserKind::Refused, {}, std::nullopt});
    }
    std::vector<std::string> listed;
    gListed = &listed;
    for (int32_t flag : {0, 1}) {
        listed.clear();
        EXPECT_EQ(enumerate(path_.c_str(), flag, addUserId), 0);
        EXPECT_EQ(listed, (std::vector<std::string>{"AMY", "ZED"}));
    }
    listed.clear();
    const std::string missing = (root_.dir() / "NONE.DB").string();
    EXPECT_NE(enumerate(missing.c_str(), 1, addUserId), 0);
    EXPECT_NE(enumerate(path_.c_str(), 1, nullptr), 0);
    EXPECT_TRUE(listed.empty());

    struct Case {
        const char* id;
        int32_t result;
    };
    const Case cases[] = {{"AMY", 0}, {"zed", 0}, {"BOB", 1}, {"CAROL", 1}, {"NOBODY", 1}, {"", 1}};
    for (const auto& c : cases) {
        Bytes buffer(8192, 0xCD);
        EXPECT_EQ(download(path_.c_str(), c.id, 1, buffer.data()), c.result) << c.id;
        if (c.result == 0) {
            const Bytes& slot = std::string_view(c.id) == "AMY" ? amy : zed;
            Bytes want(slot.begin(), slot.begin() + osv::win::loadU32(slot.data()));
            want.resize(8192, 0);
            EXPECT_EQ(buffer, want) << c.id;
        } else {
            EXPECT_EQ(buffer, Bytes(8192, 0xCD)) << c.id;
        }
    }
    gListed = nullptr;
}
