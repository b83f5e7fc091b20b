// The control center as real processes on a workstation installed in the
// machine root: an agent-like process logs a user on, and the sheet, started
// afterwards, works through the shared security library.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audit-log-library/trelmark.h"
#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/window.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kernel/user.h"

namespace osv::kvx::testing {
namespace {

using osv::testing::ChildProcess;

// Each test gets its own root, users and agent. Child processes take no handle from the fixture:
// what a sheet stores is checked by starting another process and asking that one.
class MirkaProcess : public ::testing::Test {
  protected:
    // The users differ so that page lists can be told apart: "ann" and "cal" share class 4002 but
    // hold rights 0xff and 0, while "bob" is of class 4003 with no rights given.
    void SetUp() override {
        ws = std::make_unique<LogonWorkstation>();
        ws->addUser({.name = "ann", .password = "Ann-pass1", .userClass = 4002, .rights = 0xff});
        ws->addUser({.name = "bob", .password = "Bob-pass1", .userClass = 4003});
        ws->addUser({.name = "cal", .password = "Cal-pass1", .userClass = 4002, .rights = 0});
        ws->addUser({.name = "GUEST", .password = "Guest-1", .userClass = 4004, .id = guestIdentifier()});
    }
    // Runs after a failed assertion in the test body too, so the agent is still ended before the
    // workstation goes away. After an explicit logOff() it finds no agent and does nothing.
    void TearDown() override { logOff(); }

    // The agent-like process logs the user on and stays for the session.
    void logOn(const std::string& name, const std::string& password) {
        // Assigning here destroys a previous agent without its "term", so tests that log on
        // repeatedly call logOff() in between. ASSERT_EQ returns from this helper only; the
        // calling test carries on.
        agent = std::make_unique<ChildProcess>(std::vector<std::string>{OSV_LIBRARY_CHILD});
        ASSERT_EQ(agent->ask("init"), "1 0 0");
        ASSERT_EQ(agent->ask("logon " + name + " " + password), "1 0 0");
    }
    // The order is fixed: "term" needs a child that still answers, "quit" ends it, and wait()
    // collects the exit code. The reset at the end makes a second call harmless.
    void logOff() {
        if (!agent) return;
        EXPECT_EQ(agent->ask("term"), "1 0 0");
        agent->send("quit");
        EXPECT_EQ(agent->wait(), 0);
        agent.reset();
    }
    // The sheet driven through the actions; its status and its lines.
    std::pair<int, std::string> sheet(const std::string& actions) {
        // The actions go to the shell unquoted so that it splits them into arguments: "type 4003
        // lines" arrives as three. A path placed in them must therefore hold no spaces or shell
        // characters. With exec the sheet replaces the shell, so the status is its own.
        ChildProcess child(
            {"/bin/sh", "-c", "exec '" + std::string(OSV_MIRKA_SHEET_CHILD) + "' " + actions + " 2>&1"});
        // No status within sixty seconds becomes -1, which matches none of the expected values.
        // The output is taken after the wait, with standard error mixed in.
        auto status = child.wait(std::chrono::seconds(60));
        return {status.value_or(-1), child.output()};
    }
    // A fresh process logs on: "<result> <code> <reason>".
    std::string logOnElsewhere(const std::string& name, const std::string& password) {
        // The answer is returned unjudged because callers expect refusals as well as successes.
        // Every test calls logOff() first, so this process logs on with the fixture's session
        // ended.
        ChildProcess other({OSV_LIBRARY_CHILD});
        EXPECT_EQ(other.ask("init"), "1 0 0");
        std::string answer = other.ask("logon " + name + " " + password);
        other.ask("term");
        other.send("quit");
        other.wait();
        return answer;
    }

    // Declared first so that it is destroyed last, after the agent and the workstation that live
    // in it.
    osv::testing::TempRoot root;
    std::unique_ptr<LogonWorkstation> ws;
    std::unique_ptr<ChildProcess> agent;
};

bool has(const std::string& output, const std::string& line) {
    return output.find(line + "\n") != std::string::npos;
}

// Comparing the rows shows what decides: class 4002 brings 3108 even with rights 0, and the rights
// add 3105, 3106 and 3109. Since has() wants the newline after 100, an extra page at the end fails
// as well.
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
        // Without actions the child says its pages and then presses Cancel, which still counts as
        // status 0.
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
        // The row without a name starts the sheet with no agent at all; logOff() below then
        // returns at once.
        if (row.who) logOn(row.who, row.password);
        auto [status, output] = sheet("");
        EXPECT_EQ(status, 1) << output;
        EXPECT_TRUE(has(output, row.message)) << output;
        // The child says "pages" as soon as it is handed a sheet, so its absence shows that the
        // start was refused before that.
        EXPECT_EQ(output.find("pages"), std::string::npos) << output;
        logOff();
    }
}

