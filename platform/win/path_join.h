#pragma once
// Putting a path together from a folder and a name, the one way every module
// does it.
#include <string>
#include <string_view>

#include "platform/win/export.h"

namespace osv::win {

// `name` inside `folder`: one '/' between them, none added when the folder
// already ends in one ("/" and "x" give "/x"), and the name alone for the
// empty folder, where a relative path starts ("" and "x" give "x").
OSV_WIN_API std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace osv::win
