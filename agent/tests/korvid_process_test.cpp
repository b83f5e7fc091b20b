// The agent as a real process: osvskd for the test's machine root, korvid
// logged on with the boot-lock credentials, and programs played through
// osvskd's control interface.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/tests/support/installed_agent_fixture.h"
#include "audit-log-library/trelmark.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/service_process.h"
#include "platform/monitor/tests/support/on_terminal.h"
#ifdef OSV_TEST_HAVE_XTEST
#include "agent/tests/support/x_keys.h"
#include "platform/monitor/tests/support/lock_holder.h"
#include "platform/monitor/tests/support/x_client.h"
#include "platform/monitor/tests/support/x_server.h"
#endif
#include "platform/win/attributes.h"
#include "platform/win/registry.h"
#include "platform/win/testing/kill_loop.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/window.h"
#include "security-library/kernel/agent_notification.h"
#include "security-library/kernel/library_sections.h"
#include "security-library/protection/directory_rule.h"
#include "security-library/protection/label_layout.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using osv::driver::testing::ctl;
using osv::driver::testing::eventually;
using osv::driver::testing::ServiceProcess;
using osv::testing::ChildProcess;

class KorvidProcessTest : public InstalledAgentTest {
  protected:
    void SetUp() override {
        InstalledAgentTest::SetUp();
        // The shortest re-encryption delay, so that a closed file is
        // protected again within the test's time.
        setDelay(kDelaySeconds);
        ASSERT_NO_FATAL_FAILURE(protectFolder());
        startService();
    }

    // Protected and no longer being written: the driver reports nothing
    // waiting for or under re-encryption.
    bool protectedAndSettled(const fs::path& p) {
        return ctl({"status"}).output.rfind("status: 0 ", 0) == 0 && isProtectedFile(p);
    }

    // Starts korvid and waits until it serves: connected, which alone is not
    // enough (until the agent has registered the folder the driver lets an
    // open of its files through untouched), the folder registered and the
    // delay passed on.
    std::unique_ptr<ChildProcess> startAgent() {
        // The boot lock's logon, which the agent takes up.
        EXPECT_EQ(ctl({"bootlock", "ALICE"}, "Pass-ALICE1\n").status, 0);
        auto agent = spawnAgent();
        EXPECT_TRUE(serving(agent->pid()));
        return agent;
    }

    bool serving(pid_t pid) {
        std::vector<std::string> parts{"agent: pid " + std::to_string(pid) + ",",
                                       "\nfolder: " + folder.string(),
                                       "re-encryption delay: " + std::to_string(delaySeconds) + " s\n"};
        // Through fanotify the folder is watched a moment after it is registered.
        if (throughFanotify()) parts.push_back("\nwatched by the kernel: " + folder.string() + "\n");
        const bool serving = statusShows(parts, 20s);
        EXPECT_TRUE(serving) << ctl({"status"}).output;
        return serving;
    }

    // The re-encryption delay set for the agent to read and pass on.
    void setDelay(std::uint32_t seconds) {
        win::Registry::create(win::RegRoot::LocalMachine, std::string(kProductKey) + "\\AUTOCRYPT")
            .writeDword("TIMEOUT", seconds);
        delaySeconds = seconds;
    }

    static constexpr std::uint32_t kDelaySeconds = 1;
    // The delay the agent is expected to pass on.
    std::uint32_t delaySeconds = kDelaySeconds;
};

TEST_F(KorvidProcessTest, ServesOpensAndProtectsAgainAfterClose) {
    kernel().Config.Auditing.Set(1);
    ws().storeConfig();
    const std::string plain = "the plaintext of a protected file, read through the agent";
    const fs::path doc = folder / "doc.txt";
    seal(doc, plain);
    ASSERT_TRUE(isProtectedFile(doc));
    std::unique_ptr<ChildProcess> agent = startAgent();

    const auto opened = ctl({"open", doc.string()});
    EXPECT_EQ(opened.status, 0) << opened.output;
    EXPECT_EQ(readAll(doc), plain);

    ASSERT_EQ(ctl({"close", doc.string()}).status, 0);
    EXPECT_TRUE(eventually([&] { return protectedAndSettled(doc); }, 30s)) << ctl({"status"}).output;
    EXPECT_EQ(decryptedCopy(doc), plain);

    // A second copy ends at once, with 1 (it serves nothing); the first
    // keeps serving, and the machine's audit flag stays as the first one set
    // it.
    EXPECT_TRUE(auditActive());
    ChildProcess second({OSV_KORVID});
    EXPECT_EQ(second.wait(20s), std::optional<int>(1));
    EXPECT_TRUE(auditActive());
    EXPECT_NE(ctl({"status"}).output.find("agent: pid " + std::to_string(agent->pid())), std::string::npos);
    EXPECT_EQ(ctl({"open", doc.string()}).status, 0);
    EXPECT_EQ(readAll(doc), plain);

    // The end of the session (here a closed terminal's, as SIGTERM's
    // elsewhere) protects what was closed without waiting for the delay,
    // then the agent ends.
    ASSERT_EQ(ctl({"close", doc.string()}).status, 0);
    agent->kill(SIGHUP);
    EXPECT_EQ(agent->wait(40s), std::optional<int>(0));
    EXPECT_TRUE(isProtectedFile(doc));
    EXPECT_EQ(decryptedCopy(doc), plain);
}

