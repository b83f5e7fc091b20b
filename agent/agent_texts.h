#pragma once
// The agent's texts by number, and its error box: the text, caption 600,
// an OK button, owned by the agent's window.
#include <cstdint>
#include <string>

namespace osv::korvid {

std::string agentText(std::uint32_t id);
void agentErrorBox(std::uint32_t id, std::uint32_t owner = 0);

}  // namespace osv::korvid
