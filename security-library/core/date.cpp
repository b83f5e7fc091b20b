/*
 * Converts between the public date, the short date and a count of seconds since 1970. The fields
 * are local time and the stored count is UTC, so each conversion goes through the clock functions.
 * SetShort fills in the missing fields and hands over to Set, which checks them before any
 * arithmetic; GetShort trims what Get returns.
 */
#include "security-library/core/date.h"

#include <chrono>

#include "platform/win/byte_order.h"
#include "platform/win/clock.h"
#include "security-library/core/status.h"
#include "security-library/core/system_time.h"

namespace chr = std::chrono;

namespace osv::kvx {

static osv::win::SystemTime localFields(std::int64_t seconds) {
    return osv::win::toLocalTime(osv::win::WallTime(chr::seconds(seconds)));
}

void writePublicDate(const tdKVXDATE& date, std::uint8_t* out) {
    osv::win::storeU16(out, date.year);
    out[2] = date.month;
    out[3] = date.day;
    out[4] = date.hour;
    out[5] = date.minute;
    out[6] = date.second;
    out[7] = date.flag;
}

// Takes the bytes as they come, without a range check; Set runs Check on such a date before it
// becomes a time.
tdKVXDATE readPublicDate(const std::uint8_t* in) {
    tdKVXDATE date;
    date.year = osv::win::loadU16(in);
    date.month = in[2];
    date.day = in[3];
    date.hour = in[4];
    date.minute = in[5];
    date.second = in[6];
    date.flag = in[7];
    return date;
}

}  // namespace osv::kvx

CKVXDATE::CKVXDATE() : time_(osv::kvx::currentTime()) {}

// Copy construction takes the flag as well, so initialising from a date and assigning one differ.
CKVXDATE& CKVXDATE::operator=(const CKVXDATE& other) {
    time_ = other.time_;
    return *this;
}

void CKVXDATE::Check(const tdKVXDATE& d) {
    const bool valid = d.year >= 1970 && d.year <= 2038 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
                       d.day <= 31 && d.hour <= 23 && d.minute <= 59 && d.second <= 59;
    if (!valid) osv::kvx::raise(osv::kvx::kValidate, kClassNumber);
}

// Clears the flag, which SetTime leaves alone.
void CKVXDATE::SetNow() {
    time_ = osv::kvx::currentTime();
    flag_ = 0;
}

void CKVXDATE::Set(const tdKVXDATE& date) {
    // Must come first: the calendar arithmetic below needs a month of 1 to 12. The year cannot
    // change there, because December has 31 days.
    Check(date);
    // A day past the end of the month runs on into the next one (31 February
    // is 3 March), as the calendar arithmetic of local time does.
    const chr::year_month_day normal{chr::sys_days{chr::year{date.year} / chr::month{date.month} / 1} +
                                     chr::days{date.day - 1}};
    osv::win::SystemTime fields;
    fields.year = static_cast<std::uint16_t>(int(normal.year()));
    fields.month = static_cast<std::uint16_t>(unsigned(normal.month()));
    fields.day = static_cast<std::uint16_t>(unsigned(normal.day()));
    fields.hour = date.hour;
    fields.minute = date.minute;
    fields.second = date.second;
    // The checked fields always name a moment.
    const auto moment = osv::win::fromLocalTime(fields);
    if (!moment) osv::kvx::raise(osv::kvx::kValidate, kClassNumber);
    // The time and flag are assigned only after both refusals, so a refused date leaves the object
    // unchanged. Rounding down also holds for negative counts, which early 1 January 1970 gives
    // east of UTC.
    time_ = chr::floor<chr::seconds>(*moment).time_since_epoch().count();
    flag_ = date.flag;
}

tdKVXDATE CKVXDATE::Get() const {
    const osv::win::SystemTime fields = osv::kvx::localFields(time_);
    tdKVXDATE date;
    date.year = fields.year;
    date.month = static_cast<std::uint8_t>(fields.month);
    date.day = static_cast<std::uint8_t>(fields.day);
    date.hour = static_cast<std::uint8_t>(fields.hour);
    date.minute = static_cast<std::uint8_t>(fields.minute);
    date.second = static_cast<std::uint8_t>(fields.second);
    date.flag = flag_;
    return date;
}

void CKVXDATE::GetShort(std::uint8_t out[4]) const {
    const tdKVXDATE date = Get();
    out[0] = date.month;
    out[1] = date.day;
    out[2] = date.hour;
    out[3] = date.minute;
}

void CKVXDATE::SetShort(const std::uint8_t in[4]) {
    // One clock reading supplies both year and second, so they belong to the same moment.
    const osv::win::SystemTime now = osv::win::localTime();
    tdKVXDATE date;
    date.year = now.year;
    date.month = in[0];
    date.day = in[1];
    date.hour = in[2];
    date.minute = in[3];
    date.second = static_cast<std::uint8_t>(now.second);
    date.flag = 0;
    Set(date);
}
