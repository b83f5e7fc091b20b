// osvskd as a program: each test starts it for a fresh machine root and plays
// the agent (this process, through the driver client) and other programs
// (`osvskd ctl`, and a small peer program with its own copy of the client).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver/control_client.h"
#include "platform/driver/testing/agent_requests.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/fake_notifier.h"
#include "platform/driver/testing/service_process.h"
#include "platform/monitor/tests/support/on_terminal.h"
#include "platform/win/message_loop.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/window.h"
#include "security-library/driver-client/driver_client.h"

namespace osv::driver {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// An arbitrary handle for the tests that count posts by address rather than receive them. The test
// with a real window passes that window's own handle to initialize instead.
constexpr std::uint32_t kAgentWindow = 0x0A01;

// Puts the peer's program path in front of the operations and runs it to its end. The peer is a
// separate process, so the service sees a caller other than the agent, which the refusal and
// reload-flag tests depend on.
RunResult peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{OSV_DRIVER_PEER};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

// Member order matters: members are built top to bottom and destroyed in reverse. The machine root
// therefore exists before the service starts, and the clients are gone before the service, and the
// service before its root.
class Scenario : public ::testing::Test {
  protected:
    // Must come before any agent-only call such as addQuivaneFolder. The helper is void because
    // ASSERT_* returns without a value; status() returns one and so uses EXPECT_*.
    void becomeAgent() {
        std::uint32_t answer = 0;
        ASSERT_EQ(agent.initialize(kAgentWindow, &answer), kSkOk);
        ASSERT_EQ(answer, 1u);
    }
    // An empty second form is allowed: the enumeration test shows such a folder coming back with
    // its path in both fields. The record is a temporary that lives until the call returns.
    void registerFolder(const std::string& path, const std::string& second = {}) {
        std::filesystem::create_directories(path);  // only a folder of the user's is registered
        ASSERT_EQ(agent.addQuivaneFolder(folderRecord(path, second).data()), kSkOk);
    }
    std::uint32_t status() {
        // 99 is a value no test expects, so a call that fails to fill it in cannot pass for status
        // 0.
        std::uint32_t s = 99;
        EXPECT_EQ(agent.queryStatus(&s), kSkOk);
        return s;
    }
    // Asks through the control client, so the answer is the service's view and not the agent's.
    // False covers both a listed file that is not pending and a file the service does not list.
    bool pending(const std::string& path) {
        for (const auto& f : control.status().files)
            if (f.path == path) return f.pending;
        return false;
    }
    // Polls, because a worker thread that has been started may not yet be blocked in the service.
    // The counts are per queue; index 1 is the decrypt queue.
    bool waitingReadyCalls(std::array<std::uint32_t, kQueueCount> expected) {
        return eventually([&] { return control.status().waiting == expected; });
    }

