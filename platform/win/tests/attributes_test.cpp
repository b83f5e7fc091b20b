/*
 * Checks how DOS-style file attributes are laid over a POSIX file system: read-only of a file
 * lives in its write permission bits, the other stored bits in the extended attribute
 * user.osv.attrib. The fixture gives each test its own temporary root, and the tests compare what
 * the attribute functions report with the raw mode and extended attribute. One test forks a child
 * without root privileges, because root passes permission checks that would stop an ordinary
 * owner. Errors are checked by the cause and the errno they carry.
 */
#include "platform/win/attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/win/file_error.h"
#include "platform/win/files.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;
using namespace osv::win;

namespace {

class Attributes : public ::testing::Test {
  protected:
    // The stream is a temporary, closed at the end of its statement, so the data is written before
    // the mode is set. The explicit chmod makes the mode independent of the umask.
    std::string makeFile(const std::string& name, mode_t mode = 0644) {
        std::string path = (temp.dir() / name).string();
        std::ofstream(path) << "data";
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Only the permission bits, without the file type. A failed stat leaves the struct zeroed, so
    // the result is then 0.
    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    osv::testing::TempRoot temp;
};

}  // namespace

TEST_F(Attributes, FileAttributesRoundTrip) {
    struct Case {
        std::uint32_t set;
        std::uint32_t get;
    };
    // The cases run in order on one file, so each also shows that setting replaces the earlier
    // bits: 0x02 after 0x01 reads back as 0x02, not 0x03. A file with no bits reads as 0x80.
    const Case cases[] = {
        {0x00, 0x80},  {0x80, 0x80}, {0x01, 0x01}, {0x02, 0x02}, {0x04, 0x04},
        {0x20, 0x20},  {0x07, 0x07}, {0x27, 0x27}, {0x10, 0x80},  // the directory bit means nothing on a file
        {0x102, 0x02},                                            // unknown bits are dropped
    };
    std::string path = makeFile("a.txt");
    for (const Case& c : cases) {
        setFileAttributes(path, c.set);
        EXPECT_EQ(getFileAttributes(path), c.get) << std::hex << c.set;
    }
}

TEST_F(Attributes, ReadOnlyIsTheWriteBitsAndTheRestTheExtendedAttribute) {
    std::string path = makeFile("a.txt", 0664);
    EXPECT_EQ(getFileAttributes(path), kAttributeNormal);

    // Read-only clears all three write bits, 0664 to 0444; hidden goes into the extended
    // attribute, read raw below as four bytes with the lowest first.
    setFileAttributes(path, kAttributeReadOnly | kAttributeHidden);
    EXPECT_EQ(modeOf(path), 0444u);
    unsigned char raw[8] = {};
    ASSERT_EQ(::getxattr(path.c_str(), "user.osv.attrib", raw, sizeof raw), 4);
    EXPECT_EQ(raw[0], kAttributeHidden);  // read-only of a file is never stored there
    EXPECT_EQ(raw[1] | raw[2] | raw[3], 0);

    setFileAttributes(path, 0);
    // Only the owner's write bit returns: the file began as 0664, but the group's bit is not
    // remembered.
    EXPECT_EQ(modeOf(path), 0644u);  // the owner gets write permission back
    EXPECT_EQ(::getxattr(path.c_str(), "user.osv.attrib", raw, sizeof raw), -1);
    EXPECT_EQ(errno, ENODATA);  // no bits, no attribute

    // Permissions set from outside count as well.
    ::chmod(path.c_str(), 0400);
    EXPECT_EQ(getFileAttributes(path), kAttributeReadOnly);
    const unsigned char one = kAttributeSystem;  // a one-byte value written by another tool
    ASSERT_EQ(::setxattr(path.c_str(), "user.osv.attrib", &one, 1, 0), 0);
    EXPECT_EQ(getFileAttributes(path), kAttributeReadOnly | kAttributeSystem);
}

TEST_F(Attributes, FolderKeepsReadOnlyWithoutLosingItsWriteBits) {
    std::string dir = (temp.dir() / "sub").string();
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(getFileAttributes(dir), kAttributeDirectory);
    // A folder without write bits could take no new files, so its read-only flag must be kept
    // elsewhere and the mode stay 0755.
    setFileAttributes(dir, kAttributeReadOnly | kAttributeHidden);
    EXPECT_EQ(getFileAttributes(dir), kAttributeDirectory | kAttributeReadOnly | kAttributeHidden);
    EXPECT_EQ(modeOf(dir), 0755u);
    EXPECT_TRUE(isWritable(dir + "/new.txt"));
    setReadOnly(dir, false);
    EXPECT_EQ(getFileAttributes(dir), kAttributeDirectory | kAttributeHidden);
}

TEST_F(Attributes, ReadOnlyFileIsNotWritableEvenForRoot) {
    std::string path = makeFile("ro.txt");
    EXPECT_TRUE(isWritable(path));
    // Root may write to a 0444 file as far as the kernel is concerned, so the refusal has to come
    // from the permission bits themselves.
    setReadOnly(path, true);
    EXPECT_FALSE(isWritable(path));
    try {
        checkWritable(path);
        FAIL() << "a read-only file passed the check";
    } catch (const FileException& e) {
        EXPECT_EQ(e.cause(), FileCause::AccessDenied);
        EXPECT_EQ(e.path(), path);
    }
    setReadOnly(path, false);
    EXPECT_NO_THROW(checkWritable(path));

    // A missing file counts as writable when its folder exists, since it could be created there;
    // without the folder it does not.
    EXPECT_TRUE(isWritable((temp.dir() / "missing.txt").string()));
    EXPECT_FALSE(isWritable((temp.dir() / "no-folder" / "x.txt").string()));
}

// Runs `steps` in a child process as an ordinary user (nobody when the tests
// run as root) that owns `paths`; returns the number of the first step that
// failed, or 0.
template <typename Steps>
int runAsOwner(const std::vector<std::string>& paths, Steps steps) {
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    if (root)
        for (const std::string& p : paths)
            if (::chown(p.c_str(), nobody, nobody) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group changes first, because after setuid the child may no longer change it. Exit
        // codes 100 (switch failed) and 99 (a step threw) stay clear of the step numbers.
        if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(100);
        int failed = 0;
        try {
            failed = steps();
        } catch (...) {
            failed = 99;
        }
        ::_exit(failed);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that died of a signal has no exit status; -2 keeps that apart from a failed step and
    // from the -1 of a failed chown.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// The temporary root is made with mode 0700, so it is opened to 0755 first; otherwise the child
// could not reach its own files inside.
TEST_F(Attributes, OwnerWithoutRootPrivilegesSetsEveryAttribute) {
    ::chmod(temp.dir().c_str(), 0755);
    std::string dir = (temp.dir() / "mine").string();
    fs::create_directory(dir);
    std::string file = dir + "/db.osv";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0644);
    int failed = runAsOwner({dir, file}, [&] {
        setFileAttributes(file, kAttributeReadOnly | kAttributeHidden | kAttributeSystem);
        if (getFileAttributes(file) != 0x07 || modeOf(file) != 0444) return 1;
        // The extended attribute changes while the file stays read-only.
        setFileAttributes(file, kAttributeReadOnly | kAttributeHidden);
        // Linux wants write permission on a file to change its user attributes, and a 0444 file
        // denies that even to its owner. Root would not notice, so this step needs the
        // unprivileged child.
        if (getFileAttributes(file) != 0x03 || modeOf(file) != 0444) return 2;
        if (isWritable(file)) return 3;
        setFileAttributes(file, 0);
        if (getFileAttributes(file) != kAttributeNormal || !isWritable(file)) return 4;
        setFileAttributes(dir, kAttributeHidden);
        if (getFileAttributes(dir) != (kAttributeDirectory | kAttributeHidden)) return 5;
        return 0;
    });
    EXPECT_EQ(failed, 0);
}

TEST_F(Attributes, MissingPathsReportTheirCause) {
    struct Case {
        std::string path;
        FileCause cause;
    };
    const Case cases[] = {
        {(temp.dir() / "missing.txt").string(), FileCause::FileNotFound},
        {(temp.dir() / "no-folder" / "x.txt").string(), FileCause::BadPath},
    };
    for (const Case& c : cases) {
        try {
            getFileAttributes(c.path);
            FAIL() << c.path;
        } catch (const FileException& e) {
            EXPECT_EQ(e.cause(), c.cause) << c.path;
            // Both paths fail with the same ENOENT; the cause differs by whether the parent folder
            // exists.
            EXPECT_EQ(e.osError(), ENOENT);
        }
        EXPECT_THROW(setFileAttributes(c.path, 0), FileException);
    }
}