TEST_F(KorvidProcessTest, ANonMemberIsRefusedAndTheFileIsLeftAlone) {
    const fs::path doc = folder / "bobs.txt";
    become("BOB", kBobKeys);
    seal(doc, "only for bob");
    become("ALICE", kAliceKeys);
    const std::string before = readAll(doc);
    std::unique_ptr<ChildProcess> agent = startAgent();

    const auto opened = ctl({"open", doc.string()});
    EXPECT_EQ(opened.status, 1) << opened.output;
    EXPECT_EQ(readAll(doc), before);
}

// Protected files the user cannot open, brought into the folder, are settled
// once: left as they are, one refusal in the audit log, and the driver's
// status back to "all secured" (so an end of session is not refused).
TEST_F(KorvidProcessTest, ProtectedFilesTheUserCannotOpenAreSettledOnce) {
    kernel().Config.Auditing.Set(1);
    ws().storeConfig();
    const fs::path elsewhere = root_.dir() / "Elsewhere";
    fs::create_directory(elsewhere);
    become("BOB", kBobKeys);
    seal(elsewhere / "bobs.txt", "only for bob");
    become("ALICE", kAliceKeys);
    seal(elsewhere / "refused-label.txt", "a label no reader takes");
    {
        std::fstream f(elsewhere / "refused-label.txt", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(label::kDomesticAt);
        f.put(1);
    }
    std::unique_ptr<ChildProcess> agent = startAgent();

    std::map<std::string, std::string> before;
    for (const char* name : {"bobs.txt", "refused-label.txt"}) {
        fs::copy_file(elsewhere / name, folder / name);
        ASSERT_EQ(ctl({"copy", (elsewhere / name).string(), (folder / name).string()}).status, 0);
        before[name] = readAll(folder / name);
    }
    EXPECT_TRUE(eventually([&] { return ctl({"status"}).output.rfind("status: 0 ", 0) == 0; }, 20s))
        << ctl({"status"}).output;
    // Several delays later nothing was tried again.
    std::this_thread::sleep_for(std::chrono::seconds(3 * kDelaySeconds + 1));
    EXPECT_EQ(ctl({"status"}).output.rfind("status: 0 ", 0), 0u) << ctl({"status"}).output;
    for (const auto& [name, bytes] : before) EXPECT_EQ(readAll(folder / name), bytes) << name;
    agent->kill(SIGTERM);
    ASSERT_EQ(agent->wait(40s), std::optional<int>(0));

    char logPath[TRELMARK_PATH_SIZE] = {};
    ASSERT_TRUE(ReturnTrelmarkPath(logPath));
    CTrelmark log;
    ASSERT_TRUE(log.OpenFile(logPath));
    HV_AUDITINFO record{};
    int refusals = 0;
    while (log.ReadAuditRecord(&record))
        if (record.code == 12 &&
            std::string_view(record.data1, strnlen(record.data1, sizeof record.data1)).ends_with("/bobs.txt"))
            ++refusals;
    EXPECT_EQ(refusals, 1);
}

// A close never asks, even with a file in use: nobody could answer, and the
// agent must still end.
TEST_F(KorvidProcessTest, CloseEndsTheAgentWithoutAQuestion) {
    const fs::path doc = folder / "open.txt";
    seal(doc, "still open when the agent is closed");
    std::unique_ptr<ChildProcess> agent = startAgent();
    ASSERT_EQ(ctl({"open", doc.string()}).status, 0);
    const win::Hwnd window = win::findWindow("KORVID");
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(win::sendMessage(window, win::kWmClose, 0, 0, 50s).has_value());
    EXPECT_EQ(agent->wait(40s), std::optional<int>(0));
}

// With every file secured the session may end, and a later query is answered
// at once.
TEST_F(KorvidProcessTest, QueryEndSessionWithEverythingSecuredEndsTheAgent) {
    std::unique_ptr<ChildProcess> agent = startAgent();
    const win::Hwnd window = win::findWindow("KORVID");
    ASSERT_NE(window, 0u);
    EXPECT_EQ(win::sendMessage(window, win::kWmQueryEndSession, 0, 0, 50s), std::optional<win::LResult>(1));
    EXPECT_EQ(agent->wait(40s), std::optional<int>(0));
}

// The lock key and a sleep both protect the closed files at once, long
// before the re-encryption delay; the sleep also turns the input off until
// the wake.
TEST_F(KorvidProcessTest, LockKeyAndSleepProtectTheClosedFilesAtOnce) {
    setDelay(3600);
    const fs::path doc = folder / "doc.txt";
    seal(doc, "secured by the lock");
    std::unique_ptr<ChildProcess> agent = startAgent();
    const win::Hwnd window = win::findWindow("KORVID");
    ASSERT_NE(window, 0u);

    struct Step {
        const char* name;
        win::Msg msg;
        win::WParam wparam;
        const char* input;  // the driver's input state after it
    };
    const Step steps[] = {
        {"lock key", win::kWmHotKey, 1, "input: on"},
        {"sleep", win::kWmPowerBroadcast, 4, "input: off"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(ctl({"open", doc.string()}).status, 0);
        ASSERT_EQ(readAll(doc), "secured by the lock");
        ASSERT_EQ(ctl({"close", doc.string()}).status, 0);
        EXPECT_FALSE(isProtectedFile(doc));
        EXPECT_TRUE(win::sendMessage(window, step.msg, step.wparam, 0, 50s).has_value());
        EXPECT_TRUE(eventually([&] { return isProtectedFile(doc); }, 20s)) << ctl({"status"}).output;
        EXPECT_NE(ctl({"status"}).output.find(step.input), std::string::npos) << ctl({"status"}).output;
    }
    // The wake gives the input back.
    EXPECT_TRUE(win::sendMessage(window, win::kWmPowerBroadcast, 7, 0, 50s).has_value());
    EXPECT_NE(ctl({"status"}).output.find("input: on"), std::string::npos) << ctl({"status"}).output;
    EXPECT_EQ(decryptedCopy(doc), "secured by the lock");
}

#ifdef OSV_TEST_HAVE_XTEST
// The lock key as the user presses it: on an X display of the test's own the
// agent takes Control+Shift+Y, and a press of it (through XTest) locks the
// screen, which first protects the closed files at once.
TEST_F(KorvidProcessTest, TheLockKeyPressedOnTheDisplayProtectsTheClosedFilesAtOnce) {
    if (!monitor::testing::VirtualXServer::installed()) GTEST_SKIP() << "no Xvfb";
    monitor::testing::VirtualXServer server;
    ASSERT_TRUE(server.started());
    if (!korvid::testing::canPressKeys(server.display())) GTEST_SKIP() << "the X server offers no XTest";
    struct DisplayVariable {
        explicit DisplayVariable(const std::string& display) { ::setenv("DISPLAY", display.c_str(), 1); }
        ~DisplayVariable() { ::unsetenv("DISPLAY"); }
    } displayVariable(server.display());

    setDelay(3600);
    const fs::path doc = folder / "doc.txt";
    seal(doc, "secured by the key");
    std::unique_ptr<ChildProcess> agent = startAgent();
    ASSERT_EQ(ctl({"open", doc.string()}).status, 0);
    ASSERT_EQ(readAll(doc), "secured by the key");
    ASSERT_EQ(ctl({"close", doc.string()}).status, 0);
    EXPECT_FALSE(isProtectedFile(doc)) << "an hour's delay: only the lock protects it now";
    // The agent takes the key during its start-up: press until it has.
    EXPECT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(korvid::testing::pressControlShift(server.display(), 'y'));
            return eventually([&] { return isProtectedFile(doc); }, 2s);
        },
        30s))
        << ctl({"status"}).output;
    EXPECT_EQ(decryptedCopy(doc), "secured by the key");
}

