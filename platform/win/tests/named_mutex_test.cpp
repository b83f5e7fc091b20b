/*
 * Checks a mutex that processes share by name: recursive ownership, timeouts, refused releases and
 * the handover when an owner ends without unlocking. Helper processes play the other side, taking
 * commands and answering in lines of text. Reading such a line is also how a test waits until the
 * helper has reached a known state, such as holding the mutex. A temporary root is set up first in
 * each test, because the names are separate for each root.
 */
#include "platform/win/named_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win/shared_memory.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/tests/ipc_helper.h"

using namespace std::chrono_literals;
using osv::testing::ChildProcess;
using osv::testing::ipcHelper;
using osv::testing::TempRoot;
using osv::win::LockResult;
using osv::win::NamedMutex;
using osv::win::SharedMemory;

namespace {

// Starts the helper program with the given arguments; its own path goes first, as the program to
// run.
std::unique_ptr<ChildProcess> child(std::vector<std::string> args) {
    args.insert(args.begin(), ipcHelper());
    return std::make_unique<ChildProcess>(std::move(args));
}

}  // namespace

TEST(NamedMutex, RecursiveOwnerNeedsAsManyUnlocksAsLocks) {
    TempRoot root;
    NamedMutex m = NamedMutex::openOrCreate("QuenlarkTrelmarkMutex");
    EXPECT_TRUE(m.created());
    ASSERT_EQ(m.lock(1000ms), LockResult::Acquired);
    ASSERT_EQ(m.lock(1000ms), LockResult::Acquired);

    // The attempt is made by another process, because the owning thread could lock again and would
    // always succeed. One unlock after two locks must still leave the mutex held.
    EXPECT_EQ(child({"mutex-try", "QuenlarkTrelmarkMutex", "0"})->readLine(), "Timeout");
    EXPECT_TRUE(m.unlock());
    EXPECT_EQ(child({"mutex-try", "QuenlarkTrelmarkMutex", "0"})->readLine(), "Timeout");
    EXPECT_TRUE(m.unlock());
    EXPECT_EQ(child({"mutex-try", "QuenlarkTrelmarkMutex", "0"})->readLine(), "Acquired");
    EXPECT_FALSE(m.unlock()) << "one unlock too many";
}

TEST(NamedMutex, TimedWaitExpiresWhileAnotherProcessHoldsIt) {
    TempRoot root;
    auto holder = child({"mutex-hold", "QuenlarkTrelmarkMutex"});
    // Waiting for this line ensures that the helper owns the mutex, and has created it, before it
    // is opened here.
    ASSERT_EQ(holder->readLine(), "Acquired");
    NamedMutex m = NamedMutex::openOrCreate("QuenlarkTrelmarkMutex");
    EXPECT_FALSE(m.created());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m.lock(150ms), LockResult::Timeout);
    // The bound is 10 ms below the requested 150 ms to allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
    // A zero timeout tries once and does not wait.
    EXPECT_EQ(m.lock(0ms), LockResult::Timeout);

    EXPECT_EQ(holder->ask("unlock"), "unlocked");
    EXPECT_EQ(m.lock(1000ms), LockResult::Acquired);
    EXPECT_TRUE(m.unlock());
}

TEST(NamedMutex, ReleaseByANonOwnerIsRefused) {
    TempRoot root;
    auto holder = child({"mutex-hold", "m"});
    ASSERT_EQ(holder->readLine(), "Acquired");
    NamedMutex m = NamedMutex::openOrCreate("m");
    EXPECT_FALSE(m.unlock());
    EXPECT_EQ(m.lock(0ms), LockResult::Timeout) << "the refused release must not have freed it";

    // Another thread of the owning process is no owner either.
    EXPECT_EQ(holder->ask("unlock"), "unlocked");
    ASSERT_EQ(m.lock(), LockResult::Acquired);
    bool otherThreadReleased = true;
    // Ownership belongs to a thread, not to the process. The join ensures that the result is
    // written before it is read.
    std::thread([&] { otherThreadReleased = m.unlock(); }).join();
    EXPECT_FALSE(otherThreadReleased);
    EXPECT_TRUE(m.unlock());
}

