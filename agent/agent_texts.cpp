/*
 * Serves the agent's texts from one string table, parsed on first use from text linked into the
 * program and kept until exit, and shows them in error boxes.
 */
#include "agent/agent_texts.h"

#include <string_view>

#include "agent/agent_ids.h"
#include "platform/win/message_box.h"
#include "platform/win/string_table.h"

extern const char korvidStringsText[];
extern const std::size_t korvidStringsTextSize;

namespace osv::korvid {

namespace {
constexpr std::size_t kMaxBoxText = 499;

const win::StringTable& table() {
    static const win::StringTable strings(std::string_view(korvidStringsText, korvidStringsTextSize));
    return strings;
}
}  // namespace

std::string agentText(std::uint32_t id) {
    return table().load(id);
}

void agentErrorBox(std::uint32_t id, std::uint32_t owner) {
    std::string text = agentText(id);
    // Counted in bytes: a 600-byte text is shown as its first 499.
    if (text.size() > kMaxBoxText) text.resize(kMaxBoxText);
    win::messageBox(text, agentText(text::kErrorCaption), win::kMbOk | win::kMbSetForeground, owner);
}

}  // namespace osv::korvid
