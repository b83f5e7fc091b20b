// osvskd: the service that stands in for the kernel driver, and its
// command-line control client (`osvskd ctl ...`).
#include <cstdio>
#include <cstring>

#include "platform/driver/ctl_command.h"
#include "platform/driver/service.h"
#include "platform/win/program_main.h"

namespace {

// Printed with fputs and as a %s argument, so a percent sign added here stays plain text.
constexpr const char* kUsage =
    "usage: osvskd [--verbose] [--no-fanotify]\n"
    "                               run the driver service for the machine root; as root\n"
    "                               it holds programs' opens of the protected folders\n"
    "                               (fanotify) unless --no-fanotify\n"
    "       osvskd ctl COMMAND ...  talk to it (osvskd ctl --help for the commands)\n"
    "The machine root is OSTRIVAL_ROOT, else ~/.local/share/ostrival.\n";

}  // namespace

// Arguments are read from left to right before the service starts: `--verbose --help` prints the
// usage and runs nothing.
static int programMain(int argc, char** argv) {
    // `ctl` counts only as the first argument; after an option it is an unknown one. The client
    // gets what follows it: `osvskd ctl bootlock x` passes 2 arguments, starting at `bootlock`.
    if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) return osv::driver::runCtl(argc - 2, argv + 2);
    osv::driver::ServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            options.verbose = true;
        } else if (std::strcmp(argv[i], "--no-fanotify") == 0) {
            options.fanotify = false;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            // The usage goes to stderr here but to stdout for --help, so output that was asked for
            // stays apart from complaints.
            std::fprintf(stderr, "osvskd: unknown argument %s\n%s", argv[i], kUsage);
            return 64;
        }
    }
    return osv::driver::runService(options);
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
