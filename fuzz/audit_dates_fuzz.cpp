// Dates and times typed into the report dialog, read under any regional
// settings: the parsers must stop at the text's end, give only dates and times
// that exist, and read back what the formatters write (where the settings
// make that possible at all: separators and suffixes without digits, two
// distinct suffixes without blanks, two-digit years inside the window).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "audit-log-library/regional_settings.h"
#include "audit-log-library/trelmark.h"
#include "fuzz/fuzz_support.h"
#include "platform/win/text.h"

using namespace osv::trelmark;

namespace {

bool hasDigit(std::string_view s) {
    return s.find_first_of("0123456789") != std::string_view::npos;
}
bool hasBlank(std::string_view s) {
    return s.find_first_of(" \t") != std::string_view::npos;
}

template <std::size_t N>
void setField(char (&field)[N], const std::string& text) {
    osv::win::copyToField(std::span<char>(field), text);
}

// Two-digit years written by the formatter read back inside 1980-2079.
constexpr int kFirstWindowYear = 80, kLastWindowYear = 179;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    DATETIME_INFO info{};
    info.clock24 = in.ConsumeBool() ? 1 : 0;
    info.leadingZero = in.ConsumeBool() ? 1 : 0;
    info.dateOrder = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
    setField(info.timeSep, in.ConsumeRandomLengthString(4));
    setField(info.amSuffix, in.ConsumeRandomLengthString(4));
    setField(info.pmSuffix, in.ConsumeRandomLengthString(4));
    setField(info.dateSep, in.ConsumeRandomLengthString(4));
    setRegionalSettings(info);
    const std::string text = in.ConsumeRemainingBytesAsString();

    DATE_REC date{};
    if (DateTimeParseDate(text.c_str(), &date)) {
        OSV_FUZZ_CHECK(DateSerialize(&date) != 0);
        char formatted[TRELMARK_DATE_TEXT_SIZE];
        OSV_FUZZ_CHECK(DateTimeFormatDate(&date, formatted) == 1);
        OSV_FUZZ_CHECK(strnlen(formatted, sizeof formatted) < sizeof formatted);
        if (info.dateSep[0] && !hasDigit(info.dateSep) && date.year >= kFirstWindowYear &&
            date.year <= kLastWindowYear) {
            DATE_REC again{};
            OSV_FUZZ_CHECK(DateTimeParseDate(formatted, &again) == 1);
            OSV_FUZZ_CHECK(again.year == date.year && again.month == date.month && again.day == date.day);
        }
    }

    TIME_REC time{};
    if (DateTimeParseTime(text.c_str(), &time)) {
        OSV_FUZZ_CHECK(time.hour < 24 && time.minute < 60 && time.second < 60);
        char formatted[TRELMARK_TIME_TEXT_SIZE];
        OSV_FUZZ_CHECK(DateTimeFormatTime(&time, formatted, 1) == 1);
        OSV_FUZZ_CHECK(strnlen(formatted, sizeof formatted) < sizeof formatted);
        const std::string_view am = info.amSuffix, pm = info.pmSuffix;
        const bool readable =
            info.timeSep[0] && !hasDigit(info.timeSep) && !hasDigit(pm) &&
            (info.clock24 || (!am.empty() && !pm.empty() && !hasDigit(am) && !hasBlank(am) && !hasBlank(pm) &&
                              !osv::win::equalsNoCase(am, pm)));
        if (readable) {
            TIME_REC again{};
            OSV_FUZZ_CHECK(DateTimeParseTime(formatted, &again) == 1);
            OSV_FUZZ_CHECK(again.hour == time.hour && again.minute == time.minute &&
                           again.second == time.second);
        }
    }

    DURATION_REC duration{};
    DateTimeParseDuration(text.c_str(), &duration);
    return 0;
}
