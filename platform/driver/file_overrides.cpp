/*
 * Keeps a count of unreset sets per program and path; an entry exists only while its count is
 * above zero, so has() need only look for the key.
 */
#include "platform/driver/file_overrides.h"

namespace osv::driver {

void FileOverrides::set(pid_t pid, const std::string& path) {
    ++depth_[{pid, path}];
}

void FileOverrides::reset(pid_t pid, const std::string& path) {
    // Set twice, a pair goes 2, 1, then is erased; an unknown pair changes nothing.
    if (auto it = depth_.find({pid, path}); it != depth_.end() && --it->second <= 0) depth_.erase(it);
}

bool FileOverrides::has(pid_t pid, const std::string& path) const {
    return depth_.count({pid, path}) > 0;
}

void FileOverrides::forget(pid_t pid) {
    std::erase_if(depth_, [&](const auto& kv) { return kv.first.first == pid; });
}

std::vector<FileOverrideInfo> FileOverrides::list() const {
    std::vector<FileOverrideInfo> out;
    out.reserve(depth_.size());
    for (const auto& [key, depth] : depth_) out.push_back({key.first, key.second, depth});
    return out;
}

}  // namespace osv::driver
