// Memory blocks. The library keeps every block it handed out, with its size,
// so that a block can be wiped when it is freed (the system keeps plaintext
// and key material in these blocks) and so that a pointer it never handed
// out, or one freed already, is refused instead of being followed.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/q32/q32krnld.h"

namespace {

struct LiveBlocks {
    std::mutex mutex;
    std::unordered_map<void*, std::size_t> sizes;
};

// Never destroyed: blocks may be freed from other libraries' static
// destructors after this one's would have run.
LiveBlocks& liveBlocks() {
    static auto* blocks = new LiveBlocks;
    return *blocks;
}

}  // namespace

extern "C" {

void* MemAlloc(uint32_t /*flags*/, uint32_t size) {
    // A block of 0 bytes is still a distinct block that MemFree accepts.
    void* block = std::calloc(1, size ? size : 1);
    if (!block) return nullptr;
    LiveBlocks& live = liveBlocks();
    try {
        std::lock_guard lock(live.mutex);
        live.sizes.emplace(block, size);
    } catch (const std::bad_alloc&) {
        std::free(block);
        errno = ENOMEM;
        return nullptr;
    }
    return block;
}

void MemFree(void* block) {
    if (!block) return;
    std::size_t size = 0;
    {
        LiveBlocks& live = liveBlocks();
        std::lock_guard lock(live.mutex);
        auto it = live.sizes.find(block);
        if (it == live.sizes.end()) {  // not a live block of ours: leave it alone
            errno = EINVAL;
            return;
        }
        size = it->second;
        live.sizes.erase(it);
    }
    ::explicit_bzero(block, size);
    std::free(block);
}

}  // extern "C"
