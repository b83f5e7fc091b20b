// Memory blocks. Each block carries its size in front of it, so that it can
// be wiped when it is freed: the system keeps plaintext and key material in
// these blocks.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/q32/q32krnld.h"

namespace {

constexpr std::uint64_t kLiveMark = 0x4B4C4244'51333231ULL;  // "Q321DBLK"

struct alignas(std::max_align_t) BlockHeader {
    std::uint64_t size;
    std::uint64_t mark;
};

}  // namespace

extern "C" {

void* MemAlloc(uint32_t /*flags*/, uint32_t size) {
    void* raw = std::calloc(1, sizeof(BlockHeader) + size);
    if (!raw) return nullptr;
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    header->mark = kLiveMark;
    return header + 1;
}

void MemFree(void* block) {
    if (!block) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->mark != kLiveMark) {  // not a live block of ours: leave it alone
        errno = EINVAL;
        return;
    }
    ::explicit_bzero(header, sizeof(BlockHeader) + header->size);
    std::free(header);
}

}  // extern "C"
