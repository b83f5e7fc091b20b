#pragma once
#include <string>
#include <string_view>

namespace osv::kvx::detail {

// Upper-cases UTF-8 text one character at a time with the simple Unicode
// mapping (no character turns into several, so "ß" stays as it is). Bytes that
// are not well-formed UTF-8 are kept unchanged. The byte length of the result
// may differ from the input's: a few characters have upper-case forms that take
// more or fewer bytes.
std::string upperCaseText(std::string_view text);

}  // namespace osv::kvx::detail
