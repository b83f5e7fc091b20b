#include "helper-agents/launcher/agent_launcher.h"

int main() {
    osv::helpers::launchAgent();
    return 0;
}
