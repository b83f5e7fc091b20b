#pragma once
// The log record: an 8-byte header (time stamp, seconds, 0, code byte, 0),
// one line per text (the text, a NUL and a line feed) and a line feed alone
// that ends the record. The file holds records back to back, every byte
// scrambled with the mask.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audit-log-library/trelmark.h"

namespace osv::trelmark {

constexpr std::size_t kHeaderSize = 8;
constexpr std::uint8_t kFailureBit = 0x80;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kScrambleMask = TRELMARK_SCRAMBLE_MASK;

// The shared buffer, and the fill at which it is written out.
constexpr std::size_t kBufferSize = 16384;
constexpr std::size_t kFlushThreshold = 15000;

// A record of two lines of at most this many bytes each always fits into the
// room the flush threshold leaves (16384 - 14999 bytes).
constexpr std::size_t kMaxLineBytes = 686;
constexpr std::size_t kMaxRecordSize = kHeaderSize + 2 * (kMaxLineBytes + 2) + 1;
static_assert(kMaxRecordSize == kBufferSize - (kFlushThreshold - 1));

// Combines every byte with the mask; applying it twice gives the bytes back.
void scramble(std::uint8_t* bytes, std::size_t count);

// A text as it goes into a line: a line feed or NUL inside it would end the
// line (or the record) early, so each becomes the visible symbol for it
// (U+2424, U+2400); then the text is cut to kMaxLineBytes on a character
// boundary.
std::string lineText(std::string_view text);

// The bytes of one record with the given lines.
std::vector<std::uint8_t> encodeRecord(const tagHVTIMESTAMP& stamp, int code,
                                       std::span<const std::string_view> lines);

// The record of an event: as many lines as its code carries, a null text
// being empty. No record for codes outside 0-127.
std::optional<std::vector<std::uint8_t>> encodeEvent(const tagAuditEvent& event, const tagHVTIMESTAMP& stamp);

// How many leading bytes of `bytes` are whole records as the encoder writes
// them (a header with its zero bytes, lines of text ended by a NUL and a line
// feed, an empty line); the rest is cut off or damaged.
std::size_t wholeRecordsLength(std::span<const std::uint8_t> bytes);

// The stamp of the current local time.
tagHVTIMESTAMP auditStampNow();

// The stamp of a local date and time; days before 1980 count as 0.
tagHVTIMESTAMP auditStamp(int year, int month, int day, int hour, int minute, int second);

// The date and time a stamp stands for (year byte = year - 1900).
DATE_REC daysToAuditDate(std::uint32_t stamp);
TIME_REC minutesToAuditTime(std::uint32_t stamp, std::uint8_t seconds);

}  // namespace osv::trelmark
