// Changes that keep the file's inode: a program holding the file open sees
// the new content, the file keeps its mode and times, a failure at any write
// or sync leaves the whole old or the whole new content (and the result says
// which), the recovery puts a "~REN" backup back over its file, and a writer
// killed at random moments never leaves a half-changed file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver/control_client.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/kill_loop.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/commit_record.h"
#include "security-library/protection/recover_interrupted_files.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/tests/support/kill_loop_files.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/recording_file_io.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;

// Everything a descriptor opened earlier reads now, from the start.
std::string readThrough(int fd) {
    std::string out;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

class Handle {
  public:
    Handle() {
        tdKVXVALIDATE st{};
        EXPECT_EQ(KVXLabelConstructor(&h, &st), 1);
        EXPECT_EQ(KVXLabelNew(&h, &st), 1) << st.code << "/" << st.reason;
    }
    ~Handle() {
        tdKVXVALIDATE st{};
        KVXLabelDestructor(&h, &st);
    }
    tdKVXFILE* get() { return &h; }

  private:
    tdKVXFILE h{};
};

class InPlaceCommitTest : public LabelTest {
  protected:
    void SetUp() override {
        LabelTest::SetUp();
        fs::create_directory(folder);
        service = std::make_unique<osv::driver::testing::ServiceProcess>();
        file.SetCommitMode(CKVXSecureFile::CommitMode::KeepInode);
    }
    void TearDown() override {
        EXPECT_TRUE(osv::driver::ControlClient().status().overrides.empty()) << "an override was left";
        service.reset();
    }
    // Nothing in the folder but the file: no temporary, no backup.
    void expectOnly(const std::string& name) { EXPECT_EQ(namesIn(folder), std::vector<std::string>{name}); }

    fs::path folder = root_.dir() / "Secret";
    std::unique_ptr<osv::driver::testing::ServiceProcess> service;
    CKVXSecureFile file;
};

// Encryption, a change of label and decryption, each seen through a
// descriptor opened before it, for several sizes and a read-only file: the
// inode, mode and write time stay, and no temporary or backup is left.
TEST_F(InPlaceCommitTest, AHeldDescriptorSeesEveryChange) {
    struct Case {
        std::size_t size;
        mode_t mode;
    };
    const Case cases[] = {{1, 0640}, {4096, 0600}, {1 << 20, 0644}, {5000, 0444}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, mode " + std::to_string(c.mode));
        const fs::path p = folder / "held.doc";
        const std::string plain = pattern(c.size, static_cast<unsigned>(c.size));
        writeFile(p, plain);
        ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
        const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        struct stat before {};
        ASSERT_EQ(::stat(p.c_str(), &before), 0);
        win::UniqueFd held(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(held);

        auto expectSameFile = [&] {
            struct stat now {};
            ASSERT_EQ(::stat(p.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, before.st_ino);
            EXPECT_EQ(now.st_mode, before.st_mode);
            EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            expectOnly("held.doc");
        };

        Handle label;
        tdKVXVALIDATE s{};
        ASSERT_EQ(file.Encrypt(p.c_str(), label.get(), nullptr, nullptr, &s), 1) << s.code;
        const std::string sealed = readThrough(held.get());
        EXPECT_TRUE(isProtected(sealed));
        EXPECT_EQ(sealed, readAll(p));
        expectSameFile();

        Handle other;
        ASSERT_EQ(KVXLabelSetEncryption(other.get(), 1013, &s), 1);
        ASSERT_EQ(file.ModifyLabel(p.c_str(), other.get(), nullptr, nullptr, &s), 1) << s.code;
        EXPECT_NE(readThrough(held.get()), sealed);
        EXPECT_TRUE(isProtected(readThrough(held.get())));
        expectSameFile();

        ASSERT_EQ(file.Decrypt(p.c_str(), nullptr, nullptr, &s), 1) << s.code;
        EXPECT_EQ(readThrough(held.get()), plain);
        expectSameFile();
        held.reset();
        ::chmod(p.c_str(), 0600);
        fs::remove(p);
    }
}

// An empty file is never encrypted, in place or not: code 8, untouched.
TEST_F(InPlaceCommitTest, AnEmptyFileStaysAsItIs) {
    const fs::path p = folder / "empty.doc";
    writeFile(p, "");
    Handle label;
    tdKVXVALIDATE s{};
    EXPECT_EQ(file.Encrypt(p.c_str(), label.get(), nullptr, nullptr, &s), 0);
    EXPECT_EQ(s.code, 8);
    EXPECT_EQ(readAll(p), "");
    expectOnly("empty.doc");
}

// A failure at each write and sync in turn, during encryption and
// decryption: the result 1 comes with the whole new content, anything else
// with the whole old one, and never a temporary or backup left. The file
// keeps its inode, except when writing into the file itself failed: then
// the change is finished by renaming the marked new content over it.
TEST_F(InPlaceCommitTest, AFailureAtAnyWriteOrSyncLeavesAWholeFile) {
    const fs::path p = folder / "full.doc";
    const std::string plain = pattern(20000, 7);
    writeFile(p, plain);
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_ino;
    };
    struct Operation {
        const char* name;
        std::function<int(tdKVXVALIDATE*)> run;
    };
    const Operation operations[] = {
        {"encrypt",
         [&](tdKVXVALIDATE* s) {
             Handle label;
             return file.Encrypt(p.c_str(), label.get(), nullptr, nullptr, s);
         }},
        {"decrypt", [&](tdKVXVALIDATE* s) { return file.Decrypt(p.c_str(), nullptr, nullptr, s); }},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        const std::string old = readAll(p);
        std::size_t calls = 0;
        {
            const ino_t before = inode();
            RecordingFileIo counting;
            ScopedFileIo scoped(counting);
            tdKVXVALIDATE s{};
            ASSERT_EQ(op.run(&s), 1) << s.code;
            calls = counting.count();
            EXPECT_EQ(inode(), before);
        }
        const std::string changed = readAll(p);
        ASSERT_NE(changed, old);
        std::size_t failures = 0;
        std::size_t renamed = 0;
        for (std::size_t n = 1; n <= calls; ++n) {
            SCOPED_TRACE(n);
            writeFile(p, old);
            const ino_t before = inode();
            RecordingFileIo io;
            io.failCall(n);
            ScopedFileIo scoped(io);
            tdKVXVALIDATE s{};
            const int ok = op.run(&s);
            const std::string now = readAll(p);
            if (ok) {
                // Decryption of the same file gives the same plaintext; a new
                // encryption differs from the last only in its random parts.
                if (std::string(op.name) == "decrypt")
                    EXPECT_EQ(now, changed);
                else
                    EXPECT_TRUE(isProtected(now));
            } else {
                ++failures;
                EXPECT_EQ(s.code, 2);
                EXPECT_EQ(now, old);
            }
            if (inode() != before) {
                EXPECT_TRUE(ok) << "a failed change replaced the file";
                ++renamed;
            }
            expectOnly("full.doc");
        }
        EXPECT_GT(failures, 0u);
        EXPECT_GT(renamed, 0u) << "no failure came while writing into the file";
        writeFile(p, changed);
    }
    EXPECT_EQ(readAll(p), plain);
}

// What the recovery makes of "~REN" backups: put back over the file its
// origin names only when one of this workstation's commits left it (its
// token recorded, owned as the file is, one link); otherwise, or when it
// names nothing usable or an operation still holds it, left alone. Another
// account's backup in a folder it may write into (a sticky 1777 one) never
// replaces the file.
TEST(InPlaceRecovery, PutsBackOnlyABackupOurCommitLeftOverThePlainNameItCarries) {
    enum class Token { Recorded, None, Unrecorded, Malformed };
    struct Case {
        const char* what;
        const char* origin;  // null: no attribute
        Token token;
        bool held;
        uid_t backupOwner;  // 0: this process's user
        uid_t fileOwner;
        bool secondLink;
        bool putBack;
    };
    constexpr uid_t kOther = 65534;
    const Case cases[] = {
        {"our commit's backup", "file.doc", Token::Recorded, false, 0, 0, false, true},
        {"no origin", nullptr, Token::Recorded, false, 0, 0, false, false},
        {"origin with a slash", "../file.doc", Token::Recorded, false, 0, 0, false, false},
        {"origin dot-dot", "..", Token::Recorded, false, 0, 0, false, false},
        {"origin one of our temporaries", "~ENC0001.BAK", Token::Recorded, false, 0, 0, false, false},
        {"origin another backup", "~REN0002.BAK", Token::Recorded, false, 0, 0, false, false},
        {"origin a missing file", "gone.doc", Token::Recorded, false, 0, 0, false, false},
        {"still held by its operation", "file.doc", Token::Recorded, true, 0, 0, false, false},
        {"no token (an older commit, or planted)", "file.doc", Token::None, false, 0, 0, false, false},
        {"a token never recorded", "file.doc", Token::Unrecorded, false, 0, 0, false, false},
        {"a token of another form", "file.doc", Token::Malformed, false, 0, 0, false, false},
        {"a second link", "file.doc", Token::Recorded, false, 0, 0, true, false},
        {"another account's backup", "file.doc", Token::Recorded, false, kOther, 0, false, false},
        {"another account's file", "file.doc", Token::Recorded, false, 0, kOther, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.backupOwner != 0 || c.fileOwner != 0) && ::geteuid() != 0) {
            std::printf("skipped \"%s\": giving files to another user needs root\n", c.what);
            continue;
        }
        osv::testing::TempRoot root;
        const fs::path folder = root.dir() / "Shared";
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
        writeFile(folder / "file.doc", "half written");
        const fs::path backup = folder / "~REN00a1.BAK";
        writeFile(backup, "the new content");
        ASSERT_EQ(::chmod(backup.c_str(), 0640), 0);
        if (c.origin) {
            const int rc = ::setxattr(backup.c_str(), kOriginXattrName, c.origin, std::strlen(c.origin), 0);
            if (rc != 0 && errno == ENOTSUP) GTEST_SKIP() << "no user attributes on " << folder;
            ASSERT_EQ(rc, 0);
        }
        std::optional<std::string> token;
        if (c.token == Token::Recorded) token = recordCommit();
        if (c.token == Token::Unrecorded) token = std::string(32, 'a');
        if (c.token == Token::Malformed) token = "../../registry.db";
        if (c.token != Token::None) {
            ASSERT_TRUE(token);
            ASSERT_EQ(::setxattr(backup.c_str(), kCommitXattrName, token->data(), token->size(), 0), 0);
        }
        if (c.backupOwner) {
            ASSERT_EQ(::chown(backup.c_str(), c.backupOwner, c.backupOwner), 0);
        }
        if (c.fileOwner) {
            ASSERT_EQ(::chown((folder / "file.doc").c_str(), c.fileOwner, c.fileOwner), 0);
        }
        if (c.secondLink) {
            ASSERT_EQ(::link(backup.c_str(), (root.dir() / "link").c_str()), 0);
        }
        win::UniqueFd holder;
        if (c.held) {
            holder = win::UniqueFd(::open(backup.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_TRUE(lockOpenFile(holder.get(), true));
        }
        EXPECT_EQ(recoverInterruptedFiles(folder.string()), c.putBack ? 1u : 0u);
        if (c.putBack) {
            EXPECT_EQ(readAll(folder / "file.doc"), "the new content");
            EXPECT_FALSE(fs::exists(backup));
            struct stat st {};
            ASSERT_EQ(::stat((folder / "file.doc").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            char value[64];
            EXPECT_LT(::getxattr((folder / "file.doc").c_str(), kOriginXattrName, value, sizeof value), 0);
            EXPECT_LT(::getxattr((folder / "file.doc").c_str(), kCommitXattrName, value, sizeof value), 0);
            EXPECT_FALSE(commitRecorded(*token)) << "the token is forgotten once used";
        } else {
            EXPECT_EQ(readAll(folder / "file.doc"), "half written");
            EXPECT_EQ(readAll(backup), "the new content");
        }
    }
}

// A backup left alone is reported on standard error, once.
TEST(InPlaceRecovery, ABackupLeftAloneIsReportedOnce) {
    osv::testing::TempRoot root;
    const fs::path folder = root.dir() / "Shared";
    fs::create_directory(folder);
    writeFile(folder / "precious.txt", "mine");
    const fs::path planted = folder / "~REN0001.BAK";
    writeFile(planted, "someone else's");
    const int rc = ::setxattr(planted.c_str(), kOriginXattrName, "precious.txt", 12, 0);
    if (rc != 0 && errno == ENOTSUP) GTEST_SKIP() << "no user attributes on " << folder;
    ASSERT_EQ(rc, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(recoverInterruptedFiles(folder.string()), 0u);
    EXPECT_EQ(recoverInterruptedFiles(folder.string()), 0u);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, planted.string() + ": left alone: not the mark of a change this workstation made\n");
    EXPECT_EQ(readAll(folder / "precious.txt"), "mine");
    EXPECT_TRUE(fs::exists(planted));
}

TEST(InPlaceRecovery, BackupNamesAreExactlyOurs) {
    struct Case {
        const char* name;
        bool ours;
    };
    const Case cases[] = {
        {"~REN0000.BAK", true},   {"~ren00af.bak", true},  {"~REN000g.BAK", false},
        {"~REN00000.BAK", false}, {"~ENC0000.BAK", false}, {"~RENAME.BAK", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isRenameBackupName(c.name), c.ours) << c.name;
    EXPECT_FALSE(isTemporaryName("~REN0000.BAK"));
}

// A child changes files of 0, 1, 4096, 1 MiB and 3 MiB bytes in place (the
// last ciphered in several batches), both ways, and is killed at a random
// moment, again and again. After every kill and the recovery each file is
// its plaintext or a protected file that decrypts to it, and no temporary or
// "~REN" is left. Tens of runs here;
// bench/in-place-kill-loop runs hundreds (OSV_KILL_RUNS, OSV_KILL_SEED).
class InPlaceKillLoop : public LabelTest {};

TEST_F(InPlaceKillLoop, EveryFileIsWholeAfterAKillAndTheRecovery) {
    const auto [runs, seed] = osv::testing::killLoopSettings(20);
    SCOPED_TRACE("OSV_KILL_SEED=" + std::to_string(seed));
    std::mt19937 gen(seed);
    KillLoopFiles loop(root_.dir(), {0, 1, 4096, 1 << 20, (3 << 20) + 5}, 300);
    int putBack = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        loop.runAndKill({"--keep-inode"}, gen, std::chrono::milliseconds(150));
        for (const std::string& n : namesIn(loop.folder))
            if (isRenameBackupName(n)) ++putBack;
        recoverInterruptedFiles(loop.folder.string());
        loop.expectWhole();
        for (const std::string& n : namesIn(loop.folder))
            EXPECT_FALSE(isTemporaryName(n) || isRenameBackupName(n)) << n;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(loop.protectedSeen, 0) << "the child never got to work before it was killed";
    std::printf("\"~REN\"s renamed over their files: %d\n", putBack);
}

}  // namespace
}  // namespace osv::kvx::testing