// The screen lock outlives the agent: killed while the screen is locked, the
// agent leaves it locked and marked, and the password typed at the lock
// opens the screen.
TEST_F(KorvidProcessTest, AKilledAgentLeavesTheScreenLocked) {
    if (!monitor::testing::VirtualXServer::installed()) GTEST_SKIP() << "no Xvfb";
    monitor::testing::VirtualXServer server;
    ASSERT_TRUE(server.started());
    monitor::testing::XClient other(server.display());
    if (!other.hasXTest()) GTEST_SKIP() << "the X server offers no XTest";
    // The lock shows on the display: the agent's toolkit on X.
    struct Environment {
        explicit Environment(const std::string& display) {
            if (const char* platform = std::getenv("QT_QPA_PLATFORM")) previous = platform;
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        ~Environment() {
            monitor::testing::endHolders();
            ::unsetenv("DISPLAY");
            if (previous.empty())
                ::unsetenv("QT_QPA_PLATFORM");
            else
                ::setenv("QT_QPA_PLATFORM", previous.c_str(), 1);
        }
        std::string previous;
    } environment(server.display());
    const auto locked = [&] { return other.keyboardGrabRefused() && other.pointerGrabRefused(); };

    std::unique_ptr<ChildProcess> agent = startAgent();
    // The agent takes the key during its start-up: press until it has.
    ASSERT_TRUE(eventually(
        [&] {
            korvid::testing::pressControlShift(server.display(), 'y');
            return eventually(locked, 2s);
        },
        30s));
    EXPECT_TRUE(monitor::testing::lockMarkPresent());

    agent->kill(SIGKILL);
    agent->wait();
    EXPECT_FALSE(eventually([&] { return !locked(); }, 1s)) << "the screen opened with the agent gone";

    // The holder left up still takes the password typed at it.
    ASSERT_GT(monitor::testing::holderPid(), 0) << "no holder left up";
    other.type("Pass-ALICE1\n");
    EXPECT_TRUE(eventually([&] { return !locked(); }, 20s));
    EXPECT_FALSE(monitor::testing::lockMarkPresent());
}

// A lock key another program holds cannot be the agent's: it says so in its
// box 630 and starts the control center (a fake that records its start,
// from the product folder) so that another key can be chosen.
TEST_F(KorvidProcessTest, ALockKeyHeldByAnotherProgramOpensTheControlCenter) {
    if (!monitor::testing::VirtualXServer::installed()) GTEST_SKIP() << "no Xvfb";
    monitor::testing::VirtualXServer server;
    ASSERT_TRUE(server.started());
    if (!korvid::testing::canPressKeys(server.display())) GTEST_SKIP() << "the X server offers no XTest";
    korvid::testing::HeldKey other(server.display(), 'y');
    ASSERT_TRUE(other.held());
    const fs::path log = root_.dir() / "MIRKA.log";
    {
        const fs::path program = root_.dir() / "product" / "MIRKA";
        std::ofstream(program) << "#!/bin/sh\necho started >> '" << log.string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    // The box is a real one on the display here: the test answers it with Return.
    struct Environment {
        explicit Environment(const std::string& display) {
            const char* platform = std::getenv("QT_QPA_PLATFORM");
            if (platform) previous = platform;
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        ~Environment() {
            ::unsetenv("DISPLAY");
            if (previous.empty())
                ::unsetenv("QT_QPA_PLATFORM");
            else
                ::setenv("QT_QPA_PLATFORM", previous.c_str(), 1);
        }
        std::string previous;
    } environment(server.display());

    EXPECT_EQ(ctl({"bootlock", "ALICE"}, "Pass-ALICE1\n").status, 0);
    ChildProcess agent({OSV_KORVID});
    EXPECT_TRUE(eventually(
        [&] {
            korvid::testing::pressKey(server.display(), 0xff0d);  // Return
            return fs::exists(log);
        },
        30s))
        << "the control center was not started";
    EXPECT_EQ(readAll(log), "started\n");
    EXPECT_TRUE(serving(agent.pid())) << "the agent serves on without a lock key";
}
#endif

TEST_F(KorvidProcessTest, ABootLockLogonWhosePasswordMustChangeGoesOnToTheChange) {
    UserToAdd dave;
    dave.name = "DAVE";
    dave.password = "Pass-DAVE1";
    dave.keys = kCarolKeys;
    dave.mustChange = true;
    ws().addUser(dave);
    ASSERT_EQ(ctl({"bootlock", "DAVE"}, "Pass-DAVE1\n").status, 0);
    // No display: the change asks on the agent's terminal, the old password
    // already known from the boot lock.
    monitor::testing::OnTerminal agent({OSV_KORVID});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(agent.waitFor("New password: ")) << agent.screen();
    EXPECT_EQ(agent.screen().find("Old password"), std::string::npos) << agent.screen();
    agent.type("Dave-pass2\n");
    ASSERT_TRUE(agent.waitFor("Confirm new password: ")) << agent.screen();
    agent.type("Dave-pass2\n");
    ASSERT_TRUE(agent.waitFor("Your password has been changed.")) << agent.screen();
    EXPECT_TRUE(serving(agent.pid()));
    EXPECT_EQ(agent.screen().find("Dave-pass2"), std::string::npos) << agent.screen();
    EXPECT_EQ(agent.screen().find("Pass-DAVE1"), std::string::npos) << agent.screen();
}

TEST_F(KorvidProcessTest, ProgramStartsReachTheAuditLogOfAPrivilegedAgent) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged agent sees program starts (the kernel's process connector)";
    kernel().Config.Auditing.Set(1);
    ws().storeConfig();
    std::unique_ptr<ChildProcess> agent = startAgent();
    // Programs started while the agent listens.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(osv::testing::run({"/bin/true"}).status, 0);
        std::this_thread::sleep_for(100ms);
    }
    agent->kill(SIGTERM);
    ASSERT_EQ(agent->wait(40s), std::optional<int>(0));

    char logPath[TRELMARK_PATH_SIZE] = {};
    ASSERT_TRUE(ReturnTrelmarkPath(logPath));
    CTrelmark log;
    ASSERT_TRUE(log.OpenFile(logPath));
    HV_AUDITINFO record{};
    const std::string program = fs::canonical("/bin/true").string();
    int seen = 0;
    while (log.ReadAuditRecord(&record))
        if (record.code == 38 && program == record.data1) ++seen;
    EXPECT_GT(seen, 0);
}

// An end by SIGTERM ends the user's session in the audit log, and the driver
// keeps none of the agent's folders registered.
TEST_F(KorvidProcessTest, ATerminatedAgentLogsOffAndLeavesNoFolderRegistered) {
    kernel().Config.Auditing.Set(1);
    ws().storeConfig();
    std::unique_ptr<ChildProcess> agent = startAgent();
    agent->kill(SIGTERM);
    ASSERT_EQ(agent->wait(40s), std::optional<int>(0));
    const std::string status = ctl({"status"}).output;
    EXPECT_EQ(status.find("\nfolder: "), std::string::npos) << status;

    char logPath[TRELMARK_PATH_SIZE] = {};
    ASSERT_TRUE(ReturnTrelmarkPath(logPath));
    CTrelmark log;
    ASSERT_TRUE(log.OpenFile(logPath));
    HV_AUDITINFO record{};
    int logoffs = 0;
    while (log.ReadAuditRecord(&record))
        if (record.code == 1) ++logoffs;
    EXPECT_EQ(logoffs, 1);
}

// The agent's window, as the driver knows it.
win::Hwnd agentWindow() {
    const std::string status = ctl({"status"}).output;
    const std::size_t at = status.find(", window 0x");
    if (at == std::string::npos) return 0;
    return static_cast<win::Hwnd>(std::stoul(status.substr(at + 11, 8), nullptr, 16));
}

TEST_F(KorvidProcessTest, ALogonMadeElsewhereRestartsTheLibraryUnderTheRequests) {
    const std::string plain = "served before, during and after each restart of the library";
    std::vector<fs::path> docs;
    for (int i = 0; i < 4; ++i) {
        docs.push_back(folder / ("doc" + std::to_string(i) + ".txt"));
        seal(docs.back(), plain + std::to_string(i));
    }
    // The agent alone holds the block that tells the library's processes who
    // is logged on (this test's library goes).
    ws_.reset();
    std::unique_ptr<ChildProcess> agent = startAgent();
    const win::Hwnd window = agentWindow();
    ASSERT_NE(window, 0u);
    const win::Msg logonUpdate = win::registerWindowMessage("OSVLOGONUPDATE");

    std::atomic<int> answered{0};
    std::thread restarts([&] {
        for (int i = 0; i < 8; ++i)
            if (win::sendMessage(window, logonUpdate, 0, 0) == std::optional<win::LResult>(0)) ++answered;
    });
    for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(ctl({"open", docs[i].string()}).status, 0);
        EXPECT_EQ(readAll(docs[i]), plain + std::to_string(i));
        EXPECT_EQ(ctl({"close", docs[i].string()}).status, 0);
    }
    restarts.join();
    EXPECT_EQ(answered, 8);
    // The user the boot lock logged on is still the library's afterwards.
    EXPECT_TRUE(eventually([&] { return ctl({"status"}).output.rfind("status: 0 ", 0) == 0; }, 30s))
        << ctl({"status"}).output;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_NE(readAll(docs[i]), plain + std::to_string(i));
        EXPECT_EQ(ctl({"open", docs[i].string()}).status, 0);
        EXPECT_EQ(readAll(docs[i]), plain + std::to_string(i));
    }
}

