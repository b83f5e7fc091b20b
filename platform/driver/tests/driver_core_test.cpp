// The driver's rules, in one process: the agent and the other programs reach
// the core through driver clients whose calls carry a chosen process id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "platform/driver/driver_core.h"
#include "platform/driver/testing/agent_requests.h"
#include "platform/driver/testing/core_transport.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/fake_notifier.h"
#include "platform/win/short_name.h"

namespace osv::driver {
namespace {

using namespace testing;

constexpr pid_t kOtherPid = 4242;
constexpr pid_t kThirdPid = 4343;
constexpr std::uint32_t kAgentWindow = 0x1001;

class Core : public ::testing::Test {
  protected:
    void SetUp() override {
        std::uint32_t answer = 0;
        ASSERT_EQ(agent.initialize(kAgentWindow, &answer), kSkOk);
        ASSERT_EQ(agent.addQuivaneFolder(folderRecord(folder).data()), kSkOk);
    }

    std::future<Verdict> openLater(Opener who, std::string path) {
        return std::async(std::launch::async, [this, who, path] { return core.open(who, path); });
    }
    bool nothingQueued() {
        auto q = core.snapshot().queued;
        return std::all_of(q.begin(), q.end(), [](auto n) { return n == 0; });
    }
    std::uint32_t status(DriverClient& c) {
        std::uint32_t s = 99;
        EXPECT_EQ(c.queryStatus(&s), kSkOk);
        return s;
    }
    std::uint32_t fileStatus(const std::string& path) {
        std::uint32_t s = 99;
        EXPECT_EQ(other.getFileStatus(path.c_str(), &s), kSkOk);
        return s;
    }
    bool pending(const std::string& path) {
        for (const auto& f : core.snapshot().files)
            if (f.path == path) return f.pending;
        return false;
    }

