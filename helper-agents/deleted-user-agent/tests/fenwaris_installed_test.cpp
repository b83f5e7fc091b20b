// FENWARIS on an installed machine root with the real security library: the
// owner stays logged on in another process, the agent takes that logon over,
// and what it did is read back through which users exist and which
// identifiers the library lists as deleted.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helper-agents/audit-collection-agent/tests/support/installed_root.h"
#include "platform/enterprise/backend.h"
#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_instance.h"
#include "security-library/kernel/tests/support/own_kernel.h"
#include "security-library/kernel/user.h"
#include "security-library/kvx.h"

namespace {

using osv::kvx::testing::OwnKernel;

namespace fs = std::filesystem;
using osv::enterprise::Identifier;

std::optional<tdKVXUSER> userNamed(const std::string& name) {
    tdKVXUSER user;
    std::memset(&user, 0, sizeof user);
    std::strncpy(user.name, name.c_str(), sizeof user.name - 1);
    tdKVXVALIDATE status{};
    if (!KVXUserGet(&user, &status)) return std::nullopt;
    return user;
}

bool listed(const tdKVXUUID& id) {
    tdKVXUUID copy = id;
    return KVXIsUuidDeleted(&copy) != 0;
}

Identifier sixteen(const tdKVXUUID& id) {
    Identifier out{};
    std::memcpy(out.data(), id.id, out.size());
    return out;
}

// The user's record as the console hands it out: a ".DEU" file's bytes.
std::vector<std::uint8_t> exportUser(const std::string& name) {
    tdKVXUSERTRANSFER request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.name, name.c_str(), sizeof request.name - 1);
    std::vector<std::uint8_t> record(8192, 0);
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXUserExport(&request, record.data(), static_cast<std::uint32_t>(record.size()), &status), 1)
        << status.code << "/" << status.reason;
    return record;
}

void addUser(const std::string& name, std::uint16_t userClass) {
    CKVXUSER user;
    user.Name.Set(name);
    user.UserClass.Set(userClass);
    tdKVXUSER record;
    std::memset(&record, 0, sizeof record);
    user.UserToPublic(record);
    char password[546] = "Secret-1x";
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserAdd(&record, password, &status), 1) << status.code << "/" << status.reason;
}

TEST(FenwarisInstalled, RemovesAndListsWhatTheConsoleDeleted) {
    osv::testing::TempRoot root;
    const fs::path enterprise = root.dir() / "enterprise";
    fs::create_directories(enterprise);
    osv::helpers::testing::installWorkstation(enterprise.string() + "/");
    const std::string db = (enterprise / "THVDUSER.DB").string();
    osv::enterprise::openBackend(db, osv::enterprise::OpenMode::Create)->createTables();

    // The owner (primary) logs on in a process that stays.
    osv::testing::ChildProcess session({OSV_LIBRARY_CHILD});
    session.send("init");
    ASSERT_TRUE(session.readLine());
    session.send("logon Owner Install-1");
    const auto logon = session.readLine();
    ASSERT_TRUE(logon);
    ASSERT_EQ(logon->substr(0, 2), "1 ") << *logon;

    tdKVXUUID temp{}, owner{};
    std::vector<std::uint8_t> tempRecord;
    {
        OwnKernel k;
        addUser("TEMP", 4003);
        temp = userNamed("TEMP").value().id;
        owner = userNamed("OWNER").value().id;
        tempRecord = exportUser("TEMP");
    }
    tdKVXUUID ghost{};
    std::memset(ghost.id, 0x5C, sizeof ghost.id);
    {
        auto store = osv::enterprise::openBackend(db, osv::enterprise::OpenMode::Existing);
        store->deleteUser("TEMP", sixteen(temp));
        store->deleteUser("GHOST", sixteen(ghost));
        store->deleteUser("OWNER", sixteen(owner));
    }

    const auto run = osv::testing::run({OSV_FENWARIS});
    EXPECT_EQ(run.status, 0) << run.output;

    OwnKernel k;
    struct Row {
        const char* what;
        tdKVXUUID id;
        const char* name;  // a user to look for; nullptr for none
        bool present;
        bool isListed;
    };
    const Row rows[] = {
        {"a secondary user goes and is listed", temp, "TEMP", false, true},
        {"a user not here is listed", ghost, nullptr, false, true},
        // The owner is current and primary, not super: kept and not listed.
        {"the current primary user stays", owner, "OWNER", true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.name) {
            EXPECT_EQ(userNamed(r.name).has_value(), r.present);
        }
        EXPECT_EQ(listed(r.id), r.isListed);
    }
    // A listed user cannot come back through his exported record.
    {
        tdKVXUSERTRANSFER request;
        std::memset(&request, 0, sizeof request);
        request.userClass = 4005;
        tdKVXVALIDATE status{};
        EXPECT_EQ(KVXUserImport(&request, tempRecord.data(), &status), 0);
        EXPECT_EQ(status.code, 42) << status.reason;
        EXPECT_FALSE(userNamed("TEMP"));
    }

    // A second run changes nothing.
    EXPECT_EQ(osv::testing::run({OSV_FENWARIS}).status, 0);
    EXPECT_TRUE(userNamed("OWNER"));
    EXPECT_FALSE(userNamed("TEMP"));
}

