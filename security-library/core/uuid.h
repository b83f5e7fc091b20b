#pragma once
// User and label identifiers: 16 identifying bytes and 4 further bytes, all
// 20 of which count for identity.
#include <stdint.h>

#include "security-library/kvx.h"

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>

namespace osv::kvx {

constexpr std::size_t kUuidSize = 20;

// Byte-wise order of two 20-byte identifiers: negative, 0 or positive. The
// sorted deleted-identifier list is searched by it.
int compareUuid(const std::uint8_t* a, const std::uint8_t* b);

}  // namespace osv::kvx

class CKVXUUID {
  public:
    static constexpr std::int16_t kClassNumber = 6;

    // All 20 bytes zero.
    CKVXUUID() = default;
    explicit CKVXUUID(const tdKVXUUID& uuid) { Set(uuid); }

    // The 16 identifying bytes; the 4 further bytes become zero.
    void Set16(const std::uint8_t* bytes);
    // The 16 identifying bytes; the 4 further bytes stay as they are.
    void Set16Only(const std::uint8_t* bytes);
    void Set(const tdKVXUUID& uuid) { value_ = uuid; }
    void Set20(const std::uint8_t* bytes);
    const tdKVXUUID& Get() const { return value_; }
    void Get20(std::uint8_t* out) const;
    const std::uint8_t* Id() const { return value_.id; }
    std::uint8_t* Id() { return value_.id; }

    bool operator==(const CKVXUUID& other) const;
    bool operator!=(const CKVXUUID& other) const { return !(*this == other); }

  private:
    tdKVXUUID value_{};
};
#endif
