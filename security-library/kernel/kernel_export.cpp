#include "security-library/kernel/kernel_export.h"

#include <mutex>
#include <vector>

namespace osv::kvx {

namespace {

std::recursive_mutex libraryLock;

thread_local int depth = 0;
thread_local std::vector<std::function<void()>> pending;

void runPending() {
    // An action may call the library again and queue more.
    while (!pending.empty()) {
        std::vector<std::function<void()>> now;
        now.swap(pending);
        for (auto& action : now) {
            try {
                action();
            } catch (...) {
            }
        }
    }
}

}  // namespace

ExportLock::ExportLock() {
    libraryLock.lock();
    ++depth;
}

ExportLock::~ExportLock() {
    --depth;
    libraryLock.unlock();
    if (depth == 0) runPending();
}

bool holdsExportLock() {
    return depth > 0;
}

void afterExportLock(std::function<void()> action) {
    if (depth == 0) {
        try {
            action();
        } catch (...) {
        }
        return;
    }
    pending.push_back(std::move(action));
}

}  // namespace osv::kvx
