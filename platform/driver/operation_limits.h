#pragma once
// How many bytes each operation's buffers can carry: the largest record an
// operation takes or gives. Both ends bound what they read by these, so that
// a size announced by the other end never makes them allocate more than the
// operation could ever need.
#include <cstddef>
#include <cstdint>

#include "platform/driver/protocol.h"

namespace osv::driver {

struct OperationLimits {
    std::uint32_t in = 0;   // bytes the input buffer carries to the driver, or back from it
    std::uint32_t out = 0;  // bytes the output buffer carries either way
};

// Paths sent "with their text length" are refused beyond the longest path
// the file system takes.
constexpr std::uint32_t kMaxPathTextInput = 4096;
// What the driver keeps of SKSetProtectDatabase.
constexpr std::uint32_t kMaxProtectDatabase = 1u << 20;
// The records of the queues no component uses; nothing ever arrives on them.
constexpr std::uint32_t kMaxUnusedQueueRecord = 64u << 10;

OperationLimits operationLimits(Op op);

// Bytes of an encoded request before its buffers: kind, code, the four sizes
// and the two buffer lengths; the kind and code come first.
constexpr std::size_t kRequestOverhead = 32;
constexpr std::size_t kRequestHeadSize = 8;
// Bytes of an encoded reply besides its two buffers.
constexpr std::size_t kReplyOverhead = 17;

// The largest encoded request of an operation, and of any operation.
std::size_t largestRequest(Op op);
std::size_t largestRequest();
// The largest encoded request judged from its first kRequestHeadSize bytes:
// 0 when they are not a request of a known operation.
std::size_t largestRequestOfHead(const std::uint8_t* head);
// Whether a decoded request stays inside its operation's limits.
bool requestFits(const IoRequest& request);
// The largest encoded reply to a request: its rooms, cut to the operation's
// limits.
std::size_t largestReply(const IoRequest& request);

}  // namespace osv::driver
