#include "helper-agents/launcher/agent_launcher.h"

#include "platform/win/process.h"
#include "platform/win/registry.h"

namespace osv::helpers {

std::optional<std::string> readProductDirectory() {
    try {
        const auto key = win::Registry::open(win::RegRoot::LocalMachine, kProductKey);
        if (!key) return std::nullopt;
        auto dir = key->readString(kDirectoryValue);
        if (!dir || dir->empty() || dir->size() + 1 > kDirectoryRoom) return std::nullopt;
        return dir;
    } catch (const win::RegistryError&) {
        return std::nullopt;
    }
}

std::string agentProgramPath(std::string_view directory) {
    return std::string(directory) + "\\Korvid.exe";
}

void launchAgent() {
    const auto dir = readProductDirectory();
    if (!dir) return;
    try {
        win::shellExecute("open", agentProgramPath(*dir), "", *dir, win::ShowMode::Hide);
    } catch (...) {
        // The launcher reports nothing: a start that fails is the same as a
        // missing program.
    }
}

}  // namespace osv::helpers
