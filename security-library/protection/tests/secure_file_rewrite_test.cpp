// The crash-safe rewrite under every way it can end: done, cancelled, a full
// disk at each write and sync, a file limit, a killed writer, and files it
// must refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver/control_client.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/attributes.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/kill_loop.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/recover_interrupted_files.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/secure_file_rewrite.h"
#include "security-library/protection/tests/support/recording_file_io.h"
#include "security-library/protection/tests/support/test_files.h"
#include "security-library/protection/tests/support/toy_rewrites.h"
#include "security-library/protection/wipe.h"

namespace fs = std::filesystem;
using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

using osv::kvx::testing::namesIn;
using osv::kvx::testing::pattern;
using osv::kvx::testing::readAll;
using osv::kvx::testing::writeFile;

// What a file is as a whole: bytes, inode, mode, times, attributes.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    mode_t mode = 0;
    timespec atime{};
    timespec mtime{};
    std::uint32_t attributes = 0;
};

FileState stateOf(const fs::path& p) {
    FileState s;
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    s.bytes = readAll(p);
    s.inode = st.st_ino;
    s.mode = st.st_mode & 07777;
    s.atime = st.st_atim;
    s.mtime = st.st_mtim;
    s.attributes = osv::win::getFileAttributes(p.string());
    return s;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void expectUnchanged(const fs::path& p, const FileState& before) {
    const FileState now = stateOf(p);
    EXPECT_EQ(now.bytes, before.bytes);
    EXPECT_EQ(now.inode, before.inode);
    EXPECT_EQ(now.mode, before.mode);
    EXPECT_TRUE(sameTime(now.mtime, before.mtime));
    EXPECT_EQ(now.attributes, before.attributes);
}

class Rewrite : public ::testing::Test {
  protected:
    osv::testing::TempRoot root;
    fs::path folder = root.dir() / "Secret";
    fs::path file = folder / "report.txt";

    void SetUp() override {
        fs::create_directory(folder);
        writeFile(file, pattern(10000, 1));
        // An old write time, so that a rewrite that forgot it shows.
        const timespec times[2] = {{1000000, 5}, {2000000, 7}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
};

// Sealed and opened again: the content goes round, the file keeps its mode,
// attributes and times, the name reaches a new inode, the old plaintext is
// overwritten where a holder still reads it, and no temporary is left.
TEST_F(Rewrite, SealsAndOpensKeepingTheFilesMetadata) {
    ASSERT_EQ(::chmod(file.c_str(), 0440), 0);
    osv::win::setFileAttributes(file.string(), osv::win::kAttributeReadOnly | osv::win::kAttributeHidden);
    const FileState before = stateOf(file);
    osv::win::UniqueFd holder(::open(file.c_str(), O_RDONLY | O_CLOEXEC));

    ASSERT_EQ(rewriteInPlace(toySealRequest(file.string())), kSecureOk);
    FileState sealed = stateOf(file);
    EXPECT_EQ(sealed.bytes, toySeal(before.bytes));
    EXPECT_NE(sealed.inode, before.inode);
    EXPECT_EQ(sealed.mode, before.mode);
    EXPECT_EQ(sealed.attributes, before.attributes);
    EXPECT_TRUE(sameTime(sealed.mtime, before.mtime));
    std::string old(before.bytes.size(), '\0');
    ASSERT_EQ(::pread(holder.get(), old.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
    EXPECT_EQ(old, std::string(old.size(), '\x0A')) << "the old plaintext is overwritten";
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"report.txt"});

    ASSERT_EQ(rewriteInPlace(toyOpenRequest(file.string())), kSecureOk);
    const FileState opened = stateOf(file);
    EXPECT_EQ(opened.bytes, before.bytes);
    EXPECT_EQ(opened.mode, before.mode);
    EXPECT_TRUE(sameTime(opened.mtime, before.mtime));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"report.txt"});
}

// Another hard link still shows the old plaintext as its own content: it is
// not overwritten behind that name's back.
TEST_F(Rewrite, AnotherLinksContentIsNotOverwritten) {
    const std::string plain = readAll(file);
    fs::create_hard_link(file, root.dir() / "other-name.txt");
    ASSERT_EQ(rewriteInPlace(toySealRequest(file.string())), kSecureOk);
    EXPECT_EQ(readAll(file), toySeal(plain));
    EXPECT_EQ(readAll(root.dir() / "other-name.txt"), plain);
}

// Every way a rewrite can stop early: the file is as it was and nothing is
// left beside it.
TEST_F(Rewrite, AnEndOtherThanSuccessLeavesTheFileAndNoTemporary) {
    struct Case {
        const char* name;
        std::function<RewriteRequest()> request;
        std::uint16_t code;
    };
    const std::string path = file.string();
    int chunks = 0;
    const Case cases[] = {
        {"cancel on the first chunk", [&] { return toySealRequest(path, [] { return std::uint16_t{2}; }); },
         2},
        {"cancel on the third chunk",
         [&] {
             chunks = 0;
             return toySealRequest(path, [&] { return std::uint16_t(++chunks == 3 ? 2 : 1); });
         },
         2},
        {"refused before anything is made",
         [&] {
             RewriteRequest r = toySealRequest(path);
             r.prepare = [](int, const struct stat&) { return std::uint16_t{13}; };
             return r;
         },
         13},
        {"the content cannot be read",
         [&] {
             RewriteRequest r = toySealRequest(path);
             r.writeContent = [](int, const struct stat&, int target) {
                 const std::uint8_t some[100] = {};
                 writeAllAt(target, some, sizeof some, 0);
                 return kSecureFailed;
             };
             return r;
         },
         2},
    };
    const FileState before = stateOf(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewriteInPlace(c.request()), c.code);
        expectUnchanged(file, before);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"report.txt"});
    }
}

