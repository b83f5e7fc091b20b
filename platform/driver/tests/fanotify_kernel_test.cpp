// Real programs' opens held through the kernel's file watcher, with the
// driver in this process and the agent played by the test: a shell process
// stands for the agent's process (its own opens must never wait), the test
// takes and answers its requests. Needs CAP_SYS_ADMIN: skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "platform/driver/driver_core.h"
#include "platform/driver/fanotify_source.h"
#include "platform/driver/testing/agent_requests.h"
#include "platform/driver/testing/core_transport.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/fake_notifier.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

namespace osv::driver {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using osv::testing::ChildProcess;

// Any value serves here: the tests hand it to initialize() once and don't look at it again.
constexpr std::uint32_t kAgentWindow = 0x1001;

// A path that cannot be opened gives an empty string, not an error, so a missing file shows up as
// a failed comparison with the expected text.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes into the file itself, as the agent's in-place commit does.
void writeInPlace(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file when
    // the function returns. Truncating keeps the inode, which is why a descriptor opened earlier
    // reads the new text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Joins a real FanotifySource to a DriverCore in this process. The agent is split in two:
// agentProcess lends its pid and makes opens of its own, while the test speaks for it through the
// agent client, taking requests and answering them.
class FanotifyKernel : public ::testing::Test {
  protected:
    // Ends only when the folder is marked. A program started before that could open the file
    // without the source hearing of it, and a test waiting for its request would fail.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "fanotify needs CAP_SYS_ADMIN: these tests run as root";
        std::string whyNot;
        FanotifySource::Options options;
        // A short interval between questions about a file that is still held, so the 500ms pause
        // in the merging test covers about two rounds.
        options.reprobe = 200ms;
        options.verbose = true;
        source = FanotifySource::open(whyNot, options);
        if (!source) GTEST_SKIP() << whyNot;

        // Paths are compared as exact strings with those the source reports, so symbolic links in
        // the temporary directory's path are resolved first.
        folder = std::filesystem::canonical(root.dir()).string() + "/Secret";
        std::filesystem::create_directories(folder);
        file = folder + "/report.txt";
        // No newline ends this text, so the shell's read below reports end of file although it
        // filled the variable. The script therefore also accepts a non-empty line.
        writeInPlace(file, "CIPHER");
        // The agent's process: reads a file named on each input line with a
        // shell built-in, so the open is the agent process's own.
        agentProcess = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "while read -r p; do if { read -r l || [ -n \"$l\" ]; } < \"$p\"; then "
                                     "echo \"ok $l\"; else echo fail; fi; "
                                     "done"});
        // The transport carries the shell's pid, which makes that process the agent in the
        // driver's eyes: its opens are exempt, and its death counts as the agent's.
        agent = std::make_unique<DriverClient>(std::make_shared<CoreTransport>(core, agentProcess->pid()));
        std::uint32_t answer = 0;
        ASSERT_EQ(agent->initialize(kAgentWindow, &answer), kSkOk);
        ASSERT_EQ(agent->addQuivaneFolder(folderRecord(folder).data()), kSkOk);
        source->start(core);
        ASSERT_TRUE(eventually([&] { return source->markedFolders() == std::vector{folder}; }));
    }
    // The core stops first: that ends the waits for an answer and gives the answering threads
    // their quit request. Stopping the source or joining the threads before it could wait forever.
    void TearDown() override {
        core.stop();
        // TearDown also runs after a skipped SetUp, when there may be no source.
        if (source) source->stop();
        for (auto& t : agentThreads)
            if (t.joinable()) t.join();
    }

    // Answers every request of a queue with `status` until the driver stops.
    void answerAll(const FileQueue& q, std::uint16_t status) {
        // The queue is captured by reference and must outlive the thread, which is joined only in
        // TearDown.
        agentThreads.emplace_back([this, &q, status] {
            for (;;) {
                FileRequest r = take(*agent, q);
                if (r.status == kRequestQuit) return;
                answer(*agent, q, r, status);
            }
        });
    }
    // Takes a new snapshot at each call, so it can be polled until the driver's record of the file
    // changes. No record gives nullopt.
    std::optional<PendingFileInfo> book(const std::string& path) {
        for (const auto& f : core.snapshot().files)
            if (f.path == path) return f;
        return std::nullopt;
    }
    // Runs a program to its end (bounded, so a held open cannot hang the test).
    RunResult runProgram(const std::vector<std::string>& argv) {
        ChildProcess p(argv);
        RunResult r;
        // A program still running after 20 seconds gives -1, which cannot be mistaken for the exit
        // status 1 of a refused cat.
        r.status = p.wait(20s).value_or(-1);
        r.output = p.output();
        return r;
    }

    osv::testing::TempRoot root;
    FakeNotifier notifier;
    // Members are destroyed in reverse order, so the core goes before the notifier it refers to,
    // and after the source and the agent client that use it.
    DriverCore core{notifier};
    std::unique_ptr<FanotifySource> source;
    std::unique_ptr<ChildProcess> agentProcess;
    std::unique_ptr<DriverClient> agent;
    std::vector<std::thread> agentThreads;
    std::string folder;
    std::string file;
};

