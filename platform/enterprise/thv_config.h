#pragma once
// THV.CFG: the enterprise side's configuration of audit collection, in the
// folder of the enterprise databases. 1186 bytes, all enciphered as one
// stream with the key "ConfigKey" of the enterprise settings (HKLM
// "Software\Quenlark\Ostrival\Enterprise\"; default "Rb5%Ux2&Gd4*Ls"). Of the deciphered content only two
// little-endian words mean something to the workstations:
//   692  collection enabled (0: copy nothing)
//   934  option bits; 4 = copy program executions (events 6 and 38)
// Every other byte belongs to the enterprise side and is kept as it is when
// the console changes the two words.
//
// The stream cipher: enciphering and deciphering are one operation, an XOR
// with a key stream that depends on the key and the absolute position of each
// byte, in pages of 256 bytes. Key schedule: 16-bit P and Q start at 0; for
// each key byte c, P += c, P -= (2P XOR kThvConstantA); Q -= c, Q += (2Q XOR
// kThvConstantB). Generator: 16-bit registers A and B; clocking A doubles it
// and XORs kThvConstantA in when its tested bit was set before; B the same
// with its bit and kThvConstantB. An output word: four counts (3-bit field + 4)
// from the current A and B; A clocked by the first, B by the second, u1 =
// A|B; A by the third, B by the fourth, u2 = A|B; the same with four other
// fields for u3 and u4; the word is (u1 & u2) ^ (u3 & u4). The page holding
// position p starts A = (p >> 8) + P, B = Q - (p >> 8) and gives 128 words,
// little-endian, as its 256 key bytes.
//
// Nothing here is a secret worth the name: the key lives in every
// workstation's registry. The cipher keeps the file's format, which the
// enterprise side's tools share; the console and the agent use this one
// module, so they cannot drift apart.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace osv::enterprise {

inline constexpr std::size_t kThvConfigSize = 1186;
inline constexpr std::size_t kThvCollectAt = 692;
inline constexpr std::size_t kThvOptionsAt = 934;
inline constexpr std::uint16_t kThvCopyProgramsBit = 4;
inline constexpr std::string_view kThvConfigName = "THV.CFG";
inline constexpr std::string_view kThvDefaultKey = "Rb5%Ux2&Gd4*Ls";

// The cipher's fixed values.
inline constexpr std::uint16_t kThvConstantA = 0xB5C3;
inline constexpr std::uint16_t kThvConstantB = 0x8E2D;
inline constexpr std::uint16_t kThvTestedBitA = 0x8000;
inline constexpr std::uint16_t kThvTestedBitB = 0x2000;
// Shifts of the eight 3-bit fields, in the order the counts are taken:
// A, B, A, B for the first half, then again for the second.
inline constexpr std::array<unsigned, 8> kThvFieldShifts = {2, 5, 10, 9, 6, 1, 13, 12};

// XORs the key stream into `buffer`, whose first byte lies at `position` of
// the file. An empty key changes nothing.
void thvCipher(std::span<std::uint8_t> buffer, std::uint64_t position, std::string_view key);

// The key of the machine: "ConfigKey", or the default when it is missing or
// not a text.
std::string thvConfigKey();

struct ThvSettings {
    bool collect = true;       // copy records at all
    bool copyPrograms = true;  // copy program executions too
};

// The settings of THV.CFG in `directory`. A missing or unreadable file, and
// an empty directory (which would name a file in the current folder), give
// the defaults: everything is copied. A shorter file counts as zero-filled
// before deciphering.
ThvSettings readThvConfig(const std::filesystem::path& directory, std::string_view key);

// Sets the two words in THV.CFG of `directory` (each only when given),
// keeping every other byte of an existing file; a new file starts from zero
// bytes with the missing values at their defaults. The file is replaced as a
// whole (temporary, sync, rename). Throws std::runtime_error (a
// FileException) when it cannot be written.
void writeThvConfig(const std::filesystem::path& directory, std::optional<bool> collect,
                    std::optional<bool> copyPrograms, std::string_view key);

}  // namespace osv::enterprise