TEST(FenwarisInstalled, SecondarySessionDeletesOnlyWhatTheConsoleListed) {
    osv::testing::TempRoot root;
    const fs::path enterprise = root.dir() / "enterprise";
    fs::create_directories(enterprise);
    osv::helpers::testing::installWorkstation(enterprise.string() + "/");
    const std::string configured = (enterprise / "THVDUSER.DB").string();
    // The library asks the enterprise library of the product directory
    // whether the console deleted a user.
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival")
        .writeString("Directory", fs::path(OSV_HVADB32).parent_path().string() + "/");
    osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\Enterprise\\")
        .writeString("ConsoleDB", configured);
    const std::string other = (root.dir() / "OTHER.DB").string();

    tdKVXUUID first{}, second{};
    {
        osv::testing::ChildProcess owner({OSV_LIBRARY_CHILD});
        owner.send("init");
        ASSERT_TRUE(owner.readLine());
        owner.send("logon Owner Install-1");
        ASSERT_TRUE(owner.readLine());
        OwnKernel k;
        addUser("CLERK", 4003);
        addUser("FIRST", 4003);
        addUser("SECOND", 4003);
        first = userNamed("FIRST").value().id;
        second = userNamed("SECOND").value().id;
        owner.send("term");
        ASSERT_TRUE(owner.readLine());
        owner.send("quit");
    }
    {
        auto store = osv::enterprise::openBackend(configured, osv::enterprise::OpenMode::Create);
        store->createTables();
        store->deleteUser("SECOND", sixteen(second));
        auto elsewhere = osv::enterprise::openBackend(other, osv::enterprise::OpenMode::Create);
        elsewhere->createTables();
        elsewhere->deleteUser("FIRST", sixteen(first));
        elsewhere->deleteUser("SECOND", sixteen(second));
    }

    osv::testing::ChildProcess clerk({OSV_LIBRARY_CHILD});
    clerk.send("init");
    ASSERT_TRUE(clerk.readLine());
    // A new user's first logon asks for a new password; the change
    // completes the logon.
    clerk.send("logon Clerk Secret-1x");
    ASSERT_TRUE(clerk.readLine());
    clerk.send("change Secret-1x Secret-2y");
    const auto logon = clerk.readLine();
    ASSERT_TRUE(logon);
    ASSERT_EQ(logon->substr(0, 2), "1 ") << *logon;

    // The command line names a database the configuration does not: the
    // library refuses the deletion it alone asks for, and the walk goes on.
    const auto run = osv::testing::run({OSV_FENWARIS, other});
    EXPECT_EQ(run.status, 0) << run.output;
    OwnKernel k;
    EXPECT_TRUE(userNamed("FIRST"));
    EXPECT_FALSE(listed(first));
    EXPECT_FALSE(userNamed("SECOND"));
    EXPECT_TRUE(listed(second));
}

