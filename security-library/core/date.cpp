#include "security-library/core/date.h"

#include <ctime>

#include "security-library/core/status.h"
#include "security-library/core/system_time.h"

namespace osv::kvx {

static std::tm localFields(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    localtime_r(&t, &fields);
    return fields;
}

void writePublicDate(const tdKVXDATE& date, std::uint8_t* out) {
    out[0] = std::uint8_t(date.year);
    out[1] = std::uint8_t(date.year >> 8);
    out[2] = date.month;
    out[3] = date.day;
    out[4] = date.hour;
    out[5] = date.minute;
    out[6] = date.second;
    out[7] = date.flag;
}

tdKVXDATE readPublicDate(const std::uint8_t* in) {
    tdKVXDATE date;
    date.year = std::uint16_t(in[0] | in[1] << 8);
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

CKVXDATE& CKVXDATE::operator=(const CKVXDATE& other) {
    time_ = other.time_;
    return *this;
}

void CKVXDATE::Check(const tdKVXDATE& d) {
    const bool valid = d.year >= 1970 && d.year <= 2038 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
                       d.day <= 31 && d.hour <= 23 && d.minute <= 59 && d.second <= 59;
    if (!valid) osv::kvx::raise(osv::kvx::kValidate, kClassNumber);
}

void CKVXDATE::SetNow() {
    time_ = osv::kvx::currentTime();
    flag_ = 0;
}

void CKVXDATE::Set(const tdKVXDATE& date) {
    Check(date);
    std::tm fields{};
    fields.tm_year = date.year - 1900;
    fields.tm_mon = date.month - 1;
    fields.tm_mday = date.day;
    fields.tm_hour = date.hour;
    fields.tm_min = date.minute;
    fields.tm_sec = date.second;
    fields.tm_isdst = -1;  // let the zone's rules decide
    // mktime's -1 is also a valid time (one second before 1970 UTC); the
    // checked fields are always representable in 64 bits.
    time_ = static_cast<std::int64_t>(std::mktime(&fields));
    flag_ = date.flag;
}

tdKVXDATE CKVXDATE::Get() const {
    const std::tm fields = osv::kvx::localFields(time_);
    tdKVXDATE date;
    date.year = static_cast<std::uint16_t>(fields.tm_year + 1900);
    date.month = static_cast<std::uint8_t>(fields.tm_mon + 1);
    date.day = static_cast<std::uint8_t>(fields.tm_mday);
    date.hour = static_cast<std::uint8_t>(fields.tm_hour);
    date.minute = static_cast<std::uint8_t>(fields.tm_min);
    date.second = static_cast<std::uint8_t>(fields.tm_sec);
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
    const std::tm now = osv::kvx::localFields(osv::kvx::currentTime());
    tdKVXDATE date;
    date.year = static_cast<std::uint16_t>(now.tm_year + 1900);
    date.month = in[0];
    date.day = in[1];
    date.hour = in[2];
    date.minute = in[3];
    date.second = static_cast<std::uint8_t>(now.tm_sec);
    date.flag = 0;
    Set(date);
}
