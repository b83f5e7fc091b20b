#include <cstdio>

#include "helper-agents/launcher/agent_launcher.h"

int main() {
    const std::string problem = osv::helpers::launchAgent();
    if (problem.empty()) return 0;
    std::fprintf(stderr, "agentlauncher: %s\n", problem.c_str());
    return 1;
}
