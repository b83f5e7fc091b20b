#include "security-library/kernel/kernel_export.h"

#include <memory>
#include <mutex>
#include <vector>

namespace osv::kvx {

namespace {

std::recursive_mutex libraryLock;

// Plain pointers, not objects with destructors: a thread_local object with a
// destructor would pin the library in memory for the life of its thread, and
// a host that loads and frees the library could never unload it. The queue
// exists only while actions wait.
using Actions = std::vector<std::function<void()>>;
thread_local int depth = 0;
thread_local Actions* pending = nullptr;

void runPending() {
    // An action may call the library again and queue more.
    while (pending) {
        std::unique_ptr<Actions> now(pending);
        pending = nullptr;
        for (auto& action : *now) {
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
    if (!pending) pending = new Actions;
    pending->push_back(std::move(action));
}

}  // namespace osv::kvx
