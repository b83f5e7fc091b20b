#pragma once
// The process's one stream decryption, as CKVXSecureFile's stream methods run
// it. The cipher request carries 16-bit lengths, so a call's input goes to
// the cipher in pieces of at most kStreamPiece bytes, each given at most
// kStreamPieceRoom bytes of output room (never more than the caller has
// left).
#include <cstddef>
#include <cstdint>
#include <functional>

namespace osv::kvx {

inline constexpr std::size_t kStreamPiece = 0x7C00;
inline constexpr std::size_t kStreamPieceRoom = 0x8000;

// Told the input length and output room of every cipher update the stream
// runs; for tests. An empty function removes the observer.
using StreamCipherObserver = std::function<void(std::uint16_t inputLength, std::uint16_t outputRoom)>;
void setStreamCipherObserver(StreamCipherObserver observer);

// Whether a stream is running in this process.
bool streamRunning();

}  // namespace osv::kvx
