// The one crash-safe whole-file write: what a writer killed at its worst
// moment leaves, what the next writer cleans up, and what it never touches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/win/file_error.h"
#include "platform/win/files.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/unique_fd.h"

namespace fs = std::filesystem;
using namespace osv::win;
using osv::testing::TempRoot;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in the folder other than the file itself.
std::vector<std::string> othersBeside(const fs::path& file) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename() != file.filename()) out.push_back(e.path().filename().string());
    return out;
}

// The write end of the pipe a child reports on, for the hook (which takes no
// context).
int gReportFd = -1;

void reportAndWait(const std::string&) {
    const char ready = 'r';
    if (::write(gReportFd, &ready, 1) != 1) ::_exit(3);
    for (;;) ::pause();
}

}  // namespace

// A writer killed after its new copy is whole and synced but before the
// rename: the file is still the old one, byte for byte; the copy it left is
// removed by the next write, which puts its own content in place.
TEST(DurableReplace, KilledBetweenWriteAndRenameLeavesTheOldFile) {
    TempRoot root;
    const fs::path file = root.dir() / "STORE.DAT";
    const std::string before(100000, 'o'), after(70000, 'n');
    replaceFileDurably(file.string(), before);

    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gReportFd = report[1];
        detail::setBeforeRenameHook(&reportAndWait);
        try {
            replaceFileDurably(file.string(), after);
        } catch (...) {
        }
        ::_exit(2);  // the hook never returns
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1) << "the writer reached its rename";
    ::close(report[0]);

    // Stopped at the rename: the new copy is complete beside the old file.
    const auto copies = othersBeside(file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].rfind(".STORE.DAT.writing.", 0), 0u) << copies[0];
    EXPECT_EQ(readAll(root.dir() / copies[0]), after);
    EXPECT_EQ(readAll(file), before);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readAll(file), before) << "the old file, whole";

    const std::string next(5000, 'x');
    replaceFileDurably(file.string(), next, 0640);
    EXPECT_EQ(readAll(file), next);
    EXPECT_TRUE(othersBeside(file).empty()) << "the killed writer's copy is gone";
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Writers killed at random moments: the file is always one of the contents
// written, never a mix or a part, and at most the copy of the last writer is
// left, until the next write removes it.
TEST(DurableReplace, KilledWritersNeverLeaveAPartialFile) {
    TempRoot root;
    const fs::path file = root.dir() / "LIST.DAT";
    // Tens of runs here; a long run sets OSV_KILL_RUNS to hundreds.
    const char* runs = std::getenv("OSV_KILL_RUNS");
    const int kRuns = runs && std::atoi(runs) > 0 ? std::atoi(runs) : 30;
    const std::string contents[] = {std::string(300000, 'a'), std::string(200000, 'b')};
    replaceFileDurably(file.string(), contents[0]);
    std::mt19937 random(20240611);
    int leftCopy = 0;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (unsigned i = 0;; ++i) {
                try {
                    replaceFileDurably(file.string(), contents[i % 2]);
                } catch (...) {
                    ::_exit(1);
                }
            }
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(1000, 15000)(random));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run << ": the writer failed on its own";
        const std::string now = readAll(file);
        EXPECT_TRUE(now == contents[0] || now == contents[1])
            << "run " << run << ": " << now.size() << " bytes";
        const auto others = othersBeside(file);
        EXPECT_LE(others.size(), 1u) << "run " << run;
        leftCopy += !others.empty();
    }
    replaceFileDurably(file.string(), std::string_view("last"));
    EXPECT_EQ(readAll(file), "last");
    EXPECT_TRUE(othersBeside(file).empty());
    // Not a condition of the test, but it tells whether the kills hit writes.
    std::printf("%d of %d kills left a copy\n", leftCopy, kRuns);
}

