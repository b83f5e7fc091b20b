/*
 * Turns events into the bytes of log records, finds where intact records end, and converts between
 * calendar time and stamps. A stamp holds the days since 1 January 1980 in its upper 16 bits and
 * the minutes of the day in its lower 16, with the seconds kept apart. Encoding and checking both
 * work on plain bytes, so scramble has to come after the one and before the other.
 */
#include "audit-log-library/audit_record.h"

#include <algorithm>

#include "audit-log-library/date_math.h"
#include "audit-log-library/event_codes.h"
#include "audit-log-library/local_clock.h"
#include "platform/win/text.h"

namespace osv::trelmark {

namespace {

constexpr int kStampEpoch = 1980;

}  // namespace

void scramble(std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] ^= kScrambleMask;
}

std::string lineText(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxLineBytes + 3));
    for (char c : text) {
        if (c == '\n')
            out += "\xE2\x90\xA4";
        else if (c == '\0')
            out += "\xE2\x90\x80";
        else
            out += c;
        // Stopping one step past the limit leaves at most 689 bytes, a three-byte symbol added at
        // 686, which the reserve covers.
        if (out.size() > kMaxLineBytes) break;
    }
    out.resize(win::utf8PrefixLength(out, kMaxLineBytes));
    return out;
}

std::vector<std::uint8_t> encodeRecord(const tagHVTIMESTAMP& stamp, int code,
                                       std::span<const std::string_view> lines) {
    std::vector<std::uint8_t> out;
    out.reserve(kMaxRecordSize);
    // Low byte first, so the minutes come before the days.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(stamp.stamp >> shift));
    out.push_back(stamp.seconds);
    out.push_back(0);
    std::uint8_t codeByte = static_cast<std::uint8_t>(code & 0x7F);
    // The top bit is free because the code was cut to seven bits: failure code 12 is stored as
    // 0x8C.
    if (eventCode(code).failure) codeByte |= kFailureBit;
    out.push_back(codeByte);
    out.push_back(0);
    for (std::string_view line : lines) {
        const std::string text = lineText(line);
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
        out.push_back(kLineFeed);
    }
    // An empty text still gives a NUL and a line feed, so a line feed at the start of a line can
    // mean just the end of the record.
    out.push_back(kLineFeed);
    return out;
}

std::optional<std::vector<std::uint8_t>> encodeEvent(const tagAuditEvent& event,
                                                     const tagHVTIMESTAMP& stamp) {
    if (event.code < 0 || event.code >= kEventCodeCount) return std::nullopt;
    const std::string_view texts[2] = {event.text1 ? event.text1 : "", event.text2 ? event.text2 : ""};
    // The cap keeps the span inside the two texts an event has.
    const std::size_t n = std::min<std::size_t>(eventCode(event.code).lines, 2);
    return encodeRecord(stamp, event.code, std::span(texts, n));
}

std::size_t wholeRecordsLength(std::span<const std::uint8_t> bytes) {
    // No record the encoder writes has more lines than the reader takes.
    constexpr int kMaxLines = 6;
    const std::size_t n = bytes.size();
    std::size_t whole = 0;
    while (whole + kHeaderSize < n) {
        if (bytes[whole + 5] != 0 || bytes[whole + 7] != 0) break;
        std::size_t p = whole + kHeaderSize;
        bool ended = false;
        // One pass more than kMaxLines, so that the closing line feed is still seen after six
        // lines.
        for (int lines = 0; p < n && lines <= kMaxLines; ++lines) {
            if (bytes[p] == kLineFeed) {
                ended = true;
                ++p;
                break;
            }
            std::size_t nul = p;
            while (nul < n && bytes[nul] != 0 && bytes[nul] != kLineFeed) ++nul;
            if (nul + 1 >= n || bytes[nul] != 0 || bytes[nul + 1] != kLineFeed) break;
            p = nul + 2;
        }
        if (!ended) break;
        // Moves on past complete records alone: a 13-byte record (one line "AB") followed by 5
        // stray bytes gives 13.
        whole = p;
    }
    return whole;
}

tagHVTIMESTAMP auditStamp(int year, int month, int day, int hour, int minute, int second) {
    long days = 0;
    // The time of day is kept; just the date moves up to day 0.
    if (year < kStampEpoch) year = kStampEpoch, month = 1, day = 1;
    for (int y = kStampEpoch; y < year; ++y) days += isLeap(y) ? 366 : 365;
    for (int m = 1; m < month && m <= 12; ++m) days += daysInMonth(year, m);
    days += day - 1;
    days = std::clamp(days, 0L, 0xFFFFL);
    const std::uint32_t minutes = static_cast<std::uint32_t>(hour * 60 + minute) & 0xFFFF;
    // 1 March 1980, 01:30 is day 31 + 29 = 60 and minute 90, giving 0x003C005A.
    return tagHVTIMESTAMP{static_cast<std::uint32_t>(days) << 16 | minutes,
                          static_cast<std::uint8_t>(second)};
}

tagHVTIMESTAMP auditStampNow() {
    const LocalTime now = localNow();
    return auditStamp(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

DATE_REC daysToAuditDate(std::uint32_t stamp) {
    std::uint32_t days = stamp >> 16;
    int year = kStampEpoch;
    while (days >= (isLeap(year) ? 366u : 365u)) days -= isLeap(year++) ? 366 : 365;
    int month = 1;
    // Day 60 loses 31 for January and 29 for February, leaving 0, which is 1 March.
    while (month < 12 && days >= static_cast<std::uint32_t>(daysInMonth(year, month)))
        days -= daysInMonth(year, month++);
    // A 16-bit day count reaches into 2159, but a byte counted from 1900 ends at 2155, so later
    // years stay at 255.
    return DATE_REC{static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(days + 1),
                    static_cast<std::uint8_t>(std::min(year - kBaseYear, 255))};
}

TIME_REC minutesToAuditTime(std::uint32_t stamp, std::uint8_t seconds) {
    const std::uint32_t minutes = stamp & 0xFFFF;
    return TIME_REC{static_cast<std::uint8_t>(minutes / 60), static_cast<std::uint8_t>(minutes % 60),
                    seconds};
}

}  // namespace osv::trelmark
