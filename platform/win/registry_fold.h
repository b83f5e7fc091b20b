#pragma once
#include <string>
#include <string_view>

// Case folding for registry and profile names. Names compare ignoring case by
// the simple Unicode upper-case mapping of each character, so "Ärger" and
// "ÄRGER" are one key. Internal to the platform library.
namespace osv::win::detail {

// Upper-cases each UTF-8 encoded character by its simple mapping; bytes that
// are not valid UTF-8 are kept as they are.
std::string foldCase(std::string_view text);

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return foldCase(a) == foldCase(b);
}

}  // namespace osv::win::detail
