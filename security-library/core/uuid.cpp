/*
 * Moves 20-byte identifiers in and out of their two-part value and compares them. The flat form is
 * the 16 id bytes at offset 0, then the 4 extra bytes at offset 16.
 */
#include "security-library/core/uuid.h"

#include <cstring>

namespace osv::kvx {

int compareUuid(const std::uint8_t* a, const std::uint8_t* b) {
    return std::memcmp(a, b, kUuidSize);
}

}  // namespace osv::kvx

void CKVXUUID::Set16(const std::uint8_t* bytes) {
    std::memcpy(value_.id, bytes, sizeof value_.id);
    std::memset(value_.extra, 0, sizeof value_.extra);
}

void CKVXUUID::Set16Only(const std::uint8_t* bytes) {
    // The old extra bytes still count in operator==, so two objects given the same id here can
    // differ.
    std::memcpy(value_.id, bytes, sizeof value_.id);
}

void CKVXUUID::Set20(const std::uint8_t* bytes) {
    std::memcpy(value_.id, bytes, sizeof value_.id);
    std::memcpy(value_.extra, bytes + sizeof value_.id, sizeof value_.extra);
}

void CKVXUUID::Get20(std::uint8_t* out) const {
    std::memcpy(out, value_.id, sizeof value_.id);
    std::memcpy(out + sizeof value_.id, value_.extra, sizeof value_.extra);
}

bool CKVXUUID::operator==(const CKVXUUID& other) const {
    return std::memcmp(value_.extra, other.value_.extra, sizeof value_.extra) == 0 &&
           std::memcmp(value_.id, other.value_.id, sizeof value_.id) == 0;
}
