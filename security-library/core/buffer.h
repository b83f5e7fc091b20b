#pragma once
// CKVXBuffer, the "area": owned bytes with a 16-bit length. Every
// variable-length part of a user record, key or label is one. Areas hold
// sealed keys and key encodings, so their bytes are wiped before release.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "security-library/core/toolkit/toolkit.h"

class CKVXBuffer {
  public:
    CKVXBuffer() = default;
    CKVXBuffer(const CKVXBuffer& other);
    CKVXBuffer(CKVXBuffer&& other) noexcept;
    CKVXBuffer& operator=(const CKVXBuffer& other);
    CKVXBuffer& operator=(CKVXBuffer&& other) noexcept;
    ~CKVXBuffer();

    // Releases the bytes; the buffer is empty afterwards.
    void Free();
    // Replaces the contents by a copy of n bytes (n = 0 leaves it empty).
    void Set(const std::uint8_t* bytes, std::uint16_t n);
    // Replaces the contents by n uninitialised bytes and returns them (null
    // for n = 0), for an operation to write into.
    std::uint8_t* Allocate(std::uint16_t n);
    // Records that only the first n allocated bytes are in use; a length
    // beyond what was allocated is refused with code 7.
    void SetLength(std::uint16_t n);
    // Copies the bytes to dest and returns their number.
    std::uint16_t CopyOut(std::uint8_t* dest) const;

    // A copy of a toolkit byte item's bytes; an item longer than an area can
    // hold (65535 bytes) is refused with code 7.
    void SetFromItem(const CryptoByteItem& item);
    // A toolkit byte item that shows this buffer's bytes (valid while the
    // buffer is unchanged), for handing them to the toolkit.
    CryptoByteItem AsItem() const { return CryptoByteItem{bytes_.get(), length_}; }

    std::uint8_t* GetPointer() { return bytes_.get(); }
    const std::uint8_t* GetPointer() const { return bytes_.get(); }
    std::uint16_t GetLength() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint16_t length_ = 0;
    std::uint16_t capacity_ = 0;
};
