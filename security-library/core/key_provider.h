#pragma once
// The key-provider record that closes every user record: the class
// identifier of an outside key-provider object, 48 bytes of its own and its
// data. On disk (little-endian):
//   0 int16  first word (1 in records written here)
//   2 int16  second word (7 in records written here)
//   4 int16  length n of the data
//   6 int16  provider word
//   8 16 bytes class identifier
//  24 48 bytes provider bytes
//  72 n bytes data
// A provider without data writes nothing at all.
#include <array>
#include <cstddef>
#include <cstdint>

#include "security-library/core/buffer.h"

class CKVXKeyProvider {
  public:
    static constexpr std::size_t kHeaderSize = 72;

    CKVXKeyProvider() = default;

    // Writes the record into out (room bytes) and returns its length, n + 72,
    // or 0 without writing when there is no data. Too little room: code 7.
    std::size_t Write(std::uint8_t* out, std::size_t room) const;
    // Reads a record of at most available bytes and returns its length.
    // A record whose data runs past the available bytes: code 7.
    std::size_t Read(const std::uint8_t* in, std::size_t available);
    std::size_t GetRecordLength() const { return data_.IsEmpty() ? 0 : kHeaderSize + data_.GetLength(); }

    std::array<std::uint8_t, 16>& ClassId() { return classId_; }
    const std::array<std::uint8_t, 16>& ClassId() const { return classId_; }
    std::array<std::uint8_t, 48>& ProviderBytes() { return providerBytes_; }
    const std::array<std::uint8_t, 48>& ProviderBytes() const { return providerBytes_; }
    CKVXBuffer& Data() { return data_; }
    const CKVXBuffer& Data() const { return data_; }
    std::int16_t ProviderWord() const { return providerWord_; }
    void SetProviderWord(std::int16_t word) { providerWord_ = word; }

  private:
    std::array<std::uint8_t, 16> classId_{};
    std::array<std::uint8_t, 48> providerBytes_{};
    CKVXBuffer data_;
    // The first two words: 1 and 7 in a record made here; a record that was
    // read writes back what it held.
    std::int16_t firstWord_ = 1;
    std::int16_t secondWord_ = 7;
    std::int16_t providerWord_ = 0;
};
