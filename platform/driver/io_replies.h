#pragma once
// The small pieces every control call is answered with, and the input words
// and texts it reads. A caller's buffers may be of any size, empty included:
// these read within what came and never assume more.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/driver/protocol.h"
#include "platform/driver/records.h"
#include "platform/win/byte_order.h"

namespace osv::driver {

inline IoReply replyFailed() {
    return IoReply{false, 0, {}, {}};
}
inline IoReply replyOk() {
    return IoReply{true, 0, {}, {}};
}

// Success with a 32-bit word in the output.
inline IoReply replyWord(std::uint32_t v) {
    IoReply a{true, 4, {}, Bytes(4)};
    osv::win::storeU32(a.out.data(), v);
    return a;
}

// The word at the start of the input; nothing when fewer than 4 bytes came.
inline std::optional<std::uint32_t> requestWord(const IoRequest& r) {
    if (r.in.size() < 4) return std::nullopt;
    return osv::win::loadU32(r.in.data());
}

// The text of the input: up to its first zero, within at most `limit` bytes.
inline std::string requestText(const IoRequest& r, std::size_t limit) {
    return readTextField(r.in.data(), std::min(r.in.size(), limit));
}

// Text and its terminating zero, cut to fit a room.
inline Bytes zeroTerminated(const std::string& s, std::size_t room) {
    if (room == 0) return {};
    const std::size_t n = std::min(s.size(), room - 1);
    Bytes b(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    b.push_back(0);
    return b;
}

}  // namespace osv::driver
