#pragma once
// Dates: the public 8-byte date of records and the exported interface, the
// 4-byte short date of one-time-password texts, and CKVXDATE, which holds a
// point in time and converts to and from both through local time.
#include <stdint.h>

#include "security-library/kvx.h"

#ifdef __cplusplus
#include <cstdint>

namespace osv::kvx {

constexpr std::size_t kPublicDateSize = 8;
constexpr std::size_t kShortDateSize = 4;

// The 8 bytes of a public date as records store it, and back.
void writePublicDate(const tdKVXDATE& date, std::uint8_t* out);
tdKVXDATE readPublicDate(const std::uint8_t* in);

}  // namespace osv::kvx

// A point in time (seconds since 1970, UTC) and a flag byte. The time is kept
// in 64 bits, so every public date up to the end of 2038 converts in every
// time zone, past the 32-bit limit of January 2038.
class CKVXDATE {
  public:
    static constexpr std::int16_t kClassNumber = 2;

    // Now, flag 0.
    CKVXDATE();
    CKVXDATE(const CKVXDATE&) = default;
    // Takes the other date's time; this date keeps its own flag.
    CKVXDATE& operator=(const CKVXDATE& other);

    // Refuses a public date outside 1970-2038 or with a field out of range
    // (code 2, reason 2). The day is not held against the month's length:
    // 31 February becomes 3 March (2 March in a leap year).
    static void Check(const tdKVXDATE& candidate);

    void SetNow();
    // The local time the fields name, and the flag of byte 7.
    void Set(const tdKVXDATE& date);
    tdKVXDATE Get() const;

    // Month, day, hour, minute in local time.
    void GetShort(std::uint8_t out[4]) const;
    // The short date in the current year with the current second, flag 0; an
    // impossible month or day is refused like a public date.
    void SetShort(const std::uint8_t in[4]);

    std::int64_t Time() const { return time_; }
    void SetTime(std::int64_t seconds) { time_ = seconds; }
    std::uint8_t Flag() const { return flag_; }
    void SetFlag(std::uint8_t flag) { flag_ = flag; }

    // Seconds from other to this date: negative when other is later.
    std::int64_t operator-(const CKVXDATE& other) const { return time_ - other.time_; }

  private:
    std::int64_t time_;
    std::uint8_t flag_ = 0;
};
#endif
