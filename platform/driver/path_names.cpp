/*
 * Works on the text of paths alone; normalPath() makes the form the other two functions expect.
 */
#include "platform/driver/path_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace osv::driver {

std::optional<std::string> normalPath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    // "/a/./b/../c/" becomes "/a/c/" here; normalizing keeps a trailing separator, so the loop
    // strips it, sparing the root's.
    std::string s = std::filesystem::path(std::string(path)).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string parentFolderOf(std::string_view path) {
    const auto i = path.rfind('/');
    return i == 0 || i == std::string_view::npos ? std::string("/") : std::string(path.substr(0, i));
}

std::string leafNameOf(std::string_view path) {
    // Without a separator, npos + 1 wraps to 0 and the whole text is the name.
    return std::string(path.substr(path.rfind('/') + 1));
}

}  // namespace osv::driver
