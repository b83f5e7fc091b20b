// The BIOS segment F000 from an image or the physical memory device.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/q32/guard.h"
#include "platform/q32/machine_sources.h"
#include "platform/q32/q32krnld_machine.h"

using osv::q32::guarded;

namespace {

constexpr std::uint32_t kSegmentStart = 0xF0000;  // F000:0000
constexpr std::uint32_t kMemoryEnd = 0x100000;    // one past F000:FFFF
constexpr std::uint32_t kTailStart = 0xFFFD0;     // F000:FFD0, the last 48 bytes

}  // namespace

extern "C" {

int MemCopyPhysical(uint16_t segment, uint16_t offset, void* buffer, uint32_t count) {
    return guarded(0, [&] {
        if (!buffer && count != 0) {
            errno = EINVAL;
            return 0;
        }
        std::uint32_t start = (std::uint32_t{segment} << 4) + offset;
        if (start < kSegmentStart || count > kMemoryEnd - start) {
            errno = EFAULT;
            return 0;
        }
        auto* out = static_cast<std::uint8_t*>(buffer);
        auto path = osv::q32::sourceSetting("BIOS");
        if (!path) {
            // No source: the fingerprint area reads as zeros, which matches no
            // machine, and the rest of the segment is not there.
            if (start < kTailStart) {
                errno = EFAULT;
                return 0;
            }
            std::memset(out, 0, count);
            return 1;
        }
        auto file = osv::q32::SourceFile::open(*path);
        if (!file) return 0;
        if (file->isBlockDevice()) {
            errno = EINVAL;
            return 0;
        }
        std::uint64_t at = 0;
        if (file->isCharDevice()) {
            at = start;  // physical memory: the address is the offset
        } else if (*file->size() == kMemoryEnd - kTailStart) {
            if (start < kTailStart) {
                errno = EFAULT;
                return 0;
            }
            at = start - kTailStart;
        } else if (*file->size() == kMemoryEnd - kSegmentStart) {
            at = start - kSegmentStart;
        } else {
            errno = EINVAL;
            return 0;
        }
        return file->readAt(at, {out, count}) ? 1 : 0;
    });
}

}  // extern "C"