TEST(NamedMutex, OwnerKilledWhileHoldingHandsItOnAbandoned) {
    TempRoot root;
    auto holder = child({"mutex-hold", "QuenlarkTrelmarkMutex"});
    ASSERT_EQ(holder->readLine(), "Acquired");
    EXPECT_EQ(holder->ask("lock 0"), "Acquired");  // held twice when it dies
    // The mutex is opened while the holder still lives, so the handover happens on an object
    // already in use here.
    NamedMutex m = NamedMutex::openOrCreate("QuenlarkTrelmarkMutex");
    holder->kill();
    // Waiting for the process to end ensures that the owner is really gone before the lock is
    // tried.
    holder->wait();
    EXPECT_EQ(m.lock(1000ms), LockResult::Abandoned);
    EXPECT_TRUE(m.unlock());
    EXPECT_FALSE(m.unlock()) << "the new owner holds one level, not the dead owner's two";
    // Abandonment is reported once; after a normal unlock the next lock is an ordinary one.
    EXPECT_EQ(m.lock(1000ms), LockResult::Acquired);
    EXPECT_TRUE(m.unlock());
}

TEST(NamedMutex, OwnerThreadEndingWhileHoldingHandsItOnAbandoned) {
    TempRoot root;
    NamedMutex m = NamedMutex::openOrCreate("t");
    // The thread ends without unlocking, and the join makes sure that it has ended. The process
    // lives on, so the end of a thread alone must release the mutex.
    std::thread([&] { ASSERT_EQ(m.lock(), LockResult::Acquired); }).join();
    EXPECT_EQ(m.lock(1000ms), LockResult::Abandoned);
    EXPECT_TRUE(m.unlock());
}

TEST(NamedMutex, ContendedByProcessesWithOneKilledWhileHolding) {
    TempRoot root;
    SharedMemory counterBlock = SharedMemory::openOrCreate("counter", 64);
    auto victim = child({"mutex-hold", "contended"});
    ASSERT_EQ(victim->readLine(), "Acquired");

    // The counter must end at 4 * 2000 = 8000. A smaller value would mean that two workers had
    // been inside the lock together and lost an increment.
    constexpr int kWorkers = 4, kRounds = 2000;
    std::vector<std::unique_ptr<ChildProcess>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.push_back(child({"mutex-count", "contended", "counter", std::to_string(kRounds)}));
        // All workers report ready before the first "go", so that they contend with each other
        // instead of running one after another.
        ASSERT_EQ(workers.back()->readLine(), "ready");
    }
    for (auto& w : workers) w->send("go");
    std::this_thread::sleep_for(100ms);  // the workers are now waiting on the victim
    victim->kill();
    victim->wait();

    int abandonedSeen = 0;
    for (auto& w : workers) {
        // A worker answers "done " and the number of times it saw the mutex abandoned, which
        // starts at the sixth character. Silence for 60 s gives an empty line and fails the check
        // below.
        std::string line = w->readLine(60s).value_or("");
        ASSERT_EQ(line.rfind("done ", 0), 0u) << line;
        abandonedSeen += std::stoi(line.substr(5));
        EXPECT_EQ(w->wait(), 0);
    }
    // One owner died, so exactly one worker may be told, however many were waiting.
    EXPECT_EQ(abandonedSeen, 1);
    EXPECT_EQ(*reinterpret_cast<std::uint64_t*>(counterBlock.data()), std::uint64_t{kWorkers * kRounds});
}

TEST(NamedMutex, TwoMachineRootsHaveSeparateMutexes) {
    TempRoot a;
    NamedMutex inA = NamedMutex::openOrCreate("QuenlarkTrelmarkMutex");
    ASSERT_EQ(inA.lock(), LockResult::Acquired);
    {
        TempRoot b;
        // While `b` is in force the helper finds a free mutex of the same name, although the one
        // under `a` is still locked.
        EXPECT_EQ(child({"mutex-try", "QuenlarkTrelmarkMutex", "0"})->readLine(), "Acquired");
    }
    EXPECT_EQ(child({"mutex-try", "QuenlarkTrelmarkMutex", "0"})->readLine(), "Timeout");
    EXPECT_TRUE(inA.unlock());
}