TEST_F(KorvidProcessTest, CommandsOfTheWindowReachTheDriver) {
    std::unique_ptr<ChildProcess> agent = startAgent();
    const win::Hwnd window = agentWindow();
    ASSERT_NE(window, 0u);
    const fs::path second = root_.dir() / "Second";
    fs::create_directory(second);
    auto command = [&](std::uint32_t id) { return win::sendMessage(window, win::kWmCommand, id, 0); };
    auto statusShows = [&](const std::string& text) {
        return eventually([&] { return ctl({"status"}).output.find(text) != std::string::npos; }, 10s);
    };
    struct Case {
        const char* what;
        std::uint32_t id;
        std::function<void()> before;
        std::string statusAfter;
    };
    const Case cases[] = {
        {"override automatic decryption", 13136, {}, "automatic decryption: off"},
        {"resume automatic decryption", 13137, {}, "automatic decryption: on"},
        {"override automatic encryption", 13142, {}, "automatic encryption: off"},
        {"resume automatic encryption", 13141, {}, "automatic encryption: on"},
        {"the folder list changed", 13133,
         [&] {
             CKVXSecureDirectoryList list;
             tdKVXVALIDATE st{};
             ASSERT_EQ(list.Add(second.c_str(), 0, 0, &st), 1) << st.code;
         },
         "\nfolder: " + second.string()},
        {"an id of nobody's", 12345, {}, "agent: pid " + std::to_string(agent->pid()) + ","},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        EXPECT_EQ(command(c.id), std::optional<win::LResult>(0));
        EXPECT_TRUE(statusShows(c.statusAfter)) << ctl({"status"}).output;
    }
    // Uninstall: the agent shuts down and ends.
    EXPECT_EQ(command(13138), std::optional<win::LResult>(0));
    EXPECT_EQ(agent->wait(30s), std::optional<int>(0));
    EXPECT_NE(ctl({"status"}).output.find("agent: none"), std::string::npos);
}

