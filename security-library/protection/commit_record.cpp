/*
 * Keeps small marker files in a private folder, where a file's existence is the whole record.
 * recordCommit draws a token and creates its file, commitRecorded looks for it, and forgetCommit
 * removes it. firstReportOf uses the same folder under names of another form. Each of them goes
 * through openCommits, which refuses a folder with the wrong owner or mode.
 */
#include "security-library/protection/commit_record.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/win/machine_root.h"
#include "platform/win/unique_fd.h"

namespace osv::kvx {
namespace {

constexpr std::size_t kTokenBytes = 16;

// Exactly 32 lowercase hex digits pass. That also keeps slashes and dots out of the names given to
// the *at calls, and keeps "reported-" files from matching as tokens.
bool isToken(std::string_view token) {
    if (token.size() != 2 * kTokenBytes) return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The machine root's "commits" folder, made (0700) when `create` and it is
// missing. Only a folder of this user that nobody else may enter is used.
win::UniqueFd openCommits(bool create) {
    const std::filesystem::path dir = win::MachineRoot::current().dir() / "commits";
    // A failed mkdir, as when the folder exists, is left for the open below to judge. After a
    // successful one the parent is synced, so that the new folder's name survives a crash.
    if (create && ::mkdir(dir.c_str(), 0700) == 0) {
        win::UniqueFd root(::open(dir.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root) ::fsync(root.get());
    }
    win::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return {};
    // Tested on the open descriptor, so the folder checked is the one used. Mode 0750 fails, as
    // 0750 & 077 is 050.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        // The fstat succeeded and set no errno, so the refusal has to supply one for the caller.
        errno = EACCES;
        return {};
    }
    return fd;
}

}  // namespace

std::optional<std::string> recordCommit() {
    std::array<std::uint8_t, kTokenBytes> bytes{};
    std::size_t have = 0;
    while (have < bytes.size()) {
        // May return fewer bytes than asked or be interrupted, so the loop continues from have
        // until all 16 are filled.
        const ssize_t n = ::getrandom(bytes.data() + have, bytes.size() - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        have += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (std::uint8_t b : bytes) {
        // High half first: byte 0xA7 becomes "a7".
        token += kDigits[b >> 4];
        token += kDigits[b & 0x0F];
    }
    win::UniqueFd dir = openCommits(true);
    if (!dir) return std::nullopt;
    win::UniqueFd record(
        ::openat(dir.get(), token.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!record) return std::nullopt;
    // Recorded for good before any mark carries it: a mark whose token a
    // crash lost could never be put back.
    if (::fsync(record.get()) != 0 || ::fsync(dir.get()) != 0) {
        // Saved because the unlinkat may overwrite the errno that the caller is to see.
        const int err = errno;
        ::unlinkat(dir.get(), token.c_str(), 0);
        errno = err;
        return std::nullopt;
    }
    return token;
}

bool commitRecorded(std::string_view token) {
    if (!isToken(token)) return false;
    win::UniqueFd dir = openCommits(false);
    struct stat st {};
    return dir && ::fstatat(dir.get(), std::string(token).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

void forgetCommit(std::string_view token) {
    if (!isToken(token)) return;
    if (win::UniqueFd dir = openCommits(false)) ::unlinkat(dir.get(), std::string(token).c_str(), 0);
}

bool firstReportOf(const struct stat& st) {
    win::UniqueFd dir = openCommits(true);
    if (!dir) return true;
    // The change time is part of the name, so a file whose inode has changed since, or a new one
    // reusing the number, counts as not yet reported.
    const std::string name = "reported-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + "-" +
                             std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    win::UniqueFd mark(
        ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Only EEXIST means already reported; other failures give true, preferring a repeated report
    // to a lost one.
    return mark || errno != EEXIST;
}

}  // namespace osv::kvx
