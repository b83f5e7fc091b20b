// The worker threads' stop: every thread ends and is joined, whether it was
// released or still held at its gate, and without waiting out the limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/library_gate.h"
#include "agent/worker_threads.h"
#include "platform/driver/control_client.h"
#include "platform/driver/records.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/message_loop.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/window.h"
#include "security-library/driver-client/sk_functions.h"

namespace osv::korvid {
namespace {

using namespace std::chrono_literals;

std::chrono::steady_clock::duration timed(WorkerThreads& threads, bool& allEnded) {
    const auto start = std::chrono::steady_clock::now();
    allEnded = threads.stop();
    return std::chrono::steady_clock::now() - start;
}

// Each test on a machine root of its own; connect() adds osvskd and this
// process connected to it as an agent, closed again after the test.
class WorkerThreadsTest : public ::testing::Test {
  protected:
    void connect(std::uint32_t agentId) {
        service_ = std::make_unique<driver::testing::ServiceProcess>();
        std::uint32_t answer = 0;
        ASSERT_EQ(SKInitialize(agentId, &answer), 0);
        connected_ = true;
    }
    void TearDown() override {
        if (connected_) SKClose();
    }

    osv::testing::TempRoot root_;
    std::unique_ptr<driver::testing::ServiceProcess> service_;
    bool connected_ = false;
};

TEST_F(WorkerThreadsTest, ThreadsNeverReleasedEndAtTheirGate) {
    WorkerThreads threads;
    ASSERT_TRUE(threads.create());
    bool allEnded = false;
    EXPECT_LT(timed(threads, allEnded), 5s);
    EXPECT_TRUE(allEnded);
}

TEST_F(WorkerThreadsTest, ServingThreadsEndWhenTheDriverShutsDown) {
    ASSERT_NO_FATAL_FAILURE(connect(0x0A01));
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

TEST_F(WorkerThreadsTest, TheStreamThreadAnswersEveryQuestionItGets) {
    ASSERT_NO_FATAL_FAILURE(connect(0x0A02));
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

// The icon lives on the window thread; the daemon and verify threads change
// what it shows and must say so (the program posts the refresh) rather than
// leave it to the window's 5-second timer. Nothing is said once stopped.
TEST_F(WorkerThreadsTest, TheDaemonAndVerifyThreadsAnnounceStatusChanges) {
    ASSERT_NO_FATAL_FAILURE(connect(0x0A01));
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool fromCaller = false;
    const auto caller = std::this_thread::get_id();
    WorkerThreads threads;
    threads.onStatusMayHaveChanged([&] {
        std::lock_guard lock(mutex);
        ++calls;
        fromCaller = fromCaller || std::this_thread::get_id() == caller;
        changed.notify_all();
    });
    ASSERT_TRUE(threads.create());
    threads.releaseServing();
    {
        std::unique_lock lock(mutex);
        EXPECT_FALSE(changed.wait_for(lock, 500ms, [&] { return calls > 0; }))
            << "nothing runs before the verify thread is released";
    }
    threads.releaseVerify();
    {
        std::unique_lock lock(mutex);
        // Once after the recovery, then after each 3-second daemon turn.
        EXPECT_TRUE(changed.wait_for(lock, 1s, [&] { return calls >= 1; })) << "after the recovery";
        EXPECT_TRUE(changed.wait_for(lock, 8s, [&] { return calls >= 3; })) << "the daemon's turns";
        EXPECT_FALSE(fromCaller);
    }
    EXPECT_TRUE(threads.stop());
    int afterStop = 0;
    {
        std::lock_guard lock(mutex);
        afterStop = calls;
    }
    std::this_thread::sleep_for(3500ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, afterStop) << "a stopped thread announces nothing";
}

// While the stop waits for a thread still inside a request, the window
// thread that called it keeps answering what is sent to it (the agent's
// window answers the library's sends then); a stop that only slept would
// leave the sender timing out and the thread's request unfinished.
TEST_F(WorkerThreadsTest, WhileStopWaitsForAThreadInsideTheWindowKeepsAnswering) {
    ASSERT_NO_FATAL_FAILURE(connect(0x0A03));
    std::atomic<int> commands{0};
    win::Window window("KorvidStopTest", "", [&](win::Hwnd hwnd, win::Msg msg, win::WParam w, win::LParam l) {
        if (msg != win::kWmCommand) return win::defWindowProc(hwnd, msg, w, l);
        ++commands;
        return win::LResult{42};
    });
    ASSERT_NE(window.handle(), 0u);
    WorkerThreads threads;
    ASSERT_TRUE(threads.create());
    threads.releaseServing();

    // The stream thread takes a question and then waits for the library
    // gate this thread holds.
    std::unique_lock exclusive(libraryGate());
    std::thread asker([] {
        const driver::ControlClient client;
        driver::StreamQuestion question;
        question.code = 999;
        question.label = {1, 2, 3, 4};
        question.data = {'/', 'x', 0};
        question.inputLength = 3;
        question.outputRoom = 16;
        client.stream(question);
    });
    std::this_thread::sleep_for(300ms);
    std::atomic<bool> sent{false};
    std::optional<win::LResult> reply;
    const win::Hwnd target = window.handle();
    std::thread sender([&] {
        std::this_thread::sleep_for(300ms);  // the stop is waiting by now
        reply = win::sendMessage(target, win::kWmCommand, 13133, 0, 5s);
        sent = true;
    });
    int turns = 0;
    const bool allEnded = threads.stop([&] {
        ++turns;
        win::processPendingMessages();
        // Once the send is answered the thread inside may go on.
        if (sent && exclusive.owns_lock()) exclusive.unlock();
    });
    sender.join();
    asker.join();
    EXPECT_EQ(reply, std::optional<win::LResult>(42));
    EXPECT_EQ(commands, 1);
    EXPECT_GT(turns, 0);
    EXPECT_TRUE(allEnded) << "the thread inside ended once the gate was free";
    if (exclusive.owns_lock()) exclusive.unlock();
}

}  // namespace
}  // namespace osv::korvid
