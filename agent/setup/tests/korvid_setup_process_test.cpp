// korvid-setup as a program: the answers typed on a terminal (passwords never
// shown) or fed through a pipe, and what a second run does.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/monitor/tests/support/on_terminal.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

namespace osv::setup {
namespace {

namespace fs = std::filesystem;
using osv::monitor::testing::OnTerminal;

// A folder of the test's own beside the machine root (folders in the root
// are refused).
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "osv-setup-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Runs the program to its end: exit status, and what it wrote to either output.
osv::testing::RunResult setup(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", OSV_KORVID_SETUP});
    return osv::testing::run(args, input);
}

TEST(KorvidSetupProgram, InstallsFromTheTerminalThenAddsFoldersFromAPipe) {
    osv::testing::TempRoot root;
    TempFolder home;
    const fs::path first = home.path() / "first";
    const fs::path second = home.path() / "second";
    {
        OnTerminal program({OSV_KORVID_SETUP, "--folder", first.string()});
        ASSERT_TRUE(program.waitFor("Primary user name: ")) << program.screen();
        program.type("alice\n");
        ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
        program.type("Secret-1\n");
        ASSERT_TRUE(program.waitFor("Confirm password: ")) << program.screen();
        program.type("Secret-2\n");
        ASSERT_TRUE(program.waitFor("The passwords do not match.")) << program.screen();
        ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
        program.type("Secret-1\n");
        ASSERT_TRUE(program.waitFor("Confirm password: ")) << program.screen();
        program.type("Secret-1\n");
        EXPECT_EQ(program.finish(), 0) << program.screen();
        EXPECT_NE(program.screen().find("Protected folder: " + first.string() + " (rule for ALICE)"),
                  std::string::npos)
            << program.screen();
        EXPECT_EQ(program.screen().find("Secret-"), std::string::npos) << program.screen();
    }
    // Installed: a folder already protected needs no answers at all.
    auto again = setup({"--folder", first.string()});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("protected already"), std::string::npos) << again.output;

    // A new folder: the user logs on through the pipe; a wrong password first.
    auto added = setup({"--folder", second.string()}, "alice\nWrong-1\nalice\nSecret-1\n");
    EXPECT_EQ(added.status, 0) << added.output;
    EXPECT_NE(added.output.find("The user name or password is not correct."), std::string::npos)
        << added.output;
    EXPECT_NE(added.output.find("(rule for ALICE)"), std::string::npos) << added.output;
    EXPECT_EQ(added.output.find("Secret-1"), std::string::npos) << added.output;
    EXPECT_TRUE(fs::is_directory(second));

