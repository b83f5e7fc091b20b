// Kills the only process that holds the shared audit section again and again,
// at any point of its work, then checks that every record a process had
// acknowledged is in the log exactly once and that the log holds no torn
// record. Each writer is the sole holder: what it leaves is carried over by
// the next one to open the section (the next writer, and at the end this
// program itself).
//
//   audit_kill_loop <runs> [most-records-before-the-kill]
//
// Prints one line:
//   runs=<n> acknowledged=<n> lost=<n> duplicated=<n> torn=<n> unacknowledged=<n> seconds=<s>
// (unacknowledged: records of a killed writer accepted just before it died,
// at most one per kill). Exit status 0 only when nothing was lost, duplicated
// or torn. Uses a fresh machine root in a temporary folder.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audit-log-library/trelmark.h"

extern char** environ;

namespace {

constexpr std::size_t kPadding = 200;  // a flush every 70 records or so

// Writer: adds records "k<id>-<n>-ppp..." (code 12) as fast as it can and
// acknowledges each on standard output once AddRecord has accepted it; ends
// after `count` records.
int writeRecords(const std::string& id, long count) {
    const std::string pad(kPadding, 'p');
    for (long n = 0; n < count; ++n) {
        const std::string text = "k" + id + "-" + std::to_string(n) + "-" + pad;
        const tagAuditEvent event{12, text.c_str(), nullptr, 0};
        CTrelmark log;
        if (log.AddRecord(&event) != 1) return 1;
        const std::string ack = std::to_string(n) + "\n";
        if (::write(STDOUT_FILENO, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) return 1;
    }
    return 0;
}

struct Run {
    std::set<long> acked;
    bool killed = false;
};

// Starts a writer, kills it after `killAfter` acknowledgements and a short
// random pause (or lets it end by itself when `killAfter` is its count).
Run runOnce(const std::string& self, int id, long killAfter, long count, std::mt19937& random) {
    Run run;
    int fds[2];
    if (::pipe(fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string idText = std::to_string(id), countText = std::to_string(count);
    char* args[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--write"),
                    const_cast<char*>(idText.c_str()), const_cast<char*>(countText.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return run;
    }
    std::string pending;
    bool sent = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            run.acked.insert(std::stol(pending.substr(0, nl)));
            pending.erase(0, nl + 1);
        }
        if (!sent && killAfter < count && static_cast<long>(run.acked.size()) >= killAfter) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            ::kill(pid, SIGKILL);
            sent = true;
        }
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.killed = WIFSIGNALED(status);
    return run;
}

std::vector<std::uint8_t> readLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::uint8_t& b : bytes) b ^= TRELMARK_SCRAMBLE_MASK;
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write") return writeRecords(argv[2], std::atol(argv[3]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <runs> [most-records-before-the-kill]\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const long most = argc > 2 ? std::atol(argv[2]) : 400;

    std::string dir = (std::filesystem::temp_directory_path() / "osv-audit-kill-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("OSTRIVAL_ROOT", dir.c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::mt19937 random(12345);
    const auto start = std::chrono::steady_clock::now();

    std::vector<Run> results;
    for (int id = 0; id < runs; ++id) {
        const long killAfter = 1 + static_cast<long>(random() % static_cast<unsigned long>(most));
        // One run in ten ends by itself: the last holder leaves normally.
        const long count = id % 10 == 9 ? killAfter : 1000000;
        results.push_back(runOnce(self, id, killAfter, count, random));
    }

    // This program opens the section last: it carries over what the last
    // writer left and writes it out.
    char path[TRELMARK_PATH_SIZE];
    ReturnTrelmarkPath(path);
    long torn = 0;
    std::map<std::pair<int, long>, int> seen;
    {
        CTrelmark last;
        last.WriteFile();
        const std::vector<std::uint8_t> bytes = readLog(path);
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            // header (8), the line, NUL, line feed, line feed
            if (bytes.size() - pos < 11 || bytes[pos + 5] != 0 || bytes[pos + 6] != (12 | 0x80) ||
                bytes[pos + 7] != 0) {
                ++torn;
                break;
            }
            pos += 8;
            std::size_t nul = pos;
            while (nul < bytes.size() && bytes[nul] != 0) ++nul;
            if (nul + 2 >= bytes.size() || bytes[nul + 1] != '\n' || bytes[nul + 2] != '\n') {
                ++torn;
                break;
            }
            const std::string line(bytes.begin() + static_cast<long>(pos),
                                   bytes.begin() + static_cast<long>(nul));
            pos = nul + 3;
            int id = -1;
            long n = -1;
            if (std::sscanf(line.c_str(), "k%d-%ld-", &id, &n) != 2 || id < 0 || id >= runs ||
                line.size() != line.find('-', line.find('-') + 1) + 1 + kPadding) {
                ++torn;
                continue;
            }
            ++seen[{id, n}];
        }
    }
    std::filesystem::remove_all(dir);

    long acknowledged = 0, lost = 0, duplicated = 0, unacknowledged = 0;
    for (const auto& [key, times] : seen)
        if (times > 1) duplicated += times - 1;
    for (int id = 0; id < runs; ++id) {
        const Run& r = results[static_cast<std::size_t>(id)];
        acknowledged += static_cast<long>(r.acked.size());
        for (long n : r.acked)
            if (!seen.count({id, n})) ++lost;
    }
    for (const auto& [key, times] : seen)
        if (!results[static_cast<std::size_t>(key.first)].acked.count(key.second)) ++unacknowledged;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("runs=%d acknowledged=%ld lost=%ld duplicated=%ld torn=%ld unacknowledged=%ld seconds=%.1f\n",
                runs, acknowledged, lost, duplicated, torn, unacknowledged, seconds);
    return lost || duplicated || torn || unacknowledged > runs ? 1 : 0;
}
