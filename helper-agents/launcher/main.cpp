/*
 * Calls launchAgent once and turns its text into the exit status: empty gives 0, anything else is
 * printed and gives 1.
 */
#include <cstdio>

#include "helper-agents/launcher/agent_launcher.h"
#include "platform/win/program_main.h"

static int programMain() {
    const std::string problem = osv::helpers::launchAgent();
    if (problem.empty()) return 0;
    std::fprintf(stderr, "agentlauncher: %s\n", problem.c_str());
    return 1;
}

int main(int, char** argv) {
    return osv::win::runMain(argv[0], [] { return programMain(); });
}
