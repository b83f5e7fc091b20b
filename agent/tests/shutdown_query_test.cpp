// The end-of-session query: when it asks, what each answer does, how long
// the lock-all is given, and what it leaves in the agent's flags.
#include "agent/shutdown_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/agent_flags.h"
#include "agent/tests/support/agent_flags_reset.h"

namespace osv::korvid {
namespace {

struct Fake {
    std::vector<std::uint32_t> statuses;  // read in turn; the last repeats
    std::size_t next = 0;
    std::optional<int> answer;  // the user's, when asked
    std::vector<std::string> calls;
    int waits = 0;
    std::size_t encryptAt = 0;  // statuses index from which lock-all has run
    std::optional<std::uint32_t> afterLockAll;
    int readsToSecure = 0;  // reads after the lock-all before the status is 0

    ShutdownQueryCalls calls_() {
        ShutdownQueryCalls c;
        c.agentStatus = [this]() -> std::uint32_t {
            if (afterLockAll) {
                if (readsToSecure > 0) {
                    --readsToSecure;
                    return *afterLockAll;
                }
                return readsToSecure == 0 ? 0u : *afterLockAll;
            }
            const std::uint32_t s = statuses[std::min(next, statuses.size() - 1)];
            ++next;
            return s;
        };
        c.askUser = [this] {
            calls.push_back("ask");
            return answer.value_or(0);
        };
        c.forceEncryptAll = [this] {
            calls.push_back("encrypt");
            afterLockAll = statuses.back();
        };
        c.waitOneSecond = [this] { ++waits; };
        c.shutdownAgent = [this] {
            calls.push_back("shutdown");
            agentFlags().shutDown = true;
        };
        c.errorBox = [this](std::uint32_t id) { calls.push_back("box " + std::to_string(id)); };
        return c;
    }
};

class ShutdownQueryTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::resetAgentFlags(); }
    void TearDown() override { testing::resetAgentFlags(); }
};

TEST_F(ShutdownQueryTest, StatusAnswerAndLockAllDecideTheOutcome) {
    struct Case {
        std::uint32_t status;  // 3 turns to 1 after two more reads
        int answer;            // 0 no, 1 end now, 2 lock all
        bool secures;          // lock-all reaches 0 within the reads allowed
        int result;
        std::vector<std::string> calls;
        bool stopRequestedAfter;
        int busyAfter;
    };
    const std::vector<std::string> shut{"shutdown"};
    const Case cases[] = {
        {0, 0, true, 2, shut, true, 1},
        {4, 0, true, 2, shut, true, 1},
        {1, 0, true, 0, {"ask"}, false, 0},
        {1, 1, true, 2, {"ask", "shutdown"}, true, 1},
        {1, 2, true, 2, {"ask", "encrypt", "shutdown"}, true, 0},
        {1, 2, false, 0, {"ask", "encrypt", "box 637"}, false, 0},
        {3, 0, true, 0, {"ask"}, false, 0},
        {3, 1, true, 2, {"ask", "shutdown"}, true, 1},
        {3, 2, true, 2, {"ask", "encrypt", "shutdown"}, true, 0},
        {3, 2, false, 0, {"ask", "encrypt", "box 637"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.answer) + " " +
                     std::to_string(c.secures));
        testing::resetAgentFlags();
        Fake fake;
        fake.statuses =
            c.status == 3 ? std::vector<std::uint32_t>{3, 3, 1} : std::vector<std::uint32_t>{c.status};
        fake.answer = c.answer;
        // Secured at the 15th read, or still awaiting after it.
        fake.readsToSecure = c.secures ? 14 : 1000;
        EXPECT_EQ(QueryAgentShutdown(fake.calls_(), false), c.result);
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(agentFlags().stopRequested.load(), c.stopRequestedAfter);
        EXPECT_EQ(agentFlags().busy.load(), c.busyAfter);
        if (c.answer == 2 && c.status != 0 && c.status != 4) {
            EXPECT_EQ(fake.waits, (c.status == 3 ? 2 : 0) + 14);
        }
    }
}

TEST_F(ShutdownQueryTest, WithoutTheDialogNobodyIsAsked) {
    for (std::uint32_t status : {0u, 1u, 2u, 4u}) {
        testing::resetAgentFlags();
        Fake fake;
        fake.statuses = {status};
        EXPECT_EQ(QueryAgentShutdown(fake.calls_(), true), 2);
        EXPECT_EQ(fake.calls, std::vector<std::string>{"shutdown"});
    }
}

TEST_F(ShutdownQueryTest, ASecondQueryAfterShutdownAnswersAtOnce) {
    Fake fake;
    fake.statuses = {0};
    EXPECT_EQ(QueryAgentShutdown(fake.calls_(), false), 2);
    Fake again;
    again.statuses = {1};
    EXPECT_EQ(QueryAgentShutdown(again.calls_(), false), 2);
    EXPECT_TRUE(again.calls.empty());
    EXPECT_EQ(again.next, 0u);
}

TEST_F(ShutdownQueryTest, WaitsForTheDaemonCallAndAnAbortedScan) {
    Fake fake;
    fake.statuses = {3};
    agentFlags().daemonCall = true;
    ShutdownQueryCalls calls = fake.calls_();
    calls.waitOneSecond = [&] {
        ++fake.waits;
        // The daemon call ends after three seconds; a scan then gives up.
        if (fake.waits == 3) agentFlags().daemonCall = false;
        if (fake.waits == 5) agentFlags().scanAborted = true;
    };
    fake.answer = 1;
    EXPECT_EQ(QueryAgentShutdown(calls, false), 2);
    EXPECT_EQ(fake.waits, 5);
    EXPECT_EQ(fake.next, 3u);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"ask", "shutdown"}));
}

// The uninstall waits as the query does (the daemon call, then a check that
// runs until it ends or gives up) and then always shuts down, asking nobody.
TEST_F(ShutdownQueryTest, UninstallWaitsForTheDaemonCallAndTheCheckThenShutsDown) {
    struct Case {
        std::string name;
        std::vector<std::uint32_t> statuses;
        int daemonCallSeconds = 0;
        int abortAtWait = 0;  // the scan gives up at this wait (0: never)
        bool staleAbort = false;
        int waits = 0;
    };
    const Case cases[] = {
        {"secured at once", {0}},
        {"files exposed: nobody asked", {1}},
        {"checking until the pass ends", {3, 3, 3, 2}, 0, 0, false, 3},
        {"checking until the scan gives up", {3}, 0, 4, false, 4},
        {"the daemon call first", {3, 0}, 2, 0, false, 3},
        {"an abort left from before does not cut the wait", {3, 3, 0}, 0, 0, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetAgentFlags();
        Fake fake;
        fake.statuses = c.statuses;
        fake.answer = 2;
        agentFlags().daemonCall = c.daemonCallSeconds > 0;
        agentFlags().scanAborted = c.staleAbort;
        ShutdownQueryCalls calls = fake.calls_();
        calls.waitOneSecond = [&] {
            ++fake.waits;
            if (fake.waits == c.daemonCallSeconds) agentFlags().daemonCall = false;
            if (fake.waits == c.abortAtWait) agentFlags().scanAborted = true;
        };
        UninstallAgent(calls);
        EXPECT_EQ(fake.waits, c.waits);
        EXPECT_EQ(fake.calls, std::vector<std::string>{"shutdown"});
        EXPECT_EQ(agentFlags().busy, 1) << "nothing of the agent runs again";
        EXPECT_TRUE(agentFlags().stopRequested);
    }
}

}  // namespace
}  // namespace osv::korvid
