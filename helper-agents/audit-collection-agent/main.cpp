// ZELLIGAN: one run of audit collection. The agent starts it without a
// command line; a command line is the audit database's path, its words
// joined with single blanks as the whole line was handed over.
#include <string>

#include "helper-agents/audit-collection-agent/collect_audit_records.h"
#include "helper-agents/audit-collection-agent/system_seams.h"
#include "platform/win/program_main.h"

static int programMain(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    osv::helpers::SystemSeams seams;
    // 0 when the run reached its end; the agent does not look, tests do.
    return osv::helpers::CollectAuditRecords(seams, commandLine) ? 0 : 1;
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
