/*
 * Exercises renaming, removal and time stamps on real files in a temporary folder, with attributes
 * set to see how they affect each operation. Failures are expected as FileException, whose cause
 * and, for a taken target, errno are checked. The rename test runs once per implementation, so
 * both must give the same results, and the time tests go from pure conversion to values written to
 * disk and read back.
 */
#include "platform/win/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win/attributes.h"
#include "platform/win/file_error.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;
using namespace osv::win;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the caller changes attributes or renames.
    std::ofstream(p) << text;
}

using RenameFn = void (*)(const std::string&, const std::string&);

class Rename : public ::testing::TestWithParam<RenameFn> {
  protected:
    osv::testing::TempRoot temp;
};

}  // namespace

TEST_P(Rename, MovesFilesAndFoldersButNeverReplaces) {
    RenameFn rename = GetParam();
    fs::path a = temp.dir() / "a.txt", b = temp.dir() / "b.txt", c = temp.dir() / "c.txt";
    writeFile(a, "first");
    writeFile(b, "second");
    // Two attributes are set so that the check after the successful rename can show that they
    // travel with the file.
    setFileAttributes(a.string(), kAttributeReadOnly | kAttributeHidden);

    try {
        rename(a.string(), b.string());
        FAIL() << "an existing target was replaced";
    } catch (const FileException& e) {
        EXPECT_EQ(e.cause(), FileCause::AccessDenied);
        // The cause is the general AccessDenied, so the errno is what tells a taken target from a
        // permission problem.
        EXPECT_EQ(e.osError(), EEXIST);
    }
    EXPECT_EQ(readAll(a), "first");
    EXPECT_EQ(readAll(b), "second");

    rename(a.string(), c.string());  // a read-only file can be renamed
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(readAll(c), "first");
    EXPECT_EQ(getFileAttributes(c.string()), kAttributeReadOnly | kAttributeHidden);

    fs::path d1 = temp.dir() / "d1", d2 = temp.dir() / "d2", d3 = temp.dir() / "d3";
    fs::create_directory(d1);
    fs::create_directory(d2);
    writeFile(d1 / "in.txt", "x");
    EXPECT_THROW(rename(d1.string(), d2.string()), FileException);  // not even onto an empty folder
    rename(d1.string(), d3.string());
    EXPECT_EQ(readAll(d3 / "in.txt"), "x");

    try {
        rename((temp.dir() / "gone").string(), (temp.dir() / "new").string());
        FAIL();
    } catch (const FileException& e) {
        EXPECT_EQ(e.cause(), FileCause::FileNotFound);
    }
    // A missing source gives FileNotFound, but a missing target folder gives BadPath, although
    // both are ENOENT at the system level.
    try {
        rename(c.string(), (temp.dir() / "no-folder" / "c.txt").string());
        FAIL();
    } catch (const FileException& e) {
        EXPECT_EQ(e.cause(), FileCause::BadPath);
    }
    EXPECT_TRUE(fs::exists(c));
}

// Both functions share one signature and go through the same test body; the lambda turns the
// function pointer into a readable test name.
INSTANTIATE_TEST_SUITE_P(Files, Rename, ::testing::Values(&renameNoReplace, &detail::renameByLink),
                         [](const ::testing::TestParamInfo<RenameFn>& info) {
                             return info.param == &renameNoReplace ? "Renameat2" : "LinkFallback";
                         });

TEST(Files, RemoveRefusesReadOnlyFilesAndFolders) {
    osv::testing::TempRoot temp;
    std::string path = (temp.dir() / "ro.txt").string();
    writeFile(path, "x");
    setReadOnly(path, true);
    try {
        removeFile(path);
        FAIL() << "a read-only file was removed";
    } catch (const FileException& e) {
        EXPECT_EQ(e.cause(), FileCause::AccessDenied);
    }
    EXPECT_TRUE(pathExists(path));
    // Clearing all attributes lifts the read-only refusal, so the same call now succeeds. The next
    // removal then fails because the file is gone.
    setFileAttributes(path, 0);
    removeFile(path);
    EXPECT_FALSE(pathExists(path));

    EXPECT_THROW(removeFile(path), FileException);
    EXPECT_THROW(removeFile(temp.dir().string()), FileException);
    EXPECT_TRUE(pathExists(temp.dir().string()));
}

TEST(Files, FileTimeConversions) {
    struct Case {
        timespec ts;
        FileTime ft;
    };
    // FileTime counts 100 ns ticks from 1601, and 116444736000000000 is the tick count at the Unix
    // epoch. One second adds 10000000 ticks and 500 ns adds 5, while a time before 1970 subtracts
    // from the epoch value.
    const Case cases[] = {
        {{0, 0}, 116444736000000000ULL},
        {{1, 500}, 116444736000000000ULL + 10000000 + 5},
        {{946684800, 0}, 125911584000000000ULL},  // 2000-01-01, a published reference value
        {{-1, 0}, 116444736000000000ULL - 10000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileTimeFromTimespec(c.ts), c.ft);
        timespec back = timespecFromFileTime(c.ft);
        EXPECT_EQ(back.tv_sec, c.ts.tv_sec);
        // Anything below 100 ns is lost on the way, so the expected nanoseconds are rounded down
        // to a whole tick.
        EXPECT_EQ(back.tv_nsec, c.ts.tv_nsec / 100 * 100);
    }
    // The epoch lies 11644473600 s after 1601, so 20000000000 s before it would be negative; the
    // unsigned result is held at 0 instead of wrapping.
    EXPECT_EQ(fileTimeFromTimespec({-20000000000LL, 0}), 0u);  // before 1601
}

TEST(Files, TimesAreSetAndReadBackTo100Nanoseconds) {
    osv::testing::TempRoot temp;
    std::string path = (temp.dir() / "t.txt").string();
    writeFile(path, "x");
    FileTimes before = getFileTimes(path);
    EXPECT_GT(before.creation, kUnixEpochFileTime);

    const FileTime write = 125911584000000000ULL + 1234567;  // 2000-01-01 plus 0.1234567 s
    setFileTimes(path, std::nullopt, write);
    FileTimes after = getFileTimes(path);
    EXPECT_EQ(after.lastWrite, write);
    EXPECT_EQ(after.lastAccess, before.lastAccess);  // left alone

    // Ten ticks are 1 microsecond, enough to tell the access time from the write time if the two
    // were swapped.
    setFileTimes(path, write + 10, std::nullopt);
    EXPECT_EQ(getFileTimes(path).lastAccess, write + 10);
    EXPECT_EQ(getFileTimes(path).lastWrite, write);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(fileTimesOf(st).lastWrite, write);
    EXPECT_THROW(getFileTimes(path + ".missing"), FileException);
}