TEST(FenwarisInstalled, NobodyLoggedOnTouchesNothing) {
    osv::testing::TempRoot root;
    const fs::path enterprise = root.dir() / "enterprise";
    fs::create_directories(enterprise);
    osv::helpers::testing::installWorkstation(enterprise.string() + "/");
    const std::string db = (enterprise / "THVDUSER.DB").string();
    tdKVXUUID owner{}, temp{};
    {
        osv::testing::ChildProcess session({OSV_LIBRARY_CHILD});
        session.send("init");
        ASSERT_TRUE(session.readLine());
        session.send("logon Owner Install-1");
        ASSERT_TRUE(session.readLine());
        OwnKernel k;
        addUser("TEMP", 4003);
        owner = userNamed("OWNER").value().id;
        temp = userNamed("TEMP").value().id;
        session.send("term");
        ASSERT_TRUE(session.readLine());
        session.send("quit");
    }
    {
        auto store = osv::enterprise::openBackend(db, osv::enterprise::OpenMode::Create);
        store->createTables();
        store->deleteUser("OWNER", sixteen(owner));
        store->deleteUser("TEMP", sixteen(temp));
    }
    const auto run = osv::testing::run({OSV_FENWARIS, db});
    EXPECT_EQ(run.status, 0) << run.output;
    // Checked through a new logon: the users are all still there.
    osv::testing::ChildProcess session({OSV_LIBRARY_CHILD});
    session.send("init");
    ASSERT_TRUE(session.readLine());
    session.send("logon Owner Install-1");
    const auto again = session.readLine();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->substr(0, 2), "1 ") << *again;
    OwnKernel k;
    EXPECT_FALSE(listed(owner));
    EXPECT_TRUE(userNamed("TEMP"));
    EXPECT_FALSE(listed(temp));
}

}  // namespace

namespace {

std::size_t linesIn(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

TEST(FenwarisTwoPrograms, StartedTogetherOnlyOneOpensTheTable) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the table's open is swapped in by LD_PRELOAD, which the address sanitizer refuses";
#else
    osv::testing::TempRoot root;
    const fs::path enterprise = root.dir() / "enterprise";
    fs::create_directories(enterprise);
    osv::helpers::testing::installWorkstation(enterprise.string() + "/");
    osv::testing::ChildProcess session({OSV_LIBRARY_CHILD});
    ASSERT_EQ(session.ask("init").substr(0, 2), "1 ");
    ASSERT_EQ(session.ask("logon Owner Install-1").substr(0, 2), "1 ");

    // Each open is logged and held until released: the copy that opened
    // stays inside its open while the other must end on its own.
    const fs::path opens = root.dir() / "opens";
    ::setenv("OSV_OPEN_PROBE", opens.c_str(), 1);
    ::setenv("LD_PRELOAD", OSV_OPEN_PROBE_LIB, 1);
    osv::testing::ChildProcess first({OSV_FENWARIS});
    osv::testing::ChildProcess second({OSV_FENWARIS});
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("OSV_OPEN_PROBE");

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((first.running() && second.running()) || linesIn(opens) == 0) {
        if (std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One copy has ended while the other is still held inside its open.
    EXPECT_EQ(linesIn(opens), 1u);
    EXPECT_NE(first.running(), second.running());
    const bool firstOpened = first.running();
    std::ofstream(opens.string() + ".release").put('\n');
    // The probe's open fails once released: the copy that opened ends with 1,
    // the one that found it walking ended with 0.
    EXPECT_EQ(first.wait(std::chrono::seconds(60)), firstOpened ? 1 : 0) << first.output();
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), firstOpened ? 0 : 1) << second.output();
    EXPECT_EQ(linesIn(opens), 1u);
    session.send("quit");
#endif
}

}  // namespace