// Follows one open from request to answer, with exempt opens made in between, and ends with the
// file booked for re-encryption.
TEST_F(FanotifyKernel, AnOpenWaitsForTheAgentWhoseOwnOpensDoNot) {
    ChildProcess cat({"/bin/cat", file});
    FileRequest r = take(*agent, kDecryptQueue);
    EXPECT_EQ(r.firstPath, file);
    // Long enough for cat to have finished had its open been let through.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(cat.running()) << "the program's open is held";

    // The agent reads the file while the program waits for it, and so does
    // osvskd itself (this process).
    EXPECT_EQ(agentProcess->ask(file), "ok CIPHER");
    // Read on another thread, so that a held open shows as a timeout of wait_for instead of
    // blocking the test's own thread.
    auto own = std::async(std::launch::async, [&] { return readAll(file); });
    ASSERT_EQ(own.wait_for(5s), std::future_status::ready) << "osvskd's own open waited";
    EXPECT_EQ(own.get(), "CIPHER");

    // Written before the answer, because cat reads as soon as it is let go. The held descriptor
    // belongs to this same inode, so it yields PLAIN although it was opened over CIPHER.
    writeInPlace(file, "PLAIN");
    answer(*agent, kDecryptQueue, r, result::kSuccess);
    ASSERT_EQ(cat.wait(), 0);
    EXPECT_EQ(cat.output(), "PLAIN") << "the held open reads what the agent wrote into the file";
    // Closed by everyone: the file now waits out the delay for re-encryption.
    EXPECT_TRUE(eventually([&] {
        auto f = book(file);
        return f && f->pending && f->openCount == 0;
    }));
}

TEST_F(FanotifyKernel, ClosesAreMergedSoTheKernelIsAskedWhetherTheFileIsStillOpen) {
    answerAll(kDecryptQueue, result::kNoLabel);  // plaintext already: it awaits encryption
    ASSERT_EQ(runProgram({"/bin/cat", file}).status, 0);
    // The count must be back at zero first, so that the count seen later can come only from the
    // programs started below.
    ASSERT_TRUE(eventually([&] { return book(file) && book(file)->openCount == 0; }));

    // One program holds the file; others open and close it meanwhile.
    ChildProcess holder(
        {"/bin/sh", "-c", "exec 3<\"$0\"; echo open; read x; exec 3<&-; echo closed; read y", file});
    // The shell prints this after its redirection succeeded, so descriptor 3 is surely open by
    // now. Its last read keeps the process alive after the close, so that the close, not the exit,
    // is what ends the hold.
    ASSERT_EQ(holder.readLine(), "open");
    // Three opens and closes in quick succession, whose close events the kernel may merge into
    // one. Counting events would then go wrong while descriptor 3 is still open.
    ASSERT_EQ(runProgram({"/bin/sh", "-c", "for i in 1 2 3; do : < \"$0\"; done", file}).status, 0);
    ASSERT_TRUE(eventually([&] { return source->heldFiles() == std::vector{file}; }));
    std::this_thread::sleep_for(500ms);  // asked again, still held
    EXPECT_GE(book(file)->openCount, 1) << "one close must not count for the opens still there";

    // An empty line ends the shell's first read, and it goes on to close descriptor 3.
    holder.send("");
    ASSERT_EQ(holder.readLine(), "closed");
    EXPECT_TRUE(eventually([&] { return book(file)->openCount == 0; }));
    EXPECT_TRUE(eventually([&] { return source->heldFiles().empty(); }));
}

