#pragma once
// The cipher and checksum of the never-list files: RC4 with the first 20
// keystream bytes dropped (method 1002 of the cipher dispatcher), each piece
// of a file under its own fresh key schedule, and a 16-bit byte sum over each
// record's name.
#include <cstdint>
#include <span>

namespace osv::kvx {

inline constexpr std::uint16_t kNeverListChecksumBase = 0x20E5;

// RC4 of the bytes in place; throws CKVXException when the cipher refuses
// (an empty key) and std::length_error for more than 65535 bytes.
void neverListCipher(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> key, bool encrypt);

// 0x20E5 plus the unsigned sum of the bytes, modulo 65536.
std::uint16_t neverListChecksum(std::span<const std::uint8_t> bytes);

}  // namespace osv::kvx
