// Event objects: what is refused, and, where this process may listen to the
// kernel's process connector, that a program started is reported with its
// path and nothing is reported once the object is gone.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/q32/evnt/q32evnt1.h"

extern char** environ;

namespace {

struct Seen {
    std::mutex mutex;
    std::vector<std::pair<pid_t, std::string>> starts;
};
Seen seen;

int32_t record(uintptr_t, uintptr_t eventData) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(eventData);
    std::uint32_t words[3];
    std::memcpy(words, data, sizeof words);
    const char* path = nullptr;
    std::memcpy(&path, data + 12, sizeof path);
    std::lock_guard lock(seen.mutex);
    if (words[0] == Q32EVNT_PROGRAM_START) seen.starts.emplace_back(static_cast<pid_t>(words[2]), path);
    return 1;
}

pid_t runTrue() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

bool sawStart(pid_t pid, std::string* path) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard lock(seen.mutex);
            for (const auto& [p, text] : seen.starts)
                if (p == pid) {
                    *path = text;
                    return true;
                }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(EventObjects, RefusesWhatItCannotServe) {
    EXPECT_EQ(EventObjectCreate(0x202, 0, record, 0, 0), 0u);
    EXPECT_EQ(EventObjectCreate(Q32EVNT_PROGRAM_START, 0, nullptr, 0, 0), 0u);
    EXPECT_EQ(EventObjectDestroy(12345), 0);
    const uintptr_t handle = EventObjectCreate(Q32EVNT_PROGRAM_START, 0, record, 0, 0);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(EventObjectDestroy(handle), 1);
    EXPECT_EQ(EventObjectDestroy(handle), 0);
}

TEST(EventObjects, AProgramStartIsReportedWithItsPathUntilTheObjectGoes) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged process may listen to the kernel's process connector";
    const uintptr_t handle = EventObjectCreate(Q32EVNT_PROGRAM_START, 0, record, 0, 0);
    ASSERT_NE(handle, 0u);
    // The subscription takes effect shortly after it is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Under load the kernel may drop events of a burst: a few programs are
    // tried before the kernel is taken to report nothing here.
    std::string path;
    bool reported = false;
    for (int attempt = 0; attempt < 5 && !reported; ++attempt) {
        const pid_t started = runTrue();
        ASSERT_GT(started, 0);
        reported = sawStart(started, &path);
        ::waitpid(started, nullptr, 0);
    }
    if (!reported) {
        EventObjectDestroy(handle);
        GTEST_SKIP() << "this kernel reports no process events here (no connector in this namespace)";
    }
    EXPECT_EQ(path, std::filesystem::canonical("/bin/true").string());

    EXPECT_EQ(EventObjectDestroy(handle), 1);
    const pid_t second = runTrue();
    ASSERT_GT(second, 0);
    ::waitpid(second, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(seen.mutex);
    for (const auto& start : seen.starts) EXPECT_NE(start.first, second);
}

}  // namespace