TEST_F(FanotifyKernel, RenamesMovesAndRemovalsAreFollowed) {
    answerAll(kDecryptQueue, result::kNoLabel);
    // Renames put requests in the access queue, so that queue needs an answering thread as well.
    answerAll(kAccessQueue, result::kListOk);
    const std::string outside = std::filesystem::canonical(root.dir()).string() + "/Elsewhere";
    std::filesystem::create_directories(outside);

    // An editor's save: a new file written beside, then renamed over the name.
    ASSERT_EQ(runProgram({"/bin/sh", "-c", "echo new > \"$0.swp\" && mv \"$0.swp\" \"$0\"", file}).status, 0);
    // The record has to move with the name: report.txt awaits encryption and nothing is left under
    // the .swp name.
    EXPECT_TRUE(eventually([&] { return book(file) && book(file)->pending && !book(file + ".swp"); }));

    // Moved out of the folder: nothing left to re-encrypt here.
    ASSERT_EQ(runProgram({"/bin/mv", file, outside + "/report.txt"}).status, 0);
    // Either outcome will do, no record or one that is not pending, since both mean that no
    // re-encryption is due under the old name.
    EXPECT_TRUE(eventually([&] { return !book(file) || !book(file)->pending; }));
    EXPECT_FALSE(book(outside + "/report.txt") && book(outside + "/report.txt")->pending);

    // Moved in from outside: plaintext arriving.
    ASSERT_EQ(runProgram({"/bin/mv", outside + "/report.txt", folder + "/back.txt"}).status, 0);
    // No program opened the file under its new name, so the pending state must come from the move
    // itself.
    EXPECT_TRUE(
        eventually([&] { return book(folder + "/back.txt") && book(folder + "/back.txt")->pending; }));

    ASSERT_EQ(runProgram({"/bin/rm", folder + "/back.txt"}).status, 0);
    EXPECT_TRUE(eventually([&] { return !book(folder + "/back.txt"); }));
}

TEST_F(FanotifyKernel, AFolderRenameReachesTheAgent) {
    const std::string renamed = folder + "2";
    // Runs beside the test, which has to take and answer the request that the move causes.
    auto mv = std::async(std::launch::async, [&] { return runProgram({"/bin/mv", folder, renamed}); });
    FileRequest r = take(*agent, kAccessQueue);
    EXPECT_EQ(r.accessOperation, kAccessRename);
    EXPECT_EQ(r.firstPath, folder);
    EXPECT_EQ(r.secondPath, renamed);
    answer(*agent, kAccessQueue, r, result::kListOk);
    // The kernel reports a rename once it has happened, so the answer cannot undo it and mv ends
    // with 0 whatever the agent says.
    EXPECT_EQ(mv.get().status, 0) << "reported after the fact: never refused";
}