    // The boot lock's check: the answer alone, and no logon left behind for
    // the next program to take over.
    EXPECT_EQ(setup({"--check-logon"}, "alice\nSecret-1\n").status, 0);
    const auto wrong = setup({"--check-logon"}, "alice\nSecret-2\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("not correct"), std::string::npos) << wrong.output;
    EXPECT_EQ(setup({"--check-logon", "--folder", "x"}).status, 64);
    const auto third = setup({"--folder", (home.path() / "third").string()});
    EXPECT_EQ(third.status, 1) << third.output;
    EXPECT_NE(third.output.find("nobody logged on"), std::string::npos) << third.output;
}

// Ctrl-C, a termination or a hang-up at the password prompt gives the
// terminal its echo back, then ends the program as the signal does.
TEST(KorvidSetupProgram, ASignalAtThePasswordPromptGivesTheEchoBack) {
    struct Case {
        const char* what;
        int signal;
        const char* keys;  // typed to raise it; else sent
    };
    const Case cases[] = {
        {"Ctrl-C", SIGINT, "\x03"}, {"termination", SIGTERM, nullptr}, {"hang-up", SIGHUP, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        osv::testing::TempRoot root;
        TempFolder home;
        OnTerminal program({OSV_KORVID_SETUP, "--folder", (home.path() / "first").string()});
        ASSERT_TRUE(program.waitFor("Primary user name: ")) << program.screen();
        program.type("alice\n");
        ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
        EXPECT_FALSE(program.echoes());
        if (c.keys)
            program.type(c.keys);
        else
            ::kill(program.pid(), c.signal);
        EXPECT_EQ(program.finish(), 128 + c.signal) << program.screen();
        EXPECT_TRUE(program.echoes());
    }
}

// A folder that other users may enter is protected only when the person
// says so: they keep reading its files, as stored. A new folder is closed.
TEST(KorvidSetupProgram, AFolderOthersMayEnterIsProtectedOnlyWhenConfirmed) {
    osv::testing::TempRoot root;
    TempFolder home;
    const fs::path closed = home.path() / "closed";
    const fs::path shared = home.path() / "shared";
    auto first = setup({"--folder", closed.string()}, "alice\nSecret-1\nSecret-1\n");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(fs::status(closed).permissions() & fs::perms::all, fs::perms::owner_all) << "made 0700";
    EXPECT_EQ(first.output.find("lets other users in"), std::string::npos) << first.output;

    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const std::pair<std::string, bool> answers[] = {{"", false}, {"n", false}, {"y", true}};
    for (const auto& [answer, protectedNow] : answers) {
        SCOPED_TRACE("answer '" + answer + "'");
        auto r = setup({"--folder", shared.string()}, answer + "\nalice\nSecret-1\n");
        EXPECT_NE(r.output.find(shared.string() + " lets other users in (mode 0755)"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("Protect it anyway? [y/N] "), std::string::npos) << r.output;
        EXPECT_EQ(r.status, protectedNow ? 0 : 1) << r.output;
        EXPECT_EQ(r.output.find("(rule for ALICE)") != std::string::npos, protectedNow) << r.output;
    }
}

TEST(KorvidSetupProgram, BadAnswersInstallNothing) {
    struct Case {
        const char* what;
        std::string input;
        const char* says;
    };
    const Case cases[] = {
        {"input ends", "alice\nSecret-1\n", "nothing was installed"},
        {"passwords never match", "alice\nSecret-1\nx\nSecret-1\ny\nSecret-1\nz\n", "do not match"},
        {"names refused", "kvx_kernel\n\nguest\n", "belongs to the system"},
    };
    for (const Case& c : cases) {
        osv::testing::TempRoot root;
        TempFolder home;
        const auto result = setup({"--folder", (home.path() / "f").string()}, c.input);
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << c.what << ": " << result.output;
        EXPECT_FALSE(fs::exists(home.path() / "f")) << c.what;
        EXPECT_TRUE(fs::is_empty(root.root().databaseDir())) << c.what;
    }
    osv::testing::TempRoot root;
    EXPECT_EQ(setup({"--folder"}).status, 64);
    EXPECT_EQ(setup({"extra"}).status, 64);
    // The machine root's own folders are never protected, refused before
    // anything is asked (no input: the program ends before it would read
    // any, and a write into its closed input would end the test instead).
    const auto inRoot = setup({"--folder", root.dir().string() + "/database"});
    EXPECT_EQ(inRoot.status, 64) << inRoot.output;
    EXPECT_NE(inRoot.output.find("machine root"), std::string::npos) << inRoot.output;
    EXPECT_TRUE(fs::is_empty(root.root().databaseDir()));
}

// A machine root that cannot be written is no workstation "not installed":
// the set-up says what is wrong and installs nothing.
TEST(KorvidSetupProgram, AReadOnlyMachineRootIsSaidToBeOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "a read-only mount needs root";
    osv::testing::TempRoot root;
    TempFolder home;
    ASSERT_EQ(setup({"--folder", (home.path() / "first").string()}, "alice\nSecret-1\nSecret-1\n").status, 0);
    const std::string dir = root.dir().string();
    if (osv::testing::run({"/bin/mount", "--bind", dir, dir}).status != 0)
        GTEST_SKIP() << "this machine allows no bind mount";
    struct Unmount {
        std::string dir;
        ~Unmount() { osv::testing::run({"/bin/umount", dir}); }
    } unmount{dir};
    ASSERT_EQ(osv::testing::run({"/bin/mount", "-o", "remount,ro,bind", dir}).status, 0);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check-logon"}, {"--folder", (home.path() / "second").string()}}) {
        SCOPED_TRACE(args[0]);
        const auto result = setup(args, "alice\nSecret-1\n");
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("cannot be written (Read-only file system)."), std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("not installed"), std::string::npos) << result.output;
    }
}

// A machine root whose run/ folder cannot be opened ends the program with
// what is wrong, never an abort.
TEST(KorvidSetupProgram, ARunFolderThatCannotBeOpenedIsSaid) {
    osv::testing::TempRoot root;
    fs::remove_all(root.dir() / "run");
    std::ofstream(root.dir() / "run") << "not a folder";
    const auto result = setup({"--check-logon"}, "alice\nSecret-1\n");
    EXPECT_NE(result.status, 0) << result.output;
    EXPECT_LT(result.status, 128) << result.output;
    EXPECT_NE(result.output.find((root.dir() / "run").string()), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("terminate called"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace osv::setup
