#pragma once
// Base64 text (RFC 1521 alphabet, "=" padding, no line breaks) in pieces:
// the coder holds up to 2 bytes while encoding and up to 4 symbols while
// decoding, so the last group always waits for the final.
#include <cstddef>
#include <cstdint>

namespace osv::kvx::toolkit {

class Base64Encoder {
public:
    ~Base64Encoder();
    // Writes 4 characters for every 3 bytes of held and new input; the room
    // must take all of them (536, nothing consumed).
    int update(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
               unsigned int inLen);
    // The held 1 or 2 bytes as a padded group (room 4), then empty.
    int final(std::uint8_t* out, unsigned int* outLen, unsigned int room);
    void reset();

private:
    std::uint8_t held_[2] = {};
    unsigned int count_ = 0;
};

class Base64Decoder {
public:
    ~Base64Decoder();
    // Skips tab, line feed, carriage return and blank; any other character
    // outside the alphabet and "=" is 524, a "=" followed by more symbols
    // too. Each group is decoded when the next symbol arrives; the room must
    // take 3 bytes per group (536). A failed update changes nothing.
    int update(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
               unsigned int inLen);
    // The last group: fewer than 4 symbols 525, "=" in its first two places
    // 524; then empty.
    int final(std::uint8_t* out, unsigned int* outLen, unsigned int room);
    void reset();

private:
    static constexpr std::uint8_t kPad = 64;
    std::uint8_t symbols_[4] = {};
    unsigned int count_ = 0;
};

}  // namespace osv::kvx::toolkit