// What the start-up registers with the library is how the other programs
// reach the agent: a folder-list change, an audit-settings change and an
// uninstall announced through the library in another process arrive at the
// agent's window with the agent's command ids, and are acted on.
TEST_F(KorvidProcessTest, AnnouncementsMadeThroughTheLibraryReachTheAgent) {
    std::unique_ptr<ChildProcess> agent = startAgent();
    const win::Hwnd window = agentWindow();
    ASSERT_NE(window, 0u);
    struct Registration {
        const char* what;
        kvx::AgentCommand command;
        std::uint16_t id;
    };
    const Registration registrations[] = {
        {"folder list", kvx::AgentCommand::SecureDir, 13133},
        {"audit settings", kvx::AgentCommand::Audit, 13135},
        {"uninstall", kvx::AgentCommand::Uninstall, 13138},
    };
    for (const Registration& r : registrations) {
        SCOPED_TRACE(r.what);
        const std::optional<kvx::AgentTarget> target = kvx::agentTarget(r.command);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->window, window);
        EXPECT_EQ(target->id, r.id);
    }

    // A folder added with the announcement is served by the time the agent answers.
    const fs::path second = root_.dir() / "Announced";
    fs::create_directory(second);
    {
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        ASSERT_EQ(list.Add(second.c_str(), 0, 1, &st), 1) << st.code;
    }
    EXPECT_TRUE(eventually(
        [&] { return ctl({"status"}).output.find("\nfolder: " + second.string()) != std::string::npos; },
        10s))
        << ctl({"status"}).output;

    // The audit announcement is posted to the live agent, which keeps serving.
    EXPECT_EQ(kvx::postAgentCommand(kvx::AgentCommand::Audit), 1);
    const fs::path doc = folder / "after-audit.txt";
    seal(doc, "still served");
    EXPECT_EQ(ctl({"open", doc.string()}).status, 0);
    EXPECT_EQ(readAll(doc), "still served");
    EXPECT_EQ(ctl({"close", doc.string()}).status, 0);

    // The uninstall ends the agent as its command does.
    EXPECT_EQ(ShutdownKorvidForUninstall(), 1);
    EXPECT_EQ(agent->wait(60s), std::optional<int>(0));
    EXPECT_NE(ctl({"status"}).output.find("agent: none"), std::string::npos);
}

TEST_F(KorvidProcessTest, AFolderCopiedFromAProtectedOneIsProtectedToo) {
    std::unique_ptr<ChildProcess> agent = startAgent();
    const fs::path copy = root_.dir() / "Copy of Secret";
    fs::create_directory(copy);
    EXPECT_EQ(ctl({"copy", folder.string(), copy.string()}).status, 0);
    EXPECT_TRUE(eventually(
        [&] { return ctl({"status"}).output.find("\nfolder: " + copy.string()) != std::string::npos; }, 10s))
        << ctl({"status"}).output;
    EXPECT_EQ(readAll(ruleFilePath(copy.string())), readAll(ruleFilePath(folder.string())));
    // A file made in the copy is protected under the same rule.
    const fs::path doc = copy / "new.txt";
    writeFile(doc, "written into the copy");
    EXPECT_EQ(ctl({"open", doc.string()}).status, 0);
    EXPECT_EQ(ctl({"close", doc.string()}).status, 0);
    EXPECT_TRUE(eventually([&] { return protectedAndSettled(doc); }, 30s)) << ctl({"status"}).output;
    EXPECT_EQ(decryptedCopy(doc), "written into the copy");
}

