// The program as a real process on a workstation installed in the machine
// root: an agent-like process logs a user on, and the builder, started
// afterwards, takes that user over through the shared security library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/messages.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/window.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kernel/user.h"

namespace fs = std::filesystem;

namespace osv::kvx::testing {
namespace {

class BuilderLogonProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ws = std::make_unique<LogonWorkstation>();
        ws->addUser({.name = "ann", .password = "Ann-pass1"});
        ws->addUser({.name = "GUEST", .password = "Guest-1", .userClass = 4004, .id = guestIdentifier()});
        const fs::path product = root.dir() / "product";
        fs::create_directories(product);
        fs::create_directories(out());
        std::ofstream(product / "P.EXE") << "program";
        std::ofstream(product / "TOBRINEL.INI") << "[SETUP]\nProg, no, no, P.EXE\n"
                                                   "[INCLUDE]\nMOUSE.COM, yes, no\n";
    }
    void TearDown() override {
        if (agent) {
            EXPECT_EQ(agent->ask("term"), "1 0 0");
            agent->send("quit");
            EXPECT_EQ(agent->wait(), 0);
        }
    }
    std::string out() const { return (root.dir() / "out").string(); }

    // The agent-like process logs the user on and stays for the session.
    void logOn(const std::string& name, const std::string& password) {
        agent = std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_LIBRARY_CHILD});
        ASSERT_EQ(agent->ask("init"), "1 0 0");
        ASSERT_EQ(agent->ask("logon " + name + " " + password), "1 0 0");
    }
    // The builder without a display; standard error joins the output.
    std::pair<int, std::string> run(const std::string& args) {
        osv::testing::ChildProcess child({"/bin/sh", "-c",
                                          "exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                              std::string(OSV_TOBRINEL_EXE) + "' " + args + " 2>&1"});
        auto status = child.wait(std::chrono::seconds(60));
        return {status.value_or(-1), child.output()};
    }

    osv::testing::TempRoot root;
    std::unique_ptr<LogonWorkstation> ws;
    std::unique_ptr<osv::testing::ChildProcess> agent;
};

TEST_F(BuilderLogonProcess, ALoggedOnUserBuildsUnattendedIntoTheFolder) {
    logOn("ann", "Ann-pass1");
    auto [status, output] = run("/AUTO /DEST '" + out() + "'");
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(fs::exists(fs::path(out()) / "P.EXE")) << output;
    // Unattended: no question and no saved-successfully box.
    EXPECT_EQ(output.find("saved successfully"), std::string::npos) << output;
}

TEST_F(BuilderLogonProcess, RefusedUsersEndWithTheirMessageAndStatusOne) {
    const struct {
        const char* who;  // nullptr: nobody logs on
        const char* password;
        const char* message;
    } rows[] = {
        {"GUEST", "Guest-1", "Insufficient rights to create an Emergency UnLock disk."},
        {nullptr, nullptr, "You are not logged on to Ostrival. Please restart the computer and log on."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.who ? row.who : "nobody");
        if (row.who) logOn(row.who, row.password);
        auto [status, output] = run("/AUTO /DEST '" + out() + "'");
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(row.message), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(fs::path(out()) / "P.EXE"));
        if (agent) {
            EXPECT_EQ(agent->ask("term"), "1 0 0");
            agent->send("quit");
            EXPECT_EQ(agent->wait(), 0);
            agent.reset();
        }
    }
}

TEST_F(BuilderLogonProcess, InstallingWithNobodyLoggedOnRunsAndEndsOnWmClose) {
    osv::testing::ChildProcess builder(
        {"/bin/sh", "-c",
         "exec env QT_QPA_PLATFORM=offscreen '" + std::string(OSV_TOBRINEL_EXE) + "' /INSTALL 2>&1"});
    // The close is posted as soon as the window can be reached, which is
    // mostly while the program still starts: it must end the program all the
    // same, not be lost before the window shows.
    osv::win::Hwnd window = 0;
    for (int i = 0; i < 10000 && window == 0 && builder.running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        window = osv::win::findWindow("WBrevoss");
    }
    ASSERT_NE(window, 0u) << builder.output();
    ASSERT_TRUE(osv::win::postMessage(window, osv::win::kWmClose, 0, 0));
    EXPECT_EQ(builder.wait(std::chrono::seconds(30)), 0) << builder.output();
}

}  // namespace
}  // namespace osv::kvx::testing
