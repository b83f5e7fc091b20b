#pragma once
// The control center's string table (mirka.strings, built into the program)
// and its message boxes.
#include <cstdint>
#include <string>

#include "platform/win/message_box.h"
#include "platform/win/string_table.h"

namespace osv::mirka {

inline constexpr std::uint32_t kStrSheetTitle = 11200;
inline constexpr std::uint32_t kStrCaption = 11300;
inline constexpr std::uint32_t kStrProgramKey = 57344;
inline constexpr std::uint32_t kMsgClearLogWarning = 11351;

const win::StringTable& mirkaStrings();
std::string loadString(std::uint32_t id);

// Every message of the control center: the string with the caption 11300, an
// exclamation mark and OK (OK and Cancel for the clear-log warning). Returns
// the answer.
int ShowMessageById(std::uint32_t stringId, std::uint32_t owner = 0);

}  // namespace osv::mirka
