// Several real processes writing into the one shared buffer and log at once,
// near the flush threshold, with one of them killed in the middle.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audit-log-library/shared_section.h"
#include "audit-log-library/tests/log_files.h"
#include "audit-log-library/tests/log_holder.h"
#include "audit-log-library/trelmark.h"
#include "platform/win/named_mutex.h"
#include "platform/win/testing/temp_root.h"

extern char** environ;

using namespace osv::trelmark;
using namespace osv::trelmark::testing;

namespace {

constexpr std::size_t kPadding = 250;  // records of about 270 bytes: a flush every 55 or so

struct Writer {
    int id = 0;
    pid_t pid = -1;
    int out = -1;
    std::string pending;
    std::set<long> acked;
    long killAfter = -1;  // kill it once it has acknowledged this many
    int status = 0;
};

void start(Writer& w, long count, bool dieAfterWrite = false) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string program = std::string(OSV_BINARY_DIR) + "/audit-log-library/trelmark_test_writer";
    const std::string id = std::to_string(w.id), n = std::to_string(count), pad = std::to_string(kPadding);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(id.c_str()),
                               const_cast<char*>(n.c_str()), const_cast<char*>(pad.c_str())};
    if (dieAfterWrite) argv.push_back(const_cast<char*>("die-after-write"));
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&w.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    w.out = fds[0];
}

// Collects the acknowledgements of every writer until all have ended,
// killing those that should die.
void runToEnd(std::vector<Writer>& writers, const std::function<void(Writer&)>& onAck = {}) {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Writer*> owners;
        for (Writer& w : writers)
            if (w.out >= 0) {
                fds.push_back({w.out, POLLIN, 0});
                owners.push_back(&w);
            }
        if (fds.empty()) break;
        ASSERT_GT(::poll(fds.data(), fds.size(), 60000), 0) << "writers hang";
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Writer& w = *owners[i];
            char buf[4096];
            const ssize_t n = ::read(w.out, buf, sizeof buf);
            if (n <= 0) {
                ::close(w.out);
                w.out = -1;
                continue;
            }
            w.pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = w.pending.find('\n')) != std::string::npos;) {
                w.acked.insert(std::stol(w.pending.substr(0, nl)));
                w.pending.erase(0, nl + 1);
            }
            if (onAck) onAck(w);
            if (w.killAfter >= 0 && static_cast<long>(w.acked.size()) >= w.killAfter) {
                ::kill(w.pid, SIGKILL);
                w.killAfter = -1;
            }
        }
    }
    for (Writer& w : writers) ::waitpid(w.pid, &w.status, 0);
}

// Parses the whole log strictly: every record must be a whole event 12 with
// one line of the writers' form, and the records must use up the file.
// Returns how often each (writer, record) occurs.
std::map<std::pair<int, long>, int> parseLog(const std::string& path) {
    const std::vector<uint8_t> bytes = readLog(path);
    std::map<std::pair<int, long>, int> seen;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        EXPECT_GE(bytes.size() - pos, kHeaderSize + 3) << "torn record at " << pos;
        if (bytes.size() - pos < kHeaderSize + 3) break;
        EXPECT_EQ(bytes[pos + 5], 0);
        EXPECT_EQ(bytes[pos + 6], 12 | kFailureBit) << "at " << pos;
        EXPECT_EQ(bytes[pos + 7], 0);
        pos += kHeaderSize;
        const auto nul = std::find(bytes.begin() + pos, bytes.end(), 0);
        const std::string line(bytes.begin() + pos, nul);
        pos = nul - bytes.begin();
        const bool ends =
            pos + 2 < bytes.size() && bytes[pos + 1] == kLineFeed && bytes[pos + 2] == kLineFeed;
        EXPECT_TRUE(ends) << "torn record ending at " << pos;
        if (!ends) break;
        pos += 3;
        int id = -1;
        long n = -1;
        char pad[kPadding + 2] = {};
        EXPECT_EQ(std::sscanf(line.c_str(), "w%d-%ld-%251s", &id, &n, pad), 3) << line;
        EXPECT_EQ(std::string(pad), std::string(kPadding, 'p')) << line;
        ++seen[{id, n}];
    }
    return seen;
}

void checkLog(const std::string& path, const std::vector<Writer>& writers, long count) {
    const auto seen = parseLog(path);
    for (const auto& [key, times] : seen)
        EXPECT_EQ(times, 1) << "writer " << key.first << " record " << key.second;
    for (const Writer& w : writers) {
        const bool completed = WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0;
        if (completed) {
            EXPECT_EQ(static_cast<long>(w.acked.size()), count) << "writer " << w.id;
        }
        for (long n : w.acked)
            EXPECT_EQ(seen.count({w.id, n}), 1u) << "writer " << w.id << " lost record " << n;
        // Besides its acknowledged records, a killed writer may have one more
        // that was accepted just before it died, never any other.
        long extra = 0;
        for (const auto& [key, times] : seen)
            if (key.first == w.id && !w.acked.count(key.second)) ++extra;
        EXPECT_LE(extra, completed ? 0 : 1) << "writer " << w.id;
    }
}

