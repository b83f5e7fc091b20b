// The fanotify source over a stand-in kernel: its groups are socket pairs
// whose far ends the test holds, writing event records as the kernel does
// and reading the answers back. Runs without privileges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver/fanotify_source.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/fanotify_records.h"
#include "platform/win/testing/temp_root.h"

namespace osv::driver {
namespace {

using namespace std::chrono_literals;
using testing::eventRecord;
using testing::eventually;
using testing::InfoRecord;

// Pids that are written into the event records. Neither process is started; the second counts as
// the agent because exemptProcess() below returns it.
constexpr pid_t kProgram = 5000;
constexpr pid_t kAgent = 6000;

// Records what the source reports; opens can be held until the test lets
// them go, as the driver holds them while the agent works.
class FakeSink : public FileEventSink {
  public:
    // The call is recorded before the wait, so a test can see that an open has arrived while it is
    // still held.
    Verdict open(const Opener& who, const std::string& path) override {
        std::unique_lock lock(mutex_);
        calls_.push_back("open " + std::to_string(who.pid) + " " + path);
        changed_.notify_all();
        // Waiting releases the mutex, so a second worker can enter and tests can read the calls
        // meanwhile.
        changed_.wait(lock, [&] { return !holdOpens_; });
        // Runs with the mutex held, so the function given to answerOpens must not call back into
        // this sink. It stands for what the agent does between the request and the answer.
        if (duringOpen_) duringOpen_(path);
        return verdict_;
    }
    void close(const std::string& path) override { record("close " + path); }
    // Recorded on the way in; held there while the test says so, as if the
    // driver were slow to take it in.
    void closedByEveryone(const std::string& path) override {
        std::unique_lock lock(mutex_);
        calls_.push_back("closed-by-everyone " + path);
        changed_.wait(lock, [&] { return !holdCloses_; });
    }
    Verdict rename(const Opener& who, const std::string& from, const std::string& to) override {
        record("rename " + std::to_string(who.pid) + " " + from + " " + to);
        return {};
    }
    Verdict copy(const Opener&, const std::string& from, const std::string& to) override {
        record("copy " + from + " " + to);
        return {};
    }
    void arrived(const Opener& who, const std::string& path) override {
        record("arrived " + std::to_string(who.pid) + " " + path);
    }
    Verdict remove(const Opener& who, const std::string& path) override {
        record("remove " + std::to_string(who.pid) + " " + path);
        return {};
    }
    // The source must let this process through without calling open().
    pid_t exemptProcess() const override { return kAgent; }
    void onFoldersChanged(std::function<void()> listener) override {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
    }
    std::vector<std::string> watchedFolders() const override {
        std::lock_guard lock(mutex_);
        return folders_;
    }
    // The source's report of the folders it really watches, kept apart from the folders it was
    // asked to watch.
    void watchingFolders(std::vector<std::string> folders) override {
        std::lock_guard lock(mutex_);
        watching_ = std::move(folders);
    }
    std::vector<std::string> watching() const {
        std::lock_guard lock(mutex_);
        return watching_;
    }

