// The worker threads' stop: every thread ends and is joined, whether it was
// released or still held at its gate, and without waiting out the limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "agent/worker_threads.h"
#include "platform/driver/control_client.h"
#include "platform/driver/records.h"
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

TEST(WorkerThreadsTest, TheStreamThreadAnswersEveryQuestionItGets) {
    osv::testing::TempRoot root;
    driver::testing::ServiceProcess service;
    std::uint32_t answer = 0;
    ASSERT_EQ(SKInitialize(0x0A02, &answer), 0);
    {
        WorkerThreads threads;
        ASSERT_TRUE(threads.create());
        threads.releaseServing();
        const driver::ControlClient client;
        struct Case {
            const char* what;
            std::uint32_t code;
            driver::Bytes label;
            bool succeeds;
        };
        const Case cases[] = {
            // Answered as it came.
            {"a code nobody knows", 999, {1, 2, 3, 4}, true},
            {"a start over a damaged label", driver::stream_code::kStart, driver::Bytes(64, 0xA5), false},
            {"a label check of a damaged label", driver::stream_code::kValidateLabel, driver::Bytes(64, 0x5A),
             false},
            {"a piece with no stream started", driver::stream_code::kDecryptPiece, {}, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            driver::StreamQuestion question;
            question.code = c.code;
            question.label = c.label;
            question.data = {'/', 'x', 0};
            question.inputLength = 3;
            question.outputRoom = 16;
            const driver::StreamOutcome outcome = client.stream(question);
            ASSERT_TRUE(outcome.answered);
            EXPECT_EQ(outcome.result == 0, c.succeeds) << outcome.result;
            // Nothing decrypted: a failure hands out nothing, a code left
            // unchanged only the room it came with, untouched.
            if (c.succeeds)
                EXPECT_EQ(outcome.output, driver::Bytes(outcome.output.size(), 0));
            else
                EXPECT_TRUE(outcome.output.empty()) << outcome.output.size();
        }
        bool allEnded = false;
        EXPECT_LT(timed(threads, allEnded), 10s);
        EXPECT_TRUE(allEnded);
    }
    SKClose();
}

}  // namespace
}  // namespace osv::korvid
