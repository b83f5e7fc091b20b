// Activity as a real X server's idle time tells it, on a virtual server of
// the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "agent/idle_activity.h"
#include "agent/tests/support/x_input.h"
#include "platform/monitor/tests/support/x_server.h"

namespace osv::korvid {
namespace {

using namespace std::chrono_literals;

// Reads activity through the hook before input, after it and after a reset, then calls the X
// source directly with DISPLAY unset, a process-wide variable each test sets up for itself.
TEST(IdleTimeOfX, InputAfterAResetIsActivity) {
    if (!monitor::testing::VirtualXServer::installed()) GTEST_SKIP() << "no Xvfb";
    monitor::testing::VirtualXServer server;
    ASSERT_TRUE(server.started());
    ::setenv("DISPLAY", server.display().c_str(), 1);
    setIdleTimeSource(nullptr);
    StartSLMouseHook();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(GetSLMouseActivity(), 0);
    ASSERT_TRUE(testing::touchDisplay(server.display()));
    EXPECT_EQ(GetSLMouseActivity(), 1);
    ResetSLMouseActivity();
    // Quiet time after the reset: the touch already reported must not count again.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(GetSLMouseActivity(), 0);
    StopSLMouseHook();
    setIdleTimeSource(nullptr);
    ::unsetenv("DISPLAY");
}

TEST(IdleTimeOfX, WithoutADisplayThereIsNoAnswer) {
    ::unsetenv("DISPLAY");
    // The second parentheses call the source; an empty optional keeps "no answer" distinct from an
    // idle time of zero.
    EXPECT_EQ(xIdleTimeSource()(), std::nullopt);
}

}  // namespace
}  // namespace osv::korvid