    FakeNotifier notifier;
    // Folders named here need not exist.
    DriverCore core{notifier, [](const std::string&, uid_t) { return std::optional<std::string>(); }};
    DriverClient agent{std::make_shared<CoreTransport>(core, ::getpid())};
    DriverClient other{std::make_shared<CoreTransport>(core, kOtherPid)};
    const std::string folder = "/data/Secret";
    const std::string file = folder + "/report.txt";
    const Opener program{kOtherPid, "writer", ::geteuid()};
};

TEST_F(Core, OpensThatNeedNoRequest) {
    struct Case {
        Opener who;
        std::string path;
        bool allowed;
        std::string reason;
    };
    const Case cases[] = {
        {program, "/elsewhere/a.txt", true, "outside"},
        {program, folder + "/sub/a.txt", true, "outside"},  // only the folder's own files
        {{::getpid(), "agent"}, file, true, "agent"},
        {program, folder + "/~FILES~1.ACL", true, "rule-file"},
        {program, folder + "/~ files in this folder are automatically encrypted and decrypted.ACL", true,
         "rule-file"},
        {program, "relative/a.txt", false, "bad-path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Verdict v = core.open(c.who, c.path);
        EXPECT_EQ(v.allowed, c.allowed);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_FALSE(v.requested);
    }
    EXPECT_TRUE(nothingQueued());

    ASSERT_EQ(agent.shutdown(), kSkOk);
    Verdict v = core.open(program, file);
    EXPECT_TRUE(v.allowed);
    EXPECT_EQ(v.reason, "no-agent");
    // Left as it is on disk, it is not counted: the agent's own start-up
    // opens its files before it registers, and its closes after that are
    // not reported, so a count would never end.
    EXPECT_EQ(fileStatus(file), 0u);
}

// A source that cannot count closes says when nobody holds the file any
// more: every open counted ends at once, and the delay starts.
TEST_F(Core, ClosedByEveryoneEndsEveryOpen) {
    auto opened = openLater(program, file);
    FileRequest r = take(agent, kDecryptQueue);
    answer(agent, kDecryptQueue, r, result::kSuccess);
    ASSERT_EQ(opened.get().reason, "decrypted");
    ASSERT_EQ(core.open(program, file).reason, "plaintext");
    auto entry = [&] {
        for (const auto& f : core.snapshot().files)
            if (f.path == file) return f;
        return PendingFileInfo{};
    };
    ASSERT_EQ(entry().openCount, 2);
    core.closedByEveryone(file);
    EXPECT_EQ(entry().openCount, 0);
    EXPECT_TRUE(entry().pending);
    core.closedByEveryone(file);  // again, or for a file nobody tracks: nothing
    core.closedByEveryone(folder + "/untracked.txt");
    EXPECT_EQ(core.snapshot().files.size(), 1u);
}

// Another user's program never waits and never has anything decrypted: it
// reads the file as stored, is refused while the file lies decrypted, and a
// file it holds open as stored is not decrypted under it.
TEST_F(Core, OtherUsersProgramsGetTheFileAsStoredAndNeverWait) {
    const Opener stranger{kThirdPid, "cat", ::geteuid() + 1};
    EXPECT_FALSE(core.mayHold(stranger));
    EXPECT_TRUE(core.mayHold(program));
    Verdict v = core.open(stranger, file);
    EXPECT_TRUE(v.allowed);
    EXPECT_EQ(v.reason, "as-stored");
    EXPECT_EQ(core.open(stranger, folder).reason, "other-user");
    EXPECT_TRUE(nothingQueued()) << "no request for another user's program";

    // Held by it: the owner's program is not given a decryption under it,
    // until the kernel says nobody holds the file.
    EXPECT_EQ(core.open(program, file).reason, "held-by-other-user");
    core.closedByEveryone(file);
    auto opened = openLater(program, file);
    FileRequest r = take(agent, kDecryptQueue);
    // While the decryption is under way, and while the file lies decrypted.
    EXPECT_EQ(core.open(stranger, file).reason, "decrypted");
    answer(agent, kDecryptQueue, r, result::kSuccess);
    ASSERT_EQ(opened.get().reason, "decrypted");
    v = core.open(stranger, file);
    EXPECT_FALSE(v.allowed);
    EXPECT_EQ(v.reason, "decrypted");
    EXPECT_TRUE(nothingQueued());
}

// An agent that does not answer keeps a program waiting a bounded time: the
// open is refused, and the answer that comes later still counts.
TEST_F(Core, AnOpenWaitsForTheAgentABoundedTime) {
    core.setOpenWaitLimit(std::chrono::milliseconds(200));
    auto opened = openLater(program, file);
    FileRequest r = take(agent, kDecryptQueue);
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(opened.get().reason, "timed-out");
    EXPECT_EQ(core.open(program, file).reason, "timed-out") << "the file's request is still under way";
    answer(agent, kDecryptQueue, r, result::kSuccess);
    EXPECT_TRUE(pending(file)) << "decrypted after all: it awaits re-encryption, opened by nobody";
    EXPECT_EQ(status(other), 1u);

    auto folderOpened = openLater(program, folder);
    FileRequest check = take(agent, kAccessQueue);
    EXPECT_EQ(folderOpened.get().reason, "timed-out") << "the folder's check as well";
    answer(agent, kAccessQueue, check, result::kSuccess);  // too late: taken and dropped
}

// A file moved in from a place the source cannot name is plaintext arriving,
// unless the agent or a program doing its own protection moved it.
TEST_F(Core, FilesArrivingFromElsewhereAwaitEncryption) {
    ASSERT_EQ(other.setFileOverride((folder + "/own.txt").c_str()), kSkOk);
    struct Case {
        Opener who;
        std::string path;
        bool pending;
    };
    const Case cases[] = {
        {program, folder + "/in.txt", true},        {{::getpid(), "agent"}, folder + "/agents.txt", false},
        {program, folder + "/own.txt", false},      {program, folder + "/sub/deeper.txt", false},
        {program, folder + "/~FILES~1.ACL", false}, {program, "/elsewhere/x.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        core.arrived(c.who, c.path);
        EXPECT_EQ(pending(c.path), c.pending);
    }
}

TEST_F(Core, OverridesNestInBalancedPairs) {
    ASSERT_EQ(other.setFileOverride(file.c_str()), kSkOk);
    ASSERT_EQ(other.setFileOverride(file.c_str()), kSkOk);
    EXPECT_EQ(core.open(program, file).reason, "override");
    EXPECT_EQ(core.snapshot().overrides, (std::vector<FileOverrideInfo>{{kOtherPid, file, 2}}));
    ASSERT_EQ(other.resetFileOverride(file.c_str()), kSkOk);
    EXPECT_EQ(core.open(program, file).reason, "override") << "one pair is still open";
    EXPECT_EQ(core.snapshot().overrides, (std::vector<FileOverrideInfo>{{kOtherPid, file, 1}}));
    ASSERT_EQ(other.resetFileOverride(file.c_str()), kSkOk);
    ASSERT_EQ(other.resetFileOverride(file.c_str()), kSkOk);  // one too many: harmless
    EXPECT_TRUE(core.snapshot().overrides.empty());
    EXPECT_TRUE(nothingQueued());

    auto opened = openLater(program, file);
    FileRequest r = take(agent, kDecryptQueue);
    EXPECT_EQ(r.firstPath, file);
    answer(agent, kDecryptQueue, r, result::kSuccess);
    EXPECT_EQ(opened.get().reason, "decrypted");
}

TEST_F(Core, ProtectionIsLiftedPerCallerAndTheLastCallWins) {
    const std::string log = "/var/ostrival/__AUDIT.OLG";
    const Opener third{kThirdPid, "viewer", ::geteuid()};
    ASSERT_EQ(other.oldEnableProtection(log.c_str()), kSkOk);
    EXPECT_EQ(core.open(program, log).reason, "protected");
    EXPECT_FALSE(core.open(third, log).allowed);

    ASSERT_EQ(other.oldDisableProtection(log.c_str()), kSkOk);
    ASSERT_EQ(other.oldDisableProtection(log.c_str()), kSkOk);
    ASSERT_EQ(other.oldEnableProtection(log.c_str()), kSkOk);
    EXPECT_FALSE(core.open(program, log).allowed) << "not counted: one enable restores";

    ASSERT_EQ(other.oldDisableProtection(log.c_str()), kSkOk);
    EXPECT_TRUE(core.open(program, log).allowed);
    EXPECT_FALSE(core.open(third, log).allowed) << "lifted for the caller only";

    ASSERT_EQ(agent.disableProtection(0), kSkOk);
    EXPECT_TRUE(core.open(third, log).allowed);
}

TEST_F(Core, NeverDecryptProgramsAndTheGlobalOverrideOnlyCheckAccess) {
    NeverDecryptTable table;
    table.programs[0] = "EDIT.EXE";
    table.programs[1] = "viewer";
    ASSERT_EQ(other.setNeverDecryptApps(table.encode().data()), kSkOk);

    struct Case {
        std::string program;
        bool overrideDecryption;
        std::uint16_t answer;
        bool allowed;
    };
    const Case cases[] = {
        {"edit", false, result::kSuccess, true},
        {"VIEWER", false, result::kNotMember, false},
        {"writer", true, result::kNoLabel, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_EQ(c.overrideDecryption ? agent.disableQuivane() : agent.enableQuivane(), kSkOk);
        auto opened = openLater({kOtherPid, c.program, ::geteuid()}, file);
        FileRequest r = take(agent, kAccessQueue);
        EXPECT_EQ(r.accessOperation, kAccessFile);
        EXPECT_EQ(r.firstPath, file);
        answer(agent, kAccessQueue, r, c.answer);
        Verdict v = opened.get();
        EXPECT_EQ(v.allowed, c.allowed);
        EXPECT_EQ(v.result, c.answer);
        EXPECT_FALSE(pending(file)) << "nothing was decrypted";
        core.close(file);
    }
}

TEST_F(Core, FullScanAsksTheAgentAndAnswersTheDialogWhenItEnds) {
    ASSERT_EQ(other.quivaneScan(0x2002, 4179), kSkOk);
    auto asked = notifier.posts();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), command(kAgentWindow, kCommandRefreshAndVerify));
    EXPECT_EQ(status(other), 3u) << "checking";
    notifier.clear();
    ASSERT_EQ(agent.quivaneScanComplete(), kSkOk);
    auto posts = notifier.posts();
    EXPECT_NE(std::find(posts.begin(), posts.end(), command(0x2002, 4179)), posts.end());
    EXPECT_EQ(status(other), 0u);

    ASSERT_EQ(agent.shutdown(), kSkOk);
    notifier.clear();
    ASSERT_EQ(other.quivaneScan(0x3003, 4179), kSkOk);
    EXPECT_EQ(notifier.posts(), std::vector{command(0x3003, 4179)}) << "no agent: nothing to wait for";
}

TEST_F(Core, StatusFollowsThePlaintextAndRefreshesTheTray) {
    ASSERT_EQ(agent.setQuivaneDelay(3600), kSkOk);
    auto opened = openLater(program, file);
    const FileRequest decrypting = take(agent, kDecryptQueue);
    // The agent's crash recovery, running beside its decrypt thread, must
    // see the file in use while the decrypt is under way, or it would drop
    // the record naming the file as plaintext.
    EXPECT_EQ(fileStatus(file), 1u) << "being opened";
    answer(agent, kDecryptQueue, decrypting, result::kSuccess);
    ASSERT_TRUE(opened.get().allowed);
    EXPECT_EQ(fileStatus(file), 3u) << "open and awaiting re-encryption";
    EXPECT_EQ(status(agent), 1u);

    core.close(file);
    EXPECT_EQ(fileStatus(file), 2u);
    ASSERT_EQ(agent.forceEncryptAll(), kSkOk);
    EXPECT_EQ(status(agent), 2u);
    EXPECT_EQ(fileStatus(file), 6u);
    FileRequest r = take(agent, kEncryptQueue);
    EXPECT_EQ(r.firstPath, file);
    EXPECT_EQ(r.secondPath, "");
    answer(agent, kEncryptQueue, r, result::kSuccess);
    EXPECT_EQ(status(agent), 0u);
    EXPECT_EQ(fileStatus(file), 0u);

    // One refresh for each change of the status: 1, 2, 0.
    auto posts = notifier.posts();
    EXPECT_EQ(std::count(posts.begin(), posts.end(), command(kAgentWindow, kCommandRefreshTray)), 3);
}

TEST_F(Core, StreamRequestsTravelThroughTheAgentsBuffers) {
    const std::string path = folder + "/movie.bin";
    StreamQuestion start;
    start.code = stream_code::kStart;
    start.label.assign(700, 'L');
    start.data.assign(path.begin(), path.end());
    start.outputRoom = 64;
    auto started = std::async(std::launch::async, [&] { return core.stream(start); });

    KVXSAFERequest r{};
    ASSERT_EQ(agent.readyToCallKVXSAFE(&r, 34), kSkOk);
    EXPECT_EQ(r.code, 1000u);
    EXPECT_EQ(r.labelLength, 700u);
    EXPECT_EQ(r.label[699], 'L');
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data), path.c_str());
    std::fill_n(r.label, kLabelHeaderSize, 'H');
    r.outputLength = 0;
    r.result = 1;
    ASSERT_EQ(agent.kvxsafeComplete(&r, 34), kSkOk);
    StreamOutcome out = started.get();
    ASSERT_TRUE(out.answered);
    EXPECT_EQ(out.result, 1);
    ASSERT_EQ(out.label.size(), 700u);
    EXPECT_EQ(out.label[661], 'H');
    EXPECT_EQ(out.label[662], 'L');

