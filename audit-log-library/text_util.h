#pragma once
// Text helpers of the library, over the platform's text layer.
#include <cstddef>
#include <string>
#include <string_view>

namespace osv::trelmark {

// The longest prefix of text that fits maxBytes without splitting a UTF-8
// character.
std::string cutUtf8(std::string_view text, std::size_t maxBytes);

// The ANSI form of OEM text (and the reverse).
std::string oemToAnsi(std::string_view text);
std::string ansiToOem(std::string_view text);

// Equality ignoring case, as the system compares names and paths.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace osv::trelmark