    osv::testing::TempRoot root;
    ServiceProcess service;
    // Worker threads share this one client with the test's own thread, so a blocked ready call
    // must not keep shutdown() or an answer from going through.
    DriverClient agent{makeSocketTransport()};
    ControlClient control;
    // Built from root, so it has to stay declared after it. This is only a path: the directory
    // appears when registerFolder creates it.
    const std::string folder = (root.dir() / "Secret").string();
};

TEST(ServiceAbsent, CallsReportNoDriverUntilItStarts) {
    osv::testing::TempRoot root;
    // The same client object is used before, during and after the service's life, so an early
    // failure must not stick to it.
    DriverClient client{makeSocketTransport()};
    std::uint32_t flag = 0;
    EXPECT_EQ(client.isInitialized(&flag), kSkNoDriver);
    EXPECT_EQ(ctl({"status"}).status, 2);
    {
        ServiceProcess service;
        // Not polled, so ServiceProcess has to return from its constructor only once the service
        // answers.
        EXPECT_EQ(client.isInitialized(&flag), kSkOk);
        EXPECT_EQ(flag, 1u);
        EXPECT_EQ(service.terminate(), 0);
    }
    // The connection breaks, the handle is forgotten, the driver is missing.
    int r = kSkOk;
    // The first two calls may report the broken connection in some other way; by the third the
    // result has to be kSkNoDriver.
    for (int i = 0; i < 3 && r != kSkNoDriver; ++i) r = client.isInitialized(&flag);
    EXPECT_EQ(r, kSkNoDriver);
}

TEST(ServiceAbsent, ACrashedServiceLeavesNothingThatStopsTheNext) {
    osv::testing::TempRoot root;
    {
        ChildProcess crashed({ServiceProcess::programPath()});
        // A bare ChildProcess is used, so the test has to wait for the service itself. Killed too
        // early, it might not have created the socket that is checked below.
        ASSERT_TRUE(eventually([] { return ControlClient::serviceAnswers(); }));
        // SIGKILL cannot be caught, so the service gets no chance to remove its socket.
        crashed.kill(SIGKILL);
        ASSERT_TRUE(crashed.wait().has_value());
    }
    ASSERT_TRUE(std::filesystem::exists(root.dir() / "run" / "hvvxd.sock")) << "the stale socket is there";
    DriverClient client{makeSocketTransport()};
    std::uint32_t flag = 0;
    EXPECT_EQ(client.isInitialized(&flag), kSkNoDriver) << "nobody answers on it";
    // Has to start over the socket file left behind, and the client that has just failed must then
    // reach it without being rebuilt.
    ServiceProcess next;
    EXPECT_EQ(client.isInitialized(&flag), kSkOk);
    EXPECT_EQ(ctl({"status"}).status, 0);
    // And a second copy for the same root is refused while this one runs.
    EXPECT_EQ(run({ServiceProcess::programPath()}).status, 1);
}

TEST_F(Scenario, SecondAgentIsRefusedWithAnswerSeven) {
    becomeAgent();
    RunResult second = peer({"initialize", "0x0B02"});
    EXPECT_EQ(second.output, "1 7\n") << "call failed, answer word 7";
    // The refused attempt must not displace the agent that already holds the place.
    EXPECT_EQ(control.status().agentPid, ::getpid());

    ASSERT_EQ(agent.shutdown(), kSkOk);
    EXPECT_EQ(peer({"initialize", "0x0B02"}).output, "0 1\n") << "the place is free again";
}

TEST_F(Scenario, ShutdownReleasesEveryBlockedReadyCallWithQuit) {
    becomeAgent();
    const FileQueue* queues[] = {&kEncryptQueue, &kDecryptQueue, &kAccessQueue, &kFolderQueue};
    // std::launch::async forces real threads. A deferred task would run only at get(), after the
    // shutdown, and no call would ever be seen waiting.
    std::vector<std::future<FileRequest>> fileThreads;
    for (const FileQueue* q : queues)
        fileThreads.push_back(std::async(std::launch::async, [this, q] { return take(agent, *q); }));
    // The stream call fills a different record from the file queues, so its quit arrives in the
    // code field instead of in a request status.
    auto streamThread = std::async(std::launch::async, [this] {
        KVXSAFERequest r{};
        EXPECT_EQ(agent.readyToCallKVXSAFE(&r, 34), kSkOk);
        return r.code;
    });
    // Without this wait the shutdown could overtake the workers. They would then be told to quit
    // on arrival, and releasing calls already blocked would go untested.
    ASSERT_TRUE(waitingReadyCalls({1, 1, 1, 1, 1}));

    ASSERT_EQ(agent.shutdown(), kSkOk);
    for (auto& t : fileThreads) EXPECT_EQ(t.get().status, kRequestQuit);
    EXPECT_EQ(streamThread.get(), stream_code::kQuit);
    // A worker that comes back for more after the shutdown is told to quit too.
    EXPECT_EQ(take(agent, kDecryptQueue).status, kRequestQuit);
}

TEST_F(Scenario, OpenIsHeldUntilTheAgentAnswers) {
    becomeAgent();
    registerFolder(folder);
    // Long enough that no file left in plaintext falls due for encryption while the test runs, so
    // pending() depends on the answers alone.
    ASSERT_EQ(agent.setQuivaneDelay(3600), kSkOk);
    struct Case {
        std::uint16_t answer;
        int exit;
        std::string line;
        bool pending;
    };
    // Pending follows what is left on disk, not whether the open was allowed. Decrypted and
    // plaintext files await encryption; with kAutoEncryptOff the open is allowed but the file
    // stays encrypted, so nothing is owed. Exit status is 0 for allowed and 1 for denied.
    const Case cases[] = {
        {result::kSuccess, 0, "allowed decrypted result=1", true},
        {result::kNotFound, 0, "allowed plaintext result=4", true},
        {result::kNoLabel, 0, "allowed plaintext result=6", true},
        {result::kAutoEncryptOff, 0, "allowed left-encrypted result=12", false},
        {result::kNotMember, 1, "denied not-member result=5", false},
        {result::kFailure, 1, "denied decrypt-failed result=2", false},
    };
    // Each case opens a file of its own (file0.txt, file1.txt and so on), so the pending state of
    // one cannot carry over into the next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = folder + "/file" + std::to_string(n++) + ".txt";
        // Started in the background because the open blocks until this same thread answers it;
        // running it to its end here would deadlock.
        auto opener = startCtl({"open", path});
        FileRequest request = take(agent, kDecryptQueue);
        EXPECT_EQ(request.firstPath, path);
        EXPECT_EQ(request.status, 0);
        EXPECT_TRUE(opener->running()) << "the program waits for the agent";
        answer(agent, kDecryptQueue, request, c.answer);
        EXPECT_EQ(opener->wait(), c.exit);
        EXPECT_EQ(opener->output(), c.line + "\n");
        EXPECT_EQ(pending(path), c.pending);
    }
}

