// Preloaded into fenwaris by the two-copies test: stands in for the
// deleted-users table's open and close. Each open appends the process id to
// the file named by OSV_OPEN_PROBE, then holds on until "<that file>.release"
// exists (at most 60 s) and fails, so a copy that opened stays inside its
// open while the test watches the other.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/enterprise/hvadb32.h"

extern "C" {

__attribute__((visibility("default"))) int16_t THVDB_OpenDelUsers(THVDB_DELUSERS*, const char*) {
    const char* log = std::getenv("OSV_OPEN_PROBE");
    if (!log) return 1;
    const std::string line = std::to_string(::getpid()) + "\n";
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
    const std::string release = std::string(log) + ".release";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::access(release.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 1;
}

__attribute__((visibility("default"))) int16_t THVDB_CloseDelUsers(THVDB_DELUSERS*) {
    return 0;
}

}  // extern "C"