    void setFolders(std::vector<std::string> folders) {
        std::lock_guard lock(mutex_);
        folders_ = std::move(folders);
        // Empty until the source has started, hence the check. It is called under the mutex, so
        // the listener must not call watchedFolders() on the same thread and can at most wake
        // another one.
        if (listener_) listener_();
    }
    void holdOpens(bool hold) {
        std::lock_guard lock(mutex_);
        holdOpens_ = hold;
        changed_.notify_all();
    }
    void holdCloses(bool hold) {
        std::lock_guard lock(mutex_);
        holdCloses_ = hold;
        changed_.notify_all();
    }
    // Verdict and action are replaced together under the mutex. An open reads them after its wait,
    // so a held one gets what was set last before its release.
    void answerOpens(Verdict v, std::function<void(const std::string&)> during = {}) {
        std::lock_guard lock(mutex_);
        verdict_ = std::move(v);
        duringOpen_ = std::move(during);
    }
    // Looks through the whole history for an exact match, so a call seen once stays seen for the
    // rest of the test.
    bool called(const std::string& call) const {
        std::lock_guard lock(mutex_);
        return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    // Serves both held opens and held closes, so releasing either must wake all waiters: waking
    // just one could pick a thread that is still held for the other reason.
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<std::string> folders_;
    std::vector<std::string> watching_;
    std::function<void()> listener_;
    bool holdOpens_ = false;
    bool holdCloses_ = false;
    // Left at its default, it lets opens through, which the tests that never call answerOpens rely
    // on.
    Verdict verdict_;
    std::function<void(const std::string&)> duringOpen_;
};

// The link in /proc gives the present name of the open file, not the one it was opened by, so a
// renamed folder shows its new path. On an error the result is empty.
std::string pathOf(int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// Places no real marks: each request is logged with the folder's path at that moment, and the log
// belongs to the fixture.
class FakeMarks : public FanotifySource::Marks {
  public:
    explicit FakeMarks(std::vector<std::string>& log) : log_(log) {}
    bool add(int, int, int folder) override {
        log_.push_back("add " + pathOf(folder));
        return true;
    }
    void remove(int, int, int folder) override { log_.push_back("remove " + pathOf(folder)); }

  private:
    std::vector<std::string>& log_;
};

// Builds the identity by which the kernel names a directory in its records: filesystem id, handle
// type and handle bytes. It gives nullopt where the filesystem has no handles.
std::optional<FanotifyHandle> handleOf(const std::filesystem::path& path) {
    // The handle's bytes follow directly after its header, so the structure reserves room for the
    // longest one.
    struct {
        file_handle head;
        unsigned char room[MAX_HANDLE_SZ];
    } h{};
    // Goes in as the room available and comes back as the length used, which the assign below
    // relies on.
    h.head.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), &h.head, &mountId, 0) != 0) return std::nullopt;
    struct statfs s {};
    if (::statfs(path.c_str(), &s) != 0) return std::nullopt;
    FanotifyHandle out;
    std::memcpy(&out.fsid, &s.f_fsid, sizeof out.fsid);
    out.type = h.head.handle_type;
    out.bytes.assign(h.head.f_handle, h.head.f_handle + h.head.handle_bytes);
    return out;
}

// The source holds one end of each socket pair and the test the other: kernel_ carries events with
// descriptors and takes the answers, names_ carries events that name files by handle. Only the
// marks and the event groups are imitated; folders, files and descriptors are real.
class FanotifySeam : public ::testing::Test {
  protected:
    void SetUp() override {
        int content[2];
        int notify[2];
        // This socket type keeps message boundaries, so one write is read back as one whole
        // record, never as part of one.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, content), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, notify), 0);
        kernel_.reset(content[1]);
        names_.reset(notify[1]);
        folder = dir.dir() / "Secret";
        std::filesystem::create_directories(folder);
        file = (folder / "a.txt").string();
        std::ofstream(file) << "content";
        // Set before start(), so the first folder is already in the table when the source first
        // asks for it.
        sink.setFolders({folder.string()});
        FanotifySource::Options options;
        // StoppingLetsHeldOpensThrough depends on this number: with two opens held, the third has
        // to stay in the queue.
        options.workers = 2;
        options.reprobe = 50ms;
        // The near ends of both pairs pass to the source here, which owns them from now on.
        source = std::make_unique<FanotifySource>(win::UniqueFd(content[0]), win::UniqueFd(notify[0]),
                                                  std::make_unique<FakeMarks>(marks), options);
        source->start(sink);
    }
    void TearDown() override {
        // Both holds end before the stop. A worker still waiting inside the sink could not finish,
        // and stop() would wait for it.
        sink.holdOpens(false);
        sink.holdCloses(false);
        source->stop();
    }