    StreamQuestion piece;
    piece.code = stream_code::kDecryptPiece;
    piece.data = {'a', 'b', 'c'};
    piece.inputLength = 3;
    piece.outputRoom = 16;
    auto decrypted = std::async(std::launch::async, [&] { return core.stream(piece); });
    ASSERT_EQ(agent.readyToCallKVXSAFE(&r, 34), kSkOk);
    ASSERT_EQ(r.inputLength, 3u);
    for (int i = 0; i < 3; ++i) r.output[i] = static_cast<std::uint8_t>(r.data[i] - 'a' + 'A');
    r.outputLength = 3;
    ASSERT_EQ(agent.kvxsafeComplete(&r, 34), kSkOk);
    EXPECT_EQ(decrypted.get().output, Bytes({'A', 'B', 'C'}));

    ASSERT_EQ(agent.shutdown(), kSkOk);
    ASSERT_EQ(agent.readyToCallKVXSAFE(&r, 34), kSkOk);
    EXPECT_EQ(r.code, 1004u) << "the stream thread is told to quit";
}

TEST_F(Core, AutomaticEncryptionFlagIsKeptPerFile) {
    std::uint32_t flag = 9;
    ASSERT_EQ(other.getFileAutocrypt(file.c_str(), &flag), kSkOk);
    EXPECT_EQ(flag, 1u);
    ASSERT_EQ(other.disableFileAutocrypt(file.c_str(), &flag), kSkOk);
    EXPECT_EQ(flag, 1u) << "the flag as it was";
    ASSERT_EQ(other.getFileAutocrypt(file.c_str(), &flag), kSkOk);
    EXPECT_EQ(flag, 0u);
    ASSERT_EQ(other.getFileAutocrypt((folder + "/other.txt").c_str(), &flag), kSkOk);
    EXPECT_EQ(flag, 1u);
    ASSERT_EQ(other.enableFileAutocrypt(file.c_str(), &flag), kSkOk);
    EXPECT_EQ(flag, 0u);
    ASSERT_EQ(other.getFileAutocrypt(file.c_str(), &flag), kSkOk);
    EXPECT_EQ(flag, 1u);
}

TEST_F(Core, RenamesTakeThePlaintextAlong) {
    ASSERT_EQ(agent.setQuivaneDelay(3600), kSkOk);
    ASSERT_EQ(agent.addFileObject((folder + "/a.txt").c_str()), kSkOk);
    EXPECT_TRUE(core.rename(program, folder + "/a.txt", folder + "/b.txt").allowed);
    EXPECT_TRUE(pending(folder + "/b.txt"));
    EXPECT_FALSE(pending(folder + "/a.txt"));

    EXPECT_TRUE(core.rename(program, folder + "/b.txt", "/tmp/b.txt").allowed);
    EXPECT_TRUE(core.snapshot().files.empty()) << "plaintext that left the folder is not encrypted";

    EXPECT_TRUE(core.rename(program, "/tmp/c.txt", folder + "/c.txt").allowed);
    EXPECT_TRUE(pending(folder + "/c.txt")) << "moved in from outside";
    EXPECT_TRUE(core.remove(program, folder + "/c.txt").allowed);
    EXPECT_TRUE(core.snapshot().files.empty());
}

TEST_F(Core, FolderCopiesAndRemovalsGoToTheFolderQueue) {
    auto copied = std::async(std::launch::async, [&] { return core.copy(program, folder, "/data/Copy"); });
    FileRequest r = take(agent, kFolderQueue);
    EXPECT_EQ(r.folderOperation, kFolderCopied);
    EXPECT_EQ(r.firstPath, "/data/Copy");
    EXPECT_EQ(r.secondPath, folder);
    answer(agent, kFolderQueue, r, 0);
    EXPECT_EQ(copied.get().reason, "folder-copied");

    ASSERT_EQ(agent.setQuivaneDelay(3600), kSkOk);
    ASSERT_EQ(agent.addFileObject(file.c_str()), kSkOk);
    auto removed = std::async(std::launch::async, [&] { return core.remove(program, folder); });
    r = take(agent, kFolderQueue);
    EXPECT_NE(r.folderOperation, kFolderCopied);
    EXPECT_EQ(r.firstPath, folder);
    answer(agent, kFolderQueue, r, 0);
    EXPECT_TRUE(removed.get().allowed);
    EXPECT_TRUE(core.snapshot().files.empty()) << "the folder's plaintext went with it";
}

// An agent that shuts down and connects again at once: the worker threads of
// its first run still end, they do not start serving the second.
TEST_F(Core, WaitingCallsOfAnEarlierConnectionEnd) {
    auto worker = std::async(std::launch::async, [this] { return take(agent, kDecryptQueue); });
    ASSERT_TRUE(eventually([&] { return core.snapshot().waiting[1] == 1; }));
    // The worker may well not look before the agent is back.
    std::uint32_t answer = 0;
    ASSERT_EQ(agent.shutdown(), kSkOk);
    ASSERT_EQ(agent.initialize(kAgentWindow, &answer), kSkOk);
    EXPECT_EQ(worker.get().status, kRequestQuit);
}

// What the agent's start and its path handling rely on.
TEST_F(Core, QueriesTheAgentReliesOn) {
    std::uint32_t flag = 0;
    EXPECT_EQ(other.isInitialized(&flag), kSkOk);
    EXPECT_EQ(flag, 1u) << "loaded and ready";
    char path[260] = "untouched";
    EXPECT_EQ(agent.querySubst(3, path), kSkFailed) << "no drive is substituted";
    EXPECT_STREQ(path, "untouched");
    std::strcpy(path, "/data/Secret/report.txt");
    EXPECT_EQ(agent.getLFN(path, path), kSkOk);
    EXPECT_STREQ(path, "/data/Secret/report.txt") << "already the long form";

    // A short alias names the file by its long name.
    auto dir = std::filesystem::temp_directory_path() / ("osv-lfn-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Quarterly Reports");
    std::snprintf(path, sizeof path, "%s/QUARTE~1", dir.c_str());
    EXPECT_EQ(agent.getLFN(path, path), kSkOk);
    EXPECT_EQ(std::string(path), (dir / "Quarterly Reports").string());
    std::filesystem::remove_all(dir);
}

// The agent uses the long form in place of the path it gave, so a long form
// cut to the buffer would name another file: the call fails instead.
TEST_F(Core, LongFormThatDoesNotFitFailsAndLeavesThePath) {
    const auto base = std::filesystem::temp_directory_path() / ("osv-lfn-long-" + std::to_string(::getpid()));
    const std::size_t room = 260;
    const std::size_t fixed = base.string().size() + 1 + 200 + 1;  // base/<200 chars>/
    ASSERT_LT(fixed + 2, room) << "temporary folder path too long for this test";
    struct Case {
        std::size_t longLength;  // of the whole long form
        int result;
    };
    const Case cases[] = {{room - 1, kSkOk}, {room, kSkFailed}, {fixed + 255, kSkFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longLength);
        std::filesystem::remove_all(base);
        const auto longPath = base / std::string(200, 'A') / std::string(c.longLength - fixed, 'B');
        std::filesystem::create_directories(longPath);
        const std::string shortPath = win::shortPathName(longPath.string());
        ASSERT_LT(shortPath.size(), 100u);
        char path[260] = {};
        std::strcpy(path, shortPath.c_str());
        EXPECT_EQ(agent.getLFN(path, path), c.result);
        EXPECT_EQ(std::string(path), c.result == kSkOk ? longPath.string() : shortPath);
    }
    std::filesystem::remove_all(base);
}

TEST_F(Core, FoldersAreWatchedByTheirPathsOnDiskOnly) {
    const auto base = std::filesystem::temp_directory_path() / ("osv-watch-" + std::to_string(::getpid()));
    const auto real = base / "Protected Files";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, base / "other");
    const std::string alias = win::shortPathName(real.string());
    ASSERT_NE(alias, real.string());
    ASSERT_EQ(agent.addQuivaneFolder(folderRecord(real.string(), alias).data()), kSkOk);
    ASSERT_EQ(agent.addQuivaneFolder(folderRecord(real.string(), (base / "other").string()).data()), kSkOk);
    EXPECT_EQ(core.watchedFolders(),
              (std::vector<std::string>{folder, real.string(), real.string(), (base / "other").string()}));
    std::filesystem::remove_all(base);
}

