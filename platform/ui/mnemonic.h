#pragma once
// Mnemonics of captions: "&Apply" is reached with Alt+A, "&&" is a plain '&'.
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/export.h"

namespace osv::ui {

// The mnemonic of a caption, lower-cased, or nullopt when it has none.
OSV_UI_API std::optional<char32_t> mnemonicOf(std::string_view caption);

// The caption as shown: '&' markers removed, "&&" turned into '&'.
OSV_UI_API std::string captionText(std::string_view caption);

}  // namespace osv::ui
