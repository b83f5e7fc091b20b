// The control center as real processes on a workstation installed in the
// machine root: an agent-like process logs a user on, and the sheet, started
// afterwards, works through the shared security library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audit-log-library/trelmark.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/window.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kernel/user.h"

namespace osv::kvx::testing {
namespace {

using osv::testing::ChildProcess;

class MirkaProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ws = std::make_unique<LogonWorkstation>();
        ws->addUser({.name = "ann", .password = "Ann-pass1", .userClass = 4002, .rights = 0xff});
        ws->addUser({.name = "bob", .password = "Bob-pass1", .userClass = 4003});
        ws->addUser({.name = "cal", .password = "Cal-pass1", .userClass = 4002, .rights = 0});
        ws->addUser({.name = "GUEST", .password = "Guest-1", .userClass = 4004, .id = guestIdentifier()});
    }
    void TearDown() override { logOff(); }

    // The agent-like process logs the user on and stays for the session.
    void logOn(const std::string& name, const std::string& password) {
        agent = std::make_unique<ChildProcess>(std::vector<std::string>{OSV_LIBRARY_CHILD});
        ASSERT_EQ(agent->ask("init"), "1 0 0");
        ASSERT_EQ(agent->ask("logon " + name + " " + password), "1 0 0");
    }
    void logOff() {
        if (!agent) return;
        EXPECT_EQ(agent->ask("term"), "1 0 0");
        agent->send("quit");
        EXPECT_EQ(agent->wait(), 0);
        agent.reset();
    }
    // The sheet driven through the actions; its status and its lines.
    std::pair<int, std::string> sheet(const std::string& actions) {
        ChildProcess child(
            {"/bin/sh", "-c", "exec '" + std::string(OSV_MIRKA_SHEET_CHILD) + "' " + actions + " 2>&1"});
        auto status = child.wait(std::chrono::seconds(60));
        return {status.value_or(-1), child.output()};
    }
    // A fresh process logs on: "<result> <code> <reason>".
    std::string logOnElsewhere(const std::string& name, const std::string& password) {
        ChildProcess other({OSV_LIBRARY_CHILD});
        EXPECT_EQ(other.ask("init"), "1 0 0");
        std::string answer = other.ask("logon " + name + " " + password);
        other.ask("term");
        other.send("quit");
        other.wait();
        return answer;
    }

    osv::testing::TempRoot root;
    std::unique_ptr<LogonWorkstation> ws;
    std::unique_ptr<ChildProcess> agent;
};

bool has(const std::string& output, const std::string& line) {
    return output.find(line + "\n") != std::string::npos;
}

TEST_F(MirkaProcess, EachKindOfUserSeesItsPages) {
    const struct {
        const char* who;
        const char* password;
        const char* pages;
    } rows[] = {
        {"ann", "Ann-pass1", "pages 3103 3104 3105 3106 3109 3108 100"},
        {"bob", "Bob-pass1", "pages 3103 3104 100"},
        {"cal", "Cal-pass1", "pages 3103 3104 3108 100"},
    };
    for (const auto& row : rows) {
        logOn(row.who, row.password);
        auto [status, output] = sheet("");
        EXPECT_EQ(status, 0) << row.who << output;
        EXPECT_TRUE(has(output, row.pages)) << row.who << output;
        logOff();
    }
}

TEST_F(MirkaProcess, RefusedStartsEndWithTheirMessage) {
    const struct {
        const char* who;  // nullptr: nobody logs on
        const char* password;
        const char* message;
    } rows[] = {
        {"GUEST", "Guest-1", "box The Guest user cannot view or change security settings."},
        {nullptr, nullptr, "box You are not logged on to Ostrival. Please restart the computer and log on."},
    };
    for (const auto& row : rows) {
        if (row.who) logOn(row.who, row.password);
        auto [status, output] = sheet("");
        EXPECT_EQ(status, 1) << output;
        EXPECT_TRUE(has(output, row.message)) << output;
        EXPECT_EQ(output.find("pages"), std::string::npos) << output;
        logOff();
    }
}

