/*
 * Pins down the bytes of an encoded audit record and the table of event codes that shapes it. Most
 * tests encode with a fixed stamp and compare sizes or single bytes; others take the text
 * cleaning, the scramble, the calendar and the search for whole records through their edge cases.
 * The encode helper unwraps its result with value(), which throws on a refused code, so the
 * refusal test calls encodeEvent itself.
 */
#include "audit-log-library/audit_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "audit-log-library/event_codes.h"

using namespace osv::trelmark;
namespace chr = std::chrono;

namespace {
// The four bytes of the stamp differ, so a wrong byte order would show.
const tagHVTIMESTAMP kStamp{0x12345678, 42};

std::vector<uint8_t> encode(int code, const char* text1, const char* text2 = nullptr) {
    const tagAuditEvent event{static_cast<int16_t>(code), text1, text2, 0};
    return encodeEvent(event, kStamp).value();
}
}  // namespace

TEST(AuditRecord, LogonOfFiveLettersIsSixteenBytes) {
    const std::vector<uint8_t> bytes = encode(0, "ABCDE");
    // The stamp comes low byte first, then the seconds, a zero, the code byte and another zero.
    // The text follows with its NUL and line feed, and one more line feed ends the record: 8 + 5 +
    // 2 + 1 = 16.
    const std::vector<uint8_t> expected = {0x78, 0x56, 0x34, 0x12, 42,  0, 0,    0,
                                           'A',  'B',  'C',  'D',  'E', 0, 0x0A, 0x0A};
    EXPECT_EQ(bytes, expected);
}

TEST(AuditRecord, CodeByteCarriesTheFailureFlag) {
    struct Case {
        int code;
        uint8_t byte;
    };
    // A failure code has the top bit set in byte 6: 4 becomes 0x84 and 124 (0x7C) becomes 0xFC,
    // while 127 stays 127. The bit is free because codes end at 127.
    for (const Case& c :
         {Case{4, 0x84}, Case{5, 0x05}, Case{10, 0x8A}, Case{58, 58}, Case{124, 0xFC}, Case{127, 127}})
        EXPECT_EQ(encode(c.code, "x", "y")[6], c.byte) << c.code;
}

TEST(AuditRecord, WritesTheLinesItsCodeCarries) {
    // Code 1 has no line, 12 one, 18 two; a missing text is an empty line.
    EXPECT_EQ(encode(1, "ignored", "ignored").size(), 9u);
    // The header's 8 bytes, the letter with its NUL and line feed, and the ending line feed make
    // 12; the second text is dropped. Without a line only 8 + 1 remain.
    EXPECT_EQ(encode(12, "f", "ignored").size(), 12u);
    const std::vector<uint8_t> rename = encode(18, "a", nullptr);
    const std::vector<uint8_t> tail(rename.begin() + 8, rename.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{'a', 0, 0x0A, 0, 0x0A, 0x0A}));
    const std::vector<uint8_t> current = encode(58, "BOB", nullptr);
    // BOB with NUL and line feed takes 5 bytes, the missing second text still 2, and the ending
    // line feed 1.
    EXPECT_EQ(current.size(), 8u + 5 + 2 + 1);
}

TEST(AuditRecord, RefusesCodesOutsideTheTable) {
    // -1 and 128 lie just outside the table, and 32767 is the largest value the 16-bit code field
    // holds.
    for (int code : {-1, 128, 200, 32767}) {
        const tagAuditEvent event{static_cast<int16_t>(code), "x", "y", 0};
        EXPECT_FALSE(encodeEvent(event, kStamp).has_value()) << code;
    }
}

TEST(AuditRecord, LineFeedsAndNulsCannotEndALine) {
    // The NUL is added by count, because a string built from a plain literal would stop at it.
    const std::string forged = std::string("a\n\n\x01\x02\x03\x04", 7) + std::string(1, '\0') + "b";
    const std::string text = lineText(forged);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    // A line feed turns into the three bytes of its visible symbol, U+2424, and a NUL into those
    // of U+2400; the other control bytes pass unchanged. The b stands in a literal of its own so
    // that it is not read as another hex digit.
    EXPECT_EQ(text,
              "a\xE2\x90\xA4\xE2\x90\xA4\x01\x02\x03\x04\xE2\x90\x80"
              "b");
}

