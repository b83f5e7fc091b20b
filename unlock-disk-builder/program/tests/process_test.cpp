// The program as a real process, without a display.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <thread>

#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/window.h"

namespace fs = std::filesystem;

namespace {

class TobrinelProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(temp.dir() / "product");
        fs::create_directories(out());
        std::ofstream(temp.dir() / "product" / "P.EXE") << "program";
        std::ofstream(temp.dir() / "product" / "TOBRINEL.INI") << "[SETUP]\nProg, no, no, P.EXE\n"
                                                                  "[INCLUDE]\nMOUSE.COM, yes, no\n";
    }
    std::string out() const { return (temp.dir() / "out").string(); }
    // Runs the program without a display; standard error joins the output.
    std::pair<int, std::string> run(const std::string& args) {
        osv::testing::ChildProcess child({"/bin/sh", "-c",
                                          "exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                              std::string(OSV_TOBRINEL_EXE) + "' " + args + " 2>&1"});
        auto status = child.wait(std::chrono::seconds(60));
        return {status.value_or(-1), child.output()};
    }
    osv::testing::TempRoot temp;
};

TEST_F(TobrinelProcess, WithoutADisplayItNeedsAuto) {
    auto [status, output] = run("/DEST '" + out() + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("needs a display"), std::string::npos) << output;
}

TEST_F(TobrinelProcess, ARefusedUserEndsWithStatusOne) {
    // The security library is not installed in this machine root: nobody is logged on.
    auto [status, output] = run("/AUTO /DEST '" + out() + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("You are not logged on to Ostrival."), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(fs::path(out()) / "P.EXE"));
}

}  // namespace

namespace {

TEST_F(TobrinelProcess, ASecondCopyEndsAndWmCloseEndsTheFirst) {
    // The installer's window, which waits for the builder to finish.
    const osv::win::Msg termination = osv::win::registerWindowMessage("QIW_LaunchTermination");
    ASSERT_NE(termination, 0u);
    int terminations = 0;
    osv::win::Window installer(
        "QIWSETUP", "Setup", [&](osv::win::Hwnd h, osv::win::Msg m, osv::win::WParam w, osv::win::LParam l) {
            if (m == termination) ++terminations;
            return osv::win::defWindowProc(h, m, w, l);
        });
    const std::string command = "exec env QT_QPA_PLATFORM=offscreen '" + std::string(OSV_TOBRINEL_EXE) +
                                "' /INSTALL /DEST '" + out() + "' 2>&1";
    osv::testing::ChildProcess first({"/bin/sh", "-c", command});
    osv::win::Hwnd window = 0;
    for (int i = 0; i < 400 && window == 0 && first.running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        window = osv::win::findWindow("WBrevoss");
    }
    ASSERT_NE(window, 0u) << first.output();

    osv::testing::ChildProcess second({"/bin/sh", "-c", command});
    EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0) << second.output();
    EXPECT_TRUE(first.running());
    // The copy that handed over did not announce the end of the installation.
    osv::win::processPendingMessages();
    EXPECT_EQ(terminations, 0);

    ASSERT_TRUE(osv::win::postMessage(window, osv::win::kWmClose, 0, 0));
    EXPECT_EQ(first.wait(std::chrono::seconds(30)), 0) << first.output();
    // The first copy, in installation mode, announced its end to every window.
    for (int i = 0; i < 100 && terminations == 0; ++i) {
        osv::win::processPendingMessages();
        if (terminations == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(terminations, 1);
}

}  // namespace