// The agent finds a folder's rule file in the folder part of the request's
// first path; for an open of the folder itself that is the folder.
TEST_F(Scenario, FolderAccessNamesTheFolderAsAFolder) {
    becomeAgent();
    registerFolder(folder);
    auto opener = startCtl({"open", folder});
    FileRequest request = take(agent, kAccessQueue);
    EXPECT_EQ(request.accessOperation, kAccessFolder);
    // The trailing slash decides which folder is found: the folder part of "/r/Secret/" is
    // "/r/Secret", while that of "/r/Secret" would be its parent, "/r".
    EXPECT_EQ(request.firstPath, folder + "/");
    EXPECT_EQ(request.secondPath, "");
    answer(agent, kAccessQueue, request, result::kSuccess);
    EXPECT_EQ(opener->wait(), 0);
    EXPECT_EQ(opener->output(), "allowed folder result=1\n");
}

TEST_F(Scenario, RenameAnswerArrivesWhileTheAgentRegistersItsFoldersAgain) {
    becomeAgent();
    const std::string work = (root.dir() / "Work").string();
    registerFolder(folder);
    ASSERT_EQ(agent.setQuivaneDelay(3600), kSkOk);
    // Gives the old folder a pending file, so the test can tell whether that state follows the
    // rename.
    ASSERT_EQ(agent.addFileObject((folder + "/draft.txt").c_str()), kSkOk);
    auto renamer = startCtl({"rename", folder, work});
    FileRequest request = take(agent, kAccessQueue);
    EXPECT_EQ(request.accessOperation, kAccessRename);
    EXPECT_EQ(request.firstPath, folder);
    EXPECT_EQ(request.secondPath, work);

    // The folder list was rewritten; the agent registers its folders again
    // before its access thread hands the answer back.
    ASSERT_EQ(agent.shutdownQuivaneFolders(), kSkOk);
    ASSERT_EQ(agent.initializeQuivaneFolders(), kSkOk);
    registerFolder(work);
    EXPECT_TRUE(renamer->running());
    answer(agent, kAccessQueue, request, result::kListOk);
    EXPECT_EQ(renamer->wait(), 0);
    EXPECT_EQ(renamer->output(), "allowed folder-renamed result=0\n");
    // Exactly one folder: applying the answer must neither add the new name a second time nor
    // bring the old one back.
    ASSERT_EQ(control.status().folders.size(), 1u);
    EXPECT_EQ(control.status().folders[0].first, work);
    EXPECT_TRUE(pending(work + "/draft.txt")) << "the plaintext moved with its folder";
    EXPECT_FALSE(pending(folder + "/draft.txt"));

    // A rename the folder list could not record is refused.
    auto refused = startCtl({"rename", work, folder});
    answer(agent, kAccessQueue, take(agent, kAccessQueue), 104);
    EXPECT_EQ(refused->wait(), 1);
    EXPECT_EQ(refused->output(), "denied list-not-updated result=104\n");
}