// In both cases cat must fail with no output, for different reasons: in the first the agent
// refuses, in the second it reports success but the name now leads to another inode than the one
// cat holds.
TEST_F(FanotifyKernel, RefusedOpens) {
    struct Case {
        const char* what;
        std::function<void(FileRequest&)> agentDoes;  // before it answers
        std::uint16_t result;
    };
    const Case cases[] = {
        {"a user who is no member", [](FileRequest&) {}, result::kNotMember},
        // Another file put in the name's place: the held open would read the old one.
        {"the file replaced while the open was held",
         [&](FileRequest& r) {
             writeInPlace(r.firstPath + ".new", "PLAIN");
             std::filesystem::rename(r.firstPath + ".new", r.firstPath);
         },
         result::kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts from the same content, since the case before may have left a different
        // file under the name.
        writeInPlace(file, "CIPHER");
        const std::string before = readAll(file);
        ChildProcess cat({"/bin/cat", file});
        FileRequest r = take(*agent, kDecryptQueue);
        c.agentDoes(r);
        // Read after the agent's step, so it is CIPHER in the first case and PLAIN in the second.
        // The refusal itself must change neither.
        const std::string expected = readAll(file);
        answer(*agent, kDecryptQueue, r, c.result);
        EXPECT_EQ(cat.wait(), 1);
        EXPECT_EQ(cat.output(), "");
        EXPECT_EQ(readAll(file), expected) << "the file is left as it was";
    }
}

TEST_F(FanotifyKernel, AnOpenWhoseRequestDiedWithItsAgentIsRefused) {
    ChildProcess cat({"/bin/cat", file});
    // The request must be in the queue, not yet taken, when the agent dies. A kill before that
    // would test an open made without an agent instead.
    ASSERT_TRUE(eventually([&] { return core.snapshot().queued[queueIndex(Queue::kDecrypt)] == 1; }));
    agentProcess->kill(SIGKILL);
    EXPECT_EQ(cat.wait(), 1);
    EXPECT_EQ(cat.output(), "");
    // A killed agent leaves later opens refused, whereas after an orderly shutdown() a read
    // succeeds, as the labelled file test below expects.
    EXPECT_EQ(runProgram({"/bin/cat", file}).status, 1) << "refused until an agent connects";
    EXPECT_EQ(readAll(file), "CIPHER");
}

// Another account beside the served user, as Unix lets it into the folder.
class FanotifyOtherUser : public FanotifyKernel {
  protected:
    void SetUp() override {
        FanotifyKernel::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the fixture is used.
        if (IsSkipped() || HasFatalFailure()) return;
        namespace fs = std::filesystem;
        // Walks upwards and opens only the temporary root and what lies in it. With a root of
        // /tmp/t, both /tmp/t/Secret and /tmp/t gain read and search rights for others, while /tmp
        // is left alone.
        for (fs::path p = folder; p != p.root_path(); p = p.parent_path())
            if (p == folder || p.string().starts_with(fs::canonical(root.dir()).string()))
                fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
        // Tries the account before the watcher matters: if setpriv fails or the folder cannot be
        // reached, a cat that fails later would look like a refusal by the driver.
        if (runProgram(asOther({"/bin/true"})).status != 0 ||
            runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                        "/bin/sh", "-c", "test -x \"$0\"", folder})
                    .status != 0)
            GTEST_SKIP() << "user 65534 cannot reach " << folder;
    }
    static std::vector<std::string> asOther(std::vector<std::string> argv) {
        // The program follows the "--", so {"/bin/cat", file} becomes seven arguments. Clearing
        // the groups keeps root's supplementary groups from granting access that the account
        // itself lacks.
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        return argv;
    }
    std::uint32_t decryptsQueued() { return core.snapshot().queued[queueIndex(Queue::kDecrypt)]; }
};

// The test takes no request and gives no answer, so the read can succeed only if the driver lets
// it through by itself.
TEST_F(FanotifyOtherUser, ReadsTheFileAsStoredAndAsksForNothing) {
    const RunResult read = runProgram(asOther({"/bin/cat", file}));
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, "CIPHER") << "what lies on disk, at once";
    EXPECT_EQ(decryptsQueued(), 0u) << "no decryption for another account";
    EXPECT_EQ(core.snapshot().withAgent, 0u);
}

TEST_F(FanotifyOtherUser, IsRefusedWhileTheFileLiesDecrypted) {
    ChildProcess cat({"/bin/cat", file});
    FileRequest r = take(*agent, kDecryptQueue);
    // The first request is still unanswered here. Exit status 1 shows an immediate refusal, since
    // an open that waited would run into the limit and give -1.
    const RunResult during = runProgram(asOther({"/bin/cat", file}));
    EXPECT_EQ(during.status, 1) << "refused while the agent decrypts it";
    EXPECT_EQ(during.output, "");
    writeInPlace(file, "PLAIN");
    answer(*agent, kDecryptQueue, r, result::kSuccess);
    ASSERT_EQ(cat.wait(), 0);
    EXPECT_EQ(cat.output(), "PLAIN");
    // The second refusal rests on this state: plaintext is on disk and its encryption is still to
    // come.
    ASSERT_TRUE(book(file) && book(file)->pending);
    const RunResult after = runProgram(asOther({"/bin/cat", file}));
    EXPECT_EQ(after.status, 1) << "refused while it awaits re-encryption";
    EXPECT_EQ(after.output, "");
    EXPECT_EQ(decryptsQueued(), 0u);
}