// An agent that shuts its folders down at its end leaves them guarded: no
// longer registered, still watched, and nobody writes into a labelled file
// there (nobody would decrypt it first) until an agent takes them up again.
TEST_F(Core, FoldersShutDownAtTheAgentsEndStayGuarded) {
    ASSERT_EQ(agent.shutdownQuivaneFolders(), kSkOk);
    ASSERT_EQ(agent.shutdown(), kSkOk);
    EXPECT_TRUE(core.snapshot().folders.empty());
    EXPECT_EQ(core.watchedFolders(), std::vector<std::string>{folder});

    struct Case {
        const char* what;
        bool labelled, writes, allowed;
        const char* reason;
    };
    const Case cases[] = {
        {"write into a labelled file", true, true, false, "no-agent-write"},
        {"read of a labelled file", true, false, true, "guarded"},
        {"write into a plain file", false, true, true, "guarded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opener who = program;
        who.labelled = c.labelled;
        who.writes = c.writes;
        const Verdict v = core.open(who, file);
        EXPECT_EQ(v.allowed, c.allowed);
        EXPECT_EQ(v.reason, c.reason);
    }
    EXPECT_TRUE(nothingQueued());

    // Taken up by the next agent, the folder is registered once; removed, it
    // is neither registered nor watched.
    std::uint32_t answer = 0;
    ASSERT_EQ(agent.initialize(kAgentWindow, &answer), kSkOk);
    ASSERT_EQ(agent.addQuivaneFolder(folderRecord(folder).data()), kSkOk);
    EXPECT_EQ(core.watchedFolders(), std::vector<std::string>{folder});
    ASSERT_EQ(agent.removeQuivaneFolder(folder.c_str()), kSkOk);
    EXPECT_TRUE(core.watchedFolders().empty());
}

// A pending file's second path is its path through the folder's second
// path; when that does not fit, the file's own path stands in, never a path
// cut short.
TEST_F(Core, PendingFileWhoseOtherPathDoesNotFitShowsItsOwn) {
    const std::string longFolder = "/data/Long";
    const std::string alias = "/" + std::string(240, 'S');
    ASSERT_EQ(agent.addQuivaneFolder(folderRecord(longFolder, alias).data()), kSkOk);
    ASSERT_EQ(agent.setQuivaneDelay(3600), kSkOk);
    const std::string fits = longFolder + "/" + std::string(17, 'f');  // alias path: 259 bytes
    const std::string tooLong = longFolder + "/" + std::string(18, 'g');
    ASSERT_EQ(agent.addFileObject(fits.c_str()), kSkOk);
    ASSERT_EQ(agent.addFileObject(tooLong.c_str()), kSkOk);

    std::vector<std::pair<std::string, std::string>> files;
    char first[261], second[261];
    for (std::uint32_t i = 0; other.enumFileObject(first, second, i) == kSkOk; ++i)
        files.emplace_back(first, second);
    EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{
                         {fits, alias + "/" + std::string(17, 'f')}, {tooLong, tooLong}}));
}