// Names that are not a regular file of ours to rewrite.
TEST_F(Rewrite, RefusesLinksFoldersPipesAndMissingFiles) {
    const fs::path target = root.dir() / "target.txt";
    writeFile(target, "not through a link");
    fs::create_symlink(target, folder / "link.txt");
    fs::create_directory(folder / "sub");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    for (const fs::path& p : {folder / "link.txt", folder / "sub", folder / "pipe", folder / "missing.txt",
                              root.dir() / "no-folder" / "x.txt"}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(rewriteInPlace(toySealRequest(p.string())), kSecureNoFile);
    }
    EXPECT_EQ(readAll(target), "not through a link");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"link.txt", "pipe", "report.txt", "sub"}));
}

// A file another program holds for writing (its share lock) is not taken.
TEST_F(Rewrite, AFileLockedForWritingIsRefused) {
    const FileState before = stateOf(file);
    osv::win::UniqueFd writer(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(lockOpenFile(writer.get(), true));
    EXPECT_EQ(rewriteInPlace(toySealRequest(file.string())), kSecureFailed);
    expectUnchanged(file, before);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"report.txt"});
}

// No descriptor left for the temporary, after the folder and the file.
TEST_F(Rewrite, NoDescriptorForTheTemporaryIs1202) {
    const FileState before = stateOf(file);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for exactly two more descriptors: the folder and the file.
        int free[2] = {-1, -1};
        for (int fd = 0, found = 0; found < 2; ++fd)
            if (::fcntl(fd, F_GETFD) == -1) free[found++] = fd;
        const rlim_t room = static_cast<rlim_t>(free[1]) + 1;
        const struct rlimit limit = {room, room};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::_exit(rewriteInPlace(toySealRequest(file.string())) == kSecureNoTemporary ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expectUnchanged(file, before);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"report.txt"});
}

// A folder where no temporary can be made.
TEST_F(Rewrite, NoTemporaryIs1202) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const FileState before = stateOf(file);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    EXPECT_EQ(rewriteInPlace(toySealRequest(file.string())), kSecureNoTemporary);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    expectUnchanged(file, before);
}

// A full disk at each write and each sync of the rewrite in turn (the wipe
// of the temporary that follows a failure may fail too).
TEST_F(Rewrite, AFullDiskAtAnyWriteOrSyncLeavesTheFile) {
    std::size_t calls = 0;
    {
        // How many writes and syncs a whole rewrite makes, on a copy.
        const fs::path probe = folder / "probe.txt";
        writeFile(probe, readAll(file));
        RecordingFileIo counting;
        ScopedFileIo scoped(counting);
        ASSERT_EQ(rewriteInPlace(toySealRequest(probe.string())), kSecureOk);
        calls = counting.count();
        fs::remove(probe);
    }
    ASSERT_GT(calls, 3u);
    const FileState before = stateOf(file);
    for (int error : {ENOSPC, EIO}) {
        // The last write and sync overwrite the replaced plaintext, after
        // the commit; every one before them comes before it.
        for (std::size_t n = 1; n + 2 <= calls; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " fails with " + std::to_string(error));
            RecordingFileIo io;
            io.failCall(n, error);
            ScopedFileIo scoped(io);
            EXPECT_EQ(rewriteInPlace(toySealRequest(file.string())), kSecureFailed);
            expectUnchanged(file, before);
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{"report.txt"});
        }
    }
}