    // An event of the content group about `path`, opened as the kernel
    // opens it for the reader; returns the descriptor number it carries.
    int sendEvent(std::uint64_t mask, pid_t pid, const std::string& path) {
        // Sender and source share one process, so the bare number is enough to hand over the
        // descriptor. The test does not close it and uses the number only to tell which event an
        // answer belongs to.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const auto bytes = eventRecord(mask, fd, pid);
        EXPECT_EQ(::write(kernel_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return fd;
    }
    void sendName(std::uint64_t mask, pid_t pid, const std::vector<InfoRecord>& infos) {
        // These events carry no descriptor; the file is told by the directory's handle and the
        // entry's name.
        const auto bytes = eventRecord(mask, FAN_NOFD, pid, infos);
        ASSERT_EQ(::write(names_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The next answer the source wrote, or nothing within `limit`.
    std::optional<fanotify_response> nextAnswer(std::chrono::milliseconds limit = 5000ms) {
        pollfd p{kernel_.get(), POLLIN, 0};
        // A timeout gives nullopt after the limit, so a missing answer fails an assertion instead
        // of blocking the test.
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        fanotify_response r{};
        if (::read(kernel_.get(), &r, sizeof r) != static_cast<ssize_t>(sizeof r)) return std::nullopt;
        return r;
    }

    osv::testing::TempRoot dir;
    std::filesystem::path folder;
    std::string file;
    FakeSink sink;
    std::vector<std::string> marks;
    // Declared after the sink and the log it writes to, so it is destroyed before them.
    std::unique_ptr<FanotifySource> source;
    win::UniqueFd kernel_;
    win::UniqueFd names_;
};

TEST_F(FanotifySeam, OwnAndAgentOpensAreAnsweredWhileAProgramsOpenWaits) {
    sink.holdOpens(true);
    const int held = sendEvent(FAN_OPEN_PERM, kProgram, file);
    // Makes sure that the program's open is already held inside the sink before the others are
    // sent. Otherwise their answers would prove nothing.
    ASSERT_TRUE(eventually([&] { return sink.called("open 5000 " + file); }));

    const int agents = sendEvent(FAN_OPEN_PERM, kAgent, file);
    auto a = nextAnswer();
    ASSERT_TRUE(a) << "the agent's open waited behind the program's";
    EXPECT_EQ(a->fd, agents);
    EXPECT_EQ(a->response, FAN_ALLOW);
    // Uses this process's real pid, by which the source knows its own opens.
    const int own = sendEvent(FAN_OPEN_PERM, ::getpid(), file);
    a = nextAnswer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->fd, own);
    EXPECT_EQ(a->response, FAN_ALLOW);
    EXPECT_FALSE(sink.called("open " + std::to_string(::getpid()) + " " + file)) << "never asked";

    sink.holdOpens(false);
    a = nextAnswer();
    ASSERT_TRUE(a);
    // The first answer for the held descriptor comes after the release, behind both exempt ones
    // that were sent later.
    EXPECT_EQ(a->fd, held);
}

TEST_F(FanotifySeam, AProgramsOpenGetsTheDriversVerdictForTheFileItHolds) {
    // Renaming a new file over the name leaves the held descriptor on the old inode while the path
    // leads to the new one.
    auto replace = [&](const std::string& path) {
        const std::string fresh = path + ".new";
        std::ofstream(fresh) << "other";
        std::filesystem::rename(fresh, path);
    };
    struct Case {
        const char* what;
        Verdict verdict;
        bool replaced;
        std::uint32_t response;
        // Whether the source must report a close for the path. It does so when the driver had
        // allowed an open that was then denied, so that the driver's count is right again.
        bool closedAgain;
    };
    const Case cases[] = {
        {"allowed", {true, true, 1, "decrypted"}, false, FAN_ALLOW, false},
        {"refused", {false, true, 9, "not-member"}, false, FAN_DENY, false},
        {"allowed without asking", {true, false, 0, "outside"}, false, FAN_ALLOW, false},
        // The agent put another file under the name: the held open would
        // read what was there before.
        {"allowed, file replaced meanwhile", {true, true, 1, "decrypted"}, true, FAN_DENY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The explicit std::function gives both branches a common type; an empty one clears the
        // action of the case before.
        sink.answerOpens(c.verdict, c.replaced ? std::function<void(const std::string&)>(replace) : nullptr);
        const int fd = sendEvent(FAN_OPEN_PERM, kProgram, file);
        const auto a = nextAnswer();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->fd, fd);
        EXPECT_EQ(a->response, c.response);
        // The sink's history is kept from case to case, so the one case that expects a close has
        // to stay last: any case after it would find that close too.
        EXPECT_EQ(sink.called("close " + file), c.closedAgain) << "the driver counted an open that never was";
    }
}

TEST_F(FanotifySeam, AFileIsClosedOnlyWhenNobodyElseHoldsIt) {
    // Someone else still has it open: nothing is reported until they close.
    auto other = std::make_unique<win::UniqueFd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // The event is only a reason to ask. While the other descriptor is open the file goes into
    // heldFiles() and is asked about again every 50ms.
    sendEvent(FAN_CLOSE_NOWRITE, kProgram, file);
    ASSERT_TRUE(eventually([&] { return source->heldFiles() == std::vector{file}; }));
    std::this_thread::sleep_for(200ms);  // several rounds of asking again
    EXPECT_FALSE(sink.called("closed-by-everyone " + file));
    // Closes the descriptor without sending an event, so the source can learn of it only by asking
    // again.
    other.reset();
    EXPECT_TRUE(eventually([&] { return sink.called("closed-by-everyone " + file); }));
    EXPECT_TRUE(eventually([&] { return source->heldFiles().empty(); }));

    // A mapping outlives its descriptor, and no close comes when it goes.
    const std::string mapped = (folder / "mapped.bin").string();
    // One full page, so the whole mapping lies within the file.
    std::ofstream(mapped) << std::string(4096, 'm');
    void* view = nullptr;
    {
        // The descriptor ends with this block, and the mapping is then all that keeps the file in
        // use.
        win::UniqueFd fd(::open(mapped.c_str(), O_RDONLY | O_CLOEXEC));
        view = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd.get(), 0);
        ASSERT_NE(view, MAP_FAILED);
    }
    sendEvent(FAN_CLOSE_NOWRITE, kProgram, mapped);
    ASSERT_TRUE(eventually([&] { return source->heldFiles() == std::vector{mapped}; }));
    EXPECT_FALSE(sink.called("closed-by-everyone " + mapped));
    ::munmap(view, 4096);
    // No event announces the end of the mapping, so this report too must come from a later round
    // of asking.
    EXPECT_TRUE(eventually([&] { return sink.called("closed-by-everyone " + mapped); }));

    // The agent's and osvskd's own closes say nothing about the programs.
    sendEvent(FAN_CLOSE_WRITE, kAgent, file);
    sendEvent(FAN_CLOSE_WRITE, ::getpid(), file);
    // Time for about two rounds, in which a wrongly accepted close would be reported.
    std::this_thread::sleep_for(100ms);
    const auto calls = sink.calls();
    // The one report is that of the program's close at the start of the test; the agent's and the
    // source's own closes must add none.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "closed-by-everyone " + file), 1);
}

// "Nobody holds it" is true of the opens before the question only. A program
// that opens the file again while the driver is being told must be counted
// after that, or the driver would take its open as closed too and never hear
// of its close.
TEST_F(FanotifySeam, AnOpenReachesTheDriverOnlyAfterTheCloseBeforeIt) {
    const std::string other = (folder / "b.txt").string();
    std::ofstream(other) << "other";
    sink.holdCloses(true);
    sendEvent(FAN_CLOSE_WRITE, kProgram, file);
    // From here on the report of the close is under way but not finished, which is the moment this
    // test is about.
    ASSERT_TRUE(eventually([&] { return sink.called("closed-by-everyone " + file); }));

    const int again = sendEvent(FAN_OPEN_PERM, kProgram, file);
    // Sent after the open of the first file but answered before it, which shows that the wait
    // applies to the one file and not to the whole source.
    const int elsewhere = sendEvent(FAN_OPEN_PERM, kProgram, other);
    auto a = nextAnswer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->fd, elsewhere) << "another file's open waited too";
    // This is expected to run out: the open must stay away from the sink for the full 300ms while
    // the close is held.
    EXPECT_FALSE(eventually([&] { return sink.called("open 5000 " + file); }, 300ms))
        << "the open was counted before the close ahead of it";

    sink.holdCloses(false);
    a = nextAnswer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->fd, again);
    EXPECT_EQ(a->response, FAN_ALLOW);
    const auto calls = sink.calls();
    const auto closed = std::find(calls.begin(), calls.end(), "closed-by-everyone " + file);
    const auto opened = std::find(calls.begin(), calls.end(), "open 5000 " + file);
    // Positions in the log give the order of arrival. The close is recorded on its way in, so the
    // open must stand behind it.
    EXPECT_LT(closed - calls.begin(), opened - calls.begin());
}

TEST_F(FanotifySeam, RenamesMovesAndRemovalsAreReportedByName) {
    // Taken once and used to the end: the handle belongs to the directory itself, so it stays
    // valid after the folder is renamed.
    const auto handle = handleOf(folder);
    if (!handle) GTEST_SKIP() << "this filesystem gives no file handles";
    const std::string f = folder.string();
    const auto outside = dir.dir() / "Elsewhere";
    std::filesystem::create_directories(outside);
    // Handles can be turned into paths only for folders the source already knows, so no names are
    // sent before the mark is in place.
    ASSERT_TRUE(eventually([&] { return source->markedFolders() == std::vector{f}; }));

    auto entry = [](std::uint8_t type, const FanotifyHandle& h, std::string name) {
        return InfoRecord{type, h, std::move(name)};
    };
    // With both names in the record it is a rename within the folder. With only the new one, as
    // below, a file has arrived, and with only the old one it counts as removed.
    sendName(FAN_RENAME, kProgram,
             {entry(FAN_EVENT_INFO_TYPE_OLD_DFID_NAME, *handle, "a.txt.tmp"),
              entry(FAN_EVENT_INFO_TYPE_NEW_DFID_NAME, *handle, "a.txt")});
    EXPECT_TRUE(eventually([&] { return sink.called("rename 5000 " + f + "/a.txt.tmp " + f + "/a.txt"); }));
    // The kernel names only the watched side of a move.
    sendName(FAN_RENAME, kProgram, {entry(FAN_EVENT_INFO_TYPE_NEW_DFID_NAME, *handle, "in.txt")});
    EXPECT_TRUE(eventually([&] { return sink.called("arrived 5000 " + f + "/in.txt"); }));
    sendName(FAN_RENAME, kProgram, {entry(FAN_EVENT_INFO_TYPE_OLD_DFID_NAME, *handle, "out.txt")});
    EXPECT_TRUE(eventually([&] { return sink.called("remove 5000 " + f + "/out.txt"); }));
    sendName(FAN_DELETE, kProgram, {entry(FAN_EVENT_INFO_TYPE_DFID_NAME, *handle, "gone.txt")});
    EXPECT_TRUE(eventually([&] { return sink.called("remove 5000 " + f + "/gone.txt"); }));
    // Names that could lead out of the folder are no names.
    sendName(FAN_DELETE, kProgram, {entry(FAN_EVENT_INFO_TYPE_DFID_NAME, *handle, "../x")});
    // Neither this event nor the one before it may lead to a call. The loop at the end looks for
    // them after a later event from the same socket has been reported.
    sendName(FAN_DELETE, ::getpid(), {entry(FAN_EVENT_INFO_TYPE_DFID_NAME, *handle, "mine.txt")});

    // The folder itself renamed: found by its own handle, named by where it is now.
    const std::string renamed = (dir.dir() / "Secret2").string();
    // Renamed on disk before the event is sent, because the event carries no new path and the
    // source has to find where the folder is now.
    std::filesystem::rename(folder, renamed);
    // As the kernel names a directory's own event: the directory as its entry ".".
    sendName(FAN_MOVE_SELF | FAN_ONDIR, kProgram, {entry(FAN_EVENT_INFO_TYPE_DFID_NAME, *handle, ".")});
    EXPECT_TRUE(eventually([&] { return sink.called("rename 5000 " + f + " " + renamed); }));
    for (const auto& call : sink.calls()) {
        EXPECT_EQ(call.find("/x"), std::string::npos) << call;
        EXPECT_EQ(call.find("mine.txt"), std::string::npos) << "osvskd's own: " << call;
    }
}

TEST_F(FanotifySeam, MarksFollowTheFolderTable) {
    const std::string a = folder.string();
    const std::string b = (dir.dir() / "Other").string();
    std::filesystem::create_directories(b);
    ASSERT_TRUE(eventually([&] { return source->markedFolders() == std::vector{a}; }));

    // The missing folder must neither be marked nor keep the other two from being marked, so the
    // number settles at two.
    sink.setFolders({a, b, (dir.dir() / "missing").string()});
    ASSERT_TRUE(eventually([&] { return source->markedFolders().size() == 2; }));
    // A folder renamed keeps its mark (the inode is the same), under its new name.
    const std::string moved = (dir.dir() / "Moved").string();
    // Moved on disk first and changed in the table second, so the source finds a new path whose
    // inode it has already marked.
    std::filesystem::rename(a, moved);
    sink.setFolders({moved, b});
    ASSERT_TRUE(eventually([&] {
        auto m = source->markedFolders();
        return std::set<std::string>(m.begin(), m.end()) == std::set<std::string>{moved, b};
    }));
    sink.setFolders({b});
    ASSERT_TRUE(eventually([&] { return source->markedFolders() == std::vector{b}; }));
    // The exact log shows that the rename caused no call at all: there is no "add" for the new
    // path and no "remove" for the old one. The last entry has the new name because it is read
    // from the open folder when the mark goes.
    EXPECT_EQ(marks, (std::vector<std::string>{"add " + a, "add " + b, "remove " + moved}));
    // The driver hears what is watched once the marks are placed, not when
    // a folder is registered.
    EXPECT_TRUE(eventually([&] { return sink.watching() == std::vector{b}; }));
}

TEST_F(FanotifySeam, StoppingLetsHeldOpensThrough) {
    sink.holdOpens(true);
    sendEvent(FAN_OPEN_PERM, kProgram, file);
    sendEvent(FAN_OPEN_PERM, kProgram, file);
    sendEvent(FAN_OPEN_PERM, kProgram, file);  // queued behind the two workers
    // Just two calls reach the sink, as both workers are now held; the third open is still waiting
    // for a worker.
    ASSERT_TRUE(eventually([&] { return sink.calls().size() == 2; }));
    // stop() cannot finish while the workers are held, so it runs on its own thread and this one
    // is free to release them.
    std::thread stopper([&] { source->stop(); });
    // Gives stop() time to begin, so that the release happens while the source is already
    // stopping.
    std::this_thread::sleep_for(50ms);
    sink.holdOpens(false);  // the driver stops waiting first, as osvskd stops it
    stopper.join();
    int allowed = 0;
    while (auto a = nextAnswer(500ms)) allowed += a->response == FAN_ALLOW;
    // The queued open must be answered as well. Without an answer the program behind it would stay
    // blocked in the kernel.
    EXPECT_EQ(allowed, 3);
}

// Records the kernel never writes must not be read past their end.
TEST(FanotifyEvents, MalformedRecordsEndTheReading) {
    FanotifyHandle h{7, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The record that the cases below spoil: metadata followed by one information record with an
    // 8-byte handle and a name.
    const auto good = eventRecord(FAN_DELETE, FAN_NOFD, 42, {{FAN_EVENT_INFO_TYPE_DFID_NAME, h, "name"}});
    auto parse = [](const std::vector<std::uint8_t>& b) { return parseFanotifyEvents(b.data(), b.size()); };
    {
        auto events = parse(good);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events[0].infos.size(), 1u);
        EXPECT_EQ(events[0].infos[0].name, "name");
        EXPECT_EQ(events[0].infos[0].handle, h);
        EXPECT_EQ(events[0].pid, 42);
    }
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        // How many events are still returned. It is 0 when the metadata or the event's length
        // cannot be used, and 1 when only the information record behind it is spoilt.
        std::size_t events;
    };
    // The information record begins at this offset. Its length field lies 2 bytes in, and the
    // handle's own length comes right after the fixed part, where the handle case writes 200 for a
    // handle of 8 bytes.
    const std::size_t meta = sizeof(fanotify_event_metadata);
    // Cutting 4 bytes leaves the stated event length larger than the buffer. Filling the last 8
    // bytes removes the zero that ends the name. A record length of zero would not move the reader
    // forward, so the reading has to end there instead of looping.
    const Case cases[] = {
        {"event longer than the bytes", [](auto& b) { b.resize(b.size() - 4); }, 0},
        {"metadata cut short", [&](auto& b) { b.resize(meta - 1); }, 0},
        {"wrong version", [](auto& b) { b[offsetof(fanotify_event_metadata, vers)] = 99; }, 0},
        {"handle longer than its record", [&](auto& b) { b[meta + sizeof(fanotify_event_info_fid)] = 200; },
         1},
        {"name without its end", [&](auto& b) { std::fill(b.end() - 8, b.end(), 'x'); }, 1},
        {"record length zero", [&](auto& b) { b[meta + 2] = 0; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so the damage does not add up.
        auto b = good;
        c.spoil(b);
        auto events = parse(b);
        ASSERT_EQ(events.size(), c.events);
        // An event whose records are spoilt still reaches the caller, who
        // must close (and answer) its descriptor, but without the records.
        if (!events.empty()) {
            EXPECT_TRUE(events[0].infos.empty());
        }
    }
    // Two whole events in one buffer, as one read may return them: the second is found by stepping
    // over the first one's length.
    auto two = good;
    two.insert(two.end(), good.begin(), good.end());
    EXPECT_EQ(parse(two).size(), 2u);
}

}  // namespace
}  // namespace osv::driver