// A program that overrides a path does its own protection: none of its file
// operations on that path becomes a request or a file awaiting encryption.
TEST_F(Core, OverridingProgramsMakeNoRequests) {
    ASSERT_EQ(agent.setQuivaneDelay(3600), kSkOk);
    const std::string moved = "/data/Moved";
    struct Case {
        std::string name;
        std::string overridden;
        std::function<Verdict()> act;
    };
    const Case cases[] = {
        {"rename into the folder", file, [&] { return core.rename(program, "/tmp/r.txt", file); }},
        {"rename out of an overridden temporary", "/tmp/t.tmp",
         [&] { return core.rename(program, "/tmp/t.tmp", file); }},
        {"copy into the folder", file, [&] { return core.copy(program, "/tmp/c.txt", file); }},
        {"rename of the folder", folder, [&] { return core.rename(program, folder, moved); }},
        {"copy of the folder", folder, [&] { return core.copy(program, folder, moved); }},
        {"removal of the folder", folder, [&] { return core.remove(program, folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(other.setFileOverride(c.overridden.c_str()), kSkOk);
        auto done = std::async(std::launch::async, c.act);
        const bool asked = eventually([&] { return !nothingQueued(); }, std::chrono::milliseconds(300));
        EXPECT_FALSE(asked) << "the agent was asked";
        if (asked) {  // let the program go on
            const std::pair<const FileQueue*, Queue> queues[] = {{&kAccessQueue, Queue::kAccess},
                                                                 {&kFolderQueue, Queue::kFolder}};
            for (auto [q, queue] : queues)
                if (core.snapshot().queued[static_cast<std::size_t>(queue)] > 0)
                    answer(agent, *q, take(agent, *q), 0);
        }
        Verdict v = done.get();
        EXPECT_TRUE(v.allowed);
        EXPECT_EQ(v.reason, "override");
        EXPECT_FALSE(pending(file)) << "nothing new awaits encryption";
        ASSERT_EQ(other.resetFileOverride(c.overridden.c_str()), kSkOk);
    }
    ASSERT_EQ(core.snapshot().folders.size(), 1u);
    EXPECT_EQ(core.snapshot().folders[0].first, folder) << "the folder list was not touched";

    // Without the override the same rename is tracked.
    EXPECT_EQ(core.rename(program, "/tmp/r.txt", file).reason, "renamed");
    EXPECT_TRUE(pending(file));
}

// Protection asked through operations 49 and 50 lasts while a process that
// asked for it is connected, so the table never holds more than the
// connected processes want.
TEST_F(Core, ProtectionGoesWithTheProcessesThatAskedForIt) {
    const std::string log = "/var/ostrival/__AUDIT.OLG";
    const Opener third{kThirdPid, "viewer", ::geteuid()};
    DriverClient thirdClient{std::make_shared<CoreTransport>(core, kThirdPid)};
    core.connectionOpened(kOtherPid);
    core.connectionOpened(kThirdPid);
    ASSERT_EQ(other.oldEnableProtection(log.c_str()), kSkOk);
    ASSERT_EQ(thirdClient.oldDisableProtection(log.c_str()), kSkOk);
    EXPECT_TRUE(core.open(third, log).allowed) << "lifted for the third";
    EXPECT_EQ(core.open({kThirdPid + 1, "x", ::geteuid()}, log).reason, "protected");

    core.connectionClosed(kThirdPid);
    EXPECT_EQ(core.open({kThirdPid + 1, "x", ::geteuid()}, log).reason, "protected")
        << "the other still asks for it";
    core.connectionClosed(kOtherPid);
    EXPECT_EQ(core.open({kThirdPid + 1, "x", ::geteuid()}, log).reason, "outside")
        << "nobody asks for it any more";

    // A path that was only lifted goes as well.
    core.connectionOpened(kOtherPid);
    ASSERT_EQ(other.oldDisableProtection(log.c_str()), kSkOk);
    EXPECT_EQ(core.open(third, log).reason, "protected");
    core.connectionClosed(kOtherPid);
    EXPECT_EQ(core.open(third, log).reason, "outside");
}

TEST_F(Core, OneProcessCannotGrowTheProtectionTableWithoutBound) {
    core.connectionOpened(kOtherPid);
    const std::size_t limit = DriverCore::kMaxProtectedPerProcess;
    for (std::size_t i = 0; i < limit; ++i)
        ASSERT_EQ(other.oldEnableProtection(("/p/" + std::to_string(i)).c_str()), kSkOk) << i;
    EXPECT_EQ(other.oldEnableProtection("/p/one-too-many"), kSkFailed);
    EXPECT_EQ(core.open(program, "/p/one-too-many").reason, "outside");
    EXPECT_EQ(other.oldDisableProtection("/p/0"), kSkOk) << "a path it asked for already";
    core.connectionClosed(kOtherPid);
    core.connectionOpened(kOtherPid);
    EXPECT_EQ(other.oldEnableProtection("/p/one-too-many"), kSkOk) << "room again once its asks went";
}

// Any caller may send an empty input; its text reads as empty.
TEST_F(Core, EmptyInputsAreEmptyTexts) {
    std::uint32_t s = 99;
    EXPECT_EQ(other.setFileOverride(""), kSkFailed);
    EXPECT_EQ(other.resetFileOverride(""), kSkFailed);
    EXPECT_EQ(other.getFileStatus("", &s), kSkOk);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(agent.removeQuivaneFolder(""), kSkFailed);
    EXPECT_EQ(agent.addFileObject(""), kSkFailed);
    IoRequest lfn;
    lfn.code = controlCode(Op::GetLFN);
    lfn.outRoom = 260;
    IoReply a = core.handle(Caller{kOtherPid}, lfn);  // no input buffer at all
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.out, Bytes{0});
}

TEST_F(Core, BadRecordsAndStrayAnswersAreRefused) {
    Bytes bad = folderRecord("/data/x");
    bad[0] = 2;  // kind
    EXPECT_EQ(agent.addQuivaneFolder(bad.data()), kSkFailed);
    EXPECT_EQ(agent.addQuivaneFolder(folderRecord("relative").data()), kSkFailed);

    FileRequest stray;
    stray.driverWords = 12345;
    Bytes b = stray.encode();
    EXPECT_EQ(agent.decryptComplete(b.data(), 815), kSkFailed) << "no such request";
    EXPECT_EQ(agent.decryptComplete(b.data(), 100), kSkFailed) << "short record";
    EXPECT_EQ(other.decryptComplete(b.data(), 815), kSkFailed) << "not the agent";
}

}  // namespace
}  // namespace osv::driver
