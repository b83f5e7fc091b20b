#pragma once
// Message boxes whose text and caption come from a program's string table.
#include <cstdint>

#include "platform/ui/export.h"
#include "platform/win/message_box.h"
#include "platform/win/string_table.h"

namespace osv::ui {

// Shows string `textId` with the caption string `captionId` through
// osv::win::messageBox and returns the answer.
OSV_UI_API int messageBoxById(const win::StringTable& strings, std::uint32_t textId, std::uint32_t captionId,
                              std::uint32_t style = win::kMbOk, std::uint32_t owner = 0);

}  // namespace osv::ui