TEST_F(KorvidProcessTest, WithoutBootLockCredentialsItAsksForTheLogonAndServesAfterIt) {
    const std::string plain = "opened after a logon typed at start";
    const fs::path doc = folder / "typed.txt";
    seal(doc, plain);
    // No display: the logon asks on the agent's terminal.
    monitor::testing::OnTerminal agent({OSV_KORVID});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(agent.waitFor("User name: ")) << agent.screen();
    agent.type("alice\n");
    ASSERT_TRUE(agent.waitFor("Password: ")) << agent.screen();
    agent.type("Wrong-Pass9\n");
    ASSERT_TRUE(agent.waitFor("User name: ")) << agent.screen();
    agent.type("alice\n");
    ASSERT_TRUE(agent.waitFor("Password: ")) << agent.screen();
    agent.type("Pass-ALICE1\n");
    ASSERT_TRUE(serving(agent.pid()));

    EXPECT_EQ(ctl({"open", doc.string()}).status, 0);
    EXPECT_EQ(readAll(doc), plain);
    EXPECT_EQ(agent.screen().find("Pass-ALICE1"), std::string::npos) << agent.screen();
}

// The agent killed while it changes files in place, again and again: once
// the next agent has started (it puts back what an interrupted change left),
// every file is its plaintext or a protected file that decrypts to it, and
// nothing temporary is left. Tens of runs here; OSV_KILL_RUNS for hundreds.
TEST_F(KorvidProcessTest, KilledWhileChangingFilesTheNextAgentFindsThemWhole) {
    const auto [runs, seed] = osv::testing::killLoopSettings(10);
    SCOPED_TRACE("OSV_KILL_SEED=" + std::to_string(seed));
    std::mt19937 gen(seed);
    const std::size_t sizes[] = {0, 1, 4096, 1 << 20};
    std::vector<fs::path> files;
    std::vector<std::string> plains;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        files.push_back(folder / ("file" + std::to_string(i) + ".doc"));
        plains.push_back(pattern(sizes[i], static_cast<unsigned>(i + 500)));
        // An empty file has nothing to protect and stays plain.
        if (sizes[i] == 0)
            writeFile(files.back(), plains.back());
        else
            seal(files.back(), plains.back());
    }
    auto expectWhole = [&] {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (readAll(files[i]) == plains[i]) continue;
            EXPECT_TRUE(isProtectedFile(files[i])) << files[i];
            EXPECT_EQ(decryptedCopy(files[i]), plains[i]) << files[i];
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(isTemporaryName(name) || isRenameBackupName(name)) << name;
        }
    };
    int putBack = 0;
    // The opens are served within some 25 ms; what was closed is protected
    // again some 1000 to 1050 ms after the close (the delay is 1 s).
    std::uniform_int_distribution<int> duringDecrypt(0, 25);
    std::uniform_int_distribution<int> duringEncrypt(990, 1060);
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::unique_ptr<ChildProcess> agent = startAgent();
        std::vector<std::unique_ptr<ChildProcess>> opens;
        for (const fs::path& f : files) opens.push_back(osv::driver::testing::startCtl({"open", f.string()}));
        if (run % 2 == 0) {
            // Killed while the opens are being served.
            std::this_thread::sleep_for(std::chrono::milliseconds(duringDecrypt(gen)));
        } else {
            // Killed while what was closed is protected again.
            for (auto& open : opens) open->wait(30s);
            for (const fs::path& f : files) ctl({"close", f.string()});
            std::this_thread::sleep_for(std::chrono::milliseconds(duringEncrypt(gen)));
        }
        agent->kill(SIGKILL);
        agent->wait(10s);
        opens.clear();
        for (const auto& entry : fs::directory_iterator(folder))
            if (isRenameBackupName(entry.path().filename().string())) ++putBack;
        // A new service and agent: the agent's start puts interrupted files back.
        service.reset();
        service = std::make_unique<ServiceProcess>();
        agent = startAgent();
        expectWhole();
        agent->kill(SIGTERM);
        EXPECT_EQ(agent->wait(40s), std::optional<int>(0));
        service.reset();
        service = std::make_unique<ServiceProcess>();
    }
    std::printf("backups put back: %d\n", putBack);
}

// The service killed, or stopped in order, under a running agent and started
// again: the agent connects to the new one, registers its folder again and has
// the file it left decrypted protected; it goes on serving, and stays the only
// agent.
TEST_F(KorvidProcessTest, AfterTheServiceRestartsTheAgentServesAgain) {
    const std::string plain = "decrypted when the service went";
    const fs::path doc = folder / "doc.txt";
    seal(doc, plain);
    std::unique_ptr<ChildProcess> agent = startAgent();
    for (int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
        ASSERT_EQ(ctl({"open", doc.string()}).status, 0);
        ASSERT_EQ(readAll(doc), plain);

        ::kill(service->pid(), signal);
        ASSERT_TRUE(service->wait(20s).has_value());
        service = std::make_unique<ServiceProcess>();
        EXPECT_TRUE(serving(agent->pid()));
        EXPECT_TRUE(eventually([&] { return protectedAndSettled(doc); }, 30s)) << ctl({"status"}).output;
        EXPECT_EQ(decryptedCopy(doc), plain);
    }
    EXPECT_EQ(ctl({"open", doc.string()}).status, 0);
    EXPECT_EQ(readAll(doc), plain);
    EXPECT_TRUE(agent->running());
    ChildProcess second({OSV_KORVID});
    EXPECT_EQ(second.wait(20s), std::optional<int>(1));
    EXPECT_NE(ctl({"status"}).output.find("agent: pid " + std::to_string(agent->pid())), std::string::npos);
}