TEST_F(MirkaProcess, APasswordChangedOnThePageLogsOnElsewhere) {
    logOn("ann", "Ann-pass1");
    // The child types the second password into both the new and the confirm edit. Any message box
    // would be echoed as "box", so the check below stands for an accepted change.
    auto [status, output] = sheet("password Ann-pass1 Ann-pass2 ok");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("box"), std::string::npos) << output;
    logOff();
    EXPECT_EQ(logOnElsewhere("ann", "Ann-pass2"), "1 0 0");
    // Only the result is compared, up to and including the blank, so the test does not depend on
    // which code and reason the refusal carries.
    EXPECT_NE(logOnElsewhere("ann", "Ann-pass1").substr(0, 2), "1 ");
}

// The password in use already counts as used, so changing it to itself is enough. "page 3103" is
// said only if the sheet is still open after OK; the child then cancels it, hence status 0.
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
    // This window must exist before any sheet runs, or the command would have no receiver. Reading
    // its "window" line first makes sure of that.
    ChildProcess agentWindow({OSV_LIBRARY_CHILD, "agent", "KorvidTest"});
    ASSERT_EQ(agentWindow.readLine().value_or("").substr(0, 7), "window ");
    logOn("ann", "Ann-pass1");
    // Auditing is configured but nobody started it: off first, then on.
    for (const char* state : {"off", "on"}) {
        auto [status, output] = sheet(std::string("audit ") + state + " ok config");
        EXPECT_EQ(status, 0) << output;
        // The second letter tells "on" from "off". The other five values are the workstation's own
        // and must come through both runs unchanged.
        EXPECT_TRUE(has(output, std::string("config 90 30 6 10 512 ") + (state[1] == 'n' ? "1" : "0")))
            << output;
    }
    EXPECT_EQ(agentWindow.readLine(std::chrono::seconds(10)), "command 13135");
    // A logon names the user the new log starts with.
    EXPECT_EQ(agent->ask("audit 0 ANN"), "1");
    // A recognisable record, so that the test can tell a log that was kept from one that was
    // started anew.
    EXPECT_EQ(agent->ask("audit 15 before-clear"), "1");
    // records() reads the log file itself, so the marker has to leave the shared buffer before
    // anything is counted.
    EXPECT_EQ(agent->ask("flush"), "1");
    // Reads the file afresh at each call and gives "<code> <user> <data1>" per record. A log that
    // cannot be opened gives an empty list, which fails both counts below.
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
        // The data comes last in the text, so its ending identifies the marker. Exactly one means
        // that Cancel neither cleared the log nor wrote the record twice.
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
        // ASSERT rather than EXPECT, because the next line indexes the first record. One record in
        // total also proves the marker gone.
        ASSERT_EQ(left.size(), 1u) << output;
        // The blank belongs to the comparison: without it a code such as 580 would pass too.
        EXPECT_EQ(left[0].substr(0, 3), "58 ") << left[0];
    }
}

TEST_F(MirkaProcess, ASecondCopyEndsAndTheFirstStaysAlone) {
    logOn("ann", "Ann-pass1");
    // The shell execs env, which in turn execs the program, so running() and wait() speak of the
    // program itself and not of a wrapper.
    ChildProcess first(
        {"/bin/sh", "-c", "exec env QT_QPA_PLATFORM=offscreen '" + std::string(OSV_MIRKA_EXE) + "' 2>&1"});
    osv::win::Hwnd window = 0;
    // Waits at least ten seconds (5000 rounds of 2 ms) for the window, but stops early when the
    // process dies, so that the assertion below can show its output.
    for (int i = 0; i < 5000 && window == 0 && first.running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        window = osv::win::findWindow("#32770", "Tavisk Ostrival Control Center");
    }
    // The second copy may start only once the first has its window; otherwise the two would race
    // and either could be the one to end.
    ASSERT_NE(window, 0u) << first.output();
    ChildProcess second(
        {"/bin/sh", "-c", "exec env QT_QPA_PLATFORM=offscreen '" + std::string(OSV_MIRKA_EXE) + "' 2>&1"});
    EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0) << second.output();
    EXPECT_TRUE(first.running());
    // The same handle as before shows that the window found is still the one of the first copy.
    EXPECT_EQ(osv::win::findWindow("#32770", "Tavisk Ostrival Control Center"), window);
}

