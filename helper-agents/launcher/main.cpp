#include "helper-agents/launcher/agent_launcher.h"
#include "platform/win/program_main.h"

static int programMain() {
    osv::helpers::launchAgent();
    return 0;
}

int main(int, char** argv) {
    return osv::win::runMain(argv[0], [] { return programMain(); });
}