// No service comes back within the time the agent allows: it protects the
// file it left decrypted by itself and ends, so that the next agent starts.
TEST_F(KorvidProcessTest, WhenTheServiceStaysAwayTheAgentProtectsItsFilesAndEnds) {
    const std::string plain = "decrypted when the service went for good";
    const fs::path doc = folder / "doc.txt";
    seal(doc, plain);
    EXPECT_EQ(ctl({"bootlock", "ALICE"}, "Pass-ALICE1\n").status, 0);
    auto agent = std::make_unique<ChildProcess>(std::vector<std::string>{OSV_KORVID, "--service-wait=2"});
    ASSERT_TRUE(serving(agent->pid()));
    ASSERT_EQ(ctl({"open", doc.string()}).status, 0);
    ASSERT_EQ(readAll(doc), plain);

    ::kill(service->pid(), SIGKILL);
    ASSERT_TRUE(service->wait(10s).has_value());
    const std::optional<int> ended = agent->wait(30s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_NE(*ended, 0);
    EXPECT_TRUE(isProtectedFile(doc));
    EXPECT_EQ(decryptedCopy(doc), plain);

    service = std::make_unique<ServiceProcess>();
    agent = startAgent();
    EXPECT_EQ(ctl({"open", doc.string()}).status, 0);
    EXPECT_EQ(readAll(doc), plain);
}

// A machine root whose run/ folder cannot be opened: the agent says so and
// ends with a failure status, never by an abort.
TEST(KorvidProgram, ARunFolderThatCannotBeOpenedIsSaid) {
    osv::testing::TempRoot root;
    fs::remove_all(root.dir() / "run");
    std::ofstream(root.dir() / "run") << "not a folder";
    const auto result = osv::testing::run({"/bin/sh", "-c", "exec \"$0\" 2>&1", OSV_KORVID});
    EXPECT_NE(result.status, 0) << result.output;
    EXPECT_LT(result.status, 128) << result.output;
    EXPECT_NE(result.output.find((root.dir() / "run").string()), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("terminate called"), std::string::npos) << result.output;
}

// Real programs, their opens held by the kernel until the agent answers.
class KorvidFanotifyTest : public ThroughFanotify<KorvidProcessTest> {
  protected:
    // Nothing waits for or is under re-encryption, and no file is followed.
    bool settled() {
        const std::string status = ctl({"status"}).output;
        return status.rfind("status: 0 ", 0) == 0 && status.find("\nfile: ") == std::string::npos;
    }
    static osv::testing::RunResult shell(const std::string& command) {
        return osv::testing::run({"/bin/sh", "-c", command});
    }
};

TEST_F(KorvidFanotifyTest, ProgramsReadPlaintextAndWhatTheyLeaveIsProtected) {
    const fs::path doc = folder / "doc.txt";
    const fs::path saved = folder / "saved.txt";
    const fs::path appended = folder / "appended.txt";
    const fs::path bobs = folder / "bobs.txt";
    seal(doc, "read by cat");
    seal(saved, "before the editor's save");
    seal(appended, "first line\n");
    become("BOB", kBobKeys);
    seal(bobs, "only for bob");
    become("ALICE", kAliceKeys);
    const std::string bobsBefore = readAll(bobs);
    std::unique_ptr<ChildProcess> agent = startAgent();
    ASSERT_NE(ctl({"status"}).output.find("event sources: control, fanotify"), std::string::npos)
        << ctl({"status"}).output;

    const auto read = osv::testing::run({"/bin/cat", doc.string()});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, "read by cat");
    // A member lists the folder.
    const auto listed = osv::testing::run({"/bin/ls", folder.string()});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.output.find("doc.txt"), std::string::npos) << listed.output;
    // An editor's save: a new file renamed over the old one; and a write
    // into the file itself.
    EXPECT_EQ(shell("printf 'after the save' > '" + folder.string() + "/.saved.tmp' && mv '" +
                    folder.string() + "/.saved.tmp' '" + saved.string() + "'")
                  .status,
              0);
    EXPECT_EQ(shell("printf 'second line\\n' >> '" + appended.string() + "'").status, 0);
    // A program the rule does not name is refused and the file untouched.
    const auto refused = shell("cat '" + bobs.string() + "' 2>&1");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("Operation not permitted"), std::string::npos) << refused.output;

    EXPECT_TRUE(eventually([&] { return settled(); }, 30s)) << ctl({"status"}).output;
    agent->kill(SIGTERM);
    ASSERT_EQ(agent->wait(40s), std::optional<int>(0));
    // The files as they lie on disk, with nobody holding opens any more.
    ASSERT_EQ(service->terminate(), 0);
    const std::pair<fs::path, std::string> expected[] = {
        {doc, "read by cat"}, {saved, "after the save"}, {appended, "first line\nsecond line\n"}};
    for (const auto& [path, plain] : expected) {
        SCOPED_TRACE(path.string());
        EXPECT_TRUE(isProtectedFile(path));
        EXPECT_EQ(decryptedCopy(path), plain);
    }
    EXPECT_EQ(readAll(bobs), bobsBefore);
    EXPECT_FALSE(fs::exists(folder / ".saved.tmp"));
}

