// The DOS date, time and version as the unlock disk's records carry them.
#include <cerrno>

#include "platform/q32/guard.h"
#include "platform/q32/q32krnld_machine.h"
#include "platform/win/clock.h"

using osv::q32::guarded;

extern "C" {

int DOSGetDate(uint8_t* month, uint8_t* day, uint16_t* year) {
    return guarded(0, [&] {
        if (!month || !day || !year) {
            errno = EINVAL;
            return 0;
        }
        osv::win::SystemTime t = osv::win::localTime();
        *month = static_cast<uint8_t>(t.month);
        *day = static_cast<uint8_t>(t.day);
        *year = t.year;
        return 1;
    });
}

int DOSGetTime(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths) {
    return guarded(0, [&] {
        if (!hour || !minute || !second || !hundredths) {
            errno = EINVAL;
            return 0;
        }
        osv::win::SystemTime t = osv::win::localTime();
        *hour = static_cast<uint8_t>(t.hour);
        *minute = static_cast<uint8_t>(t.minute);
        *second = static_cast<uint8_t>(t.second);
        *hundredths = static_cast<uint8_t>(t.milliseconds / 10);
        return 1;
    });
}

// The unlock disk boots DOS 7.00; its programs compare the version word as
// DOS returns it in AX, major version in the low byte.
uint16_t DOSGetVersion(void) {
    return 0x0007;
}

}  // extern "C"
