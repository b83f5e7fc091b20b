// CMOS memory from a recorded image or the nvram device.
#include <cerrno>

#include "platform/q32/guard.h"
#include "platform/q32/machine_sources.h"
#include "platform/q32/q32krnld_machine.h"
#include "platform/win/text.h"

using osv::q32::guarded;

namespace {

// The nvram device leaves out the clock's own bytes 0-13.
constexpr std::uint32_t kNvramFirst = 14;

enum class CmosForm { Image, Nvram };

// An explicit setting outranks the kind of file, so a plain file can be read with nvram offsets. A
// word that is neither form gives nullopt, which CMOSRead turns into EINVAL rather than guessing a
// layout.
std::optional<CmosForm> formOf(const osv::q32::SourceFile& file) {
    auto setting = osv::q32::machineSetting("CMOSForm");
    if (!setting) return file.isCharDevice() ? CmosForm::Nvram : CmosForm::Image;
    if (osv::win::equalsNoCase(*setting, "image")) return CmosForm::Image;
    if (osv::win::equalsNoCase(*setting, "nvram")) return CmosForm::Nvram;
    return std::nullopt;
}

}  // namespace

extern "C" {

int CMOSPresent(void) {
    // Only the setting is looked up; the source is not opened, so CMOSRead can still fail after a
    // 1 from here.
    return guarded(0, [] { return osv::q32::machineSetting("CMOS") ? 1 : 0; });
}

int CMOSRead(uint32_t index, uint8_t* value) {
    return guarded(0, [&] {
        if (!value || index > 127) {
            errno = EINVAL;
            return 0;
        }
        auto path = osv::q32::sourceSetting("CMOS");
        if (!path) {
            errno = ENODEV;
            return 0;
        }
        auto file = osv::q32::SourceFile::open(*path);
        if (!file) return 0;
        auto form = formOf(*file);
        if (!form || file->isBlockDevice()) {
            errno = EINVAL;
            return 0;
        }
        std::uint64_t offset = index;
        if (*form == CmosForm::Image) {
            // A recorded image holds the first 64 or all 128 bytes.
            if (auto size = file->size()) {
                // A file that reports no size skips both checks and leaves the outcome to readAt.
                if (*size != 64 && *size != 128) {
                    errno = EINVAL;
                    return 0;
                }
                // This bites only for a 64-byte image, where indexes 64 to 127 have nothing behind
                // them.
                if (index >= *size) {
                    errno = EFAULT;
                    return 0;
                }
            }
        } else {
            // Indexes 0 to 13 have no place in the device, so they come from the clock.
            if (index < kNvramFirst) {
                std::uint8_t clock[kNvramFirst];
                if (!osv::q32::readRtc(clock)) return 0;
                *value = clock[index];
                return 1;
            }
            // Index 14 becomes offset 0 and index 127 becomes offset 113.
            offset = index - kNvramFirst;
            if (auto size = file->size(); size && offset >= *size) {
                errno = EFAULT;
                return 0;
            }
        }
        // The read goes into a local byte so that a failure leaves the caller's value untouched.
        std::uint8_t byte = 0;
        if (!file->readAt(offset, {&byte, 1})) return 0;
        *value = byte;
        return 1;
    });
}

}  // extern "C"
