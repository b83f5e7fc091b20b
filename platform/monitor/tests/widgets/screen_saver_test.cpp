// The X server's own screen saver, on a virtual X server of the test's own.
#include <cstdlib>

#include "platform/monitor/tests/support/x_server.h"
#include "platform/monitor/tests/widgets/monitor_fixture.h"

namespace osv::monitor::testing {
namespace {

class ScreenSaverTest : public MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        if (!VirtualXServer::installed()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
        server_ = std::make_unique<VirtualXServer>();
        ASSERT_TRUE(server_->started()) << "Xvfb did not start";
        if (const char* previous = std::getenv("DISPLAY")) previous_ = previous;
        ::setenv("DISPLAY", server_->display().c_str(), 1);
    }
    void TearDown() override {
        if (previous_)
            ::setenv("DISPLAY", previous_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        server_.reset();
        MonitorTest::TearDown();
    }

    std::unique_ptr<VirtualXServer> server_;
    std::optional<std::string> previous_;
};

TEST_F(ScreenSaverTest, TurnOffWinScrnSaverSwitchesTheServersSaverOffWhereTheLockTakesItsPlace) {
    server_->setSaver(600, 300);
    TurnOffWinScrnSaver();
    // Off, the other settings kept.
    EXPECT_EQ(server_->saver(), std::make_pair(0, 300));

    // A process that shows no lock leaves the saver to guard the screen.
    server_->setSaver(600, 300);
    setPromptPlaceOverride(PromptPlace::Terminal);
    TurnOffWinScrnSaver();
    EXPECT_EQ(server_->saver(), std::make_pair(600, 300));
}

}  // namespace
}  // namespace osv::monitor::testing
