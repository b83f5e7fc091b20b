#include "platform/win/shared_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win/machine_root.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/tests/ipc_helper.h"

using osv::testing::ChildProcess;
using osv::testing::ipcHelper;
using osv::testing::TempRoot;
using osv::win::MachineRoot;
using osv::win::SharedMemory;

namespace {

std::unique_ptr<ChildProcess> holder(const std::string& name, std::size_t size) {
    return std::make_unique<ChildProcess>(std::vector<std::string> {ipcHelper(), "shm", name, std::to_string(size)});
}

}  // namespace

TEST(SharedMemory, CreatedOnceZeroFilledAndSharedBetweenProcesses) {
    TempRoot root;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 4; ++i) children.push_back(holder("KVXMAP.001", 142));
    int creators = 0;
    for (auto& c : children) {
        std::string line = c->readLine().value_or("");
        ASSERT_TRUE(line == "created 1 zero 1" || line == "created 0 zero 1") << line;
        creators += line == "created 1 zero 1";
    }
    EXPECT_EQ(creators, 1);

    EXPECT_EQ(children[0]->ask("set 141 77"), "ok");
    EXPECT_EQ(children[3]->ask("get 141"), "77");

    SharedMemory mine = SharedMemory::openOrCreate("KVXMAP.001", 142);
    EXPECT_FALSE(mine.created());
    EXPECT_EQ(mine.size(), 142u);
    EXPECT_EQ(static_cast<int>(mine.data()[141]), 77);
    mine.data()[0] = std::byte {9};
    EXPECT_EQ(children[2]->ask("get 0"), "9");
}

TEST(SharedMemory, GoneAfterTheLastProcessClosesIt) {
    TempRoot root;
    auto a = holder("KVX00000.USR", 16);
    auto b = holder("KVX00000.USR", 16);
    ASSERT_TRUE(a->readLine());
    ASSERT_TRUE(b->readLine());
    EXPECT_EQ(a->ask("set 4 3"), "ok");

    EXPECT_EQ(a->ask("close"), "closed");
    ASSERT_TRUE(SharedMemory::exists("KVX00000.USR"));
    EXPECT_EQ(b->ask("get 4"), "3");
    EXPECT_EQ(b->ask("close"), "closed");
    EXPECT_FALSE(SharedMemory::exists("KVX00000.USR"));
    EXPECT_FALSE(SharedMemory::openExisting("KVX00000.USR").has_value());

    SharedMemory again = SharedMemory::openOrCreate("KVX00000.USR", 16);
    EXPECT_TRUE(again.created());
    EXPECT_EQ(static_cast<int>(again.data()[4]), 0);
}

TEST(SharedMemory, GoneAfterItsLastHolderIsKilled) {
    TempRoot root;
    auto a = holder("KVX00001.MIN", 32);
    auto b = holder("KVX00001.MIN", 32);
    ASSERT_TRUE(a->readLine());
    ASSERT_TRUE(b->readLine());
    EXPECT_EQ(a->ask("set 0 5"), "ok");

    a->kill();
    a->wait();
    auto stillThere = SharedMemory::openExisting("KVX00001.MIN");
    ASSERT_TRUE(stillThere.has_value()) << "one holder is still alive";
    EXPECT_EQ(static_cast<int>(stillThere->data()[0]), 5);
    stillThere->close();

    b->kill();
    b->wait();
    EXPECT_FALSE(SharedMemory::exists("KVX00001.MIN"));
    SharedMemory fresh = SharedMemory::openOrCreate("KVX00001.MIN", 32);
    EXPECT_TRUE(fresh.created());
    EXPECT_EQ(static_cast<int>(fresh.data()[0]), 0);
}

TEST(SharedMemory, ConcurrentOpenAndCloseNeverHandsOutADirtyNewObject) {
    TempRoot root;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 4; ++i)
        children.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string> {ipcHelper(), "shm-churn", "churn", "300"}));
    for (auto& c : children) {
        std::string line = c->readLine(std::chrono::seconds(60)).value_or("");
        EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
        EXPECT_EQ(c->wait(), 0);
    }
    EXPECT_FALSE(SharedMemory::exists("churn"));
}

TEST(SharedMemory, PrivateModeAndRefusalOfALargerViewThanExists) {
    TempRoot root;
    SharedMemory shm = SharedMemory::openOrCreate("sized", 100);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + MachineRoot::current().objectName("sized")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_THROW(SharedMemory::openOrCreate("sized", 200), std::system_error);
    SharedMemory smaller = SharedMemory::openOrCreate("sized", 50);
    EXPECT_FALSE(smaller.created());
    EXPECT_EQ(smaller.size(), 100u);  // a view of the whole object
    EXPECT_THROW(SharedMemory::openOrCreate("zero", 0), std::system_error);
}

TEST(SharedMemory, InitializerRunsOnlyForTheCreator) {
    TempRoot root;
    int calls = 0;
    auto init = [&](std::span<std::byte> b) {
        ++calls;
        b[0] = std::byte {42};
    };
    SharedMemory first = SharedMemory::openOrCreate("init", 8, init);
    SharedMemory second = SharedMemory::openOrCreate("init", 8, init);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(static_cast<int>(second.data()[0]), 42);
}

TEST(SharedMemory, TwoMachineRootsNeverSeeEachOthersObjects) {
    TempRoot a;
    SharedMemory inA = SharedMemory::openOrCreate("KVXMAP.001", 142);
    inA.data()[0] = std::byte {1};
    {
        TempRoot b;
        EXPECT_FALSE(SharedMemory::exists("KVXMAP.001"));
        SharedMemory inB = SharedMemory::openOrCreate("KVXMAP.001", 142);
        EXPECT_TRUE(inB.created());
        EXPECT_EQ(static_cast<int>(inB.data()[0]), 0);
    }
    EXPECT_TRUE(SharedMemory::exists("KVXMAP.001"));
}
