/*
 * Keeps askedBy_, asks_ and lifted_ in step: a process counts once for a path however often it
 * asks, and forget takes its share out of all three.
 */
#include "platform/driver/protected_files.h"

#include <iterator>

namespace osv::driver {

bool ProtectedFiles::ask(pid_t pid, const std::string& path, bool lift) {
    auto it = askedBy_.find(path);
    if (it == askedBy_.end() || it->second.count(pid) == 0) {
        // A repeated ask skips this count, so a process at its limit can still lift or restore the
        // paths it holds.
        std::size_t& asked = asks_[pid];
        if (asked >= kMaxPerProcess) return false;
        ++asked;
        askedBy_[path].insert(pid);
    }
    if (lift)
        lifted_.insert({pid, path});
    else
        lifted_.erase({pid, path});
    return true;
}

bool ProtectedFiles::keepsFrom(pid_t pid, const std::string& path) const {
    return enabled_ && askedBy_.count(path) > 0 && lifted_.count({pid, path}) == 0;
}

void ProtectedFiles::forget(pid_t pid) {
    std::erase_if(lifted_, [&](const auto& key) { return key.first == pid; });
    if (asks_.erase(pid) == 0) return;
    for (auto it = askedBy_.begin(); it != askedBy_.end();) {
        it->second.erase(pid);
        // keepsFrom looks only for the path's entry, so an empty set left behind would go on
        // guarding the file.
        it = it->second.empty() ? askedBy_.erase(it) : std::next(it);
    }
}

}  // namespace osv::driver
