// The worker threads' stop: every thread ends and is joined, whether it was
// released or still held at its gate, and without waiting out the limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "agent/worker_threads.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/driver-client/sk_functions.h"

namespace osv::korvid {
namespace {

using namespace std::chrono_literals;

std::chrono::steady_clock::duration timed(WorkerThreads& threads, bool& allEnded) {
    const auto start = std::chrono::steady_clock::now();
    allEnded = threads.stop();
    return std::chrono::steady_clock::now() - start;
}

TEST(WorkerThreadsTest, ThreadsNeverReleasedEndAtTheirGate) {
    osv::testing::TempRoot root;
    WorkerThreads threads;
    ASSERT_TRUE(threads.create());
    bool allEnded = false;
    EXPECT_LT(timed(threads, allEnded), 5s);
    EXPECT_TRUE(allEnded);
}

TEST(WorkerThreadsTest, ServingThreadsEndWhenTheDriverShutsDown) {
    osv::testing::TempRoot root;
    driver::testing::ServiceProcess service;
    std::uint32_t answer = 0;
    ASSERT_EQ(SKInitialize(0x0A01, &answer), 0);
    {
        WorkerThreads threads;
        ASSERT_TRUE(threads.create());
        threads.releaseServing();
        threads.releaseVerify();
        // Let every thread reach its driver call.
        std::this_thread::sleep_for(500ms);
        bool allEnded = false;
        EXPECT_LT(timed(threads, allEnded), 10s);
        EXPECT_TRUE(allEnded);
        // A second stop has nothing left to do.
        EXPECT_TRUE(threads.stop());
    }
    SKClose();
}

}  // namespace
}  // namespace osv::korvid
