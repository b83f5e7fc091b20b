/*
 * Reads the product directory from the registry, forms the agent's path from it and asks the shell
 * to start that program hidden. Each step that fails ends in a text saying why, and an empty text
 * means success, so callers need no exception handling for these failures.
 */
#include "helper-agents/launcher/agent_launcher.h"

#include "platform/win/process.h"
#include "platform/win/registry.h"

namespace osv::helpers {

std::optional<std::string> readProductDirectory() {
    try {
        const auto key = win::Registry::open(win::RegRoot::LocalMachine, kProductKey);
        if (!key) return std::nullopt;
        auto dir = key->readString(kDirectoryValue);
        // The terminator needs one of the 256 bytes: 255 characters pass, 256 are refused.
        if (!dir || dir->empty() || dir->size() + 1 > kDirectoryRoom) return std::nullopt;
        return dir;
    } catch (const win::RegistryError&) {
        // A registry error counts as no directory, so launchAgent reports it like a missing value.
        return std::nullopt;
    }
}

std::string agentProgramPath(std::string_view directory) {
    return std::string(directory) + "\\Korvid.exe";
}

std::string launchAgent() {
    const auto dir = readProductDirectory();
    if (!dir)
        return "no product folder: HKEY_LOCAL_MACHINE \\" + std::string(kProductKey) + " \"" +
               std::string(kDirectoryValue) + "\" is not set (install the workstation with scripts/run)";
    const std::string program = agentProgramPath(*dir);
    std::intptr_t result = 0;
    try {
        result = win::shellExecute("open", program, "", *dir, win::ShowMode::Hide);
    } catch (const std::exception& e) {
        return "the agent " + program + " cannot be started: " + e.what();
    }
    constexpr std::intptr_t kShellFailedAtMost = 32;
    // ShellExecute answers above 32 on success and with an error code otherwise; 3, for example,
    // becomes "its folder is not there".
    if (result > kShellFailedAtMost) return {};
    const char* why = result == win::kErrorAccessDenied   ? "it may not be run"
                      : result == win::kErrorPathNotFound ? "its folder is not there"
                      : result == win::kErrorFileNotFound ? "it is not there"
                                                          : "error";
    return "the agent " + program + " cannot be started (" + why + ", " + std::to_string(result) +
           "); scripts/run puts it in the product folder";
}

}  // namespace osv::helpers