TEST_F(MirkaProcess, APasswordChangedOnThePageLogsOnElsewhere) {
    logOn("ann", "Ann-pass1");
    auto [status, output] = sheet("password Ann-pass1 Ann-pass2 ok");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("box"), std::string::npos) << output;
    logOff();
    EXPECT_EQ(logOnElsewhere("ann", "Ann-pass2"), "1 0 0");
    EXPECT_NE(logOnElsewhere("ann", "Ann-pass1").substr(0, 2), "1 ");
}

TEST_F(MirkaProcess, APasswordFromTheHistoryKeepsThePage) {
    logOn("ann", "Ann-pass1");
    auto [status, output] = sheet("password Ann-pass1 Ann-pass1 ok");
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(has(output, "box This password has been used previously. It cannot be reused.")) << output;
    EXPECT_TRUE(has(output, "page 3103")) << output;
}

TEST_F(MirkaProcess, RulesAndKeySizeAreWrittenForReal) {
    logOn("ann", "Ann-pass1");
    // Key sizes run from 360 to 512 bits on this workstation.
    auto [status, output] = sheet("rules 60 5 8 4 keysize 448 ok config");
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(has(output, "config 60 5 8 4 448 1")) << output;
}

TEST_F(MirkaProcess, SwitchingAuditingTellsTheAgentAndClearLogLeavesOneRecord) {
    ChildProcess agentWindow({OSV_LIBRARY_CHILD, "agent", "KorvidTest"});
    ASSERT_EQ(agentWindow.readLine().value_or("").substr(0, 7), "window ");
    logOn("ann", "Ann-pass1");
    // Auditing is configured but nobody started it: off first, then on.
    for (const char* state : {"off", "on"}) {
        auto [status, output] = sheet(std::string("audit ") + state + " ok config");
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(has(output, std::string("config 90 30 6 10 512 ") + (state[1] == 'n' ? "1" : "0")))
            << output;
    }
    EXPECT_EQ(agentWindow.readLine(std::chrono::seconds(10)), "command 13135");
    // A logon names the user the new log starts with.
    EXPECT_EQ(agent->ask("audit 0 ANN"), "1");
    EXPECT_EQ(agent->ask("audit 15 before-clear"), "1");
    EXPECT_EQ(agent->ask("flush"), "1");
    const auto records = [] {
        std::vector<std::string> texts;
        CTrelmark log;
        char path[TRELMARK_PATH_SIZE] = {};
        ReturnTrelmarkPath(path);
        if (!log.OpenFile(path)) return texts;
        HV_AUDITINFO record{};
        while (log.ReadAuditRecord(&record))
            texts.push_back(std::to_string(record.code) + " " + record.user + " " + record.data1);
        return texts;
    };
    {
        auto [status, output] = sheet("clear-log cancel");
        EXPECT_TRUE(
            has(output, "box Warning, this will clear all of the entries in the audit log. Continue?"));
        const std::vector<std::string> kept = records();
        EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                                [](const std::string& r) { return r.ends_with(" before-clear"); }),
                  1)
            << output;
    }
    {
        auto [status, output] = sheet("clear-log ok");
        EXPECT_EQ(output.find("could not be reset"), std::string::npos) << output;
        // The new log's first record may still wait in the shared buffer.
        agent->ask("flush");
        const std::vector<std::string> left = records();
        ASSERT_EQ(left.size(), 1u) << output;
        EXPECT_EQ(left[0].substr(0, 3), "58 ") << left[0];
    }
}

TEST_F(MirkaProcess, ASecondCopyEndsAndTheFirstStaysAlone) {
    logOn("ann", "Ann-pass1");
    ChildProcess first(
        {"/bin/sh", "-c", "exec env QT_QPA_PLATFORM=offscreen '" + std::string(OSV_MIRKA_EXE) + "' 2>&1"});
    osv::win::Hwnd window = 0;
    for (int i = 0; i < 5000 && window == 0 && first.running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        window = osv::win::findWindow("#32770", "Tavisk Ostrival Control Center");
    }
    ASSERT_NE(window, 0u) << first.output();
    ChildProcess second(
        {"/bin/sh", "-c", "exec env QT_QPA_PLATFORM=offscreen '" + std::string(OSV_MIRKA_EXE) + "' 2>&1"});
    EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0) << second.output();
    EXPECT_TRUE(first.running());
    EXPECT_EQ(osv::win::findWindow("#32770", "Tavisk Ostrival Control Center"), window);
}

}  // namespace
}  // namespace osv::kvx::testing
