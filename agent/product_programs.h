#pragma once
// Programs of the product folder that the agent starts: the helper agents
// of the enterprise set-up and the control center.
#include <cstdint>
#include <string_view>

namespace osv::korvid {

// Starts "<product folder>/<fileName>" shown minimized, with no arguments,
// and does not wait for it; false when it could not be started.
bool startProductProgram(std::string_view fileName);

// Opens the control center (MIRKA.EXE of the product folder, working there,
// shown normally); a failed start shows error box 635 owned by `window`.
void OpenControlCenter(std::uint32_t window);

}  // namespace osv::korvid
