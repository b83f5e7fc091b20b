/*
 * Both starters build a path under the product folder that the protection library reports and hand
 * it to the platform layer. When that folder is unknown nothing is started and the call counts as
 * failed, so no program is looked for in the working directory instead.
 */
#include "agent/product_programs.h"

#include <filesystem>
#include <string>

#include "agent/agent_ids.h"
#include "agent/agent_texts.h"
#include "platform/win/process.h"
#include "security-library/protection/korvid.h"

namespace osv::korvid {

namespace {
constexpr std::intptr_t kShellFailedAtMost = 32;

std::string productFolder() {
    char dir[260] = {};
    if (!KORVID_GetHalvoricDirectory(dir)) return {};
    return dir;
}
}  // namespace

bool startProductProgram(std::string_view fileName) {
    const std::string dir = productFolder();
    if (dir.empty()) return false;
    const std::string path = (std::filesystem::path(dir) / std::string(fileName)).string();
    return win::startProgram(path, {}, {}, win::ShowMode::ShowMinimized).has_value();
}

void OpenControlCenter(std::uint32_t window) {
    const std::string dir = productFolder();
    // Zero lies in the failure range, so an unknown folder shows the same error box as a failed
    // open.
    std::intptr_t result = 0;
    if (!dir.empty()) {
        const std::string path = (std::filesystem::path(dir) / agentText(text::kControlCenterName)).string();
        result = win::shellExecute("open", path, "", dir, win::ShowMode::Normal);
    }
    if (result <= kShellFailedAtMost) agentErrorBox(text::kControlCenterFailed, window);
}

}  // namespace osv::korvid