TEST_F(Scenario, EnumerationsEndPastTheLastEntry) {
    becomeAgent();
    ASSERT_EQ(agent.setQuivaneDelay(3600), kSkOk);
    char first[261], second[261];
    // In an empty list index 0 is already past the end, so it fails in the same way as the index
    // that ends the loops below.
    EXPECT_EQ(agent.enumQuivaneFolder(0, first, second, 261), kSkFailed) << "no folders";
    EXPECT_EQ(agent.enumFileObject(first, second, 0), kSkFailed) << "no files";

    const std::string shortForm = (root.dir() / "SECRET~1").string();
    registerFolder(folder, shortForm);
    // Registered without a second form, to check that the path itself is then reported in both
    // fields.
    registerFolder((root.dir() / "Plain").string());
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        ASSERT_EQ(agent.addFileObject((folder + "/" + name).c_str()), kSkOk);

    DriverClient controlCenter{makeSocketTransport()};  // any program may enumerate
    std::vector<std::string> folders;
    for (std::uint32_t i = 0; controlCenter.enumQuivaneFolder(i, first, second, 261) == kSkOk; ++i)
        folders.push_back(std::string(first) + "|" + second);
    EXPECT_EQ(folders,
              (std::vector<std::string>{folder + "|" + shortForm, (root.dir() / "Plain").string() + "|" +
                                                                      (root.dir() / "Plain").string()}));
    std::vector<std::string> files;
    for (std::uint32_t i = 0; controlCenter.enumFileObject(first, second, i) == kSkOk; ++i)
        files.push_back(std::string(first) + "|" + second);
    // Files were added by their long path only. The second path is the folder's short form with
    // the rest appended: "Secret/a.txt" is reported as "SECRET~1/a.txt" under the same root.
    EXPECT_EQ(files, (std::vector<std::string>{folder + "/a.txt|" + shortForm + "/a.txt",
                                               folder + "/b.txt|" + shortForm + "/b.txt",
                                               folder + "/c.txt|" + shortForm + "/c.txt"}));
}

TEST_F(Scenario, ReloadFlagIsSeenOnceByEachProcess) {
    std::uint32_t flag = 9;
    // There is no becomeAgent() in this test: the flag is kept per process and any program may ask
    // for it.
    ASSERT_EQ(agent.getReloadFlag(&flag), kSkOk);
    EXPECT_EQ(flag, 1u) << "a process that never asked builds its list once";
    ASSERT_EQ(agent.getReloadFlag(&flag), kSkOk);
    EXPECT_EQ(flag, 0u);

    EXPECT_EQ(peer({"set-reload"}).output, "0\n");  // the control center wrote the never lists
    // Both reads happen in one process, hence 1 and then 0. A new process gets 1 on its first read
    // anyway, so it is this process's next read, after its earlier 0, that shows the change
    // spreading.
    EXPECT_EQ(peer({"get-reload", "get-reload"}).output, "0 1\n0 0\n");
    ASSERT_EQ(agent.getReloadFlag(&flag), kSkOk);
    EXPECT_EQ(flag, 1u) << "the change is seen here too";
    ASSERT_EQ(agent.getReloadFlag(&flag), kSkOk);
    EXPECT_EQ(flag, 0u);
}

TEST_F(Scenario, ForceEncryptMovesTheStatusAsCompletionsArrive) {
    becomeAgent();
    registerFolder(folder);
    ASSERT_EQ(agent.setQuivaneDelay(3600), kSkOk);
    EXPECT_EQ(status(), 0u);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        ASSERT_EQ(agent.addFileObject((folder + "/" + name).c_str()), kSkOk);
    EXPECT_EQ(status(), 1u) << "files await re-encryption";

    // Skips the long delay: all three files are queued at once.
    ASSERT_EQ(agent.forceEncryptAll(), kSkOk);
    EXPECT_EQ(status(), 2u) << "files are being re-encrypted";
    std::vector<FileRequest> requests;
    // All three are taken before any is answered, so the completions arrive while others are
    // outstanding and the status has to stay at 2 until the last one.
    for (int i = 0; i < 3; ++i) requests.push_back(take(agent, kEncryptQueue));
    answer(agent, kEncryptQueue, requests[0], result::kSuccess);
    EXPECT_EQ(status(), 2u);
    answer(agent, kEncryptQueue, requests[1], result::kSuccess);
    EXPECT_EQ(status(), 2u);
    answer(agent, kEncryptQueue, requests[2], result::kEncryptFailed);
    EXPECT_EQ(status(), 1u) << "the one that failed still awaits";
    EXPECT_TRUE(pending(requests[2].firstPath));

    // Only the failed file is still pending, so this round hands out a single request.
    ASSERT_EQ(agent.forceEncryptAll(), kSkOk);
    EXPECT_EQ(status(), 2u);
    FileRequest again = take(agent, kEncryptQueue);
    EXPECT_EQ(again.firstPath, requests[2].firstPath);
    answer(agent, kEncryptQueue, again, result::kSuccess);
    EXPECT_EQ(status(), 0u);

    // The tray heard of every change: 0>1, 1>2, 2>1, 1>2, 2>0.
    auto posts = control.notifications();
    // An exact count: the two completions that left the status at 2 must not have posted anything.
    EXPECT_EQ(std::count(posts.begin(), posts.end(), command(kAgentWindow, kCommandRefreshTray)), 5);
}

