/*
 * Answers questions about a running process from its /proc folder: which program it runs, which
 * user it acts as, and whether the open it is waiting in may write. Fetching is kept apart from
 * judging: userOfStatus() and openCallWrites() work on text they are given and need no live
 * process. Doubt leans one way: an unclear user becomes kNoUid, and an open that cannot be made
 * out counts as writing.
 */
#include "platform/driver/process_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/driver/file_events.h"
#include "platform/win/unique_fd.h"

namespace osv::driver {

namespace {

// A file that cannot be read gives empty text, which the parsers below turn into kNoUid or no
// verdict.
std::string readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// The numbers of a line, by the base given ("0x" prefixes allowed in 16).
std::vector<std::uint64_t> numbers(std::string_view line, int base) {
    std::vector<std::uint64_t> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\n')) ++at;
        if (at >= line.size()) break;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\n') ++end;
        std::string_view word = line.substr(at, end - at);
        // from_chars does not accept the prefix itself.
        if (base == 16 && word.starts_with("0x")) word.remove_prefix(2);
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
        // One bad word voids the whole line, so callers never see half a list: "12 x" gives
        // nothing rather than 12. Reaching the word's end matters because from_chars would stop
        // early and take "12x" as 12; a number too large for 64 bits is refused as well.
        if (ec != std::errc() || ptr != word.data() + word.size() || word.empty()) return {};
        out.push_back(value);
        at = end;
    }
    return out;
}

// O_TRUNC counts as writing because it can empty a file even when the access mode is read-only.
bool flagsWrite(std::uint64_t flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
}

}  // namespace

std::string programName(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(proc / "exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        // Linux adds this to the link when the program's file has been removed since it started,
        // as an upgrade does: "edit (deleted)" becomes "edit".
        constexpr std::string_view kDeleted = " (deleted)";
        if (name.size() > kDeleted.size() && name.ends_with(kDeleted))
            name.resize(name.size() - kDeleted.size());
        return name;
    }
    // Used when the link cannot be read. This name may be cut short, since Linux keeps at most 15
    // characters of it.
    std::ifstream comm(proc / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

uid_t userOfStatus(std::string_view status) {
    for (std::size_t at = 0; at < status.size();) {
        std::size_t end = status.find('\n', at);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("Uid:")) continue;
        const auto ids = numbers(line.substr(4), 10);
        // Linux lists the real, effective, saved and filesystem user here, and all four must
        // agree: a set-user-ID program showing 1000 0 0 0 gets kNoUid. The upper bound shuts out
        // 4294967295, which is -1 as a uid_t and no real user.
        if (ids.size() != 4 || ids[0] > 0xFFFFFFFEu) return kNoUid;
        for (std::uint64_t id : ids)
            if (id != ids[0]) return kNoUid;
        return static_cast<uid_t>(ids[0]);
    }
    return kNoUid;
}

uid_t processUser(pid_t pid) {
    if (pid <= 0) return kNoUid;
    return userOfStatus(readSmallFile("/proc/" + std::to_string(pid) + "/status"));
}

// The line holds the call's number in decimal, then six arguments and more in hex. On x86-64, "257
// 0xffffff9c 0x7ffe10 0x241 ..." is openat with flags 0x241, that is O_WRONLY, O_CREAT and
// O_TRUNC, so it writes. A thread inside no system call shows -1, which fails to parse as unsigned
// and gives no verdict.
std::optional<bool> openCallWrites(std::string_view line, const FlagsReader& readFlags) {
    const auto words = numbers(line.substr(0, line.find(' ')), 10);
    if (words.size() != 1) return std::nullopt;  // "running", or no number
    const auto args = numbers(line.substr(line.find(' ') + 1), 16);
    if (args.size() < 6) return std::nullopt;
    const long nr = static_cast<long>(words[0]);
#ifdef SYS_open
    if (nr == SYS_open) return flagsWrite(args[1]);
#endif
#ifdef SYS_creat
    if (nr == SYS_creat) return true;
#endif
    if (nr == SYS_openat || nr == SYS_open_by_handle_at) return flagsWrite(args[2]);
#ifdef SYS_openat2
    // openat2 passes the address of a structure that begins with the 64-bit flags, so they must be
    // fetched from the process's memory. Flags that cannot be read count as writing.
    if (nr == SYS_openat2) {
        const auto flags = readFlags ? readFlags(args[2]) : std::nullopt;
        return !flags || flagsWrite(*flags);
    }
#endif
    return std::nullopt;
}

// The open may be under way in any thread, so all of them are examined and a single writing open
// decides. Two threads opening at once, one to read and one to write, give true.
bool opensForWriting(pid_t pid) {
    if (pid <= 0) return true;
    const std::string proc = "/proc/" + std::to_string(pid);
    DIR* dir = ::opendir((proc + "/task").c_str());
    if (!dir) return true;
    win::UniqueFd mem;
    bool sawOpen = false;
    bool writes = false;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = proc + "/task/" + e->d_name;
        const auto verdict = openCallWrites(readSmallFile(task + "/syscall"), [&](std::uint64_t address) {
            // Opened at the first need and kept for the remaining threads.
            if (!mem) mem.reset(::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
            std::uint64_t flags = 0;
            if (!mem || ::pread(mem.get(), &flags, sizeof flags, static_cast<off_t>(address)) !=
                            static_cast<ssize_t>(sizeof flags))
                return std::optional<std::uint64_t>();
            return std::optional(flags);
        });
        if (!verdict) continue;
        sawOpen = true;
        writes = writes || *verdict;
    }
    ::closedir(dir);
    // Finding no open at all is not proof of reading, so it counts as writing too.
    return !sawOpen || writes;
}

}  // namespace osv::driver
