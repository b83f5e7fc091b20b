// What the driver reads of a process that opens a file (its user, whether
// its open may write) and of the file (whether it begins with a label).
#include "platform/driver/process_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/driver/file_events.h"
#include "platform/driver/labelled_file.h"

namespace osv::driver {
namespace {

// Checks what is read when a process opens a file, mostly on made-up text and bytes. userOfStatus
// gives a user only when the Uid line holds exactly four equal ids. openCallWrites tells from a
// system call's number and arguments whether an open may write, and gives no value when the line
// shows no readable open call. isLabelHead looks for the signature in bytes, and beginsWithLabel
// does so for an open file.
TEST(ProcessInfo, AProcessIsOneUserOnlyWhenAllItsUserIdsAgree) {
    const std::pair<std::string, uid_t> cases[] = {
        {"Name:\tcat\nUid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n", 1000},
        {"Uid:\t0\t0\t0\t0\n", 0},
        {"Uid:\t1001\t1000\t1000\t1000\n", kNoUid},  // a set-user-id program of user 1000, run by 1001
        {"Uid:\t1000\t1000\t1000\t0\n", kNoUid},     // file-system identity switched
        {"Uid:\t1000\t1000\t1000\n", kNoUid},
        {"Uid:\t1000\t1000\t1000\t1000\t1000\n", kNoUid},
        {"Uid:\t4294967295\t4294967295\t4294967295\t4294967295\n", kNoUid},
        {"Uid:\tx\t1\t1\t1\n", kNoUid},
        {"Name:\tcat\n", kNoUid},
        {"", kNoUid},
    };
    for (const auto& [status, uid] : cases) {
        SCOPED_TRACE(status);
        EXPECT_EQ(userOfStatus(status), uid);
    }
    uid_t real, effective, saved;
    ASSERT_EQ(::getresuid(&real, &effective, &saved), 0);
    // A run whose own ids differ skips the comparison, as processUser would then name no single
    // user.
    if (real == effective && effective == saved) {
        EXPECT_EQ(processUser(::getpid()), real);
    }
}

TEST(ProcessInfo, AnOpenCallWritesWhenItAsksToWriteOrTruncate) {
    // Builds a line in the form of /proc/PID/syscall: the call number in decimal, six arguments in
    // hex, then the stack pointer and program counter. Arguments not given become 0.
    auto line = [](long nr, std::vector<unsigned long> args) {
        std::string text = std::to_string(nr);
        args.resize(6);
        for (unsigned long a : args) {
            char hex[32];
            std::snprintf(hex, sizeof hex, " 0x%lx", a);
            text += hex;
        }
        return text + " 0x7ffc0000 0x401000\n";
    };
    // AT_FDCWD is -100, and as a 32-bit argument it reads 0xffffff9c.
    const unsigned long atCwd = static_cast<unsigned long>(AT_FDCWD) & 0xffffffffUL;
    struct Case {
        std::string name;
        std::string line;
        std::optional<bool> writes;
    };
    std::vector<Case> cases = {
        {"openat to read", line(SYS_openat, {atCwd, 0x1000, O_RDONLY}), false},
        {"openat to read, created if missing", line(SYS_openat, {atCwd, 0x1000, O_RDONLY | O_CREAT}), false},
        {"openat to append", line(SYS_openat, {atCwd, 0x1000, O_WRONLY | O_APPEND | O_CREAT}), true},
        {"openat to read and write", line(SYS_openat, {atCwd, 0x1000, O_RDWR}), true},
        {"openat to truncate", line(SYS_openat, {atCwd, 0x1000, O_RDONLY | O_TRUNC}), true},
        {"open by handle to read", line(SYS_open_by_handle_at, {3, 0x1000, O_RDONLY}), false},
        {"openat2 whose flags read", line(SYS_openat2, {atCwd, 0x1000, 0x2000, 24}), false},
        {"openat2 whose flags cannot be read", line(SYS_openat2, {atCwd, 0x1000, 0x3000, 24}), true},
        {"another call", line(SYS_read, {3, 0x1000, 10}), std::nullopt},
        {"running", "running\n", std::nullopt},
        {"in no call", "-1 0x7ffc0000 0x401000\n", std::nullopt},
        {"damaged", line(SYS_openat, {atCwd, 0x1000}).substr(0, 12), std::nullopt},
    };
#ifdef SYS_open
    cases.push_back({"open to read", line(SYS_open, {0x1000, O_RDONLY}), false});
    cases.push_back({"open to write", line(SYS_open, {0x1000, O_WRONLY}), true});
#endif
#ifdef SYS_creat
    // creat has no flags argument, only a mode; it always opens for writing and truncates.
    cases.push_back({"creat", line(SYS_creat, {0x1000, 0644}), true});
#endif
    // openat2 passes the address of a structure that starts with the flags, so they have to be
    // fetched from the process. This reader knows only 0x2000; for 0x3000 it gives nothing, and
    // the open then counts as writing.
    const FlagsReader flags = [](std::uint64_t address) -> std::optional<std::uint64_t> {
        if (address == 0x2000) return O_RDONLY;
        return std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openCallWrites(c.line, flags), c.writes);
    }
}

TEST(LabelledFile, ALabelIsKnownByItsSignatureText) {
    std::vector<std::uint8_t> head(662, 0);
    const std::string signature = "Quenlark RKVAQN";
    // The 15 characters fill bytes 6 to 20, and the field runs on in zeros to byte 37. That is why
    // 38 bytes are enough, 37 are not, and a letter at byte 21 breaks the match.
    std::copy(signature.begin(), signature.end(), head.begin() + 6);
    EXPECT_TRUE(isLabelHead(head.data(), head.size()));
    EXPECT_TRUE(isLabelHead(head.data(), 38)) << "the field is all it takes";
    EXPECT_FALSE(isLabelHead(head.data(), 37)) << "a file too short";
    auto changed = head;
    changed[6 + 15] = 'X';  // more text after the signature
    EXPECT_FALSE(isLabelHead(changed.data(), changed.size()));
    changed = head;
    changed[7] = 'x';
    EXPECT_FALSE(isLabelHead(changed.data(), changed.size()));
    std::vector<std::uint8_t> plain(100, 'a');
    EXPECT_FALSE(isLabelHead(plain.data(), plain.size()));

    char name[] = "/tmp/osv-label-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The write left the file position at its end, so beginsWithLabel has to read from the start
    // by itself. Cutting the file to 20 bytes then ends it inside the signature.
    EXPECT_TRUE(beginsWithLabel(fd));
    ASSERT_EQ(::ftruncate(fd, 20), 0);
    EXPECT_FALSE(beginsWithLabel(fd));
    ::close(fd);
}

}  // namespace
}  // namespace osv::driver
