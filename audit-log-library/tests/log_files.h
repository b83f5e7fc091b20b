/*
 * Turns a moment, an event code and text lines into record bytes, joins such records into one log
 * image in memory, and moves images to and from disk. The bytes stay plain while a test builds or
 * compares them. writeLog scrambles its own copy on the way out, and readLog applies the same
 * scrambling again, which restores them because it is its own inverse.
 */
#pragma once
// Builds audit log files for the tests: records in their stored, scrambled form.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "audit-log-library/audit_record.h"

namespace osv::trelmark::testing {

// Holds the full calendar year, while a record read back counts years from 1900: 1999 goes in and
// 99 comes out.
struct Moment {
    int year, month, day, hour, minute, second;
};

inline std::vector<std::uint8_t> record(int code, Moment m,
                                        std::initializer_list<std::string_view> lines = {}) {
    const tagHVTIMESTAMP stamp = auditStamp(m.year, m.month, m.day, m.hour, m.minute, m.second);
    return encodeRecord(stamp, code, std::span(lines.begin(), lines.size()));
}

inline void appendBytes(std::vector<std::uint8_t>& log, const std::vector<std::uint8_t>& bytes) {
    log.insert(log.end(), bytes.begin(), bytes.end());
}

// Writes the records scrambled, as the library stores them.
inline void writeLog(const std::filesystem::path& path, std::vector<std::uint8_t> bytes) {
    scramble(bytes.data(), bytes.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes unscrambled.
inline std::vector<std::uint8_t> readLog(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    scramble(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace osv::trelmark::testing
