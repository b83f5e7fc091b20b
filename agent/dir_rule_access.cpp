/*
 * Keeps one lift object per Allow call in a process-wide map, guarded by a mutex, and each Done
 * takes the newest one for its path back out. Both calls must use the same path text, since that
 * is the key.
 */
#include "agent/dir_rule_access.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "security-library/protection/directory_rule.h"

namespace {

struct Lifts {
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<osv::kvx::RuleProtectionLift>>> byPath;
};

Lifts& lifts() {
    static Lifts all;
    return all;
}

}  // namespace

extern "C" int KORVID_AllowAccessToDirRule(const char* path) {
    auto lift = std::make_unique<osv::kvx::RuleProtectionLift>(path);
    Lifts& all = lifts();
    std::lock_guard lock(all.mutex);
    all.byPath[path].push_back(std::move(lift));
    return 1;
}

extern "C" int KORVID_DoneAccessingDirRule(const char* path) {
    // Declared outside the locked block so that the lift is destroyed after the mutex is released.
    std::unique_ptr<osv::kvx::RuleProtectionLift> lift;
    {
        Lifts& all = lifts();
        std::lock_guard lock(all.mutex);
        auto it = all.byPath.find(path);
        if (it == all.byPath.end()) return 0;
        // A path in the map has at least one lift, because its entry is erased with the last one.
        lift = std::move(it->second.back());
        it->second.pop_back();
        if (it->second.empty()) all.byPath.erase(it);
    }
    return 1;
}
