// Runs N processes that each add M audit records as fast as they can, then
// flushes the shared buffer, reads the log back and counts what arrived.
//
//   audit_throughput <processes> <records-per-process> [line-bytes]
//
// Prints one line:
//   processes=<N> records=<N*M> seconds=<s> records_per_s=<rate> lost=<n> duplicated=<n>
// Each run uses a fresh machine root in a temporary folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "audit-log-library/trelmark.h"

// Measures how fast several processes can append to one shared audit log and checks that nothing
// is lost on the way. Run normally, the program starts copies of itself in a hidden writer mode,
// waits for them, flushes the buffer and reads the log file back. Writers and checker share no
// record list: both build the text of a record from its writer and number, so the two sides agree
// only while they use the same line builder and length. One log object stays open in the parent
// for the whole run, and the temporary folder goes only after the log has been read.
extern char** environ;

namespace {

// The number pair at the front makes each line unique; the padding only brings it to the length
// asked for. Writer 3, record 12 and 60 bytes give "w3-12-" and 54 times 'x'. A front part already
// longer than `bytes` is kept whole.
std::string lineOf(int writer, long n, std::size_t bytes) {
    std::string text = "w" + std::to_string(writer) + "-" + std::to_string(n) + "-";
    if (text.size() < bytes) text.append(bytes - text.size(), 'x');
    return text;
}

int writeRecords(int writer, long count, std::size_t bytes) {
    for (long n = 0; n < count; ++n) {
        const std::string text = lineOf(writer, n, bytes);
        const tagAuditEvent event{12, text.c_str(), nullptr, 0};
        // A log object for each record, so its construction and destruction count in the measured
        // rate. A refused record ends the writer with status 1, which the parent counts as a
        // failure.
        CTrelmark log;
        if (log.AddRecord(&event) != 1) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Writer mode, as the parent starts it below: program name, "--write", writer, count and line
    // length make five arguments.
    if (argc == 5 && std::string(argv[1]) == "--write")
        return writeRecords(std::atoi(argv[2]), std::atol(argv[3]), std::strtoul(argv[4], nullptr, 10));
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <processes> <records-per-process> [line-bytes]\n", argv[0]);
        return 2;
    }
    const int processes = std::atoi(argv[1]);
    const long count = std::atol(argv[2]);
    const std::string bytes = argc > 3 ? argv[3] : "60";

    std::string dir = (std::filesystem::temp_directory_path() / "osv-audit-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("OSTRIVAL_ROOT", dir.c_str(), 1);

    int failures = 0;
    double seconds = 0;
    std::size_t found = 0, duplicated = 0;
    {
        CTrelmark holder;  // keeps the shared section alive between the writers
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<pid_t> pids;
        // The time covers starting the writers, their work and the final flush, but not the
        // reading back.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < processes; ++i) {
            const std::string id = std::to_string(i), n = std::to_string(count);
            char* args[] = {const_cast<char*>(self.c_str()),  const_cast<char*>("--write"),
                            const_cast<char*>(id.c_str()),    const_cast<char*>(n.c_str()),
                            const_cast<char*>(bytes.c_str()), nullptr};
            pid_t pid;
            if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, environ) != 0) {
                std::perror("posix_spawn");
                return 1;
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        }
        if (!holder.WriteFile()) ++failures;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        char path[TRELMARK_PATH_SIZE];
        ReturnTrelmarkPath(path);
        CTrelmark reader;
        if (!reader.OpenFile(path)) ++failures;
        // Lines are cut to 127 bytes when read: the writer and number lead them.
        std::unordered_set<std::string> seen;
        HV_AUDITINFO record;
        while (reader.ReadAuditRecord(&record)) {
            // Code 12 is the one the writers give their records; records with another code are
            // left out of both counts.
            if (record.code != 12) continue;
            if (!seen.insert(record.data1).second) ++duplicated;
        }
        // Each expected line is cut the same way before the lookup, so a line length above 127
        // still matches.
        for (int w = 0; w < processes; ++w)
            for (long n = 0; n < count; ++n)
                if (seen.count(lineOf(w, n, std::stoul(bytes)).substr(0, 127))) ++found;
    }
    std::filesystem::remove_all(dir);

    const long total = processes * count;
    std::printf("processes=%d records=%ld seconds=%.3f records_per_s=%.0f lost=%ld duplicated=%zu%s\n",
                processes, total, seconds, total / seconds, total - static_cast<long>(found), duplicated,
                failures ? " failed" : "");
    return failures || found != static_cast<std::size_t>(total) || duplicated ? 1 : 0;
}