TEST_F(Scenario, StatusChangesReachTheAgentsWindow) {
    // The agent's window lives on a thread of its own with a message loop, as
    // in the agent; the service posts to it across processes.
    std::promise<std::uint32_t> handle;
    std::promise<std::uint32_t> heard;
    // The window is created on the thread that runs the loop, because posted messages go to the
    // queue of the thread that owns the window.
    std::thread windowThread([&] {
        // Setting a promise twice throws, so a second refresh message must not reach set_value.
        bool told = false;
        win::Window window("KORVID", "",
                           [&](win::Hwnd, win::Msg msg, win::WParam wp, win::LParam) -> win::LResult {
                               if (msg == win::kWmCommand && wp == kCommandRefreshTray && !told) {
                                   told = true;
                                   heard.set_value(static_cast<std::uint32_t>(wp));
                                   win::postQuitMessage(0);
                               }
                               return 0;
                           });
        handle.set_value(window.handle());
        win::runMessageLoop();
    });
    std::uint32_t hwnd = handle.get_future().get();
    std::uint32_t answer = 0;
    ASSERT_EQ(agent.initialize(hwnd, &answer), kSkOk);
    registerFolder(folder);
    ASSERT_EQ(agent.setQuivaneDelay(3600), kSkOk);
    ASSERT_EQ(agent.addFileObject((folder + "/a.txt").c_str()), kSkOk);  // status 0 -> 1

    auto got = heard.get_future();
    bool arrived = got.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Posts the awaited message by hand so that the handler quits the loop; otherwise the join
    // would hang. The test still fails, because arrived was read before this.
    if (!arrived) win::postMessage(hwnd, win::kWmCommand, kCommandRefreshTray, 0);  // ends the loop
    // Joined before the assertion, which may return: destroying a thread that is still joinable
    // terminates the program.
    windowThread.join();
    ASSERT_TRUE(arrived) << "the window never heard of the status change";
    EXPECT_EQ(got.get(), kCommandRefreshTray);
}

TEST_F(Scenario, CallerThatIsNotTheAgentIsRefused) {
    becomeAgent();
    control.setBootLock("ann", "pw", true);
    // One peer process makes all five calls in order. The output reads: ready-decrypt "1 0",
    // get-bootlock "1 0", add-folder "1", shutdown "1", and status "0 0", the only one that
    // succeeds.
    EXPECT_EQ(peer({"ready-decrypt", "get-bootlock", "add-folder", "/x", "shutdown", "status"}).output,
              "1 0\n1 0\n1\n1\n0 0\n")
        << "the agent's operations fail; the status is anyone's";
    EXPECT_TRUE(control.status().bootLockPresent) << "the credentials still wait for the agent";
    EXPECT_TRUE(control.status().folders.empty());

    std::uint8_t record[kBootLockLogonSize];
    // Filled with a non-zero pattern so that bytes the service failed to write would show. After
    // "ann" and its terminator, bytes 4 to 127 must have been zeroed.
    std::memset(record, 0xEE, sizeof record);
    std::uint32_t count = 0;
    ASSERT_EQ(agent.getBootLockLogon(record, &count), kSkOk);
    ASSERT_EQ(count, 260u);
    EXPECT_STREQ(reinterpret_cast<const char*>(record), "ann");
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 128), "pw");
    EXPECT_TRUE(std::all_of(record + 4, record + 128, [](std::uint8_t b) { return b == 0; }));
    // The flag passed as true to setBootLock, stored after the two 128-byte text fields.
    EXPECT_EQ(record[256], 1);
    EXPECT_FALSE(control.status().bootLockPresent) << "handed out once, then wiped";
    // Having nothing to hand out is not an error: the call succeeds with a count of 0.
    ASSERT_EQ(agent.getBootLockLogon(record, &count), kSkOk);
    EXPECT_EQ(count, 0u);
}

