/*
 * Follows named shared memory objects through their life across real processes: who creates one,
 * who joins it, when it vanishes and what becomes of one whose holders were killed. Each test
 * starts with a TempRoot, against which the later opens and existence checks resolve their names,
 * so equal names in different tests do not meet. The other processes are helper children: their
 * first line is a report, and each ask sends a command and returns its reply. The order of closes
 * and kills decides who is the last holder, which is what most checks turn on.
 */
#include "platform/win/shared_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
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

// The child opens the object in its own time, so a caller has to read its first line before
// counting on the object being held.
std::unique_ptr<ChildProcess> holder(const std::string& name, std::size_t size) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{ipcHelper(), "shm", name, std::to_string(size)});
}

}  // namespace

TEST(SharedMemory, CreatedOnceZeroFilledAndSharedBetweenProcesses) {
    TempRoot root;
    std::vector<std::unique_ptr<ChildProcess>> children;
    // All four are started before any report is read, so their opens may overlap and any of them
    // may turn out to be the creator.
    for (int i = 0; i < 4; ++i) children.push_back(holder("KVXMAP.001", 142));
    int creators = 0;
    for (auto& c : children) {
        std::string line = c->readLine().value_or("");
        ASSERT_TRUE(line == "created 1 zero 1" || line == "created 0 zero 1") << line;
        // Adds 1 for a creator and 0 for a joiner, so the sum must be 1 whichever child came
        // first.
        creators += line == "created 1 zero 1";
    }
    EXPECT_EQ(creators, 1);

    // Byte 141 is the last of the 142 asked for, so this also shows that the mapping reaches its
    // end.
    EXPECT_EQ(children[0]->ask("set 141 77"), "ok");
    EXPECT_EQ(children[3]->ask("get 141"), "77");

    SharedMemory mine = SharedMemory::openOrCreate("KVXMAP.001", 142);
    EXPECT_FALSE(mine.created());
    EXPECT_EQ(mine.size(), 142u);
    EXPECT_EQ(static_cast<int>(mine.data()[141]), 77);
    mine.data()[0] = std::byte{9};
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
    // The second child still holds the object, so the first one's close must leave both the object
    // and its contents alone.
    ASSERT_TRUE(SharedMemory::exists("KVX00000.USR"));
    EXPECT_EQ(b->ask("get 4"), "3");
    EXPECT_EQ(b->ask("close"), "closed");
    EXPECT_FALSE(SharedMemory::exists("KVX00000.USR"));
    EXPECT_FALSE(SharedMemory::openExisting("KVX00000.USR").has_value());

    SharedMemory again = SharedMemory::openOrCreate("KVX00000.USR", 16);
    EXPECT_TRUE(again.created());
    // Byte 4 held 3 in the object before; a 0 here shows that nothing of it came back under the
    // same name.
    EXPECT_EQ(static_cast<int>(again.data()[4]), 0);
}

TEST(SharedMemory, GoneAfterItsLastHolderIsKilled) {
    TempRoot root;
    auto a = holder("KVX00001.MIN", 32);
    auto b = holder("KVX00001.MIN", 32);
    ASSERT_TRUE(a->readLine());
    ASSERT_TRUE(b->readLine());
    EXPECT_EQ(a->ask("set 0 5"), "ok");

    // A killed child runs no close of its own, so its hold has to end with the process.
    a->kill();
    a->wait();
    auto stillThere = SharedMemory::openExisting("KVX00001.MIN");
    ASSERT_TRUE(stillThere.has_value()) << "one holder is still alive";
    EXPECT_EQ(static_cast<int>(stillThere->data()[0]), 5);
    // Given up before the second child is killed; otherwise this process would be a holder itself
    // and the object would live on.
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
            std::vector<std::string>{ipcHelper(), "shm-churn", "churn", "300"}));
    for (auto& c : children) {
        std::string line = c->readLine(std::chrono::seconds(60)).value_or("");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; an empty line, from a child that reported nothing within the 60 seconds, fails it.
        EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
        EXPECT_EQ(c->wait(), 0);
    }
    EXPECT_FALSE(SharedMemory::exists("churn"));
}

