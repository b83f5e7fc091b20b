#pragma once
// The tests' own writer and reader of never-list files, independent of the
// library: a textbook RC4 (checked against published vectors in the format
// tests) and the byte layout written out by hand.
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace osv::kvx::testing {

// RC4 as first published: the key schedule, then `drop` keystream bytes
// thrown away, then the stream.
inline std::vector<std::uint8_t> textbookRc4(std::vector<std::uint8_t> data, std::string_view key,
                                             std::size_t drop) {
    std::array<std::uint8_t, 256> s{};
    for (int k = 0; k < 256; ++k) s[k] = static_cast<std::uint8_t>(k);
    std::uint8_t j = 0;
    for (int k = 0; k < 256; ++k) {
        j = static_cast<std::uint8_t>(j + s[k] + static_cast<std::uint8_t>(key[k % key.size()]));
        std::swap(s[k], s[j]);
    }
    std::uint8_t i = 0;
    j = 0;
    auto next = [&] {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + s[i]);
        std::swap(s[i], s[j]);
        return s[static_cast<std::uint8_t>(s[i] + s[j])];
    };
    for (std::size_t k = 0; k < drop; ++k) next();
    for (auto& b : data) b ^= next();
    return data;
}

inline constexpr std::string_view kDefaultListKey = "Yk7=Fw3^Np8~Hc6";
inline constexpr std::size_t kDroppedKeystream = 20;

// One record as the test wants it on disk.
struct TestRecord {
    std::string name;
    std::optional<std::uint16_t> checksum;  // the right one when not given
    bool unterminated = false;              // fill all 261 bytes with the name's first character
};

struct TestList {
    std::string tag = "TOSVHDRSG";
    std::optional<std::uint16_t> count;  // the number of records when not given
    std::vector<TestRecord> records;
    std::string key = std::string(kDefaultListKey);
};

inline std::vector<std::uint8_t> encodeTestList(const TestList& list) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> header(12, 0);
    for (std::size_t k = 0; k < list.tag.size() && k < 10; ++k)
        header[k] = static_cast<std::uint8_t>(list.tag[k]);
    const std::uint16_t count = list.count.value_or(static_cast<std::uint16_t>(list.records.size()));
    header[10] = static_cast<std::uint8_t>(count & 0xff);
    header[11] = static_cast<std::uint8_t>(count >> 8);
    header = textbookRc4(header, list.key, kDroppedKeystream);
    out.insert(out.end(), header.begin(), header.end());
    for (const TestRecord& r : list.records) {
        std::vector<std::uint8_t> record(263, 0);
        if (r.unterminated)
            std::fill(record.begin() + 2, record.end(), static_cast<std::uint8_t>(r.name.at(0)));
        else
            std::copy(r.name.begin(), r.name.end(), record.begin() + 2);
        std::uint16_t sum = 0x20E5;
        for (std::size_t k = 2; k < record.size(); ++k) sum = static_cast<std::uint16_t>(sum + record[k]);
        sum = r.checksum.value_or(sum);
        record[0] = static_cast<std::uint8_t>(sum & 0xff);
        record[1] = static_cast<std::uint8_t>(sum >> 8);
        record = textbookRc4(record, list.key, kDroppedKeystream);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

inline TestList listOf(std::vector<std::string> names) {
    TestList list;
    for (auto& n : names) list.records.push_back(TestRecord{std::move(n), std::nullopt, false});
    return list;
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the test's reader finds in a file: the deciphered header and names
// (the count's records, checksums not checked).
struct DecodedTestList {
    std::string tag;
    std::uint16_t count = 0;
    std::vector<std::string> names;
};

inline DecodedTestList decodeTestList(const std::vector<std::uint8_t>& file,
                                      std::string_view key = kDefaultListKey) {
    DecodedTestList out;
    if (file.size() < 12) return out;
    auto header = textbookRc4({file.begin(), file.begin() + 12}, key, kDroppedKeystream);
    out.tag.assign(reinterpret_cast<const char*>(header.data()),
                   strnlen(reinterpret_cast<const char*>(header.data()), 10));
    out.count = static_cast<std::uint16_t>(header[10] | header[11] << 8);
    for (std::size_t at = 12; at + 263 <= file.size() && out.names.size() < out.count; at += 263) {
        auto record = textbookRc4({file.begin() + static_cast<std::ptrdiff_t>(at),
                                   file.begin() + static_cast<std::ptrdiff_t>(at + 263)},
                                  key, kDroppedKeystream);
        const char* name = reinterpret_cast<const char*>(record.data() + 2);
        out.names.emplace_back(name, strnlen(name, 261));
    }
    return out;
}

}  // namespace osv::kvx::testing
