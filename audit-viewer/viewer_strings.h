#pragma once
// The audit viewer's string table (tesslor.strings, built into the program).
#include <cstdint>
#include <string>

#include "platform/win/string_table.h"

namespace osv::tesslor {

const win::StringTable& viewerStrings();

// The text of an entry, empty when the table has none.
std::string loadString(std::uint32_t id);

// Shows string `textId` with caption `captionId` and an OK button (or the
// given style) and returns the answer.
int viewerMessage(std::uint32_t textId, std::uint32_t captionId, std::uint32_t style = 0);

}  // namespace osv::tesslor