// The users' pages, driven by a super user; "sue" is added per test so that
// the other tests keep their page lists.
class MirkaUsers : public MirkaProcess {
  protected:
    // The base has to run first: it creates the workstation that "sue" is added to.
    void SetUp() override {
        MirkaProcess::SetUp();
        ws->addUser({.name = "sue", .password = "Sue-pass1", .userClass = 4001, .rights = 0xff});
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    // A file that cannot be opened reads as an empty vector, so callers check existence or size
    // themselves.
    static std::vector<char> bytesOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A user of another workstation, exported there by itself: the file.
    std::string exportedElsewhere(const std::string& name, const std::string& password) {
        // The file goes into the fixture's own folder, outside the temporary root made below, and
        // so outlives that root.
        const std::string exported = file(name + ".DEU");
        // A second root with its own workstation, in place only until this function returns. Tests
        // call this before logOn(), so no agent of theirs is running meanwhile.
        osv::testing::TempRoot other;
        LogonWorkstation elsewhere;
        elsewhere.addUser({.name = name, .password = password, .userClass = 4002, .rights = 0xff});
        ChildProcess there({OSV_LIBRARY_CHILD});
        // The chain stops at the first step that fails, yet the child is ended in either case. An
        // empty path reports the failure, and callers assert on it before going on.
        const bool ok = there.ask("init") == "1 0 0" &&
                        there.ask("logon " + name + " " + password) == "1 0 0" &&
                        there.ask("export " + name + " " + exported) == "1 0 0";
        there.ask("term");
        there.send("quit");
        there.wait();
        return ok ? exported : std::string();
    }
    // The enterprise directory of the configuration, and the product folder
    // the enterprise library is loaded from.
    void enterprise(const std::string& directory, const std::string& productFolder) {
        // Both settings are stored where a process started later finds them, so this must precede
        // sheet(). Calling it again overwrites both, which lets a test go through several setups.
        ws->kernel().Config.ConsolePath.Set(directory);
        ws->storeConfig();
        osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival")
            .writeString("Directory", productFolder);
    }
    // A console database offering the users of these files.
    std::string consoleDatabase(const std::vector<std::string>& files) {
        // Returns the folder and not the database file, since enterprise() takes a directory. The
        // database is created before the first user is added to it.
        const auto folder = dir / "console";
        std::filesystem::create_directories(folder);
        const std::string db = (folder / "THVDUSER.DB").string();
        auto run = [](std::vector<std::string> argv) {
            ChildProcess console(std::move(argv));
            return console.wait(std::chrono::seconds(30)).value_or(-1);
        };
        EXPECT_EQ(run({OSV_HVADB_CONSOLE, "create", db}), 0);
        for (const auto& f : files) EXPECT_EQ(run({OSV_HVADB_CONSOLE, "add-user", db, f}), 0);
        return folder.string();
    }
    // Named after the process, so test programs running side by side keep apart. Tests within one
    // process share the name, which is why the destructor has to remove the folder.
    std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("mirka-users-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    ~MirkaUsers() override { std::filesystem::remove_all(dir); }
};

// Unlike has(), this accepts text anywhere in a line, as needed for one name within a list. A
// blank before the name keeps it from matching the end of a longer one.
bool contains(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

TEST_F(MirkaUsers, ACreatedSecondaryUserLogsOnWithTheTemporaryPassword) {
    logOn("sue", "Sue-pass1");
    // "lines" comes after "apply" and before "ok", so it shows the list once the user is stored
    // and while the sheet is still open.
    auto [status, output] = sheet("create 4003 dan Dan-temp1 apply lines ok");
    EXPECT_EQ(status, 0) << output;
    // The blank after the number requires at least one name in the list.
    EXPECT_TRUE(contains(output, "lines 3105 ")) << output;
    EXPECT_TRUE(contains(output, " DAN") || contains(output, " dan")) << output;
    EXPECT_FALSE(contains(output, "box ")) << output;
    logOff();
    // A temporary password logs on and asks for a new one at once.
    EXPECT_EQ(logOnElsewhere("dan", "Dan-temp1"), "0 27 2007");
}

TEST_F(MirkaUsers, RenameAndRightsThroughPropertiesAreStored) {
    logOn("sue", "Sue-pass1");
    {
        // Rights are hex: 29 is binary 101001, so bits 0, 3 and 5 are set and the boxes 4025, 4028
        // and 4030 get ticked, the other five cleared.
        auto [status, output] = sheet("type 4002 props cal carl 29 apply ok");
        EXPECT_EQ(status, 0) << output;
        EXPECT_FALSE(contains(output, "box ")) << output;
    }
    // A second process reads the user back, so the values come from storage and not from the first
    // sheet's memory. The type must be chosen again, since lines are looked up only in the list on
    // show.
    auto [status, output] = sheet("type 4002 show carl lines");
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(contains(output, "props CARL 29\n") || contains(output, "props carl 29\n")) << output;
    EXPECT_FALSE(contains(output, "no line")) << output;
    logOff();
    // The old password under the new name: renaming leaves the password valid.
    EXPECT_EQ(logOnElsewhere("carl", "Cal-pass1"), "1 0 0");
}

TEST_F(MirkaUsers, ARemovedUserIsGoneAfterApply) {
    logOn("sue", "Sue-pass1");
    {
        auto [status, output] = sheet("type 4003 remove bob apply lines ok");
        EXPECT_EQ(status, 0) << output;
        // Here a box is expected: the child has Yes queued for the question that Remove asks.
        EXPECT_TRUE(contains(output, "box ")) << output;
        EXPECT_FALSE(contains(output, "no line")) << output;
        // "bob" is the only user of type 4003, so the list has to be empty.
        EXPECT_TRUE(has(output, "lines 3105")) << output;
    }
    auto [status, output] = sheet("type 4003 lines");
    EXPECT_TRUE(has(output, "lines 3105")) << output;
    logOff();
    EXPECT_NE(logOnElsewhere("bob", "Bob-pass1").substr(0, 2), "1 ");
}

TEST_F(MirkaUsers, AnExportHoldsTheLibrarysBytesAndOnlyItsOwnerReadsIt) {
    logOn("sue", "Sue-pass1");
    const std::string exported = file("ann.DEU");
    const std::string direct = file("direct.DEU");
    // The last argument answers the private key question with No.
    auto [status, output] = sheet("type 4002 export ann " + exported + " n");
    EXPECT_EQ(status, 0) << output;
    EXPECT_FALSE(contains(output, "box Export")) << output;
    ASSERT_TRUE(std::filesystem::exists(exported)) << output;
    // The agent, logged on as the same user, exports the same record without the sheet, which
    // gives the bytes to compare with.
    ASSERT_EQ(agent->ask("export ann " + direct), "1 0 0");
    // The library hands out its whole buffer; the file holds the record's
    // length of it.
    const std::vector<char> file = bytesOf(exported);
    std::vector<char> whole = bytesOf(direct);
    ASSERT_GE(file.size(), 28u);
    // Keeps the iterator below within the buffer. With a file of 300 bytes and a buffer of 1000,
    // the last 700 must be zero and the first 300 equal.
    ASSERT_LE(file.size(), whole.size());
    EXPECT_TRUE(std::all_of(whole.begin() + static_cast<std::ptrdiff_t>(file.size()), whole.end(),
                            [](char c) { return c == 0; }));
    whole.resize(file.size());
    EXPECT_EQ(file, whole);
    const auto perms = std::filesystem::status(exported).permissions();
    // The mask drops the special bits; what remains must be exactly read and write for the owner.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(MirkaUsers, ASecondaryUserImportsAKeyChainUserAndRemovesOne) {
    // A user of another workstation, exported there by itself.
    const std::string exported = exportedElsewhere("far", "Far-pass1");
    ASSERT_FALSE(exported.empty());
    logOn("bob", "Bob-pass1");
    {
        // Signed by a workstation this one does not know: the warning, then
        // OK takes the user.
        auto [status, output] = sheet("kc-import " + exported + " apply lines ok");
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(has(output, "warning FAR")) << output;
        EXPECT_FALSE(contains(output, "import error")) << output;
        EXPECT_TRUE(contains(output, "lines 3104 ")) << output;
        EXPECT_TRUE(contains(output, " FAR")) << output;
    }
    {
        // The first "lines" runs before the removal and shows that the import was stored by the
        // earlier process. Names are matched without regard to case, so "far" finds FAR.
        auto [status, output] = sheet("goto 3104 lines remove far apply lines ok");
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(contains(output, " FAR")) << output;
        EXPECT_FALSE(contains(output, "no line")) << output;
    }
    // Only this fresh run proves the removal, since the output above holds the list from before it
    // as well.
    auto [status, output] = sheet("goto 3104 lines");
    EXPECT_TRUE(contains(output, "lines 3104 ")) << output;
    EXPECT_FALSE(contains(output, " FAR")) << output;
}

TEST_F(MirkaUsers, TheCommandLinesFileJoinsTheKeyChainOnOk) {
    const std::string exported = exportedElsewhere("far", "Far-pass1");
    ASSERT_FALSE(exported.empty());
    logOn("sue", "Sue-pass1");
    {
        // "/k" has to come first, as the child looks for it only there. No action changes the
        // page, so "current 3104" shows that the sheet opened on the Key Chain by itself.
        auto [status, output] = sheet("/k " + exported + " current lines ok");
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(has(output, "current 3104")) << output;
        EXPECT_TRUE(has(output, "box Selected user was successfully added to the Key Chain.")) << output;
        EXPECT_TRUE(contains(output, " FAR*")) << output;
        EXPECT_TRUE(has(output, "warning FAR")) << output;
    }
    // Stored as a key-chain user: in the Key Chain, in none of the types.
    auto [status, output] = sheet("goto 3104 lines type 4002 lines type 4003 lines");
    EXPECT_TRUE(contains(output, " FAR*")) << output;
    // First and last occurrence coincide, so across the three lists the name appears once; the
    // line above excludes its appearing not at all.
    EXPECT_EQ(output.find(" FAR"), output.rfind(" FAR")) << output;
}

TEST_F(MirkaUsers, CancelWhileLoadingClosesTheSheet) {
    logOn("sue", "Sue-pass1");
    // The child presses Cancel from inside the loading dialog, then still asks for the lines of
    // the closed sheet.
    auto [status, output] = sheet("cancel-load lines");
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(has(output, "sheet closed")) << output;
    // The users were being read, and none reached the page.
    EXPECT_TRUE(contains(output, "loading ")) << output;
    EXPECT_TRUE(has(output, "lines 3104")) << output;
    EXPECT_FALSE(contains(output, "box ")) << output;
}

TEST_F(MirkaUsers, TheGuestsLogonsRemainingTakeZeroButNotAThousand) {
    logOn("sue", "Sue-pass1");
    {
        // 1000 is refused, so the child says "kept" and cancels the dialog; 0 is taken and closes
        // it. Exactly one "kept" therefore separates the two.
        auto [status, output] = sheet("type 4004 guest GUEST 1000 guest GUEST 0 apply ok");
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(has(output, "box The Logons Remaining is out of range. Set a value between 0 and 999."))
            << output;
        EXPECT_EQ(output.find("kept"), output.rfind("kept")) << output;
        EXPECT_TRUE(has(output, "kept")) << output;
    }
    auto [status, output] = sheet("type 4004 logons GUEST");
    EXPECT_TRUE(has(output, "logons 0")) << output;
}

TEST_F(MirkaUsers, ADownloadedUserIsStoredAndLogsOn) {
    const std::string exported = exportedElsewhere("far", "Far-pass1");
    ASSERT_FALSE(exported.empty());
    // The database needs the exported file, and the sheet needs the database, so this order cannot
    // be changed.
    enterprise(consoleDatabase({exported}), OSV_HVADB32_DIR);
    logOn("sue", "Sue-pass1");
    {
        // The user was exported with class 4002 but is downloaded as 4003, and has to appear under
        // the type chosen here.
        auto [status, output] = sheet("download 4003 far apply lines ok");
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(has(output, "offered FAR") || has(output, "offered far")) << output;
        EXPECT_FALSE(contains(output, "box ")) << output;
        EXPECT_TRUE(contains(output, " FAR")) << output;
    }
    auto [status, output] = sheet("type 4003 lines");
    EXPECT_TRUE(contains(output, "lines 3105 ") && contains(output, " FAR")) << output;
    logOff();
    // The password of the other workstation is taken; the library asks for
    // a new one at the first logon here.
    EXPECT_EQ(logOnElsewhere("far", "Far-pass1"), "0 27 2007");
    // A wrong password gets another answer, so the one above really shows that the password was
    // accepted.
    EXPECT_NE(logOnElsewhere("far", "Wrong-pass1"), "0 27 2007");
}

TEST_F(MirkaUsers, DownloadIsOfferedOnlyWithADatabaseAndNeedsItsLibrary) {
    const std::string exported = exportedElsewhere("far", "Far-pass1");
    ASSERT_FALSE(exported.empty());
    const std::string console = consoleDatabase({exported});
    // One empty folder serves two rows: as a directory without a database, and as a product folder
    // without the library.
    const auto empty = dir / "no-library";
    std::filesystem::create_directories(empty);
    const struct {
        std::string directory;
        std::string product;
        const char* actions;
        const char* expected;
    } rows[] = {
        // No directory, or no database in it: Add User without Download.
        {"", OSV_HVADB32_DIR, "type 4003 add", "dialog 3119"},
        {empty.string(), OSV_HVADB32_DIR, "type 4003 add", "dialog 3119"},
        {"", OSV_HVADB32_DIR, "goto 3104 add", "file Import User"},
        {console, OSV_HVADB32_DIR, "type 4003 add", "dialog 3118"},
        {console, OSV_HVADB32_DIR, "goto 3104 add", "dialog 3120"},
        // The library missing from the product folder.
        {console, empty.string(), "download 4003 far", "box Could not read the console user database."},
    };
    logOn("sue", "Sue-pass1");
    for (const auto& row : rows) {
        // Each row replaces both settings before a new sheet starts, so no row depends on the one
        // before.
        enterprise(row.directory, row.product);
        auto [status, output] = sheet(std::string(row.actions) + " lines");
        EXPECT_EQ(status, 0) << row.actions << output;
        EXPECT_TRUE(contains(output, row.expected)) << row.actions << output;
        // The child would also say "offered FAR" if the list of users opened, so this covers the
        // offer as well as the stored user.
        EXPECT_FALSE(contains(output, " FAR")) << output;
    }
}

TEST_F(MirkaUsers, ANewPasswordSetThroughPropertiesLogsOnAndAnImportedUserGetsNone) {
    const std::string exported = exportedElsewhere("far", "Far-pass1");
    ASSERT_FALSE(exported.empty());
    enterprise(consoleDatabase({exported}), OSV_HVADB32_DIR);
    logOn("sue", "Sue-pass1");
    {
        auto [status, output] =
            sheet("type 4003 download 4003 far apply new-password bob Bob-new22 apply ok");
        EXPECT_EQ(status, 0) << output;
        EXPECT_FALSE(contains(output, "box ")) << output;
        EXPECT_FALSE(contains(output, "off 4021")) << output;
    }
    {
        // The library refuses a password for an imported user: the button is
        // off, whoever asks.
        auto [status, output] = sheet("type 4003 new-password far Far-new22 ok");
        EXPECT_EQ(status, 0) << output;
        // The child says "off" instead of clicking when a button is disabled.
        EXPECT_TRUE(contains(output, "off 4021")) << output;
    }
    logOff();
    EXPECT_NE(logOnElsewhere("bob", "Bob-pass1").substr(0, 2), "1 ");
    const std::string answer = logOnElsewhere("bob", "Bob-new22");
    // Either answer shows the new password accepted: logged on outright, or asked for another one
    // at once.
    EXPECT_TRUE(answer == "1 0 0" || answer == "0 27 2007") << answer;
    EXPECT_EQ(logOnElsewhere("far", "Far-pass1"), "0 27 2007");
}

TEST_F(MirkaUsers, ThePublicKeyIsShownAsBase64OrNotYetForANewUser) {
    logOn("sue", "Sue-pass1");
    // "dan" is created but never applied, so no key exists for him yet, and the Cancel at the end
    // discards him.
    auto [status, output] = sheet("goto 3104 key ann create 4003 dan Dan-temp1 key dan");
    EXPECT_EQ(status, 0) << output;
    // A DER key starts with a SEQUENCE (0x30): "M" in base64.
    EXPECT_TRUE(contains(output, "key M")) << output;
    EXPECT_TRUE(contains(output, " size 512 bits\n")) << output;
    // The size is empty as well: the newline follows directly after "size ".
    EXPECT_TRUE(has(output, "key <<This user currently does not have a public key>> size ")) << output;
    // The child says "?" when it cannot find the key's control.
    EXPECT_FALSE(contains(output, "key ?")) << output;
}

}  // namespace
}  // namespace osv::kvx::testing
