#pragma once
// RC4: key scheduling over a 256-entry permutation, one keystream byte per
// input byte.
#include <cstddef>
#include <cstdint>

namespace osv::kvx::toolkit {

class Rc4 {
public:
    // key: 1 to 256 bytes (the caller checks).
    Rc4(const std::uint8_t* key, std::size_t length) noexcept;
    ~Rc4();
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;

    // out = in XOR keystream; in and out may be the same buffer.
    void process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) noexcept;

private:
    // Entries are bytes kept in words: word loads and stores are quicker.
    std::uint32_t s_[256];
    std::uint32_t i_ = 0, j_ = 0;
};

}  // namespace osv::kvx::toolkit