TEST(SharedMemory, PrivateModeAndRefusalOfALargerViewThanExists) {
    TempRoot root;
    SharedMemory shm = SharedMemory::openOrCreate("sized", 100);
    struct stat st {};
    ASSERT_EQ(::stat(MachineRoot::current().objectPath("sized").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions: read
    // and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // For a joiner the size is a minimum. The object has 100 bytes, so 200 cannot be met and
    // throws, while 50 joins and sees all 100.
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
        b[0] = std::byte{42};
    };
    SharedMemory first = SharedMemory::openOrCreate("init", 8, init);
    // The first object must still be open here; without a holder this call would create a new one
    // and run the initializer again.
    SharedMemory second = SharedMemory::openOrCreate("init", 8, init);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(static_cast<int>(second.data()[0]), 42);
}

TEST(SharedMemory, TwoMachineRootsNeverSeeEachOthersObjects) {
    TempRoot a;
    SharedMemory inA = SharedMemory::openOrCreate("KVXMAP.001", 142);
    inA.data()[0] = std::byte{1};
    {
        // While this inner root lives, names resolve in it; when the block ends the outer root is
        // current again, and its object is still held.
        TempRoot b;
        EXPECT_FALSE(SharedMemory::exists("KVXMAP.001"));
        SharedMemory inB = SharedMemory::openOrCreate("KVXMAP.001", 142);
        EXPECT_TRUE(inB.created());
        EXPECT_EQ(static_cast<int>(inB.data()[0]), 0);
    }
    EXPECT_TRUE(SharedMemory::exists("KVXMAP.001"));
}

TEST(SharedMemory, ALeftoverGoesToTheRepairOfItsNextOpenerBeforeItIsReplaced) {
    TempRoot root;
    auto dead = holder("KVX.SEC", 64);
    ASSERT_TRUE(dead->readLine());
    EXPECT_EQ(dead->ask("set 3 9"), "ok");
    EXPECT_EQ(dead->ask("set 63 5"), "ok");
    // Killed as the only holder, the child leaves its 64 bytes behind, with 9 at byte 3 and 5 at
    // byte 63.
    dead->kill();
    dead->wait();

    // Neither a look nor a test for existence throws it away.
    EXPECT_FALSE(SharedMemory::exists("KVX.SEC"));
    EXPECT_FALSE(SharedMemory::openExisting("KVX.SEC").has_value());
    EXPECT_TRUE(std::filesystem::exists(MachineRoot::current().objectPath("KVX.SEC")));

    // A repair that fails keeps the leftover as it was.
    auto failing = [](std::span<const std::byte>, std::span<std::byte>) { throw std::runtime_error("no"); };
    // Asking for 128 bytes is not refused here as it would be for a live object of 64, since a
    // leftover is replaced rather than joined. The exception thrown by the repair reaches the
    // caller unchanged.
    EXPECT_THROW(SharedMemory::openOrCreate("KVX.SEC", 128, {}, failing), std::runtime_error);

    std::vector<std::byte> seen;
    int inits = 0;
    auto init = [&](std::span<std::byte> b) {
        ++inits;
        b[0] = std::byte{1};
    };
    // The repair gets the old 64 bytes and the new 128, and nothing is carried over unless it
    // copies it. Only byte 3 is copied here, so the 9 survives and the 5 at byte 63 does not.
    auto repair = [&](std::span<const std::byte> leftover, std::span<std::byte> fresh) {
        seen.assign(leftover.begin(), leftover.end());
        EXPECT_EQ(static_cast<int>(fresh[0]), 1) << "initialised before the repair";
        fresh[3] = leftover[3];
    };
    SharedMemory again = SharedMemory::openOrCreate("KVX.SEC", 128, init, repair);
    EXPECT_TRUE(again.created());
    EXPECT_EQ(again.size(), 128u);
    EXPECT_EQ(inits, 1);
    ASSERT_EQ(seen.size(), 64u);
    EXPECT_EQ(static_cast<int>(seen[3]), 9);
    EXPECT_EQ(static_cast<int>(seen[63]), 5);
    EXPECT_EQ(static_cast<int>(again.data()[0]), 1);
    EXPECT_EQ(static_cast<int>(again.data()[3]), 9);
    EXPECT_EQ(static_cast<int>(again.data()[63]), 0) << "only what the repair kept";
    // Nothing is left over from the repair itself.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(MachineRoot::current().runDir()))
        files.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before comparing; '-' comes before
    // '.', which puts the object ahead of the lock file.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"shm-KVX.SEC", "shm.lock"}));
    // A live object is joined, not repaired.
    bool repaired = false;
    SharedMemory joined = SharedMemory::openOrCreate(
        "KVX.SEC", 128, {}, [&](std::span<const std::byte>, std::span<std::byte>) { repaired = true; });
    EXPECT_FALSE(joined.created());
    EXPECT_FALSE(repaired);
}

TEST(SharedMemory, TheLastHolderSavesWhatIsPendingBeforeTheObjectGoes) {
    TempRoot root;
    int saves = 0;
    // The first callable tells whether anything is pending, the second saves it and returns
    // whether that worked. Byte 0 is the mark here, and the save clears it so that the object no
    // longer counts as unsaved.
    const SharedMemory::LastHolder last{[](std::span<const std::byte> b) { return b[0] != std::byte{0}; },
                                        [&](std::span<std::byte> b) {
                                            ++saves;
                                            b[0] = std::byte{0};
                                            return true;
                                        }};

    // Not the last holder: nothing is saved, the other keeps the object.
    auto other = holder("SAVE", 16);
    ASSERT_TRUE(other->readLine());
    SharedMemory mine = SharedMemory::openOrCreate("SAVE", 16);
    mine.data()[0] = std::byte{1};
    mine.close(last);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(other->ask("get 0"), "1");

    // The last one saves, then removes it.
    SharedMemory again = SharedMemory::openOrCreate("SAVE", 16);
    EXPECT_EQ(other->ask("close"), "closed");
    // Byte 0 is still 1, written through the first mapping and kept by the child, so this close
    // finds something to save.
    again.close(last);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(SharedMemory::exists("SAVE"));
    EXPECT_FALSE(std::filesystem::exists(MachineRoot::current().objectPath("SAVE")));

    // Nothing pending: nothing to save.
    SharedMemory empty = SharedMemory::openOrCreate("SAVE", 16);
    // A new object starts zeroed, so byte 0 reads as nothing pending and the count stays at 1.
    empty.close(last);
    EXPECT_EQ(saves, 1);
}

TEST(SharedMemory, AProcessThatComesAndGoesWhileTheLastHolderSavesIsSavedToo) {
    TempRoot root;
    int saves = 0;
    std::unique_ptr<ChildProcess> visitor;
    const SharedMemory::LastHolder last{[](std::span<const std::byte> b) { return b[0] != std::byte{0}; },
                                        [&](std::span<std::byte> b) {
                                            ++saves;
                                            // Cleared before the visitor writes; clearing it
                                            // afterwards would wipe out the visitor's 7 and hide
                                            // the case.
                                            b[0] = std::byte{0};
                                            // Only the first save starts a visitor. One in every
                                            // round would set byte 0 again each time, and there
                                            // would always be something pending.
                                            if (saves == 1) {
                                                // Another process joins, leaves something and goes while
                                                // this one saves.
                                                visitor = holder("VISIT", 16);
                                                EXPECT_TRUE(visitor->readLine());
                                                EXPECT_EQ(visitor->ask("set 0 7"), "ok");
                                                EXPECT_EQ(visitor->ask("close"), "closed");
                                            }
                                            return true;
                                        }};
    SharedMemory mine = SharedMemory::openOrCreate("VISIT", 16);
    mine.data()[0] = std::byte{1};
    mine.close(last);
    // The first save clears the 1, the visitor leaves a 7, so the object is pending again and a
    // second save clears that before the object goes.
    EXPECT_EQ(saves, 2);
    EXPECT_FALSE(std::filesystem::exists(MachineRoot::current().objectPath("VISIT")));
}

TEST(SharedMemory, AFailedSaveLeavesTheObjectForTheNextOpenersRepair) {
    TempRoot root;
    SharedMemory mine = SharedMemory::openOrCreate("KEEP", 16);
    mine.data()[5] = std::byte{42};
    // Something is always pending and the save always fails, so the close has to give up instead
    // of trying for ever.
    mine.close({[](std::span<const std::byte>) { return true; }, [](std::span<std::byte>) { return false; }});
    // With no holder left the object counts as gone, although its bytes stay for the repair below.
    EXPECT_FALSE(SharedMemory::exists("KEEP"));
    // No byte converts to -1, so this value would show that the repair never ran.
    int kept = -1;
    SharedMemory next = SharedMemory::openOrCreate(
        "KEEP", 16, {},
        [&](std::span<const std::byte> leftover, std::span<std::byte>) { kept = int(leftover[5]); });
    EXPECT_TRUE(next.created());
    EXPECT_EQ(kept, 42);
}

TEST(SharedMemory, AForkedChildThatClosesItsParentsObjectOnlyUnmapsIt) {
    TempRoot root;
    SharedMemory mine = SharedMemory::openOrCreate("FORKED", 16);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so its copy of the root is not destroyed and the folder the
    // parent still uses stays in place.
    if (child == 0) {
        // The child shares the parent's lock: it must not take itself for the
        // last holder.
        mine.close();
        ::_exit(0);
    }
    int status = 0;
    // Waiting for the child makes sure that its close is over before the object is looked for.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(SharedMemory::exists("FORKED"));
    mine.close();
    EXPECT_FALSE(SharedMemory::exists("FORKED"));
}