TEST_F(Scenario, ClosedPlaintextIsEncryptedAfterTheDelay) {
    becomeAgent();
    registerFolder(folder);
    ASSERT_EQ(agent.setQuivaneDelay(1), kSkOk);
    const std::string path = folder + "/notes.txt";
    auto opener = startCtl({"open", path});
    answer(agent, kDecryptQueue, take(agent, kDecryptQueue), result::kSuccess);
    ASSERT_EQ(opener->wait(), 0);
    EXPECT_EQ(status(), 1u);

    ASSERT_EQ(ctl({"close", path}).status, 0);
    // Read after the close command has returned, so the service may have begun its delay slightly
    // earlier. That is why 900 ms is accepted for a delay of one second.
    const auto closed = std::chrono::steady_clock::now();
    FileRequest request = take(agent, kEncryptQueue);
    EXPECT_GE(std::chrono::steady_clock::now() - closed, milliseconds(900)) << "not before the delay";
    EXPECT_EQ(request.firstPath, path);
    EXPECT_EQ(status(), 2u);
    answer(agent, kEncryptQueue, request, result::kSuccess);
    EXPECT_EQ(status(), 0u);
    // A successful encryption removes the file from the list altogether instead of leaving it
    // there as not pending.
    EXPECT_TRUE(control.status().files.empty());
}

TEST_F(Scenario, AgentThatDiesReleasesHeldProgramsAndMakesRoom) {
    std::filesystem::create_directories(folder);
    // The peer performs its operations in order and then stays alive at "wait", which keeps it the
    // agent until it is killed.
    ChildProcess other({OSV_DRIVER_PEER, "initialize", "0x0C03", "add-folder", folder, "wait"});
    ASSERT_TRUE(eventually([&] { return other.output() == "0 1\n0\n"; })) << other.output();
    auto opener = startCtl({"open", folder + "/held.txt"});
    // The peer never takes the request, so it stays queued. Killing the peer before this point
    // could let the open find no agent and be allowed.
    ASSERT_TRUE(eventually([&] { return control.status().queued[1] == 1; })) << "a decrypt request waits";

    other.kill(SIGKILL);  // the agent crashes without shutting down
    // It may have left the file half-changed: refused, and so is every
    // open of it until an agent (which recovers such files first) connects.
    EXPECT_EQ(opener->wait(), 1);
    EXPECT_EQ(opener->output(), "denied agent-died\n");
    EXPECT_EQ(ctl({"open", folder + "/held.txt"}).output, "denied agent-died\n");
    EXPECT_EQ(ctl({"open", folder + "/other.txt"}).output, "allowed no-agent\n") << "only that file";
    EXPECT_NE(ctl({"status"}).output.find("refused until an agent connects: " + folder + "/held.txt"),
              std::string::npos);
    // No folder is registered again after this, yet the next open is held for the new agent, so
    // connecting is enough to lift the refusal.
    becomeAgent();
    auto again = startCtl({"open", folder + "/held.txt"});
    FileRequest r = take(agent, kDecryptQueue);
    EXPECT_EQ(r.firstPath, folder + "/held.txt") << "asked again once an agent is there";
    answer(agent, kDecryptQueue, r, result::kSuccess);
    EXPECT_EQ(again->wait(), 0);
}

TEST_F(Scenario, StoppingTheServiceReleasesWaitingCalls) {
    becomeAgent();
    auto worker = std::async(std::launch::async, [this] { return take(agent, kDecryptQueue); });
    // Makes sure the call is blocked inside the service before it stops; otherwise the worker
    // might call only afterwards.
    ASSERT_TRUE(waitingReadyCalls({0, 1, 0, 0, 0}));
    EXPECT_EQ(service.terminate(), 0);
    EXPECT_EQ(worker.get().status, kRequestQuit);
    EXPECT_FALSE(std::filesystem::exists(root.dir() / "run" / "hvvxd.sock")) << "sockets removed";
}

