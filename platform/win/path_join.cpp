/*
 * Appends `name` as given to a copy of the folder, adding a separator when needed.
 */
#include "platform/win/path_join.h"

namespace osv::win {

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace osv::win
