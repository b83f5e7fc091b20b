// ZELLIGAN: one run of audit collection. The agent starts it without a
// command line; a command line is the audit database's path, its words
// joined with single blanks as the whole line was handed over.
#include <cstdio>
#include <cstring>
#include <string>

#include "helper-agents/audit-collection-agent/collect_audit_records.h"
#include "helper-agents/audit-collection-agent/system_seams.h"
#include "platform/win/program_main.h"

namespace {

constexpr const char* kUsage =
    "usage: zelligan [DATABASE]\n"
    "Copies this workstation's audit records into the enterprise audit database DATABASE (default:\n"
    "OSTRIVAL.AUD in the directory of enterprise databases the workstation's configuration names) and\n"
    "purges the log. The agent starts it every 30 minutes. Exit status 0 when the records were copied,\n"
    "1 when the run stopped early (said on standard error).\n";

}  // namespace

static int programMain(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1 && argv[1][0] == '-') {
        std::fprintf(stderr, "zelligan: unknown option %s\n%s", argv[1], kUsage);
        return 64;
    }
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    osv::helpers::SystemSeams seams;
    // 0 when the run reached its end; the agent does not look, tests and
    // people who start it by hand do.
    std::string why;
    if (osv::helpers::CollectAuditRecords(seams, commandLine, &why)) return 0;
    std::fprintf(stderr, "zelligan: %s\n", why.c_str());
    return 1;
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
