/*
 * Writer methods append to one growing buffer and return the writer, so calls chain until take()
 * hands the buffer over. The reader only borrows the caller's memory, which must outlive it, and
 * walks it with a cursor that its private take() advances. No field carries a tag, so a message
 * must be read in the order and with the widths it was written.
 */
#pragma once
// Building and reading the bodies of wire messages: little-endian words and
// length-prefixed byte strings, read with bounds checks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/driver/protocol.h"
#include "platform/win/byte_order.h"

namespace osv::driver {

class MessageWriter {
  public:
    MessageWriter& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    MessageWriter& u32(std::uint32_t v) {
        std::uint8_t b[4];
        osv::win::storeU32(b, v);
        bytes_.insert(bytes_.end(), b, b + 4);
        return *this;
    }
    MessageWriter& u64(std::uint64_t v) {
        std::uint8_t b[8];
        osv::win::storeU64(b, v);
        bytes_.insert(bytes_.end(), b, b + 8);
        return *this;
    }
    // An empty string still costs four bytes, its zero length; the text "ab" becomes 02 00 00 00
    // 61 62.
    MessageWriter& bytes(const std::uint8_t* p, std::size_t n) {
        u32(static_cast<std::uint32_t>(n));
        bytes_.insert(bytes_.end(), p, p + n);
        return *this;
    }
    MessageWriter& bytes(const Bytes& b) { return bytes(b.data(), b.size()); }
    MessageWriter& text(std::string_view s) {
        return bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }

    // Comes last in a chain: the buffer is moved out, not copied.
    Bytes take() { return std::move(bytes_); }

  private:
    Bytes bytes_;
};

// Every read fails once the message is exhausted; check ok() at the end.
class MessageReader {
  public:
    MessageReader(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}

    std::uint8_t u8() {
        if (!take(1)) return 0;
        // take() has already moved the cursor past the byte, hence the step back.
        return p_[-1];
    }
    std::uint32_t u32() {
        if (!take(4)) return 0;
        return osv::win::loadU32(p_ - 4);
    }
    std::uint64_t u64() {
        if (!take(8)) return 0;
        return osv::win::loadU64(p_ - 8);
    }
    Bytes bytes() {
        std::uint32_t n = u32();
        // The announced length is checked against the bytes left before anything is allocated for
        // it. If the length itself could not be read, n is 0 and this still fails, because the
        // failure sticks.
        if (!take(n)) return {};
        return Bytes(p_ - n, p_);
    }
    std::string text() {
        std::uint32_t n = u32();
        if (!take(n)) return {};
        return std::string(reinterpret_cast<const char*>(p_ - n), n);
    }

    bool ok() const { return ok_; }
    // Stricter than ok(): bytes left over after the last field also make it false.
    bool atEnd() const { return ok_ && left_ == 0; }

  private:
    // With 3 bytes left, u32() fails and a u8() after it fails too, although a byte is there; no
    // later read can resume at a wrong place.
    bool take(std::size_t n) {
        if (!ok_ || n > left_) {
            ok_ = false;
            return false;
        }
        p_ += n;
        left_ -= n;
        return true;
    }

    const std::uint8_t* p_;
    std::size_t left_;
    bool ok_ = true;
};

}  // namespace osv::driver