TEST(AuditRecord, LongTextsAreCutOnACharacterBoundary) {
    EXPECT_EQ(lineText(std::string(1000, 'x')).size(), kMaxLineBytes);
    std::string umlauts;
    for (int i = 0; i < 400; ++i) umlauts += "\xC3\xA4";
    const std::string cut = lineText(umlauts);
    EXPECT_EQ(cut.size(), kMaxLineBytes);  // 686 is even: 343 whole characters
    const std::string odd = lineText("x" + umlauts);
    // The x shifts the two-byte letters by one: 1 + 342 * 2 = 685, and one more letter would need
    // 687 of the 686 bytes.
    EXPECT_EQ(odd.size(), kMaxLineBytes - 1);
    // The limit applies after the replacement: 686 leaves 2 when divided by 3, so 228 whole
    // symbols, 684 bytes, remain.
    EXPECT_EQ(lineText(std::string(1000, '\n')).size(), kMaxLineBytes - kMaxLineBytes % 3);
    // The largest record fits the room the flush threshold leaves.
    const std::string big(5000, 'z');
    const tagAuditEvent event{20, big.c_str(), big.c_str(), 0};
    EXPECT_EQ(encodeEvent(event, kStamp)->size(), kMaxRecordSize);
}

TEST(AuditRecord, ScrambleTwiceIsTheIdentity) {
    // One of each byte value, so the mask is checked against all 256.
    std::vector<uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    const std::vector<uint8_t> original = bytes;
    scramble(bytes.data(), bytes.size());
    // A mask of 0 would pass the other checks here.
    EXPECT_NE(bytes, original);
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], original[i] ^ kScrambleMask);
    scramble(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, original);
}

TEST(AuditRecord, StampsRoundTripOverTheCalendar) {
    const chr::sys_days epoch = chr::year{1980} / 1 / 1;
    for (chr::sys_days day = epoch; day <= chr::sys_days(chr::year{2098} / 12 / 31); day += chr::days{1}) {
        const chr::year_month_day ymd{day};
        // 23:59 is minute 1439, the largest, so minutes spilling into the day half would show on
        // every day tested.
        const tagHVTIMESTAMP stamp =
            auditStamp(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), 23, 59, 58);
        // The upper 16 bits count days from 1 January 1980, which is day 0 itself.
        ASSERT_EQ(stamp.stamp >> 16, static_cast<uint32_t>((day - epoch).count()));
        const DATE_REC d = daysToAuditDate(stamp.stamp);
        // The year byte counts from 1900, not from the stamp's 1980.
        ASSERT_EQ(d.year + 1900, int(ymd.year()));
        ASSERT_EQ(d.month, unsigned(ymd.month()));
        ASSERT_EQ(d.day, unsigned(ymd.day()));
    }
    const tagHVTIMESTAMP stamp = auditStamp(1997, 12, 10, 13, 7, 9);
    // The lower half holds the minute of the day, here 787; the seconds do not fit in and travel
    // in their own field.
    EXPECT_EQ(stamp.stamp & 0xFFFF, 13u * 60 + 7);
    EXPECT_EQ(stamp.seconds, 9);
    const TIME_REC t = minutesToAuditTime(stamp.stamp, stamp.seconds);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 7);
    EXPECT_EQ(t.second, 9);
    // A date before the first day is held at day 0 instead of wrapping to a large count.
    EXPECT_EQ(auditStamp(1975, 6, 1, 0, 0, 0).stamp >> 16, 0u);
}