std::string logPath() {
    char path[TRELMARK_PATH_SIZE];
    ReturnTrelmarkPath(path);
    return path;
}

}  // namespace

TEST(AuditMultiProcess, WritersNearTheThresholdWithOneKilledLoseNothing) {
    // Three rounds, the victim dying at a different point each time.
    for (long killAt : {97L, 311L, 640L}) {
        SCOPED_TRACE(killAt);
        osv::testing::TempRoot root;
        CTrelmark holder;  // keeps the shared section alive until the end
        constexpr long kCount = 1200;
        std::vector<Writer> writers(6);
        for (std::size_t i = 0; i < writers.size(); ++i) writers[i].id = static_cast<int>(i);
        writers[2].killAfter = killAt;
        // The victim has far more to write than it can before it is killed.
        for (Writer& w : writers) start(w, w.killAfter >= 0 ? 100 * kCount : kCount);
        // Meanwhile the log is held for a long copy, as the collection agent
        // does: the buffer fills and the writers wait their turn.
        std::thread collector([] {
            auto mutex = osv::win::NamedMutex::openOrCreate(kLogMutexName);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (mutex.lock(std::chrono::milliseconds(5000)) != osv::win::LockResult::Acquired) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            mutex.unlock();
        });
        runToEnd(writers);
        collector.join();
        ASSERT_TRUE(WIFSIGNALED(writers[2].status));
        for (std::size_t i = 0; i < writers.size(); ++i) {
            if (i == 2) continue;
            ASSERT_TRUE(WIFEXITED(writers[i].status) && WEXITSTATUS(writers[i].status) == 0);
        }
        ASSERT_EQ(holder.WriteFile(), 1);
        checkLog(logPath(), writers, kCount);
    }
}

TEST(AuditMultiProcess, WriterKilledInsideAFlushLeavesNoDuplicateNorTornRecord) {
    osv::testing::TempRoot root;
    CTrelmark holder;
    std::vector<Writer> first(1);
    first[0].id = 0;
    start(first[0], 200, /*dieAfterWrite=*/true);
    runToEnd(first);
    ASSERT_TRUE(WIFSIGNALED(first[0].status));
    // It died with its flush's bytes in the log and the buffer still holding them.
    const SharedSection section = auditState()->section();
    ASSERT_NE(section.fill().pending, 0);
    ASSERT_GT(std::filesystem::file_size(logPath()), 0u);

    std::vector<Writer> second(1);
    second[0].id = 1;
    start(second[0], 300);
    runToEnd(second);
    ASSERT_EQ(holder.WriteFile(), 1);
    EXPECT_EQ(section.fill().pending, 0);
    std::vector<Writer> all = {first[0], second[0]};
    checkLog(logPath(), all, 300);
    // The dead writer's records are there too: they were all acknowledged
    // before its flush.
    EXPECT_GE(first[0].acked.size(), 50u);
}

TEST(AuditMultiProcess, TheLastProcessToLeaveWritesWhatTheBufferHolds) {
    osv::testing::TempRoot root;
    std::vector<Writer> writers(2);
    for (std::size_t i = 0; i < writers.size(); ++i) writers[i].id = static_cast<int>(i);
    for (Writer& w : writers) start(w, 20);
    runToEnd(writers);
    for (const Writer& w : writers) ASSERT_TRUE(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0);
    // No process holds the section now: its records are in the log already.
    checkLog(logPath(), writers, 20);
}

TEST(AuditMultiProcess, SoleHoldersKilledAtAnyPointLoseNoAcknowledgedRecord) {
    osv::testing::TempRoot root;
    std::vector<Writer> all;
    constexpr int kRuns = 30;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        std::vector<Writer> one(1);
        one[0].id = run;
        // Every fifth dies inside its first flush, after the bytes are in the
        // log and before the buffer lets go of them; the others are killed
        // from outside after a varying number of records.
        const bool inFlush = run % 5 == 4;
        if (!inFlush) one[0].killAfter = 1 + (run * 37) % 300;
        start(one[0], inFlush ? 200 : 100000, inFlush);
        runToEnd(one);
        ASSERT_TRUE(WIFSIGNALED(one[0].status));
        all.push_back(one[0]);
    }
    // The next open finds what the last one left and writes it out.
    CTrelmark opener;
    ASSERT_EQ(opener.WriteFile(), 1);
    checkLog(logPath(), all, 0);
}

TEST(AuditMultiProcess, WhatAProcessKeptWhileTheLogWasBusyIsWrittenWhenItEnds) {
    osv::testing::TempRoot root;
    CTrelmark holder;
    LogHolder log;
    ASSERT_TRUE(log.held());
    // More records than the buffer holds; the log is released only once the
    // writer has had every one of them acknowledged.
    constexpr long kCount = 150;
    std::vector<Writer> writers(1);
    start(writers[0], kCount);
    runToEnd(writers, [&](Writer& w) {
        if (static_cast<long>(w.acked.size()) == kCount) log.release();
    });
    ASSERT_TRUE(WIFEXITED(writers[0].status) && WEXITSTATUS(writers[0].status) == 0);
    ASSERT_EQ(holder.WriteFile(), 1);
    checkLog(logPath(), writers, kCount);
}
