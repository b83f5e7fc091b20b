/*
 * Checks lockExclusive against plain flock calls made through two separate opens of one temporary
 * file. One descriptor holds a lock while the other tries for it, and elapsed time shows whether a
 * call waited or gave up early.
 */
#include "platform/win/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <thread>

#include "platform/win/testing/temp_root.h"
#include "platform/win/unique_fd.h"

using namespace std::chrono_literals;
using osv::win::lockExclusive;
using osv::win::UniqueFd;

namespace {

// Two opens of one file: their locks exclude each other, even in one process.
struct TwoOpeners {
    osv::testing::TempRoot temp;
    std::string path = (temp.dir() / "shared.log").string();
    UniqueFd first{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    // Opened without O_CREAT, so it must stay declared after first, which creates the file.
    UniqueFd second{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
};

}  // namespace

TEST(FileLock, TakesAFreeLockAndKeepsOthersOut) {
    TwoOpeners files;
    ASSERT_TRUE(files.first && files.second);
    EXPECT_TRUE(lockExclusive(files.first.get(), 0ms));
    // A shared request would succeed beside another shared lock, so its refusal shows that the
    // lock taken is exclusive.
    EXPECT_EQ(::flock(files.second.get(), LOCK_SH | LOCK_NB), -1);
}

TEST(FileLock, GivesUpWhenTheHolderKeepsIt) {
    TwoOpeners files;
    ASSERT_EQ(::flock(files.first.get(), LOCK_SH), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lockExclusive(files.second.get(), 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(FileLock, WaitsForTheHolderToLetGo) {
    TwoOpeners files;
    ASSERT_EQ(::flock(files.first.get(), LOCK_EX), 0);
    std::thread holder([&] {
        std::this_thread::sleep_for(30ms);
        // Dropping the only descriptor of this open releases its flock, so no LOCK_UN is needed.
        files.first.reset();
    });
    EXPECT_TRUE(lockExclusive(files.second.get(), 10s));
    holder.join();
}

TEST(FileLock, ABadDescriptorIsRefusedAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lockExclusive(-1, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}