// osvskd as root for a machine root of an ordinary user, the agent and the
// programs run as that user.
TEST_F(KorvidFanotifyTest, AnUnprivilegedAgentServesTheProgramsOfItsUser) {
    const std::string plain = "read by an ordinary user's program";
    const fs::path doc = folder / "users.txt";
    seal(doc, plain);
    // From here on the root is the user's: this process lets go of it.
    service.reset();
    ws_.reset();
    const std::string user = "65534";
    auto asUser = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--"});
        return argv;
    };
    auto ctlAsUser = [&](std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), {ServiceProcess::programPath(), "ctl"});
        return osv::testing::run(asUser(args), input);
    };
    // A build folder inside a private one (a clone in a folder of mode 0700)
    // keeps the programs and their libraries out of the user's reach.
    if (osv::testing::run(asUser({ServiceProcess::programPath(), "ctl", "--help"})).status == 127 ||
        osv::testing::run(asUser({"/bin/sh", "-c", "test -x \"$0\"", OSV_KORVID})).status != 0)
        GTEST_SKIP() << "user " << user << " cannot reach the build folder";
    ASSERT_EQ(osv::testing::run({"/bin/chown", "-R", user + ":" + user, root_.dir().string()}).status, 0);
    // Root's own clients do not talk to a user's root: the user's do.
    ChildProcess osvskd({ServiceProcess::programPath()});
    ASSERT_TRUE(eventually([&] { return ctlAsUser({"status"}).status == 0; }, 20s));
    ASSERT_EQ(ctlAsUser({"bootlock", "ALICE"}, "Pass-ALICE1\n").status, 0);
    ChildProcess agent(asUser({OSV_KORVID}));
    ASSERT_TRUE(eventually(
        [&] {
            const std::string status = ctlAsUser({"status"}).output;
            return status.find("\nwatched by the kernel: " + folder.string() + "\n") != std::string::npos &&
                   status.find("event sources: control, fanotify") != std::string::npos;
        },
        20s))
        << ctlAsUser({"status"}).output;

    // Root is another account here: it reads what lies on disk, at once.
    const auto byRoot = osv::testing::run({"/bin/cat", doc.string()});
    EXPECT_EQ(byRoot.status, 0);
    EXPECT_EQ(byRoot.output.find(plain), std::string::npos) << "root read the user's plaintext";
    EXPECT_EQ(ctlAsUser({"status"}).output.rfind("status: 0 ", 0), 0u) << "and had nothing decrypted";

    const auto read = osv::testing::run(asUser({"/bin/cat", doc.string()}));
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, plain);
    // Decrypted for its owner: refused to anyone else until it is protected again.
    EXPECT_NE(osv::testing::run({"/bin/cat", doc.string()}).status, 0);

    agent.kill(SIGTERM);
    ASSERT_EQ(agent.wait(40s), std::optional<int>(0));
    osvskd.kill(SIGTERM);
    ASSERT_EQ(osvskd.wait(20s), std::optional<int>(0));
    // Protected again on disk once nobody holds it.
    const std::string onDisk = readAll(doc);
    EXPECT_NE(onDisk, plain);
    EXPECT_EQ(onDisk.find(plain), std::string::npos);
}

TEST_F(KorvidFanotifyTest, AnOpenWhileTheFileIsProtectedAgainReadsThePlaintext) {
    const std::string plain = pattern(1 << 20, 77);
    const fs::path doc = folder / "large.doc";
    seal(doc, plain);
    std::unique_ptr<ChildProcess> agent = startAgent();
    std::mt19937 gen(std::random_device{}());
    // What was closed is protected again some 1000 to 1050 ms after the
    // close; a program opens the file around then.
    std::uniform_int_distribution<int> around(980, 1080);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("open " + std::to_string(i));
        const auto read = osv::testing::run({"/bin/cat", doc.string()});
        ASSERT_EQ(read.status, 0);
        ASSERT_EQ(read.output.size(), plain.size());
        EXPECT_TRUE(read.output == plain);
        std::this_thread::sleep_for(std::chrono::milliseconds(around(gen)));
    }
    EXPECT_TRUE(eventually([&] { return settled(); }, 30s)) << ctl({"status"}).output;
    agent->kill(SIGTERM);
    ASSERT_EQ(agent->wait(40s), std::optional<int>(0));
    ASSERT_EQ(service->terminate(), 0);
    EXPECT_EQ(decryptedCopy(doc), plain);
}

// Between an agent's end and the next start, a write into a protected file
// is refused (it would put plaintext into the ciphertext for good) while a
// read gets what is stored; the next agent decrypts the file whole.
TEST_F(KorvidFanotifyTest, WithoutAnAgentAProtectedFileIsNotWrittenInto) {
    const std::string plain = "one\ntwo\nthree\n";
    const fs::path doc = folder / "r.txt";
    seal(doc, plain);
    const std::string stored = readAll(doc);
    std::unique_ptr<ChildProcess> agent = startAgent();
    agent->kill(SIGTERM);
    ASSERT_EQ(agent->wait(40s), std::optional<int>(0));
    ASSERT_TRUE(eventually([&] { return ctl({"status"}).output.find("agent: none") != std::string::npos; }))
        << ctl({"status"}).output;

    EXPECT_NE(shell("echo appended >> '" + doc.string() + "'").status, 0);
    EXPECT_NE(shell(": > '" + doc.string() + "'").status, 0);
    const auto read = osv::testing::run({"/bin/cat", doc.string()});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, stored) << "a read gets the stored bytes";
    EXPECT_EQ(readAll(doc), stored);

    agent = startAgent();
    const auto again = osv::testing::run({"/bin/cat", doc.string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, plain);
    EXPECT_TRUE(eventually([&] { return settled(); }, 30s)) << ctl({"status"}).output;
    agent->kill(SIGTERM);
    ASSERT_EQ(agent->wait(40s), std::optional<int>(0));
}

}  // namespace
}  // namespace osv::kvx::testing