// Only abandoned copies of the same file go: a copy a live writer holds, the
// copies of another file and names that merely look alike stay.
TEST(DurableReplace, RemovesOnlyAbandonedCopiesOfTheSameFile) {
    TempRoot root;
    const fs::path file = root.dir() / "f";
    const fs::path held = root.dir() / ".f.writing.HELD01", abandoned = root.dir() / ".f.writing.LEFT01",
                   otherFile = root.dir() / ".g.writing.LEFT01", longer = root.dir() / ".f.writing.LEFT012",
                   shorter = root.dir() / ".f.writing.LEFT";
    for (const fs::path& p : {held, abandoned, otherFile, longer, shorter}) std::ofstream(p) << "copy";
    UniqueFd busy(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(busy);
    ASSERT_EQ(::flock(busy.get(), LOCK_EX), 0);

    replaceFileDurably(file.string(), std::string_view("one"));
    EXPECT_EQ(readAll(file), "one");
    EXPECT_TRUE(fs::exists(held)) << "a live writer's copy";
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(otherFile)) << "another file's copy";
    EXPECT_TRUE(fs::exists(longer));
    EXPECT_TRUE(fs::exists(shorter));

    busy.reset();  // the writer died
    replaceFileDurably(file.string(), std::string_view("two"));
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(readAll(file), "two");
}

// A write that cannot be done leaves what was there and no copy behind, and
// says why as the file functions do.
TEST(DurableReplace, FailuresLeaveTheOldFileAndNoCopy) {
    TempRoot root;
    const fs::path file = root.dir() / "kept";
    replaceFileDurably(file.string(), std::string_view("old"));
    fs::create_directory(root.dir() / "folder");
    std::ofstream(root.dir() / "folder" / "inside") << "x";
    struct Case {
        const char* name;
        fs::path path;
        FileCause cause;
    };
    const Case cases[] = {
        {"missing folder", root.dir() / "missing" / "file", FileCause::BadPath},
        {"a non-empty folder in the way", root.dir() / "folder", FileCause::AccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            replaceFileDurably(c.path.string(), std::string_view("new"));
            ADD_FAILURE() << "no error";
        } catch (const FileException& e) {
            EXPECT_EQ(e.cause(), c.cause) << e.what();
        }
    }
    EXPECT_EQ(readAll(file), "old");
    EXPECT_TRUE(fs::is_directory(root.dir() / "folder"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root.dir())) names.push_back(e.path().filename().string());
    for (const auto& n : names) EXPECT_EQ(n.find(".writing."), std::string::npos) << n;
}

// A finished file put over another: the name now reaches the new file's
// inode, a reader holding the old one still reads the old bytes, and the
// temporary's name is gone. A replace that cannot be done leaves both.
TEST(ReplaceFileWith, TheNameMovesToTheNewFileInOneStep) {
    TempRoot root;
    const fs::path file = root.dir() / "letter.doc";
    const fs::path temporary = root.dir() / "~ENC0001.BAK";
    std::ofstream(file) << "old";
    std::ofstream(temporary) << "new";
    struct stat made {};
    ASSERT_EQ(::stat(temporary.c_str(), &made), 0);
    UniqueFd reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);

    replaceFileWith(temporary.string(), file.string());
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, made.st_ino);
    EXPECT_EQ(readAll(file), "new");
    EXPECT_FALSE(fs::exists(temporary));
    char old[4] = {};
    EXPECT_EQ(::pread(reader.get(), old, 3, 0), 3);
    EXPECT_STREQ(old, "old");

    fs::create_directory(root.dir() / "folder");
    std::ofstream(root.dir() / "folder" / "inside") << "x";
    std::ofstream(temporary) << "newer";
    EXPECT_THROW(replaceFileWith(temporary.string(), (root.dir() / "folder").string()), FileException);
    EXPECT_EQ(readAll(temporary), "newer");
    EXPECT_TRUE(fs::exists(root.dir() / "folder" / "inside"));
    EXPECT_EQ(readAll(file), "new");
}