// The same under a real limit on the size of files this process may write.
TEST_F(Rewrite, AFileSizeLimitLeavesTheFile) {
    const FileState before = stateOf(file);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {5000, 5000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(rewriteInPlace(toySealRequest(file.string())));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kSecureFailed);
    expectUnchanged(file, before);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"report.txt"});
}

// With the driver running, the rewrite holds overrides on the file and on its
// temporary while it works, and none is left afterwards, whatever the end.
TEST_F(Rewrite, HoldsTheDriversOverridesOnlyWhileItWorks) {
    osv::driver::testing::ServiceProcess service;
    std::vector<std::string> heldPaths;
    std::string shown;
    auto peek = [&] {
        for (const auto& o : osv::driver::ControlClient().status().overrides)
            if (o.pid == ::getpid()) heldPaths.push_back(o.path);
        if (shown.empty()) shown = osv::driver::testing::ctl({"status"}).output;
        return std::uint16_t{1};
    };
    ASSERT_EQ(rewriteInPlace(toySealRequest(file.string(), peek)), kSecureOk);
    ASSERT_FALSE(heldPaths.empty());
    EXPECT_NE(shown.find("override: pid " + std::to_string(::getpid()) + " " + file.string() + " depth=1"),
              std::string::npos)
        << shown;
    EXPECT_NE(std::find(heldPaths.begin(), heldPaths.end(), file.string()), heldPaths.end());
    EXPECT_TRUE(std::any_of(heldPaths.begin(), heldPaths.end(), [&](const std::string& p) {
        return isTemporaryName(p.substr(p.find_last_of('/') + 1));
    }));
    EXPECT_EQ(rewriteInPlace(toyOpenRequest(file.string(), [] { return std::uint16_t{2}; })), kSecureFailed);
    EXPECT_TRUE(wipeFile(file.string(), 3));
    writeFile(folder / "~ENC0001.BAK", "left");
    EXPECT_EQ(recoverInterruptedFiles(folder.string()), 1u);
    EXPECT_TRUE(osv::driver::ControlClient().status().overrides.empty());
    const auto text = osv::driver::testing::ctl({"status"});
    EXPECT_EQ(text.output.find("override:"), std::string::npos) << text.output;
}

// A child seals and opens files in a loop and is killed at a random moment,
// again and again. Every file is always its whole plaintext or its whole
// sealed form, never anything between; recovery then leaves no temporary.
// Tens of runs here; bench/protect-kill-loop runs hundreds (OSV_KILL_RUNS,
// OSV_KILL_SEED to repeat one).
TEST(RewriteKillLoop, AKilledRewriteLeavesOldOrNewAndRecoveryClearsUp) {
    const auto [runs, seed] = osv::testing::killLoopSettings(30);
    SCOPED_TRACE("OSV_KILL_SEED=" + std::to_string(seed));
    std::mt19937 gen(seed);

    osv::testing::TempRoot root;
    const fs::path folder = root.dir() / "Secret";
    fs::create_directory(folder);
    const std::vector<std::size_t> sizes = {1, 4095, 4096, 4097, 300000};
    std::vector<std::string> plains;
    std::vector<std::string> args = {OSV_BINARY_DIR "/security-library/protection/kvx_rewrite_child"};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const fs::path p = folder / ("file" + std::to_string(i) + ".txt");
        plains.push_back(pattern(sizes[i], static_cast<unsigned>(i + 7)));
        writeFile(p, plains.back());
        if (i == 0) {
            ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
        }
        args.push_back(p.string());
    }
    std::uniform_int_distribution<int> delay(0, 60);
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        osv::testing::ChildProcess child(args);
        ASSERT_EQ(child.readLine(), "ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(gen)));
        child.kill(SIGKILL);
        child.wait();
        auto check = [&] {
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const std::string now = readAll(folder / ("file" + std::to_string(i) + ".txt"));
                EXPECT_TRUE(now == plains[i] || now == toySeal(plains[i]))
                    << "file" << i << ": " << now.size();
            }
        };
        check();
        recoverInterruptedFiles(folder.string());
        check();
        for (const std::string& n : namesIn(folder)) EXPECT_FALSE(isTemporaryName(n)) << n;
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
