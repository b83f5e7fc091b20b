/*
 * Owns a byte array and wipes it whenever the bytes are given up. Set and Allocate install a new
 * array once Free has wiped the old one; copies and toolkit items go through Set, while moves hand
 * the array over. length_ stays within capacity_, the size of the array.
 */
#include "security-library/core/buffer.h"

#include <cstring>
#include <limits>
#include <utility>

#include "platform/win/secure_memory.h"
#include "security-library/core/status.h"

CKVXBuffer::CKVXBuffer(const CKVXBuffer& other) {
    Set(other.bytes_.get(), other.length_);
}

CKVXBuffer::CKVXBuffer(CKVXBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

CKVXBuffer& CKVXBuffer::operator=(const CKVXBuffer& other) {
    if (this != &other) Set(other.bytes_.get(), other.length_);
    return *this;
}

CKVXBuffer& CKVXBuffer::operator=(CKVXBuffer&& other) noexcept {
    if (this != &other) {
        // Assigning the pointer alone would release the old bytes without wiping them.
        Free();
        bytes_ = std::move(other.bytes_);
        length_ = std::exchange(other.length_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

CKVXBuffer::~CKVXBuffer() {
    Free();
}

void CKVXBuffer::Free() {
    // The wipe covers the capacity, not the length, since SetLength may have left written bytes
    // beyond the length.
    osv::kvx::secureWipe(bytes_.get(), capacity_);
    bytes_.reset();
    length_ = 0;
    capacity_ = 0;
}

void CKVXBuffer::Set(const std::uint8_t* bytes, std::uint16_t n) {
    if (n == 0) {
        Free();
        return;
    }
    // Copy first: the source may be this buffer's own bytes.
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[n]);
    std::memcpy(fresh.get(), bytes, n);
    Free();
    bytes_ = std::move(fresh);
    length_ = capacity_ = n;
}

std::uint8_t* CKVXBuffer::Allocate(std::uint16_t n) {
    Free();
    if (n == 0) return nullptr;
    bytes_.reset(new std::uint8_t[n]);
    length_ = capacity_ = n;
    return bytes_.get();
}

void CKVXBuffer::SetLength(std::uint16_t n) {
    if (n > capacity_) osv::kvx::raise(osv::kvx::kBadArea);
    length_ = n;
}

std::uint16_t CKVXBuffer::CopyOut(std::uint8_t* dest) const {
    if (length_ > 0) std::memcpy(dest, bytes_.get(), length_);
    return length_;
}

void CKVXBuffer::SetFromItem(const CryptoByteItem& item) {
    // The check must precede the narrowing: a length of 65536 would become 0 and leave the buffer
    // empty.
    if (item.len > std::numeric_limits<std::uint16_t>::max()) osv::kvx::raise(osv::kvx::kBadArea);
    Set(item.data, static_cast<std::uint16_t>(item.len));
}