// A boot-lock password typed on a terminal is not shown there, and arrives
// whole.
TEST_F(Scenario, ABootLockPasswordTypedOnATerminalIsNotEchoed) {
    becomeAgent();
    osv::monitor::testing::OnTerminal typed({ServiceProcess::programPath(), "ctl", "bootlock", "ann"});
    ASSERT_TRUE(typed.started());
    // Typing has to wait for the prompt: until the program turns echo off, the terminal itself
    // would show the characters.
    ASSERT_TRUE(typed.waitFor("password: ")) << typed.screen();
    typed.type("Typed-Secret7\n");
    EXPECT_EQ(typed.finish(), 0) << typed.screen();
    EXPECT_EQ(typed.screen().find("Typed-Secret7"), std::string::npos) << typed.screen();
    std::uint8_t record[kBootLockLogonSize] = {};
    std::uint32_t count = 0;
    ASSERT_EQ(agent.getBootLockLogon(record, &count), kSkOk);
    ASSERT_EQ(count, 260u);
    // The string comparison also shows that the newline ending the input is not stored as part of
    // the password.
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 128), "Typed-Secret7");
}

// Ctrl-C, a termination or a hang-up at the password prompt gives the
// terminal its echo back, then ends the program as the signal does.
TEST_F(Scenario, ASignalAtTheBootLockPromptGivesTheEchoBack) {
    struct Case {
        const char* what;
        int signal;
        const char* keys;  // typed to raise it; else sent
    };
    const Case cases[] = {
        {"Ctrl-C", SIGINT, "\x03"}, {"termination", SIGTERM, nullptr}, {"hang-up", SIGHUP, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's runtime takes the terminal's Ctrl-C in its own
        // way; the signals sent below still show the guard at work.
        if (c.keys) continue;
#endif
        osv::monitor::testing::OnTerminal typed({ServiceProcess::programPath(), "ctl", "bootlock", "ann"});
        ASSERT_TRUE(typed.started());
        ASSERT_TRUE(typed.waitFor("password: ")) << typed.screen();
        // Shows that echo really was off at the prompt; without it, the check after the signal
        // would also pass for a program that never touched the terminal.
        EXPECT_FALSE(typed.echoes());
        // The typed key makes the terminal raise SIGINT, as it would for a user. The other signals
        // have no key and go straight to the process.
        if (c.keys)
            typed.type(c.keys);
        else
            ::kill(typed.pid(), c.signal);
        // The shell's convention for death by signal: 130 for SIGINT (2), 143 for SIGTERM (15),
        // 129 for SIGHUP (1).
        EXPECT_EQ(typed.finish(), 128 + c.signal) << typed.screen();
        EXPECT_TRUE(typed.echoes());
    }
}

TEST_F(Scenario, ControlClientWorksFromAShell) {
    becomeAgent();
    // Here the password comes from standard input that is not a terminal, as in a script.
    RunResult r = ctl({"bootlock", "ann"}, "secret\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(ctl({"status"}).output.find("boot-lock credentials: waiting"), std::string::npos);
    // The name field is 128 bytes including the terminator, so 127 characters is the longest name
    // that fits and 128 is one too many.
    EXPECT_EQ(ctl({"bootlock", std::string(128, 'n')}, "x\n").status, 2) << "too long for its field";

    EXPECT_EQ(ctl({"activity", "2"}).status, 0);
    std::uint32_t activity = 0;
    ASSERT_EQ(agent.queryActivity(&activity), kSkOk);
    EXPECT_EQ(activity, 2u);
    // Reading the count also resets it, so the same activity is not reported twice.
    ASSERT_EQ(agent.queryActivity(&activity), kSkOk);
    EXPECT_EQ(activity, 0u) << "counted since the last query";

    DriverClient controlCenter{makeSocketTransport()};
    // Any program may ask for a scan, naming its own window and command. When the agent reports
    // completion, that window is sent the command, as the notification list shows.
    ASSERT_EQ(controlCenter.quivaneScan(0x0D04, 4179), kSkOk);
    ASSERT_EQ(agent.quivaneScanComplete(), kSkOk);
    EXPECT_NE(ctl({"notifications"}).output.find("window=0x00000d04 message=0x0111 wParam=4179"),
              std::string::npos);

    // No folder is registered in this test, so the open is decided without asking the agent. That
    // is why the blocking ctl() can be used here.
    EXPECT_EQ(ctl({"open", "relative-but-made-absolute.txt"}).output, "allowed outside\n");
    EXPECT_EQ(ctl({"frobnicate"}).status, 64);
    EXPECT_EQ(ctl({"stop"}).status, 0);
    // The service has already been told to stop, and terminate() must still report a normal exit.
    EXPECT_EQ(service.terminate(), 0);
}

}  // namespace
}  // namespace osv::driver
