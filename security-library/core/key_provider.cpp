/*
 * Packs a key-provider record into its fixed header and trailing data, and unpacks it again. Both
 * directions compare lengths before they touch the caller's buffer or the members.
 */
#include "security-library/core/key_provider.h"

#include <cstring>

#include "platform/win/byte_order.h"
#include "security-library/core/status.h"

namespace {

void put16(std::uint8_t* p, std::int16_t v) {
    osv::win::storeU16(p, std::uint16_t(v));
}

std::int16_t get16(const std::uint8_t* p) {
    return std::int16_t(osv::win::loadU16(p));
}

}  // namespace

std::size_t CKVXKeyProvider::Write(std::uint8_t* out, std::size_t room) const {
    if (data_.IsEmpty()) return 0;
    const std::size_t length = GetRecordLength();
    if (room < length) osv::kvx::raise(osv::kvx::kBadArea);
    put16(out, firstWord_);
    put16(out + 2, secondWord_);
    put16(out + 4, std::int16_t(data_.GetLength()));
    put16(out + 6, providerWord_);
    std::memcpy(out + 8, classId_.data(), classId_.size());
    std::memcpy(out + 24, providerBytes_.data(), providerBytes_.size());
    data_.CopyOut(out + kHeaderSize);
    return length;
}

std::size_t CKVXKeyProvider::Read(const std::uint8_t* in, std::size_t available) {
    if (available < kHeaderSize) osv::kvx::raise(osv::kvx::kBadArea);
    // The length is stored through a signed word but taken back as unsigned: 40000 is written as
    // -25536 and reads as 40000.
    const std::uint16_t n = std::uint16_t(get16(in + 4));
    // The header check above keeps this subtraction from wrapping. The members change only after
    // it, so a record refused for its length leaves them alone.
    if (available - kHeaderSize < n) osv::kvx::raise(osv::kvx::kBadArea);
    firstWord_ = get16(in);
    secondWord_ = get16(in + 2);
    providerWord_ = get16(in + 6);
    std::memcpy(classId_.data(), in + 8, classId_.size());
    std::memcpy(providerBytes_.data(), in + 24, providerBytes_.size());
    data_.Set(in + kHeaderSize, n);
    return kHeaderSize + n;
}
