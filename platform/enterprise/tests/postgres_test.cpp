// What only the server backend has: stores keyed by file name inside one
// server database, the connection setting, and the stand-ins and console
// reaching the server through the settings or the command line.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/enterprise/backend.h"
#include "platform/enterprise/backend_settings.h"
#include "platform/enterprise/console.h"
#include "platform/enterprise/hvadb32.h"
#include "platform/enterprise/postgresql_backend.h"
#include "platform/enterprise/tests/support/postgres_server.h"
#include "platform/win/library.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::enterprise;

namespace {

class EnterprisePostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        auto* server = osv::enterprise::testing::PostgresServer::get(&why);
        if (!server) GTEST_SKIP() << why;
        connection_ = server->newDatabase();
    }
    void useServerSettings() {
        auto key = osv::win::Registry::create(osv::win::RegRoot::LocalMachine, kEnterpriseKey);
        key.writeString("Backend", "PostgreSQL");
        key.writeString("Connection", connection_);
    }
    osv::testing::TempRoot root_;
    std::string connection_;
};

}  // namespace

TEST(EnterprisePostgresKeys, StoresAreNamedByTheirUpperCasedFileName) {
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"/srv/ent/THVDUSER.DB", "THVDUSER.DB"},
        {"/home/u/mnt/ent/thvduser.db", "THVDUSER.DB"},
        {"\\\\server\\share\\Ostrival.aud", "OSTRIVAL.AUD"},
        {"collect.aud", "COLLECT.AUD"},
        {"/srv/ent/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(postgresStoreKey(c.path), c.key) << c.path;
}

TEST_F(EnterprisePostgres, StoresStaySeparateAsFilesDo) {
    openPostgresBackend(connection_, "/a/THVDUSER.DB", OpenMode::Create)->createTables();
    openPostgresBackend(connection_, "/a/OSTRIVAL.AUD", OpenMode::Create)->createTables();
    openPostgresBackend(connection_, "/a/THVDUSER.DB", OpenMode::Existing)
        ->putUser({"ALICE", UserKind::Refused, {}, std::nullopt});
    // The same file reached by another path is the same store.
    EXPECT_TRUE(
        openPostgresBackend(connection_, "/mnt/x/thvduser.db", OpenMode::Existing)->findUser("ALICE"));
    EXPECT_FALSE(openPostgresBackend(connection_, "/a/OSTRIVAL.AUD", OpenMode::Existing)->findUser("ALICE"));
    // A store nobody created does not exist, and opening does not make it.
    EXPECT_THROW(openPostgresBackend(connection_, "/a/OTHER.AUD", OpenMode::Existing), EnterpriseError);
    EXPECT_THROW(openPostgresBackend(connection_, "/a/OTHER.AUD", OpenMode::Existing), EnterpriseError);
    EXPECT_THROW(openPostgresBackend(connection_, "/a/", OpenMode::Create), EnterpriseError);
}

TEST_F(EnterprisePostgres, AConnectionWithAPasswordIsRefused) {
    const std::string refused[] = {
        connection_ + " password=secret",
        "postgresql://osv:secret@localhost/db",
        "password = 'x' " + connection_,
    };
    for (const auto& c : refused) {
        try {
            openPostgresBackend(c, "/a/THVDUSER.DB", OpenMode::Create);
            ADD_FAILURE() << c;
        } catch (const EnterpriseError& e) {
            EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(openPostgresBackend("dbname='unterminated", "/a/THVDUSER.DB", OpenMode::Create),
                 EnterpriseError);
    // An unreachable server is an error within the bound, not a hang.
    EXPECT_THROW(openPostgresBackend("host=/nonexistent-folder port=1", "/a/THVDUSER.DB", OpenMode::Create),
                 EnterpriseError);
}

TEST_F(EnterprisePostgres, TheConsoleAndTheLibraryReachTheServer) {
    const std::string db = (root_.dir() / "THVDUSER.DB").string();
    std::ostringstream out, err;
    ASSERT_EQ(runConsole({"create", db, "--postgresql", connection_}, out, err), 0) << err.str();
    ASSERT_EQ(runConsole({"--postgresql", connection_, "refuse", db, "mallory"}, out, err), 0) << err.str();
    EXPECT_EQ(runConsole({"refuse", db, "x", "--postgresql"}, out, err), 2);
    EXPECT_EQ(
        runConsole({"refuse", db, "x", "--postgresql", connection_, "--postgresql", connection_}, out, err),
        2);
    // No file was made: the store is on the server.
    EXPECT_FALSE(std::filesystem::exists(db));

    // The workstation's library follows the machine's settings.
    useServerSettings();
    auto lib = osv::win::Library::load(std::filesystem::path(OSV_HVADB32).parent_path(), "HVADB32.DLL");
    ASSERT_TRUE(lib);
    auto read =
        lib->function<int32_t(const char*, const char*, int32_t, uint8_t*)>("_HVADB_KVXReadUserRecord@16");
    ASSERT_TRUE(read);
    std::vector<uint8_t> buffer(8192);
    EXPECT_EQ(read("/elsewhere/thvduser.db", "Mallory", 1, buffer.data()), 65);
    EXPECT_EQ(read("/elsewhere/thvduser.db", "Bob", 1, buffer.data()), 1);
    EXPECT_EQ(read("/elsewhere/NEVER.DB", "Mallory", 1, buffer.data()), 1);
    std::ostringstream listed;
    ASSERT_EQ(runConsole({"list", db}, listed, err), 0) << err.str();
    EXPECT_EQ(listed.str(), "user\tMALLORY\trefused\t-\n");
}
