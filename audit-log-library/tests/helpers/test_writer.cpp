// A process that adds audit records as fast as it can, for the tests that
// write from several processes at once. Each record is an event 12 whose line
// is "w<id>-<n>-" followed by padding; after AddRecord has accepted record n,
// the process writes "<n>\n" to standard output, so the test knows which
// records were acknowledged.
//
// Usage: trelmark_test_writer <id> <count> <padding> [die-after-write]
// With die-after-write, the process kills itself inside its first flush,
// after the buffer's bytes are in the log and before the buffer lets go of
// them.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audit-log-library/log_file.h"
#include "audit-log-library/trelmark.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s id count padding [die-after-write]\n", argv[0]);
        return 2;
    }
    const std::string id = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const std::size_t padding = std::strtoul(argv[3], nullptr, 10);
    if (argc > 4 && std::string(argv[4]) == "die-after-write")
        osv::trelmark::setAfterWriteHook([] { std::raise(SIGKILL); });

    const std::string pad(padding, 'p');
    for (long n = 0; n < count; ++n) {
        const std::string text = "w" + id + "-" + std::to_string(n) + "-" + pad;
        const tagAuditEvent event{12, text.c_str(), nullptr, 0};
        CTrelmark log;
        if (log.AddRecord(&event) != 1) {
            std::fprintf(stderr, "writer %s: record %ld refused\n", id.c_str(), n);
            return 1;
        }
        const std::string ack = std::to_string(n) + "\n";
        if (::write(STDOUT_FILENO, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) return 1;
    }
    return 0;
}
