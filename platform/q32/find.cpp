// Searching a folder.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform/q32/guard.h"
#include "platform/q32/q32krnld.h"
#include "platform/win/find.h"
#include "platform/win/text.h"

using osv::q32::guarded;
using osv::q32::readInput;

struct Q32FindSearch {
    osv::win::FileSearch search;
};

namespace {

// The searches that are open, so that a stale or foreign handle is refused
// instead of being followed. A handle is looked up and used under the one
// lock: a search closed by another thread in between would be freed memory.
std::mutex gSearchesMutex;
std::unordered_set<Q32FindSearch*> gSearches;

void fillRecord(const osv::win::FindData& d, Q32FINDDATA* r) {
    *r = Q32FINDDATA{};
    r->attributes = d.attributes;
    auto split = [](osv::win::FileTime t) {
        return Q32FILETIME{static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
    };
    r->creationTime = split(d.creationTime);
    r->lastAccessTime = split(d.lastAccessTime);
    r->lastWriteTime = split(d.lastWriteTime);
    r->sizeHigh = static_cast<uint32_t>(d.size >> 32);
    r->sizeLow = static_cast<uint32_t>(d.size);
    // Names on Linux hold at most 255 bytes and aliases 12, so both fit.
    osv::win::copyToField(std::span<char>(r->fileName), d.name);
    osv::win::copyToField(std::span<char>(r->alternateFileName), d.shortName);
}

}  // namespace

extern "C" {

Q32FINDHANDLE FileFindFirstAttr(const char* pattern, uint32_t mask, Q32FINDDATA* record) {
    return guarded<Q32FINDHANDLE>(nullptr, [&]() -> Q32FINDHANDLE {
        std::string_view p;
        if (!readInput(pattern, p)) return nullptr;
        if (!record || p.size() >= Q32_MAX_PATH) {
            errno = record ? ENAMETOOLONG : EINVAL;
            return nullptr;
        }
        auto s = std::make_unique<Q32FindSearch>(Q32FindSearch{osv::win::FileSearch(std::string(p), mask)});
        osv::win::FindData d;
        if (!s->search.next(d)) {
            errno = ENOENT;
            return nullptr;
        }
        fillRecord(d, record);
        std::lock_guard lock(gSearchesMutex);
        gSearches.insert(s.get());
        return s.release();
    });
}

int FileFindNext(Q32FINDHANDLE search, Q32FINDDATA* record) {
    return guarded(0, [&] {
        std::lock_guard lock(gSearchesMutex);
        if (!record || gSearches.count(search) == 0) {
            errno = EBADF;
            return 0;
        }
        osv::win::FindData d;
        if (!search->search.next(d)) {
            errno = ENOENT;
            return 0;
        }
        fillRecord(d, record);
        return 1;
    });
}

int FileFindClose(Q32FINDHANDLE search) {
    return guarded(0, [&] {
        {
            std::lock_guard lock(gSearchesMutex);
            if (!gSearches.erase(search)) {
                errno = EBADF;
                return 0;
            }
        }
        delete search;
        return 1;
    });
}

}  // extern "C"