TEST_F(FanotifyKernel, OnlyAFolderOfTheServedUserIsRegistered) {
    namespace fs = std::filesystem;
    const std::string others = fs::canonical(root.dir()).string() + "/Others";
    fs::create_directories(others);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    const std::string link = fs::canonical(root.dir()).string() + "/Link";
    // The link belongs to this process's user but its target does not, so looking at the link's
    // own owner would wrongly accept it.
    fs::create_directory_symlink(others, link);
    struct Case {
        const char* what;
        std::string path;
        // The user the core is told to serve before the folder is offered. In the third case the
        // folder has the right owner for this process, but the wrong one for the user served.
        uid_t served;
    };
    const Case cases[] = {
        {"another user's folder", others, ::geteuid()},
        {"a link to it", link, ::geteuid()},
        {"a folder of this process's user, serving another", fs::canonical(root.dir()).string(), 65534},
        {"a folder that is not there", folder + "/missing", ::geteuid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core.serveUser(c.served);
        EXPECT_EQ(agent->addQuivaneFolder(folderRecord(c.path).data()), kSkFailed);
        // The first path is the good folder, except that it too has the wrong owner when user
        // 65534 is served. A second path that does not exist is accepted.
        EXPECT_EQ(agent->addQuivaneFolder(folderRecord(folder, c.path).data()),
                  c.path.ends_with("missing") ? kSkOk : kSkFailed)
            << "nor as a second path that exists";
    }
    core.serveUser(::geteuid());
    // None of the attempts may have added a mark, not even the accepted one with a missing second
    // path.
    EXPECT_EQ(source->markedFolders(), std::vector{folder});
}

TEST_F(FanotifyKernel, WithoutAnAgentAWriteOfALabelledFileIsRefused) {
    std::string labelled(662, '\0');
    // The text is exactly 15 bytes long and replaces bytes 6 to 20, so the header stays at 662
    // bytes and the whole file is 677 with its body.
    labelled.replace(6, 15, "Quenlark RKVAQN");
    labelled += "CIPHERTEXT BODY";
    writeInPlace(file, labelled);
    ASSERT_EQ(agent->shutdown(), kSkOk);
    // The rule under test holds only once the driver has noticed that the agent is gone.
    ASSERT_TRUE(eventually([&] { return !core.snapshot().agentConnected; }));
    // Three kinds of open for writing: appending, truncating, and read-write without truncation.
    // The second would empty the file in the open itself, so the refusal has to come before that.
    const std::pair<const char*, std::string> writes[] = {
        {"an append", "echo appended >> \"$0\""},
        {"a truncation", ": > \"$0\""},
        {"a write in place", "printf x 1<> \"$0\""},
    };
    for (const auto& [what, script] : writes) {
        SCOPED_TRACE(what);
        // Shells differ in the status they give for a failed redirection, so any value but 0
        // counts as refused.
        EXPECT_NE(runProgram({"/bin/sh", "-c", script, file}).status, 0);
        EXPECT_EQ(readAll(file), labelled) << "the file is left whole";
    }
    const RunResult read = runProgram({"/bin/cat", file});
    EXPECT_EQ(read.status, 0) << "a read gets the stored bytes";
    EXPECT_EQ(read.output, labelled);
    // A plain file (no label) is an ordinary file while no agent runs.
    EXPECT_EQ(runProgram({"/bin/sh", "-c", "echo new >> \"$0\"", folder + "/plain.txt"}).status, 0);
}

TEST(FanotifyService, StatusNamesTheSource) {
    if (::geteuid() != 0) GTEST_SKIP() << "fanotify needs CAP_SYS_ADMIN: this test runs as root";
    osv::testing::TempRoot root;
    {
        ServiceProcess service(/*fanotify=*/true);
        // The newline is part of the expected text, so the list must end there. The block ends
        // this service before the next one starts.
        EXPECT_NE(ctl({"status"}).output.find("event sources: control, fanotify\n"), std::string::npos);
    }
    ServiceProcess service;
    EXPECT_NE(ctl({"status"}).output.find("event sources: control\n"), std::string::npos);
}

}  // namespace
}  // namespace osv::driver
