#pragma once
#include <string_view>

#include "platform/win/export.h"

namespace osv::win {

// Whether a file name matches a search pattern the way the find functions
// match them:
// - '*' matches any run of characters (the empty one too), '?' exactly one
//   character; every other character matches itself, case ignored (the
//   folding of text.h);
// - a pattern ending in ".*" also matches the names its front matches without
//   the dot, so "*.*" matches every name, also one without a dot, and
//   "setup.*" matches "setup";
// - a pattern ending in "." matches only names without a dot ("*." lists the
//   names without extension);
// - an empty pattern matches nothing.
// Characters are whole UTF-8 characters; bytes that are not valid UTF-8
// count one each.
OSV_WIN_API bool matchFileName(std::string_view pattern, std::string_view name);

// Whether a pattern holds a wildcard ('*' or '?').
OSV_WIN_API bool hasWildcards(std::string_view pattern);

}  // namespace osv::win