TEST(EventCodes, TableMatchesTheReportCategories) {
    // Codes grouped by the flags that admit them.
    auto codes = [](std::initializer_list<std::pair<int, int>> ranges) {
        // Both ends of a range belong to it, so {51, 51} stands for one code.
        std::vector<int> out;
        for (auto [a, b] : ranges)
            for (int c = a; c <= b; ++c) out.push_back(c);
        return out;
    };
    const struct {
        std::vector<int> codes;
        uint8_t flags;
    } groups[] = {
        {codes({{0, 2}, {51, 51}}), 0x01},
        {codes({{4, 4}}), 0x03},
        {codes({{5, 5},
                {20, 28},
                {31, 35},
                {37, 37},
                {45, 45},
                {48, 50},
                {52, 53},
                {55, 57},
                {60, 66},
                {70, 76},
                {123, 125}}),
         0x08},
        {codes({{6, 6}, {38, 38}}), 0x04},
        {codes({{39, 39}}), 0x06},
        {codes({{8, 9}, {29, 30}}), 0x10},
        {codes({{10, 10}, {36, 36}}), 0x12},
        {codes({{11, 12}, {42, 42}, {44, 44}, {47, 47}}), 0x02},
    };
    // Remembers which codes a group named, so that the loop after it can demand 0 of the rest. A
    // category given to a code that no group lists fails there.
    std::vector<int> seen(128, 0);
    for (const auto& g : groups)
        for (int c : g.codes) {
            EXPECT_EQ(eventCode(c).categories, g.flags) << c;
            seen[c] = 1;
        }
    for (int c = 0; c < 128; ++c)
        if (!seen[c]) {
            EXPECT_EQ(eventCode(c).categories, 0) << c;
        }

    EXPECT_STREQ(eventCode(0).name, "Logon");
    EXPECT_STREQ(eventCode(58).name, "Current User");
    EXPECT_STREQ(eventCode(121).name, "BootLock Error: Intl. Username");
    // A code can be inside the table and still have no name; the pointer is then null, not an
    // empty text.
    EXPECT_EQ(eventCode(54).name, nullptr);
    EXPECT_EQ(eventCode(100).name, nullptr);
    // The totals catch a changed failure flag or line count in a code that no other test encodes.
    // They must be adjusted along with the table.
    int failures = 0, lines = 0;
    for (int c = 0; c < 128; ++c) {
        failures += eventCode(c).failure;
        lines += eventCode(c).lines;
    }
    EXPECT_EQ(failures, 15);
    EXPECT_EQ(lines, 45);
}

TEST(AuditRecord, WholeRecordsEndAtTheFirstCutOrDamagedOne) {
    const tagHVTIMESTAMP stamp{0x12340000u, 7};
    const std::string_view one[] = {"ALICE"};
    const std::string_view two[] = {"/a/b", "/c/d"};
    const std::vector<std::uint8_t> logon = encodeRecord(stamp, 0, one);
    const std::vector<std::uint8_t> rename = encodeRecord(stamp, 18, two);
    const std::vector<std::uint8_t> logoff = encodeRecord(stamp, 1, {});
    std::vector<std::uint8_t> whole = logon;
    whole.insert(whole.end(), rename.begin(), rename.end());
    whole.insert(whole.end(), logoff.begin(), logoff.end());
    // The three records take 16, 21 and 9 bytes, so the second ends at 37 and the third at 46.
    const std::size_t firstTwo = logon.size() + rename.size();

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t expected;
    };
    auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(whole.begin(), whole.begin() + n); };
    auto damaged = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> b = whole;
        b[at] = value;
        return b;
    };
    // Dropping the ending line feed leaves the bare header, to which seven well-formed lines are
    // added; their number alone makes the record wrong.
    std::vector<std::uint8_t> manyLines(logoff.begin(), logoff.end() - 1);
    for (int i = 0; i < 7; ++i) manyLines.insert(manyLines.end(), {'x', 0, kLineFeed});
    manyLines.push_back(kLineFeed);
    // The scan gives the length up to the last good record before the first bad one. Damage at 21
    // is byte 5 of the second header and leaves 16, though the third record is sound; damage at
    // 13, the NUL after ALICE, or at 10, inside the name, leaves 0. The cut at 26 falls two bytes
    // into the second record's first line.
    const Case cases[] = {
        {"nothing", {}, 0},
        {"three whole records", whole, whole.size()},
        {"a record of no lines", logoff, logoff.size()},
        {"cut inside a header", cut(firstTwo + 4), firstTwo},
        {"cut before the ending line feed", cut(whole.size() - 1), firstTwo},
        {"cut inside a line", cut(logon.size() + 10), logon.size()},
        {"a header byte that must be 0", damaged(logon.size() + 5, 9), logon.size()},
        {"a line without its NUL", damaged(logon.size() - 3, 'X'), 0},
        {"a line feed inside a line", damaged(10, kLineFeed), 0},
        {"more lines than any record has", manyLines, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(wholeRecordsLength(c.bytes), c.expected) << c.what;
}
